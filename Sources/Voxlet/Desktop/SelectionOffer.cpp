/*
 * Serves one clipboard item's bytes by type, some present from the start and others promised by a
 * provider and fetched at the first request. `view` is the centre: it hands out a pointer and size
 * with an owner that keeps the bytes alive, and caches what the provider gave. The OfferedItem
 * methods read through it, either copying the bytes or lending them to a callback, and treat an
 * empty view as no data.
 */
#include "Voxlet/Desktop/SelectionOffer.hpp"

#include <algorithm>

namespace voxlet::app {

SelectionOffer::SelectionOffer(PasteboardItemWriter item)
    : promised_(std::move(item.promisedTypes)), provider_(std::move(item.provider)) {
    for (auto& [type, bytes] : item.data) {
        // The first entry of a type wins; a later duplicate is dropped, and `types_` keeps the
        // order of arrival.
        if (present_.count(type)) continue;
        types_.push_back(type);
        present_.emplace(type, std::make_shared<const Bytes>(std::move(bytes)));
    }
    // With no provider a promise cannot be kept, so it is not offered either; `view` relies on
    // this when it calls `provider_` unchecked.
    if (!provider_) promised_.clear();
    for (const auto& type : promised_) {
        if (std::find(types_.begin(), types_.end(), type) == types_.end()) types_.push_back(type);
    }
}

std::shared_ptr<SelectionOffer> SelectionOffer::text(const std::string& text) {
    PasteboardItemWriter item;
    item.data.emplace_back(PasteboardType::plainText, Bytes(text.begin(), text.end()));
    return std::make_shared<SelectionOffer>(std::move(item));
}

bool SelectionOffer::offers(const std::string& type) const {
    return std::find(types_.begin(), types_.end(), type) != types_.end();
}

std::optional<SelectionOffer::View> SelectionOffer::view(const std::string& type) {
    if (const auto found = present_.find(type); found != present_.end()) {
        return View{found->second->data(), found->second->size(), found->second};
    }
    if (std::find(promised_.begin(), promised_.end(), type) == promised_.end()) return std::nullopt;
    // Held across the provider's call, so two threads wanting the same type do not both fetch it:
    // the second waits and finds the cached view. The present bytes above need no lock, as they
    // are filled in the constructor only.
    std::lock_guard guard(lock_);
    if (const auto found = provided_.find(type); found != provided_.end()) return found->second;
    View view;
    if (auto mapping = provider_->mapData(type)) {
        view = View{mapping->bytes, mapping->size, mapping};
    } else {
        // The provider writes straight into this buffer once it has named the size. The pointer is
        // read after the call, because the resize may move the bytes.
        auto bytes = std::make_shared<Bytes>();
        const auto allocate = [&bytes](std::size_t size) {
            bytes->resize(size);
            return bytes->data();
        };
        // A failure is not cached, so the next request asks the provider again.
        if (!provider_->provideDataInto(type, allocate)) return std::nullopt;
        view = View{bytes->data(), bytes->size(), bytes};
    }
    provided_.emplace(type, view);
    return view;
}

bool SelectionOffer::textIsAscii() {
    {
        std::lock_guard guard(lock_);
        if (textIsAscii_) return *textIsAscii_;
    }
    // Called with the lock released, since `view` may take it too. Missing text counts as not
    // ASCII, while empty text does count; a single byte such as 0xC3 makes the answer false.
    const auto text = view(PasteboardType::plainText);
    const bool ascii = text && std::all_of(text->bytes, text->bytes + text->size, [](std::uint8_t byte) { return byte < 0x80; });
    std::lock_guard guard(lock_);
    textIsAscii_ = ascii;
    return ascii;
}

// As from another program: a type without bytes is no data.
std::optional<Bytes> OfferedItem::data(const std::string& type) {
    const auto view = offer_->view(type);
    if (!view || view->size == 0) return std::nullopt;
    return Bytes(view->bytes, view->bytes + view->size);
}

bool OfferedItem::withData(const std::string& type, const std::function<void(const std::uint8_t*, std::size_t)>& use) {
    const auto view = offer_->view(type);
    if (!view || view->size == 0) return false;
    use(view->bytes, view->size);
    return true;
}

std::optional<std::string> OfferedItem::string(const std::string& type) {
    const auto view = offer_->view(type);
    if (!view || view->size == 0) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(view->bytes), view->size);
}

std::optional<PasteboardItem::BackgroundRead> OfferedItem::backgroundRead(const std::string& type) {
    if (!executor_ || !offer_->offers(type)) return std::nullopt;
    BackgroundRead read;
    read.executor = executor_;
    // Captures the offer itself, not this item, so the read can run on the executor after the item
    // is gone. A promised type is then fetched there, not on the caller's thread, unless it was
    // cached before.
    read.read = [offer = offer_, type](const std::function<void(const std::uint8_t*, std::size_t)>& piece) {
        const auto view = offer->view(type);
        if (!view || view->size == 0) return false;
        piece(view->bytes, view->size);
        return true;
    };
    return read;
}

} // namespace voxlet::app
