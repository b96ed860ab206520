#pragma once
// The bookkeeping a Gmail account keeps in its provider state: sync checkpoints behind opaque "g1:" tokens (a map of
// at most two checkpoints per scope, so that the step a token names can always be repeated), write receipts, and
// the mail checkpoint record.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/gmail/gmail_provider.hpp"

namespace quillpost::gmail {

inline constexpr std::string_view kGoogleTokenPrefix = "g1:";
inline constexpr std::size_t kGoogleTokenSize = 67;
// The longest value the provider state keeps under one key, as compact JSON text (the store's limit).
inline constexpr std::size_t kGoogleStateValueLimit = 8388608;

// SHA-256 as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string google_digest(std::string_view bytes);
// The compact JSON text of a value, object members in name order: equal values have equal texts.
[[nodiscard]] std::string google_canonical_json(const contracts::JsonValue& value);

// None when no token is given (nothing is read).
[[nodiscard]] contracts::ProviderResult<std::optional<contracts::JsonValue>> load_google_checkpoint(
    GoogleProviderStateStore& store, std::string_view scope, const std::optional<std::string>& token);
// Keeps the previous token's checkpoint and the new one under the scope's key (the previous one under a key of its
// own when the two would not fit in one value); answers the new token.
[[nodiscard]] contracts::ProviderResult<std::string> save_google_checkpoint(GoogleProviderStateStore& store,
                                                                            std::string_view scope,
                                                                            const std::optional<std::string>& previous,
                                                                            const contracts::JsonValue& checkpoint);

// Every text of every checkpoint kept for the scope (both tokens'), whatever token the engine holds: the ids a sync
// step of the scope has handed the engine.
[[nodiscard]] contracts::ProviderResult<std::set<std::string>> load_google_checkpointed_ids(
    GoogleProviderStateStore& store, std::string_view scope);

[[nodiscard]] contracts::JsonValue remote_ref_to_json(const contracts::RemoteRef& ref);
// None for a value that is no receipt (a pending marker, an account id written as a number, ...).
[[nodiscard]] std::optional<contracts::RemoteRef> remote_ref_from_json(const contracts::JsonValue& value);
[[nodiscard]] contracts::RemoteRef remote_ref_new(contracts::LocalId account, std::string_view id,
                                                  std::optional<std::string_view> revision = std::nullopt);
// {"pending": true}
[[nodiscard]] contracts::JsonValue google_pending_marker();

// The first item of a Gmail drafts listing whose "message"."id" is the message id.
[[nodiscard]] const contracts::JsonValue* find_draft_by_message_id(const std::vector<contracts::JsonValue>& drafts,
                                                                   std::string_view message_id);

// The state of one folder's mail synchronisation.
struct Checkpoint {
    std::string folder;
    std::set<std::string> ids;
    std::string history;
    std::optional<std::uint16_t> window;
    std::optional<std::string> page;
    bool scanning = false;
    std::set<std::string> old_ids;
    std::optional<std::int64_t> after;
    std::optional<contracts::DateTime> cutoff;

    friend bool operator==(const Checkpoint&, const Checkpoint&) = default;
};

[[nodiscard]] contracts::JsonValue checkpoint_to_json(const Checkpoint& checkpoint);
// None when a required member is missing or any member has the wrong type.
[[nodiscard]] std::optional<Checkpoint> checkpoint_from_json(const contracts::JsonValue& value);

// The checkpoint when it was made for this folder and this window; none otherwise.
[[nodiscard]] std::optional<Checkpoint> retain_matching_checkpoint(std::optional<Checkpoint> checkpoint,
                                                                   std::string_view folder,
                                                                   std::optional<std::uint16_t> window);

}  // namespace quillpost::gmail
