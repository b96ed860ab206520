#pragma once
// The DAV client of the maker's service: its address books and task lists, reached over CardDAV and CalDAV on the
// origin of the account's JMAP API URL. Every URL the client requests or the service names passes resolve_dav_url
// against that API URL; every answer is read by dav_multistatus_parse.

#include <chrono>
#include <cstdint>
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
};

// One REPORT of every resource's entity tag (no redirect followed), then a GET per new or changed resource.
[[nodiscard]] contracts::ProviderResult<DavSyncResult> dav_sync_collection(const DavClientSession& session,
                                                                           std::string_view collection,
                                                                           DavCollectionKind kind,
                                                                           const std::optional<std::string>& token,
                                                                           const contracts::CancelToken& cancel);

}  // namespace quillpost::dav
