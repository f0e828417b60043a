#include "Scenarios.hpp"

#include "Voxlet/Logic/HUD/RecordingOverlayModel.hpp"
#include "Voxlet/UI/HUD/HUDView.hpp"
#include "Voxlet/UI/HUD/HUDVoiceMenuView.hpp"
#include "Voxlet/UI/HUD/RecordingOverlayView.hpp"

#include "VoxletCore/Foundation/HUDEvent.hpp"
#include "VoxletCore/Foundation/HUDPresentation.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QThread>

#include <memory>
#include <string>
#include <vector>

namespace voxlet::tools {

namespace {

using namespace voxlet::app;

constexpr int pageWidth = 520;
// Where the two capsules' windows overlap: their margins less the 8-pixel gap.
constexpr int menuOverlap = 2 * 24 - 8;

// A desktop-grey backdrop the width of a page, with the overlay's windows
// laid on it as the service places them: the capsule, and the voice menu
// 8 pixels below (or above) it.
class Backdrop final : public QWidget {
public:
    Backdrop(std::shared_ptr<RecordingOverlayModel> model, QWidget* overlay, QWidget* menu, bool menuAbove)
        : model_(std::move(model)) {
        overlay->setParent(this);
        overlay->adjustSize();
        // As on a screen as narrow as the page: the service holds the
        // window within the visible width.
        if (overlay->width() > pageWidth) overlay->resize(pageWidth, overlay->height());
        int height = overlay->height();
        int overlayY = 0;
        if (menu) {
            menu->setParent(this);
            menu->adjustSize();
            height += menu->height() - menuOverlap;
            if (menuAbove) {
                overlayY = menu->height() - menuOverlap;
                menu->move((pageWidth - menu->width()) / 2, 0);
            } else {
                menu->move((pageWidth - menu->width()) / 2, overlay->height() - menuOverlap);
            }
        }
        overlay->move((pageWidth - overlay->width()) / 2, overlayY);
        setFixedSize(pageWidth, height);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QLinearGradient gradient(0, 0, 0, height());
        gradient.setColorAt(0, QColor(0xDD, 0xE2, 0xE8));
        gradient.setColorAt(1, QColor(0xC9, 0xD0, 0xD8));
        painter.fillRect(rect(), gradient);
    }

private:
    std::shared_ptr<RecordingOverlayModel> model_; // the views observe it
};

std::unique_ptr<QWidget> toast(HUDEvent event) {
    const auto presentation = HUDPresentation::make(event);
    auto* view = new HUDView(QString::fromStdString(presentation.icon), QString::fromStdString(presentation.message),
                             presentation.accent);
    return std::make_unique<Backdrop>(nullptr, view, nullptr, false);
}

std::unique_ptr<QWidget> status(const std::shared_ptr<RecordingOverlayModel>& model, bool menu = false,
                                bool menuAbove = false) {
    auto* overlay = new RecordingOverlayView(model);
    auto* voiceMenu = menu ? new HUDVoiceMenuView(model) : nullptr;
    return std::make_unique<Backdrop>(model, overlay, voiceMenu, menuAbove);
}

std::unique_ptr<QWidget> reading(double speed, bool paused, const std::string& voice = "Maya") {
    auto model = std::make_shared<RecordingOverlayModel>(HUDStatusKind::reading, voice);
    model->setPlaySpeed(speed);
    model->setPaused(paused);
    return status(model);
}

// Lets the bars' 0.08 s animation finish before the picture.
void letTheBarsSettle(QWidget&) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 150) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

std::string kebab(std::string_view camel) {
    std::string out;
    for (char c : camel) {
        if (c >= 'A' && c <= 'Z') {
            out += '-';
            out += char(c - 'A' + 'a');
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

std::vector<Scenario> hudScenarios() {
    std::vector<Scenario> scenarios;
    for (const auto event : HUDEvent::allCases()) {
        const auto presentation = HUDPresentation::make(event);
        if (presentation.isStatus()) continue;
        scenarios.push_back({"hud-toast-" + kebab(event.rawValue()),
                             "The toast \"" + presentation.message + "\": its symbol in its accent, one line",
                             [event] { return toast(event); }, {}});
    }
    scenarios.push_back({"hud-recording-waiting", "Recording before the first level: resting grey bars, no glow",
                         [] { return status(std::make_shared<RecordingOverlayModel>(HUDStatusKind::recording,
                                                                                    "Recording...")); },
                         {}});
    scenarios.push_back({"hud-recording-hearing",
                         "Recording after a few levels: orange bars of several heights, the dot glowing",
                         [] {
                             auto model = std::make_shared<RecordingOverlayModel>(HUDStatusKind::recording,
                                                                                  "Recording...");
                             for (int i = 0; i < 6; ++i) {
                                 model->updateLevels({0.05f, 0.2f, 0.5f, 0.9f, 1.0f, 0.7f, 0.4f, 0.15f, 0.0f});
                             }
                             return status(model);
                         },
                         letTheBarsSettle});
    scenarios.push_back({"hud-transcribing", "Transcribing: the spinner, the message and the cancel button",
                         [] {
                             auto model = std::make_shared<RecordingOverlayModel>(HUDStatusKind::recording,
                                                                                  "Recording...");
                             model->apply(HUDStatusKind::transcribing, "Transcribing");
                             return status(model);
                         },
                         {}});
    scenarios.push_back({"hud-reading-playing-1.05x", "Reading at 1.05×: the voice, the speed and pause",
                         [] { return reading(1.05, false); }, {}});
    scenarios.push_back({"hud-reading-paused-1.05x", "Reading paused at 1.05×: \"Paused\" in place of the voice",
                         [] { return reading(1.05, true); }, {}});
    scenarios.push_back({"hud-reading-playing-1.5x", "Reading at 1.5×", [] { return reading(1.5, false); }, {}});
    scenarios.push_back({"hud-reading-paused-1.5x", "Reading paused at 1.5×", [] { return reading(1.5, true); }, {}});
    scenarios.push_back({"hud-reading-long-voice-name", "A voice name longer than its room keeps one line",
                         [] { return reading(1.05, false, "Maximiliane Alexandrovna of the Northern Reaches"); },
                         {}});
    scenarios.push_back({"hud-voice-menu-open", "The voice menu open 8 pixels below the overlay, Liam chosen",
                         [] {
                             auto model = std::make_shared<RecordingOverlayModel>(HUDStatusKind::reading, "Liam");
                             model->setVoiceMenuExpanded(true);
                             return status(model, true, false);
                         },
                         {}});
    scenarios.push_back({"hud-voice-menu-open-bottom", "The overlay at the bottom: its voice menu 8 pixels above",
                         [] {
                             auto model = std::make_shared<RecordingOverlayModel>(HUDStatusKind::reading, "Liam");
                             model->setVoiceMenuExpanded(true);
                             return status(model, true, true);
                         },
                         {}});
    return scenarios;
}

} // namespace voxlet::tools
