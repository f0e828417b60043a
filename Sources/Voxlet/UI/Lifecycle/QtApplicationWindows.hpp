#pragma once

#include "Voxlet/Logic/Lifecycle/ApplicationWindowsProviding.hpp"

#include <memory>

namespace voxlet::app {

// The windows of the running QGuiApplication (QWidget windows included). A
// Qt::Tool, Qt::Popup, Qt::ToolTip, Qt::SplashScreen or Qt::Drawer window is
// a panel; a widget's object name is both its identifier and its
// accessibility identifier. "Became active" is focusWindowChanged to a
// window, "will close" a top-level window's hide (close() hides it).
class QtApplicationWindows final : public ApplicationWindowsProviding {
public:
    QtApplicationWindows();
    ~QtApplicationWindows() override;
    QtApplicationWindows(const QtApplicationWindows&) = delete;
    QtApplicationWindows& operator=(const QtApplicationWindows&) = delete;

    std::vector<ActivationPolicyWindowSnapshot> windowSnapshots() const override;
    int activationPolicy() const override;
    void setActivationPolicy(int policy) override;
    void activate() override;
    void observeWindowChanges(std::function<void()> changed) override;
    void requestTermination() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace voxlet::app
