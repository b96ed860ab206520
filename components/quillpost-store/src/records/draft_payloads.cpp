/*
 * Turns queued draft uploads, draft discards and flag changes into JSON text and back, and decides
 * whether a decoded payload may be replayed. Decoding does not apply the version, revision and
 * account rules; those are in the check functions, so a payload has to pass both. For a flag
 * change, flag_draft_server_copies then looks up the current row of each draft, because the
 * payload holds only local ids for them.
 */
#include "records/draft_payloads.hpp"

#include "json_columns.hpp"
#include "quillpost/store/texts.hpp"
#include "row_mapping.hpp"

namespace quillpost::store::records {
namespace {

// A reference with an empty remote_id is refused even for the right account, since it points at
// nothing on the server.
bool names_account(const RemoteRef& ref, LocalId account_id) {
    return ref.account_id == account_id && !ref.remote_id.empty();
}

}  // namespace

std::string serialize_draft_payload(const DraftPayload& payload) {
    return contracts::json::write_json(payload);
}
std::string serialize_draft_discard_payload(const DraftDiscardPayload& payload) {
    return contracts::json::write_json(payload);
}
std::string serialize_flag_payload(const FlagPayload& payload) {
    return contracts::json::write_json(payload);
}

std::expected<DraftPayload, StoreError> deserialize_draft_payload(std::string_view text) {
    return decode_json_column<DraftPayload>(text);
}
std::expected<DraftDiscardPayload, StoreError> deserialize_draft_discard_payload(std::string_view text) {
    return decode_json_column<DraftDiscardPayload>(text);
}
std::expected<FlagPayload, StoreError> deserialize_flag_payload(std::string_view text) {
    return decode_json_column<FlagPayload>(text);
}

// Neither of the two adders counts targets, so the caller has to stop at kMaxFlagOpTargets.
void add_flag_message(FlagPayload& payload, RemoteRef message) {
    payload.messages.push_back(std::move(message));
}

void add_flag_draft(FlagPayload& payload, LocalId draft) {
    payload.drafts.push_back(draft);
    payload.version = 2;
}

std::expected<void, StoreError> check_draft_payload_replayable(const DraftPayload& payload, LocalOpKind kind,
                                                               LocalId account_id) {
    // A version 2 snapshot must carry flags with draft set and deleted clear; version 1 must carry
    // none. Any other version fits neither case.
    const bool snapshot_fits_version =
        (payload.version == 2 && payload.flags && payload.flags->draft && !payload.flags->deleted) ||
        (payload.version == 1 && !payload.flags);
    // Revision 1 belongs to the create and later ones to updates, so revision 0 is refused for
    // both kinds.
    const bool revision_fits_kind = (kind == LocalOpKind::CreateDraft && payload.revision == 1) ||
                                    (kind == LocalOpKind::UpdateDraft && payload.revision > 1);
    if (!snapshot_fits_version || !revision_fits_kind || !names_account(payload.folder, account_id)) {
        return std::unexpected(StoreError::invalid(texts::kInvalidQueuedDraftSnapshot));
    }
    return {};
}

std::expected<void, StoreError> check_draft_discard_replayable(const DraftDiscardPayload& payload) {
    if (payload.version != 2) return std::unexpected(StoreError::invalid(texts::kInvalidDraftDiscard));
    return {};
}

std::expected<void, StoreError> check_flag_payload_replayable(const FlagPayload& payload, LocalId account_id) {
    // Messages and drafts share one limit: 200 messages with 56 drafts pass, with 57 they are
    // refused.
    const std::size_t targets = payload.messages.size() + payload.drafts.size();
    bool valid = false;
    if (payload.version == 1) {
        valid = payload.drafts.empty() && targets >= 1 && targets <= kMaxFlagOpTargets;
    } else if (payload.version == 2) {
        const bool keeps_drafts = payload.patch.draft != false && payload.patch.deleted != true;
        valid = !payload.drafts.empty() && targets <= kMaxFlagOpTargets && keeps_drafts;
    }
    // This runs for both versions and can only turn valid to false. Drafts carry no account here;
    // theirs is compared in flag_draft_server_copies.
    for (const RemoteRef& message : payload.messages) valid = valid && names_account(message, account_id);
    if (!valid) return std::unexpected(StoreError::invalid(texts::kInvalidFlagOperation));
    return {};
}

std::expected<std::vector<RemoteRef>, StoreError> flag_draft_server_copies(sqlite3& db, const FlagPayload& payload,
                                                                           LocalId account_id) {
    std::vector<RemoteRef> copies;
    for (LocalId draft : payload.drafts) {
        auto row = query_optional_row(
            query_first_row(db, "SELECT account_id,remote_id,remote_rev FROM messages WHERE id=?1", {draft},
                            [](const Row& r) -> std::expected<RemoteRef, SqlError> {
                                // The account is read by name but the next two columns by
                                // position, so 1 and 2 must follow the order of the SELECT list.
                                auto account = read_local_id(r, "account_id");
                                if (!account) return std::unexpected(std::move(account.error()));
                                auto remote_id = r.get<std::optional<std::string>>(1);
                                if (!remote_id) return std::unexpected(std::move(remote_id.error()));
                                auto remote_rev = r.get<std::optional<std::string>>(2);
                                if (!remote_rev) return std::unexpected(std::move(remote_rev.error()));
                                // An empty server identifier is no copy either.
                                return RemoteRef{*account, remote_id->value_or(std::string()), std::move(*remote_rev)};
                            }));
        if (!row) return std::unexpected(StoreError(std::move(row.error())));
        if (!*row) continue;
        // Tested before the empty remote_id, so a foreign draft that was never uploaded gives
        // Invalid and not Conflict. Either refusal drops the copies gathered so far.
        if ((*row)->account_id != account_id) {
            return std::unexpected(StoreError::invalid(texts::kForeignDraftFlagTarget));
        }
        if ((*row)->remote_id.empty()) {
            return std::unexpected(StoreError::conflict(texts::kDraftUploadMustPrecedeFlags));
        }
        copies.push_back(std::move(**row));
    }
    return copies;
}

}  // namespace quillpost::store::records
