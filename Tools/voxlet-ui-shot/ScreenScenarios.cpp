#include "ScreenScenarios.hpp"

#include "Voxlet/Logic/HUD/RecordingOverlayModel.hpp"
#include "Voxlet/UI/HUD/HUDService.hpp"

#include "Concurrency/ContinuousClock.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <functional>
#include <memory>

namespace voxlet::tools {

namespace {

using namespace voxlet::app;

struct Staging {
    std::string name;
    std::string description;
    HUDPosition position;
    std::function<void(HUDService&)> show;
};

void pump(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void reading(HUDService& hud) {
    hud.show(HUDEvent::reading, std::string("Julian"));
    hud.setReadingPlaySpeed(1.05);
}

void readingWithTheMenu(HUDService& hud) {
    reading(hud);
    pump(100);
    // As the voice cluster's click does.
    hud.overlayModel()->toggleVoiceMenu();
}

const std::vector<Staging>& stagings() {
    static const std::vector<Staging> all = [] {
        const HUDPosition top(HUDPosition::top);
        const HUDPosition bottom(HUDPosition::bottom);
        auto recording = [](HUDService& hud) {
            hud.show(HUDEvent::recordingStarted);
            pump(50);
            for (int i = 0; i < 6; ++i) hud.updateAudioLevels({0.05f, 0.2f, 0.5f, 0.9f, 1.0f, 0.7f, 0.4f, 0.15f, 0.0f});
        };
        return std::vector<Staging>{
            {"screen-toast-top", "The toast \"Copied to clipboard\" at the top of the screen", top,
             [](HUDService& hud) { hud.show(HUDEvent::copiedToClipboard); }},
            {"screen-recording-top", "Recording, hearing, at the top", top, recording},
            {"screen-recording-bottom", "Recording, hearing, at the bottom", bottom, recording},
            {"screen-transcribing-top", "Transcribing at the top", top,
             [](HUDService& hud) { hud.show(HUDEvent::transcribing); }},
            {"screen-reading-top", "Reading at 1.05x at the top", top, reading},
            {"screen-reading-bottom", "Reading at 1.05x at the bottom", bottom, reading},
            {"screen-voice-menu-top", "The voice menu open 8 pixels below the overlay at the top", top,
             readingWithTheMenu},
            {"screen-voice-menu-bottom", "The voice menu open 8 pixels above the overlay at the bottom", bottom,
             readingWithTheMenu},
        };
    }();
    return all;
}

// A plain desktop behind the overlay: the offscreen gallery's grey.
class Backdrop final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QLinearGradient gradient(0, 0, 0, height());
        gradient.setColorAt(0, QColor(0xDD, 0xE2, 0xE8));
        gradient.setColorAt(1, QColor(0xC9, 0xD0, 0xD8));
        painter.fillRect(rect(), gradient);
    }
};

} // namespace

const std::vector<ScreenScenario>& screenScenarios() {
    static const std::vector<ScreenScenario> all = [] {
        std::vector<ScreenScenario> out;
        for (const auto& staging : stagings()) out.push_back({staging.name, staging.description});
        return out;
    }();
    return all;
}

int captureScreenScenarios(const std::string& scenario, const std::string& out) {
    std::vector<const Staging*> chosen;
    for (const auto& staging : stagings()) {
        if (scenario == "all" || staging.name == scenario) chosen.push_back(&staging);
    }
    if (chosen.empty()) {
        std::fprintf(stderr, "no screen scenario named %s (--screen --list shows them)\n", scenario.c_str());
        return 2;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        std::fprintf(stderr, "no screen to capture\n");
        return 1;
    }
    Backdrop backdrop;
    backdrop.setGeometry(screen->geometry());
    backdrop.show();
    pump(200);

    int failures = 0;
    for (const auto* staging : chosen) {
        HUDService::Options options;
        options.enableVisualAlerts = [] { return true; };
        options.hudPosition = [position = staging->position] { return position; };
        options.clock = std::make_shared<concurrency::ContinuousClock>();
        // No fade and no bar animation: the picture shows the state itself.
        options.reduceMotion = [] { return true; };
        auto hud = HUDService::make(std::move(options));
        staging->show(*hud);
        pump(400);
        const QPixmap picture = screen->grabWindow(0);
        const QString file = QDir(QString::fromStdString(out)).filePath(QString::fromStdString(staging->name) + ".png");
        if (picture.isNull() || !picture.save(file, "PNG")) {
            std::fprintf(stderr, "could not write %s\n", file.toLocal8Bit().constData());
            ++failures;
        } else {
            std::printf("%s %dx%d\n", file.toLocal8Bit().constData(), picture.width(), picture.height());
        }
        hud.reset();
        pump(100);
    }
    return failures == 0 ? 0 : 1;
}

} // namespace voxlet::tools
