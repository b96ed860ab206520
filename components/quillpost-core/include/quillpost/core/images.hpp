#pragma once
// Remote images of a displayed message, downloaded only at the user's request (or while automatic downloads are
// allowed) under a strict address policy: HTTPS on port 443 to public addresses only, the host pinned to the checked
// addresses, at most 3 redirects (each checked again), 3 attempts and 2 MiB per image, 32 sources per message, two
// downloads at a time in the whole program. Accepted images go into the store's image cache of the message's body.
// Brings in Boost.Asio.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/mail_view.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/runtime/semaphore.hpp"
#include "quillpost/contracts/thread_annotations.hpp"
#include "quillpost/contracts/url.hpp"
#include "quillpost/core/compose_images.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::core {

enum class ImageLoadMode { Once, Automatic };
// "once" or "automatic".
[[nodiscard]] std::optional<ImageLoadMode> image_load_mode_from_text(std::string_view text);

inline constexpr std::string_view kAutomaticImagesSetting = "mail.download_external_images";
inline constexpr std::size_t kMaxImageSources = 32;
inline constexpr std::size_t kImageDownloadPermits = 2;
inline constexpr std::size_t kImageAttempts = 3;
inline constexpr std::array<std::chrono::seconds, 2> kImageRetryPauses{std::chrono::seconds(1),
                                                                       std::chrono::seconds(3)};
inline constexpr std::size_t kMaxImageRedirects = 3;
inline constexpr std::size_t kMaxImageBytes = 2'097'152;
inline constexpr std::size_t kMaxImageUrlBytes = 8192;
inline constexpr std::size_t kMaxImageAddresses = 16;
inline constexpr auto kImageRequestLimit = std::chrono::seconds(180);
inline constexpr auto kImageAttemptLimit = std::chrono::seconds(20);
inline constexpr auto kImageLookupLimit = std::chrono::seconds(4);
inline constexpr std::uint16_t kHttpsPort = 443;

// An IPv4 address (the first 4 bytes) or an IPv6 address, with a port.
struct SocketAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};
    std::uint16_t port = 0;
    friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};
// A dotted IPv4 or a (bracketless) IPv6 literal.
[[nodiscard]] std::optional<SocketAddress> parse_socket_address(std::string_view ip, std::uint16_t port);
// "192.0.2.1" or "2001:db8::1".
[[nodiscard]] std::string address_text(const SocketAddress& address);

// False for private, loopback, link-local, shared, documentation, benchmarking, multicast and reserved ranges, and
// for every IPv6 address outside 2000::/3 or inside its special-purpose blocks.
[[nodiscard]] bool is_public_address(const SocketAddress& address);

// What a remote image may be fetched from. Only tests change it, through the loader's constructor: no setting reaches
// it.
struct ImageAddressPolicy {
    std::uint16_t https_port = kHttpsPort;
    std::function<bool(const SocketAddress&)> allowed = is_public_address;
};

// Refuses (not retryable) a URL longer than 8192 bytes, not "https", without a host, with credentials, or on
// another port than the policy's.
[[nodiscard]] std::expected<void, contracts::CoreError> validate_image_url(const contracts::Url& url,
                                                                           const ImageAddressPolicy& policy);

struct ImageHttpResponse {
    std::uint16_t status = 0;
    // Names in ASCII lower case, in arrival order.
    std::vector<std::pair<std::string, std::string>> headers;
    // At most the body limit plus one byte.
    std::string body;
    [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
};

// Name resolution and one GET, both blocking; every failure is the ImageDownload error (image_download_error).
class RemoteImageFetcher {
  public:
    virtual ~RemoteImageFetcher() = default;
    // At most 17 addresses, so that a caller's limit of 16 can see that there were more.
    [[nodiscard]] virtual std::expected<std::vector<SocketAddress>, contracts::CoreError> resolve(
        const std::string& host, std::uint16_t port) = 0;
    // One GET of the URL to exactly these addresses; no redirect is followed, no proxy used.
    [[nodiscard]] virtual std::expected<ImageHttpResponse, contracts::CoreError> fetch(
        const contracts::Url& url, std::span<const SocketAddress> addresses, std::size_t body_limit,
        std::chrono::milliseconds time_left) = 0;
};

struct HttpsImageFetcherOptions {
    // Replaces the system's trust roots when set (tests).
    std::optional<std::string> ca_pem;
    std::chrono::milliseconds connect_limit = std::chrono::seconds(5);
    std::chrono::milliseconds read_limit = std::chrono::seconds(5);
};
// libcurl with the host pinned to the given addresses, HTTPS only, no proxy, no redirects, no connection reuse.
[[nodiscard]] std::shared_ptr<RemoteImageFetcher> https_image_fetcher(HttpsImageFetcherOptions options = {});

// One attempt of one source: follows up to 3 redirects, checking every hop against the policy. Blocking. A refused
// address is not retryable; a network, status, size or encoding failure is.
[[nodiscard]] std::expected<std::string, contracts::CoreError> fetch_remote_image(RemoteImageFetcher& fetcher,
                                                                                  const ImageAddressPolicy& policy,
                                                                                  std::string_view address,
                                                                                  const contracts::Clock& clock);

// One per Core: the fetcher, the policy, the two download permits and the requests under way per message.
class RemoteImageLoader {
  public:
    RemoteImageLoader(std::shared_ptr<RemoteImageFetcher> fetcher, ImageAddressPolicy policy = {})
        : fetcher_(std::move(fetcher)), policy_(std::move(policy)) {}

    struct Entry {
        std::shared_ptr<contracts::runtime::FairSemaphore> mutex = contracts::runtime::FairSemaphore::create(1);
        std::optional<std::expected<void, contracts::CoreError>> outcome;  // under `mutex`
    };
    // The entry of the request under way for this body of the message, or a fresh one. A load asked for once the
    // body changed (a new download, an edit of a draft) has images of its own to fetch: it never joins the old
    // body's load.
    [[nodiscard]] std::shared_ptr<Entry> entry_for(contracts::LocalId message_id, const contracts::Fingerprint& body);

    RemoteImageFetcher& fetcher() const { return *fetcher_; }
    const std::shared_ptr<RemoteImageFetcher>& fetcher_handle() const { return fetcher_; }
    const ImageAddressPolicy& policy() const { return policy_; }
    contracts::runtime::FairSemaphore& permits() const { return *permits_; }

  private:
    std::shared_ptr<RemoteImageFetcher> fetcher_;
    ImageAddressPolicy policy_;
    std::shared_ptr<contracts::runtime::FairSemaphore> permits_ =
        contracts::runtime::FairSemaphore::create(kImageDownloadPermits);
    contracts::Mutex mutex_;
    std::map<std::pair<contracts::LocalId, contracts::Fingerprint>, std::weak_ptr<Entry>> in_flight_
        QUILLPOST_GUARDED_BY(mutex_);
};
// The production loader: libcurl against the system's trust roots, public addresses on port 443 only.
[[nodiscard]] std::shared_ptr<RemoteImageLoader> new_image_loader();

// Passes for Once; for Automatic only while the setting is the JSON value true ("Forbidden" otherwise).
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> check_image_mode(
    const Core& core, ImageLoadMode mode);

// Downloads and caches the message's remote images not cached yet and answers its detail shown with them.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::MessageDetail, contracts::CoreError>>
load_message_images(const Core& core, contracts::LocalId message_id, ImageLoadMode mode);

}  // namespace quillpost::core
