#pragma once
// How JMAP objects are named in the store. An object of the session's mail account may keep its plain server id;
// any object may carry the account-qualified form "j1:<byte length of the account id>:<account id>:<object id>",
// whose length prefix lets account ids (and object ids) contain colons. Readers accept both forms.

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/provider/result.hpp"

namespace quillpost::jmap {

struct JmapSession;

// The longest remote id the provider accepts from the store or builds for it.
inline constexpr std::size_t kMaxRemoteIdBytes = 1024;

// "j1:" + length + ":" + account + ":" + object.
[[nodiscard]] std::string qualified_jmap_id(std::string_view account_id, std::string_view object_id);

// A reference of the local account to an object of a JMAP account, always in the qualified form, no revision.
[[nodiscard]] contracts::RemoteRef jmap_remote_ref(contracts::LocalId account, std::string_view jmap_account,
                                                   std::string_view object_id);

struct JmapObjectName {
    std::string_view account_id;
    std::string_view object_id;
    friend bool operator==(const JmapObjectName&, const JmapObjectName&) = default;
};

// Splits a stored id; a text that does not begin with "j1:" is a plain id of `default_account`. The views point
// into the two arguments. A malformed qualified id is Protocol "Invalid JMAP remote ID".
[[nodiscard]] contracts::ProviderResult<JmapObjectName> parse_jmap_remote_id(std::string_view remote_id,
                                                                             std::string_view default_account);

// The reference belongs to the provider's account (else Auth PermissionDenied) and its id is 1 to 1,024 bytes
// without control characters (else Protocol "Invalid remote item ID").
[[nodiscard]] contracts::ProviderResult<void> check_remote_item_id(contracts::LocalId account,
                                                                   const contracts::RemoteRef& ref);

// The JMAP account and object a stored reference names, the account being one the session lists (else Auth
// PermissionDenied). The views point into `ref` and `session`.
[[nodiscard]] contracts::ProviderResult<JmapObjectName> resolve_remote_item(contracts::LocalId account,
                                                                            const JmapSession& session,
                                                                            const contracts::RemoteRef& ref);

// The object ids of stored ids that must all belong to `wanted_account`, in input order.
[[nodiscard]] contracts::ProviderResult<std::vector<std::string>> remote_ids_for_account(
    const std::vector<std::string>& remote_ids, std::string_view default_account, std::string_view wanted_account);

// An id of a request that may name an object created earlier in the same request ("#creationId").
struct CreationReference {
    std::string_view creation_id;
    friend bool operator==(const CreationReference&, const CreationReference&) = default;
};
using JmapReference = std::variant<std::string_view, CreationReference>;
[[nodiscard]] JmapReference parse_jmap_reference(std::string_view id) noexcept;

}  // namespace quillpost::jmap
