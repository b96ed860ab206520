/*
 * Turns Graph's JSON into the program's own types: message summaries, addresses, references and
 * times. Fields a message cannot do without go through readers that fail when the value is missing
 * or of the wrong type, while the optional ones fall back to an empty or default value.
 * graph_read_message puts these together and returns a whole summary or an error, never a part of
 * one. Nothing is shared between calls, and texts are copied, so the results outlive the JSON they
 * came from.
 */
#include "readers.hpp"

#include "errors.hpp"

namespace quillpost::graph {
namespace {

using contracts::JsonValue;
using contracts::ProviderResult;

// A plain comparison, so the locale plays no part and a negative char is simply no digit.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The offset part that RFC 3339 requires: "Z", "z" or +hh:mm / -hh:mm at the very end.
bool ends_in_rfc3339_offset(std::string_view text) {
    // back() on an empty view is undefined, so this comes first.
    if (text.empty()) return false;
    if (text.back() == 'Z' || text.back() == 'z') return true;
    // "+02:00" has six characters; on a shorter text the subtraction below would wrap round and
    // substr would throw.
    if (text.size() < 6) return false;
    const auto tail = text.substr(text.size() - 6);
    // Only the shape counts: "+02:00" passes and so does "+99:99", while a time ending in
    // "00+0200" fails, its last six characters being "0+0200".
    return (tail[0] == '+' || tail[0] == '-') && is_digit(tail[1]) && is_digit(tail[2]) && tail[3] == ':' &&
           is_digit(tail[4]) && is_digit(tail[5]);
}

// Gives null both for a value that is no object and for a name that is not there, so callers need
// one test. The pointer leads into the object and must not outlive it.
const JsonValue* member(const JsonValue& object, std::string_view name) {
    return object.if_object() != nullptr ? object.find(name) : nullptr;
}

[[nodiscard]] ProviderResult<bool> required_bool(const JsonValue& object, std::string_view name) {
    const auto* value = member(object, name);
    const bool* flag = value != nullptr ? value->if_bool() : nullptr;
    // A null, a number or the string "true" fails just as a missing field does; nothing is taken
    // for false.
    if (flag == nullptr) return std::unexpected(invalid_graph_response());
    return *flag;
}

// A missing field, a null and a value of another type all give "", so a caller cannot tell them
// from a text that is really empty.
std::string optional_text(const JsonValue& object, std::string_view name) {
    const auto* value = member(object, name);
    const auto* text = value != nullptr ? value->if_string() : nullptr;
    return text != nullptr ? *text : std::string();
}

// Graph wraps each address as {"emailAddress": {"name": ..., "address": ...}}. The address is
// required and may not be empty; without a name the recipient still stands.
[[nodiscard]] ProviderResult<contracts::Address> read_recipient(const JsonValue& element) {
    const auto* address = member(element, "emailAddress");
    if (address == nullptr || address->if_object() == nullptr) return std::unexpected(invalid_graph_response());
    auto email = graph_string_field(*address, "address");
    if (!email) return std::unexpected(std::move(email.error()));
    contracts::Address out{.name = std::nullopt, .email = std::move(*email)};
    if (const auto* name = address->find("name"); name != nullptr && name->if_string() != nullptr) {
        out.name = *name->if_string();
    }
    return out;
}

// Compared exactly, in lower case. A missing or unknown value counts as Normal and does not fail
// the message.
contracts::Importance read_importance(const JsonValue& message) {
    const auto text = optional_text(message, "importance");
    if (text == "low") return contracts::Importance::Low;
    if (text == "high") return contracts::Importance::High;
    return contracts::Importance::Normal;
}

bool read_flagged(const JsonValue& message) {
    const auto* flag = member(message, "flag");
    const auto* status = flag != nullptr ? member(*flag, "flagStatus") : nullptr;
    // Only "flagged" counts: "complete" and "notFlagged" both read as not flagged, as does a
    // message without a flag.
    return status != nullptr && status->if_string() != nullptr && *status->if_string() == "flagged";
}

}  // namespace

ProviderResult<std::string> graph_string_field(const JsonValue& value, std::string_view name) {
    const auto* found = member(value, name);
    const auto* text = found != nullptr ? found->if_string() : nullptr;
    // An empty string is an error like a missing one, so an id read through here is never empty.
    if (text == nullptr || text->empty()) return std::unexpected(invalid_graph_response());
    return *text;
}

// Gives nothing for a text it cannot read and leaves it to the caller whether that is an error.
// The shortest form, "2024-05-01T08:30:00Z", has 20 characters; that length is tested first, which
// also keeps the indexing of the first five in range.
std::optional<contracts::DateTime> read_graph_date_time(std::string_view text) {
    // The shared reader also takes "UTC" and signed years, which RFC 3339 does not.
    if (text.size() < 20 || !is_digit(text[0]) || !is_digit(text[1]) || !is_digit(text[2]) || !is_digit(text[3]) ||
        text[4] != '-' || !ends_in_rfc3339_offset(text)) {
        return std::nullopt;
    }
    auto parsed = contracts::parse_rfc3339(text);
    if (!parsed) return std::nullopt;
    return *parsed;
}

// For times that must be there: a missing field and an unreadable time both end as errors.
ProviderResult<contracts::DateTime> graph_required_date_time(const JsonValue& object, std::string_view name) {
    auto text = graph_string_field(object, name);
    if (!text) return std::unexpected(std::move(text.error()));
    return require_graph_value(read_graph_date_time(*text));
}

// Takes off every bracket at either end and leaves those inside: "<a@b>" gives "a@b", and "<>"
// gives an empty string. The Message-ID lookup for copies puts one pair back on.
std::string trim_message_id_brackets(std::string_view text) {
    const auto is_bracket = [](char c) { return c == '<' || c == '>'; };
    while (!text.empty() && is_bracket(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_bracket(text.back())) text.remove_suffix(1);
    return std::string(text);
}

bool change_key_differs(const std::optional<std::string>& expected, const JsonValue& event) {
    // Without an expected key there is nothing to hold the event against, so it counts as
    // unchanged.
    if (!expected) return false;
    const auto* key = member(event, "changeKey");
    // An event that shows no key cannot be proved the same, so it counts as changed.
    if (key == nullptr || key->if_string() == nullptr) return true;
    return *key->if_string() != *expected;
}

// Takes both forms Graph uses, a list as in "toRecipients" and a single object as in "from". A
// missing field or a null gives an empty list; one unreadable recipient fails the whole read.
ProviderResult<std::vector<contracts::Address>> graph_read_recipients(const JsonValue* value) {
    std::vector<contracts::Address> out;
    if (value == nullptr || value->is_null()) return out;
    if (const auto* array = value->if_array()) {
        out.reserve(array->size());
        for (const auto& element : *array) {
            auto one = read_recipient(element);
            if (!one) return std::unexpected(std::move(one.error()));
            out.push_back(std::move(*one));
        }
        return out;
    }
    auto one = read_recipient(*value);
    if (!one) return std::unexpected(std::move(one.error()));
    out.push_back(std::move(*one));
    return out;
}

ProviderResult<contracts::MessageSummary> graph_read_message(contracts::LocalId account,
                                                             const contracts::RemoteRef& folder,
                                                             const JsonValue& message) {
    // Comes first because the lookups further down call find on the message directly, without the
    // object test in member.
    if (message.if_object() == nullptr) return std::unexpected(invalid_graph_response());
    auto parent = graph_string_field(message, "parentFolderId");
    if (!parent) return std::unexpected(std::move(parent.error()));
    // The message is in another folder than the one being read. Conflict keeps that apart from a
    // malformed answer, which gives a different error.
    if (*parent != folder.remote_id) return std::unexpected(contracts::ProviderError::Conflict{});
    auto id = graph_string_field(message, "id");
    if (!id) return std::unexpected(std::move(id.error()));
    auto change_key = graph_string_field(message, "changeKey");
    if (!change_key) return std::unexpected(std::move(change_key.error()));

    contracts::MessageSummary summary;
    // The change key becomes the revision of the reference; check_sources_unchanged later compares
    // it with the key Graph then gives.
    summary.remote = contracts::RemoteRef{account, std::move(*id), std::move(*change_key)};
    summary.folder = folder;
    if (const auto* mid = message.find("internetMessageId"); mid != nullptr && mid->if_string() != nullptr) {
        summary.message_id = trim_message_id_brackets(*mid->if_string());
    }
    if (const auto* thread = message.find("conversationId"); thread != nullptr && thread->if_string() != nullptr) {
        summary.thread_id = *thread->if_string();
    }
    auto received = graph_required_date_time(message, "receivedDateTime");
    if (!received) return std::unexpected(std::move(received.error()));
    summary.received_at = *received;
    // May be missing or null, but a text that is there must be a readable time, or the whole
    // message fails.
    if (const auto* sent = message.find("sentDateTime"); sent != nullptr && sent->if_string() != nullptr) {
        auto at = require_graph_value(read_graph_date_time(*sent->if_string()));
        if (!at) return std::unexpected(std::move(at.error()));
        summary.sent_at = *at;
    }
    // Pairs each JSON field with the list it fills; the pointers lead into the local summary and
    // are used only in the loop below.
    const std::pair<std::string_view, std::vector<contracts::Address>*> recipients[] = {{"from", &summary.from},
                                                                                        {"toRecipients", &summary.to},
                                                                                        {"ccRecipients", &summary.cc},
                                                                                        {"bccRecipients", &summary.bcc},
                                                                                        {"replyTo", &summary.reply_to}};
    for (const auto& [name, target] : recipients) {
        auto read = graph_read_recipients(message.find(name));
        if (!read) return std::unexpected(std::move(read.error()));
        *target = std::move(*read);
    }
    summary.subject = optional_text(message, "subject");
    summary.snippet = optional_text(message, "bodyPreview");
    auto seen = required_bool(message, "isRead");
    if (!seen) return std::unexpected(std::move(seen.error()));
    auto draft = required_bool(message, "isDraft");
    if (!draft) return std::unexpected(std::move(draft.error()));
    summary.flags.seen = *seen;
    summary.flags.draft = *draft;
    summary.flags.flagged = read_flagged(message);
    const auto* categories = message.find("categories");
    const auto* list = categories != nullptr ? categories->if_array() : nullptr;
    // The list must be there even when it is empty: no categories is an empty array, while a
    // missing field or a null is an error.
    if (list == nullptr) return std::unexpected(invalid_graph_response());
    summary.keywords.reserve(list->size());
    for (const auto& category : *list) {
        if (category.if_string() == nullptr) return std::unexpected(invalid_graph_response());
        summary.keywords.push_back(*category.if_string());
    }
    summary.importance = read_importance(message);
    auto attachments = required_bool(message, "hasAttachments");
    if (!attachments) return std::unexpected(std::move(attachments.error()));
    summary.has_attachments = *attachments;
    return summary;
}

// The reference carries no change key, so check_sources_unchanged sends no request for it and
// leaves its standing Unknown.
ProviderResult<contracts::RemoteRef> graph_read_message_ref(contracts::LocalId account, const JsonValue& element) {
    auto id = graph_string_field(element, "id");
    if (!id) return std::unexpected(std::move(id.error()));
    return contracts::RemoteRef{account, std::move(*id), std::nullopt};
}

}  // namespace quillpost::graph
