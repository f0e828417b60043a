#pragma once

#include "VoxletCore/Foundation/TranscriptionRecord.hpp"

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace voxlet::app {

// A loaded list of history records, shared rather than copied. The load that
// read it, the History page's state and the page's list model all hold the
// one list: handing a hundred thousand records on costs a reference count,
// where a copy took tens of milliseconds of the main thread. A long list is
// also freed on the background executor when its last holder lets it go.
// Immutable once made; safe to hand between threads.
class HistoryRecords {
public:
    using List = std::vector<TranscriptionRecord>;

    HistoryRecords() = default;
    // NOLINTNEXTLINE(google-explicit-constructor): a list is its records
    HistoryRecords(List records);
    HistoryRecords(std::initializer_list<TranscriptionRecord> records) : HistoryRecords(List(records)) {}

    const List& list() const { return list_ ? *list_ : none(); }
    // NOLINTNEXTLINE(google-explicit-constructor): reads as the list
    operator const List&() const { return list(); }

    std::size_t size() const { return list().size(); }
    bool empty() const { return list().empty(); }
    List::const_iterator begin() const { return list().begin(); }
    List::const_iterator end() const { return list().end(); }
    const TranscriptionRecord& operator[](std::size_t position) const { return list()[position]; }
    const TranscriptionRecord& front() const { return list().front(); }
    const TranscriptionRecord& back() const { return list().back(); }

    // The same records; the same list is equal without a look at them.
    friend bool operator==(const HistoryRecords& a, const HistoryRecords& b) {
        return a.list_ == b.list_ || a.list() == b.list();
    }

    // How a list prints in a failing store test: as its records. A friend
    // found only for a HistoryRecords argument, so a vector of records never
    // converts to a list to be printed (which would print its vector, and
    // so on without end).
    friend std::string describeValue(const HistoryRecords& records);

    // Lists from this many records on are freed off the calling thread.
    static constexpr std::size_t freedInTheBackgroundFrom = 1024;

private:
    static const List& none();

    std::shared_ptr<const List> list_;
};

} // namespace voxlet::app
