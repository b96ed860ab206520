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
#include "texts.hpp"

namespace quillpost::imap {
namespace {

using contracts::ProviderResult;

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

// The messages of one mailbox: the UIDVALIDITY and the UID of each reference.
struct MailboxMessages {
    std::string mailbox;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> refs;
};

// Opens each mailbox of the messages once, in the order its first message came, and runs `change` on the UIDs of
// those it still holds (ascending), unless its UIDVALIDITY moved on. A STORE on a UID that another client expunged
// or moved away answers OK and changes nothing, so the messages are looked for first: the others are changed, and
// then the call fails NotFound, so that the change is reported as not made. The look-up and the stores carry UID
// sets, so that a change of many messages costs a few commands a mailbox, not three a message (a folder marked read
// reached the server at some sixty messages a second).
[[nodiscard]] ProviderResult<void> for_each_mailbox(
    const ImapAccount& account, std::span<const contracts::RemoteRef> messages, const contracts::CancelToken& cancel,
    const std::function<ProviderResult<void>(ImapClient&, std::span<const std::uint32_t>)>& change) {
    std::vector<MailboxMessages> mailboxes;
    for (const auto& message : messages) {
        if (auto checked = check_folder_ref(account, message); !checked) return std::unexpected(checked.error());
        auto ref = decode_imap_ref(message.remote_id);
        if (!ref) return std::unexpected(ref.error());
        auto group = std::ranges::find(mailboxes, ref->mailbox, &MailboxMessages::mailbox);
        if (group == mailboxes.end()) group = mailboxes.insert(mailboxes.end(), MailboxMessages{ref->mailbox, {}});
        group->refs.emplace_back(ref->validity, ref->uid);
    }
    bool missing = false;
    for (const auto& group : mailboxes) {
        auto selected = open_selected_folder(account, group.mailbox, cancel);
        if (!selected) return std::unexpected(selected.error());
        std::vector<std::uint32_t> uids;
        uids.reserve(group.refs.size());
        for (const auto& [validity, uid] : group.refs) {
            if (validity != selected->validity)
                return std::unexpected(contracts::ProviderError(contracts::ProviderError::Conflict{}));
            uids.push_back(uid);
        }
        std::ranges::sort(uids);
        uids.erase(std::ranges::unique(uids).begin(), uids.end());
        ImapClient& client = selected->session.client();
        auto found = search_uids(client, uids);
        if (!found) return std::unexpected(found.error());
        std::vector<std::uint32_t> present;
        std::ranges::set_intersection(uids, *found, std::back_inserter(present));
        if (present.size() != uids.size()) missing = true;
        if (present.empty()) continue;
        if (auto changed = change(client, present); !changed) return changed;
    }
    if (missing) return std::unexpected(contracts::ProviderError(contracts::ProviderError::NotFound{}));
    return {};
}

// One silent store of the names on the UIDs, in as many commands as their sets take.
[[nodiscard]] ProviderResult<void> store(ImapClient& client, std::span<const std::uint32_t> uids, bool set,
                                         std::span<const std::string_view> names) {
    const std::string item = silent_store_item(set, names);
    // The sets leave room on the command line for the item, however many keywords it names.
    const std::size_t room = item.size() < kMaxUidSetBytes / 2 ? kMaxUidSetBytes - item.size() : kMaxUidSetBytes / 2;
    for (const std::string& uid_set : compact_uid_sets(uids, room)) {
        auto answer = client.run("UID STORE " + uid_set + " " + item);
        if (!answer) return std::unexpected(imap_error_to_provider(answer.error()));
    }
    return {};
}

}  // namespace

ProviderResult<void> imap_set_flags(const ImapAccount& account, std::span<const contracts::RemoteRef> messages,
                                    const contracts::FlagsPatch& patch, const contracts::CancelToken& cancel) {
    const auto change = [&](ImapClient& client, std::span<const std::uint32_t> uids) -> ProviderResult<void> {
        for (const auto& row : kFlagRows) {
            const auto& value = patch.*row.member;
            if (!value) continue;
            const std::array<std::string_view, 1> name{row.name};
            if (auto stored = store(client, uids, *value, name); !stored) return stored;
        }
        return {};
    };
    return for_each_mailbox(account, messages, cancel, change);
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
    const auto change = [&](ImapClient& client, std::span<const std::uint32_t> uids) -> ProviderResult<void> {
        if (!added.empty()) {
            if (auto stored = store(client, uids, true, added); !stored) return stored;
        }
        if (!removed.empty()) {
            if (auto stored = store(client, uids, false, removed); !stored) return stored;
        }
        return {};
    };
    return for_each_mailbox(account, messages, cancel, change);
}

}  // namespace quillpost::imap
