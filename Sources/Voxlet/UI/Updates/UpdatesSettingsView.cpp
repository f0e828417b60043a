/*
 * Builds the Updates page once, then replaces just its "Automatic" section when the observed state
 * differs from the one last drawn. The button and the switch send actions to the store, and a
 * changed state comes back through the subscription. The order in the constructor matters: the
 * header and "Manual" go into the layout first, because the automatic section is inserted at a
 * fixed position after them, and observing starts last, when the members the observer uses are
 * set.
 */
#include "Voxlet/UI/Updates/UpdatesSettingsView.hpp"

#include "Voxlet/UI/SettingsWindow/FormSection.hpp"
#include "Voxlet/UI/SettingsWindow/PageStyle.hpp"
#include "Voxlet/UI/SettingsWindow/SettingsPageHeader.hpp"

#include "VoxletCore/Foundation/Constants.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace voxlet::app {

namespace {

// A missing version and an empty one read the same: both end the line with "Unknown".
QString versionLine(const std::optional<std::string>& version) {
    const QString shown = version && !version->empty() ? QString::fromStdString(*version) : QStringLiteral("Unknown");
    return QStringLiteral("Voxlet is currently version ") + shown;
}

} // namespace

UpdatesSettingsView::UpdatesSettingsView(PageStore store, QWidget* parent)
    : UpdatesSettingsView(std::move(store), Constants::App::version(), parent) {}

UpdatesSettingsView::UpdatesSettingsView(PageStore store, std::optional<std::string> version, QWidget* parent)
    : QScrollArea(parent), store_(std::move(store)) {
    setObjectName(QStringLiteral("settings_page_updates_scroll"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // Made without a parent; setWidget below hands it to the scroll area once its layout is in
    // place.
    auto* page = new QWidget();
    stack_ = new QVBoxLayout(page);
    stack_->setContentsMargins(20, 16, 20, 24);
    stack_->setSpacing(16);
    stack_->addWidget(new SettingsPageHeader(SettingsTab::updates, QString::fromUtf8(purpose)));

    auto* manual = new FormSection(QStringLiteral("Manual"));
    manual->setObjectName(QStringLiteral("settings_updates_manual"));
    auto* row = new QWidget();
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(9, 9, 9, 9);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(4);
    auto* title = new QLabel(QStringLiteral("Check for Updates"), row);
    title->setTextFormat(Qt::PlainText);
    title->setFont(PageFont::body());
    texts->addWidget(title);
    version_ = new QLabel(versionLine(version), row);
    version_->setObjectName(QStringLiteral("settings_updates_version"));
    version_->setTextFormat(Qt::PlainText);
    version_->setFont(PageFont::caption());
    useSecondaryText(*version_);
    texts->addWidget(version_);
    line->addLayout(texts, 1);
    checkNow_ = new QPushButton(QStringLiteral("Check Now"), row);
    checkNow_->setObjectName(QStringLiteral("updates_check_now_button"));
    checkNow_->setAccessibleName(QStringLiteral("Check Now"));
    // Assistive technology reads the version along with the button, so the user hears what the
    // check starts from.
    checkNow_->setAccessibleDescription(version_->text());
    connect(checkNow_, &QPushButton::clicked, this, [this] {
        store_.send(UpdatesFeature::view(UpdatesFeature::View::CheckNowTriggered{}));
    });
    line->addWidget(checkNow_, 0, Qt::AlignVCenter);
    manual->addRow(row);
    stack_->addWidget(manual);

    // The copy the observer compares with; it must match what rebuildAutomatic draws here, or a
    // later change could be missed.
    shown_ = store_.state();
    rebuildAutomatic(shown_);
    // Added after the first automatic section, so the stretch stays last: later sections are
    // inserted at position 2, above it.
    stack_->addStretch(1);
    setWidget(page);
    subscription_ = store_.observe([this](const UpdatesFeature::State& current) {
        // An equal state leaves the section alone, so the switch is not replaced for nothing.
        if (current == shown_) return;
        shown_ = current;
        rebuildAutomatic(current);
    });
}

void UpdatesSettingsView::rebuildAutomatic(const UpdatesFeature::State& state) {
    // Null on the constructor's call, when there is no earlier section to take away.
    if (checks_) {
        // A switch's toggled signal may be what brought us here: keep its
        // section alive until the signal has returned.
        automatic_->hide();
        // Until it is deleted the old section stays in the layout, pushed from position 2 to 3 by
        // the new one; being hidden, it takes up no room.
        automatic_->deleteLater();
    }
    auto* section = new FormSection(QStringLiteral("Automatic"));
    section->setObjectName(QStringLiteral("settings_updates_automatic"));
    checks_ = new QCheckBox();
    checks_->setObjectName(QStringLiteral("updates_auto_check_toggle"));
    // Without a release feed nothing is checked, whatever the setting holds
    // (kept for when a feed is set): the switch shows that, and cannot be
    // turned on to no effect.
    checks_->setChecked(state.hasReleaseFeed && state.automaticallyChecksForUpdates);
    checks_->setEnabled(state.hasReleaseFeed);
    const auto* caption = state.hasReleaseFeed ? checksCaption : noFeedCaption;
    checks_->setAccessibleDescription(QString::fromUtf8(caption));
    // Connected after setChecked, so a section drawn with the setting on does not send that value
    // back as if the user had switched it.
    connect(checks_, &QCheckBox::toggled, this, [this](bool on) {
        store_.send(UpdatesFeature::bindAutomaticallyChecksForUpdates(on));
    });
    section->addRow(QStringLiteral("Automatically check for updates"), QString::fromUtf8(caption), checks_);
    // In the old section's place: after the header and "Manual".
    stack_->insertWidget(2, section);
    automatic_ = section;
}

} // namespace voxlet::app
