#include "mail/flag_changes.hpp"

#include <array>
#include <functional>
#include <optional>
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

// Opens each message's mailbox and runs `change` on it with the UID, unless its UIDVALIDITY moved on. A STORE on a
// UID that another client expunged or moved away answers OK and changes nothing, so each message is looked for
// first: the others are changed, and then the call fails NotFound, so that the change is reported as not made.
[[nodiscard]] ProviderResult<void> for_each_message(
    const ImapAccount& account, std::span<const contracts::RemoteRef> messages, const contracts::CancelToken& cancel,
    const std::function<ProviderResult<void>(ImapClient&, std::uint32_t)>& change) {
    bool missing = false;
    for (const auto& message : messages) {
        auto opened = open_message(account, message, cancel);
        if (!opened) return std::unexpected(opened.error());
        ImapClient& client = opened->folder.session.client();
        auto present = client.run("UID SEARCH UID " + std::to_string(opened->uid), std::nullopt, AnswerBounds::search(1));
        if (!present) return std::unexpected(imap_error_to_provider(present.error()));
        auto found = read_search(present->untagged);
        if (!found) return std::unexpected(found.error());
        if (*found != std::vector<std::uint32_t>{opened->uid}) {
            missing = true;
            continue;
        }
        if (auto changed = change(client, opened->uid); !changed) return changed;
    }
    if (missing) return std::unexpected(contracts::ProviderError(contracts::ProviderError::NotFound{}));
    return {};
}

[[nodiscard]] ProviderResult<void> store(ImapClient& client, std::uint32_t uid, bool set,
                                         std::span<const std::string_view> names) {
    auto answer = client.run("UID STORE " + std::to_string(uid) + " " + silent_store_item(set, names));
    if (!answer) return std::unexpected(imap_error_to_provider(answer.error()));
    return {};
}

}  // namespace

ProviderResult<void> imap_set_flags(const ImapAccount& account, std::span<const contracts::RemoteRef> messages,
                                    const contracts::FlagsPatch& patch, const contracts::CancelToken& cancel) {
    return for_each_message(account, messages, cancel, [&](ImapClient& client, std::uint32_t uid) -> ProviderResult<void> {
        for (const auto& row : kFlagRows) {
            const auto& value = patch.*row.member;
            if (!value) continue;
            const std::array<std::string_view, 1> name{row.name};
            if (auto stored = store(client, uid, *value, name); !stored) return stored;
        }
        return {};
    });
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
    return for_each_message(account, messages, cancel, [&](ImapClient& client, std::uint32_t uid) -> ProviderResult<void> {
        if (!added.empty()) {
            if (auto stored = store(client, uid, true, added); !stored) return stored;
        }
        if (!removed.empty()) {
            if (auto stored = store(client, uid, false, removed); !stored) return stored;
        }
        return {};
    });
}

}  // namespace quillpost::imap
