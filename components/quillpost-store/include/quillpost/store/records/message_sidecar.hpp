#pragma once
// The `sidecar_json` column of a message: what its integer and flag columns cannot hold (the exact receive time),
// the values under which it stands in the full-text table, the edit state of a managed draft and the links to the
// Send operation that submits it. Whether a managed draft is discarded is the row's `discarded` column: stores made
// before that column may still hold a member `discarded` here, which the decoder skips.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/store/error.hpp"

namespace quillpost::store::records {


// The five values inserted into `messages_fts` for the message, in that table's column order; removing the
// entry hands exactly these back to the full-text engine.
struct SearchDocument {
    std::string subject;
    std::string from_text;
    std::string to_text;
    std::string body;
    std::string attachment_names;
    friend bool operator==(const SearchDocument&, const SearchDocument&) = default;
};
QUILLPOST_RECORD(SearchDocument, (subject, from_text, to_text, body, attachment_names))

struct DraftState {
    std::uint8_t version = 1;
    std::uint32_t revision = 0;  // the editors' optimistic guard; never wraps
    friend bool operator==(const DraftState&, const DraftState&) = default;
};
QUILLPOST_RECORD(DraftState, (version, revision))

inline constexpr std::uint8_t kDraftStateVersion = 1;

struct MessageSidecar {
    std::optional<contracts::DateTime> received_at;
    std::optional<SearchDocument> index;
    std::optional<DraftState> draft;         // written only when present
    std::optional<contracts::LocalId> submission;       // written only when present
    std::optional<contracts::LocalId> sent_submission;  // written only when present
    friend bool operator==(const MessageSidecar&, const MessageSidecar&) = default;
};
QUILLPOST_RECORD(MessageSidecar, (received_at, index, draft, submission, sent_submission))

// The JSON paths that the store's statements use on the column.
namespace sidecar_path {
inline constexpr std::string_view kReceivedAt = "$.received_at";
inline constexpr std::string_view kDraft = "$.draft";
inline constexpr std::string_view kDraftVersion = "$.draft.version";
inline constexpr std::string_view kDraftRevision = "$.draft.revision";
inline constexpr std::string_view kSubmission = "$.submission";
inline constexpr std::string_view kSentSubmission = "$.sent_submission";
}  // namespace sidecar_path

std::string serialize_message_sidecar(const MessageSidecar& sidecar);
// The sidecar of a saved managed draft: exactly `received_at`, `index` and `draft`.
std::string serialize_draft_sidecar(const contracts::DateTime& received_at, const SearchDocument& document,
                                    const DraftState& state);
// A NULL column (no text) reads as the record with every member absent.
[[nodiscard]] std::expected<MessageSidecar, StoreError> deserialize_message_sidecar(
    std::optional<std::string_view> text);

}  // namespace quillpost::store::records

namespace quillpost::contracts::json {

template <>
struct RecordTraits<store::records::DraftState> {
    static constexpr bool refuses_unknown_keys = true;
    static constexpr bool write_sorted = false;
    static constexpr std::array<std::string_view, 0> defaulted_fields{};
};

template <>
struct RecordTraits<store::records::MessageSidecar> {
    static constexpr bool refuses_unknown_keys = false;
    static constexpr bool write_sorted = false;
    static constexpr std::array<std::string_view, 4> defaulted_fields{"index", "draft", "submission",
                                                                      "sent_submission"};
    static constexpr std::array<std::string_view, 3> omitted_when_default{"draft", "submission", "sent_submission"};
};

}  // namespace quillpost::contracts::json
