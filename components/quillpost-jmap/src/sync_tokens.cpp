/*
 * Converts the mail and calendar sync tokens to and from JSON text and decides whether a stored
 * calendar checkpoint still fits the request. Reading refuses oversized text before parsing it.
 * Only accept_calendar_sync_token compares the version and scope, so a token from the plain read
 * functions still needs those checks.
 */
#include "sync_tokens.hpp"

#include <algorithm>

#include "identifiers.hpp"
#include "quillpost/contracts/json/encoding.hpp"

namespace quillpost::jmap {

std::optional<MailSyncToken> read_mail_sync_token(std::string_view text) {
    if (text.size() > kMaxMailSyncTokenBytes) return std::nullopt;
    auto token = contracts::json::read_json_text<MailSyncToken>(text);
    if (!token) return std::nullopt;
    return std::move(*token);
}

std::string write_mail_sync_token(const MailSyncToken& token) { return contracts::json::write_json(token); }

std::optional<CalendarSyncToken> read_calendar_sync_token(std::string_view text) {
    if (text.size() > kMaxCalendarSyncTokenBytes) return std::nullopt;
    auto token = contracts::json::read_json_text<CalendarSyncToken>(text);
    if (!token) return std::nullopt;
    return std::move(*token);
}

std::string write_calendar_sync_token(CalendarSyncToken token) {
    // Sorting must come first, since unique drops only neighbouring duplicates: b, a, b becomes a,
    // b, b and then a, b. The token is a by-value parameter, so the caller's ids stay as they
    // were.
    std::ranges::sort(token.ids);
    token.ids.erase(std::ranges::unique(token.ids).begin(), token.ids.end());
    return contracts::json::write_json(token);
}

contracts::ProviderResult<std::optional<CalendarSyncToken>> accept_calendar_sync_token(
    const std::optional<std::string>& checkpoint, std::string_view mail_account, std::string_view calendar,
    const contracts::DateTime& from, const contracts::DateTime& to) {
    // A success holding no token, which callers must keep apart from the Conflict error below.
    if (!checkpoint) return std::optional<CalendarSyncToken>{};
    auto token = read_calendar_sync_token(*checkpoint);
    const bool accepted = token && token->version == 2 && token->account == mail_account &&
                          token->calendar == calendar && token->from == from && token->to == to &&
                          token->ids.size() <= kMaxCalendarSyncTokenIds;
    if (!accepted) return std::unexpected(contracts::ProviderError(contracts::ProviderError::Conflict{}));
    return token;
}

std::vector<std::string> qualify_remote_ids(const std::vector<std::string>& ids, std::string_view account_id) {
    std::vector<std::string> out;
    out.reserve(ids.size());
    for (const auto& id : ids) out.push_back(qualified_jmap_id(account_id, id));
    return out;
}

}  // namespace quillpost::jmap
