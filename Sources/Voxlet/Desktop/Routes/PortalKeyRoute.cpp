#include "Voxlet/Desktop/Routes/PortalKeyRoute.hpp"

#include "Voxlet/Desktop/Routes/SessionRoutesState.hpp"
#include "Voxlet/Desktop/Wayland/PortalEventPoster.hpp"
#include "Voxlet/Desktop/Wayland/RemoteDesktopPortal.hpp"

#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Platform/DefaultFileManager.hpp"

namespace voxlet::app {

namespace {

using Consent = RemoteDesktopPortal::Consent;

// The restore token kept in `file`, if any (a token is a short line).
std::optional<std::string> loadGrant(const std::filesystem::path& file) {
    if (file.empty()) return std::nullopt;
    try {
        // Never through a link or into a FIFO: the token is handed to the
        // portal, so only the file Voxlet wrote is read.
        const auto bytes = DefaultFileManager::shared().contentsOfRegularFile(file, 4096);
        if (!bytes) return std::nullopt;
        return std::string(bytes->begin(), bytes->end());
    } catch (const std::exception& error) {
        vlog(VLogLevel::warning, "DesktopServices: The portal's grant is not read: {}", error.what());
        return std::nullopt;
    }
}

void saveGrant(const std::filesystem::path& file, const std::string& token) {
    if (file.empty()) return;
    try {
        DefaultFileManager::shared().writeAtomically(file, std::vector<std::uint8_t>(token.begin(), token.end()), 0600);
    } catch (const std::exception& error) {
        vlog(VLogLevel::warning, "DesktopServices: The portal's grant could not be kept: {}", error.what());
    }
}

SessionFacts::Consent factOf(Consent consent) {
    switch (consent) {
    case Consent::notAsked: return SessionFacts::Consent::notAsked;
    case Consent::asking: return SessionFacts::Consent::asking;
    case Consent::granted: return SessionFacts::Consent::granted;
    case Consent::refused: return SessionFacts::Consent::refused;
    case Consent::closed: return SessionFacts::Consent::closed;
    }
    return SessionFacts::Consent::notAsked;
}

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

PortalKeyRoute::PortalKeyRoute(Parts parts) : parts_(std::move(parts)) {
    RemoteDesktopPortal::Options options;
    options.log = [](const std::string& line) { vlog(VLogLevel::info, "{}", line); };
    options.loadToken = [file = parts_.grantFile] { return loadGrant(file); };
    options.saveToken = [file = parts_.grantFile](const std::string& token) { saveGrant(file, token); };
    portal_ = std::make_unique<RemoteDesktopPortal>(std::move(options));
    poster_ = std::make_unique<PortalEventPoster>(*portal_);
    // The readings follow the portal's answers (a refusal holds until the
    // program starts again).
    QObject::connect(portal_.get(), &RemoteDesktopPortal::consentChanged, portal_.get(),
                     [portal = portal_.get(), routes = std::weak_ptr(parts_.routes)] {
                         const auto fact = factOf(portal->consent());
                         if (auto state = routes.lock()) state->learn([fact](SessionFacts& facts) { facts.consent = fact; });
                     });
}

PortalKeyRoute::~PortalKeyRoute() = default;

EventPosting& PortalKeyRoute::keys() { return *poster_; }

void PortalKeyRoute::ask() {
    const auto consent = portal_->consent();
    if (consent != Consent::notAsked && consent != Consent::closed) return;
    const auto value = parts_.routes->current();
    if (value->postedKeys != SessionRoutes::PostedKeys::remoteDesktopPortal) return;
    portal_->open(value->probe.portal.remoteDesktopVersion.value_or(1));
}

void PortalKeyRoute::hotKeyFired() { ask(); }

concurrency::Task<bool> PortalKeyRoute::ready(std::int32_t pid) {
    auto& clock = *parts_.clock;
    const auto poll = std::chrono::milliseconds(50);
    // A paste before any hot key (a test, the tray) asks too.
    ask();
    // The portal bounds its own requests, so the wait ends with its answer;
    // this bound only keeps a portal that never answers from holding the
    // paste for the run.
    const auto asked = nowMs();
    while (portal_->consent() == Consent::asking && nowMs() - asked < std::chrono::milliseconds(consentWait).count()) {
        co_await clock.sleep(poll);
    }
    if (portal_->consent() != Consent::granted) co_return false;
    // The hot key's own release: not seen on the command route.
    co_await parts_.release->passed(clock);
    // The consent dialog took the focus; it must come back to the target.
    const auto waited = nowMs();
    while (parts_.frontPID() != pid) {
        if (nowMs() - waited > std::chrono::milliseconds(focusReturnWait).count()) {
            vlog(VLogLevel::warning, "Keys: the focus did not come back to the target; no key is posted");
            co_return false;
        }
        co_await clock.sleep(poll);
    }
    co_return true;
}

} // namespace voxlet::app
