// A timed run of the update window over release feeds that the reader
// accepts, from the release build (build/release/bin/UpdateFeedStallBenchmark),
// offscreen unless QT_QPA_PLATFORM says otherwise:
//
//   read    the feed read into items, as the checker does on the I/O
//           executor (not the main thread)
//   stall   on the main thread: the answer taken over, the window made,
//           shown and painted once (target: at most 16 ms for every feed)
//
// Feeds: an ordinary one, one whose version and link carry markup (a
// heading, an image of a local file, a file link), one whose link is 3.9 MB,
// one whose version has 100 000 dotted parts, and one at the reader's 4 MiB
// cap. Prints each feed's median and slowest stall over a few samples, in
// milliseconds, and the slowest of all.
#include "Voxlet/UI/Updates/UpdateCheckAlert.hpp"

#include "VoxletCore/Platform/ReleaseFeed.hpp"
#include "VoxletCore/Platform/ReleaseFeedUpdateFramework.hpp"

#include <QApplication>
#include <QMessageBox>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace voxlet;
using Clock = std::chrono::steady_clock;

constexpr int samples = 7;

std::string feed(const std::string& version, const std::string& shortVersion, const std::string& link) {
    std::string xml = "<rss version=\"2.0\"><channel><item><title>Voxlet</title>";
    xml += "<version>" + version + "</version>";
    if (!shortVersion.empty()) xml += "<shortVersionString>" + shortVersion + "</shortVersionString>";
    if (!link.empty()) xml += "<link>" + link + "</link>";
    return xml + "</item></channel></rss>";
}

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The main thread's share of a user-initiated check's answer (the hop that
// brings it there copies it on the checker's thread): the window made,
// shown and painted once.
double stallOnce(const UpdateCheckResult& answer) {
    const auto start = Clock::now();
    QMessageBox* box = app::UpdateCheckAlert::show(answer, "0.1.0");
    QApplication::processEvents();
    box->repaint();
    const auto stall = Clock::now() - start;
    box->close();
    QApplication::processEvents();
    return milliseconds(stall);
}

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);

    std::string dotted = "1";
    for (int i = 1; i < 100000; ++i) dotted += ".1";
    const std::string nearCap(ReleaseFeedUpdateFramework::maximumFeedSize - 200, 'x');
    struct Feed {
        const char* name;
        std::string xml;
    };
    const std::vector<Feed> feeds = {
        {"ordinary", feed("2.0.0", "2.0", "https://example.invalid/releases/2.0.0")},
        {"markup", feed("2.0.0", "&lt;h1 style='font-size:300px'&gt;2.0&lt;/h1&gt;&lt;img src='/etc/passwd'&gt;",
                        "&lt;a href='file:///etc'&gt;notes&lt;/a&gt;")},
        {"3.9 MB link", feed("2.0.0", "", "https://example.invalid/" + std::string(3900000, 'a'))},
        {"100 000 parts", feed(dotted, "", "")},
        {"4 MiB version", feed("2.0.0", nearCap, "")},
    };

    // The first windows of a process load fonts and styles: not a feed's cost.
    for (int i = 0; i < 3; ++i) stallOnce(UpdateAvailable{{"2.0.0", std::nullopt, "", std::nullopt}});

    double worst = 0;
    std::printf("%-16s %10s %12s %12s\n", "feed", "read ms", "stall med", "stall max");
    for (const auto& f : feeds) {
        if (f.xml.size() > ReleaseFeedUpdateFramework::maximumFeedSize) {
            std::fprintf(stderr, "%s: the feed is over the reader's cap\n", f.name);
            return 1;
        }
        const auto readStart = Clock::now();
        const auto parsed = ReleaseFeed::parse(f.xml);
        const auto newer = parsed.newestNewerThan("0.1.0");
        const double readMs = milliseconds(Clock::now() - readStart);
        if (!newer) {
            std::fprintf(stderr, "%s: the reader found no newer version\n", f.name);
            return 1;
        }
        const UpdateCheckResult answer = UpdateAvailable{*newer};
        std::vector<double> stalls;
        for (int i = 0; i < samples; ++i) stalls.push_back(stallOnce(answer));
        std::sort(stalls.begin(), stalls.end());
        worst = std::max(worst, stalls.back());
        std::printf("%-16s %10.1f %12.2f %12.2f\n", f.name, readMs, stalls[stalls.size() / 2], stalls.back());
    }
    std::printf("longest main-thread stall: %.2f ms (target: at most 16 ms)\n", worst);
    return 0;
}
