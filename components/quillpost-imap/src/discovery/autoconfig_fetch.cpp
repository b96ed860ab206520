/*
 * Downloads the autoconfiguration documents of a mail domain and returns the first one that reads
 * as a settings proposal. fetch_mail_autoconfig puts one transfer per usable location on a single
 * libcurl multi handle and drives them all on the calling thread until a proposal appears, every
 * transfer has ended or the caller cancels. libcurl hands the body bytes to on_body, which fills
 * the Request that outcome judges at the end. AutoconfigDownload runs the same call on a thread of
 * its own and passes the result back through a State that both sides hold.
 */
#include <curl/curl.h>

#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <variant>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "quillpost/contracts/http/curl_guard.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/thread_annotations.hpp"
#include "quillpost/contracts/tls/curl_trust.hpp"
#include "quillpost/contracts/url.hpp"
#include "quillpost/imap/autoconfig.hpp"

namespace quillpost::imap {
namespace {

// How often a waiting download looks at its stop request.
constexpr int kPollMilliseconds = 50;

void init_library() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// application/x-www-form-urlencoded: the at sign goes as "%40", a space as "+".
std::string form_encoded(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
            c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::optional<std::string> request_url(std::string_view location, std::string_view address) {
    auto url = contracts::Url::parse(location);
    if (!url) return std::nullopt;
    std::string text = url->href_without_fragment();
    text += url->query() ? '&' : '?';
    text += "emailaddress=" + form_encoded(address);
    return text;
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// One transfer and what it has received. libcurl keeps this object's address as the user pointer
// of on_body, so it must not move while the transfer runs.
struct Request {
    std::string url;
    std::string body;
    bool too_large = false;
    CURL* easy = nullptr;
    Slist resolve;  // the caller's own answer for the host, kept while the transfer may read it
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* request = static_cast<Request*>(user);
    const std::size_t bytes = size * count;
    // Counting the bytes that really arrive also bounds a reply that declares no length. A body of
    // exactly kAutoconfigMaxBytes passes; one byte more ends the transfer with a write error.
    if (request->body.size() + bytes > kAutoconfigMaxBytes) {
        request->too_large = true;
        return 0;  // aborts the transfer
    }
    request->body.append(data, bytes);
    return bytes;
}

struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// The requests of one download, removed from the multi handle and freed together.
class Requests {
  public:
    explicit Requests(CURLM* multi) : multi_(multi) {}
    ~Requests() {
        // An easy handle has to leave the multi handle before it is cleaned up, so the multi
        // handle must still exist here.
        for (auto& request : requests_) {
            curl_multi_remove_handle(multi_, request->easy);
            curl_easy_cleanup(request->easy);
        }
    }
    Requests(const Requests&) = delete;
    Requests& operator=(const Requests&) = delete;
    Request& add(std::string url) {
        auto request = std::make_unique<Request>();
        request->url = std::move(url);
        request->easy = curl_easy_init();
        requests_.push_back(std::move(request));
        return *requests_.back();
    }
    Request* find(CURL* easy) {
        for (auto& request : requests_) {
            if (request->easy == easy) return request.get();
        }
        return nullptr;
    }

  private:
    CURLM* multi_;
    // Held by pointer so that a growing vector moves no Request: add returns references to them
    // and libcurl keeps their addresses.
    std::vector<std::unique_ptr<Request>> requests_;
};

// Returns false if any option fails or the easy handle could not be created. libcurl copies the
// URL string but neither the lists nor the Request, which must outlive the transfer.
bool configure(Request& request, const AutoconfigOptions& options, const contracts::tls::CurlTrust& trust,
               curl_slist* connect_to) {
    CURL* easy = request.easy;
    if (!easy) return false;
    bool ok =
        curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options.request_limit.count())) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kAutoconfigMaxBytes)) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &request) == CURLE_OK && contracts::http::guard_sockets(easy);
    if (connect_to) {
        ok = ok && curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect_to) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_NOPROXY, "*") == CURLE_OK;
    }
    // A proxy would resolve the host name itself and bypass the caller's lookup, so proxies are
    // switched off, those from the environment included.
    if (request.resolve) {
        ok = ok && curl_easy_setopt(easy, CURLOPT_RESOLVE, request.resolve.get()) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_NOPROXY, "*") == CURLE_OK;
    }
    return ok && trust.install(easy);
}

// The resolve entry ("HOST:PORT:ADDRESS,...") of a request's connection from the caller's lookup: none when no
// lookup is set or the connection goes to an address literal; a failure (no entry, no request) when the name does
// not resolve there, the system's resolver never being asked instead.
[[nodiscard]] std::expected<Slist, std::monostate> resolve_entry(const std::string& url_text,
                                                                 const AutoconfigOptions& options) {
    if (!options.lookup) return Slist{};
    auto url = contracts::Url::parse(url_text);
    if (!url) return std::unexpected(std::monostate{});
    std::string host = url->host();
    std::string port = std::to_string(url->effective_port().value_or(443));
    // With a fixed connection target, libcurl resolves that host and not the URL's, so the entry
    // must name it. "test.example:8443" gives host "test.example" and port "8443"; without a colon
    // the URL's port stays.
    if (options.connect_to) {
        const auto colon = options.connect_to->rfind(':');
        host = options.connect_to->substr(0, colon);
        if (colon != std::string::npos) port = options.connect_to->substr(colon + 1);
    }
    boost::system::error_code literal;
    boost::asio::ip::make_address(host, literal);
    if (!literal) return Slist{};
    const auto addresses = options.lookup(host);
    if (!addresses || addresses->empty()) return std::unexpected(std::monostate{});
    std::string entry = host + ":" + port + ":";
    for (std::size_t i = 0; i < addresses->size(); ++i) {
        const auto& address = (*addresses)[i];
        if (i > 0) entry += ',';
        entry += address.find(':') == std::string::npos ? address : "[" + address + "]";
    }
    Slist list(curl_slist_append(nullptr, entry.c_str()));
    if (!list) return std::unexpected(std::monostate{});
    return list;
}

// The proposal of a finished request, if it gives one.
std::optional<SettingsProposal> outcome(const Request& request, CURLcode result, std::string_view address,
                                        std::optional<contracts::AccountKind> wanted,
                                        const AutoconfigOptions& options) {
    // Only transfer errors are reported, the abort of an oversized body among them. An HTTP error
    // status just gives no proposal.
    if (result != CURLE_OK && options.on_failure)
        options.on_failure(request.url, contracts::http::transfer_failure(result));
    if (result != CURLE_OK || request.too_large) return std::nullopt;
    long status = 0;
    if (curl_easy_getinfo(request.easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return std::nullopt;
    if (status < 200 || status > 299) return std::nullopt;
    return read_autoconfig_xml(address, request.body, wanted);
}

}  // namespace

std::optional<SettingsProposal> fetch_mail_autoconfig(std::string_view domain, std::string_view address,
                                                      std::optional<contracts::AccountKind> wanted,
                                                      const contracts::CancelToken& cancel,
                                                      const AutoconfigOptions& options) {
    init_library();
    // The CA given alone (tests), else the system's roots: a store built once for the process, not per request.
    const contracts::tls::CurlTrust trust(options.ca_pem
                                              ? contracts::tls::shared_anchor_store(std::span(&*options.ca_pem, 1))
                                              : contracts::tls::shared_trust_store({}));
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi) return std::nullopt;
    std::unique_ptr<curl_slist, SlistDeleter> connect_to;
    if (options.connect_to) {
        connect_to.reset(curl_slist_append(nullptr, ("::" + *options.connect_to).c_str()));
        if (!connect_to) return std::nullopt;
    }
    // Declared after multi and connect_to so that it is destroyed before them, while its handles
    // still refer to both.
    Requests requests(multi.get());
    int running = 0;
    for (const auto& location : autoconfig_urls(domain)) {
        auto url = request_url(location, address);
        if (!url) continue;
        auto resolve = resolve_entry(*url, options);
        // A name that does not resolve costs only this location, whereas a set-up failure below
        // ends the whole call.
        if (!resolve) continue;
        Request& request = requests.add(std::move(*url));
        request.resolve = std::move(*resolve);
        if (!configure(request, options, trust, connect_to.get())) return std::nullopt;
        if (curl_multi_add_handle(multi.get(), request.easy) != CURLM_OK) return std::nullopt;
        ++running;
    }
    int active = running;
    // The loop goes by its own count of requests whose end has not been read yet. With no usable
    // location that is 0 and the call returns nothing at once.
    while (running > 0) {
        if (cancel.stop_requested()) return std::nullopt;
        if (curl_multi_perform(multi.get(), &active) != CURLM_OK) return std::nullopt;
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            --running;
            const Request* request = requests.find(message->easy_handle);
            if (!request) continue;
            // The order of completion decides, not the order of autoconfig_urls. Returning
            // destroys requests, which drops the transfers still under way.
            if (auto proposal = outcome(*request, message->data.result, address, wanted, options)) return proposal;
        }
        // Wakes on network activity or after 50 ms, which bounds how long this loop overlooks a
        // stop request. Once the last request has ended there is nothing to wait for.
        if (running > 0 && curl_multi_poll(multi.get(), nullptr, 0, kPollMilliseconds, nullptr) != CURLM_OK) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Shared by the owner and the worker thread, each with its own shared_ptr. The result counts only
// once done is true; both are set under one lock.
struct AutoconfigDownload::State {
    contracts::Mutex mutex;
    std::condition_variable finished;
    bool done QUILLPOST_GUARDED_BY(mutex) = false;
    std::optional<SettingsProposal> result QUILLPOST_GUARDED_BY(mutex);
};

AutoconfigDownload::AutoconfigDownload(std::string domain, std::string address,
                                       std::optional<contracts::AccountKind> wanted, AutoconfigOptions options)
    : state_(std::make_shared<State>()) {
    // The closure owns the strings and options, so the views passed to fetch_mail_autoconfig stay
    // valid for the whole run.
    thread_ = std::jthread([state = state_, domain = std::move(domain), address = std::move(address), wanted,
                            options = std::move(options)](std::stop_token stop) {
        auto result = fetch_mail_autoconfig(domain, address, wanted, stop, options);
        contracts::MutexLock lock(state->mutex);
        state->result = std::move(result);
        state->done = true;
        state->finished.notify_all();
    });
}

// Destroying the jthread requests a stop and joins, so this blocks until the worker has left
// fetch_mail_autoconfig.
AutoconfigDownload::~AutoconfigDownload() = default;

bool AutoconfigDownload::finished() const {
    contracts::MutexLock lock(state_->mutex);
    return state_->done;
}

// Blocks until the worker is done, looping because a condition variable may wake without cause.
// The result is copied out, so a further call gets the same answer; a cancelled download gives
// none.
std::optional<SettingsProposal> AutoconfigDownload::wait() {
    contracts::MutexLock lock(state_->mutex);
    while (!state_->done) lock.wait(state_->finished);
    return state_->result;
}

}  // namespace quillpost::imap
