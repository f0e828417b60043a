/*
 * Draws the permission panel from three stored values: the microphone reading, the Accessibility
 * reading and the session. The constructor and both setters lead to rebuild, which throws the old
 * body away and makes the rows, the guidance and the routes text anew. Pointers from the accessors
 * therefore last only until the next rebuild and should be fetched again after a setter.
 */
#include "Voxlet/UI/Permissions/PermissionStatusContent.hpp"


#include "Voxlet/UI/SettingsWindow/PageStyle.hpp"
#include "Voxlet/UI/Permissions/PermissionGuideSection.hpp"
#include "Voxlet/UI/Setup/SetupGroupedList.hpp"
#include "Voxlet/UI/Setup/SetupListRow.hpp"
#include "Voxlet/UI/Setup/SetupPermissionRow.hpp"

#include "VoxletCore/Foundation/PermissionGuidance.hpp"
#include "VoxletCore/Foundation/SessionGuidance.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace voxlet::app {

namespace {

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Copies a step list of whatever container type into the vector that PermissionGuideSection takes.
template <class Steps>
std::vector<std::string> strings(const Steps& steps) {
    return std::vector<std::string>(steps.begin(), steps.end());
}

} // namespace

// The session is not passed in, so the first build runs on a default SessionRouteReading until
// setSession supplies another. The outer layout must exist before rebuild, which adds the body to
// it.
PermissionStatusContent::PermissionStatusContent(SetupMicrophonePermission microphonePermission,
                                                 bool isAccessibilityTrusted, QString microphoneRowID,
                                                 QString accessibilityRowID, QString repairCalloutID, Actions actions,
                                                 QWidget* parent)
    : QWidget(parent),
      microphonePermission_(microphonePermission),
      isAccessibilityTrusted_(isAccessibilityTrusted),
      microphoneRowID_(std::move(microphoneRowID)),
      accessibilityRowID_(std::move(accessibilityRowID)),
      repairCalloutID_(std::move(repairCalloutID)),
      actions_(std::move(actions)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

void PermissionStatusContent::setReadings(SetupMicrophonePermission microphonePermission, bool isAccessibilityTrusted) {
    // Equal readings return early, so repeated calls keep the present widgets and the pointers to
    // them valid.
    if (microphonePermission == microphonePermission_ && isAccessibilityTrusted == isAccessibilityTrusted_) return;
    microphonePermission_ = microphonePermission;
    isAccessibilityTrusted_ = isAccessibilityTrusted;
    rebuild();
}

void PermissionStatusContent::setSession(const SessionRouteReading& session) {
    // The session is compared as a whole, so a change in any part that its equality covers redraws
    // the panel, rows included.
    if (session == session_) return;
    session_ = session;
    rebuild();
}

void PermissionStatusContent::rebuild() {
    namespace A = PermissionGuidance::Accessibility;
    // Null only on the first build. Deleting the body also deletes its child widgets at once, so
    // the row, guidance and routes pointers dangle until they are set again below.
    if (body_) {
        layout()->removeWidget(body_);
        delete body_;
    }
    body_ = new QWidget(this);
    auto* stack = new QVBoxLayout(body_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);

    auto* rows = new QWidget();
    auto* list = new QVBoxLayout(rows);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    // Both stay empty for an authorized microphone, so its row gets neither a button title nor a
    // handler.
    std::optional<QString> micAction;
    std::function<void()> micHandler;
    std::string_view micSubtitle = PermissionGuidance::Microphone::setupSubtitle;
    switch (microphonePermission_) {
    case SetupMicrophonePermission::authorized: break;
    // Nothing to allow: the sound settings are where an input is chosen or
    // shown once it is plugged in.
    case SetupMicrophonePermission::noMicrophone:
        // Only the subtitle differs from the denied case; the button and its handler are shared by
        // falling through.
        micSubtitle = PermissionGuidance::Microphone::notFound;
        [[fallthrough]];
    case SetupMicrophonePermission::denied:
        micAction = QStringLiteral("Open Settings\u2026");
        micHandler = actions_.onOpenMicrophoneSettings;
        break;
    case SetupMicrophonePermission::notDetermined:
        micAction = QStringLiteral("Allow\u2026");
        // Only an undetermined permission can still be asked for here; a denied one leads to the
        // settings instead.
        micHandler = actions_.onGrantMicrophone;
        break;
    }
    microphoneRow_ = new SetupPermissionRow(
        QStringLiteral("mic.fill"), QStringLiteral("Microphone"), qs(micSubtitle),
        microphonePermission_ == SetupMicrophonePermission::authorized, micAction, microphoneRowID_, micHandler, rows);
    list->addWidget(microphoneRow_);
    list->addWidget(SetupListRow::divider(rows));
    // The title and the handler depend on the same flag, so they are present or absent together: a
    // trusted row gets nullopt and an empty function.
    accessibilityRow_ = new SetupPermissionRow(
        QStringLiteral("hand.raised.fill"), QStringLiteral("Accessibility"), qs(A::setupSubtitle),
        isAccessibilityTrusted_,
        isAccessibilityTrusted_ ? std::nullopt : std::optional<QString>(qs(A::setupAction)),
        accessibilityRowID_, isAccessibilityTrusted_ ? std::function<void()>{} : actions_.onOpenAccessibilitySettings,
        rows);
    list->addWidget(accessibilityRow_);
    stack->addWidget(SetupGroupedList::background(rows, body_));

    // The old guidance went with the old body. Clearing the pointer keeps guidance() null when the
    // trusted case skips the block below.
    guidance_ = nullptr;
    if (!isAccessibilityTrusted_) {
        guidance_ = new QWidget(body_);
        auto* guide = new QVBoxLayout(guidance_);
        guide->setContentsMargins(4, 0, 4, 0);
        guide->setSpacing(14);
        namespace W = SessionGuidance::Wayland;
        // The session type picks the intro here and the sections below, so both must test the same
        // wayland() answer to match.
        auto* intro = new QLabel(qs(session_.wayland() ? W::guideIntro : A::setupGuideIntro), guidance_);
        intro->setFont(PageFont::subheadline());
        intro->setWordWrap(true);
        useSecondaryText(*intro);
        guide->addWidget(intro);
        if (session_.wayland()) {
            // What this desktop lacks, in its own terms; the last section
            // carries the repair callout.
            const auto sections = W::sectionsFor(session_.routes);
            for (std::size_t index = 0; index < sections.size(); ++index) {
                // With three sections, index 2 gives 2 + 1 == 3 and carries the identifier; a lone
                // section carries it at index 0. With no sections the loop does not run and no
                // widget gets it.
                const bool last = index + 1 == sections.size();
                guide->addWidget(new PermissionGuideSection(
                    std::string(sections[index].title), strings(sections[index].steps),
                    last ? std::optional<std::string>(repairCalloutID_.toStdString()) : std::nullopt, guidance_));
            }
        } else {
            guide->addWidget(new PermissionGuideSection(std::string(A::setupFirstTimeTitle),
                                                        strings(A::setupFirstTimeSteps), std::nullopt, guidance_));
            // The repair section carries the callout identifier here, so it sits on the last
            // section in either kind of session.
            guide->addWidget(new PermissionGuideSection(std::string(A::setupRepairTitle), strings(A::setupRepairSteps),
                                                        repairCalloutID_.toStdString(), guidance_));
        }
        stack->addWidget(guidance_);
    }
    // Cleared for the same reason as guidance_: it stays null unless the session has been read.
    routes_ = nullptr;
    if (session_.read) {
        QStringList lines;
        for (const auto& line : session_.routes.lines()) lines << QString::fromStdString(line);
        const auto consent = SessionGuidance::Wayland::consentNoteFor(session_.routes);
        // The consent note joins the route lines only while trusted, and only when these routes
        // have one.
        if (isAccessibilityTrusted_ && consent) lines << qs(*consent);
        auto* routes = new QLabel(lines.join(QLatin1Char('\n')), body_);
        routes->setObjectName(QStringLiteral("permissions_session_routes"));
        routes->setFont(PageFont::caption());
        routes->setWordWrap(true);
        // Lets the user select the route lines with the mouse and copy them.
        routes->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // The guidance's inset: the texts below the rows share one left edge.
        routes->setContentsMargins(4, 0, 4, 0);
        useSecondaryText(*routes);
        routes_ = routes;
        stack->addWidget(routes_);
    }
    // Added once it is filled; the next rebuild takes this same widget out again.
    layout()->addWidget(body_);
}

} // namespace voxlet::app
