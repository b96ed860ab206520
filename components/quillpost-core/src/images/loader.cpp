/*
 * Downloads the remote images of a stored message into the local cache and then returns the
 * message's detail. load_message_images checks the mode, derives the image sources from the stored
 * body and joins callers for the same message and body on one shared entry, so one of them
 * downloads and the others take its outcome. The download handles sources in turn: it skips cached
 * ones, fetches the rest with retries, identifies the image type and records the bytes. Each
 * attempt runs fetch_remote_image, which follows redirects itself so that every hop passes the URL
 * and address checks. Blocking work goes to the pool or the storage runner, away from the
 * coroutines.
 */
#include <algorithm>

#include "core/store_results.hpp"
#include "quillpost/contracts/runtime/blocking.hpp"
#include "quillpost/contracts/runtime/select.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/images.hpp"
#include "quillpost/core/message_detail.hpp"
#include "quillpost/mime/message.hpp"
#include "quillpost/mime/message_html.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/content_cache/content_budget.hpp"
#include "quillpost/store/content_cache/message_images.hpp"
#include "quillpost/store/folders/folder_records.hpp"
#include "quillpost/store/mail/message_lookups.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::LocalId;

namespace {

CoreError refused_address() {
    return new_core_error(texts::kImageDownloadCode, texts::kImagesNotDownloaded, false);
}

// "http" becomes "https" on the default port; everything else of the URL stays.
std::optional<contracts::Url> upgraded(const contracts::Url& url) {
    std::string text = "https://";
    // Credentials are carried over, not dropped, so that validate_image_url still sees them and
    // refuses the URL.
    if (!url.username().empty() || !url.password().empty()) {
        text += url.username();
        if (!url.password().empty()) text += ":" + url.password();
        text += "@";
    }
    text += url.host();
    text += url.path();
    text += url.search();
    auto parsed = contracts::Url::parse(text);
    if (!parsed || parsed->scheme() != "https" || parsed->port()) return std::nullopt;
    return std::move(*parsed);
}

// Accepts tab and printable ASCII. Control characters and bytes above 0x7E are refused; an empty
// value passes.
bool is_header_text(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u == '\t' || (u >= 0x20 && u <= 0x7E);
    });
}

// Turns the URL's host into the addresses the fetch may connect to. A numeric host is parsed
// directly and any other is looked up, but both then go through the same count, port and policy
// checks.
[[nodiscard]] std::expected<std::vector<SocketAddress>, CoreError> checked_addresses(RemoteImageFetcher& fetcher,
                                                                                     const ImageAddressPolicy& policy,
                                                                                     const contracts::Url& url) {
    const std::uint16_t port = url.port().value_or(kHttpsPort);
    std::vector<SocketAddress> addresses;
    if (url.host_kind() == contracts::UrlHostKind::Ipv4 || url.host_kind() == contracts::UrlHostKind::Ipv6) {
        std::string_view host = url.host();
        // An IPv6 host may come in brackets, which inet_pton does not accept.
        if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
        auto literal = parse_socket_address(host, port);
        if (!literal) return std::unexpected(refused_address());
        addresses.push_back(*literal);
    } else {
        auto resolved = fetcher.resolve(url.host(), port);
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        addresses = std::move(*resolved);
    }
    // The resolver may return one address over the maximum, and this is where that surplus causes
    // a refusal.
    if (addresses.empty() || addresses.size() > kMaxImageAddresses) return std::unexpected(refused_address());
    // One refused address rejects the whole list. curl may connect to any of the pinned addresses,
    // so a host that mixes public and private ones must not get through.
    for (const auto& address : addresses)
        if (address.port != policy.https_port || !policy.allowed(address)) return std::unexpected(refused_address());
    return addresses;
}

}  // namespace

// Makes a single attempt and returns the image bytes. The start time is taken once, so lookups and
// redirects all draw on the same time limit; a retry calls this again and gets a fresh one.
std::expected<std::string, CoreError> fetch_remote_image(RemoteImageFetcher& fetcher, const ImageAddressPolicy& policy,
                                                         std::string_view address, const contracts::Clock& clock) {
    const auto started = clock.steady_now();
    auto parsed = contracts::Url::parse(address);
    if (!parsed) return std::unexpected(image_download_error());
    contracts::Url url = std::move(*parsed);
    // Hop 0 is the original URL, so a redirect limit of 3 would allow four requests, with a
    // redirect from the fourth being an error.
    for (std::size_t hop = 0; hop <= kMaxImageRedirects; ++hop) {
        // Done inside the loop so that a redirect to an http address is upgraded as well.
        if (url.scheme() == "http") {
            auto secure = upgraded(url);
            if (!secure) return std::unexpected(image_download_error());
            url = std::move(*secure);
        }
        // Comes before the address step so that a refused URL causes no lookup.
        if (auto valid = validate_image_url(url, policy); !valid) return std::unexpected(std::move(valid.error()));
        auto addresses = checked_addresses(fetcher, policy, url);
        if (!addresses) return std::unexpected(std::move(addresses.error()));
        // Measured after the lookup, so fetch gets only what is left. Nothing left is a failure
        // here, because fetch would raise zero to one millisecond and still try.
        const auto used = std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - started);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(kImageAttemptLimit) - used;
        if (left.count() <= 0) return std::unexpected(image_download_error());
        auto response = fetcher.fetch(url, *addresses, kMaxImageBytes, left);
        if (!response) return std::unexpected(std::move(response.error()));
        const std::uint16_t status = response->status;
        if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
            if (hop == kMaxImageRedirects) return std::unexpected(image_download_error());
            auto location = response->header("location");
            if (!location || !is_header_text(*location)) return std::unexpected(image_download_error());
            // Location may be relative, so it is parsed against the current URL. The result goes
            // back to the top of the loop and passes every check again.
            auto next = contracts::Url::parse(*location, url);
            if (!next) return std::unexpected(image_download_error());
            url = std::move(*next);
            continue;
        }
        if (status < 200 || status > 299) return std::unexpected(image_download_error());
        // The header is optional, but a stated length must be plain digits within the limit.
        // Nineteen digits is the cut-off because the largest such number, just under 10^19, still
        // fits in 64 bits, so stoull cannot overflow.
        if (auto length = response->header("content-length")) {
            std::uint64_t stated = 0;
            const bool digits = !length->empty() && std::all_of(length->begin(), length->end(),
                                                                [](char c) { return c >= '0' && c <= '9'; });
            if (digits && length->size() <= 19) stated = std::stoull(std::string(*length));
            if (!digits || length->size() > 19 || stated > kMaxImageBytes)
                return std::unexpected(image_download_error());
        }
        // The bytes are kept as received and nothing here unpacks them, so an encoded body could
        // not be read as an image.
        if (auto encoding = response->header("content-encoding"); encoding && *encoding != "identity")
            return std::unexpected(image_download_error());
        // Catches bodies without a stated length too: the fetcher stops at one byte over the
        // limit, which fails this test.
        if (response->body.empty() || response->body.size() > kMaxImageBytes)
            return std::unexpected(image_download_error());
        return std::move(response->body);
    }
    return std::unexpected(image_download_error());
}

// The map holds weak pointers, so an entry lives only as long as some request holds it. Requests
// that overlap share one entry; once the last lets go, its outcome is forgotten and the next
// request starts anew.
std::shared_ptr<RemoteImageLoader::Entry> RemoteImageLoader::entry_for(LocalId message_id,
                                                                       const contracts::Fingerprint& body) {
    contracts::MutexLock lock(mutex_);
    auto& slot = in_flight_[{message_id, body}];
    if (auto entry = slot.lock()) return entry;
    auto entry = std::make_shared<Entry>();
    // The slot must be filled before the sweep below, since an empty weak pointer counts as
    // expired and would be erased.
    slot = entry;
    // Dead entries of other messages and bodies go when they are met here.
    std::erase_if(in_flight_, [](const auto& item) { return item.second.expired(); });
    return entry;
}

std::shared_ptr<RemoteImageLoader> new_image_loader() {
    return std::make_shared<RemoteImageLoader>(https_image_fetcher());
}

// Loading once needs no stored consent and reads nothing. Automatic loading needs the setting to
// be present and true; a missing or non-boolean value counts as off.
rt::Awaitable<std::expected<void, CoreError>> check_image_mode(const Core& core, ImageLoadMode mode) {
    if (mode == ImageLoadMode::Once) co_return std::expected<void, CoreError>{};
    auto preferences = co_await read_preferences(core);
    if (!preferences) co_return std::unexpected(std::move(preferences.error()));
    auto found = preferences->find(kAutomaticImagesSetting);
    if (found != preferences->end()) {
        const bool* on = found->second.if_bool();
        if (on && *on) co_return std::expected<void, CoreError>{};
    }
    co_return std::unexpected(new_core_error("Forbidden", texts::kAutomaticImagesOff, false));
}

namespace {

struct ImageSource {
    std::string url;
    contracts::Fingerprint key;
};

struct PreparedSources {
    std::vector<ImageSource> sources;
    contracts::Fingerprint body;
};

// Reads the stored body, parses it and lets the HTML sanitizer list the remote images. Each source
// pairs the URL to fetch with the hash that identifies it in the cache.
[[nodiscard]] std::expected<PreparedSources, CoreError> prepare_image_sources(store::Store& store, LocalId message_id) {
    auto record = to_core(store::get_message_record(store, message_id));
    if (!record) return std::unexpected(std::move(record.error()));
    // Confirms that the body is cached and is the one the record names.
    if (auto cached = to_core(store::list_message_images(store, message_id, record->blob_ref)); !cached)
        return std::unexpected(std::move(cached.error()));
    auto raw = to_core(store::read_blob(store, record->blob_ref));
    if (!raw) return std::unexpected(std::move(raw.error()));
    auto folder = to_core(store::get_folder_record(store, record->folder_id));
    if (!folder) return std::unexpected(std::move(folder.error()));
    auto parsed = mime::parse_mime_message(std::as_bytes(std::span(raw->data(), raw->size())), folder->remote, {});
    if (!parsed) return std::unexpected(contracts::core_error_from_provider(std::move(parsed.error())));
    PreparedSources prepared;
    prepared.body = record->blob_ref;
    // A message without HTML gives an empty list, and the request then succeeds with nothing
    // fetched.
    if (parsed->html) {
        auto sanitized = mime::sanitize_message_html(*parsed->html, {}, {});
        for (auto& image : sanitized.remote_images)
            prepared.sources.push_back({std::move(image.url), image.source_hash});
    }
    return prepared;
}

struct Fetched {
    std::expected<std::string, CoreError> bytes;
};

// Returns the first success, the first error not marked retryable, or the last error when the
// attempts run out.
rt::Awaitable<std::expected<std::string, CoreError>> fetch_with_retries(const Core& core,
                                                                        std::shared_ptr<RemoteImageLoader> loader,
                                                                        std::string url) {
    std::expected<std::string, CoreError> last = std::unexpected(image_download_error());
    for (std::size_t attempt = 0; attempt < kImageAttempts; ++attempt) {
        // There is no pause before the first attempt. Attempt 1 uses pause 0, so the table needs
        // at least kImageAttempts - 1 entries.
        if (attempt > 0) co_await core.timers().sleep_for(kImageRetryPauses[attempt - 1]);
        // The work keeps its own loader reference and URL copy, so neither depends on this
        // coroutine while a pool thread runs it. The clock is only pointed to and must outlive the
        // work.
        auto work = [loader, url, clock = &core.timers().clock()] {
            return fetch_remote_image(loader->fetcher(), loader->policy(), url, *clock);
        };
        auto task = rt::run_blocking(core.runtime().pool, std::move(work));
        auto done = co_await std::move(task);
        // This is a failure of the pool task itself, not of the download, and is not retried.
        if (!done) co_return std::unexpected(image_download_error());
        last = std::move(*done);
        if (last || !last.error().retryable) break;
    }
    co_return last;
}

// An image that cannot be fetched or identified is noted and the loop moves on. A storage error or
// a withdrawn permission ends the whole run at once.
rt::Awaitable<std::expected<void, CoreError>> download_message_images(const Core& core,
                                                                      std::vector<ImageSource> sources,
                                                                      LocalId message_id, contracts::Fingerprint body,
                                                                      ImageLoadMode mode) {
    auto loader = core.image_loader_handle();
    bool any_failed = false;
    for (const auto& source : sources) {
        // The cache is read again for each source, so an image used twice in a message is fetched
        // once if its first download was stored.
        auto listing = core.run_storage([message_id, body](store::Store& store) {
            return to_core(store::list_message_images(store, message_id, body));
        });
        auto cached = co_await std::move(listing);
        if (!cached) co_return std::unexpected(std::move(cached.error()));
        if (std::any_of(cached->begin(), cached->end(),
                        [&](const store::CachedMessageImage& row) { return row.source_hash == source.key; }))
            continue;
        // Checked again before each download, so switching the automatic setting off stops the
        // images still to come.
        auto allowed = co_await check_image_mode(core, mode);
        if (!allowed) co_return std::unexpected(std::move(allowed.error()));

        // Taken only for images that need a download, and held through the retries and their
        // pauses. On a failed fetch it is released when this pass of the loop ends.
        auto permit = co_await loader->permits().acquire();
        auto fetched = co_await fetch_with_retries(core, loader, source.url);
        if (!fetched) {
            any_failed = true;
            continue;
        }
        // The bytes are decoded in full off the async threads; the permit is given back when that ends.
        auto identify = [permit = std::move(permit), bytes = std::move(*fetched)]() mutable {
            auto type = detect_inline_image(std::string_view(bytes));
            return std::pair(type ? std::optional<std::string>(std::string(*type)) : std::nullopt, std::move(bytes));
        };
        auto identifying = rt::run_blocking(core.runtime().pool, std::move(identify));
        auto identified = co_await std::move(identifying);
        if (!identified) co_return std::unexpected(image_download_error());
        // Bytes that are not a recognized image are dropped and never reach the cache.
        if (!identified->first) {
            any_failed = true;
            continue;
        }
        auto record = [message_id, body, key = source.key, type = std::move(*identified->first),
                       bytes = std::move(identified->second)](store::Store& store) -> std::expected<void, CoreError> {
            const auto content = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            // Room is made before the write and in the same storage call; if that fails, the image
            // is not written.
            if (auto room = to_core(store::make_cache_room(store, content, store::KeptMessage{message_id})); !room)
                return std::unexpected(std::move(room.error()));
            return to_core(
                store::cache_message_image(store, store::ImageToCache{message_id, body, key, type, content}));
        };
        auto recording = core.run_storage(std::move(record));
        auto recorded = co_await std::move(recording);
        if (!recorded) co_return std::unexpected(std::move(recorded.error()));
    }
    // Images stored before or after a failed one stay cached, so a later request fetches only
    // those still missing.
    if (any_failed) co_return std::unexpected(image_download_error());
    co_return std::expected<void, CoreError>{};
}

// Passes the result out through a shared optional, because the caller races this task against a
// timer. An optional still empty after the race means that the download did not finish.
rt::Awaitable<void> download_into(const Core& core, std::vector<ImageSource> sources, LocalId message_id,
                                  contracts::Fingerprint body, ImageLoadMode mode,
                                  std::shared_ptr<std::optional<std::expected<void, CoreError>>> out) {
    auto task = download_message_images(core, std::move(sources), message_id, body, mode);
    auto done = co_await std::move(task);
    out->emplace(std::move(done));
}

}  // namespace

rt::Awaitable<std::expected<contracts::MessageDetail, CoreError>> load_message_images(const Core& core,
                                                                                      LocalId message_id,
                                                                                      ImageLoadMode mode) {
    if (auto allowed = co_await check_image_mode(core, mode); !allowed)
        co_return std::unexpected(std::move(allowed.error()));
    auto preparing =
        core.run_storage([message_id](store::Store& store) { return prepare_image_sources(store, message_id); });
    auto prepared = co_await std::move(preparing);
    if (!prepared) co_return std::unexpected(std::move(prepared.error()));
    if (prepared->sources.size() > kMaxImageSources)
        co_return std::unexpected(contracts::protocol_core_error(texts::kTooManyImageSources));

    // The body's fingerprint is part of the key, so a request for a changed body does not pick up
    // the outcome of the old one.
    auto entry = core.image_loader_handle()->entry_for(message_id, prepared->body);
    std::expected<void, CoreError> outcome;
    {
        // The first caller downloads while holding this lock. Callers waiting on the same entry
        // then find the outcome set and skip the download, and a failure is shared in the same
        // way.
        auto held = co_await entry->mutex->acquire();
        if (!entry->outcome) {
            auto result = std::make_shared<std::optional<std::expected<void, CoreError>>>();
            auto download = download_into(core, std::move(prepared->sources), message_id, prepared->body, mode, result);
            auto limit = core.timers().sleep_for(kImageRequestLimit);
            // Whichever ends first decides. If the time limit wins, the outcome is a download
            // error, though images already recorded remain in the cache.
            co_await rt::first_of(std::move(download), std::move(limit));
            entry->outcome = result->has_value()
                                 ? std::move(**result)
                                 : std::expected<void, CoreError>(std::unexpected(image_download_error()));
        }
        // Copied, not moved, because other callers holding the entry still have to read it.
        outcome = *entry->outcome;
    }
    // Let go before the detail is loaded, so this request does not keep an old outcome alive for
    // newcomers. The lock must already be released, as its mutex belongs to the entry; the block
    // above ends for that reason.
    entry.reset();
    if (!outcome) co_return std::unexpected(std::move(outcome.error()));
    // Loaded after the download so that it is read with the new images already in the cache. After
    // a failed outcome no detail is returned, even if some images were stored.
    auto detail = load_message_detail(core, message_id);
    co_return co_await std::move(detail);
}

}  // namespace quillpost::core
