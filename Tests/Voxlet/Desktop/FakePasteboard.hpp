/*
 * Imitates the system clipboard in memory, holding what another program put there apart from what
 * the code under test wrote. While there are own writes they hide the other program's items, and
 * reads are built from them on demand. Each change raises one counter, which also decides whether
 * the request tracker of the latest write is still handed out.
 */
#pragma once

#include "Voxlet/Desktop/PasteboardDataRequests.hpp"
#include "Voxlet/Desktop/PasteboardProviding.hpp"

#include <map>
#include <string>
#include <vector>

namespace voxlet::app::test {

// A clipboard in memory. An item is a list of types with bytes, or with a
// text only (a type whose data must come through the string fallback).
class FakePasteboard final : public PasteboardProviding {
public:
    struct Entry {
        std::string type;
        std::optional<Bytes> data;
        std::optional<std::string> string;
    };

    class Item final : public PasteboardItem {
    public:
        explicit Item(std::vector<Entry> entries) : entries_(std::move(entries)) {}
        std::vector<std::string> types() const override {
            std::vector<std::string> result;
            for (const auto& entry : entries_) result.push_back(entry.type);
            return result;
        }
        // The first entry of the type decides. One that has only a text gives nothing here, which
        // sends the caller to string().
        std::optional<Bytes> data(const std::string& type) override {
            for (const auto& entry : entries_) {
                if (entry.type == type) return entry.data;
            }
            return std::nullopt;
        }
        std::optional<std::string> string(const std::string& type) override {
            for (const auto& entry : entries_) {
                if (entry.type != type) continue;
                // The text wins over the bytes; without one, the bytes are taken unchanged as the
                // text. An entry with neither is passed over and the search goes on.
                if (entry.string) return entry.string;
                if (entry.data) return std::string(entry.data->begin(), entry.data->end());
            }
            return std::nullopt;
        }

    private:
        std::vector<Entry> entries_;
    };

    // Another program takes the clipboard.
    void set(std::vector<std::vector<Entry>> items) {
        items_ = std::move(items);
        writes_.clear();
        // The tracker belonged to the write that has just been replaced.
        requests_.reset();
        ++changeCount_;
    }
    void setText(const std::string& text) {
        set({{Entry{"text/plain", Bytes(text.begin(), text.end()), std::nullopt}}});
    }

    std::int64_t changeCount() override { return changeCount_; }
    std::optional<std::vector<std::shared_ptr<PasteboardItem>>> pasteboardItems() override {
        std::vector<std::shared_ptr<PasteboardItem>> result;
        // Items are rebuilt on every call, so promised data is asked of its provider each time,
        // even when the caller only wants the list of types.
        if (!writes_.empty()) {
            for (auto& object : writes_) result.push_back(itemOf(object));
            return result;
        }
        for (const auto& entries : items_) result.push_back(std::make_shared<Item>(entries));
        return result;
    }
    std::optional<std::string> string(const std::string& type) override {
        auto items = pasteboardItems();
        if (!items || items->empty()) return std::nullopt;
        return items->front()->string(type);
    }
    std::int64_t clearContents() override {
        items_.clear();
        writes_.clear();
        requests_.reset();
        ++clears;
        // Returns the count after the clear. Starting from 0, clearing returns 1 and a following
        // write makes it 2, so the returned value no longer matches once something is written.
        return ++changeCount_;
    }
    bool writeObjects(std::vector<PasteboardWriting> objects) override {
        // Adds to earlier writes instead of replacing them; clearContents has to come first for a
        // fresh start.
        for (auto& object : objects) writes_.push_back(std::move(object));
        ++writeCalls;
        ++changeCount_;
        requests_ = std::make_shared<PasteboardDataRequests>();
        return true;
    }
    // Seen only while `seesRequests` (this program serving what it wrote).
    std::shared_ptr<PasteboardDataRequests> dataRequests(std::int64_t changeCount) override {
        // A count from before the latest change gets no tracker, so requests for newer contents
        // are not credited to an older write.
        if (!seesRequests || changeCount != changeCount_) return nullptr;
        return requests_;
    }

    // Another program asks for the data of what we wrote.
    void serveRequest() {
        if (requests_) requests_->note();
    }
    bool seesRequests = false;

    // What we wrote since the last change by another program.
    const std::vector<PasteboardWriting>& writes() const { return writes_; }
    // The bytes of a type of the first item, as a program asking for it gets them.
    std::optional<Bytes> request(const std::string& type) {
        // Fetches the data without noting a request; serveRequest does that separately.
        auto items = pasteboardItems();
        if (!items || items->empty()) return std::nullopt;
        return items->front()->data(type);
    }
    // Leaves the counter and the tracker as they are, so the writes vanish without a visible
    // change, and items set earlier show again if they were not cleared.
    void dropWrites() { writes_.clear(); }

    // Counts clearContents calls only; set() empties the clipboard too but is not counted.
    int clears = 0;
    int writeCalls = 0;

private:
    std::shared_ptr<PasteboardItem> itemOf(PasteboardWriting& object) {
        std::vector<Entry> entries;
        if (auto* text = std::get_if<std::string>(&object)) {
            entries.push_back(Entry{"text/plain", Bytes(text->begin(), text->end()), std::nullopt});
        } else {
            auto& writer = std::get<PasteboardItemWriter>(object);
            for (const auto& [type, bytes] : writer.data) entries.push_back(Entry{type, bytes, std::nullopt});
            // Promised types come after the ready data, so if a type is in both, data() finds the
            // ready bytes first. Without a provider the type is still listed, but has no data.
            for (const auto& type : writer.promisedTypes) {
                entries.push_back(Entry{type, writer.provider ? writer.provider->provideData(type) : std::nullopt,
                                        std::nullopt});
            }
        }
        return std::make_shared<Item>(std::move(entries));
    }

    std::int64_t changeCount_ = 0;
    std::vector<std::vector<Entry>> items_;
    std::vector<PasteboardWriting> writes_;
    std::shared_ptr<PasteboardDataRequests> requests_;
};

} // namespace voxlet::app::test
