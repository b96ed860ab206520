/*
 * Fetches one address over HTTPS with libcurl and returns the whole body or a short failure text.
 * Each call builds its own handle and blocks until the transfer ends, while the trust store is
 * shared between calls. During the transfer libcurl hands each piece of the body to on_body, which
 * keeps the size limit and reports progress through the same Transfer.
 */
#include "updater/http_client.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "quillpost/contracts/http/curl_guard.hpp"
#include "quillpost/contracts/tls/curl_trust.hpp"

namespace quillpost::desktop::updater {

namespace {

// libcurl's global setup must come before the first handle and was not always safe to run from two
// threads, hence the once flag.
void init_curl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Transfer {
    CURL* easy = nullptr;
    const HttpGet* request = nullptr;
    std::string body;
    bool over_limit = false;
};

// The limit is tested before anything is stored: with a limit of 1,000 and 900 bytes held, a piece
// of 200 is refused and the body stays at 900, while a piece of 100 still fits. Returning fewer
// bytes than were offered makes libcurl stop the transfer. A request that leaves body_limit at 0
// accepts only an empty body.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (transfer->body.size() + bytes > transfer->request->body_limit) {
        transfer->over_limit = true;
        return 0;
    }
    transfer->body.append(data, bytes);
    if (transfer->request->on_chunk) {
        // libcurl gives -1 when the server announced no length, and the callback then gets no
        // total.
        curl_off_t total = -1;
        std::optional<std::uint64_t> announced;
        if (curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total) == CURLE_OK && total >= 0)
            announced = static_cast<std::uint64_t>(total);
        transfer->request->on_chunk(bytes, announced);
    }
    return bytes;
}

}  // namespace

std::expected<std::string, HttpFailure> CurlUpdateClient::get(const HttpGet& request) {
    init_curl();
    const contracts::tls::CurlTrust trust(trust_);  // outlives the handle
    std::unique_ptr<CURL, CurlDeleter> easy(curl_easy_init());
    if (!easy) return std::unexpected(HttpFailure{"no transfer handle"});
    const std::string accept = "Accept: " + request.accept;
    // libcurl borrows this list and does not copy it, so it has to live until the transfer is
    // over.
    std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, accept.c_str()));
    std::unique_ptr<curl_slist, SlistDeleter> connect_to;
    Transfer transfer{easy.get(), &request, {}, false};
    CURL* h = easy.get();
    bool ok = headers && curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count() * 1000)) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer) == CURLE_OK && contracts::http::guard_sockets(h);
    ok = ok && trust.install(h);
    if (ok && test_peer_) {
        connect_to.reset(curl_slist_append(nullptr, test_peer_->connect_to.c_str()));
        ok = connect_to && curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.get()) == CURLE_OK;
    }
    if (!ok) return std::unexpected(HttpFailure{"the request could not be set up"});
    const CURLcode result = curl_easy_perform(h);
    // Asked before the result, because libcurl would report the refused piece only as a write
    // error.
    if (transfer.over_limit) return std::unexpected(HttpFailure{"the answer is too large"});
    if (result != CURLE_OK) return std::unexpected(HttpFailure{curl_easy_strerror(result)});
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // libcurl counts a 404 or an unfollowed redirect as a finished transfer, so the status has to
    // be checked here: a 302 ends as "status 302".
    if (status < 200 || status > 299) return std::unexpected(HttpFailure{"status " + std::to_string(status)});
    return std::move(transfer.body);
}

}  // namespace quillpost::desktop::updater
