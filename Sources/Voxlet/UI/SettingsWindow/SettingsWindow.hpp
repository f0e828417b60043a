#pragma once

#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/Logic/SettingsWindow/SettingsFeature.hpp"
#include "Voxlet/UI/General/GeneralSettingsView.hpp"

#include "Concurrency/Subscription.hpp"

#include <QWidget>

#include <functional>

class QAbstractButton;
class QButtonGroup;
class QVBoxLayout;

namespace voxlet::app {

// The settings window: a sidebar of the pages in SettingsTab order and the
// active page beside it. A view of SettingsFeature's state: a sidebar click
// sends selectTab (the reducer decides), and the window follows activeTab:
// the sidebar's selection, the window's title (the page's name) and the
// page, which is made anew on each switch and removed with the old one, so
// every page sees its own appearance and disappearance. Each time the
// window is shown (not when it comes back from being minimised) the Audio
// page refreshes its device lists.
class SettingsWindow final : public QWidget {
public:
    using SettingsStore = Store<SettingsFeature::State, SettingsFeature::Action>;

    static constexpr int windowMinimumWidth = 750;
    static constexpr int windowMinimumHeight = 500;
    static constexpr int sidebarMinimumWidth = 160;
    static constexpr int sidebarWidth = 180;
    static constexpr int detailMinimumWidth = 500;

    // What the window takes from outside its store.
    struct Pages {
        // What the General page asks of the desktop; when not given, a
        // desktop that reads and keeps nothing.
        std::function<GeneralSettingsView::Desktop()> generalDesktop;
    };

    explicit SettingsWindow(SettingsStore store, Pages pages = {}, QWidget* parent = nullptr);
    ~SettingsWindow() override;

    // The page shown now and the tab it belongs to.
    QWidget* page() const { return page_; }
    SettingsTab shownTab() const { return shownTab_; }
    // The sidebar row of a tab ("settings_tab_" and its raw value).
    QAbstractButton* tabButton(SettingsTab tab) const;
    QWidget* sidebar() const { return sidebar_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render(const SettingsFeature::State& state);
    void showPage(SettingsTab tab);
    QWidget* makePage(SettingsTab tab);

    SettingsStore store_;
    Pages pages_;
    QWidget* sidebar_ = nullptr;
    QButtonGroup* tabs_ = nullptr;
    QVBoxLayout* host_ = nullptr;
    QWidget* page_ = nullptr;
    SettingsTab shownTab_ = SettingsTab::general;
    concurrency::Subscription subscription_;
};

} // namespace voxlet::app
