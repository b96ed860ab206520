#include "records/draft_payloads.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "json_columns.hpp"
#include "quillpost/store/texts.hpp"
#include "row_mapping.hpp"

namespace quillpost::store::records {
namespace {

bool names_account(const RemoteRef& ref, LocalId account_id) {
    return ref.account_id == account_id && !ref.remote_id.empty();
}

// A reader of the one form the store writes a flag change in, without the general reader's tree: a flag change of
// a large selection is queued as rows of 256 messages each, and the claim reads all of them before the round sends
// them. It takes only texts whose every string is printable ASCII without escapes and whose patch names its seven
// flags in order; for any other text it answers nothing and the general reader decides, so that both read every
// text they share alike.
class WrittenFlagPayload {
  public:
    explicit WrittenFlagPayload(std::string_view text) : rest_(text) {}

    std::optional<FlagPayload> read() {
        FlagPayload payload;
        if (!take(R"({"version":)") || rest_.empty() || rest_[0] < '0' || rest_[0] > '9') return std::nullopt;
        payload.version = static_cast<std::uint8_t>(rest_[0] - '0');
        rest_.remove_prefix(1);
        if (!take(R"(,"messages":[)")) return std::nullopt;
        if (!take("]")) {
            do {
                auto message = remote_ref();
                if (!message) return std::nullopt;
                payload.messages.push_back(std::move(*message));
            } while (take(","));
            if (!take("]")) return std::nullopt;
        }
        // A change of managed drafts, rare, is left to the general reader.
        if (!take(R"(,"patch":{)")) return std::nullopt;
        static constexpr std::array<std::string_view, 7> flags{
            R"("seen":)", R"(,"flagged":)", R"(,"answered":)", R"(,"forwarded":)",
            R"(,"draft":)", R"(,"deleted":)", R"(,"junk":)"};
        std::array<std::optional<bool>*, 7> fields{&payload.patch.seen,    &payload.patch.flagged,
                                                   &payload.patch.answered, &payload.patch.forwarded,
                                                   &payload.patch.draft,    &payload.patch.deleted,
                                                   &payload.patch.junk};
        for (std::size_t i = 0; i < flags.size(); ++i) {
            if (!take(flags[i])) return std::nullopt;
            if (take("true")) {
                *fields[i] = true;
            } else if (take("false")) {
                *fields[i] = false;
            } else if (!take("null")) {
                return std::nullopt;
            }
        }
        if (!take("}}") || !rest_.empty()) return std::nullopt;
        return payload;
    }

  private:
    bool take(std::string_view token) {
        if (!rest_.starts_with(token)) return false;
        rest_.remove_prefix(token.size());
        return true;
    }

    // A string's characters up to its closing quote, all printable ASCII and none an escape.
    std::optional<std::string> plain_string() {
        for (std::size_t i = 0; i < rest_.size(); ++i) {
            const char c = rest_[i];
            if (c == '"') {
                std::string text(rest_.substr(0, i));
                rest_.remove_prefix(i + 1);
                return text;
            }
            if (c < 0x20 || c > 0x7e || c == '\\') return std::nullopt;
        }
        return std::nullopt;
    }

    std::optional<RemoteRef> remote_ref() {
        if (!take(R"({"account_id":")")) return std::nullopt;
        auto account_text = plain_string();
        if (!account_text) return std::nullopt;
        auto account = contracts::parse_local_id(*account_text);
        if (!account) return std::nullopt;
        if (!take(R"(,"remote_id":")")) return std::nullopt;
        auto remote_id = plain_string();
        if (!remote_id || !take(R"(,"remote_rev":)")) return std::nullopt;
        RemoteRef ref{*account, std::move(*remote_id), std::nullopt};
        if (take("\"")) {
            ref.remote_rev = plain_string();
            if (!ref.remote_rev) return std::nullopt;
        } else if (!take("null")) {
            return std::nullopt;
        }
        if (!take("}")) return std::nullopt;
        return ref;
    }

    std::string_view rest_;
};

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
    if (auto written = WrittenFlagPayload(text).read()) return std::move(*written);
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
        return std::unexpected(StoreError::invalid(texts::kInvalidQueuedDraftSnapshot));
    }
    return {};
}

std::expected<void, StoreError> check_draft_discard_replayable(const DraftDiscardPayload& payload) {
    if (payload.version != 2) return std::unexpected(StoreError::invalid(texts::kInvalidDraftDiscard));
    return {};
}

std::expected<void, StoreError> check_flag_payload_replayable(const FlagPayload& payload, LocalId account_id) {
    const std::size_t targets = payload.messages.size() + payload.drafts.size();
    bool valid = false;
    if (payload.version == 1) {
        valid = payload.drafts.empty() && targets >= 1 && targets <= kMaxFlagOpTargets;
    } else if (payload.version == 2) {
        const bool keeps_drafts = payload.patch.draft != false && payload.patch.deleted != true;
        valid = !payload.drafts.empty() && targets <= kMaxFlagOpTargets && keeps_drafts;
    }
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
