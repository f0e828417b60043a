#include "Voxlet/Logic/Session/AppSessionClient.hpp"

#include "Voxlet/Logic/Dependencies/VLogClient.hpp"

#include "Concurrency/MainActor.hpp"
#include "Concurrency/TaskHandle.hpp"

#include <memory>
#include <utility>

namespace voxlet::app {

AppSessionClient AppSessionClient::liveValue() {
    return AppSessionClient{
        [](AppSessionFeature::Action) {
            VLogClient::live().warning("AppSessionClient: send called before AppDelegate wiring. Ensure "
                                       "VoxletApp.init injects the store-backed sender.");
        },
        false,
    };
}

AppSessionClient AppSessionClient::wireLive(std::function<StoreTask(AppSessionFeature::Action)> sendToRoot) {
    auto sink = std::make_shared<const std::function<StoreTask(AppSessionFeature::Action)>>(std::move(sendToRoot));
    return AppSessionClient{
        [sink](AppSessionFeature::Action action) {
            concurrency::spawn(concurrency::MainActor::executor(),
                               [sink, action = std::move(action)]() -> concurrency::Task<void> {
                                   const StoreTask task = (*sink)(action);
                                   co_await task.finish();
                               });
        },
        true,
    };
}

} // namespace voxlet::app
