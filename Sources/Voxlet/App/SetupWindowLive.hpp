#pragma once

#include "Voxlet/Logic/App/AppFeature.hpp"
#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/Logic/Dependencies/AppLifecycleClient.hpp"
#include "Voxlet/Logic/Dependencies/SetupWindowClient.hpp"
#include "Voxlet/Logic/Help/HelpClient.hpp"

#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace voxlet::app {

// The first-run setup window: "Welcome to Voxlet", "setup_window", 520
// points wide and as high as its phase asks, around the setup view over the
// root store's setup branch. Made on the first `show`, refitted and raised
// on every later one, and shown again whenever the application becomes
// active while the setup is not complete; `close` ends that. Main thread
// only; every operation tolerates a missing window or store.
class SetupWindowLive {
public:
    using RootStore = Store<AppFeature::State, AppFeature::Action>;

    // `isRunningTests`: whether the process runs under tests, as the
    // process entry handed it down.
    SetupWindowLive(AppLifecycleClient appLifecycle, HelpClient help, bool isRunningTests);
    ~SetupWindowLive();
    SetupWindowLive(const SetupWindowLive&) = delete;
    SetupWindowLive& operator=(const SetupWindowLive&) = delete;

    void show(const RootStore& store);
    void close();
    void fitToContent();

    QWidget* window() const { return window_; }

    // The live client: each call runs on the main actor after it returned;
    // `store` gives the root store once it exists, and `live` the glue while
    // it exists.
    static SetupWindowClient client(std::function<const RootStore*()> store,
                                    std::function<SetupWindowLive*()> live);

    static constexpr const char* title = "Welcome to Voxlet";
    static constexpr const char* identifier = "setup_window";

private:
    void raise();
    void startObservingAppActivation();
    void stopObservingAppActivation();

    AppLifecycleClient appLifecycle_;
    HelpClient help_;
    bool isRunningTests_;
    QPointer<QWidget> window_;
    std::optional<RootStore> store_;
    QMetaObject::Connection becameActive_;
    // False once this object is gone: a posted activation finds it so.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace voxlet::app
