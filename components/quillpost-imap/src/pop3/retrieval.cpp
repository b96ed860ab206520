/*
 * Fetches messages and header summaries from the maildrop. Each public fetch opens a session,
 * reads a fresh inventory and looks the unique id up in it, because POP3 commands take a message
 * number that is valid only within one session. An id missing from the inventory means that the
 * message has left the maildrop. The arrival date is worked out from the header, with the present
 * time as the last fallback.
 */
#include "pop3/mail.hpp"
#include "pop3/received_date.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/imap/imap_provider.hpp"
#include "quillpost/mime/message.hpp"
#include "texts.hpp"

namespace quillpost::imap {
namespace {

using contracts::ProviderError;
using contracts::ProviderResult;

ProviderError not_found() { return ProviderError::NotFound{}; }

contracts::RemoteRef inbox_of(contracts::LocalId account) {
    return contracts::RemoteRef{account, std::string(kPop3Inbox), std::nullopt};
}

}  // namespace

// Works on an open session and leaves it open, so a caller can summarise many messages with one
// sign-in. entry must come from the inventory of this same session, since its index is sent to the
// server.
ProviderResult<contracts::MessageSummary> pop3_header_summary(Pop3Session& session, const Pop3InventoryEntry& entry,
                                                              const std::string& unique_id, contracts::LocalId account,
                                                              contracts::DateTime now) {
    // TOP with 0 body lines brings the header without downloading the message.
    auto block = pop3_multiline_command(session, "TOP " + std::to_string(entry.index) + " 0", kPop3HeaderLimit);
    if (!block) return std::unexpected(block.error());
    // A server may leave out the empty line that ends the header section.
    block->append("\r\n");
    contracts::MessageState state;
    state.received_at = now;
    auto parsed = mime::parse_mime_message(mime::as_raw(*block), inbox_of(account), state);
    if (!parsed) return std::unexpected(parsed.error());
    contracts::MessageSummary summary = std::move(parsed->summary);
    std::optional<mime::ZonedDateTime> received;
    // Text that is not valid UTF-8 is not searched for a Received date; the summary then falls
    // back to the next source.
    if (contracts::text::is_valid_utf8(*block)) received = received_header_date(*block);
    // The order is Received date, then Date header, then now. A message with no Received date that
    // was sent on 3 May is thus shown as received on 3 May.
    summary.received_at = received ? received->utc : summary.sent_at.value_or(now);
    // The parser saw only a header under the Inbox reference, so the id and the full size are put
    // in from the inventory.
    summary.remote = contracts::RemoteRef{account, unique_id, std::nullopt};
    summary.size = entry.size;
    return summary;
}

ProviderResult<contracts::MessageBytes> pop3_fetch_raw_message(const Pop3Provider& provider,
                                                               const contracts::RemoteRef& message,
                                                               const contracts::CancelToken& cancel) {
    if (message.account_id != provider.account_id() || message.remote_id.empty()) return std::unexpected(not_found());
    auto session = provider.pop3_connect(cancel);
    if (!session) return std::unexpected(session.error());
    auto inventory = pop3_inventory(*session);
    if (!inventory) return std::unexpected(inventory.error());
    const auto found = inventory->find(message.remote_id);
    if (found == inventory->end()) return std::unexpected(not_found());
    const Pop3InventoryEntry entry = found->second;
    // The listed size is tested before RETR, so an oversized message is refused without being
    // downloaded.
    if (entry.size > kMessageSizeLimit) return std::unexpected(ProviderError(ProviderError::TooLarge{kMessageSizeLimit}));
    auto bytes = pop3_multiline_command(*session, "RETR " + std::to_string(entry.index), kMessageSizeLimit, entry.size);
    if (!bytes) return std::unexpected(bytes.error());
    pop3_quit(*session);
    // A count that differs from the listing may mean a cut or altered message, so it is reported
    // as a protocol error instead of being returned.
    if (bytes->size() != entry.size) return std::unexpected(contracts::protocol_error(texts::kPop3SizeMismatch));
    return contracts::MessageBytes(std::move(*bytes));
}

// Uses one session for the whole batch. A missing id is skipped, but a failed header fetch or
// parse ends the call with its error, and the summaries gathered so far are dropped.
ProviderResult<std::vector<contracts::MessageSummary>> pop3_fetch_summaries(const Pop3Provider& provider,
                                                                           const contracts::RemoteRef& folder,
                                                                           std::span<const std::string> unique_ids,
                                                                           const contracts::CancelToken& cancel) {
    if (folder.account_id != provider.account_id() || folder.remote_id.empty()) return std::unexpected(not_found());
    if (unique_ids.size() > kPop3SummaryPage) {
        return std::unexpected(contracts::protocol_error(texts::kPop3TooManyHeaders));
    }
    auto session = provider.pop3_connect(cancel);
    if (!session) return std::unexpected(session.error());
    auto inventory = pop3_inventory(*session);
    if (!inventory) return std::unexpected(inventory.error());
    std::vector<contracts::MessageSummary> summaries;
    for (const std::string& unique_id : unique_ids) {
        const auto found = inventory->find(unique_id);
        if (found == inventory->end()) continue;  // left the maildrop: the caller learns it by its absence
        auto summary = pop3_header_summary(*session, found->second, unique_id, provider.account_id(), provider.now());
        if (!summary) return std::unexpected(summary.error());
        summaries.push_back(std::move(*summary));
    }
    pop3_quit(*session);
    return summaries;
}

// Downloads the message through pop3_fetch_raw_message, so its checks for account, presence and
// size apply here too.
ProviderResult<contracts::MessageState> pop3_fetch_message_states(const Pop3Provider& provider,
                                                                  const contracts::RemoteRef& message,
                                                                  const contracts::CancelToken& cancel) {
    auto bytes = pop3_fetch_raw_message(provider, message, cancel);
    if (!bytes) return std::unexpected(bytes.error());
    const contracts::DateTime now = provider.now();
    contracts::MessageState state;
    state.received_at = now;
    // The parse result is not kept; this step only makes sure that a message which cannot be
    // parsed is reported as an error.
    if (auto parsed = mime::parse_mime_message(bytes->bytes(), inbox_of(provider.account_id()), state); !parsed) {
        return std::unexpected(parsed.error());
    }
    const std::string_view text = bytes->view();
    // Only the part before the first empty line is searched, so a Received line quoted in the body
    // cannot supply the date. Without such a line, received_at stays at now.
    if (const auto end = text.find("\r\n\r\n"); end != std::string_view::npos) {
        if (auto received = received_header_date(text.substr(0, end))) state.received_at = received->utc;
    }
    // Moved last, because text is a view into these bytes and must not be used afterwards.
    state.mime = std::move(*bytes);
    return state;
}

}  // namespace quillpost::imap
