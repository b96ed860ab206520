#pragma once
// The DAV client of the maker's service: its address books and task lists, reached over CardDAV and CalDAV on the
// origin of the account's JMAP API URL. Every URL the client requests or the service names passes resolve_dav_url
// against that API URL; every answer is read by dav_multistatus_parse.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/http/http_client.hpp"
#include "quillpost/contracts/model/credentials.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/contracts/support/collab_requests.hpp"
#include "quillpost/contracts/url.hpp"
#include "quillpost/dav/multistatus.hpp"

namespace quillpost::dav {

// What the DAV client needs of the account's JMAP session: the API URL (base of every href and the only origin
// allowed), the account's credentials (Basic or Bearer) and the session's HTTP client, which follows no redirect.
struct DavClientSession {
    contracts::Url api_url;
    contracts::Credentials credentials;
    std::shared_ptr<contracts::http::HttpClient> client;
    // Connecting, and no byte moving, end a request after these ("DAV request timed out").
    std::chrono::milliseconds connect_limit{15'000};
    std::chrono::milliseconds idle_limit{60'000};
    // Dates a throttling answer's Retry-After; the system clock when null. Must outlive the session.
    const contracts::Clock* clock = nullptr;
};

inline constexpr std::uint64_t kMaxDavAnswerBytes = 4194304;
inline constexpr std::uint64_t kMaxDavSyncBytes = 67108864;
// What a resource too large to take in is read up to, a second time, for the title that names it.
inline constexpr std::uint64_t kMaxDavStreamedBytes = 64u << 20;

[[nodiscard]] contracts::ProviderResult<std::vector<DavResponse>> dav_multistatus_parse(const DavClientSession& session,
                                                                                        std::string_view body);

// PROPFIND with the fixed property request, following at most 3 redirects on the API URL's origin.
[[nodiscard]] contracts::ProviderResult<std::vector<DavResponse>> dav_propfind(const DavClientSession& session,
                                                                               std::string_view href,
                                                                               std::string_view depth,
                                                                               const contracts::CancelToken& cancel);

struct DavCollection {
    std::string href;  // the serialised collection URL, ending with "/"
    std::string name;
    bool writable = false;
    bool tasks = false;
    bool address_book = false;
    friend bool operator==(const DavCollection&, const DavCollection&) = default;
};

// The address books and the task lists (calendars accepting VTODO), CardDAV findings first.
[[nodiscard]] contracts::ProviderResult<std::vector<DavCollection>> dav_discover_collections(
    const DavClientSession& session, const contracts::CancelToken& cancel);

struct DavResource {
    std::string body;
    std::string etag;
};

// GET, with If-Match when a tag is expected; the answer must carry a strong ETag (the expected one) and UTF-8 text.
[[nodiscard]] contracts::ProviderResult<DavResource> dav_get_resource(const DavClientSession& session,
                                                                      std::string_view href,
                                                                      const std::optional<std::string>& expected,
                                                                      const contracts::CancelToken& cancel);

enum class DavCollectionKind { AddressBook, TaskList };

struct DavFetched {
    std::string href;
    std::string etag;
    std::string body;
    friend bool operator==(const DavFetched&, const DavFetched&) = default;
};

struct DavSyncResult {
    std::vector<DavFetched> changed;   // in answer order
    std::vector<std::string> removed;  // in byte order
    std::string checkpoint;
    std::set<std::string> new_hrefs;  // the changed resources the previous checkpoint did not list
    // Resources the server lists but serves in a form that cannot be taken in (over kMaxDavAnswerBytes, not UTF-8,
    // without a strong tag, refused by the caller's check), in answer order, each named by its title (a card's FN,
    // a task's SUMMARY) where its text gives one. The checkpoint keeps what the previous one said of them (or
    // nothing), so that every sync fetches them again until the server serves them readably or removes them.
    std::vector<contracts::SkippedResource> skipped;
};

// Whether a fetched resource's text can be taken in; a refusal leaves that resource out as one of `skipped`.
using DavResourceCheck = std::function<contracts::ProviderResult<void>(std::string_view text)>;

// One REPORT of every resource's entity tag (no redirect followed), then a GET per new or changed resource; a
// resource deleted between the two is gone, one at fault (see DavSyncResult::skipped) is that resource's alone.
[[nodiscard]] contracts::ProviderResult<DavSyncResult> dav_sync_collection(const DavClientSession& session,
                                                                           std::string_view collection,
                                                                           DavCollectionKind kind,
                                                                           const std::optional<std::string>& token,
                                                                           const contracts::CancelToken& cancel,
                                                                           const DavResourceCheck& check = {});

}  // namespace quillpost::dav
