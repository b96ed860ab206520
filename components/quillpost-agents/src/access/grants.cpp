/*
 * Converts grants to and from JSON, checks and normalises the input for a grant, and answers which
 * accounts and folders a grant covers. Reading the input from JSON settles only its shape; limits
 * and rules between fields are left to validate_grant(), which rewrites its argument in place. A
 * refused input may therefore already be partly rewritten.
 */
#include "quillpost/agents/grants.hpp"

#include <algorithm>

#include "quillpost/agents/texts.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/utf8.hpp"

namespace quillpost::agents {

namespace {

using contracts::CoreError;

// The result is a view into the given text and must not outlive it.
std::string_view trim_white_space(std::string_view text) noexcept {
    for (std::size_t n = contracts::text::leading_white_space_length(text); n != 0;
         n = contracts::text::leading_white_space_length(text)) {
        text.remove_prefix(n);
    }
    for (std::size_t n = contracts::text::trailing_white_space_length(text); n != 0;
         n = contracts::text::trailing_white_space_length(text)) {
        text.remove_suffix(n);
    }
    return text;
}

// Text that does not decode as UTF-8 counts as having a control character, so it is refused too.
bool has_control(std::string_view text) noexcept {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto cp = contracts::text::decode_utf8(text, pos);
        if (!cp || contracts::text::is_control(*cp)) return true;
    }
    return false;
}

template <class T>
void sort_unique(std::vector<T>& values) {
    std::sort(values.begin(), values.end());
    // std::unique drops only neighbouring repeats, hence the sort before it: 3, 1, 3 becomes 1, 3.
    values.erase(std::unique(values.begin(), values.end()), values.end());
}

[[nodiscard]] std::expected<void, CoreError> fail(contracts::Text message) {
    return std::unexpected(contracts::protocol_core_error(message));
}

[[nodiscard]] std::expected<void, CoreError> normalise_recipients(std::vector<std::string>& recipients) {
    for (auto& recipient : recipients) {
        std::string address(trim_white_space(recipient));
        if (auto parts = split_email_address(address)) {
            address = std::string(parts->first) + "@" + contracts::text::to_ascii_lower(parts->second);
        }
        recipient = std::move(address);
        if (recipient.size() > 254 || recipient.find('@') == std::string::npos || has_space_or_control(recipient)) {
            return fail(texts::kExactRecipients);
        }
    }
    // Done after the rewriting, so that spellings differing only in domain case or outer spaces
    // meet as duplicates.
    sort_unique(recipients);
    return {};
}

}  // namespace

std::string encode_grant(const Grant& grant) {
    return contracts::json::write_json(grant);
}

std::expected<Grant, contracts::json::JsonError> decode_grant(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // Empty or blank text gets the same error as an array or a bare value.
    if (first == std::string_view::npos || text[first] != '{') {
        return std::unexpected(contracts::json::JsonError{contracts::json::JsonErrorKind::WrongType,
                                                          "a stored grant is a JSON object", std::nullopt});
    }
    return contracts::json::read_json_text<Grant>(text);
}

contracts::JsonValue grant_to_json_value(const Grant& grant) {
    return contracts::json::to_json_value(grant);
}

std::expected<GrantInput, CoreError> grant_input_from_json(const contracts::JsonValue& value) {
    if (value.if_object() == nullptr) return std::unexpected(contracts::protocol_core_error(texts::kInvalidRequestFields));
    auto input = contracts::json::read_json_value<GrantInput>(value);
    if (!input) return std::unexpected(contracts::protocol_core_error(texts::kInvalidRequestFields));
    return std::move(*input);
}

std::expected<void, CoreError> validate_grant(GrantInput& input) {
    input.name = std::string(trim_white_space(input.name));
    // The limit is in bytes after trimming: 51 two-byte letters make 102 and are refused.
    if (input.name.empty() || input.name.size() > 100 || has_control(input.name)) return fail(texts::kNameAndAccounts);

    if (!input.account_ids.empty()) {
        // Sizes are taken before duplicates are dropped, so repeated ids count towards the limits.
        if (input.account_ids.size() > kMaxGrantAccounts || input.folder_ids.size() > kMaxGrantFolders) {
            return fail(texts::kNameAndAccounts);
        }
    } else if (input.account_scope == GrantAccountScope::Selected || input.folder_ids.size() > kMaxGrantFolders) {
        return fail(texts::kNameAndAccounts);
    }

    // With no scope given, the account list decides: empty means all mailboxes, otherwise the
    // listed ones. Either branch writes the scope back, so it is set once validation succeeds.
    const bool all_mailboxes = input.account_scope == GrantAccountScope::All ||
                               (!input.account_scope && input.account_ids.empty());
    if (all_mailboxes) {
        if (!input.account_ids.empty() || input.profile_id) return fail(texts::kAllMailboxExclusive);
        input.account_scope = GrantAccountScope::All;
    } else {
        sort_unique(input.account_ids);
        input.account_scope = GrantAccountScope::Selected;
    }
    sort_unique(input.folder_ids);

    auto& policy = input.send_policy;
    // Checked even when the grant may not send; 1 and 1000 both pass.
    if ((policy.mode != "approval" && policy.mode != "automatic") || policy.daily_limit < 1 ||
        policy.daily_limit > 1000 || policy.allowed_recipients.size() > kMaxAllowedRecipients) {
        return fail(texts::kInvalidSendPolicy);
    }
    if (auto recipients = normalise_recipients(policy.allowed_recipients); !recipients) return recipients;
    const auto& permissions = input.permissions;
    // An empty list is accepted in approval mode, but automatic sending needs at least one named
    // recipient.
    if (permissions.send && policy.mode == "automatic" && policy.allowed_recipients.empty()) {
        return fail(texts::kAutomaticNeedsAllowlist);
    }
    if (!permissions.read && (permissions.send || permissions.drafts || permissions.organize || permissions.attachments)) {
        return fail(texts::kMailActionsNeedRead);
    }
    return {};
}

CoreError agent_forbidden_error() {
    return CoreError{std::string(texts::kForbiddenCode), texts::kForbidden, false};
}

CoreError agent_conflict_error(const contracts::UserText& message) {
    return CoreError{std::string(texts::kConflictCode), message, false};
}

// Splits at the last '@', so "a@b@c" gives "a@b" and "c". Either part may be empty, and both are
// views into address.
std::optional<std::pair<std::string_view, std::string_view>> split_email_address(std::string_view address) noexcept {
    const auto at = address.rfind('@');
    if (at == std::string_view::npos) return std::nullopt;
    return std::pair{address.substr(0, at), address.substr(at + 1)};
}

bool has_space_or_control(std::string_view text) noexcept {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto cp = contracts::text::decode_utf8(text, pos);
        if (!cp) return true;
        if (*cp <= 0x20 || contracts::text::is_control(*cp) || contracts::text::is_white_space(*cp)) return true;
        if (*cp == '*' || *cp == ',' || *cp == ';' || *cp == '<' || *cp == '>') return true;
    }
    return false;
}

// Outside the All scope, an empty account list covers nothing.
bool grant_covers_account(const Grant& grant, contracts::LocalId account) noexcept {
    if (grant.account_scope == GrantAccountScope::All) return true;
    return std::find(grant.account_ids.begin(), grant.account_ids.end(), account) != grant.account_ids.end();
}

// Here an empty list covers every folder, the opposite of an empty account list under the Selected
// scope.
bool grant_covers_folder(const Grant& grant, contracts::LocalId folder) noexcept {
    return grant.folder_ids.empty() ||
           std::find(grant.folder_ids.begin(), grant.folder_ids.end(), folder) != grant.folder_ids.end();
}

}  // namespace quillpost::agents
