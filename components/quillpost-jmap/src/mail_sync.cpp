/*
 * Brings a caller's view of one mailbox up to date. Without a token the mailbox is listed page by
 * page; with one, Email/queryChanges tells which emails entered or left the query and
 * Email/changes which emails of the account were updated. Both paths yield the same
 * MailboxChanges, from which jmap_mailbox_sync fetches the emails and builds summaries, flag
 * changes and removals. The new checkpoint carries the query state, the Email state and the start
 * date of the filter, since the states are usable only with the same query. Conflict means that
 * the token or the listing cannot be continued.
 */
#include "mail_sync.hpp"

#include <algorithm>

#include "errors.hpp"
#include "identifiers.hpp"
#include "mail_reads.hpp"
#include "sync_tokens.hpp"
#include "texts.hpp"
#include "validation.hpp"

namespace quillpost::jmap {

using contracts::JsonValue;
using contracts::ProviderError;
using contracts::ProviderResult;

namespace {

ProviderError conflict() { return ProviderError(ProviderError::Conflict{}); }

// Reads a required string member; an absent one and one of another type fail alike.
[[nodiscard]] ProviderResult<std::string> text_member(const JsonValue& answer, std::string_view name) {
    const JsonValue* member = answer.find(name);
    if (member == nullptr || member->if_string() == nullptr) return std::unexpected(protocol(texts::kResultFieldMissing));
    return *member->if_string();
}

// The ids of the "added" entries ({"id", "index"} objects) of a queryChanges answer.
[[nodiscard]] ProviderResult<std::vector<std::string>> added_ids(const JsonValue& answer) {
    // Unlike "removed", the entries here are objects, so the ids have to be picked out one by one.
    // One malformed entry fails the whole answer, as dropping it would lose an email.
    const JsonValue* added = answer.find("added");
    if (added == nullptr || added->if_array() == nullptr) {
        return std::unexpected(protocol(texts::kQueryDeltaMissingAdded));
    }
    std::vector<std::string> ids;
    ids.reserve(added->if_array()->size());
    for (const auto& entry : *added->if_array()) {
        const JsonValue* id = entry.if_object() != nullptr ? entry.find("id") : nullptr;
        if (id == nullptr || id->if_string() == nullptr) return std::unexpected(protocol(texts::kResultFieldMissing));
        ids.push_back(*id->if_string());
    }
    return ids;
}

// Filter and sort must be those of the query that gave the state `since`, because a query state
// says nothing about another query. Listing and delta both build their request here.
JsonValue query_changes_arguments(const MailboxQuery& query, std::string_view since) {
    return JsonValue(JsonValue::Object{{"calculateTotal", JsonValue(true)},
                                       {"filter", query.filter},
                                       {"maxChanges", JsonValue(kQueryChangesLimit)},
                                       {"sinceQueryState", JsonValue(since)},
                                       {"sort", query.sort}});
}

// The Email state before the listing starts.
[[nodiscard]] ProviderResult<std::string> email_state(const JmapConnection& connection, std::string_view account_id,
                                        const contracts::CancelToken& cancel) {
    // An empty id list makes the server return no emails, only the account's current state.
    auto answer = jmap_api_call(connection, account_id, "Email/get",
                                JsonValue(JsonValue::Object{{"ids", JsonValue(JsonValue::Array{})},
                                                            {"properties", JsonValue(JsonValue::Array{"id"})}}),
                                {}, cancel);
    if (!answer) return std::unexpected(answer.error());
    return text_member(*answer, "state");
}

// One page of the listing: the query state it was taken from, its ids and the number of emails in
// the whole query.
struct QueryPage {
    std::string state;
    std::vector<std::string> ids;
    std::uint64_t total = 0;
};

[[nodiscard]] ProviderResult<QueryPage> query_page(const JmapConnection& connection, std::string_view account_id,
                                     const MailboxQuery& query, std::uint64_t position,
                                     const contracts::CancelToken& cancel) {
    auto answer = jmap_api_call(connection, account_id, "Email/query",
                                JsonValue(JsonValue::Object{{"calculateTotal", JsonValue(true)},
                                                            {"filter", query.filter},
                                                            {"limit", JsonValue(kQueryPageSize)},
                                                            {"position", JsonValue(position)},
                                                            {"sort", query.sort}}),
                                {}, cancel);
    if (!answer) return std::unexpected(answer.error());
    QueryPage page;
    auto state = text_member(*answer, "queryState");
    if (!state) return std::unexpected(state.error());
    page.state = std::move(*state);
    auto ids = json_object_field(*answer, "ids");
    if (!ids) return std::unexpected(ids.error());
    page.ids = std::move(*ids);
    const JsonValue* total = answer->find("total");
    const auto* number = total != nullptr ? total->if_number() : nullptr;
    const auto* value = number != nullptr ? std::get_if<std::uint64_t>(&number->storage()) : nullptr;
    // Without a total the listing could not tell a short page from the last one, so the answer is
    // refused.
    if (value == nullptr) return std::unexpected(protocol(texts::kQueryTotalMissing));
    page.total = *value;
    return page;
}

// How a listing goes on when a page came from a newer query state than the pages before it: with the emails that
// arrived meanwhile, or (none) from the start, because an email left the query and positions moved back.
[[nodiscard]] ProviderResult<std::optional<std::vector<std::string>>> arrivals_between(const JmapConnection& connection,
                                                                         std::string_view account_id,
                                                                         const MailboxQuery& query,
                                                                         std::string_view pinned,
                                                                         std::string_view current,
                                                                         const contracts::CancelToken& cancel) {
    // Asks for the changes from the pinned state onwards; `current`, the state of the page just
    // read, is used only to check how far the answer reaches.
    auto answer = jmap_api_call(connection, account_id, "Email/queryChanges", query_changes_arguments(query, pinned),
                                {}, cancel);
    if (!answer) {
        // The server cannot tell the changes from that state, which is answered with a restart.
        // Other errors end the listing.
        if (answer.error().kind() == contracts::ProviderErrorKind::Conflict) {
            return std::optional<std::vector<std::string>>{};
        }
        return std::unexpected(answer.error());
    }
    auto removed = json_object_field(*answer, "removed");
    if (!removed) return std::unexpected(removed.error());
    auto added = added_ids(*answer);
    if (!added) return std::unexpected(added.error());
    auto reached = text_member(*answer, "newQueryState");
    if (!reached) return std::unexpected(reached.error());
    // An email that left the query, or a change newer than the page, leaves the positions uncertain. An id both
    // removed and added is an arrival (servers may name new mail in both lists).
    std::erase_if(*removed, [&](const std::string& id) { return std::ranges::find(*added, id) != added->end(); });
    // With "removed" [a, b] and "added" [b, c], b is dropped and a remains, so the listing starts
    // over. With "removed" [b] nothing remains, and b and c are returned as arrivals, provided the
    // answer ends at exactly the page's state.
    if (!removed->empty() || *reached != current) return std::optional<std::vector<std::string>>{};
    return std::optional<std::vector<std::string>>{std::move(*added)};
}

void append_unique(std::vector<std::string>& ids, std::set<std::string, std::less<>>& seen,
                   std::vector<std::string> more) {
    // Adds each id at its first appearance only, so `ids` keeps that order and `seen` must hold
    // exactly what `ids` holds.
    for (auto& id : more) {
        if (seen.insert(id).second) ids.push_back(std::move(id));
    }
}

// Keeps the order of the rest.
void remove_ids(std::vector<std::string>& ids, const std::set<std::string, std::less<>>& gone) {
    std::erase_if(ids, [&](const std::string& id) { return gone.contains(id); });
}

}  // namespace

// Builds the one query used for first listing, later deltas and catching up within a listing. A
// start date becomes part of the filter, so another date makes another query, with states of its
// own.
MailboxQuery jmap_mailbox_query(std::string_view mailbox_id, const std::optional<contracts::DateTime>& start) {
    JsonValue::Object filter{{"inMailbox", JsonValue(mailbox_id)}};
    if (start) filter.emplace("after", JsonValue(contracts::format_rfc3339(*start)));
    // The listing depends on newest first: arrivals shift known emails to later positions, where
    // they repeat, instead of hiding unread ones.
    JsonValue sort(JsonValue::Array{
        JsonValue(JsonValue::Object{{"isAscending", JsonValue(false)}, {"property", JsonValue("receivedAt")}})});
    return MailboxQuery{JsonValue(std::move(filter)), std::move(sort)};
}

// Combines two change logs: queryChanges for what entered or left this query, and Email/changes
// for updated emails. Each has its own state, and both new states are returned for the next round.
ProviderResult<MailboxChanges> jmap_mailbox_delta(const JmapConnection& connection, std::string_view account_id,
                                                  const MailboxQuery& query, std::string_view query_state,
                                                  std::string_view email_state_in,
                                                  const contracts::CancelToken& cancel) {
    MailboxChanges changes;
    auto answer = jmap_api_call(connection, account_id, "Email/queryChanges",
                                query_changes_arguments(query, query_state), {}, cancel);
    if (!answer) return std::unexpected(answer.error());
    auto added = added_ids(*answer);
    if (!added) return std::unexpected(added.error());
    changes.added = std::move(*added);
    auto removed = json_object_field(*answer, "removed");
    if (!removed) return std::unexpected(removed.error());
    changes.removed = std::move(*removed);

    // Advances with each page of Email/changes; what it holds after the last page becomes the new
    // Email state.
    std::string state(email_state_in);
    for (std::size_t request = 0;; ++request) {
        auto page = jmap_api_call(connection, account_id, "Email/changes",
                                  JsonValue(JsonValue::Object{{"maxChanges", JsonValue(kEmailChangesPage)},
                                                              {"sinceState", JsonValue(state)}}),
                                  {}, cancel);
        if (!page) return std::unexpected(page.error());
        auto updated = json_object_field(*page, "updated");
        if (!updated) return std::unexpected(updated.error());
        // A set, since one email can be updated in several pages. These ids come from the whole
        // account, so the caller still has to filter by mailbox.
        changes.changed.insert(updated->begin(), updated->end());
        auto next = text_member(*page, "newState");
        if (!next) return std::unexpected(next.error());
        const JsonValue* more = page->find("hasMoreChanges");
        if (more == nullptr || more->if_bool() == nullptr) {
            return std::unexpected(protocol(texts::kChangeMarkerMissing));
        }
        // More changes promised under an unchanged state would make the next request identical to
        // this one, so the loop stops with an error.
        if (*more->if_bool() && *next == state) return std::unexpected(protocol(texts::kChangesNoProgress));
        state = std::move(*next);
        if (!*more->if_bool()) break;
        // Reached only when more changes are waiting, so a last page that uses up the final
        // allowed request still succeeds. Past the bound the delta is given up as Conflict and no
        // partial state is returned.
        if (request + 1 >= kMaxEmailChangesRequests) return std::unexpected(conflict());
    }
    auto new_query_state = text_member(*answer, "newQueryState");
    if (!new_query_state) return std::unexpected(new_query_state.error());
    changes.query_state = std::move(*new_query_state);
    changes.email_state = std::move(state);
    return changes;
}

// Lists all ids of the query under a pinned query state. When the state moves between pages, the
// listing either takes in the arrivals and goes on or starts over, up to kMaxListingRestarts
// times.
ProviderResult<MailboxChanges> jmap_mailbox_listing(const JmapConnection& connection, std::string_view account_id,
                                                    const MailboxQuery& query,
                                                    const contracts::CancelToken& cancel) {
    // Read before the first page and kept across restarts. An email updated during the listing is
    // then reported again by the next delta; a state read afterwards would hide that update.
    auto state = email_state(connection, account_id, cancel);
    if (!state) return std::unexpected(state.error());
    for (std::size_t attempt = 0; attempt <= kMaxListingRestarts; ++attempt) {
        // Everything gathered belongs to one attempt; a restart drops the ids, the pinned state
        // and the position together.
        MailboxChanges listing;
        listing.email_state = *state;
        std::set<std::string, std::less<>> seen;
        std::optional<std::string> pinned;
        std::uint64_t position = 0;
        bool restart = false;
        while (!restart) {
            auto page = query_page(connection, account_id, query, position, cancel);
            if (!page) return std::unexpected(page.error());
            // Bounds the memory and the number of pages before more of them are fetched.
            if (page->total > kMaxQueryTotal) {
                return std::unexpected(protocol(texts::kSyncWindowTooLarge));
            }
            if (pinned && *pinned != page->state) {
                auto arrivals = arrivals_between(connection, account_id, query, *pinned, page->state, cancel);
                if (!arrivals) return std::unexpected(arrivals.error());
                if (!*arrivals) {
                    restart = true;
                    break;
                }
                // New mail sits before the position in a newest-first query: the next pages repeat a few ids
                // already listed, and never skip one.
                append_unique(listing.added, seen, std::move(**arrivals));
            }
            // Moves to the newest state accounted for, so a later page is compared with this one
            // and not with the first.
            pinned = page->state;
            // An empty page before the end would leave the position where it is and ask the same
            // again. For an empty mailbox both numbers are 0, and the listing ends below.
            if (page->ids.empty() && position < page->total) {
                return std::unexpected(protocol(texts::kQueryNoProgress));
            }
            // Counts every id received, repeated ones too, because it is an index into the
            // server's list and not the size of ours. Say 200 ids are read and 3 emails arrive:
            // the page at 200 starts with the 3 ids last seen at 197 to 199. They are dropped as
            // seen, yet they advance the position.
            position += page->ids.size();
            append_unique(listing.added, seen, std::move(page->ids));
            // With a total of 450 and pages of 200, 200 and 50 ids, the third page ends the
            // listing. Its state goes into the result, matching the ids gathered.
            if (position >= page->total) {
                listing.query_state = std::move(page->state);
                return listing;
            }
        }
    }
    // The mailbox kept changing in ways that moved positions through every attempt.
    return std::unexpected(conflict());
}

namespace {

// Whether a token continues exactly this sync: same account, folder and kind of window, the same
// number of days, and a bound that has not moved back.
bool token_fits(const MailSyncToken& token, std::string_view account, const contracts::RemoteRef& folder,
                const contracts::SyncWindow& window, const std::optional<contracts::DateTime>& bound) {
    if (token.version != 1 || token.account != account || token.folder != folder.remote_id) return false;
    if (window.index() != token.window.index()) return false;
    const auto* days = std::get_if<contracts::SyncWindowDays>(&window);
    // Reading the token's days is allowed here because the comparison above has shown that both
    // windows hold the same alternative.
    if (days != nullptr && days->value != std::get<contracts::SyncWindowDays>(token.window).value) return false;
    if (token.cutoff.has_value() != bound.has_value()) return false;
    // A token with cutoff day 10 fits a bound at day 20, since everything from day 20 on was
    // covered. The reverse does not fit: mail of days 10 to 19 was never listed.
    return !bound || *token.cutoff <= *bound;
}

// Where the query starts: an explicit bound wins over the window, a window in days counts back
// from now, and any other window has no start and takes the whole mailbox.
std::optional<contracts::DateTime> window_start(const JmapConnection& connection, const contracts::SyncWindow& window,
                                                const std::optional<contracts::DateTime>& bound) {
    if (bound) return bound;
    if (const auto* days = std::get_if<contracts::SyncWindowDays>(&window)) {
        const contracts::DateTime now = connection.http->now();
        // 30 days go back 30 * 86400 = 2,592,000 seconds. The day count is widened to 64 bits
        // before it is multiplied, so a large one does not overflow 32 bits.
        return contracts::DateTime::from_unix(now.unix_seconds() - std::int64_t{days->value} * 86400,
                                              now.nanosecond());
    }
    return std::nullopt;
}

}  // namespace

ProviderResult<contracts::MailDelta> jmap_mailbox_sync(contracts::LocalId local_account,
                                                       const JmapConnection& connection,
                                                       const contracts::RemoteRef& folder,
                                                       const std::optional<std::string>& token,
                                                       const contracts::SyncWindow& window,
                                                       const std::optional<contracts::DateTime>& bound,
                                                       const contracts::CancelToken& cancel) {
    if (auto checked = check_remote_item_id(local_account, folder); !checked) return std::unexpected(checked.error());
    auto name = resolve_remote_item(local_account, connection.session, folder);
    if (!name) return std::unexpected(name.error());
    const std::string account(name->account_id);
    const std::string mailbox(name->object_id);

    std::optional<MailSyncToken> previous;
    if (token) {
        previous = read_mail_sync_token(*token);
        // An unreadable token and one of another sync are both Conflict, before any request for
        // mail is sent.
        if (!previous || !token_fits(*previous, account, folder, window, bound)) return std::unexpected(conflict());
    }
    // A continued sync keeps the start saved in its token. Computing it anew from the clock would
    // change the filter with every call, and the saved query state would belong to another query.
    const std::optional<contracts::DateTime> start =
        previous && previous->after ? previous->after : window_start(connection, window, bound);
    const MailboxQuery query = jmap_mailbox_query(mailbox, start);

    // The listing leaves `removed` and `changed` empty, so on a first sync the later steps for
    // them have nothing to do.
    auto found = previous ? jmap_mailbox_delta(connection, account, query, previous->query, previous->email, cancel)
                          : jmap_mailbox_listing(connection, account, query, cancel);
    if (!found) return std::unexpected(found.error());
    MailboxChanges& changes = *found;

    // An email reported both removed and added is in the query now. Servers report new mail that way too (RFC 8620
    // lets "removed" name ids that were never in the old results), so it goes out with its whole summary: taking it
    // for a mere change of a known message would lose a message the caller has never seen.
    std::set<std::string, std::less<>> added_set(changes.added.begin(), changes.added.end());
    remove_ids(changes.removed, added_set);

    contracts::MailDelta delta;
    auto fresh = jmap_email_get_chunks(local_account, connection, account, changes.added, cancel);
    if (!fresh) return std::unexpected(fresh.error());
    for (auto& email : *fresh) {
        // The email may have left the mailbox between the query and this fetch. The bound is
        // checked as well, because the query starts at the token's date, which can be earlier than
        // today's bound.
        if (!email.in_mailbox(mailbox) || (bound && email.received_at < *bound)) continue;
        delta.messages.push_back(jmap_message_summary(std::move(email), folder, account));
    }

    // Emails that go out with a whole summary already carry their current flags, so an update of
    // the same email is not fetched or reported a second time.
    std::set<std::string, std::less<>> still_added(changes.added.begin(), changes.added.end());
    std::vector<std::string> changed;
    for (const auto& id : changes.changed) {
        if (!still_added.contains(id)) changed.push_back(id);
    }
    auto updated = jmap_email_get_chunks(local_account, connection, account, changed, cancel);
    if (!updated) return std::unexpected(updated.error());
    for (const auto& email : *updated) {
        // The updates cover the whole account, so emails of other mailboxes and those older than
        // the query's start are dropped here; the caller was not given them by this sync.
        if (!email.in_mailbox(mailbox) || (start && email.received_at < *start) ||
            (bound && email.received_at < *bound)) {
            continue;
        }
        // Carries the complete current flags and keywords, not a difference from the earlier ones.
        delta.changes.push_back(contracts::MessageChange{
            contracts::RemoteRef{local_account, qualified_jmap_id(account, email.id), std::nullopt},
            flags_from_keywords(email), custom_keywords(email)});
    }

    // Reported by id alone, without asking the server about them: leaving this query can mean
    // deletion or a move to another mailbox.
    for (const auto& id : changes.removed) delta.removed.push_back(qualified_jmap_id(account, id));

    // Built last, after every fetch has succeeded. A failure above returns no checkpoint, and the
    // caller can repeat the sync from its old token without losing changes.
    MailSyncToken next;
    next.account = account;
    next.folder = folder.remote_id;
    next.window = window;
    // Saves the start actually used, so that the next sync builds the same filter.
    next.after = start;
    next.query = std::move(changes.query_state);
    next.email = std::move(changes.email_state);
    // The current bound, which may be later than the old token's; from here on a bound earlier
    // than this one no longer fits.
    next.cutoff = bound;
    delta.checkpoint = write_mail_sync_token(next);
    return delta;
}

}  // namespace quillpost::jmap
