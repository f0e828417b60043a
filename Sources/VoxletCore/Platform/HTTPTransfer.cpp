#include "VoxletCore/Platform/HTTPTransfer.hpp"

#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <mutex>
#include <thread>

namespace voxlet {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

void initializeLibcurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

constexpr long receiveBufferBytes = 512 * 1024;

} // namespace

bool HTTPTransportError::isCancelled() const noexcept { return code() == CURLE_ABORTED_BY_CALLBACK; }

bool HTTPTransportError::isTimeout() const noexcept { return code() == CURLE_OPERATION_TIMEDOUT; }

std::optional<std::string> HTTPResponseHead::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

struct HTTPTransfer::Impl {
    HTTPRequest request;
    std::shared_ptr<HTTPTransferDelegate> delegate;

    std::mutex mutex; // guards `multi` against the thread ending while cancel() wakes it
    CURLM* multi = nullptr;
    std::atomic<bool> cancelled{false};

    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    HTTPResponseHead head;
    bool headDelivered = false;
    bool stoppedByDelegate = false;
    bool idleTimedOut = false;
    std::chrono::steady_clock::time_point lastActivity;

    ~Impl() {
        if (easy != nullptr) {
            if (multi != nullptr) {
                curl_multi_remove_handle(multi, easy);
            }
            curl_easy_cleanup(easy);
        }
        if (multi != nullptr) {
            curl_multi_cleanup(multi);
        }
        curl_slist_free_all(headerList);
    }

    void cancel() {
        cancelled.store(true);
        std::lock_guard lock(mutex);
        if (multi != nullptr) {
            curl_multi_wakeup(multi);
        }
    }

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
            long status = 0;
            curl_easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &status);
            if (status >= 100 && status < 200) {
                return length;
            }
            const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
            if (redirect && self->request.followRedirects && self->head.header("Location")) {
                return length;
            }
            self->head.status = status;
            self->headDelivered = true;
            if (!self->delegate->didReceiveResponse(self->head)) {
                self->stoppedByDelegate = true;
                return 0;
            }
            return length;
        }
        const auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            self->head.headers.emplace_back(std::string(trimmed(line.substr(0, colon))),
                                            std::string(trimmed(line.substr(colon + 1))));
        }
        return length;
    }

    static std::size_t onData(char* data, std::size_t size, std::size_t count, void* context) {
        auto* self = static_cast<Impl*>(context);
        const std::size_t length = size * count;
        if (self->cancelled.load()) {
            return 0;
        }
        self->lastActivity = std::chrono::steady_clock::now();
        if (!self->headDelivered) {
            // An answer without a header block (no HTTP status line).
            self->headDelivered = true;
            if (!self->delegate->didReceiveResponse(self->head)) {
                self->stoppedByDelegate = true;
                return 0;
            }
        }
        if (!self->delegate->didReceiveData(data, length)) {
            self->stoppedByDelegate = true;
            return 0;
        }
        return length;
    }

    void configure() {
        easy = curl_easy_init();
        {
            std::lock_guard lock(mutex);
            multi = curl_multi_init();
        }
        if (easy == nullptr || multi == nullptr) {
            throw HTTPTransportError(CURLE_FAILED_INIT, "The transfer could not be set up.");
        }
        curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, receiveBufferBytes);
        // The idle time-out is watched by perform(); libcurl's own low-speed
        // check averages over several seconds and would let a stall run on.
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, std::max<long>(1, static_cast<long>(request.idleTimeout.count())));
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(request.totalTimeout.count())));
        curl_easy_setopt(easy, CURLOPT_USERAGENT, "Voxlet/" VOXLET_VERSION);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
        for (const auto& [name, value] : request.headers) {
            const std::string line = name + ": " + value;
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
        curl_multi_add_handle(multi, easy);
    }

    // The transfer loop; its result is libcurl's code for the transfer.
    CURLcode perform() {
        using namespace std::chrono;
        lastActivity = steady_clock::now();
        int running = 1;
        while (running > 0) {
            if (cancelled.load()) {
                return CURLE_ABORTED_BY_CALLBACK;
            }
            CURLMcode code = curl_multi_perform(multi, &running);
            if (code != CURLM_OK) {
                return CURLE_RECV_ERROR;
            }
            if (running == 0) {
                break;
            }
            const auto idleFor = steady_clock::now() - lastActivity;
            if (idleFor >= request.idleTimeout) {
                idleTimedOut = true;
                return CURLE_OPERATION_TIMEDOUT;
            }
            const auto untilIdle = duration_cast<milliseconds>(request.idleTimeout - idleFor) + 1ms;
            const int wait = static_cast<int>(std::min<milliseconds>(untilIdle, 1000ms).count());
            // curl_multi_wakeup from cancel() ends this wait at once.
            code = curl_multi_poll(multi, nullptr, 0, wait, nullptr);
            if (code != CURLM_OK) {
                return CURLE_RECV_ERROR;
            }
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                return message->data.result;
            }
        }
        return CURLE_RECV_ERROR;
    }

    std::exception_ptr outcome(CURLcode code) {
        if (code == CURLE_OK) {
            return nullptr;
        }
        if (cancelled.load() || stoppedByDelegate) {
            return std::make_exception_ptr(HTTPTransportError(CURLE_ABORTED_BY_CALLBACK, "cancelled"));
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

    static void run(std::shared_ptr<Impl> self) {
        std::exception_ptr error;
        try {
            self->configure();
            error = self->outcome(self->perform());
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(self->mutex);
            if (self->multi != nullptr) {
                if (self->easy != nullptr) {
                    curl_multi_remove_handle(self->multi, self->easy);
                }
                curl_multi_cleanup(self->multi);
                self->multi = nullptr;
            }
        }
        auto delegate = std::move(self->delegate);
        delegate->didComplete(error);
    }
};

HTTPTransfer HTTPTransfer::start(HTTPRequest request, std::shared_ptr<HTTPTransferDelegate> delegate) {
    initializeLibcurlOnce();
    auto impl = std::make_shared<Impl>();
    impl->request = std::move(request);
    impl->delegate = std::move(delegate);
    std::thread(&Impl::run, impl).detach();
    return HTTPTransfer(std::move(impl));
}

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

} // namespace voxlet
