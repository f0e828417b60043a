#include "Voxlet/UI/SettingsWindow/SettingsWindow.hpp"
#include "Voxlet/UI/WindowCloseKeys.hpp"

#include "Voxlet/Logic/Composable/ActionCase.hpp"
#include "Voxlet/UI/Audio/AudioSettingsView.hpp"
#include "Voxlet/UI/BundledIcon.hpp"
#include "Voxlet/UI/Help/HelpSettingsView.hpp"
#include "Voxlet/UI/History/HistoryView.hpp"
#include "Voxlet/UI/Maintenance/MaintenanceSettingsView.hpp"
#include "Voxlet/UI/Models/ModelsSettingsView.hpp"
#include "Voxlet/UI/SettingsWindow/PageStyle.hpp"
#include "Voxlet/UI/Permissions/PermissionsSettingsView.hpp"
#include "Voxlet/UI/SystemColor.hpp"
#include "Voxlet/UI/Updates/UpdatesSettingsView.hpp"
#include "Voxlet/UI/Voices/VoicesSettingsView.hpp"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>
#include <QVBoxLayout>

#include <utility>

namespace voxlet::app {

namespace {

using State = SettingsFeature::State;
using Action = SettingsFeature::Action;

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QColor tileColour(SettingsTab tab) {
    switch (tab) {
    case SettingsTab::general: return SystemColor::gray();
    case SettingsTab::permissions: return SystemColor::teal();
    case SettingsTab::audio: return SystemColor::orange();
    case SettingsTab::models: return SystemColor::purple();
    case SettingsTab::voices: return SystemColor::blue();
    case SettingsTab::history: return SystemColor::cyan();
    case SettingsTab::updates: return SystemColor::blue();
    case SettingsTab::maintenance: return SystemColor::red();
    case SettingsTab::help: return SystemColor::green();
    }
    return SystemColor::gray();
}

// A sidebar row: the page's white symbol on a 20 px tile of its colour
// (lighter at the top, radius 5), then its name; the selected row on the
// palette's highlight.
class SidebarRow final : public QAbstractButton {
public:
    static constexpr int tileSide = 20;
    static constexpr int symbolSide = 12;

    SidebarRow(SettingsTab tab, QWidget* parent) : QAbstractButton(parent), tab_(tab) {
        setObjectName(QString::fromStdString(tab.tabIdentifier()));
        setText(qs(tab.displayName()));
        setAccessibleName(text());
        setCheckable(true);
        setFocusPolicy(Qt::StrongFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFont(PageFont::body());
    }

    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        // 2 px above and below the taller of tile and text, inside the
        // row's own 4 px of room.
        const int height = std::max(tileSide, metrics.height()) + 2 * 2 + 2 * 4;
        return {SettingsWindow::sidebarWidth - 16, height};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (isChecked()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(palette().color(hasFocus() ? QPalette::Active : QPalette::Inactive, QPalette::Highlight));
            painter.drawRoundedRect(bounds, 6, 6);
        } else if (underMouse()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(Color::primary(palette(), 0.05));
            painter.drawRoundedRect(bounds, 6, 6);
        }
        const QRectF tile(8, (height() - tileSide) / 2.0, tileSide, tileSide);
        const QColor colour = tileColour(tab_);
        QLinearGradient gradient(tile.topLeft(), tile.bottomLeft());
        gradient.setColorAt(0, colour.lighter(115));
        gradient.setColorAt(1, colour);
        QPainterPath shape;
        shape.addRoundedRect(tile, 5, 5);
        painter.fillPath(shape, gradient);
        const QPixmap symbol =
            BundledIcon::pixmap(qs(tab_.iconName()), QSize(symbolSide, symbolSide), devicePixelRatioF(), Qt::white);
        const QPointF corner = tile.center() - QPointF(symbolSide / 2.0, symbolSide / 2.0);
        painter.drawPixmap(corner, symbol);
        painter.setPen(palette().color(isChecked() ? QPalette::HighlightedText : QPalette::WindowText));
        painter.setFont(font());
        const QRectF label(tile.right() + 8, 0, width() - tile.right() - 16, height());
        painter.drawText(label, Qt::AlignVCenter | Qt::AlignLeft, text());
    }

    void enterEvent(QEnterEvent* event) override {
        QAbstractButton::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent* event) override {
        QAbstractButton::leaveEvent(event);
        update();
    }

private:
    SettingsTab tab_;
};

} // namespace

SettingsWindow::SettingsWindow(SettingsStore store, Pages pages, QWidget* parent)
    : QWidget(parent), store_(std::move(store)), pages_(std::move(pages)) {
    setObjectName(QStringLiteral("settings_window"));
    installWindowCloseKeys(*this);
    setMinimumSize(windowMinimumWidth, windowMinimumHeight);
    resize(windowMinimumWidth + 100, 640);

    auto* columns = new QHBoxLayout(this);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);

    sidebar_ = new QWidget(this);
    sidebar_->setObjectName(QStringLiteral("settings_sidebar"));
    sidebar_->setMinimumWidth(sidebarMinimumWidth);
    sidebar_->setMaximumWidth(sidebarWidth);
    sidebar_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    sidebar_->setAutoFillBackground(true);
    QPalette sidebarPalette = sidebar_->palette();
    sidebarPalette.setColor(QPalette::Window, sidebarPalette.color(QPalette::Window).darker(104));
    sidebar_->setPalette(sidebarPalette);
    auto* list = new QVBoxLayout(sidebar_);
    list->setContentsMargins(8, 12, 8, 12);
    list->setSpacing(2);
    tabs_ = new QButtonGroup(this);
    tabs_->setExclusive(true);
    for (const SettingsTab tab : SettingsTab::allCases()) {
        auto* row = new SidebarRow(tab, sidebar_);
        tabs_->addButton(row, static_cast<int>(static_cast<SettingsTab::Case>(tab)));
        list->addWidget(row);
    }
    list->addStretch(1);
    connect(tabs_, &QButtonGroup::idClicked, this, [this](int id) {
        store_.send(SettingsFeature::selectTab(SettingsTab(static_cast<SettingsTab::Case>(id))));
        // The selection is the store's: a click the reducer ignored leaves
        // the row of the page shown.
        render(store_.state());
    });
    columns->addWidget(sidebar_);

    auto* detail = new QWidget(this);
    detail->setObjectName(QStringLiteral("settings_detail"));
    detail->setMinimumWidth(detailMinimumWidth);
    host_ = new QVBoxLayout(detail);
    host_->setContentsMargins(0, 0, 0, 0);
    host_->setSpacing(0);
    columns->addWidget(detail, 1);

    shownTab_ = store_.state().activeTab;
    showPage(shownTab_);
    render(store_.state());
    subscription_ = store_.observe([this](const State& state) { render(state); });
}

SettingsWindow::~SettingsWindow() {
    subscription_ = {};
    // The page goes first: its last actions still reach a live store.
    delete page_;
    page_ = nullptr;
}

QAbstractButton* SettingsWindow::tabButton(SettingsTab tab) const {
    return tabs_->button(static_cast<int>(static_cast<SettingsTab::Case>(tab)));
}

void SettingsWindow::render(const State& state) {
    if (state.activeTab != shownTab_) showPage(state.activeTab);
    if (auto* row = tabButton(state.activeTab); row && !row->isChecked()) row->setChecked(true);
    setWindowTitle(qs(state.activeTab.displayName()));
}

void SettingsWindow::showPage(SettingsTab tab) {
    // The old page's last action and the new page's first one come back
    // here through the store's observation: by then the window already
    // shows `tab`, so they change nothing.
    shownTab_ = tab;
    if (QWidget* old = std::exchange(page_, nullptr)) {
        // Hidden before it goes, so it says it disappeared.
        old->hide();
        host_->removeWidget(old);
        delete old;
    }
    page_ = makePage(tab);
    host_->addWidget(page_);
    // A child added to a window already on screen is not shown with it.
    page_->show();
}

QWidget* SettingsWindow::makePage(SettingsTab tab) {
    switch (tab) {
    case SettingsTab::general:
        return new GeneralSettingsView(
            store_.scope(&State::general, actionCase<Action, SettingsFeature::General>()),
            pages_.generalDesktop ? pages_.generalDesktop() : GeneralSettingsView::Desktop{});
    case SettingsTab::permissions:
        return new PermissionsSettingsView(
            store_.scope(&State::permissions, actionCase<Action, SettingsFeature::Permissions>()));
    case SettingsTab::audio:
        return new AudioSettingsView(store_.scope(&State::audio, actionCase<Action, SettingsFeature::Audio>()));
    case SettingsTab::models:
        return new ModelsSettingsView(store_.scope(&State::models, actionCase<Action, SettingsFeature::Models>()));
    case SettingsTab::voices:
        return new VoicesSettingsView(store_.scope(&State::voices, actionCase<Action, SettingsFeature::Voices>()));
    case SettingsTab::history:
        return new HistoryView(store_.scope(&State::history, actionCase<Action, SettingsFeature::History>()));
    case SettingsTab::updates:
        return new UpdatesSettingsView(store_.scope(&State::updates, actionCase<Action, SettingsFeature::Updates>()));
    case SettingsTab::maintenance:
        return new MaintenanceSettingsView(
            store_.scope(&State::maintenance, actionCase<Action, SettingsFeature::Maintenance>()));
    case SettingsTab::help:
        return new HelpSettingsView(store_.scope(&State::help, actionCase<Action, SettingsFeature::Help>()));
    }
    return new QWidget();
}

void SettingsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) {
        store_.send(SettingsFeature::audio(AudioFeature::view(AudioFeature::View::RefreshDevicesRequested{})));
    }
}

} // namespace voxlet::app
