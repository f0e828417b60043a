#include "Voxlet/UI/Maintenance/MaintenanceCompletionSheet.hpp"

#include "Voxlet/UI/BundledIcon.hpp"

#include <algorithm>

#include <QApplication>
#include <QLayout>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>

namespace voxlet::app {

namespace {

using Kind = MaintenanceFeature::DataRemovalKind;
using VA = MaintenanceFeature::ViewAction;

constexpr int symbolSide = 48;

QPixmap symbolPixmap(const QString& name, QStyle::StandardPixmap fallback, const QWidget& widget) {
    auto drawn = BundledIcon::pixmap(name, QSize(symbolSide, symbolSide), widget.devicePixelRatioF(),
                                     widget.palette().color(QPalette::PlaceholderText));
    if (!drawn.isNull()) return drawn;
    return widget.style()->standardIcon(fallback).pixmap(QSize(symbolSide, symbolSide));
}

QLabel* centredLabel(QWidget* parent, int pixelSize, bool bold, bool secondary) {
    auto* label = new QLabel(parent);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    if (secondary) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
        label->setPalette(palette);
    }
    return label;
}

} // namespace

MaintenanceCompletionSheet::MaintenanceCompletionSheet(PageStore store, QWidget* parent)
    : QDialog(parent), store_(std::move(store)) {
    setObjectName(QStringLiteral("settings_maintenance_sheet"));
    setWindowModality(Qt::WindowModal);
    setModal(true);
    // A title bar without a close button: turning the close button off
    // alone leaves a window manager no decoration to draw at all.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(QStringLiteral("Voxlet"));

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(40, 40, 40, 40);
    stack->setSpacing(24);
    stack->setAlignment(Qt::AlignHCenter);

    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("settings_maintenance_progress"));
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setAccessibleName(QStringLiteral("Removing local data"));
    stack->addWidget(progress_);

    symbol_ = new QLabel(this);
    symbol_->setObjectName(QStringLiteral("settings_maintenance_symbol"));
    symbol_->setAlignment(Qt::AlignHCenter);
    stack->addWidget(symbol_);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(8);
    title_ = centredLabel(this, 20, true, false);
    title_->setObjectName(QStringLiteral("settings_maintenance_sheet_title"));
    message_ = centredLabel(this, 13, false, true);
    message_->setObjectName(QStringLiteral("settings_maintenance_sheet_message"));
    texts->addWidget(title_);
    texts->addWidget(message_);
    stack->addLayout(texts);

    auto send = [store = store_](VA action) { return [store, action] { store.send(MaintenanceFeature::view(action)); }; };

    close_ = new QPushButton(QStringLiteral("Close"), this);
    close_->setObjectName(QStringLiteral("settings_maintenance_cleanup_failed_close"));
    close_->setDefault(true);
    connect(close_, &QPushButton::clicked, this, send(VA::cleanupFailureDismissed));
    stack->addWidget(close_, 0, Qt::AlignHCenter);

    uninstallRow_ = new QWidget(this);
    auto* row = new QHBoxLayout(uninstallRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* support = new QPushButton(QStringLiteral("Get Support"), uninstallRow_);
    support->setObjectName(QStringLiteral("settings_maintenance_get_support"));
    connect(support, &QPushButton::clicked, this, send(VA::openSupportPageTapped));
    auto* reveal = new QPushButton(QStringLiteral("Show in File Manager"), uninstallRow_);
    reveal->setObjectName(QStringLiteral("settings_maintenance_show_in_file_manager"));
    connect(reveal, &QPushButton::clicked, this, send(VA::revealAppInFinderTapped));
    row->addWidget(support);
    row->addWidget(reveal);
    stack->addWidget(uninstallRow_, 0, Qt::AlignHCenter);

    quit_ = new QPushButton(QStringLiteral("Quit Voxlet"), this);
    quit_->setObjectName(QStringLiteral("settings_maintenance_quit"));
    quit_->setDefault(true);
    connect(quit_, &QPushButton::clicked, this, send(VA::quitTapped));
    stack->addWidget(quit_, 0, Qt::AlignHCenter);

    render(store_.state());
    subscription_ = store_.observe([this](const MaintenanceFeature::State& state) { render(state); });
}

void MaintenanceCompletionSheet::render(const MaintenanceFeature::State& state) {
    const bool uninstall = state.completionKind == Kind::uninstall;
    const bool inProgress = state.isCleanupInProgress;
    const bool failed = !inProgress && state.cleanupFailureMessage.has_value();
    const bool completed = !inProgress && !failed;
    // A failure after the program stopped its own work leaves only quitting.
    const bool restartNeeded = failed && state.isRestartNeeded;

    progress_->setVisible(inProgress);
    symbol_->setVisible(!inProgress);
    close_->setVisible(failed && !restartNeeded);
    uninstallRow_->setVisible(completed && uninstall);
    quit_->setVisible(completed || restartNeeded);

    if (inProgress) {
        title_->setText(uninstall ? QStringLiteral("Removing local data…") : QStringLiteral("Erasing local data…"));
        message_->setText(QStringLiteral("This may take a moment if large models are on disk."));
    } else if (failed) {
        symbol_->setPixmap(symbolPixmap(QStringLiteral("exclamationmark.triangle"), QStyle::SP_MessageBoxWarning, *this));
        symbol_->setAccessibleName(QStringLiteral("exclamationmark.triangle"));
        title_->setText(restartNeeded ? QStringLiteral("Restart needed") : QStringLiteral("Cleanup stopped"));
        message_->setText(QString::fromStdString(*state.cleanupFailureMessage));
    } else {
        const QString name = uninstall ? QStringLiteral("trash") : QStringLiteral("arrow.counterclockwise.circle");
        symbol_->setPixmap(symbolPixmap(name, uninstall ? QStyle::SP_TrashIcon : QStyle::SP_BrowserReload, *this));
        symbol_->setAccessibleName(name);
        title_->setText(uninstall ? QStringLiteral("Ready to uninstall") : QStringLiteral("Factory reset complete"));
        // Whether a file manager took the request to show Voxlet is not known
        // (none may run): the text claims none.
        message_->setText(uninstall ? QStringLiteral("Models, history and settings are gone. Quit Voxlet, then "
                                                     "remove it with your package manager.")
                                    : QStringLiteral("Models, history and settings are gone. Quit, then open Voxlet "
                                                     "to run first-time setup."));
    }
    fitToWidth(width_);
}

void MaintenanceCompletionSheet::fitToWidth(int width) {
    width_ = std::clamp(width, minimumSheetWidth, sheetWidth);
    const QMargins margins = layout()->contentsMargins();
    const int inner = width_ - margins.left() - margins.right();
    // A wrapped label's height is asked at the width it gets; a window of a
    // fixed width does not ask its layout for it.
    for (QLabel* label : {title_, message_}) {
        label->setFixedWidth(inner);
        label->setFixedHeight(label->heightForWidth(inner));
    }
    setFixedWidth(width_);
    setFixedHeight(layout()->totalHeightForWidth(width_));
    centreOnWindow();
}

// The sheet belongs to the settings window and stays centred on it as its
// height follows its content.
void MaintenanceCompletionSheet::centreOnWindow() {
    if (!isVisible() || parentWidget() == nullptr) return;
    const QRect window = parentWidget()->window()->frameGeometry();
    QRect frame = frameGeometry();
    frame.moveCenter(window.center());
    move(frame.topLeft());
}

void MaintenanceCompletionSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (parentWidget() != nullptr) parentWidget()->window()->installEventFilter(this);
    centreOnWindow();
}

// The settings window moved or changed its size: the sheet follows, never
// wider than the window leaves room for.
bool MaintenanceCompletionSheet::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && parentWidget() != nullptr) {
        fitToWidth(parentWidget()->window()->width() - 80);
    } else if (event->type() == QEvent::Move) {
        centreOnWindow();
    }
    return QDialog::eventFilter(watched, event);
}

// Escape and the window manager's close do nothing: the sheet moves on only
// through its buttons, so no second removal can start while one runs.
void MaintenanceCompletionSheet::reject() {}

void MaintenanceCompletionSheet::closeEvent(QCloseEvent* event) { event->ignore(); }

} // namespace voxlet::app
