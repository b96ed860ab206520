#pragma once
// The provider's connection as its facets take it, and what the connection check reads from the session.

#include <memory>
#include <vector>

#include "quillpost/contracts/model/account.hpp"
#include "quillpost/contracts/model/capabilities.hpp"
#include "quillpost/jmap/jmap_provider.hpp"
#include "wire_records.hpp"

namespace quillpost::jmap {

[[nodiscard]] inline contracts::ProviderResult<std::shared_ptr<const JmapConnection>> jmap_session(
    const JmapProvider& provider) {
    return provider.session();
}
[[nodiscard]] inline contracts::ProviderResult<std::shared_ptr<const JmapConnection>> jmap_writable_session(
    const JmapProvider& provider) {
    return provider.writable_session();
}

// The capabilities of a connected account (the DAV flags say whether contacts and tasks were found).
[[nodiscard]] contracts::CapabilitySet jmap_capabilities(const JmapSession& session, bool contacts_available,
                                                         bool tasks_available);

// The mail account's sending identities, in the server's order; none without the submission capability.
[[nodiscard]] contracts::ProviderResult<std::vector<WireIdentity>> jmap_read_identities(
    const JmapConnection& connection, const contracts::CancelToken& cancel);
// The first identity of the list is the default.
[[nodiscard]] std::vector<contracts::Identity> jmap_identities(const std::vector<WireIdentity>& identities);

}  // namespace quillpost::jmap
