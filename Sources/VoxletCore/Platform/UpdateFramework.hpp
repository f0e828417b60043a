#pragma once

#include "VoxletCore/Export.hpp"

#include "Base/Error.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace voxlet {

class UpdateFramework;

// Which kind of check the framework is about to run.
enum class UpdateCheckKind { userInitiated, scheduled };

// The framework's questions to the application. The framework may ask from
// any thread.
class VOXLET_CORE_EXPORT UpdateFrameworkDelegate {
public:
    virtual ~UpdateFrameworkDelegate() = default;

    // May this check run now? When the answer is no, the delegate may put the
    // reason into `error`.
    virtual bool mayPerformUpdateCheck(UpdateFramework& framework, UpdateCheckKind kind,
                                       std::optional<Error>* error) = 0;

    // The application is about to be relaunched to finish an update.
    virtual void willRelaunchApplication(UpdateFramework& framework) = 0;
};

// The software-update framework: the standard updater controller, created
// with its delegate and not started.
class VOXLET_CORE_EXPORT UpdateFramework {
public:
    virtual ~UpdateFramework() = default;

    // The framework's name, as the start-up log line shows it.
    virtual std::string name() const = 0;

    // Starts the updater; throws an Error when it cannot start. A later call
    // may try again.
    virtual void startUpdater() = 0;

    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool value) = 0;
    virtual bool automaticallyDownloadsUpdates() const = 0;
    virtual void setAutomaticallyDownloadsUpdates(bool value) = 0;

    // Whether a check can be started now.
    virtual bool canCheckForUpdates() const = 0;

    // The user-initiated check-for-updates command.
    virtual void checkForUpdates() = 0;
};

// Builds the framework's controller for a delegate that outlives it.
using UpdateFrameworkFactory = std::function<std::unique_ptr<UpdateFramework>(UpdateFrameworkDelegate&)>;

} // namespace voxlet
