#include "Scenarios.hpp"

#include "Voxlet/Desktop/HotKeyDescription.hpp"
#include "Voxlet/Desktop/KeyCodeTable.hpp"
#include "Voxlet/Logic/SettingsWindow/SettingsTab.hpp"
#include "Voxlet/UI/BundledIcon.hpp"
#include "Voxlet/UI/SettingsWindow/FormSection.hpp"
#include "Voxlet/UI/Keycap.hpp"
#include "Voxlet/UI/SettingsWindow/PageStyle.hpp"
#include "Voxlet/UI/SettingsWindow/SettingsPageHeader.hpp"
#include "Voxlet/UI/SettingsWindow/SettingsRowButton.hpp"

#include "VoxletCore/Foundation/Constants.hpp"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace voxlet::tools {

namespace {

using namespace voxlet::app;

constexpr int pageWidth = 520;

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A page-wide frame with the page's margins around one piece of chrome.
std::unique_ptr<QWidget> page(QWidget* content) {
    auto frame = std::make_unique<QWidget>();
    frame->setFixedWidth(pageWidth);
    auto* layout = new QVBoxLayout(frame.get());
    layout->setContentsMargins(20, 16, 20, 24);
    layout->addWidget(content);
    return frame;
}

// A clickable row of a page: an icon, a title over a detail line, and the
// sign of where it leads.
SettingsRowButton* navigationRow(const QString& icon, const QString& title, const QString& detail, bool external) {
    auto* row = new SettingsRowButton();
    row->setReduceMotion(true); // the gallery shows end states
    row->setObjectName(title);
    row->setAccessibleName(title);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(14, 12, 14, 12);
    line->setSpacing(12);
    auto* symbol = new QLabel(row);
    symbol->setFixedWidth(28);
    symbol->setPixmap(BundledIcon::pixmap(icon, QSize(20, 20), row->devicePixelRatioF()));
    line->addWidget(symbol);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(3);
    auto* titleLabel = new QLabel(title, row);
    titleLabel->setFont(PageFont::system(13, QFont::Medium));
    texts->addWidget(titleLabel);
    auto* detailLabel = new QLabel(detail, row);
    detailLabel->setFont(PageFont::system(11, QFont::Normal));
    detailLabel->setWordWrap(true);
    useSecondaryText(*detailLabel);
    texts->addWidget(detailLabel);
    line->addLayout(texts, 1);
    auto* sign = new QLabel(row);
    sign->setPixmap(BundledIcon::pixmap(external ? QStringLiteral("arrow.up.forward") : QStringLiteral("chevron.right"),
                                        QSize(11, 11), row->devicePixelRatioF(),
                                        Color::tertiaryText(row->palette())));
    line->addWidget(sign);
    return row;
}

void hoverOver(QWidget& widget) {
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), widget.mapToGlobal(QPointF(4, 4)));
    QCoreApplication::sendEvent(&widget, &enter);
}

void pressDown(QWidget& widget) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(4, 4), widget.mapToGlobal(QPointF(4, 4)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &press);
}

std::unique_ptr<QWidget> helpHeader() {
    const QString caption = QStringLiteral("Version ") + QString::fromStdString(Constants::App::version()) +
                            QStringLiteral(" (") + QString::fromStdString(Constants::App::buildNumber()) +
                            QStringLiteral(")");
    return page(new SettingsPageHeader(SettingsTab::help, QStringLiteral("Shortcuts, the user guide, and support."),
                                       QStringLiteral("AppIcon"), caption));
}

std::unique_ptr<QWidget> formSectionInEveryState() {
    auto* section = new FormSection(QStringLiteral("Rows in every state"));
    auto* on = new QCheckBox();
    on->setChecked(true);
    section->addRow(QStringLiteral("A switch that is on"), QStringLiteral("With a detail line that explains it."), on);
    section->addRow(QStringLiteral("A switch that is off"), QString(), new QCheckBox());
    auto* disabled = new QCheckBox();
    disabled->setEnabled(false);
    section->addRow(QStringLiteral("A disabled switch"), QStringLiteral("Not available right now."), disabled);
    section->addRow(QStringLiteral("A row that only informs"), QStringLiteral("No control of its own."), nullptr);
    section->addRow(navigationRow(QStringLiteral("book"), QStringLiteral("At rest"), QStringLiteral("No pointer, not pressed."), true), 54);
    section->addRow(navigationRow(QStringLiteral("book"), QStringLiteral("Hovered"), QStringLiteral("The pointer is over it: 5 % tint."), true), 54);
    section->addRow(navigationRow(QStringLiteral("lock.shield"), QStringLiteral("Pressed"), QStringLiteral("Held down: 10 % tint."), false), 54);
    auto* unavailable = navigationRow(QStringLiteral("lock.shield"), QStringLiteral("Disabled"), QStringLiteral("Cannot be chosen."), false);
    unavailable->setEnabled(false);
    section->addRow(unavailable, 54);
    return page(section);
}

void hoverAndPressRows(QWidget& root) {
    if (auto* hovered = root.findChild<SettingsRowButton*>(QStringLiteral("Hovered"))) hoverOver(*hovered);
    if (auto* pressed = root.findChild<SettingsRowButton*>(QStringLiteral("Pressed"))) {
        hoverOver(*pressed);
        pressDown(*pressed);
    }
}

// The keys a US keyboard types, so the gallery needs no X server.
constexpr auto usLayout = KeyCodeTable::usLayoutCharacter;

QWidget* keycapsOf(std::optional<HotKey> key) {
    const auto parts = key ? hotKeyDescriptionParts(*key, usLayout) : std::nullopt;
    if (!parts) {
        auto* none = new QLabel(QStringLiteral("Not assigned"));
        none->setFont(PageFont::caption());
        useSecondaryText(*none);
        return none;
    }
    QStringList captions;
    for (const auto& part : *parts) captions << QString::fromStdString(part);
    return new KeycapRow(captions, captions.join(QLatin1Char('+')));
}

std::unique_ptr<QWidget> helpKeycaps() {
    auto* section = new FormSection(QStringLiteral("Shortcuts"));
    constexpr auto super = KeyCodeTable::commandFlag;
    section->addRow(QStringLiteral("Listen"), QStringLiteral("Press once to record and again to stop."),
                    keycapsOf(HotKey{KeyCodeTable::key5, super}));
    section->addRow(QStringLiteral("Read Selection"), QStringLiteral("Select text in any app, then press to hear it."),
                    keycapsOf(HotKey{49, KeyCodeTable::controlFlag | KeyCodeTable::optionFlag}));
    section->addRow(QStringLiteral("A bare function key"), QString(), keycapsOf(HotKey{96, 0}));
    section->addRow(QStringLiteral("No shortcut"), QString(), keycapsOf(std::nullopt));
    return page(section);
}

std::unique_ptr<QWidget> tabIcons() {
    auto* grid = new QWidget();
    auto* layout = new QGridLayout(grid);
    layout->setHorizontalSpacing(10);
    layout->setVerticalSpacing(10);
    int index = 0;
    for (const auto tab : SettingsTab::allCases()) {
        auto* icon = new QLabel(grid);
        icon->setPixmap(BundledIcon::pixmap(qs(tab.iconName()), QSize(20, 20), grid->devicePixelRatioF()));
        auto* name = new QLabel(qs(tab.displayName()), grid);
        name->setFont(PageFont::body());
        layout->addWidget(icon, index / 3, (index % 3) * 2);
        layout->addWidget(name, index / 3, (index % 3) * 2 + 1);
        ++index;
    }
    layout->setColumnStretch(6, 1);
    return page(grid);
}

std::vector<Scenario> joined(std::vector<std::vector<Scenario>> lists) {
    std::vector<Scenario> all;
    for (auto& list : lists) {
        for (auto& scenario : list) all.push_back(std::move(scenario));
    }
    return all;
}

std::vector<Scenario> chromeScenarios() {
    return {
        {"page-header", "The Help page's header: the application icon, title, purpose and version caption",
         helpHeader, {}},
        {"page-header-missing-icon", "A header whose icon the resources lack: the blue fallback symbol",
         [] {
             return page(new SettingsPageHeader(SettingsTab::models, QStringLiteral("Choose and download speech models."),
                                                QStringLiteral("NoSuchIcon")));
         },
         {}},
        {"page-header-plain", "A header without an icon: the title at the leading edge",
         [] {
             return page(new SettingsPageHeader(SettingsTab::general,
                                                QStringLiteral("Startup, feedback, and what Voxlet keeps.")));
         },
         {}},
        {"form-section", "A form section with rows in every state: switches, a disabled one, clickable rows at rest, "
                         "hovered, pressed and disabled",
         formSectionInEveryState, hoverAndPressRows},
        {"help-keycaps", "The Help page's hot keys as keycaps, as this desktop names them", helpKeycaps, {}},
        {"settings-tab-icons", "The settings pages' icons in the brand blue", tabIcons, {}},
        voicesPageScenario(),
    };
}

} // namespace

const std::vector<Scenario>& scenarios() {
    static const std::vector<Scenario> all = joined({
        chromeScenarios(),
        setupScenarios(),
        modelsPageScenarios(),
        hudScenarios(),
        generalScenarios(),
        audioScenarios(),
        maintenanceScenarios(),
        historyScenarios(),
        aboutScenarios(),
        settingsWindowScenarios(),
    });
    return all;
}

} // namespace voxlet::tools
