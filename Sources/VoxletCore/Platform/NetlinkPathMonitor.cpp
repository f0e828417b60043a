#include "VoxletCore/Platform/NetlinkPathMonitor.hpp"

#include "Concurrency/IOExecutor.hpp"
#include "VoxletCore/Platform/detail/LoopJob.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace voxlet {

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

std::uint32_t tableOf(const rtmsg* route, int length) {
    std::uint32_t table = route->rtm_table;
    for (auto* attribute = RTM_RTA(route); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        if (attribute->rta_type == RTA_TABLE && RTA_PAYLOAD(attribute) >= sizeof(std::uint32_t)) {
            std::memcpy(&table, RTA_DATA(attribute), sizeof(std::uint32_t));
        }
    }
    return table;
}

// Whether the main routing table holds a default route now; none when the
// table cannot be read. Reads one dump over a socket of its own, so change
// notifications on the loop's socket are never mixed into it.
std::optional<bool> hasDefaultRoute() {
    FileDescriptor socketFd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (socketFd.get() < 0) {
        return std::nullopt;
    }
    struct {
        nlmsghdr header;
        rtmsg message;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.message.rtm_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socketFd.get(), &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof(kernel)) < 0) {
        return std::nullopt;
    }
    std::vector<char> buffer(64 * 1024);
    bool found = false;
    for (;;) {
        const ssize_t received = ::recv(socketFd.get(), buffer.data(), buffer.size(), 0);
        if (received < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        auto remaining = static_cast<unsigned int>(received);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, remaining);
             header = NLMSG_NEXT(header, remaining)) {
            if (header->nlmsg_type == NLMSG_DONE) {
                return found;
            }
            if (header->nlmsg_type == NLMSG_ERROR) {
                return std::nullopt;
            }
            if (header->nlmsg_type != RTM_NEWROUTE) {
                continue;
            }
            const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(header));
            const int length = static_cast<int>(header->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof(rtmsg)));
            if (length >= 0 && route->rtm_dst_len == 0 && route->rtm_type == RTN_UNICAST &&
                tableOf(route, length) == RT_TABLE_MAIN) {
                found = true;
            }
        }
        if (received == 0) {
            return found;
        }
    }
}

} // namespace

struct NetlinkPathMonitor::Loop {
    std::mutex mutex;
    std::condition_variable loopEnded;
    PathUpdateHandler handler;
    bool cancelled = false;
    bool loopRunning = false;
    std::thread::id loopThread;
    // Held while the handler runs, so cancel() can wait for a call under way
    // (recursive: the handler may cancel its own monitor).
    std::recursive_mutex callMutex;
    FileDescriptor wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    std::vector<int> arrived; // unused: what LoopJob's settle helper expects of a loop

    void report(NetworkPathStatus status) {
        std::lock_guard call(callMutex);
        PathUpdateHandler current;
        {
            std::lock_guard lock(mutex);
            if (cancelled) return;
            current = handler;
        }
        if (current) current(status);
    }

    bool isCancelled() {
        std::lock_guard lock(mutex);
        return cancelled;
    }

    void run() {
        {
            std::lock_guard lock(mutex);
            loopThread = std::this_thread::get_id();
        }
        loop();
        std::lock_guard lock(mutex);
        loopRunning = false;
        loopEnded.notify_all();
    }

    void abandon() { detail::settleArrivals(*this, [](int) {}); }

    void loop() {
        FileDescriptor events(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        local.nl_groups = RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE | RTMGRP_LINK;
        if (events.get() < 0 || wake.get() < 0 ||
            ::bind(events.get(), reinterpret_cast<sockaddr*>(&local), sizeof(local)) < 0) {
            report(NetworkPathStatus::unsatisfied);
            return;
        }
        // Subscribed before the first reading, so no change between the two
        // goes unseen.
        std::optional<bool> last = hasDefaultRoute();
        report(last.value_or(false) ? NetworkPathStatus::satisfied : NetworkPathStatus::unsatisfied);
        std::vector<char> buffer(64 * 1024);
        while (!isCancelled()) {
            pollfd fds[2] = {{events.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents != 0) {
                return;
            }
            if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0 && (fds[0].revents & POLLIN) == 0) {
                return;
            }
            // Any route or link message may change the answer (links going
            // down take their routes along without a message of their own);
            // drain them all, then read the table once. An overrun (ENOBUFS)
            // only means messages were lost: the reading covers them.
            for (;;) {
                const ssize_t received = ::recv(events.get(), buffer.data(), buffer.size(), 0);
                if (received < 0 && errno == EINTR) continue;
                if (received <= 0) break;
            }
            const auto now = hasDefaultRoute();
            if (now && now != last) {
                last = now;
                report(*now ? NetworkPathStatus::satisfied : NetworkPathStatus::unsatisfied);
            }
        }
    }
};

NetlinkPathMonitor::NetlinkPathMonitor() : loop_(std::make_shared<Loop>()) {}

NetlinkPathMonitor::~NetlinkPathMonitor() { cancel(); }

void NetlinkPathMonitor::setPathUpdateHandler(PathUpdateHandler handler) {
    std::lock_guard lock(loop_->mutex);
    loop_->handler = std::move(handler);
}

void NetlinkPathMonitor::start() {
    {
        std::lock_guard lock(loop_->mutex);
        if (loop_->loopRunning || loop_->cancelled) {
            return;
        }
        loop_->loopRunning = true;
    }
    concurrency::ioExecutor().post(detail::LoopJob<Loop>(loop_));
}

void NetlinkPathMonitor::cancel() {
    std::unique_lock lock(loop_->mutex);
    loop_->cancelled = true;
    loop_->handler = nullptr;
    if (loop_->wake.get() >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(loop_->wake.get(), &one, sizeof(one));
    }
    if (loop_->loopThread == std::this_thread::get_id()) {
        return; // from the handler: the loop ends when it returns
    }
    loop_->loopEnded.wait(lock, [this] { return !loop_->loopRunning; });
    lock.unlock();
    // A call that began before the flag fell has finished once this is held.
    std::lock_guard call(loop_->callMutex);
}

} // namespace voxlet
