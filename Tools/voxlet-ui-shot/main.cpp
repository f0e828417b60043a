// Usage: voxlet-ui-shot [--screen] --scenario NAME|all --out DIR [--scale 1|2]
//        voxlet-ui-shot [--screen] --list
// Draws fixture states of the program's widgets offscreen and writes each as
// DIR/NAME.png (QWidget::grab), at the given scale (device pixels per
// logical pixel). With --screen, shows the overlay's states as real windows
// on the X display in DISPLAY, placed by the overlay's service, and captures
// the whole screen for each (ScreenScenarios.hpp). Prints one line a
// picture. Exit status 0 when every picture was written, 1 when one could not
// be, 2 for a usage error.
#include "Scenarios.hpp"
#include "ScreenScenarios.hpp"

#include "Voxlet/App/QtMainExecutor.hpp"

#include "Concurrency/MainActor.hpp"

#include "ToolOptionReader.hpp"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void settle() {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 30) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

int usage(const char* program) {
    std::fprintf(stderr, "usage: %s [--screen] --scenario NAME|all --out DIR [--scale 1|2]\n       %s [--screen] --list\n",
                 program, program);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string scenario;
    std::string out;
    std::string scale = "1";
    bool list = false;
    bool onScreen = false;
    std::vector<char*> arguments(argv, argv + argc);
    // "--list" and "--screen" take no value; the reader handles the rest.
    std::erase_if(arguments, [&](const char* argument) {
        const bool isList = std::string(argument) == "--list";
        const bool isScreen = std::string(argument) == "--screen";
        list = list || isList;
        onScreen = onScreen || isScreen;
        return isList || isScreen;
    });
    const bool read = voxlet::tools::ToolOptionReader()
                          .option("--scenario", [&](const std::string& v) { return !(scenario = v).empty(); })
                          .option("--out", [&](const std::string& v) { return !(out = v).empty(); })
                          .option("--scale", [&](const std::string& v) { return (scale = v) == "1" || v == "2"; })
                          .read(static_cast<int>(arguments.size()), arguments.data());
    if (!read) return usage(argv[0]);
    if (list) {
        if (onScreen) {
            for (const auto& s : voxlet::tools::screenScenarios()) {
                std::printf("%s\t%s\n", s.name.c_str(), s.description.c_str());
            }
            return 0;
        }
        for (const auto& s : voxlet::tools::scenarios()) std::printf("%s\t%s\n", s.name.c_str(), s.description.c_str());
        return 0;
    }
    if (scenario.empty() || out.empty()) return usage(argv[0]);

    // Offscreen unless told otherwise (on the X display with --screen), at
    // the asked scale, before Qt starts.
    if (onScreen) {
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    ::setenv("QT_SCALE_FACTOR", scale.c_str(), 1);
    QApplication application(argc, argv);
    if (onScreen) {
        if (!QDir().mkpath(QString::fromStdString(out))) {
            std::fprintf(stderr, "cannot make the folder %s\n", out.c_str());
            return 1;
        }
        voxlet::concurrency::MainActor::install(std::make_shared<voxlet::app::QtMainExecutor>());
        return voxlet::tools::captureScreenScenarios(scenario, out);
    }

    std::vector<const voxlet::tools::Scenario*> chosen;
    for (const auto& s : voxlet::tools::scenarios()) {
        if (scenario == "all" || s.name == scenario) chosen.push_back(&s);
    }
    if (chosen.empty()) {
        std::fprintf(stderr, "no scenario named %s (--list shows them)\n", scenario.c_str());
        return 2;
    }
    if (!QDir().mkpath(QString::fromStdString(out))) {
        std::fprintf(stderr, "cannot make the folder %s\n", out.c_str());
        return 1;
    }
    int failures = 0;
    for (const auto* s : chosen) {
        auto widget = s->make();
        widget->adjustSize();
        widget->show();
        settle();
        if (s->prepare) {
            s->prepare(*widget);
            settle();
        }
        const QPixmap picture = widget->grab();
        const QString file = QDir(QString::fromStdString(out)).filePath(QString::fromStdString(s->name) + ".png");
        if (picture.isNull() || !picture.save(file, "PNG")) {
            std::fprintf(stderr, "could not write %s\n", file.toLocal8Bit().constData());
            ++failures;
            continue;
        }
        std::printf("%s %dx%d\n", file.toLocal8Bit().constData(), picture.width(), picture.height());
    }
    return failures == 0 ? 0 : 1;
}
