#pragma once
// An account's sync status as the page shows it, and its JSON form.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/user_text.hpp"

namespace quillpost::sync {

struct TransferStatus {
    std::uint64_t received_bytes = 0;  // the provider's running count
    double bytes_per_second = 0;       // over the last sampling interval
    friend bool operator==(const TransferStatus&, const TransferStatus&) = default;
};
QUILLPOST_RECORD(TransferStatus, (received_bytes, bytes_per_second))

struct SyncStatus {
    contracts::LocalId account_id;
    std::string state;
    std::optional<std::string> detail;
    std::optional<double> progress;  // 0..1 of the current step
    std::optional<TransferStatus> transfer;
    std::optional<std::vector<std::string>> warnings;  // absent rather than empty
    // The catalogue id of the detail's text and the values of its places, as CoreError carries them; both empty for
    // a server's own words.
    std::string detail_text;
    std::vector<contracts::JsonValue> detail_args;
    // Each warning as the text it was made from, in the order of `warnings` (contracts::text_value).
    std::vector<contracts::JsonValue> warning_texts;
    // The last round settled, and the error state shows what it left to tell (a refused action's notice, a
    // warning): the account is connected and its provider serves actions. Not sent to the page.
    bool settled = false;
    // Equal when they say the same, as CoreError: the id and values are how the detail was made.
    friend bool operator==(const SyncStatus& a, const SyncStatus& b) noexcept {
        return a.account_id == b.account_id && a.state == b.state && a.detail == b.detail && a.progress == b.progress &&
               a.transfer == b.transfer && a.warnings == b.warnings;
    }
};
QUILLPOST_RECORD(SyncStatus,
                 (account_id, state, detail, progress, transfer, warnings, detail_text, detail_args, warning_texts))

// Sets the detail with the id and values of its text, or clears it.
void set_status_detail(SyncStatus& status, std::optional<contracts::UserText> detail);
// Sets the warnings from their texts, in order, with the id and values of each; absent when there is none.
void set_status_warnings(SyncStatus& status, const std::vector<contracts::UserText>& warnings);
// The detail as the text it was made from.
[[nodiscard]] std::optional<contracts::UserText> status_detail(const SyncStatus& status);

// A status of the account with the state and detail only.
[[nodiscard]] SyncStatus plain_status(contracts::LocalId account, std::string_view state,
                                      std::optional<contracts::UserText> detail = std::nullopt);


// The JSON object the page receives: "progress" is null when absent or not finite; "transfer" and "warnings" are
// left out when absent.
[[nodiscard]] std::string sync_status_json(const SyncStatus& status);

}  // namespace quillpost::sync

namespace quillpost::contracts::json {
template <>
struct RecordTraits<sync::SyncStatus> {
    static constexpr std::array<std::string_view, 5> defaulted_fields{"transfer", "warnings", "detail_text",
                                                                      "detail_args", "warning_texts"};
    static constexpr std::array<std::string_view, 5> omitted_when_default{"transfer", "warnings", "detail_text",
                                                                          "detail_args", "warning_texts"};
};
}  // namespace quillpost::contracts::json
