/*
 * Reads the XML of a message item into the contract types. The state reader collects flags,
 * keywords and the received time; the summary reader calls it first and adds identity, addresses
 * and display fields. Small helpers look up children by name and turn missing or unusable values
 * into empty results, so most absent properties do no harm. Exceptions are the received date and
 * the item's remote reference, whose failure fails the whole read.
 */
#include "message_readers.hpp"

#include <limits>
#include <utility>

#include "item_readers.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "texts.hpp"

namespace quillpost::ews {
namespace {

using contracts::ProviderError;
using contracts::protocol_error;

constexpr std::size_t kSnippetCharacters = 200;

std::string text_of(const EwsElement& element, std::string_view name) {
    const auto* child = xml_find_child(element, name);
    return child ? child->text : std::string();
}

// A missing child and an unparsable time look the same to the caller, which decides whether that
// is an error: the received date is required, the sent date is not.
std::optional<contracts::DateTime> date_time(const EwsElement& element, std::string_view name) {
    const auto* child = xml_find_child(element, name);
    if (!child) return std::nullopt;
    auto parsed = contracts::parse_rfc3339(child->text);
    if (!parsed) return std::nullopt;
    return *parsed;
}

// Reads a decimal number with an optional leading plus sign. Empty text, any other character and
// overflow all give 0, so 0 may also mean unknown.
std::uint64_t unsigned64(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so the value cannot wrap. After 1844674407370955161 a digit 5
        // still fits and gives the 64-bit maximum; a digit 6 lowers the limit to
        // 1844674407370955160, and the result is 0.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return value;
}

// Serves single senders and recipient lists alike, because both hold Mailbox children. Entries
// without an e-mail address are dropped, and an empty display name is stored as no name.
std::vector<contracts::Address> addresses(const EwsElement& item, std::string_view name) {
    std::vector<contracts::Address> out;
    const auto* list = xml_find_child(item, name);
    if (!list) return out;
    for (const auto& mailbox : list->children) {
        if (mailbox.name != "Mailbox") continue;
        const auto* email = xml_find_child(mailbox, "EmailAddress");
        if (!email || email->text.empty()) continue;
        contracts::Address address{std::nullopt, email->text};
        if (const auto* display = xml_find_child(mailbox, "Name"); display && !display->text.empty())
            address.name = display->text;
        out.push_back(std::move(address));
    }
    return out;
}

std::string first_characters(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
        const auto length = contracts::text::utf8_sequence_length(text, pos);
        // Moves by whole UTF-8 sequences so that the cut never splits a character: two characters
        // of "né" take three bytes. A length of 0 still advances one byte, otherwise the loop
        // would spend its count without moving on.
        pos += length == 0 ? 1 : length;
    }
    return std::string(text.substr(0, pos));
}

}  // namespace

// The sync code uses this to tell messages from other items. Meeting mails count as messages; the
// comparison is exact and expects the name without a namespace prefix.
bool ews_is_message_item(std::string_view name) {
    return name == "Message" || name == "MeetingMessage" || name == "MeetingRequest" || name == "MeetingResponse" ||
           name == "MeetingCancellation";
}

std::expected<EwsItemState, ProviderError> ews_read_item_state(const EwsElement& item) {
    EwsItemState state;
    for (const auto& child : item.children) {
        if (child.name != "ExtendedProperty") continue;
        const auto* uri = xml_find_child(child, "ExtendedFieldURI");
        const std::string* tag = nullptr;
        if (uri)
            for (const auto& attribute : uri->attributes)
                if (attribute.name == "PropertyTag") {
                    tag = &attribute.value;
                    break;
                }
        // The tag is accepted in hexadecimal or decimal, as 0x1081 equals 4225. Other extended
        // properties are passed over, and the search ends at the first match.
        if (!tag || (*tag != "0x1081" && *tag != "4225")) continue;
        const std::string verb = text_of(child, "Value");
        // The property holds a single value, so answered and forwarded are never both set here.
        // Without the property both keep their defaults.
        state.flags.answered = verb == "102" || verb == "103";
        state.flags.forwarded = verb == "104";
        break;
    }
    // The received time is required because the sync compares it with the cut-off.
    auto received = date_time(item, "DateTimeReceived");
    if (!received) return std::unexpected(protocol_error(texts::kNoReceivedDate));
    state.received_at = *received;
    // Only the exact text true sets these flags; a missing element leaves them false.
    state.flags.seen = text_of(item, "IsRead") == "true";
    state.flags.draft = text_of(item, "IsDraft") == "true";
    if (const auto* flag = xml_find_child(item, "Flag")) state.flags.flagged = text_of(*flag, "FlagStatus") == "Flagged";
    if (const auto* categories = xml_find_child(item, "Categories"))
        for (const auto& entry : categories->children) state.keywords.push_back(entry.text);
    return state;
}

// Fails before filling in anything if the state or the remote reference cannot be read; whatever
// is absent after that leaves an empty or default value.
std::expected<contracts::MessageSummary, ProviderError> ews_read_message_summary(contracts::LocalId account,
                                                                                 const contracts::RemoteRef& folder,
                                                                                 const EwsElement& item) {
    auto state = ews_read_item_state(item);
    if (!state) return std::unexpected(state.error());
    auto remote = single_response_item(account, item);
    if (!remote) return std::unexpected(remote.error());
    contracts::MessageSummary summary;
    summary.remote = std::move(*remote);
    summary.folder = folder;
    // Angle brackets are stripped from both ends, so <id@host> is stored as id@host. A missing or
    // empty element leaves message_id untouched.
    if (const auto* id = xml_find_child(item, "InternetMessageId"); id && !id->text.empty()) {
        std::string_view text = id->text;
        while (!text.empty() && (text.front() == '<' || text.front() == '>')) text.remove_prefix(1);
        while (!text.empty() && (text.back() == '<' || text.back() == '>')) text.remove_suffix(1);
        summary.message_id = std::string(text);
    }
    if (const auto* conversation = xml_find_child(item, "ConversationId")) {
        const auto* id = conversation->attribute("Id");
        summary.thread_id = id ? *id : std::string();
    }
    summary.size = unsigned64(text_of(item, "Size"));
    summary.received_at = state->received_at;
    summary.sent_at = date_time(item, "DateTimeSent");
    summary.from = addresses(item, "From");
    summary.to = addresses(item, "ToRecipients");
    summary.cc = addresses(item, "CcRecipients");
    summary.bcc = addresses(item, "BccRecipients");
    summary.reply_to = addresses(item, "ReplyTo");
    summary.subject = text_of(item, "Subject");
    // Cut by characters, not bytes, so a snippet in a non-Latin script may be well over 200 bytes
    // long.
    summary.snippet = first_characters(text_of(item, "Preview"), kSnippetCharacters);
    const std::string importance = text_of(item, "Importance");
    // A missing or unknown importance falls through to Normal.
    summary.importance = importance == "Low"    ? contracts::Importance::Low
                         : importance == "High" ? contracts::Importance::High
                                                : contracts::Importance::Normal;
    summary.has_attachments = text_of(item, "HasAttachments") == "true";
    summary.flags = state->flags;
    summary.keywords = std::move(state->keywords);
    return summary;
}

}  // namespace quillpost::ews
