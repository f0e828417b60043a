#pragma once

#include "Voxlet/Logic/Composable/BindingAction.hpp"
#include "Voxlet/Logic/Composable/Describe.hpp"
#include "Voxlet/Logic/Composable/Effect.hpp"

#include <optional>
#include <string>
#include <variant>

namespace voxlet::app {

// The settings window's Maintenance page: a settings reset, the removal of
// all local data (a factory reset, or the same before an uninstall, which
// then shows the program in the file manager), the debug-logging switch and
// the log folder, and the sheet that follows a removal. Uses the
// container's MaintenanceClient, AppLifecycleClient and SettingsClient; main
// actor.
struct MaintenanceFeature {
    enum class DataRemovalKind { factoryReset, uninstall };

    struct State {
        bool isResetConfirmationPresented = false;
        bool isResetSettingsConfirmationPresented = false;
        bool isUninstallConfirmationPresented = false;
        bool isCompletionPresented = false;
        std::optional<DataRemovalKind> completionKind;
        bool isCleanupInProgress = false;
        bool isCleanupComplete = false;
        std::optional<std::string> cleanupFailureMessage;
        // The removal failed after the program stopped its own work: only
        // quitting is left.
        bool isRestartNeeded = false;
        bool isDebugLoggingEnabled = false;

        // The initial state: debug logging as the container's settings
        // store holds it (false when it holds nothing).
        static State initial();

        VOXLET_VALUE(State);
        static constexpr auto fields() {
            return std::make_tuple(
                field<&State::isResetConfirmationPresented>("isResetConfirmationPresented"),
                field<&State::isResetSettingsConfirmationPresented>("isResetSettingsConfirmationPresented"),
                field<&State::isUninstallConfirmationPresented>("isUninstallConfirmationPresented"),
                field<&State::isCompletionPresented>("isCompletionPresented"),
                field<&State::completionKind>("completionKind"),
                field<&State::isCleanupInProgress>("isCleanupInProgress"),
                field<&State::isCleanupComplete>("isCleanupComplete"),
                field<&State::cleanupFailureMessage>("cleanupFailureMessage"),
                field<&State::isRestartNeeded>("isRestartNeeded"),
                field<&State::isDebugLoggingEnabled>("isDebugLoggingEnabled"));
        }
    };

    enum class ViewAction {
        resetSettingsTapped,
        resetSettingsConfirmed,
        factoryResetTapped,
        factoryResetConfirmed,
        uninstallTapped,
        uninstallConfirmed,
        openLogFolderTapped,
        revealAppInFinderTapped,
        openSupportPageTapped,
        quitTapped,
        cleanupFailureDismissed,
    };
    struct View {
        ViewAction action;
        VOXLET_VALUE(View);
        static constexpr auto fields() { return std::make_tuple(field<&View::action>("action")); }
    };

    struct Internal {
        struct CleanupFailed {
            std::string message;
            bool needsRestart = false;
            VOXLET_VALUE(CleanupFailed);
            static constexpr auto fields() {
                return std::make_tuple(field<&CleanupFailed::message>("message"),
                                       field<&CleanupFailed::needsRestart>("needsRestart"));
            }
        };
        struct CleanupFinished {
            bool operator==(const CleanupFinished&) const = default;
        };
        using Action = std::variant<CleanupFailed, CleanupFinished>;
        Action action;
        VOXLET_VALUE(Internal);
        static constexpr auto fields() { return std::make_tuple(field<&Internal::action>("action")); }
    };

    using InternalAction = Internal::Action;
    using Action = std::variant<BindingAction<State>, View, Internal>;

    static Action view(ViewAction action) { return Action(View{action}); }
    static Action internal(InternalAction action) { return Action(Internal{std::move(action)}); }
    static Action cleanupFailed(std::string message, bool needsRestart = false) {
        return internal(Internal::CleanupFailed{std::move(message), needsRestart});
    }
    static Action cleanupFinished() { return internal(Internal::CleanupFinished{}); }
    // What the page's bound controls send.
    template <class V>
    static Action bind(std::string name, V State::*member, V value) {
        return Action(BindingAction<State>::set(std::move(name), member, std::move(value)));
    }
    static Action bindCompletionPresented(bool value) {
        return bind("isCompletionPresented", &State::isCompletionPresented, value);
    }
    static Action bindDebugLogging(bool value) {
        return bind("isDebugLoggingEnabled", &State::isDebugLoggingEnabled, value);
    }
    static Action bindResetConfirmation(bool value) {
        return bind("isResetConfirmationPresented", &State::isResetConfirmationPresented, value);
    }
    static Action bindResetSettingsConfirmation(bool value) {
        return bind("isResetSettingsConfirmationPresented", &State::isResetSettingsConfirmationPresented, value);
    }
    static Action bindUninstallConfirmation(bool value) {
        return bind("isUninstallConfirmationPresented", &State::isUninstallConfirmationPresented, value);
    }

    // Applies a binding first, then reacts to the action.
    Effect<Action> reduce(State& state, const Action& action) const;
};

std::string describeValue(MaintenanceFeature::DataRemovalKind kind);
std::string describeValue(MaintenanceFeature::ViewAction action);

} // namespace voxlet::app
