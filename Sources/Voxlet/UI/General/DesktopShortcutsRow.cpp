#include "Voxlet/UI/General/DesktopShortcutsRow.hpp"

#include "Voxlet/Desktop/Routes/DesktopShortcuts.hpp"
#include "Voxlet/Desktop/Routes/SessionRoutesState.hpp"
#include "Voxlet/Desktop/Wayland/CompositorBindings.hpp"
#include "Voxlet/UI/SettingsWindow/PageStyle.hpp"

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/SessionGuidance.hpp"
#include "VoxletCore/Platform/MainBundle.hpp"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace voxlet::app {

namespace {

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString joinedLines(const std::vector<std::string>& lines) {
    QStringList joined;
    for (const auto& line : lines) joined << QString::fromStdString(line);
    return joined.join(QLatin1Char('\n'));
}

// The row's note, beside its button.
QLabel* note(std::string_view text, QWidget* parent) {
    auto* label = new QLabel(qs(text), parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(PageFont::subheadline());
    label->setWordWrap(true);
    useSecondaryText(*label);
    return label;
}

} // namespace

DesktopShortcutsRow* DesktopShortcutsRow::makeIfOffered(const Actions& actions, QWidget* parent) {
    if (actions.offered && actions.offered()) return new DesktopShortcutsRow(actions, {}, parent);
    auto lines = actions.configurationLines ? actions.configurationLines() : std::vector<std::string>{};
    if (lines.empty()) return nullptr;
    return new DesktopShortcutsRow(actions, std::move(lines), parent);
}

DesktopShortcutsRow::Actions DesktopShortcutsRow::live(std::shared_ptr<Config> config,
                                                      std::shared_ptr<SessionRoutesState> routes) {
    Actions actions;
    if (!routes) return actions;
    actions.offered = [routes] { return DesktopShortcuts::offered(*routes->current()); };
    actions.write = [config] { return DesktopShortcuts::write(config->defaults(), MainBundle::executablePath()); };
    actions.configurationLines = [config, routes] {
        return CompositorBindings::offered(*routes->current(), config->defaults());
    };
    return actions;
}

DesktopShortcutsRow::DesktopShortcutsRow(Actions actions, std::vector<std::string> lines, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("desktop_shortcuts_row"));
    if (lines.empty()) {
        buildWriteButton();
    } else {
        buildLines(lines);
    }
}

void DesktopShortcutsRow::buildWriteButton() {
    namespace W = SessionGuidance::Wayland;
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(10, 8, 10, 8);
    line->addWidget(note(W::desktopShortcutsNote, this), 1, Qt::AlignVCenter);
    button_ = new QPushButton(qs(W::addDesktopShortcuts), this);
    button_->setObjectName(QStringLiteral("desktop_shortcuts_button"));
    connect(button_, &QPushButton::clicked, this, [this] {
        const bool done = actions_.write && actions_.write();
        button_->setText(qs(done ? W::desktopShortcutsAdded : W::addDesktopShortcuts));
    });
    line->addWidget(button_, 0, Qt::AlignVCenter);
}

void DesktopShortcutsRow::buildLines(const std::vector<std::string>& lines) {
    namespace W = SessionGuidance::Wayland;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(6);
    auto* top = new QHBoxLayout();
    top->addWidget(note(W::configurationLinesNote, this), 1, Qt::AlignVCenter);
    button_ = new QPushButton(qs(W::copyConfigurationLines), this);
    button_->setObjectName(QStringLiteral("desktop_shortcuts_copy_button"));
    connect(button_, &QPushButton::clicked, this, [this] {
        refresh();
        if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(lines_->text() + QLatin1Char('\n'));
        button_->setText(qs(W::configurationLinesCopied));
    });
    top->addWidget(button_, 0, Qt::AlignVCenter);
    column->addLayout(top);
    lines_ = new QLabel(joinedLines(lines), this);
    lines_->setObjectName(QStringLiteral("desktop_shortcuts_lines"));
    lines_->setTextFormat(Qt::PlainText);
    lines_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QFont noteFont = PageFont::subheadline();
    if (noteFont.pixelSize() > 0) {
        mono.setPixelSize(noteFont.pixelSize());
    } else {
        mono.setPointSizeF(noteFont.pointSizeF());
    }
    lines_->setFont(mono);
    column->addWidget(lines_);
}

void DesktopShortcutsRow::refresh() {
    if (!lines_ || !actions_.configurationLines) return;
    const auto lines = actions_.configurationLines();
    if (!lines.empty()) lines_->setText(joinedLines(lines));
}

void DesktopShortcutsRow::showEvent(QShowEvent* event) {
    refresh();
    QWidget::showEvent(event);
}

} // namespace voxlet::app
