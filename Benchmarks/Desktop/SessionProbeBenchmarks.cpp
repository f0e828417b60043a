// The session probe's cost at start (goal: 50 ms, read off the GUI thread):
// one reading of the environment, the X display, a Wayland round trip and
// the portal's and kglobalaccel's questions on the session bus, as the
// process's start makes it. Run it inside the session to measure, e.g. on a
// Wayland session:
//   build/release/bin/SessionProbeBenchmarks --benchmark_min_time=2
#include "Voxlet/Desktop/Routes/SessionProbeReader.hpp"
#include "Voxlet/Desktop/Routes/SessionRouteTable.hpp"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

namespace Reader = voxlet::app::SessionProbeReader;
using voxlet::app::SessionRouteTable::choose;

void BM_SessionProbeRead(benchmark::State& state) {
    for (auto _ : state) {
        auto probe = Reader::read();
        benchmark::DoNotOptimize(probe);
    }
    const auto probe = Reader::read();
    state.SetLabel(std::string(probe.wayland ? "wayland" : "x11") + ", " + choose(probe).routeLines().front());
}
BENCHMARK(BM_SessionProbeRead)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // The bus questions go through Qt's D-Bus module.
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
