#pragma once

#include "Voxlet/Logic/Dependencies/VLogClient.hpp"
#include "Voxlet/Logic/HUD/AppHUDServicing.hpp"
#include "Voxlet/Logic/HUD/RecordingOverlayModel.hpp"
#include "Voxlet/UI/HUD/HUDScreenGeometry.hpp"

#include "VoxletCore/Foundation/HUDPosition.hpp"
#include "VoxletCore/Foundation/HUDPresentation.hpp"

#include "Concurrency/Clock.hpp"
#include "Concurrency/TaskHandle.hpp"

#include <QPoint>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QObject;

class QAbstractNativeEventFilter;

namespace voxlet::app {

class HUDPanel;

// The heads-up display: a frameless window that never takes the focus,
// near the top or bottom of the screen under the pointer, showing either a
// status (recording levels, transcribing, reading controls) or a toast that
// goes by itself and lets clicks through. Also the voice menu's window
// beside it, and the stream on which the overlay's reading commands leave.
// One per process, made by the composition root; main actor throughout.
// Its timers (the toast's time, the fade) sleep on the given clock.
class HUDService final : public AppHUDServicing, public std::enable_shared_from_this<HUDService> {
public:
    struct Options {
        std::function<bool()> enableVisualAlerts;
        std::function<HUDPosition()> hudPosition;
        std::shared_ptr<concurrency::Clock> clock;
        // Each accepted event is a line at info level (seen with debug logging).
        std::optional<VLogClient> log;
        // Where the desktop's parts come from; tests replace them.
        std::function<bool()> reduceMotion;
        std::function<bool()> compositing;
        std::function<std::vector<HUDScreen>(std::optional<std::size_t>* primary)> screens;
        std::function<QPoint()> cursor;
    };

    static std::shared_ptr<HUDService> make(Options options);
    ~HUDService() override;

    using AppHUDServicing::show;
    void show(HUDEvent event, const std::optional<std::string>& detail) override;
    void hide() override;
    void updateAudioLevels(const std::vector<float>& levels) override;
    void setReadingPaused(bool paused) override;
    // Shows the speed as Constants::Audio::clampPlaySpeed keeps it.
    void setReadingPlaySpeed(double speed) override;
    void setReadingVoiceName(const std::string& name) override;
    concurrency::AsyncStream<HUDReadingCommand> readingCommandStream() override;

    // Where things stand, for the tests, the tools and the benchmarks.
    HUDPanel* panel() const { return panel_.get(); }
    HUDPanel* voiceMenuPanel() const { return voiceMenuPanel_.get(); }
    const std::shared_ptr<RecordingOverlayModel>& overlayModel() const { return overlayModel_; }
    bool isPresentingStatus() const { return presentingStatus_; }
    // The overlay's own alpha: 1 while shown, 0 once a fade has ended.
    double alpha() const { return alpha_; }
    bool hasToastTimer() const { return static_cast<bool>(timer_); }
    bool hasVoiceMenuClickMonitor() const { return voiceMenuClickMonitor_ != nullptr; }

    // Places the overlay on the screen under the pointer, writing its frame
    // only when it changes.
    void layoutPanel();

private:
    explicit HUDService(Options options);

    void presentStatus(HUDStatusKind kind, const HUDPresentation& presentation);
    void presentToast(const HUDPresentation& presentation);
    void dismissVisible();
    void setupPanel();
    void scheduleDeferredLayout();
    void bindReadingCommands(RecordingOverlayModel& model);
    std::optional<HUDScreen> targetScreen() const;
    void setAlpha(double alpha);
    void afterReadingUpdate();
    bool readingShown() const;

    void syncVoiceMenuPanel();
    void hideVoiceMenuPanel();
    void installVoiceMenuClickMonitor();
    void removeVoiceMenuClickMonitor();
    void handleVoiceMenuClick(QPoint globalPosition);
    void closeVoiceMenu();

    Options options_;
    std::optional<concurrency::AsyncStream<HUDReadingCommand>::Continuation> readingCommandContinuation_;
    std::unique_ptr<HUDPanel> panel_;
    std::unique_ptr<HUDPanel> voiceMenuPanel_;
    std::optional<concurrency::TaskHandle<void>> timer_;
    std::shared_ptr<RecordingOverlayModel> overlayModel_;
    bool presentingStatus_ = false;
    std::unique_ptr<QObject> screenObserver_;
    std::unique_ptr<QObject> voiceMenuClickMonitor_;
    // Escape, held while the voice menu is open: it closes the menu.
    std::unique_ptr<QAbstractNativeEventFilter> voiceMenuEscape_;
    double alpha_ = 0;
    std::uint64_t fadeGeneration_ = 0;
    bool compositing_ = true;
};

} // namespace voxlet::app
