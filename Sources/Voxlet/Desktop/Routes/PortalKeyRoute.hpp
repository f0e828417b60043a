#pragma once

#include "Voxlet/Desktop/Routes/PostedKeyRoutes.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace voxlet::app {

class PortalEventPoster;
class RemoteDesktopPortal;

// Posted keys through the portal's keyboard session (GNOME, KDE): the session
// is asked for at the first hot key (its consent dialog takes the focus), and
// keys go once it is granted, the hot key released and the focus back on the
// target. What the portal answered is told to the session's routes, so the
// readings say a refusal. GUI thread.
class PortalKeyRoute final : public KeyRoute {
public:
    struct Parts {
        std::shared_ptr<SessionRoutesState> routes;
        concurrency::Clock* clock = nullptr;
        const HotKeyReleaseWait* release = nullptr;
        // The process the user is in now.
        std::function<std::optional<std::int32_t>()> frontPID;
        // Where the grant is kept across starts (a restore token); none kept
        // while it is empty.
        std::filesystem::path grantFile;
    };

    explicit PortalKeyRoute(Parts parts);
    ~PortalKeyRoute() override;

    // How long a paste waits for the consent dialog's answer at most (the
    // portal's own bounds: two calls of 3 s and the dialog's 120 s), and for
    // the focus to come back to its target once it is answered.
    static constexpr std::chrono::seconds consentWait{130};
    static constexpr std::chrono::seconds focusReturnWait{3};

    EventPosting& keys() override;
    void hotKeyFired() override;
    concurrency::Task<bool> ready(std::int32_t pid) override;

private:
    void ask();

    Parts parts_;
    std::unique_ptr<RemoteDesktopPortal> portal_;
    std::unique_ptr<PortalEventPoster> poster_;
};

} // namespace voxlet::app
