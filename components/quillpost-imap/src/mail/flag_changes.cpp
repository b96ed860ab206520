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

// Runs `change` on the UIDs of the messages that each mailbox still holds. A STORE on a UID that another client
// expunged or moved away answers OK and changes nothing, so the messages are looked for first (one search of their
// UID sets): the others are changed, and then the call fails NotFound, so that the change is reported as not made.
[[nodiscard]] ProviderResult<void> for_each_present_message(
    const ImapAccount& account, std::span<const contracts::RemoteRef> messages, const contracts::CancelToken& cancel,
    const std::function<ProviderResult<void>(ImapClient&, std::span<const std::uint32_t>)>& change) {
    bool missing = false;
    const auto present_only = [&](ImapClient& client, std::span<const std::uint32_t> uids) -> ProviderResult<void> {
        auto found = search_uids(client, uids);
        if (!found) return std::unexpected(found.error());
        std::vector<std::uint32_t> present;
        std::ranges::set_intersection(uids, *found, std::back_inserter(present));
        if (present.size() != uids.size()) missing = true;
        if (present.empty()) return {};
        return change(client, present);
    };
    auto changed = for_each_mailbox(account, messages, cancel, present_only);
    if (!changed) return changed;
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
    return for_each_present_message(account, messages, cancel, change);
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
    return for_each_present_message(account, messages, cancel, change);
}

}  // namespace quillpost::imap
