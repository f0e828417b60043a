#include "ClientTestSupport.hpp"

#include <algorithm>

namespace voxlet::app::test {

VLogClient RecordedLog::client() const {
    auto kept = lines;
    return VLogClient{[kept](std::string_view message, VLogLevel level, VLogCategory) {
        kept->push_back(std::string(level.rawValue()) + " " + std::string(message));
    }};
}

bool RecordedLog::contains(const std::string& line) const {
    return std::find(lines->begin(), lines->end(), line) != lines->end();
}

std::size_t RecordedLog::count(const std::string& prefix) const {
    return static_cast<std::size_t>(std::count_if(lines->begin(), lines->end(), [&](const std::string& line) {
        return line.rfind(prefix, 0) == 0;
    }));
}

void expectEachReportsItself(voxlet::testing::FaultRecorder& faults, const std::vector<UnsetOperation>& operations) {
    for (const auto& operation : operations) {
        operation.call();
        EXPECT_EQ(faults.take(), std::vector<std::string>{operation.message});
    }
}

} // namespace voxlet::app::test
