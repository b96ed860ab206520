#include "quillpost/store/records/draft_payloads.hpp"

#include "quillpost/store/json_columns.hpp"
#include "quillpost/store/records/record_messages.hpp"

namespace quillpost::store::records {
namespace {

constexpr std::size_t max_flag_targets = 256;

bool names_account(const RemoteRef& ref, LocalId account_id) {
    return ref.account_id == account_id && !ref.remote_id.empty();
}

}  // namespace

std::string serialize_draft_payload(const DraftPayload& payload) {
    return write_stored(payload);
}
std::string serialize_draft_discard_payload(const DraftDiscardPayload& payload) {
    return write_stored(payload);
}
std::string serialize_flag_payload(const FlagPayload& payload) {
    return write_stored(payload);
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

void add_flag_message(FlagPayload& payload, RemoteRef message) {
    payload.messages.push_back(std::move(message));
}

void add_flag_draft(FlagPayload& payload, LocalId draft) {
    payload.drafts.push_back(draft);
    payload.version = 2;
}

std::expected<void, StoreError> check_draft_payload_replayable(const DraftPayload& payload, LocalOpKind kind,
                                                               LocalId account_id) {
    const bool snapshot_fits_version =
        (payload.version == 2 && payload.flags && payload.flags->draft && !payload.flags->deleted) ||
        (payload.version == 1 && !payload.flags);
    const bool revision_fits_kind = (kind == LocalOpKind::CreateDraft && payload.revision == 1) ||
                                    (kind == LocalOpKind::UpdateDraft && payload.revision > 1);
    if (!snapshot_fits_version || !revision_fits_kind || !names_account(payload.folder, account_id)) {
        return std::unexpected(StoreError::invalid(messages::invalid_draft_snapshot));
    }
    return {};
}

std::expected<void, StoreError> check_draft_discard_replayable(const DraftDiscardPayload& payload) {
    if (payload.version != 2) return std::unexpected(StoreError::invalid(messages::invalid_draft_discard));
    return {};
}

std::expected<void, StoreError> check_flag_payload_replayable(const FlagPayload& payload, LocalId account_id) {
    const std::size_t targets = payload.messages.size() + payload.drafts.size();
    bool valid = false;
    if (payload.version == 1) {
        valid = payload.drafts.empty() && targets >= 1 && targets <= max_flag_targets;
    } else if (payload.version == 2) {
        const bool keeps_drafts = payload.patch.draft != false && payload.patch.deleted != true;
        valid = !payload.drafts.empty() && targets <= max_flag_targets && keeps_drafts;
    }
    for (const RemoteRef& message : payload.messages) valid = valid && names_account(message, account_id);
    if (!valid) return std::unexpected(StoreError::invalid(messages::invalid_flag_operation));
    return {};
}

}  // namespace quillpost::store::records
