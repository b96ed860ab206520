/*
 * Turns flag, keyword and mailbox changes into JMAP patches and sends them, as well as
 * destructions, through Email/set. The sending functions first resolve the whole message list into
 * ids grouped by JMAP account, then walk the groups in chunks, so a reference that does not
 * resolve fails before the first write. After each set the answer is checked id by id, and the
 * first error ends the walk without undoing earlier chunks. Filing into a mailbox is only another
 * patch, handed to the same update path that flags and keywords use.
 */
#include "mail_changes.hpp"

#include <map>
#include <set>

#include "errors.hpp"
#include "identifiers.hpp"
#include "method_errors.hpp"
#include "texts.hpp"
#include "validation.hpp"

namespace quillpost::jmap {

using contracts::JsonValue;
using contracts::ProviderResult;

namespace {

// Object ids by JMAP account, accounts in ascending byte order, ids in the order given (duplicates kept).
using IdsByAccount = std::map<std::string, std::vector<std::string>, std::less<>>;

// One reference that fails to resolve discards the whole grouping, so a caller can't act on half a
// list. Within an account the ids keep the order of the input: b1, a1, b2 become a: [a1] and b:
// [b1, b2].
[[nodiscard]] ProviderResult<IdsByAccount> group_by_account(contracts::LocalId local_account,
                                                            const JmapConnection& connection,
                                                            std::span<const contracts::RemoteRef> messages) {
    IdsByAccount groups;
    for (const auto& message : messages) {
        auto name = resolve_remote_item(local_account, connection.session, message);
        if (!name) return std::unexpected(name.error());
        groups[std::string(name->account_id)].emplace_back(name->object_id);
    }
    return groups;
}

// Calls `step` with one account and a slice of its ids at a time and stops at the first failure,
// which it returns unchanged. With no groups it succeeds without calling `step`, so an empty
// message list sends nothing.
template <class Step>
[[nodiscard]] ProviderResult<void> for_each_chunk(const JmapConnection& connection, const IdsByAccount& groups,
                                                  Step step) {
    // The floor of 1 keeps the loop below moving when the session states a limit of 0. With a
    // limit of 500, 1200 ids go out as 0 to 499, 500 to 999 and 1000 to 1199.
    const std::size_t chunk = std::max<std::uint64_t>(1, connection.session.max_objects_in_set);
    for (const auto& [account, ids] : groups) {
        for (std::size_t begin = 0; begin < ids.size(); begin += chunk) {
            const std::size_t end = std::min(ids.size(), begin + chunk);
            // The slice points into `groups`, so a step must not keep it beyond its own call.
            std::span<const std::string> part(ids.data() + begin, end - begin);
            if (auto done = step(account, part); !done) return done;
        }
    }
    return {};
}

// The account's Email state, from an Email/get of no ids: the guard of the change that follows.
[[nodiscard]] ProviderResult<std::string> email_state(const JmapConnection& connection, std::string_view account,
                                                      const contracts::CancelToken& cancel) {
    JsonValue::Object arguments{{"ids", JsonValue(JsonValue::Array{})},
                                {"properties", JsonValue(JsonValue::Array{JsonValue(std::string("id"))})}};
    auto answer = jmap_api_call(connection, account, "Email/get", JsonValue(std::move(arguments)), {}, cancel);
    if (!answer) return std::unexpected(answer.error());
    return json_string_field(*answer, "state");
}

// In a JMAP patch null removes the member at the path, where false would be stored as a value.
// Assigning over an earlier entry makes the last write for a keyword win, which
// jmap_keywords_patch relies on.
void put_keyword(JsonValue::Object& patch, std::string_view keyword, bool set) {
    patch.insert_or_assign("keywords/" + json_pointer_escape(keyword), set ? JsonValue(true) : JsonValue(nullptr));
}

}  // namespace

JsonValue::Object jmap_flags_patch(const contracts::FlagsPatch& flags) {
    JsonValue::Object patch;
    // Each flag has three states, so the table points at the optionals themselves: absent leaves
    // the keyword alone, true sets it and false clears it. A patch with seen true and flagged
    // false yields "keywords/$seen": true and "keywords/$flagged": null, and names no other
    // keyword.
    const std::pair<const std::optional<bool>*, std::string_view> table[] = {
        {&flags.seen, "$seen"},           {&flags.flagged, "$flagged"}, {&flags.answered, "$answered"},
        {&flags.forwarded, "$forwarded"}, {&flags.draft, "$draft"},     {&flags.deleted, "$qp_deleted"},
        {&flags.junk, "$junk"},
    };
    for (const auto& [value, keyword] : table) {
        if (*value) put_keyword(patch, keyword, **value);
    }
    // Tests whether the flag is present, not its value: junk set to false must still come in here,
    // to clear "$junk" above and set "$notjunk".
    if (flags.junk) put_keyword(patch, "$notjunk", !*flags.junk);
    return patch;
}

ProviderResult<JsonValue::Object> jmap_keywords_patch(std::span<const std::string> add,
                                                      std::span<const std::string> remove) {
    JsonValue::Object patch;
    // The order of the two lists is the rule for a keyword in both: the removal runs second and
    // overwrites the addition under the same path. Two spellings that normalise to one keyword
    // also end as one entry.
    for (const auto& [list, set] : {std::pair{add, true}, std::pair{remove, false}}) {
        for (const auto& keyword : list) {
            auto normal = normalize_mail_keyword(keyword);
            if (!normal) return std::unexpected(normal.error());
            put_keyword(patch, *normal, set);
        }
    }
    return patch;
}

ProviderResult<void> jmap_update_emails(contracts::LocalId local_account, const JmapConnection& connection,
                                        std::span<const contracts::RemoteRef> messages, const JsonValue::Object& patch,
                                        const contracts::CancelToken& cancel) {
    auto groups = group_by_account(local_account, connection, messages);
    if (!groups) return std::unexpected(groups.error());
    return for_each_chunk(connection, *groups, [&](const std::string& account, std::span<const std::string> ids) {
        // Read anew for each chunk, because the set of the chunk before has itself moved the
        // account's Email state. One state read for the whole run would make the second chunk
        // conflict with the first.
        auto state = email_state(connection, account, cancel);
        if (!state) return ProviderResult<void>(std::unexpected(state.error()));
        JsonValue::Object update;
        for (const auto& id : ids) update.insert_or_assign(id, JsonValue(patch));
        JsonValue::Object arguments{{"ifInState", JsonValue(std::move(*state))}, {"update", JsonValue(std::move(update))}};
        // The arguments are passed as a copy here, since the second attempt below needs them
        // again.
        auto answer = jmap_api_call(connection, account, "Email/set", JsonValue(arguments), {}, cancel);
        // A server that refuses the guard itself (not its state: that is a Conflict) gets the change without it.
        if (!answer && answer.error() == protocol(texts::kServerRejectedOperation)) {
            arguments.erase("ifInState");
            answer = jmap_api_call(connection, account, "Email/set", JsonValue(std::move(arguments)), {}, cancel);
        }
        if (!answer) return ProviderResult<void>(std::unexpected(answer.error()));
        // Email/set can change some emails and refuse others in one answer, so a successful call
        // alone proves nothing about a single id.
        for (const auto& id : ids) {
            if (auto confirmed = check_set_answer(*answer, "updated", "notUpdated", id, false); !confirmed) {
                return confirmed;
            }
        }
        return ProviderResult<void>{};
    });
}

ProviderResult<void> jmap_destroy_emails(contracts::LocalId local_account, const JmapConnection& connection,
                                         std::span<const contracts::RemoteRef> messages,
                                         const contracts::CancelToken& cancel) {
    auto groups = group_by_account(local_account, connection, messages);
    if (!groups) return std::unexpected(groups.error());
    return for_each_chunk(connection, *groups, [&](const std::string& account, std::span<const std::string> ids) {
        JsonValue::Array destroy;
        for (const auto& id : ids) destroy.emplace_back(id);
        auto answer =
            jmap_api_call(connection, account, "Email/set",
                          JsonValue(JsonValue::Object{{"destroy", JsonValue(std::move(destroy))}}), {}, cancel);
        if (!answer) return ProviderResult<void>(std::unexpected(answer.error()));
        for (const auto& id : ids) {
            if (auto confirmed = check_set_answer(*answer, "destroyed", "notDestroyed", id, true); !confirmed) {
                return confirmed;
            }
        }
        return ProviderResult<void>{};
    });
}

// Checks the account of every message in a pass of its own before building the patch, so a mixed
// list is refused while nothing has changed yet.
ProviderResult<void> jmap_file_emails(contracts::LocalId local_account, const JmapConnection& connection,
                                      std::span<const contracts::RemoteRef> messages,
                                      const contracts::RemoteRef& target, MailboxChange change,
                                      const contracts::CancelToken& cancel) {
    auto mailbox = resolve_remote_item(local_account, connection.session, target);
    if (!mailbox) return std::unexpected(mailbox.error());
    for (const auto& message : messages) {
        auto name = resolve_remote_item(local_account, connection.session, message);
        if (!name) return std::unexpected(name.error());
        if (name->account_id != mailbox->account_id) {
            return std::unexpected(unsupported_capability(change == MailboxChange::Move ? texts::kMoveBetweenAccounts
                                                                                        : texts::kCopyBetweenAccounts));
        }
    }
    JsonValue::Object patch;
    // Move writes the whole "mailboxIds" object, which takes the email out of every other mailbox;
    // Copy writes one member below it and leaves the rest. For an email in A and B with target C,
    // Move ends with C alone and Copy with A, B and C.
    if (change == MailboxChange::Move) {
        patch.emplace("mailboxIds", JsonValue(JsonValue::Object{{std::string(mailbox->object_id), JsonValue(true)}}));
    } else {
        patch.emplace("mailboxIds/" + json_pointer_escape(mailbox->object_id), JsonValue(true));
    }
    return jmap_update_emails(local_account, connection, messages, patch, cancel);
}

}  // namespace quillpost::jmap
