/*
 * Drives the overlay window, the voice menu window beside it, and the commands that come back from
 * them. An accepted event either fills the shared model behind a status view, or drops that model
 * and shows a toast whose timer ends in a fade. Reading setters change the model and then lay both
 * windows out again, while button presses travel the other way, through the model's callbacks to
 * the command stream. A fade counter ties the two sides together: a new presentation raises it,
 * and a running fade stops when it sees the change. Posted callbacks hold the service weakly, but
 * a fade keeps it alive until it ends.
 */
#include "Voxlet/UI/HUD/HUDService.hpp"

#include "Voxlet/Desktop/X11/EscapeKeyGrab.hpp"
#include "Voxlet/Desktop/X11/WindowManagerRequests.hpp"
#include "Voxlet/UI/HUD/HUDPanel.hpp"
#include "Voxlet/UI/HUD/HUDView.hpp"
#include "Voxlet/UI/HUD/HUDVoiceMenuView.hpp"
#include "Voxlet/UI/HUD/RecordingOverlayView.hpp"
#include "Voxlet/UI/ReduceMotion.hpp"

#include "VoxletCore/Foundation/Constants.hpp"

#include "Concurrency/MainActor.hpp"
#include "Concurrency/Task.hpp"

#include <fmt/format.h>

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QMouseEvent>
#include <QScreen>

#include <algorithm>
#include <chrono>
#include <utility>

namespace voxlet::app {

namespace HUD = Constants::HUD;
using concurrency::MainActor;

namespace {

// Blanks are the six ASCII characters tested here, so other UTF-8 bytes stay as they are. Text of
// blanks alone gives an empty string.
std::string trimmed(const std::string& text) {
    const auto isBlank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && isBlank(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// Presses anywhere in our own windows, seen and passed on unchanged.
class PressWatcher final : public QObject {
public:
    explicit PressWatcher(std::function<void(QPoint)> onPress) : onPress_(std::move(onPress)) {
        qApp->installEventFilter(this);
    }
    ~PressWatcher() override {
        // qApp is null once the application object has gone, which may happen before the watcher
        // is destroyed.
        if (qApp) qApp->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Each press reaches the native window of ours it lands in once,
        // before any widget inside it.
        if (event->type() == QEvent::MouseButtonPress && watched->isWindowType()) {
            auto* press = static_cast<QMouseEvent*>(event);
            if (press->button() == Qt::LeftButton) onPress_(press->globalPosition().toPoint());
        }
        return false;
    }

private:
    std::function<void(QPoint)> onPress_;
};

// The size the content asks for, within the screen's width: its capsule's
// width (the layout adds the margin) and its height with the margin.
QSize fittingSize(QWidget& content, const HUDScreen& screen) {
    // Without this the size hint could still be the one from before the latest change of text or
    // visibility.
    if (QLayout* layout = content.layout()) layout->activate();
    const QSize hint = content.sizeHint();
    const int width = std::min(hint.width(), HUDScreenGeometry::maxContentWidth(screen));
    return {width - 2 * int(HUD::shadowBleed), hint.height()};
}

} // namespace

// Fills in the desktop hooks left empty. The clock and hudPosition get no default and must be
// given, since the toast, the fade and the layout use them unchecked. The object has to live in a
// shared_ptr because the callbacks start from weak_from_this.
std::shared_ptr<HUDService> HUDService::make(Options options) {
    if (!options.reduceMotion) options.reduceMotion = ReduceMotion::isEnabled;
    if (!options.compositing) options.compositing = WindowManagerRequests::compositingManagerRunning;
    if (!options.screens) options.screens = HUDScreenGeometry::currentScreens;
    if (!options.cursor) options.cursor = [] { return QCursor::pos(); };
    return std::shared_ptr<HUDService>(new HUDService(std::move(options)));
}

HUDService::HUDService(Options options) : options_(std::move(options)) {}

HUDService::~HUDService() {
    if (timer_) timer_->cancel();
    removeVoiceMenuClickMonitor();
    // Finishing the stream lets whoever still reads commands come to an end.
    if (readingCommandContinuation_) readingCommandContinuation_->finish();
}

// An absent enableVisualAlerts counts as alerts being off. While a status is up, an event gets
// through only if its presentation interrupts statuses; a refused one is not logged and leaves the
// timer alone.
void HUDService::show(HUDEvent event, const std::optional<std::string>& detail) {
    MainActor::assertIsolated("HUDService.show");
    if (!options_.enableVisualAlerts || !options_.enableVisualAlerts()) return;
    const auto presentation = HUDPresentation::make(event, detail ? std::optional<std::string_view>(*detail) : std::nullopt);
    if (presentingStatus_ && !presentation.interruptsStatus) return;
    if (options_.log) {
        options_.log->info(detail ? fmt::format("HUDService: {} ({})", event.rawValue(), *detail)
                                  : fmt::format("HUDService: {}", event.rawValue()));
    }
    // An earlier toast's timer must go before anything new is shown, or it would dismiss the new
    // content at the old deadline.
    if (timer_) {
        timer_->cancel();
        timer_.reset();
    }
    if (auto kind = presentation.role.statusKind()) {
        presentStatus(*kind, presentation);
    } else {
        presentToast(presentation);
    }
}

// A status that follows another keeps the same model object, and one that follows a toast or a
// dismissal gets a new one. There is no timer here: a status stays until hide or a later
// presentation.
void HUDService::presentStatus(HUDStatusKind kind, const HUDPresentation& presentation) {
    if (!panel_) setupPanel();
    panel_->setIgnoresMouseEvents(false);
    presentingStatus_ = true;
    if (overlayModel_) {
        const auto previous = overlayModel_->kind();
        overlayModel_->apply(kind, presentation.message);
        // The same kind again needs no new view, since the present one observes the model. A new
        // kind replaces the view and closes a voice menu left from the reading.
        if (previous != overlayModel_->kind()) {
            hideVoiceMenuPanel();
            panel_->setContent(new RecordingOverlayView(overlayModel_));
        }
        bindReadingCommands(*overlayModel_);
    } else {
        overlayModel_ = std::make_shared<RecordingOverlayModel>(kind, presentation.message);
        bindReadingCommands(*overlayModel_);
        panel_->setContent(new RecordingOverlayView(overlayModel_));
    }
    layoutPanel();
    setAlpha(1);
    panel_->orderFront();
    // This comes after layoutPanel because the menu is placed against the overlay's frame.
    syncVoiceMenuPanel();
    scheduleDeferredLayout();
}

// Ends any status first. With the model gone, the reading setters and the audio levels do nothing
// until the next status arrives.
void HUDService::presentToast(const HUDPresentation& presentation) {
    presentingStatus_ = false;
    overlayModel_.reset();
    hideVoiceMenuPanel();
    if (!panel_) setupPanel();
    panel_->setIgnoresMouseEvents(true);
    panel_->setContent(new HUDView(QString::fromStdString(presentation.icon),
                                   QString::fromStdString(presentation.message), presentation.accent));
    layoutPanel();
    setAlpha(1);
    panel_->orderFront();
    scheduleDeferredLayout();
    // A duration of zero or less starts no timer. Such a toast stays until something else is
    // presented, since hide takes down only a status.
    if (presentation.duration > 0) {
        std::weak_ptr<HUDService> weak = weak_from_this();
        // The task has its own hold on the clock, so sleeping does not need the service to be
        // alive.
        const auto clock = options_.clock;
        const auto duration = std::chrono::duration_cast<concurrency::Clock::Duration>(
            std::chrono::duration<double>(presentation.duration));
        // Counted from now, not from when the task first runs.
        const auto deadline = clock->now() + duration;
        timer_ = concurrency::spawn(MainActor::executor(), [weak, clock, deadline]() -> concurrency::Task<void> {
            co_await clock->sleepUntil(deadline);
            if (auto service = weak.lock()) {
                // The task drops its own handle before the fade begins, so hasToastTimer is
                // already false while the toast fades.
                service->timer_.reset();
                service->dismissVisible();
            }
        });
    }
}

// A toast is left to its own timer, even when the caller meant to end a status that the toast has
// since replaced.
void HUDService::hide() {
    if (presentingStatus_) dismissVisible();
}

// Clears the state at once but leaves the window and its content up for the fade, so
// isPresentingStatus is false while the picture is still going. Before the first presentation
// there is no window and nothing to fade.
void HUDService::dismissVisible() {
    presentingStatus_ = false;
    overlayModel_.reset();
    hideVoiceMenuPanel();
    if (!panel_) return;
    // This number marks the fade as the current one. A later presentation or a second dismissal
    // raises the counter, and the loop below compares the two after each sleep.
    const std::uint64_t generation = ++fadeGeneration_;
    const bool instant = options_.reduceMotion && options_.reduceMotion();
    auto self = shared_from_this();
    // The fade keeps its 0.28 s whether or not a compositor shows it; its
    // end looks at our own alpha, never at the window's (quantised, and
    // meaningless without a compositor).
    const auto start = options_.clock->now();
    concurrency::spawn(MainActor::executor(), [self, generation, instant, start]() -> concurrency::Task<void> {
        constexpr int steps = 7;
        const auto step = std::chrono::duration_cast<concurrency::Clock::Duration>(
            std::chrono::duration<double>(HUD::dismissDuration / steps));
        if (instant) {
            self->setAlpha(0);
        } else {
            // A dismissal during another fade goes on from the alpha reached so far, so the window
            // does not flash back to full.
            const double from = self->alpha_;
            for (int i = 1; i <= steps; ++i) {
                // Deadlines count from the common start, so one late wake does not delay the rest:
                // with 0.28 s in seven steps they fall at 40, 80 and so on up to 280 ms.
                co_await self->options_.clock->sleepUntil(start + step * i);
                if (self->fadeGeneration_ != generation) break;
                // Starting from 1, the first step gives 6/7, about 0.86, and the sixth 1/7. The
                // last writes a plain 0, which the equality test below looks for.
                self->setAlpha(i == steps ? 0.0 : from * (1.0 - double(i) / steps));
            }
        }
        // A fade overtaken by a presentation arrives here with alpha 1, so the window and its new
        // content are left alone.
        if (self->alpha_ == 0.0 && self->panel_) {
            self->panel_->orderOut();
            self->panel_->clearContent();
        }
    });
}

// alpha_ is the value the fade reads back, so every change must go through here. Only exactly 1
// counts as a presentation; the fade's own steps stay below it.
void HUDService::setAlpha(double alpha) {
    alpha_ = alpha;
    if (alpha == 1.0) ++fadeGeneration_; // a presentation overtakes any fade
    if (panel_) panel_->setAlpha(alpha);
}

// Levels that arrive after the recording has given way to another status are dropped.
void HUDService::updateAudioLevels(const std::vector<float>& levels) {
    if (!presentingStatus_ || !overlayModel_ || overlayModel_->kind() != HUDStatusKind::recording) return;
    overlayModel_->updateLevels(levels);
}

// Guards the reading setters: true only while a reading is the presented status, which also means
// overlayModel_ is not null.
bool HUDService::readingShown() const {
    return presentingStatus_ && overlayModel_ && overlayModel_->kind() == HUDStatusKind::reading;
}

// A new speed or voice can change the capsule's width, so the overlay is laid out first and the
// menu is then placed beside its new frame.
void HUDService::afterReadingUpdate() {
    layoutPanel();
    syncVoiceMenuPanel();
    scheduleDeferredLayout();
}

void HUDService::setReadingPaused(bool paused) {
    if (!readingShown()) return;
    overlayModel_->setPaused(paused);
    // A paused overlay shows "Paused" where the voice button was, so the menu closes with it.
    // Resuming does not open it again.
    if (paused) overlayModel_->setVoiceMenuExpanded(false);
    afterReadingUpdate();
}

void HUDService::setReadingPlaySpeed(double speed) {
    if (!readingShown()) return;
    overlayModel_->setPlaySpeed(Constants::Audio::clampPlaySpeed(speed));
    afterReadingUpdate();
}

void HUDService::setReadingVoiceName(const std::string& name) {
    if (!readingShown()) return;
    const std::string voice = trimmed(name);
    // A blank name is ignored, and the voice shown before stays.
    if (voice.empty()) return;
    overlayModel_->setVoiceName(voice);
    overlayModel_->setMessage(voice);
    if (auto id = RecordingOverlayModel::matchVoice(voice)) overlayModel_->setVoiceID(*id);
    overlayModel_->setVoiceMenuExpanded(false);
    afterReadingUpdate();
}

// Serves one reader at a time: asking for a new stream finishes the one before it. Commands sent
// while there is no stream are dropped, not kept for later.
concurrency::AsyncStream<HUDReadingCommand> HUDService::readingCommandStream() {
    if (readingCommandContinuation_) readingCommandContinuation_->finish();
    auto [stream, continuation] = concurrency::AsyncStream<HUDReadingCommand>::makeStream();
    readingCommandContinuation_ = std::move(continuation);
    return std::move(stream);
}

// The service owns the model, so callbacks holding the service strongly would form a cycle and
// neither would be freed.
void HUDService::bindReadingCommands(RecordingOverlayModel& model) {
    std::weak_ptr<HUDService> weak = weak_from_this();
    model.onReadingCommand = [weak](HUDReadingCommand command) {
        auto service = weak.lock();
        // The continuation is looked up at each command, so a stream requested after the model was
        // bound still receives them.
        if (service && service->readingCommandContinuation_) service->readingCommandContinuation_->yield(command);
    };
    model.onNeedsLayout = [weak] {
        if (auto service = weak.lock()) service->afterReadingUpdate();
    };
}

// The second pass after the immediate one. By the time it runs the overlay may have been dismissed
// or replaced, so both calls look at the current state instead of taking anything from here.
void HUDService::scheduleDeferredLayout() {
    std::weak_ptr<HUDService> weak = weak_from_this();
    // One turn of the main actor later, once the views have taken the change.
    MainActor::executor().post([weak] {
        if (auto service = weak.lock()) {
            service->layoutPanel();
            service->syncVoiceMenuPanel();
        }
    });
}

// Runs once, at the first presentation. The compositing answer is taken here and kept, so the
// voice menu's window, made later, is built on the same one.
void HUDService::setupPanel() {
    compositing_ = options_.compositing();
    panel_ = std::make_unique<HUDPanel>(QStringLiteral("hud_panel"), HUD::capsuleCornerRadius, compositing_);
    panel_->setIgnoresMouseEvents(true);
    // This object is the context of the screen connections below. Qt drops them when it is
    // destroyed, so none outlives the service that `watch` points to.
    screenObserver_ = std::make_unique<QObject>();
    std::weak_ptr<HUDService> weak = weak_from_this();
    auto relayout = [weak] {
        // Posted, so the layout runs after the signal has been handled and not in the middle of
        // Qt's own change.
        MainActor::executor().post([weak] {
            if (auto service = weak.lock()) service->layoutPanel();
        });
    };
    auto watch = [this, relayout](QScreen* screen) {
        QObject::connect(screen, &QScreen::availableGeometryChanged, screenObserver_.get(), relayout);
        QObject::connect(screen, &QScreen::geometryChanged, screenObserver_.get(), relayout);
    };
    for (QScreen* screen : QGuiApplication::screens()) watch(screen);
    // A screen plugged in later needs its own geometry connections, and the overlay may have to
    // move at once.
    QObject::connect(qGuiApp, &QGuiApplication::screenAdded, screenObserver_.get(), [watch, relayout](QScreen* screen) {
        watch(screen);
        relayout();
    });
    QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, screenObserver_.get(), relayout);
}

std::optional<HUDScreen> HUDService::targetScreen() const {
    std::optional<std::size_t> primary;
    const auto screens = options_.screens(&primary);
    // With one screen the pointer cannot choose, and asking the X server
    // where it is costs a round trip on every layout.
    if (screens.size() == 1) return screens.front();
    const auto index = HUDScreenGeometry::targetScreen(screens, options_.cursor(), primary);
    if (!index) return std::nullopt;
    return screens[*index];
}

// Does nothing before the first presentation, once the content has been cleared, or without a
// screen; the window then keeps its last frame. The target screen is chosen anew each time, so the
// overlay can move to another screen at any layout.
void HUDService::layoutPanel() {
    if (!panel_ || !panel_->content()) return;
    const auto screen = targetScreen();
    if (!screen) return;
    const QSize fitting = fittingSize(*panel_->content(), *screen);
    panel_->setFrame(HUDScreenGeometry::panelRect(*screen, fitting, options_.hudPosition()));
}

// Brings the menu window in line with the model and may be called after any change. The menu shows
// only for an unpaused reading with the menu expanded; in every other case it is hidden and its
// monitors removed.
void HUDService::syncVoiceMenuPanel() {
    const bool wanted = presentingStatus_ && overlayModel_ && overlayModel_->kind() == HUDStatusKind::reading &&
                        overlayModel_->isVoiceMenuExpanded() && !overlayModel_->isPaused() && panel_;
    // The screen is looked up only when the menu is wanted, which spares asking for the pointer
    // otherwise.
    const auto screen = wanted ? targetScreen() : std::nullopt;
    if (!wanted || !screen) {
        hideVoiceMenuPanel();
        return;
    }
    if (!voiceMenuPanel_) {
        voiceMenuPanel_ =
            std::make_unique<HUDPanel>(QStringLiteral("hud_voice_menu_panel"), HUD::voiceMenuCornerRadius, compositing_);
    }
    // The content goes in before measuring, because the window's size comes from it.
    voiceMenuPanel_->setContent(new HUDVoiceMenuView(overlayModel_));
    voiceMenuPanel_->setIgnoresMouseEvents(false);
    const QSize fitting = fittingSize(*voiceMenuPanel_->content(), *screen);
    voiceMenuPanel_->setFrame(
        HUDScreenGeometry::voiceMenuRect(*screen, fitting, panel_->geometry(), options_.hudPosition()));
    voiceMenuPanel_->setAlpha(1);
    voiceMenuPanel_->orderFront();
    // Syncs repeat while the menu is open, so the monitors are installed only when they are not
    // there yet.
    if (!voiceMenuClickMonitor_) installVoiceMenuClickMonitor();
}

void HUDService::hideVoiceMenuPanel() {
    // The monitors go first and without a condition, so the hold on Escape ends even if there is
    // no menu window.
    removeVoiceMenuClickMonitor();
    if (voiceMenuPanel_) {
        voiceMenuPanel_->orderOut();
        voiceMenuPanel_->clearContent();
    }
}

void HUDService::installVoiceMenuClickMonitor() {
    std::weak_ptr<HUDService> weak = weak_from_this();
    // The overlay never takes the focus; Escape is taken from the focused
    // window only while the menu is open.
    voiceMenuEscape_ = std::make_unique<EscapeKeyGrab>([weak] {
        // Closing the menu destroys the grab and the watcher, so it is posted and not run inside a
        // callback that one of them is still making.
        MainActor::executor().post([weak] {
            if (auto service = weak.lock()) service->closeVoiceMenu();
        });
    });
    voiceMenuClickMonitor_ = std::make_unique<PressWatcher>([weak](QPoint point) {
        MainActor::executor().post([weak, point] {
            if (auto service = weak.lock()) service->handleVoiceMenuClick(point);
        });
    });
}

void HUDService::removeVoiceMenuClickMonitor() {
    voiceMenuClickMonitor_.reset();
    voiceMenuEscape_.reset();
}

void HUDService::closeVoiceMenu() {
    // A second press or Escape posted before the first one closed the menu ends here.
    if (!overlayModel_ || !overlayModel_->isVoiceMenuExpanded()) return;
    overlayModel_->setVoiceMenuExpanded(false);
    hideVoiceMenuPanel();
    layoutPanel();
}

void HUDService::handleVoiceMenuClick(QPoint point) {
    // The press was posted a turn earlier, so the menu may have closed or lost its window since.
    if (!overlayModel_ || !overlayModel_->isVoiceMenuExpanded() || !voiceMenuPanel_ || !voiceMenuPanel_->isVisible()) {
        return;
    }
    // Presses in the menu belong to its rows and presses on the overlay to its buttons. Closing on
    // the press would let the voice button's click, which comes on release, toggle the menu open
    // again.
    if (voiceMenuPanel_->geometry().contains(point) || (panel_ && panel_->geometry().contains(point))) return;
    closeVoiceMenu();
}

} // namespace voxlet::app
