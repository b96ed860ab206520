/*
 * Looks up hosts and downloads images over HTTPS with libcurl, for one URL at a time and without
 * following redirects. The caller first gets addresses from resolve, checks them, and hands the
 * accepted ones to fetch, which pins the connection to them. During a transfer the curl callbacks
 * fill a Transfer on fetch's stack with headers and a bounded body. Failures of either step come
 * back as the same image download error, while an HTTP error status is returned as a normal
 * response for the caller to judge.
 */
#include <curl/curl.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <span>
#include <thread>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/http/curl_guard.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/thread_annotations.hpp"
#include "quillpost/contracts/tls/curl_trust.hpp"
#include "quillpost/core/images.hpp"

namespace quillpost::core {

using contracts::CoreError;

namespace {

constexpr std::string_view kAcceptedImages = "Accept: image/png,image/jpeg,image/gif,image/webp";
// One more than a caller accepts, so that a host with too many addresses is seen as such and
// refused, not cut down silently to a list that passes.
constexpr std::size_t kMaxResolvedAddresses = kMaxImageAddresses + 1;

void init_curl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State shared by on_header and on_body during one curl_easy_perform. It must outlive that call,
// because curl holds only raw pointers to it.
struct Transfer {
    ImageHttpResponse response;
    std::size_t body_limit = 0;
    bool over_limit = false;
};

// curl calls this once per header line, without a terminating null. Each path returns the full
// byte count, since any other value would make curl abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    std::string_view line(data, bytes);
    while (line.ends_with('\n') || line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        transfer->response.headers.clear();  // a new response (after an interim one)
        return bytes;
    }
    const std::size_t colon = line.find(':');
    // Lines without a colon, such as the blank line that ends the headers, are skipped without
    // failing the transfer.
    if (colon == std::string_view::npos) return bytes;
    std::string name(line.substr(0, colon));
    // Names are stored in lower case because ImageHttpResponse::header compares them exactly.
    for (char& c : name) c = static_cast<char>(contracts::text::to_ascii_lower(c));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    transfer->response.headers.emplace_back(std::move(name), std::string(value));
    return bytes;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    // The body may grow to one byte over the limit and no further, so this subtraction cannot
    // wrap. With a limit of 10 and 8 bytes held, room is 3: a chunk of 5 adds 3 bytes and stops at
    // 11.
    const std::size_t room = transfer->body_limit + 1 - transfer->response.body.size();
    if (bytes > room) {
        // One byte past the limit is enough for the caller to see it; the rest is never read.
        transfer->response.body.append(data, room);
        transfer->over_limit = true;
        // Taking fewer bytes than offered makes curl stop with CURLE_WRITE_ERROR. over_limit lets
        // fetch tell this stop from a real failure.
        return 0;
    }
    transfer->response.body.append(data, bytes);
    return bytes;
}

struct CurlDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

class HttpsImageFetcher final : public RemoteImageFetcher {
  public:
    // The store a request's connection verifies against is built once for the fetcher, not decoded per request:
    // the given CA alone when there is one (tests), else the system's roots.
    explicit HttpsImageFetcher(HttpsImageFetcherOptions options)
        : options_(std::move(options)),
          trust_(options_.ca_pem ? contracts::tls::shared_anchor_store(std::span(&*options_.ca_pem, 1))
                                 : contracts::tls::shared_trust_store({})) {}

    // Returns distinct addresses that all carry the given port. A failed lookup, an empty result
    // and a timeout are reported alike.
    std::expected<std::vector<SocketAddress>, CoreError> resolve(const std::string& host, std::uint16_t port) override {
        // getaddrinfo cannot be interrupted: it runs on a thread of its own and is abandoned after the limit.
        struct Lookup {
            contracts::Mutex mutex;
            std::condition_variable done_signal;
            bool done QUILLPOST_GUARDED_BY(mutex) = false;
            std::vector<SocketAddress> addresses QUILLPOST_GUARDED_BY(mutex);
        };
        // Shared by the caller and the detached thread, so a lookup that ends after the caller
        // gave up still writes to live memory. The host is captured by copy for the same reason.
        auto lookup = std::make_shared<Lookup>();
        std::thread([lookup, host, port] {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            // Without a socket type getaddrinfo may list the same address once per type.
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* found = nullptr;
            std::vector<SocketAddress> addresses;
            if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0) {
                for (addrinfo* entry = found; entry && addresses.size() < kMaxResolvedAddresses;
                     entry = entry->ai_next) {
                    SocketAddress address;
                    address.port = port;
                    if (entry->ai_family == AF_INET) {
                        const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
                        std::memcpy(address.bytes.data(), &in->sin_addr, 4);
                    } else if (entry->ai_family == AF_INET6) {
                        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
                        address.v6 = true;
                        std::memcpy(address.bytes.data(), &in6->sin6_addr, 16);
                    } else {
                        continue;
                    }
                    // Duplicates are dropped so that they do not use up the address limit.
                    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
                        addresses.push_back(address);
                }
                ::freeaddrinfo(found);
            }
            // The list is built without the lock, then published together with done, so the
            // waiting side never sees one without the other.
            contracts::MutexLock lock(lookup->mutex);
            lookup->addresses = std::move(addresses);
            lookup->done = true;
            lookup->done_signal.notify_all();
        }).detach();
        // A fixed point in time, so a spurious wakeup does not lengthen the wait.
        const auto deadline = contracts::system_clock().steady_now() + kImageLookupLimit;
        contracts::MutexLock lock(lookup->mutex);
        while (!lookup->done) {
            if (lock.wait_until(lookup->done_signal, deadline) == std::cv_status::timeout) break;
        }
        // done is tested again after the loop, so a lookup that finishes just as the wait times
        // out is still used.
        if (!lookup->done || lookup->addresses.empty()) return std::unexpected(image_download_error());
        return std::move(lookup->addresses);
    }

    std::expected<ImageHttpResponse, CoreError> fetch(const contracts::Url& url,
                                                      std::span<const SocketAddress> addresses, std::size_t body_limit,
                                                      std::chrono::milliseconds time_left) override {
        init_curl();
        std::unique_ptr<CURL, CurlDeleter> easy(curl_easy_init());
        if (!easy || addresses.empty()) return std::unexpected(image_download_error());
        const std::string href = url.href_without_fragment();
        // The URL's host (bracketed when IPv6) is pinned to the checked addresses: curl looks nothing up itself.
        std::string pin = url.host() + ":" + std::to_string(addresses.front().port) + ":";
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            if (i > 0) pin += ',';
            pin += addresses[i].v6 ? "[" + address_text(addresses[i]) + "]" : address_text(addresses[i]);
        }
        // curl only borrows both lists, so they must live until the transfer has ended.
        std::unique_ptr<curl_slist, SlistDeleter> resolve(curl_slist_append(nullptr, pin.c_str()));
        std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, kAcceptedImages.data()));
        if (!resolve || !headers) return std::unexpected(image_download_error());

        Transfer transfer;
        transfer.body_limit = body_limit;
        // Raised to at least 1, because curl takes a timeout of 0 as no timeout. The read limit
        // below is likewise kept at 1 second or more, since 0 would switch it off.
        const long total = static_cast<long>(std::max<std::int64_t>(1, time_left.count()));
        CURL* h = easy.get();
        // The chain stops at the first option that fails, and nothing is sent unless all succeed.
        // Redirects stay off so that the caller can check each new URL and its addresses. The
        // empty proxy and the "*" exception override proxy settings from the environment, which
        // would bypass the pinned addresses. NOSIGNAL is needed because fetches run on several
        // threads.
        bool ok =
            curl_easy_setopt(h, CURLOPT_URL, href.c_str()) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get()) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_NOPROXY, "*") == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_limit.count())) ==
                CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, total) == CURLE_OK &&
            // A read that delivers nothing for the read limit ends the transfer.
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                             static_cast<long>(std::max<std::int64_t>(
                                 1, std::chrono::duration_cast<std::chrono::seconds>(options_.read_limit).count()))) ==
                CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer) == CURLE_OK && contracts::http::guard_sockets(h);
        ok = ok && trust_.install(h);
        if (!ok) return std::unexpected(image_download_error());
        const CURLcode result = curl_easy_perform(h);
        // A transfer stopped by on_body counts as a response: its body is one byte over the limit,
        // and the caller must check the size to notice.
        if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && transfer.over_limit))
            return std::unexpected(image_download_error());
        long status = 0;
        // The range check also makes the cast to 16 bits lossless.
        if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status < 100 || status > 999)
            return std::unexpected(image_download_error());
        transfer.response.status = static_cast<std::uint16_t>(status);
        return std::move(transfer.response);
    }

  private:
    // Must stay declared before trust_, whose initializer reads options_.ca_pem.
    HttpsImageFetcherOptions options_;
    contracts::tls::CurlTrust trust_;
};

}  // namespace

std::shared_ptr<RemoteImageFetcher> https_image_fetcher(HttpsImageFetcherOptions options) {
    return std::make_shared<HttpsImageFetcher>(std::move(options));
}

}  // namespace quillpost::core
