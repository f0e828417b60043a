/*
 * Runs HTTP GET transfers on one libcurl multi handle, driven by a loop that is posted to an
 * executor when there is work and returns when none is left. A started transfer is queued under
 * the core's mutex; the loop takes it in, and libcurl's callbacks pass head and body on to the
 * delegate until didComplete ends it. A cancel just sets an atomic flag and wakes the loop, which
 * does the ending. The coroutine fetch uses the same path, with a delegate that gathers the answer
 * and resumes the waiting task.
 */
#include "VoxletCore/Platform/HTTPClient.hpp"

#include "VoxletCore/Platform/HTTPRedirectRule.hpp"
#include "VoxletCore/Platform/detail/LoopJob.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/CheckedContinuation.hpp"
#include "Concurrency/IOExecutor.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace voxlet {

namespace {

// Returns a view into the same memory, so a caller that keeps the text must copy it. Line ends are
// stripped at the back only: " close\r\n" gives "close", and a bare "\r\n" gives an empty view,
// which onHeader takes as the end of a header block.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// Must run before the first curl_multi_init; call_once makes clients created on several threads at
// the same time wait for the one initialization.
void initializeLibcurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A long, because curl_easy_setopt reads this option as a long from its variable arguments; 512 *
// 1024 is 524288 bytes.
constexpr long receiveBufferBytes = 512 * 1024;
// The longest the loop sleeps in one wait; a wake-up or a socket event ends
// the wait sooner.
constexpr std::chrono::milliseconds longestWait{1000};

// The one error for a cancel, whether the transfer was stopped midway, was still queued or was
// refused after a shutdown, so delegates can treat these alike.
std::exception_ptr cancellation() {
    return std::make_exception_ptr(HTTPTransportError(CURLE_ABORTED_BY_CALLBACK, "cancelled"));
}

} // namespace

// One request's state. `cancelled` may be set from any thread; everything
// else is touched only by the loop while the transfer runs.
struct HTTPTransfer::Impl {
    HTTPRequest request;
    std::shared_ptr<HTTPTransferDelegate> delegate;
    // Weak, because the core's lists own the transfers while they run and a handle may outlive its
    // client; cancel() then finds no core to wake.
    std::weak_ptr<HTTPClient::Core> client;
    std::atomic<bool> cancelled{false};

    CURL* easy = nullptr;
    // Owned here: libcurl keeps just the pointer, so the list has to live as long as the easy
    // handle uses it.
    curl_slist* headerList = nullptr;
    // libcurl writes its detailed message here during the transfer, so the buffer must not move or
    // die before the easy handle is cleaned up.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    HTTPResponseHead head;
    bool headDelivered = false;
    // This flag and the ones below record why a transfer was stopped. When a callback returns 0,
    // libcurl reports a mere write error, and outcome() needs the flags to name the real cause.
    bool stoppedByDelegate = false;
    bool idleTimedOut = false;
    bool bodyTooLarge = false;
    // A redirect the rule refused, and where it led.
    std::optional<std::string> refusedRedirect;
    std::uint64_t bodyBytes = 0;
    // Time of the last header or body callback; the loop measures the idle time-out from it.
    std::chrono::steady_clock::time_point lastActivity;

    ~Impl() {
        // The loop has taken the handle out of the multi handle by now.
        if (easy != nullptr) {
            curl_easy_cleanup(easy);
        }
        // Freed after the easy handle, which still points to the list until its cleanup. A null
        // list is fine.
        curl_slist_free_all(headerList);
    }

    void cancel();

    // Sets headDelivered before the call, so that onData does not deliver the head a second time.
    // On false the calling callback has to return 0 to make libcurl stop.
    bool deliverHead() {
        headDelivered = true;
        if (!delegate->didReceiveResponse(head)) {
            stoppedByDelegate = true;
            return false;
        }
        return true;
    }

    // Called by libcurl with one header line at a time, on the loop's thread. Returning the full
    // length continues; returning 0 aborts the transfer. The head reaches the delegate at the
    // blank line that closes the block, and not for interim answers or redirects that are
    // followed.
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* context) {
        auto* self = static_cast<Impl*>(context);
        const std::size_t length = size * count;
        if (self->cancelled.load()) {
            return 0;
        }
        self->lastActivity = std::chrono::steady_clock::now();
        std::string_view line(data, length);
        if (line.rfind("HTTP/", 0) == 0) {
            // A new answer begins (after a redirect or an interim answer).
            self->head.headers.clear();
            return length;
        }
        if (trimmed(line).empty()) {
            // An interim answer (100 to 199) is passed over; its headers are dropped when the next
            // status line arrives.
            long status = 0;
            curl_easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &status);
            if (status >= 100 && status < 200) {
                return length;
            }
            // With followRedirects off, or without a Location header, a redirect is delivered like
            // an ordinary answer. When it is to be followed, the rule is asked here, before
            // libcurl sends the next request.
            const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
            if (redirect && self->request.followRedirects && self->head.header("Location")) {
                return self->mayFollow(*self->head.header("Location")) ? length : 0;
            }
            self->head.status = status;
            return self->deliverHead() ? length : 0;
        }
        // Splits at the first colon, so a value may hold more of them: "X-Time: 12:30" gives
        // "X-Time" and "12:30". The strings are copies because libcurl's buffer is valid only
        // during the callback.
        const auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            self->head.headers.emplace_back(std::string(trimmed(line.substr(0, colon))),
                                            std::string(trimmed(line.substr(colon + 1))));
        }
        return length;
    }

    // Whether the redirect to `location` is one to follow (HTTPRedirectRule).
    bool mayFollow(const std::string& location) {
        char* current = nullptr;
        // The address of the current hop, which a relative location refers to. After a redirect
        // from one host to a second, "/b" means the second host, while the rule below still judges
        // the target against the address first requested.
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &current);
        const auto target = HTTPRedirectRule::resolve(current != nullptr ? current : request.url, location);
        if (target && HTTPRedirectRule::allows(request.url, *target)) return true;
        // A location that cannot be resolved is kept as it came, so that outcome() still sees a
        // refusal.
        refusedRedirect = target.value_or(location);
        return false;
    }

    static std::size_t onData(char* data, std::size_t size, std::size_t count, void* context) {
        auto* self = static_cast<Impl*>(context);
        const std::size_t length = size * count;
        if (self->cancelled.load()) {
            return 0;
        }
        self->lastActivity = std::chrono::steady_clock::now();
        // An answer without a header block (no HTTP status line) has its
        // head delivered with its first bytes.
        if (!self->headDelivered && !self->deliverHead()) {
            return 0;
        }
        // Catches bodies whose length was not announced. With a limit of 1000 and 900 bytes
        // received, a block of 200 makes 1100 and is refused whole, while a block of 100 just
        // fits. The delegate never sees bytes beyond the limit.
        if (self->request.maxBodyBytes && self->bodyBytes + length > *self->request.maxBodyBytes) {
            self->bodyTooLarge = true;
            return 0;
        }
        self->bodyBytes += length;
        if (!self->delegate->didReceiveData(data, length)) {
            self->stoppedByDelegate = true;
            return 0;
        }
        return length;
    }

    // Sets up the easy handle on the loop's thread. It may throw midway; whatever was created by
    // then stays in the members and is freed by the destructor.
    void configure() {
        easy = curl_easy_init();
        if (easy == nullptr) {
            throw HTTPTransportError(CURLE_FAILED_INIT, "The transfer could not be set up.");
        }
        curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, request.maxRedirects.value_or(HTTPClient::defaultMaxRedirects));
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, receiveBufferBytes);
        // The idle time-out is watched by the loop; libcurl's own low-speed
        // check averages over several seconds and would let a stall run on.
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, std::max<long>(1, static_cast<long>(request.idleTimeout.count())));
        // At least 1 ms here and for the connection time-out above: libcurl reads 0 as no limit
        // for the whole transfer and as its own long default for connecting.
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(request.totalTimeout.count())));
        if (request.maxBodyBytes) {
            // A longer announced length is refused before any body arrives.
            curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*request.maxBodyBytes));
        }
        curl_easy_setopt(easy, CURLOPT_USERAGENT, HTTPClient::userAgent);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
        for (const auto& [name, value] : request.headers) {
            const std::string line = name + ": " + value;
            // On failure curl_slist_append returns null and leaves the old list intact, so
            // headerList is replaced only after the check; otherwise the old list would leak.
            curl_slist* extended = curl_slist_append(headerList, line.c_str());
            if (extended == nullptr) {
                throw HTTPTransportError(CURLE_OUT_OF_MEMORY, "The request headers could not be set.");
            }
            headerList = extended;
        }
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::onData);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        // Starts the idle clock. Left at its default, the time would lie far in the past and the
        // loop could end the transfer in its first round.
        lastActivity = std::chrono::steady_clock::now();
    }

    // Turns libcurl's code and the recorded flags into the delegate's error, null for success. The
    // order matters: the specific causes come before the general text, and a transfer that
    // finished with CURLE_OK counts as a success even if a cancel came in late.
    std::exception_ptr outcome(CURLcode code) {
        if (code == CURLE_OK) {
            return nullptr;
        }
        if (bodyTooLarge || code == CURLE_FILESIZE_EXCEEDED) {
            return std::make_exception_ptr(HTTPTransportError(
                CURLE_FILESIZE_EXCEEDED,
                "The answer is larger than " + std::to_string(request.maxBodyBytes.value_or(0)) + " bytes"));
        }
        if (refusedRedirect) {
            // The host only: a redirect's address may carry a signature.
            const auto parts = HTTPRedirectRule::schemeAndHost(*refusedRedirect);
            const std::string where = parts ? parts->first + "://" + parts->second : std::string("an unusable address");
            return std::make_exception_ptr(HTTPTransportError(
                CURLE_UNSUPPORTED_PROTOCOL, "Refused to follow a redirect to " + where +
                                                ": only HTTPS addresses are followed"));
        }
        if (cancelled.load() || stoppedByDelegate) {
            return cancellation();
        }
        std::string description = curl_easy_strerror(code);
        if (idleTimedOut) {
            description += ": no data received for " + std::to_string(request.idleTimeout.count()) + " ms";
        } else if (errorBuffer[0] != '\0') {
            description += ": ";
            description += errorBuffer;
        }
        return std::make_exception_ptr(HTTPTransportError(code, description));
    }
};

// The state shared by the client and its loop. The mutex guards arrived, active, loopRunning and
// shutDown; the multi handle is driven by the loop alone, apart from wake().
struct HTTPClient::Core : std::enable_shared_from_this<Core> {
    using Transfer = std::shared_ptr<HTTPTransfer::Impl>;

    explicit Core(concurrency::Executor& executor) : executor(executor), multi(curl_multi_init()) {}
    ~Core() {
        if (multi != nullptr) {
            // run() returns only once no transfer is running, so no easy handle is attached any
            // more.
            curl_multi_cleanup(multi);
        }
    }

    concurrency::Executor& executor;
    CURLM* const multi;

    mutable std::mutex mutex;
    std::condition_variable loopEnded;
    std::vector<Transfer> arrived; // started, not yet taken in by the loop
    std::size_t active = 0;        // started and not yet completed
    // True from the moment a loop is posted, not from when it begins to run. Set and cleared under
    // the mutex, which keeps it to one loop at a time.
    bool loopRunning = false;
    bool shutDown = false;

    // The loop's own: the transfers in the multi handle.
    std::vector<Transfer> running;

    // Thread-safe: ends the loop's current or next wait.
    void wake() const { curl_multi_wakeup(multi); }

    // The last step of every transfer. The count drops first, so a delegate asking for it in
    // didComplete no longer finds this transfer in it. The callback runs without the lock, so it
    // may start another transfer; moving the delegate out releases it afterwards even if a handle
    // lives on.
    void complete(const Transfer& transfer, std::exception_ptr error) {
        {
            std::lock_guard lock(mutex);
            --active;
        }
        auto delegate = std::move(transfer->delegate);
        delegate->didComplete(std::move(error));
    }

    void add(const Transfer& transfer) {
        bool startLoop = false;
        {
            std::unique_lock lock(mutex);
            if (!shutDown && multi != nullptr) {
                arrived.push_back(transfer);
                ++active;
                // Queueing and this test share one lock with the loop's decision to end, so a new
                // transfer is either seen by the running loop or starts another. Of two starts on
                // an idle client, the first finds false and posts the loop, the second finds true
                // and wakes it.
                startLoop = !std::exchange(loopRunning, true);
            } else {
                // Counted although refused, because complete() takes one off again. The lock must
                // be released before that call, which locks the same mutex.
                ++active;
                lock.unlock();
                complete(transfer, shutDown ? cancellation()
                                            : std::make_exception_ptr(HTTPTransportError(
                                                  CURLE_FAILED_INIT, "The transfer could not be set up.")));
                return;
            }
        }
        if (startLoop) {
            // The job gets a shared reference to the core, which the loop works on.
            executor.post(detail::LoopJob<Core>(shared_from_this()));
        } else {
            wake();
        }
    }

    void abandon() {
        detail::settleArrivals(*this, [this](const Transfer& transfer) { complete(transfer, cancellation()); });
    }

    // Takes the transfer by reference, so the caller must pass a copy and not an element of
    // `running`, which the erase below would change or destroy. The handle leaves the multi handle
    // first, as it must before its cleanup.
    void finish(const Transfer& transfer, CURLcode code) {
        curl_multi_remove_handle(multi, transfer->easy);
        std::erase(running, transfer);
        complete(transfer, transfer->outcome(code));
    }

    // Ends every running transfer for which `ends` holds with `code`.
    template <class Predicate>
    void finishWhere(Predicate ends, CURLcode code) {
        // Collected first, since finish() erases from `running` and would upset an iteration over
        // it.
        std::vector<Transfer> ending;
        std::copy_if(running.begin(), running.end(), std::back_inserter(ending), ends);
        for (const auto& transfer : ending) {
            finish(transfer, code);
        }
    }

    // A failure during setup ends just this transfer, through its delegate; it never enters
    // `running`, and the loop goes on.
    void takeIn(const Transfer& transfer) {
        if (transfer->cancelled.load()) {
            complete(transfer, cancellation());
            return;
        }
        try {
            transfer->configure();
            if (curl_multi_add_handle(multi, transfer->easy) != CURLM_OK) {
                throw HTTPTransportError(CURLE_FAILED_INIT, "The transfer could not be set up.");
            }
        } catch (...) {
            complete(transfer, std::current_exception());
            return;
        }
        running.push_back(transfer);
    }

    // One round takes in arrivals, ends cancelled transfers, lets libcurl work, finishes what is
    // done or idle, and then sleeps. The rounds go on until nothing is queued or running.
    void run() {
        using namespace std::chrono;
        for (;;) {
            std::vector<Transfer> fresh;
            bool stopping = false;
            {
                std::lock_guard lock(mutex);
                fresh.swap(arrived);
                stopping = shutDown;
                // The only way out. Checked under the lock, together with clearing loopRunning, so
                // that no start can slip in between; the other branches use `continue` to come
                // back here, as a delegate may have started a new transfer meanwhile.
                if (fresh.empty() && running.empty()) {
                    loopRunning = false;
                    loopEnded.notify_all();
                    return;
                }
            }
            if (stopping) {
                for (const auto& transfer : fresh) {
                    // During a shutdown new arrivals never reach libcurl. Running ones are only
                    // marked here and ended by the finishWhere below.
                    transfer->cancelled = true;
                    complete(transfer, cancellation());
                }
                for (const auto& transfer : running) {
                    transfer->cancelled = true;
                }
            } else {
                for (const auto& transfer : fresh) {
                    takeIn(transfer);
                }
            }
            // A cancelled transfer ends now, not when libcurl next calls back.
            finishWhere([](const Transfer& t) { return t->cancelled.load(); }, CURLE_ABORTED_BY_CALLBACK);
            if (running.empty()) {
                continue;
            }

            int stillRunning = 0;
            if (curl_multi_perform(multi, &stillRunning) != CURLM_OK) {
                finishWhere([](const Transfer&) { return true; }, CURLE_RECV_ERROR);
                continue;
            }
            // Copied out first: finishing a transfer frees its message.
            std::vector<std::pair<CURL*, CURLcode>> done;
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg == CURLMSG_DONE) {
                    done.emplace_back(message->easy_handle, message->data.result);
                }
            }
            for (const auto& [easy, code] : done) {
                auto found = std::find_if(running.begin(), running.end(),
                                          [easy = easy](const Transfer& t) { return t->easy == easy; });
                if (found != running.end()) {
                    // A copy of the pointer, because finish() erases the element that `found`
                    // refers to.
                    finish(Transfer(*found), code);
                }
            }

            // Idle time-outs, and how long the loop may wait for the next one.
            const auto now = steady_clock::now();
            milliseconds wait = longestWait;
            std::vector<Transfer> idle;
            for (const auto& transfer : running) {
                const auto idleFor = now - transfer->lastActivity;
                if (idleFor >= transfer->request.idleTimeout) {
                    transfer->idleTimedOut = true;
                    idle.push_back(transfer);
                } else {
                    // The cast rounds down, so 1 ms is added to wake after the deadline and not
                    // just before it. With a time-out of 30000 ms and 29800.4 ms idle, 199.6 ms
                    // remain, cut to 199 and raised to 200; without it the last fraction would be
                    // spent in waits of 0 ms.
                    wait = std::min(wait, duration_cast<milliseconds>(transfer->request.idleTimeout - idleFor) + 1ms);
                }
            }
            for (const auto& transfer : idle) {
                finish(transfer, CURLE_OPERATION_TIMEDOUT);
            }
            if (running.empty()) {
                continue;
            }
            // A start, a cancel or a shutdown ends this wait at once.
            if (curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr) != CURLM_OK) {
                finishWhere([](const Transfer&) { return true; }, CURLE_RECV_ERROR);
            }
        }
    }

    // Sets the flag under the lock, so a concurrent add() is either queued before it and cancelled
    // by the loop or refused. The wait releases the lock, which the loop needs to finish; without
    // a loop it returns at once.
    void shutdown() {
        std::unique_lock lock(mutex);
        shutDown = true;
        if (loopRunning) {
            wake();
        }
        loopEnded.wait(lock, [this] { return !loopRunning; });
    }
};

void HTTPTransfer::Impl::cancel() {
    // The flag is set before the wake-up, so the woken loop finds it. No callback runs here;
    // didComplete follows from the loop.
    cancelled.store(true);
    if (auto core = client.lock()) {
        core->wake();
    }
}

// The handle's members sit beside the loop that owns the state they reach.
HTTPTransfer::~HTTPTransfer() {
    if (impl_) {
        impl_->cancel();
    }
}

void HTTPTransfer::cancel() const {
    if (impl_) {
        impl_->cancel();
    }
}

HTTPClient::HTTPClient() : HTTPClient(Options{}) {}

HTTPClient::HTTPClient(Options options) {
    initializeLibcurlOnce();
    // Comes after the global initialization, because the core's constructor creates the multi
    // handle.
    core_ = std::make_shared<Core>(options.executor != nullptr ? *options.executor : concurrency::ioExecutor());
}

HTTPClient::~HTTPClient() { shutdown(); }

HTTPClient& HTTPClient::shared() {
    // Never destroyed, like the I/O executor its loop runs on.
    static HTTPClient* client = new HTTPClient();
    return *client;
}

HTTPTransfer HTTPClient::start(HTTPRequest request, std::shared_ptr<HTTPTransferDelegate> delegate) {
    auto impl = std::make_shared<HTTPTransfer::Impl>();
    impl->request = std::move(request);
    impl->delegate = std::move(delegate);
    impl->client = core_;
    // The transfer must be filled in completely by now: the loop may take it up on its own thread,
    // and the delegate may be called, before start() returns.
    core_->add(impl);
    return HTTPTransfer(std::move(impl));
}

namespace {

// A whole answer, or why there is none.
using FetchResult = std::variant<HTTPResponse, HTTPTransportError>;

// Keeps a whole answer and hands it to the waiting task. A failure crosses
// to the task as a value: the loop's exception object stays on the loop's
// thread.
class ResponseCollector final : public HTTPTransferDelegate {
public:
    explicit ResponseCollector(concurrency::CheckedContinuation<FetchResult> continuation)
        : continuation_(std::move(continuation)) {}

    bool didReceiveResponse(const HTTPResponseHead& head) override {
        response_.head = head;
        return true;
    }
    bool didReceiveData(const char* data, std::size_t size) override {
        response_.body.append(data, size);
        return true;
    }
    // Resumes the continuation on success and on failure alike, as the task would otherwise wait
    // forever.
    void didComplete(std::exception_ptr error) override {
        if (!error) {
            continuation_.resume(FetchResult(std::move(response_)));
            return;
        }
        std::optional<HTTPTransportError> failure;
        try {
            // Gives up this function's reference to the exception, so that just the copy made
            // below goes on to the task.
            std::rethrow_exception(std::exchange(error, nullptr));
        } catch (const HTTPTransportError& transport) {
            failure = transport;
        } catch (const std::exception& other) {
            // Covers errors that did not come from the transport, such as std::bad_alloc during
            // setup.
            failure.emplace(CURLE_FAILED_INIT, other.what());
        }
        continuation_.resume(FetchResult(std::move(*failure)));
    }

private:
    concurrency::CheckedContinuation<FetchResult> continuation_;
    HTTPResponse response_;
};

// What a transfer shares with the cancellation handler, which may run on any
// thread, also before the transfer has started.
class PendingTransfer {
public:
    // Cancel and install may come in either order. Whichever takes the lock second sees what the
    // first left, so a cancel that came before the start is made good here.
    void install(HTTPTransfer transfer) {
        std::lock_guard lock(mutex_);
        transfer_.emplace(std::move(transfer));
        if (cancelled_) {
            transfer_->cancel();
        }
    }
    void cancel() {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        if (transfer_) {
            transfer_->cancel();
        }
    }

private:
    std::mutex mutex_;
    bool cancelled_ = false;
    std::optional<HTTPTransfer> transfer_;
};

// Bridges the delegate's callbacks to a coroutine: the task sleeps until the collector resumes it
// with the result. The handle goes into `pending`, which keeps the transfer alive and within the
// cancellation handler's reach.
concurrency::Task<FetchResult> receive(HTTPClient& client, HTTPRequest request,
                                       std::shared_ptr<PendingTransfer> pending) {
    auto body = [&](concurrency::CheckedContinuation<FetchResult> continuation) {
        auto collector = std::make_shared<ResponseCollector>(std::move(continuation));
        pending->install(client.start(std::move(request), std::move(collector)));
    };
    co_return co_await concurrency::withCheckedContinuation<FetchResult>(body);
}

} // namespace

concurrency::Task<HTTPResponse> HTTPClient::fetch(HTTPRequest request) {
    // A task that is already cancelled throws here, without starting a transfer.
    concurrency::checkCancellation();
    auto pending = std::make_shared<PendingTransfer>();
    auto onCancel = [pending] { pending->cancel(); };
    auto receiving = receive(*this, std::move(request), pending);
    FetchResult result = co_await concurrency::withTaskCancellationHandler(std::move(receiving), onCancel);
    // A transfer stopped by a cancel of the task ends as a cancellation,
    // whatever it reported.
    concurrency::checkCancellation();
    if (auto* failure = std::get_if<HTTPTransportError>(&result)) {
        // Thrown anew from the value, in the task's own context.
        throw *failure;
    }
    co_return std::move(std::get<HTTPResponse>(result));
}

void HTTPClient::shutdown() { core_->shutdown(); }

// A snapshot that also counts transfers the loop has not taken in yet; it may be out of date as
// soon as the lock is released.
std::size_t HTTPClient::activeTransferCount() const {
    std::lock_guard lock(core_->mutex);
    return core_->active;
}

} // namespace voxlet
