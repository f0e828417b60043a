#include "VoxletCore/Platform/SystemControl.hpp"

#include "Base/Error.hpp"

#include <unistd.h>

#include <charconv>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace voxlet::SystemControl {

namespace {

std::optional<std::string> contents(FileManagerProviding& files, const std::filesystem::path& path) {
    try {
        const auto bytes = files.contentsOfFile(path, 1 << 16);
        return std::string(bytes.begin(), bytes.end());
    } catch (const Error&) {
        return std::nullopt;
    }
}

std::optional<long> number(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A kernel CPU list such as "0-7,16,18-19"; none when malformed or absurd.
std::optional<std::vector<long>> cpuList(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    std::vector<long> cpus;
    constexpr long maxCpus = 1 << 16;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string_view range = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        const auto dash = range.find('-');
        const auto first = number(range.substr(0, dash));
        const auto last = dash == std::string_view::npos ? first : number(range.substr(dash + 1));
        if (!first || !last || *first < 0 || *last < *first || *last >= maxCpus) return std::nullopt;
        for (long cpu = *first; cpu <= *last; ++cpu) cpus.push_back(cpu);
        if (static_cast<long>(cpus.size()) > maxCpus) return std::nullopt;
    }
    if (cpus.empty()) return std::nullopt;
    return cpus;
}

} // namespace

std::optional<std::int32_t> int32Value(std::string_view name, const std::filesystem::path& root,
                                       FileManagerProviding& fileManager) {
    if (name != "hw.perflevel0.physicalcpu") return std::nullopt;
    const auto listed = contents(fileManager, root / "sys/devices/cpu_core/cpus");
    if (!listed) return std::nullopt;
    const auto cpus = cpuList(*listed);
    if (!cpus) return std::nullopt;
    std::set<std::pair<long, long>> cores;
    for (const long cpu : *cpus) {
        const auto topology = root / "sys/devices/system/cpu" / ("cpu" + std::to_string(cpu)) / "topology";
        const auto core = contents(fileManager, topology / "core_id");
        const auto package = contents(fileManager, topology / "physical_package_id");
        const auto coreID = core ? number(*core) : std::nullopt;
        if (!coreID) return std::nullopt;
        const auto packageID = package ? number(*package) : std::optional<long>(0);
        cores.emplace(packageID.value_or(0), *coreID);
    }
    return static_cast<std::int32_t>(cores.size());
}

int activeProcessorCount() {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online < 1 ? 1 : static_cast<int>(online);
}

} // namespace voxlet::SystemControl
