#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/account_kind.hpp"
#include "quillpost/contracts/model/account_status.hpp"
#include "quillpost/contracts/model/capabilities.hpp"
#include "quillpost/contracts/model/sync_window.hpp"
#include "quillpost/contracts/texts.hpp"

namespace quillpost::contracts {

// A sender identity of an account. The store's row id, account and remote id stay out of the JSON form.
struct Identity {
    std::string name;
    std::string email;
    std::optional<std::string> signature_html;
    std::optional<std::string> signature_text;
    std::optional<std::string> reply_to;
    bool is_default = false;
    friend bool operator==(const Identity&, const Identity&) = default;
};
QUILLPOST_RECORD(Identity, (name, email, signature_html, signature_text, reply_to, is_default))
QUILLPOST_MODULE(Identity, "quillpost_contracts::model")

// Identity lookups of the draft and send checks, in list order. "Matching" compares addresses as mailboxes
// (addresses_match); "exact" compares the texts byte for byte.
[[nodiscard]] bool has_matching_identity(std::span<const Identity> identities, std::string_view address) noexcept;
[[nodiscard]] bool has_exact_identity(std::span<const Identity> identities,
                                      std::optional<std::string_view> address) noexcept;
[[nodiscard]] const Identity* find_exact_identity(std::span<const Identity> identities,
                                                  std::string_view address) noexcept;

struct OAuthState {
    std::string provider;  // the sign-in service that issued the grant
    std::vector<std::string> scopes;
    std::optional<DateTime> expires_at;
    friend bool operator==(const OAuthState&, const OAuthState&) = default;
};
QUILLPOST_RECORD(OAuthState, (provider, scopes, expires_at))
QUILLPOST_MODULE(OAuthState, "quillpost_contracts::model")

// The scope tests of a returning Microsoft sign-in, on the granted scopes; a scope that begins with the Graph
// resource prefix is taken without it. A read-only grant (for a mailbox that is only read from) needs Mail.Read
// and User.Read and no other Mail. scope; a full grant needs Mail.ReadWrite, Mail.Send, Calendars.ReadWrite and
// User.Read. A grant that fails ends the sign-in (PermissionDenied, kMicrosoftPermissionsNotGranted).
[[nodiscard]] bool microsoft_read_only_grant_passes(std::span<const std::string> scopes) noexcept;
[[nodiscard]] bool microsoft_full_grant_passes(std::span<const std::string> scopes) noexcept;

// One account as the page sees it. Written only.
struct Account {
    LocalId id;
    AccountKind kind{};
    std::string display_name;
    std::string email;
    std::string colour;  // the page's choice, kept and returned unchanged
    std::int32_t order = 0;
    SyncWindow sync_window;
    CapabilitySet capabilities;
    std::vector<Identity> identities;  // in the order the store returns them
    // The credential-vault entry that holds the secret; the secret itself is never part of a record.
    std::optional<std::string> credential_ref;
    std::optional<OAuthState> oauth;
    // Not connected until the provider has answered, as the store's column defaults to.
    AccountStatus status = AccountOffline{};
    friend bool operator==(const Account&, const Account&) = default;
};
QUILLPOST_RECORD(Account, (id, kind, display_name, email, colour, order, sync_window, capabilities, identities,
                           credential_ref, oauth, status))
QUILLPOST_MODULE(Account, "quillpost_contracts::model")

// Local totals of one account: what the store holds, not the server's quota nor the space on disk.
struct AccountStatistics {
    std::uint64_t messages = 0;
    std::uint64_t unread = 0;
    std::uint64_t cached_messages = 0;
    std::uint64_t known_message_bytes = 0;
    std::uint64_t cached_message_bytes = 0;
    std::uint64_t folders = 0;
    std::uint64_t checkpointed_folders = 0;
    // Unix seconds; none unless every counted folder has both a sync token and a last-synchronisation time.
    std::optional<std::int64_t> last_checked_at;
    friend bool operator==(const AccountStatistics&, const AccountStatistics&) = default;
};
QUILLPOST_RECORD(AccountStatistics, (messages, unread, cached_messages, known_message_bytes, cached_message_bytes,
                                     folders, checkpointed_folders, last_checked_at))
QUILLPOST_MODULE(AccountStatistics, "quillpost_contracts::model")
QUILLPOST_DOC(AccountStatistics, " Local message content totals, not server quota or physical disk allocation.")

}  // namespace quillpost::contracts
