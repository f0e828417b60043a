#include "Voxlet/Logic/Lifecycle/AppLifecycleManager.hpp"

#include "Voxlet/Logic/Lifecycle/ApplicationWindowsProviding.hpp"

#include "VoxletCore/Foundation/Constants.hpp"

#include "Concurrency/MainActor.hpp"

#include <string>

namespace voxlet::app {

AppLifecycleManager::RunDetection AppLifecycleManager::RunDetection::live(bool isRunningTests) {
    return RunDetection{[isRunningTests] { return isRunningTests; }, [] { return Constants::App::isUITest(); }};
}

AppLifecycleManager::AppLifecycleManager(VLogClient vlog, std::shared_ptr<ApplicationWindowsProviding> windows,
                                         RunDetection detection)
    : vlog_(std::move(vlog)), windows_(std::move(windows)), detection_(std::move(detection)) {}

concurrency::AsyncStream<ActivationPolicyReevaluateEvent> AppLifecycleManager::activationPolicyReevaluateEvents() {
    using Stream = concurrency::AsyncStream<ActivationPolicyReevaluateEvent>;
    auto [stream, continuation] = Stream::makeStream();
    std::weak_ptr<AppLifecycleManager> weak = weak_from_this();
    concurrency::MainActor::executor().post([weak, continuation = std::move(continuation)]() mutable {
        const auto manager = weak.lock();
        if (manager == nullptr) return;
        const UUID id = UUID::random();
        manager->activationPolicySubscriptionID_ = id;
        if (manager->activationPolicyReevaluateContinuation_) {
            manager->activationPolicyReevaluateContinuation_->finish();
        }
        continuation.onTermination([weak, id](concurrency::StreamTermination) {
            concurrency::MainActor::executor().post([weak, id] {
                const auto manager = weak.lock();
                if (manager == nullptr || manager->activationPolicySubscriptionID_ != id) return;
                manager->activationPolicyReevaluateContinuation_.reset();
                manager->activationPolicySubscriptionID_.reset();
            });
        });
        manager->activationPolicyReevaluateContinuation_ = std::move(continuation);
    });
    return std::move(stream);
}

void AppLifecycleManager::startObservingWindows() {
    if (windows_ == nullptr) return;
    std::weak_ptr<AppLifecycleManager> weak = weak_from_this();
    windows_->observeWindowChanges([weak] {
        // One further hop, so the window's own change is complete when the
        // policy is decided.
        concurrency::MainActor::executor().post([weak] {
            if (const auto manager = weak.lock()) manager->yieldReevaluation();
        });
    });
}

std::vector<ActivationPolicyWindowSnapshot> AppLifecycleManager::visibleWindowSnapshots() const {
    if (windows_ == nullptr) return {};
    return windows_->windowSnapshots();
}

void AppLifecycleManager::updateActivationPolicy() {
    yieldReevaluation();
}

void AppLifecycleManager::applyActivationPolicy(AppActivationPolicy policy) {
    if (windows_ == nullptr) return;
    const int current = windows_->activationPolicy();
    const int desired = activationPolicyRawValue(policy);
    vlog_.debug("AppLifecycleManager: applyActivationPolicy. Current: " + std::to_string(current) +
                ", Desired: " + std::to_string(desired));
    if (current == desired) return;
    vlog_.debug(std::string("AppLifecycleManager: Switching activation policy to ") +
                (policy == AppActivationPolicy::regular ? ".regular" : ".accessory"));
    windows_->setActivationPolicy(desired);
    if (policy == AppActivationPolicy::regular && (!detection_.isRunningTests() || detection_.isUITest())) {
        vlog_.debug("AppLifecycleManager: Activating app...");
        windows_->activate();
    }
}

void AppLifecycleManager::requestTermination() {
    if (windows_ != nullptr) windows_->requestTermination();
}

void AppLifecycleManager::yieldReevaluation() {
    if (activationPolicyReevaluateContinuation_) {
        activationPolicyReevaluateContinuation_->yield(ActivationPolicyReevaluateEvent{});
    }
}

} // namespace voxlet::app
