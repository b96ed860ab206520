/*
 * Keeps a message from being uploaded twice when the outcome of an earlier upload is unknown.
 * gmail_claim_write stores a marker in the provider state before the upload, and
 * gmail_settle_write replaces it with a receipt or marks it ended. When the key is already taken,
 * the claim finds the newest attempt, looks for its copy in the mailbox history, and only then
 * waits for it or takes over. Attempt 1 lives under the bare key; later attempts also have a key
 * of their own, and these keys decide which attempt is current.
 */
#include "pending_writes.hpp"

#include <algorithm>
#include <set>
#include <vector>

#include "labels.hpp"
#include "paging.hpp"
#include "quillpost/mime/message.hpp"
#include "readers.hpp"
#include "texts.hpp"
#include "transport.hpp"

namespace quillpost::gmail {
namespace {

using contracts::JsonValue;
using contracts::ProviderError;
using contracts::ProviderResult;
using contracts::RemoteRef;

// What a pending marker says of the attempt that wrote it. A marker of the bare form, {"pending": true}, names no
// attempt and no instant: it was left by an earlier version of the program, whose attempts are all over.
struct PendingAttempt {
    // The defaults are what a bare marker reads as: attempt 1, with no history to search and no
    // claim time to wait for.
    std::uint64_t attempt = 1;
    std::optional<std::string> history;
    std::optional<std::int64_t> claimed_at;
    bool ended = false;
};

// Anything without "pending": true gives nothing, so a receipt stored under the same key is not
// mistaken for a marker. Members of the wrong type are treated as absent.
std::optional<PendingAttempt> pending_read(const JsonValue& value) {
    const auto* pending = value.find("pending");
    if (pending == nullptr || pending->if_bool() == nullptr || !*pending->if_bool()) return std::nullopt;
    PendingAttempt read;
    const auto number = [&](std::string_view member) -> const contracts::JsonNumber::Storage* {
        const auto* found = value.find(member);
        return found != nullptr && found->if_number() != nullptr ? &found->if_number()->storage() : nullptr;
    };
    if (const auto* attempt = number("attempt")) {
        // Zero, a negative number or a fraction leaves the attempt at 1, the lowest number the key
        // walk can start from.
        if (const auto* whole = std::get_if<std::uint64_t>(attempt); whole != nullptr && *whole > 0) {
            read.attempt = *whole;
        }
    }
    if (const auto* at = number("claimed_at")) {
        // The parsed number may be held as unsigned or as signed, so both forms are tried; a
        // fraction matches neither and leaves the time unset.
        if (const auto* whole = std::get_if<std::uint64_t>(at)) read.claimed_at = static_cast<std::int64_t>(*whole);
        if (const auto* negative = std::get_if<std::int64_t>(at)) read.claimed_at = *negative;
    }
    if (auto history = json_str_field(value, "history"); !history.empty()) read.history = std::move(history);
    const auto* ended = value.find("ended");
    read.ended = ended != nullptr && ended->if_bool() != nullptr && *ended->if_bool();
    return read;
}

// For key "k" and attempt 2 this gives "k:attempt:2". Changing the form would hide the attempts
// already stored from the walk in gmail_claim_write.
std::string pending_attempt_key(std::string_view key, std::uint64_t attempt) {
    return std::string(key) + ":attempt:" + std::to_string(attempt);
}

// Unset members are left out, and pending_read turns their absence back into the same unset
// values, so a marker survives being read and written again.
JsonValue pending_marker(const PendingAttempt& attempt) {
    JsonValue::Object marker{{"attempt", attempt.attempt}, {"pending", true}};
    if (attempt.claimed_at) marker.emplace("claimed_at", *attempt.claimed_at);
    if (attempt.history) marker.emplace("history", *attempt.history);
    if (attempt.ended) marker.emplace("ended", true);
    return JsonValue(std::move(marker));
}

JsonValue pending_marker(const GmailWriteClaim& claim, bool ended) {
    return pending_marker(PendingAttempt{claim.attempt, claim.history, claim.claimed_at, ended});
}

// An answer without a history id is an error, since a claim without one would leave later attempts
// no starting point for their search.
[[nodiscard]] ProviderResult<std::string> pending_history_id(GmailProvider& provider,
                                                             const contracts::CancelToken& cancel) {
    auto profile = google_send_request(provider.transport(), {.method = "GET", .path = {"profile"}}, cancel);
    if (!profile) return std::unexpected(std::move(profile.error()));
    auto history = json_str_field(*profile, "historyId");
    if (history.empty()) return std::unexpected(contracts::protocol_error(texts::kIncompleteResponse));
    return history;
}

// The messages added to the place since `since`, first ones first, at most kGmailMaxHistoryCandidates; none when
// Gmail no longer keeps that history (an attempt so old that its copy is long since found by search too).
[[nodiscard]] ProviderResult<std::optional<std::vector<std::string>>> pending_added_since(
    GmailProvider& provider, const std::string& since, const GmailCopyPlace& place,
    const contracts::CancelToken& cancel) {
    std::vector<std::string> added;
    std::set<std::string, std::less<>> seen;
    std::optional<std::string> page;
    // Two limits end the loop: enough candidates, which is a normal result, or too many pages,
    // which is an error.
    for (std::size_t pages = 0; added.size() < kGmailMaxHistoryCandidates; ++pages) {
        if (pages == kGoogleMaxPageTokens) {
            return std::unexpected(contracts::protocol_error(texts::kPaginationIncomplete));
        }
        GoogleRequest request{
            .method = "GET",
            .path = {"history"},
            .query = {{"startHistoryId", since}, {"historyTypes", "messageAdded"}, {"maxResults", "500"}}};
        if (place.label) request.query.emplace_back("labelId", *place.label);
        if (page) request.query.emplace_back("pageToken", *page);
        auto answer = google_send_request(provider.transport(), request, cancel);
        // An empty optional is kept apart from an empty list: the first means the history could
        // not be read from that id, the second that nothing was added. Both lead the caller to
        // report no copy.
        if (!answer && answer.error().kind() == contracts::ProviderErrorKind::NotFound) {
            return std::optional<std::vector<std::string>>();
        }
        if (!answer) return std::unexpected(std::move(answer.error()));
        for (const auto& record : json_array_member(*answer, "history")) {
            for (const auto& entry : json_array_member(record, "messagesAdded")) {
                const auto* message = entry.find("message");
                auto id = message != nullptr ? json_str_field(*message, "id") : std::string();
                if (id.empty()) return std::unexpected(contracts::protocol_error(texts::kIncompleteResponse));
                // An id that appears in several records counts once, so repeats do not use up the
                // 100 places. Once these are full, the rest of the page is still checked for
                // missing ids but not kept.
                if (added.size() < kGmailMaxHistoryCandidates && seen.insert(id).second) added.push_back(std::move(id));
            }
        }
        auto next = json_str_field(*answer, "nextPageToken");
        if (next.empty()) break;
        // Only the token just used is compared here; a longer cycle runs until the page limit
        // above ends it.
        if (page && next == *page) return std::unexpected(contracts::protocol_error(texts::kPaginationDidNotAdvance));
        page = std::move(next);
    }
    return std::optional(std::move(added));
}

// The copy of `raw` among the messages added to the place since `since`.
[[nodiscard]] ProviderResult<std::optional<RemoteRef>> pending_find_since(GmailProvider& provider,
                                                                          const std::string& since,
                                                                          const contracts::MessageBytes& raw,
                                                                          const GmailCopyPlace& place,
                                                                          const contracts::CancelToken& cancel) {
    auto added = pending_added_since(provider, since, place, cancel);
    if (!added) return std::unexpected(std::move(added.error()));
    if (!*added) return std::optional<RemoteRef>();
    for (const auto& id : **added) {
        // Checked before the fetch, so a copy that stands for another message costs no request and
        // cannot be returned, even if its bytes are the same.
        if (std::ranges::find(place.claimed, id) != place.claimed.end()) continue;
        auto candidate = gmail_remote_ref(provider, id);
        auto bytes = provider.fetch_raw_message(candidate, cancel);
        // A message deleted since it was added is no candidate. Any other failure ends the search
        // with an error, because going on could report "no copy" for one that was merely
        // unreadable and lead to a second upload.
        if (!bytes && bytes.error().kind() == contracts::ProviderErrorKind::NotFound) continue;
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        if (mime::is_gmail_api_received_header(raw.bytes(), bytes->bytes())) return std::optional(std::move(candidate));
    }
    return std::optional<RemoteRef>();
}

}  // namespace

// Answers with a claim, after which the caller uploads and settles, or with the copy already
// there, after which it only writes the receipt. Any error means that no upload may be made.
ProviderResult<std::variant<GmailWriteClaim, RemoteRef>> gmail_claim_write(GmailProvider& provider, std::string key,
                                                                           const contracts::MessageBytes& raw,
                                                                           const GmailCopyPlace& place,
                                                                           const contracts::CancelToken& cancel) {
    using Answer = std::variant<GmailWriteClaim, RemoteRef>;
    // Read before the claim, so whatever this attempt uploads falls after the id and a later
    // attempt can find it from there.
    auto history = pending_history_id(provider, cancel);
    if (!history) return std::unexpected(std::move(history.error()));
    GmailWriteClaim claim{.key = std::move(key), .history = std::move(*history)};
    // Two clocks are needed: the wall-clock second goes into the marker, where other processes can
    // compare it, while the steady deadline has meaning only in this process and limits its own
    // upload.
    const auto stamp = [&] {
        claim.claimed_at = gmail_unix_now(provider);
        claim.send_by = provider.transport().gate().clock().now() + kGmailUploadSendWindow;
    };
    stamp();
    auto first = provider.state().claim_state(claim.key, pending_marker(claim, false));
    if (!first) return std::unexpected(std::move(first.error()));
    if (*first) return Answer(std::move(claim));

    auto stored = provider.state().load_state(claim.key);
    if (!stored) return std::unexpected(std::move(stored.error()));
    // A receipt the caller did not take (its copy gone, or standing for another message) ends its attempt.
    auto current = *stored ? pending_read(**stored) : std::nullopt;
    // With no readable marker the search and the wait below are both skipped, unless the walk
    // finds a later attempt. The next number is then 2, as the bare key is already taken.
    if (!current) current = PendingAttempt{.ended = true};
    // A take-over claims its attempt's key before it rewrites the marker: the newest claimed attempt is current.
    for (;;) {
        // If the bare key says attempt 1 and "k:attempt:2" exists but "k:attempt:3" does not,
        // attempt 2 is current. This covers a process that stopped between claiming its own key
        // and rewriting the bare one.
        auto next = provider.state().load_state(pending_attempt_key(claim.key, current->attempt + 1));
        if (!next) return std::unexpected(std::move(next.error()));
        if (!*next) break;
        auto read = pending_read(**next);
        if (!read || read->attempt != current->attempt + 1) return std::unexpected(ProviderError::Conflict{});
        current = std::move(read);
    }
    // The search comes before the time check, so a copy already in the mailbox is returned at
    // once, even while its attempt's lease still runs.
    if (current->history) {
        auto found = pending_find_since(provider, *current->history, raw, place, cancel);
        if (!found) return std::unexpected(std::move(found.error()));
        if (*found) {
            // That attempt's copy is there, so it is over; the caller writes the receipt.
            if (current->attempt > 1) {
                // The receipt will replace the bare marker only. Without this, a later walk that
                // reaches the attempt's own key would take it for one still running and wait out
                // its lease.
                current->ended = true;
                (void)provider.state().save_state(pending_attempt_key(claim.key, current->attempt),
                                                  pending_marker(*current));
            }
            return Answer(std::move(**found));
        }
    }
    const auto lease = std::chrono::duration_cast<std::chrono::seconds>(kGmailPendingLease).count();
    // The lease is 900 seconds: an attempt claimed at 1000 blocks others up to 1899 and can be
    // taken over from 1900. One that has ended, or has no claim time, blocks nobody.
    if (!current->ended && current->claimed_at && gmail_unix_now(provider) < *current->claimed_at + lease) {
        return std::unexpected(ProviderError::Conflict{});
    }
    claim.attempt = current->attempt + 1;
    // Stamped again because the search may have taken long; the lease and the send window must
    // both start at the take-over. The history id stays the one read at the start, which is still
    // earlier than the upload.
    stamp();
    auto taken =
        provider.state().claim_state(pending_attempt_key(claim.key, claim.attempt), pending_marker(claim, false));
    if (!taken) return std::unexpected(std::move(taken.error()));
    // Another process claimed the same number first, so this one must not upload.
    if (!*taken) return std::unexpected(ProviderError::Conflict{});
    // The attempt's own key already decides who is current. Should this write fail, the walk above
    // still finds the attempt, and its lease holds others off.
    if (auto marked = provider.state().save_state(claim.key, pending_marker(claim, false)); !marked) {
        return std::unexpected(std::move(marked.error()));
    }
    return Answer(std::move(claim));
}

ProviderResult<void> gmail_settle_write(GmailProvider& provider, const GmailWriteClaim& claim,
                                        const std::optional<JsonValue>& receipt) {
    // The key is marked ended, not removed: the walk stops at the first missing number, so a gap
    // at 2 would hide attempt 3.
    if (claim.attempt > 1) {
        (void)provider.state().save_state(pending_attempt_key(claim.key, claim.attempt), pending_marker(claim, true));
    }
    if (receipt) return provider.state().save_state(claim.key, *receipt);
    (void)provider.state().save_state(claim.key, pending_marker(claim, true));
    return {};
}

}  // namespace quillpost::gmail
