/*
 * Builds the Help page and keeps it in step with a store. The constructor lays out the header and
 * three titled groups once; after that only the trailing ends of the two hot-key rows change,
 * through render. Input goes the other way: row clicks and the page being shown are sent to the
 * store as view actions, and changes of state come back through the subscription. The layouts and
 * notes that render writes to are filled in while the rows are built, so the rows have to exist
 * before the first render.
 */
#include "Voxlet/UI/Help/HelpSettingsView.hpp"

#include "Voxlet/Logic/Help/KeycapSequence.hpp"
#include "Voxlet/UI/BundledIcon.hpp"
#include "Voxlet/UI/CombinedAccessible.hpp"
#include "Voxlet/UI/Keycap.hpp"
#include "Voxlet/UI/SettingsWindow/PageStyle.hpp"
#include "Voxlet/UI/SettingsWindow/SettingsPageHeader.hpp"
#include "Voxlet/UI/SettingsWindow/SettingsRowButton.hpp"
#include "Voxlet/UI/Setup/SetupGroupedList.hpp"
#include "Voxlet/UI/Setup/SetupListRow.hpp"
#include "Voxlet/UI/Setup/SetupStyle.hpp"
#include "Voxlet/UI/SystemColor.hpp"

#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/HotKeyReading.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace voxlet::app {

namespace {

using V = HelpFeature::View;

// The length comes from the view itself, so the text need not end in a null character.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A titled group of the page: the title (11 px semibold, a heading) over
// its content, 8 px apart.
QWidget* section(const QString& title, QWidget* content, QWidget* parent) {
    // The content may arrive without a parent: adding it to the column makes it a child of the
    // box, which then owns it.
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // Announced as a heading; said before anything asks the label's
    // accessibility, since the first answer is kept.
    auto* heading = new QLabel();
    presentAsOneAccessibleElement(*heading, QAccessible::Heading);
    heading->setText(title);
    heading->setAccessibleName(title);
    heading->setFont(PageFont::system(11, QFont::DemiBold));
    // The label joins the box only here, once its role, text and name are all set.
    heading->setParent(box);
    column->addWidget(heading);
    column->addWidget(content);
    return box;
}

// A column of rows with no spacing, for a grouped panel.
QWidget* rows(QVBoxLayout*& list) {
    // The holder is returned without a parent, so the caller has to place it in one. The list
    // handed back belongs to the holder and lives no longer than it does.
    auto* holder = new QWidget();
    list = new QVBoxLayout(holder);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    return holder;
}

// Makes the right-hand end of a hot-key row. Both out parameters point into the returned holder;
// the constructor keeps them as members so that render can later append keycaps to the layout and
// switch the note on and off.
QWidget* trailingHolder(QHBoxLayout*& layout, QLabel*& takenNote) {
    auto* holder = new QWidget();
    layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    takenNote = new QLabel(QString::fromLatin1(hotKeyTakenText), holder);
    takenNote->setFont(PageFont::caption());
    useSecondaryText(*takenNote);
    // Hidden explicitly, so it stays hidden when the row around it is shown. While hidden it takes
    // no room in the layout and the keycaps stand alone.
    takenNote->hide();
    layout->addWidget(takenNote);
    return holder;
}

} // namespace

// The result is one of two unrelated widgets, a label or a keycap row, so callers hold it as a
// plain QWidget and tell them apart by object name. Without a parent the caller owns it until a
// layout takes it; render relies on this.
QWidget* HelpSettingsView::hotkeyKeycaps(const QString& shortcut, QWidget* parent) {
    const auto keycaps = KeycapSequence::parse(shortcut.toStdString());
    if (!keycaps) {
        auto* none = new QLabel(qs(HelpFeature::notAssigned), parent);
        none->setObjectName(QStringLiteral("hotkey_not_assigned"));
        none->setFont(PageFont::caption());
        useSecondaryText(*none);
        return none;
    }
    QStringList captions;
    for (const auto& keycap : *keycaps) captions << QString::fromStdString(keycap);
    // The row gets the whole shortcut text as well as the separate captions.
    auto* row = new KeycapRow(captions, shortcut, parent);
    row->setObjectName(QStringLiteral("hotkey_keycaps"));
    return row;
}

HelpSettingsView::HelpSettingsView(PageStore store, QWidget* parent) : QScrollArea(parent), store_(std::move(store)) {
    setObjectName(QStringLiteral("settings_page_help_scroll"));
    // Lets the page follow the width of the viewport, so that the word-wrapped detail texts wrap
    // again when the window is resized.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* page = new QWidget();
    auto* stack = new QVBoxLayout(page);
    stack->setContentsMargins(20, 16, 20, 24);
    stack->setSpacing(16);
    // Version 1.2 with build 34, for example, reads "Version 1.2 (34)".
    const QString caption = QStringLiteral("Version ") + QString::fromStdString(Constants::App::version()) +
                            QStringLiteral(" (") + QString::fromStdString(Constants::App::buildNumber()) +
                            QStringLiteral(")");
    stack->addWidget(
        new SettingsPageHeader(SettingsTab::help, QString::fromLatin1(purpose), QStringLiteral("AppIcon"), caption));

    // A layout of its own, so the groups stand 24 px apart while the stack's 16 px still separates
    // them from the header.
    auto* sections = new QVBoxLayout();
    sections->setSpacing(24);

    QVBoxLayout* shortcutList = nullptr;
    QWidget* shortcutRows = rows(shortcutList);
    // Building the row also sets listenTrailing_ and listenTaken_, through trailingHolder's out
    // parameters. The keycaps are still missing here; the first render adds them.
    listenRow_ = new SetupListRow(QStringLiteral("waveform"), SetupStyle::quickStartListen(), QStringLiteral("Listen"),
                                  QStringLiteral("Press once to record and again to stop. The transcript is copied "
                                                 "and, when enabled, inserted into the active field."),
                                  QStringLiteral("settings_help_listen_row"), trailingHolder(listenTrailing_, listenTaken_));
    shortcutList->addWidget(listenRow_);
    shortcutList->addWidget(SetupListRow::divider(shortcutRows));
    readRow_ = new SetupListRow(QStringLiteral("speaker.wave.2.fill"), SetupStyle::quickStartRead(),
                                QStringLiteral("Read Selection"),
                                QStringLiteral("Select text in any app, then press to hear it. Press again to stop."),
                                QStringLiteral("settings_help_read_row"), trailingHolder(readTrailing_, readTaken_));
    shortcutList->addWidget(readRow_);
    sections->addWidget(section(QStringLiteral("Shortcuts"), SetupGroupedList::background(shortcutRows), page));

    QVBoxLayout* documentList = nullptr;
    QWidget* documentRows = rows(documentList);
    documentList->addWidget(makeNavigationRow(
        QStringLiteral("book"), SystemColor::green(), QStringLiteral("User Guide"),
        QStringLiteral("Setup, dictation, reading, and privacy."), Destination::external,
        QStringLiteral("settings_help_user_guide_row"), [this] { store_.send(HelpFeature::view(V::UserGuideTapped{})); }));
    documentList->addWidget(SetupListRow::divider(documentRows));
    documentList->addWidget(makeNavigationRow(
        QStringLiteral("questionmark.bubble"), SystemColor::teal(), QStringLiteral("Help & Support"),
        QStringLiteral("Ask a question or report a problem."), Destination::external,
        QStringLiteral("settings_help_support_row"), [this] { store_.send(HelpFeature::view(V::SupportTapped{})); }));
    sections->addWidget(section(QStringLiteral("Documentation"), SetupGroupedList::background(documentRows), page));

    QVBoxLayout* permissionList = nullptr;
    QWidget* permissionRows = rows(permissionList);
    permissionList->addWidget(makeNavigationRow(
        QStringLiteral("lock.shield"), SystemColor::teal(), QStringLiteral("Microphone & Accessibility"),
        QStringLiteral("Check the microphone, posted keys, and shortcuts, and how to fix them."), Destination::internal,
        QStringLiteral("settings_help_permissions_row"),
        [this] { store_.send(HelpFeature::view(V::PermissionsTapped{})); }));
    sections->addWidget(section(QStringLiteral("Permissions"), SetupGroupedList::background(permissionRows), page));

    stack->addLayout(sections);
    // Takes up the spare height when the viewport is taller than the page, so the groups stay at
    // the top instead of spreading out.
    stack->addStretch(1);
    // QScrollArea wants the page's layout in place before it is given the widget. From here on the
    // scroll area owns the page.
    setWidget(page);

    // Rendered directly so that both rows have their keycaps when the constructor returns.
    // Receiving the same state again is harmless, as render compares before it rebuilds. The
    // subscription is the last field declared, so it is destroyed before the store and the strings
    // that its callback uses.
    render(store_.state());
    subscription_ = store_.observe([this](const HelpFeature::State& state) { render(state); });
}

// The destination decides two things that must agree: the hint spoken by assistive technology and
// the sign drawn at the right edge. The row is returned without a parent; the list it is added to
// gives it one.
SettingsRowButton* HelpSettingsView::makeNavigationRow(const QString& icon, const QColor& iconColor,
                                                       const QString& title, const QString& detail,
                                                       Destination destination, const QString& identifier,
                                                       std::function<void()> action) {
    auto* row = new SettingsRowButton();
    row->setObjectName(identifier);
    row->setAccessibleName(title);
    row->setAccessibleDescription(
        QString::fromLatin1(destination == Destination::internal ? internalHint : externalHint));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(14, 12, 14, 12);
    line->setSpacing(12);
    auto* symbol = SetupListRow::symbol(icon, iconColor, 20, row);
    // A fixed width for symbols of differing shapes, so the titles of all these rows start at the
    // same x position.
    symbol->setFixedWidth(28);
    line->addWidget(symbol);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(3);
    auto* titleLabel = new QLabel(title, row);
    titleLabel->setFont(SetupStyle::rowTitleFont());
    texts->addWidget(titleLabel);
    auto* detailLabel = new QLabel(detail, row);
    detailLabel->setFont(SetupStyle::rowDetailFont());
    detailLabel->setWordWrap(true);
    useSecondaryText(*detailLabel);
    texts->addWidget(detailLabel);
    // The stretch gives the texts all the remaining width, which pushes the sign to the right
    // edge.
    line->addLayout(texts, 1);
    line->addSpacing(8);
    // One name serves as both the icon to load and the label's object name, so the direction a row
    // shows can be looked up by name.
    const QString signName = destination == Destination::internal ? QStringLiteral("chevron.right")
                                                                   : QStringLiteral("arrow.up.forward");
    auto* sign = new QLabel(row);
    sign->setObjectName(signName);
    sign->setPixmap(
        BundledIcon::pixmap(signName, QSize(11, 11), row->devicePixelRatioF(), Color::tertiaryText(row->palette())));
    // Decoration: the hint says where the row leads.
    sign->setAccessibleName(QString());
    line->addWidget(sign);
    // With the row as context object, the connection ends when the row is destroyed. The action is
    // moved into the handler, which keeps it for as long as the connection lasts.
    QObject::connect(row, &QAbstractButton::clicked, row, [action = std::move(action)] { action(); });
    return row;
}

// Searches the whole widget tree below the page by object name. The result is null when no
// SettingsRowButton has that name.
SettingsRowButton* HelpSettingsView::navigationRow(const QString& identifier) const {
    return findChild<SettingsRowButton*>(identifier);
}

// Rebuilds a row's keycaps only when its text differs from the one last shown. The null test is
// needed for the first call: the remembered text starts out empty, so a hot key with an empty
// description would count as already shown and the row would get no "Not assigned" label.
void HelpSettingsView::render(const HelpFeature::State& state) {
    const QString listen = QString::fromStdString(state.listenHotkey);
    const QString read = QString::fromStdString(state.readHotkey);
    if (!listenKeycaps_ || listen != shownListen_) {
        // Deleting the old widget also takes it out of the layout, so the new one is appended
        // right after the note. On the first call the pointer is null and the delete does nothing.
        delete listenKeycaps_;
        listenKeycaps_ = hotkeyKeycaps(listen);
        listenTrailing_->addWidget(listenKeycaps_);
        shownListen_ = listen;
    }
    if (!readKeycaps_ || read != shownRead_) {
        delete readKeycaps_;
        readKeycaps_ = hotkeyKeycaps(read);
        readTrailing_->addWidget(readKeycaps_);
        shownRead_ = read;
    }
    // Set on every render, outside the comparisons above, because a combination can become taken
    // or free while its text stays the same.
    listenTaken_->setVisible(state.listenHotkeyTaken);
    readTaken_->setVisible(state.readHotkeyTaken);
}

// Sent each time the page is shown, not just the first. Whatever this changes in the state reaches
// the rows through the observer, not from here.
void HelpSettingsView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    store_.send(HelpFeature::view(V::OnAppear{}));
}

} // namespace voxlet::app
