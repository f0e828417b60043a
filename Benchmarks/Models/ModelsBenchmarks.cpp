// Benchmarks of the model store's transfer paths.
//
//   MD5            the digest of a model file read from the page cache
//                  (target: at least 500 MB/s)

#include "VoxletCore/Models/ModelFileDigest.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path scratchFolder() {
    static const fs::path folder = [] {
        const char* base = std::getenv("TMPDIR");
        fs::path path = fs::path(base && *base ? base : "/tmp") / ("voxlet-models-bench-" + std::to_string(::getpid()));
        fs::create_directories(path);
        return path;
    }();
    return folder;
}

// A file of `size` bytes of a repeating pattern, made once per run.
fs::path patternFile(const std::string& name, std::uint64_t size) {
    const fs::path path = scratchFolder() / name;
    std::error_code error;
    if (fs::exists(path, error) && fs::file_size(path, error) == size) {
        return path;
    }
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<char>((i * 2654435761u) >> 17);
    }
    std::ofstream out(path, std::ios::binary);
    for (std::uint64_t written = 0; written < size; written += block.size()) {
        out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - written)));
    }
    return path;
}

void BM_MD5(benchmark::State& state) {
    const std::uint64_t size = 256ull << 20;
    const auto path = patternFile("md5.bin", size);
    voxlet::ModelFileDigest::calculateMD5Synchronously(path); // into the page cache
    for (auto _ : state) {
        benchmark::DoNotOptimize(voxlet::ModelFileDigest::calculateMD5Synchronously(path));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_MD5)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code error;
    fs::remove_all(scratchFolder(), error);
    return 0;
}
