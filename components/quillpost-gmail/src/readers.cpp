/*
 * Turns Gmail JSON into the records the store works with and holds the small JSON helpers used
 * along the way. A label becomes a folder. A message becomes a summary in steps: its date is read,
 * its headers are written back as header text, its labels give flags and keywords, and the MIME
 * parser combines these before the fields Gmail states itself are laid over the result. Reading
 * stops at the first malformed item and returns an error, so a list comes back whole or not at
 * all. Apart from the label names looked up through the provider, the functions work on their
 * arguments alone.
 */
#include "readers.hpp"

#include <array>
#include <charconv>
#include <limits>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/mime/message.hpp"
#include "texts.hpp"

namespace quillpost::gmail {
namespace {

using contracts::JsonValue;
using contracts::ProviderError;
using contracts::ProviderResult;

ProviderError readers_protocol(contracts::Text text) {
    return ProviderError::Protocol{text};
}

struct ReadersSystemFolder {
    std::string_view id;
    std::string_view name;
    contracts::FolderRole role;
};

// Matched by exact id in gmail_read_label. The names here replace whatever name the label itself
// brings, so "SPAM" is shown as "Junk", and the role comes from this table alone: a label not
// listed keeps the default role.
constexpr std::array<ReadersSystemFolder, 8> kReadersSystemFolders{{
    {"INBOX", "Inbox", contracts::FolderRole::Inbox},
    {"DRAFT", "Drafts", contracts::FolderRole::Drafts},
    {"SENT", "Sent", contracts::FolderRole::Sent},
    {"SPAM", "Junk", contracts::FolderRole::Junk},
    {"TRASH", "Trash", contracts::FolderRole::Trash},
    {"STARRED", "Starred", contracts::FolderRole::Flagged},
    {"IMPORTANT", "Important", contracts::FolderRole::Important},
    {kGmailAllMail, "All Mail", contracts::FolderRole::All},
}};

// The system labels that hold no mail of a folder of their own: the read state (UNREAD), the inbox's tabs
// (CATEGORY_*) and the chat history (CHAT, whose items are conversations, not messages a user files).
bool gmail_label_is_folder(std::string_view id) {
    // Works by exclusion, so an id unknown to the program still counts as a folder; user labels
    // depend on this.
    return id != "UNREAD" && id != "CHAT" && !id.starts_with("CATEGORY_");
}

// Compares exactly, case included. A message without "labelIds" carries no label, and items that
// are not strings are passed over rather than reported.
bool readers_has_label(const JsonValue& message, std::string_view label) {
    for (const auto& item : json_array_member(message, "labelIds")) {
        if (const auto* text = item.if_string(); text != nullptr && *text == label) return true;
    }
    return false;
}

// Milliseconds since the epoch as a signed decimal text.
std::optional<contracts::DateTime> readers_internal_date(const JsonValue* member) {
    if (member == nullptr || member->if_string() == nullptr) return std::nullopt;
    std::string_view text = *member->if_string();
    bool negative = false;
    // The number is parsed as unsigned to reach the full range, and from_chars accepts no sign for
    // an unsigned type, so one sign is taken off by hand. A second one, as in "--5", then fails
    // the parse.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // The pointer check refuses trailing characters: "12x" parses as 12 but stops before the end.
    // Digits beyond 64 bits are reported through `ec`.
    if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) return std::nullopt;
    // The negative side reaches one further than the positive: 9223372036854775808 is accepted
    // after a minus sign and refused without one.
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1U : 0U)) {
        return std::nullopt;
    }
    // The negation is done in unsigned arithmetic, where it wraps. Negating after the cast would
    // overflow for the lowest 64-bit value.
    const std::int64_t ms = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    std::int64_t seconds = ms / 1000;
    std::int64_t rest = ms % 1000;
    // Division truncates toward zero, but the fraction must count forward from the second. For
    // -1500 ms the division gives -1 and -500; the correction makes it second -2 plus 500 ms, the
    // same instant.
    if (rest < 0) {
        rest += 1000;
        seconds -= 1;
    }
    const auto time = contracts::DateTime::from_unix(seconds, static_cast<std::uint32_t>(rest) * 1'000'000U);
    // Beyond the years the calendar holds, the date has no civil form.
    if (!contracts::DateTime::from_civil(time.civil())) return std::nullopt;
    return time;
}

// Writes the payload's headers back as "Name: value" lines so that the MIME parser can read them
// like a real message. Order and repeated headers are kept. Without a payload or headers the
// result is the closing blank line alone.
[[nodiscard]] ProviderResult<std::string> readers_header_block(const JsonValue& message) {
    std::string block;
    const auto* payload = message.find("payload");
    const auto headers = payload != nullptr ? json_array_member(*payload, "headers") : std::span<const JsonValue>();
    for (const auto& header : headers) {
        const auto* name = header.find("name");
        if (name == nullptr || name->if_string() == nullptr || name->if_string()->empty()) {
            return std::unexpected(readers_protocol(texts::kIncompleteResponse));
        }
        // A colon or line break in a name would move the border between name and value, or start
        // another header, once the text is parsed again.
        if (name->if_string()->find_first_of("\r\n:") != std::string::npos) {
            return std::unexpected(readers_protocol(texts::kInvalidMessageHeader));
        }
        // A missing or non-text value is read as empty and the header is still written; only the
        // name is required.
        std::string value = json_str_field(header, "value");
        if (value.find('\0') != std::string::npos) {
            return std::unexpected(readers_protocol(texts::kInvalidMessageHeader));
        }
        // Each break character becomes one space, so a value stays on its own line and cannot open
        // a new header: "a\r\n b" turns into "a", three spaces and "b".
        std::replace_if(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
        block += *name->if_string();
        block += ": ";
        block += value;
        block += "\r\n";
    }
    // The empty line ends the header section; the parser sees a message with an empty body.
    block += "\r\n";
    return block;
}

}  // namespace

// The span looks into the array held by `value` and copies nothing, so `value` must stay alive and
// unchanged while it is used. A member that is missing and one that is no array look the same to
// the caller.
std::span<const JsonValue> json_array_member(const JsonValue& value, std::string_view member) {
    const auto* found = value.find(member);
    if (found == nullptr || found->if_array() == nullptr) return {};
    return *found->if_array();
}

ProviderResult<contracts::RemoteFolder> gmail_read_label(const GmailProvider& provider, const JsonValue& label) {
    const auto* id = label.find("id");
    if (id == nullptr || id->if_string() == nullptr || id->if_string()->empty()) {
        return std::unexpected(readers_protocol(texts::kIncompleteResponse));
    }
    contracts::RemoteFolder folder;
    folder.remote = gmail_remote_ref(provider, *id->if_string());
    const auto system = std::find_if(kReadersSystemFolders.begin(), kReadersSystemFolders.end(),
                                     [&](const ReadersSystemFolder& entry) { return entry.id == *id->if_string(); });
    // The table is tried before "name" is read, so a system label needs only its id, while a user
    // label without a name is an error.
    if (system != kReadersSystemFolders.end()) {
        folder.name = std::string(system->name);
        folder.role = system->role;
    } else {
        const auto* name = label.find("name");
        if (name == nullptr || name->if_string() == nullptr || name->if_string()->empty()) {
            return std::unexpected(readers_protocol(texts::kIncompleteResponse));
        }
        folder.name = *name->if_string();
    }
    // The label's name is taken whole as the path, so a name such as "Work/Bills" appears in both
    // fields and is not split into parent and child.
    folder.full_path = folder.name;
    folder.is_shared = false;
    folder.can_write = folder.can_mark_seen = folder.can_mark_keywords = folder.can_add_items = true;
    folder.can_submit = folder.can_remove_items = folder.can_create_child = folder.can_rename = true;
    folder.can_delete = true;
    folder.is_virtual = false;
    folder.is_subscribed = true;
    return folder;
}

// The parser gets only the rebuilt headers, so what it cannot know from them (id, thread, size,
// snippet, attachments) is filled in afterwards from the JSON. `folder` is handed to the parser
// alone; the summary's own reference is made from the message id.
ProviderResult<contracts::MessageSummary> gmail_read_message(const GmailProvider& provider, const JsonValue& message,
                                                             const contracts::RemoteRef& folder) {
    const auto* id = message.find("id");
    if (id == nullptr || id->if_string() == nullptr || id->if_string()->empty()) {
        return std::unexpected(readers_protocol(texts::kIncompleteResponse));
    }
    const auto received = readers_internal_date(message.find("internalDate"));
    if (!received) return std::unexpected(readers_protocol(texts::kInvalidReceivedDate));
    auto block = readers_header_block(message);
    if (!block) return std::unexpected(std::move(block.error()));
    auto labelled = gmail_label_state(provider, message);
    if (!labelled) return std::unexpected(std::move(labelled.error()));
    // Must be complete before the parse, which takes the arrival time, flags and keywords from
    // here.
    contracts::MessageState state;
    state.received_at = *received;
    state.flags = labelled->flags;
    state.keywords = std::move(labelled->keywords);
    auto parsed = mime::parse_mime_message(std::as_bytes(std::span(block->data(), block->size())), folder, state);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    contracts::MessageSummary summary = std::move(parsed->summary);
    summary.remote = gmail_remote_ref(provider, *id->if_string());
    summary.thread_id = json_str_field(message, "threadId");
    const auto* size = message.find("sizeEstimate");
    const auto* size_number = size != nullptr && size->if_number() != nullptr
                                  ? std::get_if<std::uint64_t>(&size->if_number()->storage())
                                  : nullptr;
    // Only a number held as an unsigned 64-bit integer passes. Text such as "1200" or a number
    // stored in another form is refused, as is a missing estimate.
    if (size_number == nullptr) return std::unexpected(readers_protocol(texts::kMissingSizeEstimate));
    summary.size = *size_number;
    summary.snippet = json_str_field(message, "snippet");
    const auto* payload = message.find("payload");
    summary.has_attachments = payload != nullptr && gmail_has_attachment_part(*payload);
    return summary;
}

ProviderResult<std::vector<contracts::RemoteFolder>> gmail_label_folders(const GmailProvider& provider,
                                                                         const std::vector<JsonValue>& labels) {
    std::vector<contracts::RemoteFolder> folders;
    for (const auto& label : labels) {
        const auto* id = label.find("id");
        // A label without a readable id is not skipped here: it goes on to gmail_read_label, whose
        // error then ends the whole listing.
        if (id != nullptr && id->if_string() != nullptr && !gmail_label_is_folder(*id->if_string())) continue;
        auto folder = gmail_read_label(provider, label);
        if (!folder) return std::unexpected(std::move(folder.error()));
        folders.push_back(std::move(*folder));
    }
    return folders;
}

ProviderResult<std::vector<contracts::MessageSummary>> gmail_summaries_in_folders(
    const GmailProvider& provider, const JsonValue& message, std::span<const contracts::RemoteRef> folders) {
    std::vector<contracts::MessageSummary> summaries;
    for (const auto& folder : folders) {
        // A message labelled INBOX and STARRED gives two summaries with the same remote id when
        // both folders are asked for, each parsed with its own folder.
        if (!gmail_message_has_label(message, folder.remote_id)) continue;
        auto summary = gmail_read_message(provider, message, folder);
        if (!summary) return std::unexpected(std::move(summary.error()));
        summaries.push_back(std::move(*summary));
    }
    return summaries;
}

bool gmail_message_has_label(const JsonValue& message, std::string_view folder) {
    if (folder == kGmailAnyLabel) return true;
    const bool trash = readers_has_label(message, "TRASH");
    const bool spam = readers_has_label(message, "SPAM");
    if (folder == kGmailAllMail) return !trash && !spam;
    // These two ids are settled before the general rule below, which excludes Trash and Spam and
    // could not match them. A message with INBOX and TRASH therefore belongs to TRASH but not to
    // INBOX.
    if (folder == "SPAM") return spam;
    if (folder == "TRASH") return trash;
    return readers_has_label(message, folder) && !trash && !spam;
}

ProviderResult<GmailLabelState> gmail_label_state(const GmailProvider& provider, const JsonValue& message) {
    // The names are copied out inside the callback, so nothing refers to the label map once the
    // read is over.
    auto keywords = provider.labels().read([&](const std::map<std::string, std::string>& names) {
        std::vector<std::string> found;
        for (const auto& item : json_array_member(message, "labelIds")) {
            const auto* label = item.if_string();
            // System labels are left out of the keywords by this prefix. A user label whose name
            // is not in the map is dropped without an error, so the keywords may be fewer than the
            // labels.
            if (label == nullptr || !label->starts_with("Label_")) continue;
            if (auto name = names.find(*label); name != names.end()) found.push_back(name->second);
        }
        return found;
    });
    if (!keywords) return std::unexpected(std::move(keywords.error()));
    GmailLabelState state;
    state.flags = gmail_flags_from_labels(message);
    for (const auto& keyword : *keywords) {
        // The two marks set a flag and also stay in the keywords, which are moved into the state
        // only after this loop has read them.
        if (keyword == "Quillpost/Answered") state.flags.answered = true;
        if (keyword == "Quillpost/Forwarded") state.flags.forwarded = true;
    }
    state.keywords = std::move(*keywords);
    return state;
}

contracts::Flags gmail_flags_from_labels(const JsonValue& message) {
    contracts::Flags flags;
    // Gmail marks the unread state, so seen is the absence of a label: a message with no labels at
    // all reads as seen.
    flags.seen = !readers_has_label(message, "UNREAD");
    flags.flagged = readers_has_label(message, "STARRED");
    flags.draft = readers_has_label(message, "DRAFT");
    flags.deleted = readers_has_label(message, "TRASH");
    flags.junk = readers_has_label(message, "SPAM");
    return flags;
}

// Walks the part tree depth first and stops at the first part with a filename, whatever its type,
// so a named inline image counts too.
bool gmail_has_attachment_part(const JsonValue& part) {
    if (const auto* name = part.find("filename"); name != nullptr && name->if_string() != nullptr &&
                                                  !name->if_string()->empty()) {
        return true;
    }
    const auto parts = json_array_member(part, "parts");
    return std::any_of(parts.begin(), parts.end(), [](const JsonValue& child) { return gmail_has_attachment_part(child); });
}

std::string json_str_field(const JsonValue& value, std::string_view member) {
    const auto* found = value.find(member);
    if (found == nullptr || found->if_string() == nullptr) return {};
    return *found->if_string();
}

ProviderResult<std::vector<std::string>> json_item_ids(std::span<const JsonValue> items) {
    return json_take_item_ids(items, items.size());
}

ProviderResult<std::vector<std::string>> json_take_item_ids(std::span<const JsonValue> items, std::size_t count) {
    std::vector<std::string> ids;
    ids.reserve(std::min(count, items.size()));
    // Both uses of the minimum matter: `first` must not be asked for more items than the span
    // holds. Items past `count` are not looked at, so a missing id there causes no error.
    for (const auto& item : items.first(std::min(count, items.size()))) {
        const auto* id = item.find("id");
        if (id == nullptr || id->if_string() == nullptr || id->if_string()->empty()) {
            return std::unexpected(readers_protocol(texts::kIncompleteResponse));
        }
        ids.push_back(*id->if_string());
    }
    return ids;
}

// Building a JSON value instead of joining text leaves the quoting of both strings to the writer.
std::string json_string_pair(std::string_view first, std::string_view second) {
    return contracts::json::write_json(JsonValue(JsonValue::Array{JsonValue(first), JsonValue(second)}));
}

std::string wrap_in_vcalendar(std::span<const std::string> lines, std::string_view component) {
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quillpost//Google//EN\r\nBEGIN:";
    text += component;
    text += "\r\n";
    // Lines are copied as given and only get their CRLF here. Escaping and folding are up to the
    // caller, and a line must not bring its own line ending.
    for (const auto& line : lines) {
        text += line;
        text += "\r\n";
    }
    text += "END:";
    text += component;
    text += "\r\nEND:VCALENDAR\r\n";
    return text;
}

// Anything not recognised, including an entry without a text key, counts as foreign.
bool is_foreign_client_data(const JsonValue& entry) {
    const auto* key = entry.find("key");
    if (entry.if_object() == nullptr || key == nullptr || key->if_string() == nullptr) return true;
    return *key->if_string() != "quillpost.uid" && *key->if_string() != "quillpost.vcard";
}

}  // namespace quillpost::gmail
