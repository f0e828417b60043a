// The data-control client over the common protocol (ext_data_control_v1),
// which no compositor here offers: a stand-in compositor in the test, on
// libwayland-server over the client's own interface tables, keeps one
// seat's clipboard and primary selection as the protocol says (an offer
// per device for every new selection, the old source cancelled, a receive
// handed to the source as a send). The client binds it in preference to
// wlroots' protocol, reads another client's types in order, offers its own
// item and sees another program take the selection.
#include "Voxlet/Desktop/SelectionOffer.hpp"
#include "Voxlet/Desktop/Wayland/DataControlClipboard.hpp"
#include "Voxlet/Desktop/PasteboardDataRequests.hpp"
#include "Voxlet/Desktop/Wayland/DataControlPasteboard.hpp"
#include "Voxlet/Desktop/Wayland/Protocols/DataControlProtocol.hpp"

#include <wayland-server.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace voxlet::app::test {
namespace {

using namespace std::chrono_literals;
namespace wlr = voxlet::app::wlr;

// A compositor that offers a seat and data-control (the ext protocol, and
// wlroots' when asked), run on a thread of its own.
class FakeCompositor {
public:
    // Everything the loop thread uses is set up before that thread starts, as the last step; from
    // then on the display and its resources belong to it.
    explicit FakeCompositor(bool alsoWlr) {
        current() = this;
        display_ = wl_display_create();
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        // libwayland makes its socket in XDG_RUNTIME_DIR and clients look a socket name up there.
        // Where it is unset or empty, a folder of our own takes its place for the whole process,
        // and a filled folder_ tells the destructor to undo this.
        if (!runtime || !*runtime) {
            folder_ = std::filesystem::temp_directory_path() / ("voxlet-fake-wl-" + std::to_string(getpid()));
            std::filesystem::create_directories(folder_);
            setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
        }
        // The name is null when no socket could be made; an empty socket_ passes that on to the
        // test.
        const char* name = wl_display_add_socket_auto(display_);
        socket_ = name ? name : "";
        // The seat gets no request handlers: it is only an object for the client to pass to
        // get_data_device, whose handler ignores it.
        wl_global_create(display_, &wl_seat_interface, 1, this, [](wl_client* client, void*, std::uint32_t version,
                                                                   std::uint32_t id) {
            wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
        });
        // Both globals share bindManager; the Binding passed as data tells it which protocol's
        // tables to use.
        wl_global_create(display_, &wlr::extDataControlManagerInterface, 1, &ext_, bindManager);
        if (alsoWlr) wl_global_create(display_, &wlr::dataControlManagerInterface, 2, &wlr_, bindManager);
        thread_ = std::thread([this] {
            auto* loop = wl_display_get_event_loop(display_);
            while (!stop_) {
                // The wait ends after 20 ms even when nothing happens, so a set stop_ is soon
                // noticed. The flush then sends the events the handlers have only queued.
                wl_event_loop_dispatch(loop, 20);
                wl_display_flush_clients(display_);
            }
        });
    }

    // The thread must be joined first: destroying the clients runs the resources' destroy
    // handlers, which change the same lists as the loop does. Those handlers also need the members
    // still alive, so this happens in the destructor's body.
    ~FakeCompositor() {
        stop_ = true;
        thread_.join();
        wl_display_destroy_clients(display_);
        wl_display_destroy(display_);
        if (!folder_.empty()) {
            std::filesystem::remove_all(folder_);
            unsetenv("XDG_RUNTIME_DIR");
        }
    }

    const std::string& socket() const { return socket_; }
    // Which protocol each bound manager spoke, in order.
    std::vector<std::string> bound() const {
        // The test's thread reads this while the loop thread may be appending, so a copy is made
        // under the lock.
        std::lock_guard lock(boundMutex_);
        return bound_;
    }

private:
    // This is the user data of managers, devices and sources alike, so a handler can get from any
    // of them to the compositor and to the right protocol's interfaces.
    struct Binding {
        FakeCompositor* compositor;
        const wlr::DataControlTables* tables;
    };
    struct Source {
        std::vector<std::string> types;
    };
    struct Device {
        wl_resource* resource;
        const wlr::DataControlTables* tables;
    };

    static void bindManager(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
        auto* binding = static_cast<Binding*>(data);
        auto* resource = wl_resource_create(client, binding->tables->manager, static_cast<int>(version), id);
        wl_resource_set_implementation(resource, &managerImplementation, binding, nullptr);
        std::lock_guard lock(binding->compositor->boundMutex_);
        // The interface's name is recorded at the bind itself, so a test sees what a client really
        // chose, not just what it reports.
        binding->compositor->bound_.emplace_back(binding->tables->manager->name);
    }

    // The manager: create_data_source, get_data_device, destroy.
    struct ManagerImplementation {
        // libwayland finds a handler by the request's number, as if the struct were an array of
        // function pointers. The order of members here and in the next three structs is therefore
        // the protocol's order, and swapping two would call the wrong handler.
        void (*createDataSource)(wl_client*, wl_resource*, std::uint32_t);
        void (*getDataDevice)(wl_client*, wl_resource*, std::uint32_t, wl_resource*);
        void (*destroy)(wl_client*, wl_resource*);
    };
    // The device: set_selection, destroy, set_primary_selection.
    struct DeviceImplementation {
        void (*setSelection)(wl_client*, wl_resource*, wl_resource*);
        void (*destroy)(wl_client*, wl_resource*);
        void (*setPrimarySelection)(wl_client*, wl_resource*, wl_resource*);
    };
    // The source: offer, destroy.
    struct SourceImplementation {
        void (*offer)(wl_client*, wl_resource*, const char*);
        void (*destroy)(wl_client*, wl_resource*);
    };
    // The offer: receive, destroy.
    struct OfferImplementation {
        void (*receive)(wl_client*, wl_resource*, const char*, std::int32_t);
        void (*destroy)(wl_client*, wl_resource*);
    };

    // Only the resource is destroyed here. The bookkeeping is in each resource's destroy handler,
    // which also runs when a client disconnects, so both ways out leave the lists the same.
    static void destroyResource(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }

    // The one compositor of a test (its offers carry their source instead).
    static FakeCompositor*& current() {
        // The constructor overwrites this pointer, so just one compositor may be alive at a time;
        // with two, offers of the first would be looked for in the second's list.
        static FakeCompositor* compositor = nullptr;
        return compositor;
    }
    static FakeCompositor& live() { return *current(); }

    // This works for managers, devices and sources. An offer's user data is its source, or null,
    // so an offer must not be passed here.
    static FakeCompositor* of(wl_resource* resource) {
        return static_cast<Binding*>(wl_resource_get_user_data(resource))->compositor;
    }

    static void createDataSource(wl_client* client, wl_resource* manager, std::uint32_t id) {
        auto* binding = static_cast<Binding*>(wl_resource_get_user_data(manager));
        auto* source = wl_resource_create(client, binding->tables->source, 1, id);
        // Indexing creates the entry with no types yet; offerType fills it as the client's offer
        // requests arrive.
        binding->compositor->sources_[source];
        wl_resource_set_implementation(source, &sourceImplementation, binding, [](wl_resource* gone) {
            auto* compositor = of(gone);
            compositor->sources_.erase(gone);
            // Its offers forget it: a receive then sends nothing.
            for (auto* offer : compositor->offers_) {
                if (wl_resource_get_user_data(offer) == gone) wl_resource_set_user_data(offer, nullptr);
            }
            // One source may hold both selections, so both are checked. Selecting null tells every
            // device that the selection is now empty.
            for (std::size_t index = 0; index < 2; ++index) {
                if (compositor->selections_[index] == gone) compositor->select(index, nullptr);
            }
        });
    }

    static void getDataDevice(wl_client* client, wl_resource* manager, std::uint32_t id, wl_resource*) {
        auto* binding = static_cast<Binding*>(wl_resource_get_user_data(manager));
        auto* device = wl_resource_create(client, binding->tables->device, 1, id);
        auto* compositor = binding->compositor;
        // Without this, the next announce would post events to a device that no longer exists.
        wl_resource_set_implementation(device, &deviceImplementation, binding, [](wl_resource* gone) {
            auto& devices = of(gone)->devices_;
            std::erase_if(devices, [gone](const Device& device) { return device.resource == gone; });
        });
        compositor->devices_.push_back({device, binding->tables});
        // A new device hears the current selections at once.
        for (std::size_t index = 0; index < 2; ++index) compositor->announce(compositor->devices_.back(), index);
    }

    static void setSelection(wl_client*, wl_resource* device, wl_resource* source) { of(device)->select(0, source); }
    static void setPrimarySelection(wl_client*, wl_resource* device, wl_resource* source) {
        of(device)->select(1, source);
    }

    static void offerType(wl_client*, wl_resource* source, const char* type) {
        // Types are kept in the order they are offered, which is the order announce repeats to
        // readers. They have to be complete before the source is selected, as offers already
        // announced get no later additions.
        of(source)->sources_[source].types.emplace_back(type);
    }

    // The data never passes through the compositor: the reader's pipe end goes to the source as a
    // send event (0), and the source writes into it.
    static void receive(wl_client*, wl_resource* offer, const char* type, std::int32_t fd) {
        auto* source = static_cast<wl_resource*>(wl_resource_get_user_data(offer));
        // A source that is gone sends nothing: the reader sees the end.
        if (source) wl_resource_post_event(source, 0, type, fd);
        ::close(fd);
    }

    // Index 0 is the clipboard and 1 the primary selection; a null source clears it. The new
    // source is stored before the devices are told, because announce reads it from selections_.
    void select(std::size_t index, wl_resource* source) {
        auto* previous = selections_[index];
        selections_[index] = source;
        // Event 1 is cancelled. A source set again, or one that still holds the other selection,
        // is spared: if S holds both and T takes the clipboard, S hears nothing until it loses the
        // primary selection too.
        if (previous && previous != source && previous != selections_[1 - index]) wl_resource_post_event(previous, 1);
        for (auto& device : devices_) announce(device, index);
    }

    // The order is the protocol's: the device first learns of the new offer, then the offer lists
    // its types, and only then does the selection event name that offer. A client can so take the
    // list as complete when the selection arrives.
    void announce(const Device& device, std::size_t index) {
        auto* source = selections_[index];
        wl_resource* offer = nullptr;
        if (source) {
            // Id 0 lets the server choose the new object's id. The offer belongs to the device's
            // client, so every device gets one of its own.
            offer = wl_resource_create(wl_resource_get_client(device.resource), device.tables->offer, 1, 0);
            // The source is the offer's user data, which is how receive finds whom to ask, and how
            // a source's end can be found in its offers and cut off.
            wl_resource_set_implementation(offer, &offerImplementation, source, [](wl_resource* gone) {
                // Offers live on the compositor's one thread, as does this list.
                std::erase(live().offers_, gone);
            });
            offers_.push_back(offer);
            wl_resource_post_event(device.resource, 0, offer);
            for (const auto& type : sources_[source].types) wl_resource_post_event(offer, 0, type.c_str());
        }
        // Event 1 is the clipboard's selection and event 3 the primary one. With no source the
        // offer is null, which says the selection is empty.
        wl_resource_post_event(device.resource, index == 0 ? 1 : 3, offer);
    }

    static const ManagerImplementation managerImplementation;
    static const DeviceImplementation deviceImplementation;
    static const SourceImplementation sourceImplementation;
    static const OfferImplementation offerImplementation;

    // libwayland keeps the addresses of these two as user data, so they are members and last as
    // long as the display does.
    Binding ext_{this, &wlr::extDataControl};
    Binding wlr_{this, &wlr::wlrDataControl};
    wl_display* display_ = nullptr;
    std::filesystem::path folder_;
    std::string socket_;
    // Set by the test's thread and read by the loop thread, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // These lists and the selections have no lock: handlers on the loop thread use them, and the
    // destructor's thread does so only after the join. Just bound_ is read from outside while the
    // loop runs.
    std::map<wl_resource*, Source> sources_;
    std::vector<Device> devices_;
    std::vector<wl_resource*> offers_;
    wl_resource* selections_[2] = {nullptr, nullptr};
    mutable std::mutex boundMutex_;
    std::vector<std::string> bound_;
};

const FakeCompositor::ManagerImplementation FakeCompositor::managerImplementation = {createDataSource, getDataDevice,
                                                                                     destroyResource};
const FakeCompositor::DeviceImplementation FakeCompositor::deviceImplementation = {setSelection, destroyResource,
                                                                                   setPrimarySelection};
const FakeCompositor::SourceImplementation FakeCompositor::sourceImplementation = {offerType, destroyResource};
const FakeCompositor::OfferImplementation FakeCompositor::offerImplementation = {receive, destroyResource};

std::vector<std::uint8_t> randomBytes(std::size_t size) {
    // The fixed seed gives the same bytes in every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<std::uint8_t> bytes(size);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// The data arrives in pieces, which are joined in order. A read that delivers nothing gives an
// empty vector, which then fails the caller's comparison with the expected bytes.
std::vector<std::uint8_t> readAll(DataControlClipboard& client, WaylandSelection selection, const std::string& type) {
    std::vector<std::uint8_t> bytes;
    client.read(selection, type, [&](const std::uint8_t* piece, std::size_t size) {
        bytes.insert(bytes.end(), piece, piece + size);
    });
    return bytes;
}

// Both protocols are on offer here, so the choice is a real one. Two clients on separate
// connections play the reader and the other program.
TEST(DataControlExt, TheCommonProtocolIsPreferredAndEachSelectionReadsInTheOwnersOrder) {
    FakeCompositor compositor(true);
    ASSERT_FALSE(compositor.socket().empty());
    auto ours = DataControlClipboard::connect(compositor.socket());
    auto other = DataControlClipboard::connect(compositor.socket());
    ASSERT_TRUE(ours && other);
    EXPECT_EQ(ours->protocol(), "ext_data_control_manager_v1");
    // One entry per client and none for wlroots' protocol: neither client binds the second manager
    // as well.
    EXPECT_EQ(compositor.bound(), (std::vector<std::string>{"ext_data_control_manager_v1", "ext_data_control_manager_v1"}));
    EXPECT_TRUE(ours->followsPrimary());
    // Nothing has been copied yet, and that reads as no list at all rather than as an empty one.
    EXPECT_FALSE(ours->types(WaylandSelection::clipboard));

    struct Case {
        WaylandSelection selection;
        DataControlClipboard::Item item;
    };
    // The clipboard's types are not in alphabetical order, so a sorted list would fail. The
    // image's 300 * 1024 = 307200 bytes are more than a Linux pipe holds by default (65536), so
    // writer and reader have to work at the same time.
    const std::vector<Case> cases{
        {WaylandSelection::clipboard,
         {{"text/html", {'<', 'b', '>'}}, {"image/png", randomBytes(300 * 1024)}, {"text/plain", {'a'}}}},
        {WaylandSelection::primary, {{"text/plain;charset=utf-8", {'w', 'o', 'r', 'd'}}}},
    };
    for (const auto& c : cases) {
        // The count is taken before the offer. Taken after it, the change might already be
        // counted, and the wait would run its full five seconds.
        const auto seen = ours->changeCount(c.selection);
        ASSERT_TRUE(other->offer(c.selection, c.item));
        ours->waitForChange(c.selection, seen, 5s);
        std::vector<std::string> types;
        for (const auto& [type, bytes] : c.item) types.push_back(type);
        EXPECT_EQ(ours->types(c.selection), types);
        for (const auto& [type, bytes] : c.item) EXPECT_EQ(readAll(*ours, c.selection, type), bytes) << type;
        // The item came over the other connection, so it is not our own even though both clients
        // live in one process.
        EXPECT_FALSE(ours->ownOffer(c.selection));
    }
}

TEST(DataControlExt, AnItemKeptInAFileIsServedUntilAnotherProgramTakesTheSelection) {
    FakeCompositor compositor(false);
    // The pasteboard shares the client with the test, which goes on using it directly to wait for
    // changes.
    auto ours = std::shared_ptr<DataControlClipboard>(DataControlClipboard::connect(compositor.socket()));
    auto other = DataControlClipboard::connect(compositor.socket());
    ASSERT_TRUE(ours && other);
    EXPECT_EQ(ours->protocol(), "ext_data_control_manager_v1");

    // A promised type, as a restored snapshot's large type is.
    class Provider final : public PasteboardDataProviding {
    public:
        explicit Provider(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
        // Only the promised type is answered; the plain text is given to the writer as bytes and
        // needs no provider.
        std::optional<Bytes> provideData(const std::string& type) override {
            if (type != "image/png") return std::nullopt;
            return bytes_;
        }

    private:
        std::vector<std::uint8_t> bytes_;
    };
    // The size, 3145733 bytes, is odd, so no even piece size divides it and the last, shorter
    // piece is tested too.
    const auto large = randomBytes(3 * 1024 * 1024 + 5);
    DataControlPasteboard pasteboard(ours, WaylandSelection::clipboard);
    PasteboardItemWriter writer;
    writer.data.emplace_back("text/plain", Bytes{'x'});
    writer.promisedTypes.push_back("image/png");
    writer.provider = std::make_shared<Provider>(large);
    // Each connection keeps its own count, so one is noted for ours and one for the other client,
    // both before the write.
    const auto before = pasteboard.changeCount();
    const auto otherSaw = other->changeCount(WaylandSelection::clipboard);
    ASSERT_TRUE(pasteboard.writeObjects({PasteboardWriting(std::move(writer))}));
    // The change is counted by the time the write answers.
    EXPECT_GT(pasteboard.changeCount(), before);
    EXPECT_TRUE(pasteboard.ownsItem());
    // The other client hears of the change over its own connection, so it may lag behind our write
    // and has to be waited for.
    other->waitForChange(WaylandSelection::clipboard, otherSaw, 5s);
    // Each program's request for the data comes to our connection, where a
    // paste is seen by it.
    const auto requests = pasteboard.dataRequests(pasteboard.changeCount());
    ASSERT_TRUE(requests);
    EXPECT_EQ(requests->count(), 0);
    // Types with ready data come first and promised ones after them. Listing them is no request:
    // the count below is 1 for the image read alone.
    EXPECT_EQ(other->types(WaylandSelection::clipboard), (std::vector<std::string>{"text/plain", "image/png"}));
    EXPECT_EQ(readAll(*other, WaylandSelection::clipboard, "image/png"), large);
    EXPECT_EQ(requests->count(), 1);
    // Ours is read from what is offered, with no round trip (and no request).
    const auto items = pasteboard.pasteboardItems();
    ASSERT_TRUE(items && items->size() == 1);
    EXPECT_EQ(items->front()->data("image/png"), large);
    EXPECT_EQ(pasteboard.string("text/plain"), "x");
    EXPECT_EQ(requests->count(), 1);

    const auto ownCount = pasteboard.changeCount();
    ASSERT_TRUE(other->offer(WaylandSelection::clipboard, {{"text/plain;charset=utf-8", {'t', 'a', 'k', 'e', 'n'}}}));
    ours->waitForChange(WaylandSelection::clipboard, ownCount, 5s);
    EXPECT_GT(pasteboard.changeCount(), ownCount);
    // The count can move before ownership is seen to end, so this polls for up to 100 * 10 ms = 1
    // s. The expectation after it decides, whether the loop ended early or ran out.
    for (int i = 0; i < 100 && pasteboard.ownsItem(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(pasteboard.ownsItem());
    // The other program offered only text/plain;charset=utf-8, yet asking for text/plain finds its
    // text.
    EXPECT_EQ(pasteboard.string("text/plain"), "taken");
    EXPECT_FALSE(pasteboard.dataRequests(pasteboard.changeCount())) << "another program's item: no request is seen";
    // There is nothing of ours left to hand over, so the answer is false.
    EXPECT_FALSE(pasteboard.handOver(100ms));
}

} // namespace
} // namespace voxlet::app::test
