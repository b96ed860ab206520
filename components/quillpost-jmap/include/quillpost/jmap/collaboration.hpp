#pragma once
// Contacts and tasks of a JMAP account, kept by the service in CardDAV address books and CalDAV task lists beside
// JMAP and reached with the account's own credentials and HTTP client. The JMAP provider does not speak DAV's
// discovery and synchronisation itself: whoever builds it hands it a JmapDavClient (the provider factory gives
// the DAV component's). The writes (a conditional PUT or DELETE) are its own.
//
// A resource that another client wrote and that cannot be taken in (too large, or refused by the vCard or task
// reader) is left out of a sync step and reported in its `skipped` list, named by its title where its text gives
// one; the rest of the collection synchronises and the checkpoint keeps what it said of that resource before, so
// that every step reports it again until the server serves it readably or removes it.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/contracts/support/collab_requests.hpp"
#include "quillpost/contracts/url.hpp"
#include "quillpost/jmap/transport.hpp"

namespace quillpost::jmap {

inline constexpr std::size_t kMaxDavReferenceBytes = 4096;
inline constexpr std::size_t kMaxDavBodyBytes = 4194304;

enum class DavResourceKind { VCard, VTodo };

struct JmapDavCollection {
    std::string href;  // ends with "/"
    std::string name;
    bool writable = false;
    bool tasks = false;
    bool address_book = false;
};

struct JmapDavFetched {
    std::string href;
    std::string etag;
    std::string body;
};

struct JmapDavSyncResult {
    std::vector<JmapDavFetched> changed;
    std::vector<std::string> removed;
    std::string checkpoint;
    std::set<std::string> new_hrefs;  // the changed resources the previous checkpoint did not list
    std::vector<contracts::SkippedResource> skipped;  // left out, not recorded in `checkpoint`
};

// Whether a fetched resource's text can be taken in; a refusal leaves the resource out as one of `skipped`.
using JmapDavCheck = std::function<contracts::ProviderResult<void>(std::string_view text)>;

struct JmapDavResource {
    std::string body;
    std::string etag;
};

// The DAV client's side of the collaboration: discovery, one synchronisation step of a collection, the read of one
// resource, and the rule by which an href is resolved against the session's API URL. Thread-safe.
class JmapDavClient {
  public:
    virtual ~JmapDavClient() = default;
    [[nodiscard]] virtual contracts::ProviderResult<std::vector<JmapDavCollection>> discover(
        const JmapConnection& connection, const contracts::CancelToken& cancel) const = 0;
    [[nodiscard]] virtual contracts::ProviderResult<JmapDavSyncResult> sync(
        const JmapConnection& connection, std::string_view collection, DavResourceKind kind,
        const std::optional<std::string>& checkpoint, const JmapDavCheck& check,
        const contracts::CancelToken& cancel) const = 0;
    [[nodiscard]] virtual contracts::ProviderResult<JmapDavResource> get(const JmapConnection& connection,
                                                                         std::string_view href,
                                                                         const std::optional<std::string>& expected,
                                                                         const contracts::CancelToken& cancel) const = 0;
    [[nodiscard]] virtual contracts::ProviderResult<contracts::Url> resolve(const JmapConnection& connection,
                                                                            std::string_view href) const = 0;
};

// At least two bytes, quoted, every byte between the quotes "!" or 0x23 to 0x7E.
[[nodiscard]] bool is_strong_entity_tag(std::string_view tag) noexcept;

struct DavStored {
    std::string href;
    std::optional<std::string> etag;
};

// Creates (If-None-Match "*", under the SHA-256 hex of the UID) or replaces (If-Match the current strong tag) one
// resource of a writable collection of the kind's sort, then reads it back. A create that meets 412 succeeds when
// the server already holds exactly this body.
[[nodiscard]] contracts::ProviderResult<DavStored> dav_store_resource(
    const JmapDavClient& dav, const JmapConnection& connection, DavResourceKind kind, std::string_view collection,
    std::string_view uid, std::string_view body, const std::optional<contracts::RemoteRef>& current,
    const contracts::CancelToken& cancel);

// Deletes one resource of a writable collection with If-Match; one already gone (404) counts as deleted.
[[nodiscard]] contracts::ProviderResult<void> dav_delete_resource(const JmapDavClient& dav,
                                                                  const JmapConnection& connection,
                                                                  DavResourceKind kind,
                                                                  const contracts::RemoteRef& resource,
                                                                  const contracts::CancelToken& cancel);

}  // namespace quillpost::jmap
