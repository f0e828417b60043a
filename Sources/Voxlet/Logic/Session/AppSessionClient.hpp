#pragma once

#include "Voxlet/Logic/Composable/ClientOperations.hpp"
#include "Voxlet/Logic/Composable/StoreTask.hpp"
#include "Voxlet/Logic/Session/AppSessionFeature.hpp"

#include <functional>

namespace voxlet::app {

// How code outside the store (the shortcut intent) hands the session a
// request. Its own dependency key.
struct AppSessionClient {
    // Callable from any thread; two sends from different threads may arrive
    // in either order.
    std::function<void(AppSessionFeature::Action action)> send;
    bool isWired = false;

    // Before the shell wires the store: a warning, and the action is lost.
    static AppSessionClient liveValue();
    // Over the root store: `sendToRoot` sends the action, wrapped as the
    // root's session action, and answers the store task of that send. Each
    // send returns at once; a main-actor task sends and waits until every
    // effect the action started has ended.
    static AppSessionClient wireLive(std::function<StoreTask(AppSessionFeature::Action)> sendToRoot);

    // Under tests nothing is wired and a send is dropped.
    static auto operations() {
        return std::make_tuple(operation<&AppSessionClient::send>("send"),
                               operation<&AppSessionClient::isWired>("isWired"));
    }
};

} // namespace voxlet::app
