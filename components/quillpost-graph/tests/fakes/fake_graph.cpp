/*
 * Runs an HTTPS server that answers a mailbox and calendar part of Microsoft Graph from memory, so
 * that a client can meet paging, delta passes, batches, conflicts and injected failures. A request
 * enters at handle, which locks the state and passes it to handle_batch or handle_one; handle_one
 * checks the token and the injected faults, then routes to handle_write or the calendar methods.
 * These inner methods expect the mutex to be held, and the public methods take it themselves.
 * Creating, editing, moving or deleting an item raises one shared counter and logs a change, from
 * which delta passes work out what is new.
 */
#include "fakes/fake_graph.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <thread>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/json_value.hpp"

namespace quillpost::graph::fakes {
namespace {

using contracts::JsonValue;
using testing::TestReply;
using testing::TestRequest;
using Object = JsonValue::Object;
using Array = JsonValue::Array;

// Used when a request has no $top. A smaller page_cap still lowers it.
constexpr std::size_t kDefaultPageSize = 10;

// The names $select may use on messages; another name is answered with 400. A member added to
// message_json must be added here too before a client can select it. Some names, such as "body"
// and "webLink", are accepted although message_json writes no such member, so the answer simply
// comes without them.
const std::set<std::string> kMessageProperties = {"id",
                                                  "changeKey",
                                                  "parentFolderId",
                                                  "internetMessageId",
                                                  "conversationId",
                                                  "receivedDateTime",
                                                  "sentDateTime",
                                                  "from",
                                                  "sender",
                                                  "toRecipients",
                                                  "ccRecipients",
                                                  "bccRecipients",
                                                  "replyTo",
                                                  "subject",
                                                  "bodyPreview",
                                                  "body",
                                                  "isRead",
                                                  "isDraft",
                                                  "flag",
                                                  "categories",
                                                  "importance",
                                                  "hasAttachments",
                                                  "createdDateTime",
                                                  "lastModifiedDateTime",
                                                  "webLink",
                                                  "inferenceClassification",
                                                  "isDeliveryReceiptRequested"};
// The same gate for folders; folder_json writes each of these members. The names are plain
// letters, which is why the next links can repeat $select without encoding it.
const std::set<std::string> kFolderProperties = {
    "id", "displayName", "parentFolderId", "childFolderCount", "unreadItemCount", "totalItemCount", "isHidden"};

// The current time as Graph writes its dates, to the second.
std::string now_text() {
    // Cutting to whole seconds means that items created within the same second carry equal times,
    // so an ordering by creation time has to cope with ties.
    const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    return contracts::format_rfc3339(contracts::DateTime::from_sys(now));
}

// The -1 for a character that is no hex digit is what percent_decode tests before it joins two
// digits into a byte.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%24top" becomes "$top", since 2 * 16 + 4 is 36, the code of "$". A percent sign without two hex
// digits after it is copied as it stands. plus_is_space is set for query text and not for path
// segments: the ids made by new_id contain a "+", which must survive in a path.
std::string percent_decode(std::string_view text, bool plus_is_space) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else if (plus_is_space && text[i] == '+') {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

// Empty parts are kept: "a,,b" gives three parts, and an empty text gives one empty part, so the
// result has at least one element. An empty $select therefore holds one empty name, which
// check_select refuses.
std::vector<std::string> split(std::string_view text, char by) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const auto at = text.find(by, start);
        out.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return out;
        start = at + 1;
    }
}

std::string json(const JsonValue& value) {
    return contracts::json::write_json(value);
}

// The request id is fixed, so equal requests get equal headers from run to run. Headers in extra
// follow the fixed ones.
TestReply json_reply(int status, const JsonValue& body, std::vector<std::pair<std::string, std::string>> extra = {}) {
    TestReply reply;
    reply.status = status;
    reply.headers = {
        {"Content-Type",
         "application/json; odata.metadata=minimal; odata.streaming=true; IEEE754Compatible=false; charset=utf-8"},
        {"request-id", "b2a5a3a5-0c41-4a47-8f64-2c0a3f0e9c1d"}};
    for (auto& header : extra) reply.headers.push_back(std::move(header));
    reply.body = json(body);
    return reply;
}

// Errors go through json_reply and so carry the JSON content type, which lets handle_batch nest
// them as objects like any other JSON answer.
TestReply error_reply(int status, std::string_view code, std::string_view message,
                      std::vector<std::pair<std::string, std::string>> extra = {}) {
    Object inner{{"date", "2024-03-01T10:15:00"},
                 {"request-id", "b2a5a3a5-0c41-4a47-8f64-2c0a3f0e9c1d"},
                 {"client-request-id", "b2a5a3a5-0c41-4a47-8f64-2c0a3f0e9c1d"}};
    Object error{{"code", std::string(code)}, {"message", std::string(message)}, {"innerError", JsonValue(inner)}};
    return json_reply(status, JsonValue(Object{{"error", JsonValue(error)}}), std::move(extra));
}

JsonValue address_json(const FakeAddress& a) {
    return JsonValue(Object{{"emailAddress", JsonValue(Object{{"name", a.name}, {"address", a.address}})}});
}

std::string trim(std::string_view text) {
    // Text made of white space alone gives an empty string. Once a first other character is found
    // a last one exists too, so last needs no check.
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// The header fields of a MIME message, unfolded, by lower-case name (the last one wins).
std::map<std::string, std::string> mime_headers(std::string_view mime) {
    std::map<std::string, std::string> out;
    std::string current;
    std::string name;
    // Closes the field gathered in current. The cut is at the first colon, so a value may hold
    // colons of its own, and a line without one is dropped. The cast to unsigned char is needed
    // because std::tolower is undefined for negative values, which bytes above 127 can be.
    const auto flush = [&] {
        const auto colon = current.find(':');
        if (colon != std::string::npos) {
            name = current.substr(0, colon);
            std::ranges::transform(name, name.begin(),
                                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            out[name] = trim(std::string_view(current).substr(colon + 1));
        }
        current.clear();
    };
    std::size_t at = 0;
    while (at < mime.size()) {
        auto end = mime.find('\n', at);
        // A last line without a line feed runs to the end of the text; at then lies past the end
        // and the loop stops.
        if (end == std::string_view::npos) end = mime.size();
        std::string_view line = mime.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        at = end + 1;
        // The empty line ends the header section. Reading on would take a body line such as "To:
        // x" for a field and let it replace the real one.
        if (line.empty()) break;
        // A line that starts with a space or tab continues the field before it: "Subject: a"
        // followed by " b" gives "a b". This is why a field is closed only when the next one
        // begins.
        if (line.front() == ' ' || line.front() == '\t') {
            current += " " + trim(line);
        } else {
            if (!current.empty()) flush();
            current = std::string(line);
        }
    }
    // The last field has no successor to close it.
    if (!current.empty()) flush();
    return out;
}

// "Name <a@b>, c@d" as addresses.
std::vector<FakeAddress> mime_addresses(const std::string& value) {
    // From "\"Ann\" <a@b>, c@d" the first entry gets the name Ann and the address a@b, the second
    // the address c@d and no name. Parts without an address are dropped, so a missing header
    // field, read as an empty text, gives an empty list.
    std::vector<FakeAddress> out;
    for (const auto& part : split(value, ',')) {
        const auto open = part.find('<');
        const auto close = part.find('>');
        FakeAddress a;
        if (open != std::string::npos && close != std::string::npos && close > open) {
            a.address = part.substr(open + 1, close - open - 1);
            a.name = trim(std::string_view(part).substr(0, open));
            // The size check keeps a name that is a single quote character from being taken as
            // both the opening and the closing quote.
            if (a.name.size() >= 2 && a.name.front() == '"' && a.name.back() == '"')
                a.name = a.name.substr(1, a.name.size() - 2);
        } else {
            a.address = trim(part);
        }
        if (!a.address.empty()) out.push_back(std::move(a));
    }
    return out;
}

// The recipients of a JSON message ("toRecipients" and the like); false when the member is not a list of them.
bool json_addresses(const JsonValue* value, std::vector<FakeAddress>& out) {
    // Cleared first, so a missing or null member means an empty list. When the result is false,
    // out may already hold the entries ahead of the bad one, and callers have to discard it.
    out.clear();
    if (value == nullptr || value->is_null()) return true;
    if (value->if_array() == nullptr) return false;
    for (const auto& item : *value->if_array()) {
        const auto* email = item.if_object() != nullptr ? item.find("emailAddress") : nullptr;
        const auto* address = email != nullptr && email->if_object() != nullptr ? email->find("address") : nullptr;
        if (address == nullptr || address->if_string() == nullptr) return false;
        const auto* name = email->find("name");
        // Only the address is required; a name that is missing or no string becomes empty.
        out.push_back(FakeAddress{name != nullptr && name->if_string() != nullptr ? *name->if_string() : std::string(),
                                  *address->if_string()});
    }
    return true;
}

std::vector<std::string> addresses_only(const std::vector<FakeAddress>& list) {
    std::vector<std::string> out;
    for (const auto& a : list) out.push_back(a.address);
    return out;
}

// Standard base64 with padding, nothing else allowed.
std::optional<std::string> decode_base64(std::string_view text) {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Groups of four are read strictly: wrapped text fails, because a line break is not in the
    // alphabet. "SGk=" traces to the 24 bits 0x486900 with one pad, of which the bytes 0x48 and
    // 0x69, "Hi", are kept. An empty text decodes to an empty string.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t group = 0;
        int pad = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            // Padding may stand only in the third or fourth place of the last group. The shift
            // still takes place, so the bits read before it end up in their usual position.
            if (c == '=' && i + 4 == text.size() && j >= 2) {
                ++pad;
                group <<= 6;
                continue;
            }
            // Nothing but more padding may follow a "=", so "SG=k" fails here.
            if (pad > 0) return std::nullopt;
            const auto at = kAlphabet.find(c);
            if (at == std::string_view::npos) return std::nullopt;
            group = (group << 6) | static_cast<std::uint32_t>(at);
        }
        // The first byte is there in any group; each pad character takes away one of the other
        // two.
        out += static_cast<char>((group >> 16) & 0xFF);
        if (pad < 2) out += static_cast<char>((group >> 8) & 0xFF);
        if (pad < 1) out += static_cast<char>(group & 0xFF);
    }
    return out;
}

// Standard base64 with padding.
std::string encode_base64(std::string_view bytes) {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for every started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // The last group may be short. It is filled with zero bits, and n decides how many
        // characters are real: n + 1 of them, the rest "=". For "Hi" n is 2, which gives "SGk" and
        // one "=".
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 3; ++j)
            group = (group << 8) | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0U);
        for (std::size_t j = 0; j < 4; ++j) out += j <= n ? kAlphabet[(group >> (18 - 6 * j)) & 0x3FU] : '=';
    }
    return out;
}

}  // namespace

// Everything the server knows. The members from mutex on may be touched only with it held; the
// atomics above it are separate because handle counts and holds batches before it takes the lock.
// user_id, mail and origin are set in the constructor.
struct FakeGraph::State {
    // A folder without a parent is at the top level. well_known has to be in lower case, because
    // folder() compares it with a lowered name.
    struct Folder {
        std::string id;
        std::string name;
        std::optional<std::string> parent;
        std::optional<std::string> well_known;
    };
    // folder is an id, never a well-known name, since listings compare it with ids. change_key is
    // replaced with each logged change to the message and is what clients get back inside the
    // entity tag.
    struct Stored {
        std::string id;
        std::string folder;
        std::string change_key;
        FakeMessage message;
    };
    // One entry of the log behind message deltas. An edit in place has the same folder on both
    // sides. A move names two, so the delta of the old folder reports the message as removed and
    // that of the new one lists it.
    struct Change {
        std::uint64_t seq;
        std::string id;
        std::string from;  // folder before the change; empty for a new message
        std::string to;    // folder after it; empty for a deletion
    };
    // The snapshot behind one delta pass, taken at its first page. Entries, page size and closing
    // token are fixed then, so changes made while the client pages neither shift the offsets nor
    // get lost: they have higher numbers than the token and come with the next pass.
    struct Session {
        std::string folder;
        std::vector<JsonValue> entries;
        std::string delta_token;
        std::size_t page_size;
    };

    std::string user_id;
    std::string mail;
    std::string origin;

    // Batches in hand now and at most, and how long each is held first (none taken under `mutex`).
    std::atomic<std::size_t> batches_in_hand{0};
    // The highest value batches_in_hand has reached. Clearing the request log does not reset it.
    std::atomic<std::size_t> most_batches{0};
    std::atomic<std::int64_t> batch_hold_ms{0};

    mutable std::mutex mutex;
    std::vector<Folder> folders;
    // Ordered by id. Message ids differ in a number padded with zeros to eight digits, so up to
    // that width this is also the order of creation.
    std::map<std::string, Stored> messages;
    // Appended in rising seq and never trimmed, so a delta token stays usable however old it is,
    // as long as its epoch still holds.
    std::vector<Change> changes;
    // The number of the latest change, shared by messages and events. change_key raises it for
    // changes that leave an item behind, and deletions raise it directly.
    std::uint64_t seq = 0;
    // Shared by folders, messages, calendars, events and delta sessions, so no two of them get the
    // same number.
    std::uint64_t next_id = 1;
    // Written into every delta token. Raising it makes the tokens issued earlier answer 410.
    std::uint64_t epoch = 1;
    // A session stays after its last page, so a client may ask for the same page again.
    std::map<std::string, Session> sessions;
    // The bare tokens, without "Bearer ". A token in neither this set nor the expired one gets 401
    // as malformed.
    std::set<std::string> accepted_tokens;
    // Tokens issued to another person than the mailbox's owner: "me" answers that person.
    std::map<std::string, std::pair<std::string, std::string>> token_people;
    // Looked at before accepted_tokens, so a token in both sets counts as expired.
    std::set<std::string> expired_tokens;
    // Requests still to be answered with 429. Each step of a batch counts as one, the batch itself
    // does not.
    int throttled = 0;
    // When absent, the 429 has no Retry-After header.
    std::optional<std::string> throttle_retry_after;
    // Empty for no failure; otherwise compared with the decoded path, which starts after the
    // version.
    std::string failing_prefix;
    bool batch_text_bodies = false;
    std::size_t page_cap = 1000;
    std::string link_origin;
    // Decoded paths without the version, in order of arrival. They are noted before the token
    // check, so refused requests appear too, and so do the steps of a batch.
    std::vector<std::string> paths;
    std::vector<std::pair<std::string, std::string>> calls;   // method and decoded path
    // Good for one answer: it is reset when it takes effect.
    std::optional<std::pair<std::string, std::string>> lose;  // method and path suffix
    std::set<std::string> denied_moves;  // messages whose moves and copies are refused
    std::uint64_t last_placement_us = 0;  // see last_placement_us()
    std::string placement_answer;        // the message every move and copy is answered with, when not empty
    bool defer_sends = false;
    // Ids, not pointers, because a draft may be deleted before its send is finished.
    std::vector<std::string> deferred_sends;  // drafts taken for sending, not yet turned into their sent copies
    std::vector<FakeSubmission> submissions;

    struct Calendar {
        std::string id;
        std::string name;
        bool is_default = false;
    };
    // Like Stored, with a calendar id in place of the folder.
    struct StoredEvent {
        std::string id;
        std::string calendar;
        std::string change_key;
        FakeEvent event;
    };
    // Has no calendar or window, unlike Change: the delta looks at the event as it is now and
    // decides from that whether it still belongs in the view.
    struct EventChange {
        std::uint64_t seq;
        std::string id;
    };
    // Holds the window because the closing token has to repeat it. The page size is not kept here;
    // it comes from each request.
    struct EventSession {
        std::vector<JsonValue> entries;
        std::string delta_token;
        std::string from;
        std::string to;
    };
    std::vector<Calendar> calendars;
    std::map<std::string, StoredEvent> events;
    std::vector<EventChange> event_changes;
    std::map<std::string, EventSession> event_sessions;

    // The stored times have 19 characters, so "2026-07-30T11:00:00" goes out as
    // "2026-07-30T11:00:00.0000000", with the zone given beside it. Events without a reminder
    // still show 15 minutes, but with isReminderOn false.
    JsonValue event_json(const StoredEvent& stored, bool expand_uid) const {
        const auto& e = stored.event;
        Array attendees;
        for (const auto& a : e.attendees) {
            attendees.push_back(
                JsonValue(Object{{"type", "required"},
                                 {"status", JsonValue(Object{{"response", "none"}, {"time", "0001-01-01T00:00:00Z"}})},
                                 {"emailAddress", JsonValue(Object{{"name", a.name}, {"address", a.address}})}}));
        }
        Object out{{"@odata.etag", "W/\"" + stored.change_key + "\""},
                   {"id", stored.id},
                   {"changeKey", stored.change_key},
                   {"iCalUId", e.ical_uid},
                   {"subject", e.subject},
                   {"body", JsonValue(Object{{"contentType", e.body_type}, {"content", e.body}})},
                   {"start", JsonValue(Object{{"dateTime", e.start + ".0000000"}, {"timeZone", "UTC"}})},
                   {"end", JsonValue(Object{{"dateTime", e.end + ".0000000"}, {"timeZone", "UTC"}})},
                   {"isAllDay", e.all_day},
                   {"type", e.type},
                   {"showAs", e.show_as},
                   {"isCancelled", false},
                   {"sensitivity", "normal"},
                   {"hasAttachments", e.has_attachments},
                   {"isReminderOn", e.reminder_minutes.has_value()},
                   {"reminderMinutesBeforeStart", e.reminder_minutes.value_or(15)},
                   {"location", JsonValue(Object{{"displayName", e.location}})},
                   {"organizer",
                    JsonValue(Object{{"emailAddress", JsonValue(Object{{"name", "Adele Vance"}, {"address", mail}})}})},
                   {"attendees", JsonValue(std::move(attendees))}};
        // Graph leaves extended properties out unless they are asked for, so the caller has to say
        // so. An event without an application UID has no such member even then.
        if (expand_uid && e.app_uid) {
            out.emplace("singleValueExtendedProperties",
                        JsonValue(Array{JsonValue(
                            Object{{"id", "String {bf1f8742-cb4b-4b2b-b350-55902e4712b9} Name QuillpostCalendarUid"},
                                   {"value", *e.app_uid}})}));
        }
        return JsonValue(std::move(out));
    }
    // Each bearer token handle_one receives, accepted or not. A batch adds one for every step and
    // none for itself.
    std::vector<std::string> tokens;

    // An exact id wins; otherwise the name is lowered and compared with the well-known names, so
    // "SentItems" finds "sentitems". The pointer refers into the folders vector, which add_folder
    // may reallocate, so it must not be kept after the mutex is released.
    const Folder* folder(const std::string& id_or_name) const {
        for (const auto& f : folders) {
            if (f.id == id_or_name) return &f;
        }
        std::string lower = id_or_name;
        std::ranges::transform(lower, lower.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        for (const auto& f : folders) {
            if (f.well_known == lower) return &f;
        }
        return nullptr;
    }

    // The first id of a mailbox, if a message, is "AAMkAGMsg00000001-Qx+_w=". The eleven
    // characters from position 6, here "Msg00000001", are the unique part that substr(6, 11) takes
    // for message ids and UIDs. kind needs at least three characters, since the format reads up to
    // three from a pointer that need not end in a null.
    std::string new_id(std::string_view kind) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "AAMkAG%.3s%08llu-Qx+_w=", kind.data(),
                      static_cast<unsigned long long>(next_id++));
        return buffer;
    }

    // Raises seq as a side effect: change number 7 gives the key ending in 000007. It therefore
    // has to run before the log entry is made, which reads seq for its own number.
    std::string change_key() {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "CQAAABYAAA%06llu", static_cast<unsigned long long>(++seq));
        return buffer;
    }

    // The counts are worked out from all folders and messages on each call, so moves and deletions
    // have no totals to keep in step. A top-level folder reports a fixed parent id that matches no
    // folder in the list.
    JsonValue folder_json(const Folder& f, const std::set<std::string>& select) const {
        std::size_t children = 0;
        std::uint32_t total = 0;
        std::uint32_t unread = 0;
        for (const auto& other : folders) children += other.parent == f.id ? 1 : 0;
        for (const auto& [id, m] : messages) {
            if (m.folder != f.id) continue;
            ++total;
            unread += m.message.is_read ? 0 : 1;
        }
        Object all{{"id", f.id},
                   {"displayName", f.name},
                   {"parentFolderId", f.parent.value_or("AAMkAGroot")},
                   {"childFolderCount", children},
                   {"unreadItemCount", unread},
                   {"totalItemCount", total},
                   {"isHidden", false}};
        return pick(std::move(all), select);
    }

    // The conversation id is built from the unique part of the message id:
    // "AAMkAGMsg00000003-Qx+_w=" gives "AAQkAGMsg00000003". Each message is thus a conversation of
    // its own, replies included.
    JsonValue message_json(const Stored& s, const std::set<std::string>& select) const {
        const auto& m = s.message;
        Array to;
        for (const auto& a : m.to) to.push_back(address_json(a));
        Array cc;
        for (const auto& a : m.cc) cc.push_back(address_json(a));
        Array bcc;
        for (const auto& a : m.bcc) bcc.push_back(address_json(a));
        Array categories(m.categories.begin(), m.categories.end());
        Object all{{"id", s.id},
                   {"changeKey", s.change_key},
                   {"parentFolderId", s.folder},
                   {"internetMessageId", m.internet_message_id},
                   {"conversationId", "AAQkAG" + s.id.substr(6, 11)},
                   {"receivedDateTime", m.received},
                   {"sentDateTime", m.received},
                   {"from", address_json(m.from)},
                   {"sender", address_json(m.from)},
                   {"toRecipients", JsonValue(std::move(to))},
                   {"ccRecipients", JsonValue(std::move(cc))},
                   {"bccRecipients", JsonValue(std::move(bcc))},
                   {"isDeliveryReceiptRequested", m.delivery_receipt_requested},
                   {"replyTo", JsonValue(Array{})},
                   {"subject", m.subject},
                   {"bodyPreview", "Preview of " + m.subject},
                   {"isRead", m.is_read},
                   {"isDraft", m.is_draft},
                   {"flag", JsonValue(Object{{"flagStatus", m.flagged ? "flagged" : "notFlagged"}})},
                   {"categories", JsonValue(std::move(categories))},
                   {"importance", m.importance},
                   {"hasAttachments", false},
                   {"createdDateTime", m.created}};
        // The entity tag is added after the selection, so $select cannot take it away and the
        // client keeps what it needs for If-Match.
        auto out = pick(std::move(all), select);
        out.if_object()->emplace("@odata.etag", "W/\"" + s.change_key + "\"");
        return out;
    }

    // An empty selection means all members. The id stays whatever was selected.
    static JsonValue pick(Object all, const std::set<std::string>& select) {
        if (select.empty()) return JsonValue(std::move(all));
        Object out;
        for (auto& [key, value] : all) {
            if (key == "id" || select.contains(key)) out.emplace(key, std::move(value));
        }
        return JsonValue(std::move(out));
    }

    // Takes a path that starts with "/" and has no version. link_origin changes only the host
    // written into links, not where the server listens.
    std::string link(const std::string& path_and_query) const {
        return (link_origin.empty() ? origin : link_origin) + "/v1.0" + path_and_query;
    }
    // Doubles each single quote, as an OData string needs: "a'b" becomes /me/mailfolders('a''b').
    // handle_one turns this form back into plain segments when the client follows the link.
    std::string key_form(const std::string& folder) const {
        std::string quoted;
        for (const char c : folder) {
            quoted += c;
            if (c == '\'') quoted += '\'';
        }
        return "/me/mailfolders('" + quoted + "')";
    }
};

// The order matters: the server needs the certificates, and its handler needs state_, so both
// exist before it starts. The origin is known only once the server is there, and link() uses it.
FakeGraph::FakeGraph(std::string user_id, std::string mail)
    : certificates_(testing::make_test_certificates()), state_(std::make_unique<State>()) {
    state_->user_id = std::move(user_id);
    state_->mail = std::move(mail);
    server_ =
        std::make_unique<testing::HttpsTestServer>(certificates_, [this](const TestRequest& r) { return handle(r); });
    state_->origin = server_->origin();
}

// The server goes first because its handler reaches state_ through this object.
FakeGraph::~FakeGraph() {
    server_.reset();
}

std::string FakeGraph::base_url() const {
    return server_->origin() + "/v1.0/";
}

// parent is a folder's id, as returned by this method; a well-known name there would match
// nothing, because listings compare it with ids. well_known is given in lower case.
std::string FakeGraph::add_folder(const std::string& name, const std::optional<std::string>& parent,
                                  const std::optional<std::string>& well_known) {
    std::lock_guard lock(state_->mutex);
    auto id = state_->new_id("Fld");
    state_->folders.push_back(State::Folder{id, name, parent, well_known});
    return id;
}

// folder is stored as given, so it has to be an id. A message without MIME needs at least one
// recipient in to, because the generated text reads the first one.
std::string FakeGraph::add_message(const std::string& folder, FakeMessage message) {
    std::lock_guard lock(state_->mutex);
    auto id = state_->new_id("Msg");
    // Settled before the MIME is written, so that the Message-ID in the text and the
    // internetMessageId in the JSON agree.
    if (message.internet_message_id.empty()) message.internet_message_id = "<" + id.substr(6, 11) + "@contoso.test>";
    if (message.mime.empty()) {
        message.mime = "From: " + message.from.name + " <" + message.from.address +
                       ">\r\nTo: " + message.to.front().address + "\r\nSubject: " + message.subject +
                       "\r\nMessage-ID: " + message.internet_message_id +
                       "\r\nDate: Fri, 1 Mar 2024 10:15:00 +0000\r\n"
                       "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nBody of " +
                       message.subject + "\r\n";
    }
    if (message.created.empty()) message.created = now_text();
    // Taken before the log entry below, which then gets the same change number as the key.
    auto key = state_->change_key();
    state_->messages[id] = State::Stored{id, folder, key, std::move(message)};
    state_->changes.push_back(State::Change{state_->seq, id, "", folder});
    return id;
}

// The id must exist: at() throws std::out_of_range otherwise. Both flags are set, so a caller who
// wants to change one has to pass the other as it is.
void FakeGraph::update_message(const std::string& id, bool is_read, bool flagged) {
    std::lock_guard lock(state_->mutex);
    auto& stored = state_->messages.at(id);
    stored.message.is_read = is_read;
    stored.message.flagged = flagged;
    stored.change_key = state_->change_key();
    state_->changes.push_back(State::Change{state_->seq, id, stored.folder, stored.folder});
}

void FakeGraph::move_message(const std::string& id, const std::string& folder) {
    std::lock_guard lock(state_->mutex);
    auto& stored = state_->messages.at(id);
    // Kept before it is overwritten; without it the delta of the old folder would not report the
    // message as removed. The message keeps its id.
    const auto from = stored.folder;
    stored.folder = folder;
    stored.change_key = state_->change_key();
    state_->changes.push_back(State::Change{state_->seq, id, from, folder});
}

void FakeGraph::delete_message(const std::string& id) {
    std::lock_guard lock(state_->mutex);
    // Read before the erase, since the log entry has to name the folder the message was in. That
    // entry outlives the message and is what lets a delta report it as gone.
    const auto from = state_->messages.at(id).folder;
    state_->messages.erase(id);
    ++state_->seq;
    state_->changes.push_back(State::Change{state_->seq, id, from, ""});
}

// Does not bring back an expired token: handle_one looks at the expired ones first. forget_token
// has to be called before this for that.
void FakeGraph::accept_token(const std::string& token) {
    std::lock_guard lock(state_->mutex);
    state_->accepted_tokens.insert(token);
}

// With such a token the mailbox stays the same; only the answer to "me" names the other person. A
// second call for the token replaces that person.
void FakeGraph::accept_token_of(const std::string& token, const std::string& user_id, const std::string& mail) {
    std::lock_guard lock(state_->mutex);
    state_->accepted_tokens.insert(token);
    state_->token_people.insert_or_assign(token, std::make_pair(user_id, mail));
}

// The token now gets a 401 with a WWW-Authenticate header that says invalid_token, which an
// unknown token's 401 does not have.
void FakeGraph::expire_token(const std::string& token) {
    std::lock_guard lock(state_->mutex);
    state_->accepted_tokens.erase(token);
    state_->expired_tokens.insert(token);
}

// Afterwards the token is like one that was never issued, and its 401 is the one for a malformed
// token.
void FakeGraph::forget_token(const std::string& token) {
    std::lock_guard lock(state_->mutex);
    state_->accepted_tokens.erase(token);
    state_->expired_tokens.erase(token);
    state_->token_people.erase(token);
}

// Only the three request logs are emptied; submissions, stored items and the batch maximum stay.
void FakeGraph::clear_request_log() {
    std::lock_guard lock(state_->mutex);
    state_->paths.clear();
    state_->calls.clear();
    state_->tokens.clear();
}

// Replaces the count and header of an earlier call instead of adding to them; a count of zero ends
// the throttling.
void FakeGraph::throttle_next(int count, std::optional<std::string> retry_after) {
    std::lock_guard lock(state_->mutex);
    state_->throttled = count;
    state_->throttle_retry_after = std::move(retry_after);
}

// The new epoch ends the delta tokens, those of calendar views as well. Clearing the sessions ends
// the skip tokens of message passes, so a client in the middle of one gets 410 at its next page.
void FakeGraph::forget_delta_tokens() {
    std::lock_guard lock(state_->mutex);
    ++state_->epoch;
    state_->sessions.clear();
}

// Has to be at least 1: with a cap of 0 a page would be empty and its next link would name the
// same offset again.
void FakeGraph::set_page_cap(std::size_t entries) {
    std::lock_guard lock(state_->mutex);
    state_->page_cap = entries;
}

// An empty text returns the links to the server's own origin.
void FakeGraph::set_link_origin(const std::string& origin) {
    std::lock_guard lock(state_->mutex);
    state_->link_origin = origin;
}

// Concerns the answers in a batch that are not JSON, such as a message's MIME: they come as plain
// text instead of base64.
void FakeGraph::answer_batch_bodies_as_text(bool on) {
    std::lock_guard lock(state_->mutex);
    state_->batch_text_bodies = on;
}

// The prefix has the form "/me/mailFolders", without the version. A folder link in key form is
// compared as it was written, so it begins with "/me/mailfolders(' and needs a prefix of its own.
// An empty prefix ends the failures.
void FakeGraph::fail_path(const std::string& prefix) {
    std::lock_guard lock(state_->mutex);
    state_->failing_prefix = prefix;
}

// Keyed by folder id, with the messages in id order. A folder without messages has no entry.
std::map<std::string, std::vector<FakeGraph::Listed>> FakeGraph::mailbox() const {
    std::lock_guard lock(state_->mutex);
    std::map<std::string, std::vector<Listed>> out;
    for (const auto& [id, m] : state_->messages) {
        out[m.folder].push_back(Listed{id, m.message.subject, m.message.is_read, m.message.flagged});
    }
    return out;
}

std::vector<std::string> FakeGraph::message_ids() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> out;
    for (const auto& entry : state_->messages) out.push_back(entry.first);
    return out;
}

// Counts refused requests and the steps of batches too; a batch itself counts under "/$batch".
std::size_t FakeGraph::requests_with_path_prefix(const std::string& prefix) const {
    std::lock_guard lock(state_->mutex);
    return static_cast<std::size_t>(
        std::ranges::count_if(state_->paths, [&](const std::string& p) { return p.starts_with(prefix); }));
}

std::vector<std::string> FakeGraph::tokens_seen() const {
    std::lock_guard lock(state_->mutex);
    return state_->tokens;
}

// The one place where requests take the mutex. handle_batch and handle_one run with it held and
// must not lock it again, because std::mutex is not recursive.
TestReply FakeGraph::handle(const TestRequest& request) {
    if (request.method == "POST" && request.path() == "/v1.0/$batch") {
        auto& s = *state_;
        const std::size_t now = ++s.batches_in_hand;
        // Raises the maximum without a lock. A failed exchange loads the current value into most,
        // so the loop ends when now has been stored or when another thread has stored a value at
        // least as high.
        for (std::size_t most = s.most_batches.load(); now > most && !s.most_batches.compare_exchange_weak(most, now);) {
        }
        // Waiting before the lock lets several batches overlap here, which is what the maximum
        // measures, and lets other requests be answered meanwhile. The steps themselves then run
        // one batch at a time.
        if (const auto hold = s.batch_hold_ms.load(); hold > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hold));
        TestReply reply;
        {
            std::lock_guard lock(s.mutex);
            reply = handle_batch(request);
        }
        // Lowered only after the mutex has been released, so a batch that waits for the lock
        // counts as in hand as well.
        --s.batches_in_hand;
        return reply;
    }
    std::lock_guard lock(state_->mutex);
    return handle_one(request);
}

void FakeGraph::hold_batches(std::chrono::milliseconds hold) { state_->batch_hold_ms.store(hold.count()); }

std::size_t FakeGraph::most_batches_at_once() const { return state_->most_batches.load(); }

// JSON batching as Graph documents it: {"requests": [{"id", "method", "url" (relative to the version), "headers",
// "body"}]}, at most 20, each carried out as a request of its own with the batch's Authorization (throttled and
// failed one by one), answered {"responses": [{"id", "status", "headers", "body"}]}.
TestReply FakeGraph::handle_batch(const TestRequest& request) {
    // The batch is logged and its token checked here, but throttling and failing paths are left to
    // the steps, each of which meets them in handle_one.
    auto& s = *state_;
    s.paths.push_back("/$batch");
    s.calls.emplace_back(request.method, "/$batch");
    const auto authorization = request.header("authorization");
    if (!authorization || !authorization->starts_with("Bearer ") ||
        !s.accepted_tokens.contains(std::string(authorization->substr(7)))) {
        return error_reply(401, "InvalidAuthenticationToken", "Access token is empty.");
    }
    auto parsed = contracts::json::parse_json_value(request.body);
    const auto* requests = parsed && parsed->if_object() != nullptr ? parsed->find("requests") : nullptr;
    // An empty list is refused in the same way as a missing one.
    if (requests == nullptr || requests->if_array() == nullptr || requests->if_array()->empty())
        return error_reply(400, "BadRequest", "Invalid batch payload format.");
    if (requests->if_array()->size() > 20)
        return error_reply(400, "BadRequest", "Number of batch request steps exceeds the maximum of 20.");
    Array responses;
    std::set<std::string> ids;
    for (const auto& step : *requests->if_array()) {
        const auto* id = step.find("id");
        const auto* method = step.find("method");
        const auto* url = step.find("url");
        // A step needs a string id, method and url. The url starts with "/" and must not be
        // another batch, and insert() reports a repeated id through second. Ids have to be unique
        // because the client can match the answers by nothing else.
        if (id == nullptr || id->if_string() == nullptr || method == nullptr || method->if_string() == nullptr ||
            url == nullptr || url->if_string() == nullptr || !url->if_string()->starts_with("/") ||
            url->if_string()->starts_with("/$batch") || !ids.insert(*id->if_string()).second) {
            // One malformed step ends the whole batch with 400. The steps before it have already
            // been carried out, and their changes stay.
            return error_reply(400, "BadRequest", "Invalid batch payload format.");
        }
        TestRequest one;
        one.method = *method->if_string();
        // "/me/messages" becomes "/v1.0/me/messages", the form handle_one expects for any request.
        one.target = "/v1.0" + *url->if_string();
        // Each step carries the batch's token, so handle_one checks and logs it again for every
        // one.
        one.headers.emplace_back("authorization", std::string(*authorization));
        if (const auto* headers = step.find("headers"); headers != nullptr && headers->if_object() != nullptr) {
            for (const auto& [name, value] : *headers->if_object()) {
                if (value.if_string() == nullptr) continue;
                // Lowered because the handlers ask for headers by lower-case names, such as
                // "if-match" and "content-type".
                std::string lower = name;
                std::ranges::transform(lower, lower.begin(),
                                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                one.headers.emplace_back(std::move(lower), *value.if_string());
            }
        }
        if (const auto* body = step.find("body")) {
            // A body without a content type would be of no use further on: the write methods
            // choose how to read it by that header.
            if (!one.header("content-type")) return error_reply(400, "BadRequest", "Content-Type header is missing.");
            one.body = json(*body);
        }
        // A direct call, since the mutex is already held. The steps run in the order given, so a
        // later one sees the changes of an earlier one.
        TestReply reply = handle_one(one);
        Object headers;
        for (const auto& [name, value] : reply.headers)
            if (name != "request-id") headers.emplace(name, value);
        Object response{{"id", *id->if_string()}, {"status", reply.status}, {"headers", JsonValue(std::move(headers))}};
        // A JSON body as it stands; any other (a message's MIME from $value) as a string of its base64.
        if (!reply.body.empty()) {
            // The content type decides how the answer is nested, with the header's name compared
            // in lower case. A JSON body is parsed again so that it stands in the answer as an
            // object and not as a quoted string.
            bool json_body = false;
            for (const auto& [name, value] : reply.headers) {
                std::string lower = name;
                std::ranges::transform(lower, lower.begin(),
                                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                if (lower == "content-type") json_body = value.starts_with("application/json");
            }
            if (!json_body) {
                response.emplace("body", JsonValue(s.batch_text_bodies ? reply.body : encode_base64(reply.body)));
            } else if (auto body = contracts::json::parse_json_value(reply.body)) {
                response.emplace("body", std::move(*body));
            } else {
                return error_reply(500, "InternalServerError", "An answer did not read as JSON.");
            }
        }
        // Collected in the order of the steps and reversed below, so a client that pairs answers
        // by position and not by id gets them wrong.
        responses.emplace_back(std::move(response));
    }
    // Graph gives the answers in any order.
    std::ranges::reverse(responses);
    auto reply = json_reply(200, JsonValue(Object{{"responses", JsonValue(std::move(responses))}}));
    // Comes after the steps have run, so their changes stand although the client cannot read the
    // outcome. The raw answer announces 4096 bytes and holds one, which looks like a connection
    // lost in mid-answer.
    if (s.lose && s.lose->first == "POST" && std::string("/$batch").ends_with(s.lose->second)) {
        s.lose.reset();
        TestReply lost;
        lost.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 4096\r\n\r\n{";
        return lost;
    }
    return reply;
}

TestReply FakeGraph::handle_one(const TestRequest& request) {
    // The order of the checks decides what a request uses up. The path is logged first, then the
    // token is checked, then throttling counts down, then the failing prefix applies. A request
    // with a bad token is thus logged but leaves the throttle count as it was.
    auto& s = *state_;

    const auto question = request.target.find('?');
    const std::string raw_path = request.target.substr(0, question);
    std::map<std::string, std::string> query;
    if (question != std::string::npos) {
        for (const auto& pair : split(std::string_view(request.target).substr(question + 1), '&')) {
            // A parameter without "=" gets an empty value, and of a repeated one the last counts.
            // Names are decoded too, so "%24top" and "$top" are the same key.
            const auto eq = pair.find('=');
            query[percent_decode(pair.substr(0, eq), true)] =
                eq == std::string::npos ? std::string() : percent_decode(pair.substr(eq + 1), true);
        }
    }
    if (!raw_path.starts_with("/v1.0/")) {
        return error_reply(400, "BadRequest", "Invalid version.");
    }
    // Segments decoded one by one, so an id holding "/" stays one segment.
    std::vector<std::string> segments;
    // Cutting six characters drops "/v1.0/", which leaves "me" as the first segment of a mailbox
    // path.
    for (const auto& raw : split(std::string_view(raw_path).substr(6), '/'))
        segments.push_back(percent_decode(raw, false));
    // Built from the segments before the key form below is rewritten, so logs and fault prefixes
    // see the path as the client wrote it.
    std::string path;
    for (const auto& segment : segments) path += "/" + segment;
    s.paths.push_back(path);
    s.calls.emplace_back(request.method, path);
    const auto authorization = request.header("authorization");
    if (!authorization || !authorization->starts_with("Bearer ")) {
        return error_reply(401, "InvalidAuthenticationToken", "Access token is empty.");
    }
    const std::string token(authorization->substr(7));
    // Logged before it is judged, so that a test can see a refused token being tried.
    s.tokens.push_back(token);
    if (s.expired_tokens.contains(token)) {
        return error_reply(401, "InvalidAuthenticationToken", "Access token has expired or is not yet valid.",
                           {{"WWW-Authenticate", "Bearer realm=\"\", error=\"invalid_token\""}});
    }
    if (!s.accepted_tokens.contains(token)) {
        return error_reply(401, "InvalidAuthenticationToken", "IDX14100: JWT is not well formed.");
    }
    // Reached only with an accepted token. Each refusal uses up one, so after throttle_next(2) the
    // third such request goes through.
    if (s.throttled > 0) {
        --s.throttled;
        std::vector<std::pair<std::string, std::string>> extra;
        if (s.throttle_retry_after) extra.emplace_back("Retry-After", *s.throttle_retry_after);
        return error_reply(429, "ApplicationThrottled", "Application is over its MailboxConcurrency limit.",
                           std::move(extra));
    }
    if (!s.failing_prefix.empty() && path.starts_with(s.failing_prefix)) {
        return error_reply(500, "UnknownError", "");
    }

    std::set<std::string> select;
    if (auto it = query.find("$select"); it != query.end()) {
        for (auto& name : split(it->second, ',')) select.insert(std::move(name));
    }
    // Gives the 400 to send, or nothing when every selected name is known. The routes call it
    // before they look up the item, so a bad name on an unknown folder gives 400 and not 404.
    const auto check_select = [&](const std::set<std::string>& known,
                                  std::string_view type) -> std::optional<TestReply> {
        for (const auto& name : select) {
            if (!known.contains(name)) {
                return error_reply(400, "RequestBroker--ParseUri",
                                   "Could not find a property named '" + name + "' on type 'microsoft.graph." +
                                       std::string(type) + "'.");
            }
        }
        return std::nullopt;
    };
    std::size_t top = kDefaultPageSize;
    // A $top of zero is raised to one, because a page without entries would never move the offset
    // on.
    if (auto it = query.find("$top"); it != query.end()) top = std::max<std::size_t>(1, std::stoul(it->second));
    // With a $top of 50 and a cap of 2 the pages hold two entries, and the next link carries the
    // lowered number.
    top = std::min(top, s.page_cap);
    std::size_t skip = 0;
    if (auto it = query.find("$skip"); it != query.end()) skip = std::stoul(it->second);
    const auto not_found = [] {
        return error_reply(404, "ErrorItemNotFound", "The specified object was not found in the store.");
    };

    // The key form of a folder segment, as Graph's own links write it: mailfolders('id').
    if (segments.size() >= 2 && segments[0] == "me") {
        const auto& second = segments[1];
        // For mailfolders('A1'), 17 characters long with the bracket at 11, the inner text starts
        // at 13 and has 17 - 11 - 4 = 2 characters, "A1". The four are the bracket and quote at
        // each end.
        const auto open = second.find("('");
        if (open != std::string::npos && second.ends_with("')")) {
            std::string word = second.substr(0, open);
            std::ranges::transform(word, word.begin(),
                                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (word != "mailfolders" && word != "calendars") return not_found();
            std::string id;
            const auto inner = second.substr(open + 2, second.size() - open - 4);
            // A doubled quote stands for one, so the second of each pair is skipped. This undoes
            // key_form.
            for (std::size_t i = 0; i < inner.size(); ++i) {
                id += inner[i];
                if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
            }
            // One segment becomes two, so that the routes below see the same shape for
            // mailfolders('A1') and mailFolders/A1.
            segments.erase(segments.begin() + 1);
            segments.insert(segments.begin() + 1, {word == "calendars" ? "calendars" : "mailFolders", id});
        }
    }

    // Split off before the check of the method, since handle_calendar deals with its own reads and
    // writes.
    if (segments.size() >= 2 && segments[0] == "me" &&
        (segments[1] == "calendars" || segments[1] == "calendarView" || segments[1] == "events")) {
        return handle_calendar(request, segments, query);
    }
    if (request.method != "GET") {
        auto reply = handle_write(request, segments);
        // The write has been carried out by now and stays so; only its answer is spoilt. The
        // client sees a success status with a body that breaks off, and has to find out for itself
        // whether the change was made.
        if (s.lose && s.lose->first == request.method && path.ends_with(s.lose->second)) {
            s.lose.reset();
            TestReply lost;
            lost.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 4096\r\n\r\n{";
            return lost;
        }
        return reply;
    }

    if (segments == std::vector<std::string>{"me"}) {
        auto person = std::make_pair(s.user_id, s.mail);
        // Only tokens registered with accept_token_of are found here; the others get the owner of
        // the mailbox.
        if (auto other = s.token_people.find(token); other != s.token_people.end()) person = other->second;
        return json_reply(
            200, JsonValue(Object{{"@odata.context", s.link("/$metadata#users(id,mail,userPrincipalName)/$entity")},
                                  {"id", person.first},
                                  {"mail", person.second},
                                  {"userPrincipalName", person.second}}));
    }
    if (segments.size() < 2 || segments[0] != "me")
        return error_reply(
            400, "BadRequest",
            "Resource not found for the segment '" + (segments.empty() ? std::string() : segments[0]) + "'.");

    // Folder listings: top level and children, $top/$skip paging.
    const bool top_level = segments.size() == 2 && segments[1] == "mailFolders";
    const bool children = segments.size() == 4 && segments[1] == "mailFolders" && segments[3] == "childFolders";
    if (top_level || children) {
        if (auto bad = check_select(kFolderProperties, "mailFolder")) return *bad;
        // Left absent for the top level, where the comparison below then picks the folders without
        // a parent. One loop serves both listings.
        std::optional<std::string> parent;
        if (children) {
            const auto* f = s.folder(segments[2]);
            if (f == nullptr) return not_found();
            parent = f->id;
        }
        std::vector<const State::Folder*> listed;
        for (const auto& f : s.folders) {
            if (f.parent == parent) listed.push_back(&f);
        }
        Array value;
        for (std::size_t i = skip; i < listed.size() && i < skip + top; ++i)
            value.push_back(s.folder_json(*listed[i], select));
        Object page{{"@odata.context", s.link("/$metadata#users('" + s.user_id + "')/mailFolders")},
                    {"value", JsonValue(std::move(value))}};
        // The last page has no link, which is how a client knows it is done. With 25 folders and
        // pages of 10 the links name offsets 10 and 20, and the third page, with 20 + 10 past the
        // end, has none. The offset is a position in the current list and not in a snapshot.
        // substr(5) drops "/v1.0", which link() puts back.
        if (skip + top < listed.size()) {
            std::string next = raw_path.substr(5) + "?%24top=" + std::to_string(top);
            if (!select.empty()) next += "&%24select=" + query["$select"];
            next += "&%24skip=" + std::to_string(skip + top);
            page.emplace("@odata.nextLink", s.link(next));
        }
        return json_reply(200, JsonValue(std::move(page)));
    }
    // One folder, by id or well-known name.
    if (segments.size() == 3 && segments[1] == "mailFolders") {
        // The names are checked before the folder is looked up, as in the listing.
        if (auto bad = check_select(kFolderProperties, "mailFolder")) return *bad;
        const auto* f = s.folder(segments[2]);
        if (f == nullptr) return not_found();
        auto body = s.folder_json(*f, select);
        body.if_object()->emplace("@odata.context",
                                  s.link("/$metadata#users('" + s.user_id + "')/mailFolders/$entity"));
        return json_reply(200, body);
    }
    // A folder's messages, in id order, $top/$skip paging.
    if (segments.size() == 4 && segments[1] == "mailFolders" && segments[3] == "messages") {
        if (auto bad = check_select(kMessageProperties, "message")) return *bad;
        const auto* f = s.folder(segments[2]);
        if (f == nullptr) return not_found();
        // $filter: one comparison "<property> eq '<text>'" (quotes doubled inside) on internetMessageId or subject.
        std::optional<std::pair<std::string, std::string>> filter;
        if (auto it = query.find("$filter"); it != query.end()) {
            const auto& text = it->second;
            // In subject eq 'It''s' the operator is found at 7, so the value starts at 12 and has
            // 18 - 7 - 6 = 5 characters, "It''s", which the loop turns into "It's". The six are
            // the operator with its opening quote and the closing quote.
            const auto eq = text.find(" eq '");
            if (eq == std::string::npos || !text.ends_with("'")) {
                return error_reply(400, "ErrorInvalidUrlQueryFilter",
                                   "The query filter contains one or more invalid nodes.");
            }
            std::string value;
            const auto inner = text.substr(eq + 5, text.size() - eq - 6);
            for (std::size_t i = 0; i < inner.size(); ++i) {
                // A single quote inside the text would end it early, so only a doubled one is
                // accepted, and it counts as one character.
                if (inner[i] == '\'') {
                    if (i + 1 >= inner.size() || inner[i + 1] != '\'')
                        return error_reply(400, "BadRequest", "Invalid filter clause");
                    ++i;
                }
                value += inner[i];
            }
            const auto property = text.substr(0, eq);
            // Checked after the value, so a clause with a broken value gets the error for the
            // clause, whatever property it names.
            if (property != "internetMessageId" && property != "subject") {
                return error_reply(400, "ErrorInvalidProperty", "The property '" + property + "' cannot be filtered.");
            }
            filter = std::make_pair(property, value);
        }
        std::vector<const State::Stored*> listed;
        // The map is walked in id order, which gives the listing its order when $orderby is
        // absent.
        for (const auto& [id, m] : s.messages) {
            if (m.folder != f->id) continue;
            if (filter &&
                (filter->first == "subject" ? m.message.subject : m.message.internet_message_id) != filter->second)
                continue;
            listed.push_back(&m);
        }
        // $orderby: "createdDateTime" with "asc" or "desc"; otherwise id order.
        if (auto it = query.find("$orderby"); it != query.end()) {
            const auto& order = it->second;
            if (order != "createdDateTime desc" && order != "createdDateTime asc" && order != "createdDateTime")
                return error_reply(400, "ErrorInvalidProperty", "The $orderby clause '" + order + "' is not supported.");
            const bool descending = order.ends_with(" desc");
            // The times are compared as text, which is right for dates written in one fixed form.
            // Because the sort is stable, messages with the same time stay in id order, in either
            // direction.
            std::stable_sort(listed.begin(), listed.end(), [descending](const State::Stored* a, const State::Stored* b) {
                return descending ? a->message.created > b->message.created : a->message.created < b->message.created;
            });
        }
        Array value;
        for (std::size_t i = skip; i < listed.size() && i < skip + top; ++i)
            value.push_back(s.message_json(*listed[i], select));
        Object page{
            {"@odata.context", s.link("/$metadata#users('" + s.user_id + "')/mailFolders('" + f->id + "')/messages")},
            {"value", JsonValue(std::move(value))}};
        if (skip + top < listed.size()) {
            std::string next = raw_path.substr(5) + "?%24top=" + std::to_string(top);
            if (!select.empty()) next += "&%24select=" + query["$select"];
            next += "&%24skip=" + std::to_string(skip + top);
            page.emplace("@odata.nextLink", s.link(next));
        }
        return json_reply(200, JsonValue(std::move(page)));
    }
    // The messages delta of a folder: a first round lists the folder; a delta token lists what changed since.
    if (segments.size() == 5 && segments[1] == "mailFolders" && segments[3] == "messages" && segments[4] == "delta") {
        // A follow-up link has no $select, and needs none: the entries of its pass were cut to the
        // selection when the session was made.
        if (auto bad = check_select(kMessageProperties, "message")) return *bad;
        const auto* f = s.folder(segments[2]);
        if (f == nullptr) return not_found();
        // A 410 tells the client to drop its token and list the folder anew. Malformed and
        // forgotten tokens get the same answer.
        const auto gone = [] {
            return error_reply(410, "SyncStateNotFound",
                               "The sync state generation is not found. Please start a new sync with an empty token.");
        };
        // A skip token names the pass's session and the offset of the page.
        std::string session_id;
        std::size_t offset = 0;
        if (auto it = query.find("$skiptoken"); it != query.end()) {
            // "GwcB7x12.10" is split at the last dot into the session "GwcB7x12" and the offset
            // 10.
            const auto dot = it->second.rfind('.');
            if (dot == std::string::npos) return gone();
            session_id = it->second.substr(0, dot);
            offset = std::stoul(it->second.substr(dot + 1));
            if (!s.sessions.contains(session_id)) return gone();
        } else {
            // Absent for a first round, and otherwise the number of the last change the client
            // knows of.
            std::optional<std::uint64_t> since;
            if (auto delta = query.find("$deltatoken"); delta != query.end()) {
                unsigned long long epoch = 0;
                unsigned long long seq = 0;
                // "E1S12" stands for epoch 1 and change 12. Both numbers must be readable, and the
                // epoch has to be the current one.
                if (std::sscanf(delta->second.c_str(), "E%lluS%llu", &epoch, &seq) != 2 || epoch != s.epoch)
                    return gone();
                since = seq;
            }
            // The closing token takes the change number as it is now. With the mutex held nothing
            // can change between this and the collecting of the entries, so the next pass starts
            // exactly where this one ends.
            State::Session session{f->id, {}, "E" + std::to_string(s.epoch) + "S" + std::to_string(s.seq), top};
            if (!since) {
                for (const auto& [id, m] : s.messages) {
                    if (m.folder == f->id) session.entries.push_back(s.message_json(m, select));
                }
            } else {
                // A message changed several times appears once. The log rises in seq, so the last
                // entry written here is the latest: changes 6 and 9 to one message leave 9.
                std::map<std::string, std::uint64_t> touched;  // id -> last change
                for (const auto& c : s.changes) {
                    if (c.seq > *since && (c.from == f->id || c.to == f->id)) touched[c.id] = c.seq;
                }
                // Sorted by the number of the last change, so the entry that changed longest ago
                // comes first; the map above is in id order.
                std::vector<std::pair<std::uint64_t, std::string>> order;
                for (const auto& [id, at] : touched) order.emplace_back(at, id);
                std::ranges::sort(order);
                for (const auto& [at, id] : order) {
                    auto m = s.messages.find(id);
                    // The present state decides, not the logged one. A message that left the
                    // folder and came back is listed in full. One that is now elsewhere is removed
                    // with the reason "changed", and one that no longer exists with "deleted",
                    // even if it came and went between two passes and the client never saw it.
                    if (m != s.messages.end() && m->second.folder == f->id) {
                        session.entries.push_back(s.message_json(m->second, select));
                    } else {
                        session.entries.push_back(JsonValue(
                            Object{{"@odata.type", "#microsoft.graph.message"},
                                   {"id", id},
                                   {"@removed",
                                    JsonValue(Object{{"reason", m == s.messages.end() ? "deleted" : "changed"}})}}));
                    }
                }
            }
            // next_id makes the session id unique; the change number after the "x" is not read
            // back.
            session_id = "GwcB" + std::to_string(s.next_id++) + "x" + std::to_string(s.seq);
            s.sessions[session_id] = std::move(session);
        }
        const auto& session = s.sessions.at(session_id);
        Array value;
        // The page comes from the snapshot, with the page size of the request that opened the
        // pass.
        for (std::size_t i = offset; i < session.entries.size() && i < offset + session.page_size; ++i) {
            value.push_back(session.entries[i]);
        }
        Object page{{"@odata.context", s.link("/$metadata#Collection(message)")},
                    {"value", JsonValue(std::move(value))}};
        const std::string base = s.key_form(session.folder) + "/messages/delta";
        // A page has either a next link or, when it is the last, the delta link that opens the
        // following pass. An empty pass still gives a delta link.
        if (offset + session.page_size < session.entries.size()) {
            page.emplace("@odata.nextLink",
                         s.link(base + "?$skiptoken=" + session_id + "." + std::to_string(offset + session.page_size)));
        } else {
            page.emplace("@odata.deltaLink", s.link(base + "?$deltatoken=" + session.delta_token));
        }
        return json_reply(200, JsonValue(std::move(page)));
    }
    // One message, or its MIME.
    if (segments.size() >= 3 && segments[1] == "messages") {
        auto m = s.messages.find(segments[2]);
        // The MIME goes out as text/plain, which is what makes handle_batch nest it as a string.
        // Any selection is ignored here.
        if (segments.size() == 4 && segments[3] == "$value") {
            if (m == s.messages.end()) return not_found();
            TestReply reply;
            reply.headers = {{"Content-Type", "text/plain"}};
            reply.body = m->second.message.mime;
            return reply;
        }
        if (segments.size() != 3) return error_reply(400, "BadRequest", "Unsupported segment type.");
        if (auto bad = check_select(kMessageProperties, "message")) return *bad;
        if (m == s.messages.end()) return not_found();
        auto body = s.message_json(m->second, select);
        body.if_object()->emplace("@odata.context", s.link("/$metadata#users('" + s.user_id + "')/messages/$entity"));
        return json_reply(200, body);
    }
    return error_reply(400, "BadRequest", "Resource not found for the segment '" + segments[1] + "'.");
}

// Decides about sends that come later. Turning it off does not finish those already taken;
// finish_deferred_sends does.
void FakeGraph::defer_sends(bool on) {
    std::lock_guard lock(state_->mutex);
    state_->defer_sends = on;
}

void FakeGraph::finish_deferred_sends() {
    std::lock_guard lock(state_->mutex);
    // Stays empty when no folder is known as "sentitems", so a test has to add that folder first.
    std::string sent_items;
    for (const auto& f : state_->folders)
        if (f.well_known == "sentitems") sent_items = f.id;
    for (const auto& id : state_->deferred_sends) {
        auto it = state_->messages.find(id);
        // A draft deleted since its send was taken is passed over; its submission remains
        // recorded.
        if (it == state_->messages.end()) continue;
        const auto from = it->second.folder;
        it->second.message.is_draft = false;
        it->second.folder = sent_items;
        // The key is renewed before the entry is logged, so each message that moves has a change
        // number of its own.
        it->second.change_key = state_->change_key();
        state_->changes.push_back(State::Change{state_->seq, it->second.id, from, it->second.folder});
    }
    state_->deferred_sends.clear();
}

// Moves and copies are still carried out, and only the message in their answer differs. With an
// empty or unknown id the answer shows the message that was really placed.
void FakeGraph::answer_placements_with(const std::string& id) {
    std::lock_guard lock(state_->mutex);
    state_->placement_answer = id;
}

// Microseconds since the Unix epoch, taken at the last move or copy that had a valid destination;
// zero before the first.
std::uint64_t FakeGraph::last_placement_us() const {
    std::lock_guard lock(state_->mutex);
    return state_->last_placement_us;
}

// Moves and copies of this message get 403 from now on. Other changes to it, such as an edit or a
// deletion, still work.
void FakeGraph::deny_moves_of(const std::string& id) {
    std::lock_guard lock(state_->mutex);
    state_->denied_moves.insert(id);
}

// suffix is compared with the end of the decoded path. A second call before the first has taken
// effect replaces it.
void FakeGraph::lose_next_answer(const std::string& method, const std::string& suffix) {
    std::lock_guard lock(state_->mutex);
    state_->lose = std::make_pair(method, suffix);
}

// Returns a copy, so the caller can read it after the lock is gone and while the server goes on
// changing the original.
std::optional<FakeMessage> FakeGraph::message(const std::string& id) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->messages.find(id);
    if (it == state_->messages.end()) return std::nullopt;
    return it->second.message;
}

std::optional<std::string> FakeGraph::folder_of(const std::string& id) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->messages.find(id);
    if (it == state_->messages.end()) return std::nullopt;
    return it->second.folder;
}

std::vector<FakeSubmission> FakeGraph::submissions() const {
    std::lock_guard lock(state_->mutex);
    return state_->submissions;
}

// The steps of a batch count under their own methods and paths, so the number is the same whether
// the client sent them singly or in a batch.
std::size_t FakeGraph::requests(const std::string& method, const std::string& suffix) const {
    std::lock_guard lock(state_->mutex);
    return static_cast<std::size_t>(std::ranges::count_if(
        state_->calls, [&](const auto& call) { return call.first == method && call.second.ends_with(suffix); }));
}

// The order of the routes matters. Sending and creating come first because they name no existing
// message; everything after them looks up the message and checks If-Match before it acts.
TestReply FakeGraph::handle_write(const TestRequest& request, const std::vector<std::string>& segments) {
    auto& s = *state_;
    const auto not_found = [] {
        return error_reply(404, "ErrorItemNotFound", "The specified object was not found in the store.");
    };
    const auto bad_request = [](std::string_view message) { return error_reply(400, "ErrorInvalidRequest", message); };
    const auto content_type = std::string(request.header("content-type").value_or(""));
    // Gives nothing for a wrong content type, for text that is not JSON and for JSON that is no
    // object, so the routes have one case to refuse.
    const auto json_body = [&]() -> std::optional<JsonValue> {
        if (!content_type.starts_with("application/json")) return std::nullopt;
        auto parsed = contracts::json::parse_json_value(request.body);
        if (!parsed || parsed->if_object() == nullptr) return std::nullopt;
        return std::move(*parsed);
    };
    // Called after the change, with the folder the message was in before. stored.folder must
    // already be the new one, as it is logged as the destination.
    const auto touch = [&](State::Stored& stored, const std::string& from) {
        stored.change_key = s.change_key();
        s.changes.push_back(State::Change{s.seq, stored.id, from, stored.folder});
    };
    const auto entity = [&](const State::Stored& stored) {
        auto body = s.message_json(stored, {});
        body.if_object()->emplace("@odata.context", s.link("/$metadata#users('" + s.user_id + "')/messages/$entity"));
        return body;
    };
    // An If-Match of a weak entity tag must name the item's current change key.
    const auto precondition = [&](const State::Stored& stored) -> std::optional<TestReply> {
        // Without the header nothing is checked, and "*" accepts any state. Otherwise the text
        // must equal the tag in full, W/ and quotes included, as message_json wrote it.
        auto if_match = request.header("if-match");
        if (!if_match) return std::nullopt;
        if (*if_match != "W/\"" + stored.change_key + "\"" && *if_match != "*") {
            return error_reply(412, "ErrorIrresolvableConflict",
                               "The send or update operation could not be performed because the change key passed in "
                               "the request does not match the current change key for the item.");
        }
        return std::nullopt;
    };
    // Gives a reference into the map, which stays valid when more messages are added, as std::map
    // does not move its elements. An empty internet message id is derived from the new id, while a
    // copied message keeps the one it has. The creation time is set anew in either case.
    const auto create = [&](const std::string& folder, FakeMessage message) -> State::Stored& {
        auto id = s.new_id("Msg");
        if (message.internet_message_id.empty())
            message.internet_message_id = "<" + id.substr(6, 11) + "@contoso.test>";
        message.created = now_text();
        auto key = s.change_key();
        auto& stored = s.messages[id] = State::Stored{id, folder, key, std::move(message)};
        s.changes.push_back(State::Change{s.seq, id, "", folder});
        return stored;
    };
    // Gives an empty id when the mailbox has no such folder. A message put there would appear in
    // no folder's listing, so tests add "drafts" and "sentitems" before they create or send.
    const auto well_known = [&](std::string_view name) -> std::string {
        const auto* f = s.folder(std::string(name));
        return f != nullptr ? f->id : std::string();
    };
    // A message given as JSON (create, sendMail); the members this mailbox keeps.
    const auto from_json = [&](const JsonValue& object, FakeMessage& m) -> bool {
        // A member that is absent leaves m as it is, so this serves new messages and PATCH alike.
        // After false, m may be partly changed, and callers must not store it. A recipient list
        // that is null empties the list.
        if (const auto* subject = object.find("subject"); subject != nullptr) {
            if (subject->if_string() == nullptr) return false;
            m.subject = *subject->if_string();
        }
        std::vector<FakeAddress> list;
        if (const auto* to = object.find("toRecipients"); to != nullptr) {
            if (!json_addresses(to, list)) return false;
            m.to = list;
        }
        if (const auto* cc = object.find("ccRecipients"); cc != nullptr) {
            if (!json_addresses(cc, list)) return false;
            m.cc = list;
        }
        if (const auto* bcc = object.find("bccRecipients"); bcc != nullptr) {
            if (!json_addresses(bcc, list)) return false;
            m.bcc = list;
        }
        if (const auto* read = object.find("isRead"); read != nullptr) {
            if (read->if_bool() == nullptr) return false;
            m.is_read = *read->if_bool();
        }
        if (const auto* receipt = object.find("isDeliveryReceiptRequested"); receipt != nullptr) {
            if (receipt->if_bool() == nullptr) return false;
            m.delivery_receipt_requested = *receipt->if_bool();
        }
        if (const auto* flag = object.find("flag"); flag != nullptr) {
            const auto* status = flag->if_object() != nullptr ? flag->find("flagStatus") : nullptr;
            if (status == nullptr || status->if_string() == nullptr) return false;
            const auto& value = *status->if_string();
            // "complete" is accepted but kept as not flagged, since only one flag is stored; it
            // reads back as "notFlagged".
            if (value != "flagged" && value != "notFlagged" && value != "complete") return false;
            m.flagged = value == "flagged";
        }
        if (const auto* categories = object.find("categories"); categories != nullptr) {
            if (categories->if_array() == nullptr) return false;
            // The list given replaces the old one and is not added to it.
            m.categories.clear();
            for (const auto& c : *categories->if_array()) {
                if (c.if_string() == nullptr) return false;
                m.categories.push_back(*c.if_string());
            }
        }
        return true;
    };
    // Notes a submission for the tests to read. stored is null when no copy was saved, and the id
    // is then empty.
    const auto submit = [&](State::Stored* stored, const FakeMessage& m) {
        s.submissions.push_back(FakeSubmission{stored != nullptr ? stored->id : std::string(), m.subject,
                                               addresses_only(m.to), addresses_only(m.cc), addresses_only(m.bcc),
                                               m.delivery_receipt_requested});
    };

    if (segments.size() < 2 || segments[0] != "me") return bad_request("Invalid request.");

    // POST /me/sendMail: a message given whole, sent at once.
    if (segments.size() == 2 && segments[1] == "sendMail" && request.method == "POST") {
        auto body = json_body();
        const auto* message = body ? body->find("message") : nullptr;
        if (message == nullptr || message->if_object() == nullptr)
            return bad_request("Empty Payload. JSON content expected.");
        FakeMessage m;
        // Drops whatever recipients a new FakeMessage starts with, so that the check below sees
        // only those of the request.
        m.to.clear();
        if (!from_json(*message, m)) return bad_request("Invalid message.");
        if (m.to.empty() && m.cc.empty() && m.bcc.empty()) {
            return error_reply(400, "ErrorInvalidRecipients", "At least one recipient isn't valid.");
        }
        const auto* save = body->find("saveToSentItems");
        State::Stored* copy = nullptr;
        // When the member is absent a copy is saved, which is Graph's default. A value that is not
        // a boolean counts as false.
        if (save == nullptr || (save->if_bool() != nullptr && *save->if_bool())) {
            m.is_read = true;
            copy = &create(well_known("sentitems"), m);
        }
        // Recorded with or without a saved copy, so a test can tell that the message went out.
        submit(copy, m);
        TestReply accepted;
        accepted.status = 202;
        return accepted;
    }

    // POST /me/messages (JSON) or /me/mailFolders/{id}/messages (JSON, or base64 MIME as text/plain): a new draft.
    const bool in_folder = segments.size() == 4 && segments[1] == "mailFolders" && segments[3] == "messages";
    if ((in_folder || (segments.size() == 2 && segments[1] == "messages")) && request.method == "POST") {
        // The drafts folder is the default; only the route with a folder replaces it.
        std::string folder = well_known("drafts");
        if (in_folder) {
            const auto* f = s.folder(segments[2]);
            if (f == nullptr) return not_found();
            folder = f->id;
        }
        FakeMessage m;
        m.is_draft = true;
        m.is_read = true;
        m.to.clear();
        m.received = "2024-03-02T09:00:00Z";
        // The content type chooses between MIME and JSON. In the MIME case only the header fields
        // are read into members, and the text is stored whole.
        if (content_type.starts_with("text/plain")) {
            auto mime = decode_base64(request.body);
            if (!mime) {
                return error_reply(400, "ErrorMimeContentInvalidBase64String",
                                   "Invalid base64 string for MIME content.");
            }
            auto headers = mime_headers(*mime);
            // Asking the map for a field it lacks gives an empty text, so a missing field leaves
            // an empty subject or recipient list instead of failing.
            m.subject = headers["subject"];
            auto from = mime_addresses(headers["from"]);
            if (!from.empty()) m.from = from.front();
            m.to = mime_addresses(headers["to"]);
            m.cc = mime_addresses(headers["cc"]);
            m.bcc = mime_addresses(headers["bcc"]);
            m.internet_message_id = headers["message-id"];
            m.mime = std::move(*mime);
        } else {
            auto body = json_body();
            if (!body) return bad_request("Empty Payload. JSON content expected.");
            if (!from_json(*body, m)) return bad_request("Invalid message.");
        }
        auto& stored = create(folder, std::move(m));
        // Done after create because the Message-ID is settled there. A draft made from MIME keeps
        // the text it came with.
        if (stored.message.mime.empty()) {
            stored.message.mime = "Subject: " + stored.message.subject +
                                  "\r\nMessage-ID: " + stored.message.internet_message_id + "\r\n\r\n";
        }
        return json_reply(201, entity(stored));
    }

    // From here on the third segment names a message.
    if (segments.size() < 3 || segments[1] != "messages") return bad_request("Unsupported segment type.");
    auto found = s.messages.find(segments[2]);
    if (found == s.messages.end()) return not_found();
    auto& stored = found->second;
    // Stands ahead of every action on the message, so a stale tag stops a move, a send or a
    // deletion as well as an edit.
    if (auto refused = precondition(stored)) return *refused;

    // PATCH /me/messages/{id}: the writable members.
    if (segments.size() == 3 && request.method == "PATCH") {
        auto body = json_body();
        if (!body) return bad_request("Empty Payload. JSON content expected.");
        // Works on a copy, so a body that fails halfway leaves the stored message and its key
        // untouched.
        FakeMessage changed = stored.message;
        if (!from_json(*body, changed)) return bad_request("Invalid message.");
        // Recipients and subject of a sent message are fixed.
        if (!stored.message.is_draft && (body->find("toRecipients") != nullptr ||
                                         body->find("bccRecipients") != nullptr || body->find("subject") != nullptr)) {
            return error_reply(400, "ErrorInvalidPropertyUpdateSentMessage",
                               "Update operation is invalid for property of a sent message.");
        }
        stored.message = std::move(changed);
        touch(stored, stored.folder);
        return json_reply(200, entity(stored));
    }
    // DELETE /me/messages/{id}: gone for good (Recoverable Items are not listed).
    if (segments.size() == 3 && request.method == "DELETE") {
        // Both are copied because the erase below destroys the message that stored refers to.
        const auto from = stored.folder;
        const auto id = stored.id;
        s.messages.erase(found);
        ++s.seq;
        s.changes.push_back(State::Change{s.seq, id, from, ""});
        TestReply gone;
        gone.status = 204;
        return gone;
    }
    if (segments.size() == 4 && request.method == "POST") {
        const auto& action = segments[3];
        // POST .../move {"destinationId"}: ids are immutable (the client asked for ImmutableId), so the id stays.
        if (action == "move" || action == "copy") {
            // Refused before the body is read, so the answer is 403 even when the destination is
            // missing or wrong.
            if (s.denied_moves.contains(stored.id)) return error_reply(403, "ErrorAccessDenied", "Access is denied.");
            auto body = json_body();
            const auto* destination = body ? body->find("destinationId") : nullptr;
            if (destination == nullptr || destination->if_string() == nullptr)
                return bad_request("destinationId is required.");
            // The destination may be a folder id or a well-known name.
            const auto* f = s.folder(*destination->if_string());
            if (f == nullptr) return not_found();
            // Taken once the destination is known to be good and before the message is placed, so
            // refused moves do not change it.
            s.last_placement_us = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                                 std::chrono::system_clock::now().time_since_epoch())
                                                                 .count());
            const auto answered = [&](State::Stored& placed) {
                // An empty placement_answer matches no message, so the one really placed is shown.
                auto other = s.messages.find(s.placement_answer);
                return json_reply(201, entity(other == s.messages.end() ? placed : other->second));
            };
            // The copy gets a new id and keeps the internet message id and flags of the source.
            // The source itself, with its change key, stays as it was.
            if (action == "copy") return answered(create(f->id, stored.message));
            // The old folder has to be saved before the new one is set; touch needs both.
            const auto from = stored.folder;
            stored.folder = f->id;
            touch(stored, from);
            return answered(stored);
        }
        // POST .../send: only a draft; the sent copy keeps the id, leaves Drafts and is no longer a draft.
        if (action == "send") {
            if (!request.body.empty() && request.body != "{}") return bad_request("The send action takes no body.");
            if (!stored.message.is_draft) {
                return error_reply(400, "ErrorInvalidOperation", "Only a draft message can be sent.");
            }
            if (stored.message.to.empty() && stored.message.cc.empty() && stored.message.bcc.empty()) {
                return error_reply(400, "ErrorInvalidRecipients", "At least one recipient isn't valid.");
            }
            // Recorded at once, also when the send is deferred: in that case the draft stays in
            // its folder and stays a draft until finish_deferred_sends.
            submit(&stored, stored.message);
            if (s.defer_sends) {
                s.deferred_sends.push_back(stored.id);
            } else {
                const auto from = stored.folder;
                stored.message.is_draft = false;
                stored.folder = well_known("sentitems");
                touch(stored, from);
            }
            TestReply accepted;
            accepted.status = 202;
            return accepted;
        }
        // POST .../createReply: a new draft in Drafts addressed to the sender.
        if (action == "createReply" || action == "createReplyAll") {
            // With a message from A to the mailbox's owner and B, a reply goes to A, and a reply
            // to all goes to A and B with the same cc. The owner is left out by an exact
            // comparison of the address.
            FakeMessage reply;
            reply.is_draft = true;
            reply.is_read = true;
            reply.subject = "RE: " + stored.message.subject;
            reply.from = FakeAddress{"", s.mail};
            reply.to = {stored.message.from};
            if (action == "createReplyAll") {
                for (const auto& a : stored.message.to) {
                    if (a.address != s.mail) reply.to.push_back(a);
                }
                reply.cc = stored.message.cc;
            }
            return json_reply(201, entity(create(well_known("drafts"), std::move(reply))));
        }
    }
    return error_reply(405, "Request_BadRequest", "Specified HTTP method is not allowed for the request target.");
}

// The delta route uses the first calendar marked as default and answers 404 when there is none.
// The calendar list shows a colour only for those not marked.
std::string FakeGraph::add_calendar(const std::string& name, bool is_default) {
    std::lock_guard lock(state_->mutex);
    auto id = state_->new_id("Cal");
    state_->calendars.push_back(State::Calendar{id, name, is_default});
    return id;
}

// Start and end have to be UTC in the 19-character form "2026-07-30T11:00:00": they are compared
// as text with the window, and event_json appends the fraction to them.
std::string FakeGraph::add_event(const std::string& calendar, FakeEvent event) {
    std::lock_guard lock(state_->mutex);
    auto id = state_->new_id("Evt");
    if (event.ical_uid.empty()) event.ical_uid = "040000008200E00074C5B7101A82E008000000" + id.substr(6, 11);
    // change_key raises seq while the event is being built, so the log entry on the next line has
    // the same number as the key.
    state_->events[id] = State::StoredEvent{id, calendar, state_->change_key(), std::move(event)};
    state_->event_changes.push_back(State::EventChange{state_->seq, id});
    return id;
}

// Like update_message, it throws for an unknown id.
void FakeGraph::update_event(const std::string& id, const std::string& subject) {
    std::lock_guard lock(state_->mutex);
    auto& stored = state_->events.at(id);
    stored.event.subject = subject;
    stored.change_key = state_->change_key();
    state_->event_changes.push_back(State::EventChange{state_->seq, id});
}

void FakeGraph::delete_event(const std::string& id) {
    std::lock_guard lock(state_->mutex);
    // Erasing an unknown id does nothing, but a change is logged all the same, and the next delta
    // pass reports that id as removed.
    state_->events.erase(id);
    ++state_->seq;
    state_->event_changes.push_back(State::EventChange{state_->seq, id});
}

std::optional<FakeEvent> FakeGraph::event(const std::string& id) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->events.find(id);
    if (it == state_->events.end()) return std::nullopt;
    return it->second.event;
}

std::vector<std::string> FakeGraph::event_ids(const std::string& calendar) const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> out;
    for (const auto& [id, e] : state_->events) {
        if (e.calendar == calendar) out.push_back(id);
    }
    return out;
}

TestReply FakeGraph::handle_calendar(const TestRequest& request, const std::vector<std::string>& segments,
                                     const std::map<std::string, std::string>& query) {
    // Reads are answered here and writes go to write_calendar. The mutex is held and the token
    // already checked by handle_one, which also turned the key form of a calendar into plain
    // segments.
    auto& s = *state_;
    const auto not_found = [] {
        return error_reply(404, "ErrorItemNotFound", "The specified object was not found in the store.");
    };
    if (request.method != "GET") {
        auto reply = write_calendar(request, segments);
        // As with messages, the write stands and only its answer breaks off, here under a 201 for
        // any write.
        if (s.lose && s.lose->first == request.method && request.path().ends_with(s.lose->second)) {
            s.lose.reset();
            TestReply lost;
            lost.raw = "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nContent-Length: 4096\r\n\r\n{";
            return lost;
        }
        return reply;
    }
    // $expand of the application's UID property, in the one form Graph documents for a single-value property.
    bool expand_uid = false;
    if (auto it = query.find("$expand"); it != query.end()) {
        // The decoded text has to match to the letter, spaces included. Another $expand is refused
        // instead of ignored, so a client that misspells it notices.
        if (it->second !=
            "singleValueExtendedProperties($filter=id eq 'String {bf1f8742-cb4b-4b2b-b350-55902e4712b9} Name "
            "QuillpostCalendarUid')") {
            return error_reply(400, "BadRequest", "Parsing OData Select and Expand failed.");
        }
        expand_uid = true;
    }
    // A calendar view's window: both bounds required, ISO 8601 with an offset of zero.
    const auto window = [&](std::string& from, std::string& to) -> std::optional<TestReply> {
        // Fills both bounds and gives nothing, or gives the 400 to send and leaves them as they
        // were.
        auto start = query.find("startDateTime");
        auto end = query.find("endDateTime");
        if (start == query.end() || end == query.end()) {
            return error_reply(400, "ErrorInvalidParameter",
                               "This request requires a time window specified by the query string parameters "
                               "StartDateTime and EndDateTime.");
        }
        // "2026-07-01T00:00:00Z", with 20 characters, is the shortest text accepted. An offset has
        // to arrive as "%2B00:00", because a bare "+" in the query was decoded to a space and no
        // longer ends in "+00:00".
        const auto utc = [](const std::string& text) {
            return text.size() >= 20 && (text.ends_with("+00:00") || text.ends_with("Z")) && text[10] == 'T';
        };
        if (!utc(start->second) || !utc(end->second)) {
            return error_reply(400, "ErrorInvalidParameter", "The value of StartDateTime or EndDateTime is invalid.");
        }
        // Keeps the 19 characters up to the seconds, the form event times are stored in, so that
        // plain text comparison gives the order in time.
        from = start->second.substr(0, 19);
        to = end->second.substr(0, 19);
        return std::nullopt;
    };
    // An event from 11:00 to 12:00 is outside a window that starts at 12:00 and outside one that
    // ends at 11:00: touching a bound is not enough. Series masters are left out whatever their
    // times, as a view shows occurrences.
    const auto in_window = [](const FakeEvent& e, const std::string& from, const std::string& to) {
        return e.type != "seriesMaster" && e.start < to && e.end > from;
    };
    std::size_t top = kDefaultPageSize;
    if (auto it = query.find("$top"); it != query.end()) top = std::max<std::size_t>(1, std::stoul(it->second));
    // The cap set with set_page_cap holds for calendar pages as well.
    top = std::min(top, s.page_cap);

    if (segments.size() == 2 && segments[1] == "calendars") {
        Array value;
        for (const auto& c : s.calendars) {
            value.push_back(
                JsonValue(Object{{"id", c.id},
                                 {"name", c.name},
                                 {"color", "auto"},
                                 {"hexColor", c.is_default ? "" : "#e3008c"},
                                 {"isDefaultCalendar", c.is_default},
                                 {"changeKey", "fJKVL07sbkiIGSk9V+DTtwAAAAAYSA=="},
                                 {"canShare", true},
                                 {"canViewPrivateItems", true},
                                 {"canEdit", true},
                                 {"owner", JsonValue(Object{{"name", "Adele Vance"}, {"address", s.mail}})}}));
        }
        return json_reply(
            200, JsonValue(Object{{"@odata.context", s.link("/$metadata#users('" + s.user_id + "')/calendars")},
                                  {"value", JsonValue(std::move(value))}}));
    }
    // A calendar's events (series masters and single events, not occurrences), with one $filter form: the
    // application's UID property equal to a text.
    if (segments.size() == 4 && segments[1] == "calendars" && segments[3] == "events") {
        const auto calendar = std::ranges::find_if(s.calendars, [&](const auto& c) { return c.id == segments[2]; });
        if (calendar == s.calendars.end()) return not_found();
        std::optional<std::string> uid;
        if (auto it = query.find("$filter"); it != query.end()) {
            const std::string head =
                "singleValueExtendedProperties/Any(ep: ep/id eq 'String {bf1f8742-cb4b-4b2b-b350-55902e4712b9} Name "
                "QuillpostCalendarUid' and ep/value eq '";
            if (!it->second.starts_with(head) || !it->second.ends_with("')")) {
                return error_reply(400, "ErrorInvalidUrlQueryFilter",
                                   "The query filter contains one or more invalid nodes.");
            }
            // Takes off the fixed head and the closing quote and bracket, which leaves the text of
            // the UID with its quotes still doubled.
            const auto inner = it->second.substr(head.size(), it->second.size() - head.size() - 2);
            std::string value;
            for (std::size_t i = 0; i < inner.size(); ++i) {
                if (inner[i] == '\'') {
                    // As in the message filter, a quote is accepted only when doubled, and then
                    // stands for one.
                    if (i + 1 >= inner.size() || inner[i + 1] != '\'')
                        return error_reply(400, "BadRequest", "Invalid filter clause");
                    ++i;
                }
                value += inner[i];
            }
            uid = value;
        }
        Array value;
        for (const auto& [id, stored] : s.events) {
            if (stored.calendar != calendar->id || stored.event.type == "occurrence") continue;
            // An event without an application UID differs from any text, so a filter leaves it
            // out.
            if (uid && stored.event.app_uid != uid) continue;
            value.push_back(s.event_json(stored, false));
        }
        return json_reply(200, JsonValue(Object{{"value", JsonValue(std::move(value))}}));
    }
    if (segments.size() == 3 && segments[1] == "events") {
        auto found = s.events.find(segments[2]);
        if (found == s.events.end()) return not_found();
        return json_reply(200, s.event_json(found->second, expand_uid));
    }
    // A calendar's view: the events of the window, in start order, $top/$skip paging.
    if (segments.size() == 4 && segments[1] == "calendars" && segments[3] == "calendarView") {
        const auto calendar = std::ranges::find_if(s.calendars, [&](const auto& c) { return c.id == segments[2]; });
        if (calendar == s.calendars.end()) return not_found();
        std::string from;
        std::string to;
        if (auto bad = window(from, to)) return *bad;
        std::vector<const State::StoredEvent*> listed;
        for (const auto& [id, stored] : s.events) {
            if (stored.calendar == calendar->id && in_window(stored.event, from, to)) listed.push_back(&stored);
        }
        // Stable, so events that start together stay in id order and the pages of one view fit
        // together without gaps or repeats.
        std::ranges::stable_sort(listed, {}, [](const auto* e) { return e->event.start; });
        std::size_t skip = 0;
        if (auto it = query.find("$skip"); it != query.end()) skip = std::stoul(it->second);
        Array value;
        for (std::size_t i = skip; i < listed.size() && i < skip + top; ++i)
            value.push_back(s.event_json(*listed[i], expand_uid));
        Object page{{"@odata.context",
                     s.link("/$metadata#users('" + s.user_id + "')/calendars('" + calendar->id + "')/calendarView")},
                    {"value", JsonValue(std::move(value))}};
        if (skip + top < listed.size()) {
            // Graph's own links name the calendar in key form and keep the query as the client sent it.
            std::string next = "/me/calendars('" + calendar->id + "')/calendarView?";
            // There is a query to find here: the window check has already required two parameters.
            const auto question = request.target.find('?');
            for (const auto& pair : split(std::string_view(request.target).substr(question + 1), '&')) {
                // The old $skip is dropped in both spellings, since the new one is added at the
                // end and the link must carry just one. The other parameters stay encoded as the
                // client sent them.
                if (!pair.starts_with("%24skip=") && !pair.starts_with("$skip=")) next += pair + "&";
            }
            next += "%24skip=" + std::to_string(skip + top);
            page.emplace("@odata.nextLink", s.link(next));
        }
        return json_reply(200, JsonValue(std::move(page)));
    }
    // The calendar view delta of the default calendar.
    if (segments.size() == 3 && segments[1] == "calendarView" && segments[2] == "delta") {
        const auto gone = [] {
            return error_reply(410, "SyncStateNotFound",
                               "The sync state generation is not found. Please start a new sync with an empty token.");
        };
        // The route names no calendar, so the default one is looked up.
        const auto calendar = std::ranges::find_if(s.calendars, [](const auto& c) { return c.is_default; });
        if (calendar == s.calendars.end()) return not_found();
        std::string session_id;
        std::size_t offset = 0;
        if (auto it = query.find("$skiptoken"); it != query.end()) {
            // The same token scheme as for messages: the session, a dot, the offset of the page.
            const auto dot = it->second.rfind('.');
            if (dot == std::string::npos) return gone();
            session_id = it->second.substr(0, dot);
            offset = std::stoul(it->second.substr(dot + 1));
            if (!s.event_sessions.contains(session_id)) return gone();
        } else {
            State::EventSession session;
            std::optional<std::uint64_t> since;
            if (auto delta = query.find("$deltatoken"); delta != query.end()) {
                unsigned long long epoch = 0;
                unsigned long long seq = 0;
                // A token reads like E1S12F2026-07-01T00c00c00T2026-08-01T00c00c00. The times
                // contain a "T" themselves, so it is the fixed width of 19 that finds the "T"
                // between them. Each buffer has room for 19 characters and the closing null.
                char from_text[32] = {};
                char to_text[32] = {};
                if (std::sscanf(delta->second.c_str(), "E%lluS%lluF%19sT%19s", &epoch, &seq, from_text, to_text) != 4 ||
                    epoch != s.epoch)
                    return gone();
                since = seq;
                // The window comes from the token here, so the client does not repeat it; only a
                // first round reads it from the query.
                session.from = from_text;
                session.to = to_text;
                for (auto& c : session.from) c = c == 'c' ? ':' : c;
                for (auto& c : session.to) c = c == 'c' ? ':' : c;
            } else if (auto bad = window(session.from, session.to)) {
                return *bad;
            }
            // A set, so an event changed several times is listed once, in id order. A first round
            // has no use for the log and empties it again below: it lists what is in the window
            // now, without removals.
            std::set<std::string> listed;
            for (const auto& change : s.event_changes) {
                if (since && change.seq <= *since) continue;
                listed.insert(change.id);
            }
            if (!since) listed.clear();
            for (const auto& [id, stored] : s.events) {
                if (!since && stored.calendar == calendar->id && in_window(stored.event, session.from, session.to))
                    session.entries.push_back(s.event_json(stored, false));
            }
            for (const auto& id : listed) {
                auto found = s.events.find(id);
                // Judged by the event as it is now. One that was moved out of the window is
                // reported just like a deleted one, and so is a changed event of another calendar,
                // so a client has to accept removals of ids it does not know.
                if (found != s.events.end() && found->second.calendar == calendar->id &&
                    in_window(found->second.event, session.from, session.to)) {
                    session.entries.push_back(s.event_json(found->second, false));
                } else {
                    session.entries.push_back(
                        JsonValue(Object{{"id", id}, {"@removed", JsonValue(Object{{"reason", "deleted"}})}}));
                }
            }
            // The window travels inside the token, in the letters-and-digits form Graph's tokens have.
            std::string from_compact;
            std::string to_compact;
            for (const char c : session.from) from_compact += c == ':' ? 'c' : c;
            for (const char c : session.to) to_compact += c == ':' ? 'c' : c;
            // Carries the change number of this moment. Changes made while the client pages are
            // higher and so fall into the next pass.
            session.delta_token =
                "E" + std::to_string(s.epoch) + "S" + std::to_string(s.seq) + "F" + from_compact + "T" + to_compact;
            session_id = "CalB" + std::to_string(s.next_id++);
            s.event_sessions[session_id] = std::move(session);
        }
        const auto& session = s.event_sessions.at(session_id);
        Array value;
        // The page size is that of the present request, which may differ from the first one's. The
        // offset counts entries and not pages, so none is skipped or repeated.
        for (std::size_t i = offset; i < session.entries.size() && i < offset + top; ++i)
            value.push_back(session.entries[i]);
        Object page{{"@odata.context", s.link("/$metadata#Collection(event)")}, {"value", JsonValue(std::move(value))}};
        if (offset + top < session.entries.size()) {
            page.emplace("@odata.nextLink", s.link("/me/calendarView/delta?$skiptoken=" + session_id + "." +
                                                   std::to_string(offset + top)));
        } else {
            page.emplace("@odata.deltaLink", s.link("/me/calendarView/delta?$deltatoken=" + session.delta_token));
        }
        return json_reply(200, JsonValue(std::move(page)));
    }
    return error_reply(400, "BadRequest", "Resource not found for the segment '" + segments[1] + "'.");
}

TestReply FakeGraph::write_calendar(const TestRequest& request, const std::vector<std::string>& segments) {
    auto& s = *state_;
    const auto not_found = [] {
        return error_reply(404, "ErrorItemNotFound", "The specified object was not found in the store.");
    };
    const auto bad_request = [](std::string_view message) { return error_reply(400, "ErrorInvalidRequest", message); };
    // Stays absent unless the request has a JSON object as its body. Each route decides whether it
    // needs one; deleting does not.
    std::optional<JsonValue> body;
    if (request.header("content-type").value_or("").starts_with("application/json")) {
        auto parsed = contracts::json::parse_json_value(request.body);
        if (parsed && parsed->if_object() != nullptr) body = std::move(*parsed);
    }
    // The members of a Graph event this calendar keeps; false for a value of the wrong shape.
    const auto apply = [](const JsonValue& in, FakeEvent& e) -> bool {
        // Works like from_json for messages: absent members keep their value, and after false the
        // event may be partly changed and must be thrown away.
        if (const auto* v = in.find("subject"); v != nullptr) {
            if (v->if_string() == nullptr) return false;
            e.subject = *v->if_string();
        }
        if (const auto* v = in.find("body"); v != nullptr) {
            const auto* type = v->if_object() != nullptr ? v->find("contentType") : nullptr;
            const auto* content = v->if_object() != nullptr ? v->find("content") : nullptr;
            if (type == nullptr || type->if_string() == nullptr || content == nullptr ||
                content->if_string() == nullptr)
                return false;
            e.body_type = *type->if_string();
            e.body = *content->if_string();
        }
        // Both times must name the zone "UTC" exactly and have at least 19 characters. What
        // follows the seconds is cut off, so "2026-07-30T11:00:00.0000000" is stored as
        // "2026-07-30T11:00:00".
        for (const auto* name : {"start", "end"}) {
            const auto* v = in.find(name);
            if (v == nullptr) continue;
            const auto* at = v->if_object() != nullptr ? v->find("dateTime") : nullptr;
            const auto* zone = v->if_object() != nullptr ? v->find("timeZone") : nullptr;
            if (at == nullptr || at->if_string() == nullptr || at->if_string()->size() < 19 || zone == nullptr ||
                zone->if_string() == nullptr || *zone->if_string() != "UTC") {
                return false;
            }
            (std::string_view(name) == "start" ? e.start : e.end) = at->if_string()->substr(0, 19);
        }
        if (const auto* v = in.find("isAllDay"); v != nullptr) {
            if (v->if_bool() == nullptr) return false;
            e.all_day = *v->if_bool();
        }
        if (const auto* v = in.find("showAs"); v != nullptr) {
            if (v->if_string() == nullptr) return false;
            e.show_as = *v->if_string();
        }
        if (const auto* v = in.find("location"); v != nullptr) {
            const auto* name = v->if_object() != nullptr ? v->find("displayName") : nullptr;
            if (name == nullptr || name->if_string() == nullptr) return false;
            e.location = *name->if_string();
        }
        // The switch decides: when it is on the minutes must be there as a number, when it is off
        // the stored reminder is removed. Minutes given without the switch are ignored.
        if (const auto* v = in.find("isReminderOn"); v != nullptr) {
            if (v->if_bool() == nullptr) return false;
            const auto* minutes = in.find("reminderMinutesBeforeStart");
            if (*v->if_bool() && (minutes == nullptr || minutes->if_number() == nullptr)) return false;
            e.reminder_minutes.reset();
            // The number is read by way of its JSON text: 15 is written as "15" and parsed back to
            // 15.
            if (*v->if_bool()) e.reminder_minutes = std::stoi(contracts::json::write_json(*minutes));
        }
        if (const auto* v = in.find("attendees"); v != nullptr) {
            // Fills the event's list directly, and a null clears it.
            if (!json_addresses(v, e.attendees)) return false;
        }
        return true;
    };
    const auto precondition = [&](const State::StoredEvent& stored) -> std::optional<TestReply> {
        auto if_match = request.header("if-match");
        // Without If-Match any state is accepted. Otherwise the tag must be the one event_json
        // wrote for the current key.
        if (if_match && *if_match != "W/\"" + stored.change_key + "\"" && *if_match != "*") {
            return error_reply(412, "ErrorIrresolvableConflict",
                               "The update failed because of a conflict with the change key of the item.");
        }
        return std::nullopt;
    };

    // POST /me/calendars/{id}/events: a new event; a repeated transactionId answers the event it created.
    if (segments.size() == 4 && segments[1] == "calendars" && segments[3] == "events" && request.method == "POST") {
        const auto calendar = std::ranges::find_if(s.calendars, [&](const auto& c) { return c.id == segments[2]; });
        if (calendar == s.calendars.end()) return not_found();
        if (!body) return bad_request("Empty Payload. JSON content expected.");
        FakeEvent e;
        e.type = "singleInstance";
        // apply lets start and end be absent, which suits PATCH, so a new event has to be checked
        // for them here.
        if (!apply(*body, e) || body->find("start") == nullptr || body->find("end") == nullptr) {
            return bad_request("Invalid event.");
        }
        if (const auto* t = body->find("transactionId"); t != nullptr && t->if_string() != nullptr) {
            e.transaction_id = *t->if_string();
            // Lets a client repeat a create whose answer was lost: it gets the event made the
            // first time, and no second event or change arises. An event deleted in between is no
            // longer found, so the same transaction id then makes a new one.
            for (const auto& [id, stored] : s.events) {
                if (!e.transaction_id.empty() && stored.event.transaction_id == e.transaction_id) {
                    return json_reply(201, s.event_json(stored, true));
                }
            }
        }
        if (const auto* props = body->find("singleValueExtendedProperties"); props != nullptr) {
            if (props->if_array() == nullptr) return bad_request("Invalid extended properties.");
            // Every property is checked for its shape, but only the application's UID is kept, by
            // an exact comparison of the id. Others are accepted and dropped.
            for (const auto& p : *props->if_array()) {
                const auto* id = p.if_object() != nullptr ? p.find("id") : nullptr;
                const auto* value = p.if_object() != nullptr ? p.find("value") : nullptr;
                if (id == nullptr || id->if_string() == nullptr || value == nullptr || value->if_string() == nullptr) {
                    return bad_request("Invalid extended property.");
                }
                if (*id->if_string() == "String {bf1f8742-cb4b-4b2b-b350-55902e4712b9} Name QuillpostCalendarUid") {
                    e.app_uid = *value->if_string();
                }
            }
        }
        auto id = s.new_id("Evt");
        // A UID of the same form as in add_event, built from the unique part of the new id, so it
        // differs between events.
        e.ical_uid = "040000008200E00074C5B7101A82E008000000" + id.substr(6, 11);
        auto& stored = s.events[id] = State::StoredEvent{id, calendar->id, s.change_key(), std::move(e)};
        s.event_changes.push_back(State::EventChange{s.seq, id});
        // The answers to writes include the application's UID without an $expand, unlike the
        // reads.
        return json_reply(201, s.event_json(stored, true));
    }
    if (segments.size() < 3 || segments[1] != "events") return bad_request("Unsupported segment type.");
    auto found = s.events.find(segments[2]);
    if (found == s.events.end()) return not_found();
    auto& stored = found->second;
    // Checked before any action on the event, so a stale tag stops deletions and replies too.
    if (auto refused = precondition(stored)) return *refused;
    if (segments.size() == 3 && request.method == "PATCH") {
        if (!body) return bad_request("Empty Payload. JSON content expected.");
        // A copy, so that a body refused halfway leaves the stored event as it was. Extended
        // properties are not read here, so the application's UID cannot be changed by PATCH.
        FakeEvent changed = stored.event;
        if (!apply(*body, changed)) return bad_request("Invalid event.");
        stored.event = std::move(changed);
        // Before the log entry, which takes over the number that change_key has just raised.
        stored.change_key = s.change_key();
        s.event_changes.push_back(State::EventChange{s.seq, stored.id});
        return json_reply(200, s.event_json(stored, true));
    }
    if (segments.size() == 3 && request.method == "DELETE") {
        // Copied before the erase, which ends the life of the event that stored refers to.
        const auto id = stored.id;
        s.events.erase(found);
        ++s.seq;
        s.event_changes.push_back(State::EventChange{s.seq, id});
        TestReply gone;
        gone.status = 204;
        return gone;
    }
    if (segments.size() == 4 && request.method == "POST" &&
        (segments[3] == "accept" || segments[3] == "decline" || segments[3] == "tentativelyAccept")) {
        // The member has to be present, but its value is not looked at.
        if (!body || body->find("sendResponse") == nullptr) return bad_request("Invalid reply.");
        // The reply is only noted on the event for tests to read. Its key stays and no change is
        // logged, so a delta pass does not report the event for this.
        stored.event.responses.push_back(segments[3]);
        TestReply accepted;
        accepted.status = 202;
        return accepted;
    }
    return error_reply(405, "Request_BadRequest", "Specified HTTP method is not allowed for the request target.");
}

}  // namespace quillpost::graph::fakes
