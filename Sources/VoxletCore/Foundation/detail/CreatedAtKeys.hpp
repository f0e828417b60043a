#pragma once

// The history's own ordering of what it reads: rows are read in the table's
// order and sorted here, newest first, by their "createdAt" values (SQLite
// would sort whole rows, the texts included, in its sorter, which spills to
// temporary files for a large history and costs several times the read).

#include "VoxletCore/Foundation/TranscriptionRecord.hpp"
#include "VoxletCore/Platform/SQLiteStatement.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet::history_detail {

// The "createdAt" values of rows read, in SQLite's order of values: numbers
// (by value) before texts (byte by byte). Rows with other values are not
// read. The texts share one buffer: a string of its own per row would cost
// an allocation and a free for each record listed.
class CreatedAtKeys {
public:
    void reserve(std::size_t rows) {
        keys_.reserve(rows);
        texts_.reserve(rows * 24);
    }

    void append(const SQLiteStatement& statement, int column) {
        switch (statement.columnType(column)) {
        case SQLITE_INTEGER:
        case SQLITE_FLOAT:
            keys_.push_back({1, statement.real(column), 0, 0});
            break;
        case SQLITE_TEXT: {
            const auto text = statement.textView(column);
            keys_.push_back({2, 0, texts_.size(), text.size()});
            texts_.append(text);
            break;
        }
        default:
            keys_.push_back({});
            break;
        }
    }

    std::size_t size() const noexcept { return keys_.size(); }

    bool less(std::size_t a, std::size_t b) const {
        const Key& x = keys_[a];
        const Key& y = keys_[b];
        if (x.typeClass != y.typeClass) return x.typeClass < y.typeClass;
        if (x.typeClass == 1) return x.number < y.number;
        return std::string_view(texts_).substr(x.offset, x.length) <
               std::string_view(texts_).substr(y.offset, y.length);
    }

    // The positions 0..size()-1 newest first, as ORDER BY "createdAt" DESC
    // would give them; equal keys keep their order.
    std::vector<std::size_t> newestFirst() const {
        std::vector<std::size_t> order(keys_.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return less(b, a); });
        return order;
    }

private:
    struct Key {
        int typeClass = 0;
        double number = 0;
        std::size_t offset = 0, length = 0;
    };
    std::vector<Key> keys_;
    std::string texts_;
};

// Rearranges `items` so that items[i] becomes what was at order[i], moving
// each element along its cycle instead of building a second list.
template <class T>
void applyPermutation(std::vector<T>& items, std::vector<std::size_t>& order) {
    for (std::size_t start = 0; start < order.size(); ++start) {
        if (order[start] == start) continue;
        T held = std::move(items[start]);
        std::size_t at = start;
        while (order[at] != start) {
            std::size_t from = order[at];
            items[at] = std::move(items[from]);
            order[at] = at;
            at = from;
        }
        items[at] = std::move(held);
        order[at] = at;
    }
}

// Newest first, as ORDER BY "createdAt" DESC would give them (`keys[i]` is
// the key of `records[i]`; equal keys keep their order): sorts the positions,
// then moves each record once into its place.
inline void sortNewestFirst(std::vector<TranscriptionRecord>& records, const CreatedAtKeys& keys) {
    auto order = keys.newestFirst();
    applyPermutation(records, order);
}

// Records read in the table's order, kept in blocks that stay where they
// are: a list that grows by doubling would move every record read so far at
// each step, and a search does not know its count before it has read it.
class RecordBlocks {
public:
    void push_back(TranscriptionRecord&& record) {
        if (blocks_.empty() || blocks_.back().size() == blockSize) {
            blocks_.emplace_back();
            blocks_.back().reserve(blockSize);
        }
        blocks_.back().push_back(std::move(record));
        ++size_;
    }

    std::size_t size() const noexcept { return size_; }

    // The records newest first (`keys` holds the key of each, in the order
    // read), each moved once into a list of the exact size.
    std::vector<TranscriptionRecord> takeNewestFirst(const CreatedAtKeys& keys) {
        std::vector<TranscriptionRecord> records;
        records.reserve(size_);
        for (const auto at : keys.newestFirst()) records.push_back(std::move(blocks_[at / blockSize][at % blockSize]));
        blocks_.clear();
        size_ = 0;
        return records;
    }

private:
    static constexpr std::size_t blockSize = 1024;
    std::vector<std::vector<TranscriptionRecord>> blocks_;
    std::size_t size_ = 0;
};
} // namespace voxlet::history_detail
