#pragma once
// The payloads of managed-draft uploads, draft discards and flag changes, with the rules by which a claim accepts
// them for replay.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/flags.hpp"
#include "quillpost/contracts/model/local_op.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/query.hpp"

namespace quillpost::store::records {

using contracts::Fingerprint;
using contracts::Flags;
using contracts::FlagsPatch;
using contracts::LocalId;
using contracts::LocalOpKind;
using contracts::RemoteRef;

// One upload of a managed draft to the account's Drafts folder (CreateDraft, UpdateDraft).
struct DraftPayload {
    std::uint8_t version = 2;
    LocalId draft_id;
    std::uint32_t revision = 0;
    Fingerprint blob_ref;  // the complete draft message
    RemoteRef folder;      // the Drafts folder on the server
    std::optional<Flags> flags;
    friend bool operator==(const DraftPayload&, const DraftPayload&) = default;
};
QUILLPOST_RECORD(DraftPayload, (version, draft_id, revision, blob_ref, folder, flags))

// The removal of a managed draft's copy on the server (a Delete operation).
struct DraftDiscardPayload {
    std::uint8_t version = 2;
    LocalId draft_id;
    friend bool operator==(const DraftDiscardPayload&, const DraftDiscardPayload&) = default;
};
QUILLPOST_RECORD(DraftDiscardPayload, (version, draft_id))

// The most messages and drafts one queued flag change names; a larger change is stored as several of them.
inline constexpr std::size_t kMaxFlagOpTargets = 256;

// One change of flags for the server messages and managed drafts of one account. Version 1 touches server
// messages only; a managed draft in `drafts` raises it to 2.
struct FlagPayload {
    std::uint8_t version = 1;
    std::vector<RemoteRef> messages;
    std::vector<LocalId> drafts;  // written only when not empty
    FlagsPatch patch;
    friend bool operator==(const FlagPayload&, const FlagPayload&) = default;
};
QUILLPOST_RECORD(FlagPayload, (version, messages, drafts, patch))

inline constexpr std::uint8_t kDraftPayloadVersion = 2;
inline constexpr std::uint8_t kDraftDiscardVersion = 2;

std::string serialize_draft_payload(const DraftPayload& payload);
std::string serialize_draft_discard_payload(const DraftDiscardPayload& payload);
std::string serialize_flag_payload(const FlagPayload& payload);
[[nodiscard]] std::expected<DraftPayload, StoreError> deserialize_draft_payload(std::string_view text);
[[nodiscard]] std::expected<DraftDiscardPayload, StoreError> deserialize_draft_discard_payload(std::string_view text);
[[nodiscard]] std::expected<FlagPayload, StoreError> deserialize_flag_payload(std::string_view text);

// Adds one target of a flag change to the account's payload: a server message, or a managed draft (which makes
// the payload version 2).
void add_flag_message(FlagPayload& payload, RemoteRef message);
void add_flag_draft(FlagPayload& payload, LocalId draft);

// The claim's tests, for a row of `kind` of the account `account_id`. Refusals are Invalid.
[[nodiscard]] std::expected<void, StoreError> check_draft_payload_replayable(const DraftPayload& payload,
                                                                             LocalOpKind kind, LocalId account_id);
[[nodiscard]] std::expected<void, StoreError> check_draft_discard_replayable(const DraftDiscardPayload& payload);
[[nodiscard]] std::expected<void, StoreError> check_flag_payload_replayable(const FlagPayload& payload,
                                                                            LocalId account_id);
// The claim's comparison of a flag change's managed drafts with their rows, after the test above: the server copies
// that change together with `messages`. A draft of another account is refused with Invalid, one whose first
// upload has not reached the server with Conflict; a draft whose row is gone has no copy left to change.
[[nodiscard]] std::expected<std::vector<RemoteRef>, StoreError> flag_draft_server_copies(sqlite3& db,
                                                                                         const FlagPayload& payload,
                                                                                         LocalId account_id);

}  // namespace quillpost::store::records

namespace quillpost::contracts::json {

template <>
struct RecordTraits<store::records::DraftPayload> {
    static constexpr bool refuses_unknown_keys = true;
    static constexpr bool write_sorted = false;
    static constexpr std::array<std::string_view, 1> defaulted_fields{"flags"};
};

template <>
struct RecordTraits<store::records::DraftDiscardPayload> {
    static constexpr bool refuses_unknown_keys = true;
    static constexpr bool write_sorted = false;
    static constexpr std::array<std::string_view, 0> defaulted_fields{};
};

template <>
struct RecordTraits<store::records::FlagPayload> {
    static constexpr bool refuses_unknown_keys = true;
    static constexpr bool write_sorted = false;
    static constexpr std::array<std::string_view, 1> defaulted_fields{"drafts"};
    static constexpr std::array<std::string_view, 1> omitted_when_default{"drafts"};
};

}  // namespace quillpost::contracts::json
