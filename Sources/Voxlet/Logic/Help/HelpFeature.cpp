#include "Voxlet/Logic/Help/HelpFeature.hpp"

#include "Voxlet/Logic/Composable/ChildActionDefinition.hpp"
#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Help/HelpClient.hpp"

#include "VoxletCore/Foundation/Constants.hpp"

#include <QString>
#include <QUrl>

namespace voxlet::app {

namespace {

using Action = HelpFeature::Action;

// Free coroutines, so each frame owns the client it calls.
concurrency::Task<void> loadShortcuts(HelpClient help, Send<Action> send) {
    const auto descriptions = help.shortcutDescriptions();
    send(HelpFeature::ShortcutsLoaded{descriptions.read, descriptions.listen, descriptions.readTaken,
                                      descriptions.listenTaken});
    co_return;
}

concurrency::Task<void> openAddress(HelpClient help, std::string address) {
    // An address that does not parse opens nothing, silently.
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) co_return;
    help.openURL(url.toString(QUrl::FullyEncoded).toStdString());
}

Effect<Action> opening(std::string_view address) {
    auto help = dependency<HelpClient>();
    return Effect<Action>::run(
        [help, address = std::string(address)](Send<Action>) { return openAddress(help, address); });
}

} // namespace

Effect<Action> HelpFeature::reduce(State& state, const Action& action) const {
    if (const auto* loaded = std::get_if<ShortcutsLoaded>(&action)) {
        state.readHotkey = loaded->read.value_or(std::string(notAssigned));
        state.listenHotkey = loaded->listen.value_or(std::string(notAssigned));
        state.readHotkeyTaken = loaded->read && loaded->readTaken;
        state.listenHotkeyTaken = loaded->listen && loaded->listenTaken;
        return Effect<Action>::none();
    }
    if (std::holds_alternative<Delegate>(action)) return Effect<Action>::none();

    const auto& view = std::get<View>(action).action;
    if (std::holds_alternative<View::OnAppear>(view)) {
        auto help = dependency<HelpClient>();
        return Effect<Action>::run([help](Send<Action> send) { return loadShortcuts(help, send); });
    }
    if (std::holds_alternative<View::UserGuideTapped>(view)) return opening(Constants::Support::userGuideURL);
    if (std::holds_alternative<View::SupportTapped>(view)) return opening(Constants::Support::pageURL);
    return Effect<Action>::send(delegate(Delegate::OpenPermissionsTab{}));
}

// Equality and the dumps, from the field lists.
VOXLET_VALUE_DEFINITION(HelpFeature::State)
VOXLET_VALUE_DEFINITION(HelpFeature::View)
VOXLET_VALUE_DEFINITION(HelpFeature::ShortcutsLoaded)
VOXLET_VALUE_DEFINITION(HelpFeature::Delegate)

// The parents' cases that hold this feature's actions.
VOXLET_CHILD_ACTION(HelpFeature)

} // namespace voxlet::app
