#pragma once
// The claim a draft save or an import takes in the provider state before it creates a message on the server, for a
// write whose answer alone cannot prove what happened (the answer lost, an error after the server wrote, a crash).
//
// The pending marker names its attempt and the mailbox history id read just before the claim. A later attempt that
// finds the marker looks through the mailbox history since then for the copy: the history is exact, where Gmail's
// search only catches up with its writes after a while. Only when that copy is not there may it take the key over,
// and only from an attempt that is known to have stopped or whose time is up (an attempt's upload leaves within
// kGmailUploadSendWindow of its claim or not at all, and lasts at most a minute). The take-over claims a key of its
// own per attempt number, so of two processes or provider objects finding the same stale marker exactly one
// uploads.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "gmail_provider.hpp"

namespace quillpost::gmail {

inline constexpr std::chrono::minutes kGmailUploadSendWindow{5};
inline constexpr std::chrono::minutes kGmailPendingLease{15};
// The messages added since an attempt's claim that are compared with its content: its own upload came right after.
inline constexpr std::size_t kGmailMaxHistoryCandidates = 100;

struct GmailWriteClaim {
    std::string key;
    std::uint64_t attempt = 1;
    std::string history;  // the mailbox history id read just before the claim
    std::int64_t claimed_at = 0;
    // The upload is not sent later than this (GoogleRequest::send_by).
    std::chrono::steady_clock::time_point send_by;
};

// Where an attempt's copy would be found: the label it was created with (none: All Mail), and the ids of copies that
// stand for other messages and never count.
struct GmailCopyPlace {
    std::optional<std::string> label;
    std::span<const std::string> claimed;
};

// The key claimed for a new attempt, or the copy an earlier attempt with these bytes left in the mailbox. `Conflict`
// while an earlier attempt may still be under way, or when another attempt took the key over first.
[[nodiscard]] contracts::ProviderResult<std::variant<GmailWriteClaim, contracts::RemoteRef>> gmail_claim_write(
    GmailProvider& provider, std::string key, const contracts::MessageBytes& raw, const GmailCopyPlace& place,
    const contracts::CancelToken& cancel);

// The attempt is over: with the receipt (or draft record) it wrote, which replaces the marker; without, its marker
// says it stopped, so that the next attempt need not wait for its time to run out (a failure to say so is left to
// that wait). Only the receipt's own write can fail.
[[nodiscard]] contracts::ProviderResult<void> gmail_settle_write(GmailProvider& provider, const GmailWriteClaim& claim,
                                                                 const std::optional<contracts::JsonValue>& receipt);

}  // namespace quillpost::gmail
