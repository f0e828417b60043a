#pragma once

#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/Logic/Help/HelpClient.hpp"
#include "Voxlet/Logic/Setup/SetupFeature.hpp"
#include "Voxlet/Logic/Dependencies/SetupWindowClient.hpp"
#include "Voxlet/UI/General/DesktopShortcutsRow.hpp"
#include "Voxlet/UI/Setup/SetupWindowMetrics.hpp"

#include "Concurrency/Subscription.hpp"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace voxlet::app {

// The first-run setup window's content: the header with the brand, the
// phase's subtitle and "Quit"; the phase content (the download, its failure,
// or the permissions, the quick start and "Start Using Voxlet"); a bottom
// strip. As tall as its content (fittedHeight): it asks the window client to
// refit when shown and whenever the phase or that height changes. Appearing starts the setup
// reducer's observers, hiding stops them.
class SetupView final : public QWidget {
public:
    using SetupStore = Store<SetupFeature::State, SetupFeature::Action>;

    // The login item as the desktop holds it: the first run turns it on
    // before setup shows, so the last step shows its switch above "Start
    // Using Voxlet" (none given: no switch).
    struct LoginItem {
        std::function<bool()> isEnabled;
        // Whether the change was made.
        std::function<bool(bool enabled)> setEnabled;
    };
    static QString loginItemText() { return QStringLiteral("Start Voxlet when you log in"); }

    // `desktopShortcuts`: where the desktop binds the hot keys itself, the
    // quick start offers to write them (none: never offered).
    SetupView(SetupStore store, SetupWindowClient windowClient, HelpClient helpClient,
              DesktopShortcutsRow::Actions desktopShortcuts = {}, QWidget* parent = nullptr);
    SetupView(SetupStore store, SetupWindowClient windowClient, HelpClient helpClient,
              DesktopShortcutsRow::Actions desktopShortcuts, LoginItem loginItem, QWidget* parent = nullptr);

    SetupWindowMetrics::Phase phase() const { return phase_; }
    // The window's height: the phase content as laid out here with the
    // header and the bottom strip, at most SetupWindowMetrics::maximumHeight;
    // a phase that scrolls keeps SetupWindowMetrics::windowHeight.
    int fittedHeight() const;
    QLabel* subtitleLabel() const { return subtitle_; }

    // The header's subtitle for the state.
    static QString headerSubtitle(const SetupFeature::State& state);
    // The download row's detail: both texts joined by "  ·  ", either alone,
    // else "Downloading…".
    static QString downloadDetail(const std::string& completedText, const std::string& speed);
    // What the download row shows, when it shows the download at all.
    struct DownloadingContent {
        double fraction = 0;
        std::string completedText;
        std::string speed;
        bool operator==(const DownloadingContent&) const = default;
    };
    static std::optional<DownloadingContent> downloadingContent(const SetupFeature::State& state);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void render(const SetupFeature::State& state);
    QWidget* makeContent(const SetupFeature::State& state);
    QWidget* makeDownload(const SetupFeature::State& state);
    QWidget* makeError(const ModelError& error);
    QWidget* makeReady(const SetupFeature::State& state);
    QWidget* makeQuickStart();
    void send(SetupFeature::View::Action action);

    SetupStore store_;
    SetupWindowClient windowClient_;
    HelpClient helpClient_;
    DesktopShortcutsRow::Actions desktopShortcuts_;
    LoginItem loginItem_;
    SetupWindowMetrics::Phase phase_;
    std::optional<SetupFeature::State> shown_;
    QLabel* subtitle_ = nullptr;
    QVBoxLayout* contentHolder_ = nullptr;
    QWidget* content_ = nullptr;
    concurrency::Subscription subscription_;
};

} // namespace voxlet::app
