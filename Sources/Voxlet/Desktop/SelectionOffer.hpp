#pragma once

#include "Voxlet/Desktop/PasteboardDataRequests.hpp"
#include "Voxlet/Desktop/PasteboardProviding.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace voxlet::concurrency {
class Executor;
}

namespace voxlet::app {

// What this program offers while it owns an X11 selection: one item, its
// types in order, each type's bytes in memory or asked of the item's
// provider on first use (a type kept in a file served from a mapping of it,
// so a large item is never copied into memory). Any thread.
class SelectionOffer {
public:
    explicit SelectionOffer(PasteboardItemWriter item);
    // A text, offered as text/plain.
    static std::shared_ptr<SelectionOffer> text(const std::string& text);

    const std::vector<std::string>& types() const { return types_; }
    bool offers(const std::string& type) const;

    // A type's bytes, valid while the view lives (it keeps them alive, after
    // the offer too: a transfer under way outlasts a change of owner).
    struct View {
        const std::uint8_t* bytes = nullptr;
        std::size_t size = 0;
        std::shared_ptr<const void> keep;
    };
    std::optional<View> view(const std::string& type);
    // Whether the text/plain type holds only ASCII (so it is also Latin-1).
    bool textIsAscii();
    // The other programs' requests for its data, noted by the one serving
    // it (this program's own reads of the offer are none).
    const std::shared_ptr<PasteboardDataRequests>& requests() const { return requests_; }

private:
    std::vector<std::string> types_;
    std::map<std::string, std::shared_ptr<const Bytes>> present_;
    std::vector<std::string> promised_;
    std::shared_ptr<PasteboardDataProviding> provider_;
    std::mutex lock_;
    std::map<std::string, View> provided_;
    std::optional<bool> textIsAscii_;
    std::shared_ptr<PasteboardDataRequests> requests_ = std::make_shared<PasteboardDataRequests>();
};

// The clipboard item this program offers, read from its offer (no X round
// trip). Types are read in place or, through backgroundRead, on `executor`.
class OfferedItem final : public PasteboardItem {
public:
    OfferedItem(std::shared_ptr<SelectionOffer> offer, concurrency::Executor* executor)
        : offer_(std::move(offer)), executor_(executor) {}

    std::vector<std::string> types() const override { return offer_->types(); }
    std::optional<Bytes> data(const std::string& type) override;
    bool withData(const std::string& type, const std::function<void(const std::uint8_t*, std::size_t)>& use) override;
    std::optional<std::string> string(const std::string& type) override;
    std::optional<BackgroundRead> backgroundRead(const std::string& type) override;

private:
    std::shared_ptr<SelectionOffer> offer_;
    concurrency::Executor* executor_;
};

} // namespace voxlet::app
