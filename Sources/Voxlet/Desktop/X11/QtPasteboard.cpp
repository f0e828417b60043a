#include "Voxlet/Desktop/X11/QtPasteboard.hpp"

#include "Voxlet/Desktop/X11/SelectionOwner.hpp"

#include <QGuiApplication>
#include <QMimeData>
#include <QStringList>
#include <QTimer>

// After Qt: Xlib's macros would rename words in Qt's headers.
#include "Voxlet/Desktop/X11/X11Session.hpp"

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <map>

namespace voxlet::app {

namespace {

// Qt lists a few types of its own beside the ones the owner offers (its
// conversions, and the selection protocol's own targets under their atom
// names); they are not the owner's data.
bool isOwnersType(const QString& format) {
    static const QStringList protocolTargets{QStringLiteral("TARGETS"), QStringLiteral("MULTIPLE"),
                                             QStringLiteral("TIMESTAMP"), QStringLiteral("SAVE_TARGETS"),
                                             QStringLiteral("DELETE"), QStringLiteral("INCR")};
    return !format.startsWith(QLatin1String("application/x-qt-")) && !protocolTargets.contains(format);
}

Bytes toBytes(const QByteArray& array) {
    return Bytes(reinterpret_cast<const std::uint8_t*>(array.constData()),
                 reinterpret_cast<const std::uint8_t*>(array.constData()) + array.size());
}

QByteArray toArray(const Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// The selection's current contents as one item. Reads go to the owner each
// time (the owner may have changed since the list was made). Qt answers a
// conversion that failed or timed out with no bytes, as it does an empty
// one: either is no data, never bytes to keep.
class SelectionItem final : public PasteboardItem {
public:
    SelectionItem(QClipboard::Mode mode, std::vector<std::string> types, std::shared_ptr<SelectionReader> reader = {})
        : mode_(mode), types_(std::move(types)), reader_(std::move(reader)) {}

    std::vector<std::string> types() const override { return types_; }

    std::optional<Bytes> data(const std::string& type) override {
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData(mode_);
        const QString format = QString::fromStdString(type);
        if (!mime || !mime->hasFormat(format)) return std::nullopt;
        const QByteArray bytes = mime->data(format);
        if (bytes.isEmpty()) return std::nullopt;
        return toBytes(bytes);
    }

    bool withData(const std::string& type,
                  const std::function<void(const std::uint8_t*, std::size_t)>& use) override {
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData(mode_);
        const QString format = QString::fromStdString(type);
        if (!mime || !mime->hasFormat(format)) return false;
        const QByteArray bytes = mime->data(format);
        if (bytes.isEmpty()) return false;
        use(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
        return true;
    }

    std::optional<std::string> string(const std::string& type) override {
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData(mode_);
        if (!mime) return std::nullopt;
        QString text;
        if (type == PasteboardType::plainText) {
            if (!mime->hasText()) return std::nullopt;
            text = mime->text();
        } else if (type == PasteboardType::html && mime->hasHtml()) {
            text = mime->html();
        } else {
            const QString format = QString::fromStdString(type);
            if (!mime->hasFormat(format)) return std::nullopt;
            text = QString::fromUtf8(mime->data(format));
        }
        if (text.isEmpty()) return std::nullopt;
        return text.toStdString();
    }

    // Qt hands a type over as the owner gave it unless it is text (which it
    // converts from the owner's text targets) or image/ppm (a pixmap's
    // conversion): those stay with Qt, the rest can be read on the reader's
    // own connection. While this program owns the selection (an item it put
    // back), the owner is this GUI thread: a type kept in a file is then
    // copied from a mapping of that file on the reader's executor instead.
    std::optional<BackgroundRead> backgroundRead(const std::string& type) override;

private:
    QClipboard::Mode mode_;
    std::vector<std::string> types_;
    std::shared_ptr<SelectionReader> reader_;
};

// The mappings a restored item served from, kept after the item is gone
// for as long as Qt may still send from them: Qt hands a large value over
// in pieces of its connection's largest request, from the bytes it was
// given (never a copy), and gives a transfer up once the requestor has not
// taken a piece for its 5 s timeout. GUI thread.
class LingeringMappings {
public:
    using Mapping = PasteboardDataProviding::Mapping;

    // How long Qt may still send from a mapping it was handed: asked while
    // the application runs (at its end Qt's connection is going away).
    static std::chrono::steady_clock::duration holdFor(const Mapping& mapping) {
        std::size_t increment = 262144 - 24;
        if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
            if (auto* connection = x11->connection()) {
                increment = std::max<std::size_t>(xcb_get_maximum_request_length(connection) * 4u, 4096) - 24;
            }
        }
        return std::chrono::seconds(5) * (mapping.size / increment + 2);
    }

    static void keep(std::shared_ptr<const Mapping> mapping, std::chrono::steady_clock::duration hold) {
        auto& all = list();
        const auto now = std::chrono::steady_clock::now();
        prune();
        all.emplace_back(now + hold, std::move(mapping));
        // Let go of it once its time is up, even when no other item follows.
        if (QCoreApplication::instance() && !QCoreApplication::closingDown()) {
            QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(hold) + std::chrono::milliseconds(10),
                               QCoreApplication::instance(), [] { prune(); });
        }
    }

    static void prune() {
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(list(), [now](const auto& entry) { return entry.first <= now; });
    }

private:
    using Entry = std::pair<std::chrono::steady_clock::time_point, std::shared_ptr<const Mapping>>;
    static std::vector<Entry>& list() {
        // Never destroyed before the process ends: Qt's hand-over to a
        // clipboard manager at exit may still send from a mapping.
        static auto* entries = new std::vector<Entry>();
        return *entries;
    }
};

// A restored item: its in-memory types set at once, its promised ones read
// from the provider when a program asks (a type kept in a file served
// from a mapping of it, so no copy of a large item is made in memory).
// Owned by QClipboard while it is the selection's contents; letting go of
// it releases the provider.
class PromisingMimeData final : public QMimeData {
public:
    PromisingMimeData(std::vector<std::string> promised, std::shared_ptr<PasteboardDataProviding> provider)
        : provider_(std::move(provider)) {
        for (const auto& type : promised) promised_.append(QString::fromStdString(type));
    }

    ~PromisingMimeData() override {
        for (auto& [type, mapping] : mappings_) LingeringMappings::keep(std::move(mapping.first), mapping.second);
    }

    QStringList formats() const override {
        QStringList all = QMimeData::formats();
        for (const auto& type : promised_) {
            if (!all.contains(type)) all.append(type);
        }
        return all;
    }

    bool hasFormat(const QString& mimeType) const override {
        return promised_.contains(mimeType) || QMimeData::hasFormat(mimeType);
    }

    // A promised type's bytes mapped from the file they are kept in; none
    // when the type is not promised or not kept in a file.
    std::shared_ptr<const PasteboardDataProviding::Mapping> mapping(const std::string& name) const {
        if (!provider_ || !promised_.contains(QString::fromStdString(name))) return nullptr;
        auto& [mapping, hold] = mappings_[name];
        if (!mapping) {
            mapping = provider_->mapData(name);
            if (mapping) hold = LingeringMappings::holdFor(*mapping);
        }
        return mapping;
    }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override {
        if (promised_.contains(mimeType) && provider_) {
            const auto name = mimeType.toStdString();
            if (const auto mapping = this->mapping(name)) {
                return QByteArray::fromRawData(reinterpret_cast<const char*>(mapping->bytes),
                                               static_cast<qsizetype>(mapping->size));
            }
            QByteArray array;
            const auto allocate = [&array](std::size_t size) {
                array.resize(static_cast<qsizetype>(size));
                return reinterpret_cast<std::uint8_t*>(array.data());
            };
            if (provider_->provideDataInto(name, allocate)) return array;
            return {};
        }
        return QMimeData::retrieveData(mimeType, type);
    }

private:
    QStringList promised_;
    std::shared_ptr<PasteboardDataProviding> provider_;
    mutable std::map<std::string, std::pair<std::shared_ptr<const PasteboardDataProviding::Mapping>,
                                            std::chrono::steady_clock::duration>>
        mappings_;
};

std::optional<PasteboardItem::BackgroundRead> SelectionItem::backgroundRead(const std::string& type) {
    if (!reader_) return std::nullopt;
    const auto* clipboard = QGuiApplication::clipboard();
    BackgroundRead read;
    read.executor = &reader_->executor();
    if (mode_ == QClipboard::Clipboard ? clipboard->ownsClipboard() : clipboard->ownsSelection()) {
        const auto* ours = dynamic_cast<const PromisingMimeData*>(clipboard->mimeData(mode_));
        auto mapping = ours ? ours->mapping(type) : nullptr;
        if (!mapping) return std::nullopt;
        read.read = [mapping](const std::function<void(const std::uint8_t*, std::size_t)>& piece) {
            piece(mapping->bytes, mapping->size);
            return true;
        };
        return read;
    }
    if (type.rfind("text/", 0) == 0 || type == "image/ppm") return std::nullopt;
    const std::string selection = mode_ == QClipboard::Clipboard ? "CLIPBOARD" : "PRIMARY";
    read.read = [reader = reader_, selection, type](const std::function<void(const std::uint8_t*, std::size_t)>& piece) {
        return reader->read(selection, type, piece);
    };
    return read;
}

} // namespace

QtPasteboard::QtPasteboard(QClipboard::Mode mode, Serving serving) : mode_(mode), serving_(serving) {
    // The reader goes to the display of Qt's own connection.
    const auto session = X11Session::current();
    if (session) reader_ = std::make_shared<SelectionReader>(session->display() ? DisplayString(session->display()) : "");
    if (!session) serving_ = Serving::qt;
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, this, [this](QClipboard::Mode changed) {
        if (changed != mode_) return;
        // Qt reports every change of owner once, ours among them, in order.
        if (unreportedOwnChanges_ > 0) {
            --unreportedOwnChanges_;
            return;
        }
        ++changeCount_;
        // Another program's change: our owner may not have heard yet that
        // the selection is no longer ours, and must not answer for it.
        if (owner_ && owner_->owns()) owner_->confirm();
    });
}

// The owner hands CLIPBOARD over to a clipboard manager as it ends.
QtPasteboard::~QtPasteboard() = default;

// Made on first write: most pasteboards only read.
SelectionOwner* QtPasteboard::owner() {
    if (serving_ != Serving::ownConnection || !reader_) return nullptr;
    if (!owner_) {
        const auto session = X11Session::current();
        owner_ = std::make_unique<SelectionOwner>(session && session->display() ? DisplayString(session->display()) : "",
                                                  mode_ == QClipboard::Clipboard ? "CLIPBOARD" : "PRIMARY");
    }
    return owner_->connected() ? owner_.get() : nullptr;
}

bool QtPasteboard::ownsContents() const {
    if (owner_ && owner_->owns()) return true;
    const auto* clipboard = QGuiApplication::clipboard();
    return mode_ == QClipboard::Clipboard ? clipboard->ownsClipboard() : clipboard->ownsSelection();
}

void QtPasteboard::handOverToClipboardManager() {
    if (owner_) owner_->handOver();
}

std::optional<std::vector<std::shared_ptr<PasteboardItem>>> QtPasteboard::pasteboardItems() {
    // Ours: read from what is offered, with no round trip to ourselves.
    if (auto offer = owner_ ? owner_->offer() : nullptr) {
        if (offer->types().empty()) return std::vector<std::shared_ptr<PasteboardItem>>{};
        return std::vector<std::shared_ptr<PasteboardItem>>{
            std::make_shared<OfferedItem>(std::move(offer), reader_ ? &reader_->executor() : nullptr)};
    }
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData(mode_);
    if (!mime) return std::nullopt;
    std::vector<std::string> types;
    for (const auto& format : mime->formats()) {
        if (isOwnersType(format)) types.push_back(format.toStdString());
    }
    if (types.empty()) return std::vector<std::shared_ptr<PasteboardItem>>{};
    return std::vector<std::shared_ptr<PasteboardItem>>{std::make_shared<SelectionItem>(mode_, std::move(types), reader_)};
}

std::optional<std::string> QtPasteboard::string(const std::string& type) {
    if (auto offer = owner_ ? owner_->offer() : nullptr) return OfferedItem(std::move(offer), nullptr).string(type);
    SelectionItem item(mode_, {});
    return item.string(type);
}

std::shared_ptr<PasteboardDataRequests> QtPasteboard::dataRequests(std::int64_t changeCount) {
    if (changeCount != changeCount_ || !owner_) return nullptr;
    const auto offer = owner_->offer();
    return offer ? offer->requests() : nullptr;
}

std::optional<std::string> QtPasteboard::text() {
    auto value = string(PasteboardType::plainText);
    if (value && value->empty()) return std::nullopt;
    return value;
}

std::int64_t QtPasteboard::clearContents() {
    if (auto* owner = this->owner()) {
        if (owner->release()) {
            ++changeCount_;
            ++unreportedOwnChanges_;
        }
        return changeCount_;
    }
    QGuiApplication::clipboard()->clear(mode_);
    return changeCount_;
}

bool QtPasteboard::writeObjects(std::vector<PasteboardWriting> objects) {
    // The X11 selection holds one item: the first is written, with its types.
    if (objects.empty()) return false;
    auto& first = objects.front();
    if (auto* owner = this->owner()) {
        auto* text = std::get_if<std::string>(&first);
        auto offer = text ? SelectionOffer::text(*text)
                          : std::make_shared<SelectionOffer>(std::move(std::get<PasteboardItemWriter>(first)));
        if (!owner->own(std::move(offer))) return false;
        ++changeCount_;
        ++unreportedOwnChanges_;
        return true;
    }
    if (auto* text = std::get_if<std::string>(&first)) {
        QGuiApplication::clipboard()->setText(QString::fromStdString(*text), mode_);
        return true;
    }
    auto& writer = std::get<PasteboardItemWriter>(first);
    auto* mime = new PromisingMimeData(writer.promisedTypes, writer.provider);
    for (const auto& [type, bytes] : writer.data) mime->setData(QString::fromStdString(type), toArray(bytes));
    QGuiApplication::clipboard()->setMimeData(mime, mode_);
    return true;
}

} // namespace voxlet::app
