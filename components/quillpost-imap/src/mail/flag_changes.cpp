#include "mail/flag_changes.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mail/flag_names.hpp"
#include "mail/mailbox.hpp"
#include "protocol/fetch.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "texts.hpp"

namespace quillpost::imap {
namespace {

using contracts::ProviderResult;

// A change is readied in at most as many mailboxes as the account keeps sessions for; one of more mailboxes opens
// the others itself.
constexpr std::size_t kMostReadiedMailboxes = 2;

struct FlagRow {
    std::optional<bool> contracts::FlagsPatch::*member;
    std::string_view name;
};

// The order in which the stores go out; draft and deleted come before the two keyword-borne flags.
constexpr std::array<FlagRow, 7> kFlagRows{{
    {&contracts::FlagsPatch::seen, "\\Seen"},
    {&contracts::FlagsPatch::flagged, "\\Flagged"},
    {&contracts::FlagsPatch::answered, "\\Answered"},
    {&contracts::FlagsPatch::draft, "\\Draft"},
    {&contracts::FlagsPatch::deleted, "\\Deleted"},
    {&contracts::FlagsPatch::forwarded, "$Forwarded"},
    {&contracts::FlagsPatch::junk, "$Junk"},
}};

// The mod-sequences a mailbox's stores took, as their answers give them (each changed message's MODSEQ, even of a
// silent store, where the session asked for mod-sequences), and whether anything else was seen to change there;
// `named`: the UIDs of the set that the answers named (changed, or changed by another client meanwhile), which the
// mailbox therefore holds.
struct OwnModseqs {
    std::vector<std::uint64_t> taken;
    std::uint64_t highest = 0;  // the selection's HIGHESTMODSEQ, then the last one taken
    bool foreign = false;
    std::vector<std::uint32_t> named;
};

// Runs `change` on the UIDs of the messages that each mailbox still holds. A STORE on a UID that another client
// expunged or moved away answers OK and changes nothing, so the messages are looked for (one search of their UID
// sets): the others are changed, and then the call fails NotFound, so that the change is reported as not made. A
// conditional store names every message it changed, so it goes first, on all of them, and only those it did not name
// (none, unless some already had the change or are gone) are looked for after it.
// With `as_stored`, the change is one the store already holds: where the mailbox keeps mod-sequences its stores
// are conditional on the selection's HIGHESTMODSEQ, and when the mod-sequences after it up to the last one they
// took are theirs and no other's, the account notes them, so that the folder's next read starts past them instead
// of reading every changed flag back.
[[nodiscard]] ProviderResult<void> for_each_present_message(
    const ImapAccount& account, std::span<const contracts::RemoteRef> messages, bool as_stored,
    const contracts::CancelToken& cancel,
    const std::function<ProviderResult<void>(ImapClient&, std::span<const std::uint32_t>, bool, OwnModseqs&)>& change) {
    bool missing = false;
    const auto present_only = [&](SelectedFolder& selected, std::string_view mailbox,
                                  std::span<const std::uint32_t> uids) -> ProviderResult<void> {
        ImapClient& client = selected.session.client();
        // Of `asked`, whether the mailbox holds them all (the others' absence noted as missing), and those it holds.
        const auto look_for = [&](std::span<const std::uint32_t> asked) -> ProviderResult<std::vector<std::uint32_t>> {
            if (asked.empty()) return std::vector<std::uint32_t>{};
            auto found = search_uids(client, asked);
            if (!found) return std::unexpected(found.error());
            std::vector<std::uint32_t> present;
            std::ranges::set_intersection(asked, *found, std::back_inserter(present));
            if (present.size() != asked.size()) missing = true;
            return present;
        };
        const bool conditional = as_stored && selected.highest_modseq.has_value();
        OwnModseqs own;
        own.highest = conditional ? *selected.highest_modseq : 0;
        const std::uint64_t since = own.highest;
        if (conditional) {
            if (auto changed = change(client, uids, conditional, own); !changed) return changed;
            std::ranges::sort(own.named);
            std::vector<std::uint32_t> unnamed;
            std::ranges::set_difference(uids, own.named, std::back_inserter(unnamed));
            if (auto looked = look_for(unnamed); !looked) return std::unexpected(looked.error());
        } else {
            auto present = look_for(uids);
            if (!present) return std::unexpected(present.error());
            if (present->empty()) return {};
            if (auto changed = change(client, *present, conditional, own); !changed) return changed;
        }
        if (!conditional || own.foreign || own.taken.empty()) return {};
        // A STORE's mod-sequences are its own (another session's store takes others): when those taken fill every
        // one from the selection's up to the last, no other client changed a flag in the mailbox meanwhile. (A
        // message delivered meanwhile has a UID the folder's next read takes in whole.)
        std::ranges::sort(own.taken);
        own.taken.erase(std::ranges::unique(own.taken).begin(), own.taken.end());
        if (own.taken.front() == since + 1 && own.taken.back() - since == own.taken.size()) {
            account.note_own_flag_changes(std::string(mailbox), selected.validity, since, own.taken.back());
        }
        return {};
    };
    auto changed = for_each_selected_mailbox(account, messages, cancel, present_only, true);
    if (!changed) return changed;
    if (missing) return std::unexpected(contracts::ProviderError(contracts::ProviderError::NotFound{}));
    return {};
}

// One silent store of the names on the UIDs, in as many commands as their sets take. With `conditional`, each store
// is made only on the messages unchanged since the last mod-sequence `own` knows of (the selection's, or the last
// one of these stores took), and `own` gathers the mod-sequences they take; messages another client changed
// meanwhile (the server names them MODIFIED) are stored again unconditionally, the user's change being theirs too,
// and what the mailbox took is then not the account's own alone.
[[nodiscard]] ProviderResult<void> store(ImapClient& client, std::span<const std::uint32_t> uids, bool set,
                                         std::span<const std::string_view> names, bool conditional, OwnModseqs& own) {
    const std::string item = silent_store_item(set, names);
    // The sets leave room on the command line for the item, however many keywords it names, and the condition.
    constexpr std::size_t kCondition = sizeof("(UNCHANGEDSINCE 9223372036854775807) ");
    const std::size_t used = item.size() + (conditional ? kCondition : 0);
    const std::size_t room = used < kMaxUidSetBytes / 2 ? kMaxUidSetBytes - used : kMaxUidSetBytes / 2;
    for (const std::string& uid_set : compact_uid_sets(uids, room)) {
        const std::string condition =
            conditional ? "(UNCHANGEDSINCE " + std::to_string(own.highest) + ") " : std::string();
        auto answer = client.run("UID STORE " + uid_set + " " + condition + item);
        if (!answer) return std::unexpected(imap_error_to_provider(answer.error()));
        if (!conditional) continue;
        for (auto& response : answer->untagged) {
            auto items = read_fetch(response);
            if (!items) continue;
            // A silent store answers with the UID and MODSEQ of each message it changed; flags in an answer, or a
            // message outside the set, are another client's change announced meanwhile.
            const bool ours = items->uid && std::ranges::binary_search(uids, *items->uid);
            if (ours) own.named.push_back(*items->uid);
            if (!ours || !items->modseq || items->flags) {
                own.foreign = true;
            } else {
                own.taken.push_back(*items->modseq);
                own.highest = std::max(own.highest, *items->modseq);
            }
        }
        auto code = response_code(answer->completion.text);
        if (!code || !contracts::text::iequals_ascii(code->name, "MODIFIED")) continue;
        own.foreign = true;
        auto modified = expand_uid_set(code->arguments, uids.size());
        if (!modified) return std::unexpected(contracts::protocol_error(texts::kUnreadableResponse));
        std::ranges::sort(*modified);
        modified->erase(std::ranges::unique(*modified).begin(), modified->end());
        own.named.insert(own.named.end(), modified->begin(), modified->end());
        for (const std::string& again : compact_uid_sets(*modified, room)) {
            auto stored = client.run("UID STORE " + again + " " + item);
            if (!stored) return std::unexpected(imap_error_to_provider(stored.error()));
        }
    }
    return {};
}

}  // namespace

ProviderResult<void> imap_set_flags(const ImapAccount& account, std::span<const contracts::RemoteRef> messages,
                                    const contracts::FlagsPatch& patch, bool as_stored,
                                    const contracts::CancelToken& cancel) {
    const auto change = [&](ImapClient& client, std::span<const std::uint32_t> uids,
                            bool conditional, OwnModseqs& own) -> ProviderResult<void> {
        for (const auto& row : kFlagRows) {
            const auto& value = patch.*row.member;
            if (!value) continue;
            const std::array<std::string_view, 1> name{row.name};
            if (auto stored = store(client, uids, *value, name, conditional, own); !stored) return stored;
        }
        return {};
    };
    return for_each_present_message(account, messages, as_stored, cancel, change);
}

ProviderResult<void> imap_prepare_flag_changes(const ImapAccount& account,
                                               std::span<const contracts::RemoteRef> folders,
                                               const contracts::CancelToken& cancel) {
    // A readying under way (of another change) is not waited for: this change then opens its mailboxes itself.
    auto readying = account.try_readying_lock();
    if (!readying) return {};
    std::vector<std::string_view> mailboxes;
    for (const auto& folder : folders) {
        if (auto checked = check_folder_ref(account, folder); !checked) return std::unexpected(checked.error());
        if (std::ranges::find(mailboxes, folder.remote_id) == mailboxes.end()) mailboxes.push_back(folder.remote_id);
    }
    if (mailboxes.size() > kMostReadiedMailboxes) mailboxes.resize(kMostReadiedMailboxes);
    // Each mailbox on a session of its own, held until all are selected: a kept one, or else a new sign-in, which
    // the change would make itself once stored (a round's reads hold the kept session just after a move, say) and
    // which here overlaps the change's write instead of coming after it. One that fails leaves the change to it.
    std::vector<ImapSession> readied;
    for (std::string_view mailbox : mailboxes) {
        auto name = quoted(mailbox);
        if (!name) return std::unexpected(imap_error_to_provider(name.error()));
        auto opened = account.open_imap_session(cancel, *name);
        if (!opened) break;
        auto selected = select_on_session(std::move(*opened), mailbox);
        if (!selected) return std::unexpected(selected.error());
        if (Selection* selection = selected->session.client().selection()) {
            selection->continued_by = std::string(kReadiedSelection);
        }
        readied.push_back(std::move(selected->session));
    }
    return {};  // the sessions are kept again, each with its mailbox selected, before the change may go on
}

ProviderResult<void> imap_set_keywords(const ImapAccount& account, std::span<const contracts::RemoteRef> messages,
                                       std::span<const std::string> add, std::span<const std::string> remove,
                                       const contracts::CancelToken& cancel) {
    for (const auto& list : {add, remove}) {
        for (const auto& keyword : list) {
            if (!is_valid_keyword(keyword)) return std::unexpected(contracts::protocol_error(texts::kInvalidKeyword));
        }
    }
    const std::vector<std::string_view> added(add.begin(), add.end());
    const std::vector<std::string_view> removed(remove.begin(), remove.end());
    const auto change = [&](ImapClient& client, std::span<const std::uint32_t> uids,
                            bool conditional, OwnModseqs& own) -> ProviderResult<void> {
        if (!added.empty()) {
            if (auto stored = store(client, uids, true, added, conditional, own); !stored) return stored;
        }
        if (!removed.empty()) {
            if (auto stored = store(client, uids, false, removed, conditional, own); !stored) return stored;
        }
        return {};
    };
    return for_each_present_message(account, messages, false, cancel, change);
}

}  // namespace quillpost::imap
