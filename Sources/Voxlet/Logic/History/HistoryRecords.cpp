#include "Voxlet/Logic/History/HistoryRecords.hpp"

#include "Voxlet/Logic/Composable/Describe.hpp"
#include "Voxlet/Logic/History/HistoryFeature.hpp"

#include "Concurrency/ThreadPoolExecutor.hpp"

#include <utility>

namespace voxlet::app {

namespace {

// Freeing a hundred thousand records takes longer than a frame: the last
// holder of a long list (the list model, on the main thread, as the next
// list replaces it) leaves that to the background executor, which lives as
// long as the process.
void release(const HistoryRecords::List* list) {
    if (list->size() < HistoryRecords::freedInTheBackgroundFrom) {
        delete list;
        return;
    }
    concurrency::backgroundExecutor().post([list] { delete list; });
}

} // namespace

HistoryRecords::HistoryRecords(List records)
    : list_(records.empty() ? nullptr : std::shared_ptr<const List>(new List(std::move(records)), release)) {}

const HistoryRecords::List& HistoryRecords::none() {
    static const List empty;
    return empty;
}

std::string describeValue(const HistoryRecords& records) { return describe(records.list()); }

} // namespace voxlet::app
