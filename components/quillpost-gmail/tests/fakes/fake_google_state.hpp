#pragma once
// The fake Google server's state and the helpers its API files share. FakeGoogleData is only reached through
// FakeGoogleApi::State, with its mutex held.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "fakes/fake_google_api.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/thread_annotations.hpp"

namespace quillpost::gmail::fakes {

namespace detail {

using contracts::JsonValue;
using Object = JsonValue::Object;
using Array = JsonValue::Array;

// A request's query: every value of every key, decoded ("+" as a space), in the order sent.
class FakeQuery {
  public:
    explicit FakeQuery(std::string_view target);
    [[nodiscard]] std::optional<std::string> first(std::string_view key) const;
    [[nodiscard]] std::vector<std::string> all(std::string_view key) const;
    [[nodiscard]] bool flag(std::string_view key, bool fallback = false) const;  // "true" / "false"

  private:
    std::vector<std::pair<std::string, std::string>> entries_;
};

// printf into a string (the standard library here has no std::format).
std::string fake_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The path's segments after `prefix`, each percent-decoded.
std::vector<std::string> fake_path_segments(std::string_view path, std::string_view prefix);

testing::TestReply fake_json_reply(int status, const JsonValue& body,
                                   std::vector<std::pair<std::string, std::string>> headers = {});
testing::TestReply fake_empty_reply(int status = 204);
// Google's error body. `status` is the RPC status name ("NOT_FOUND"), `reason` the legacy reason ("notFound").
testing::TestReply fake_google_error(int code, std::string_view status, std::string_view reason,
                                     std::string_view message, std::string_view domain = "global");
testing::TestReply fake_not_found();
testing::TestReply fake_bad_request(std::string_view message, std::string_view reason = "invalidArgument");
testing::TestReply fake_precondition_failed();

// The body as a JSON object, or none when it is no object.
std::optional<Object> fake_json_object(std::string_view body);
const std::string* fake_string_member(const Object& object, std::string_view key);
std::optional<bool> fake_bool_member(const Object& object, std::string_view key);
std::vector<std::string> fake_string_array(const Object& object, std::string_view key);
// A test's change to a stored item: each member of `patch` replaces the item's, and a null removes it.
void fake_apply_change(Object& item, const Object& patch);

// Page tokens are opaque to the client; the fake hands out offsets it can check.
std::string fake_page_token(std::string_view kind, std::size_t offset);
std::optional<std::size_t> fake_page_offset(std::string_view kind, std::string_view token);

// RFC 3339 with milliseconds in UTC ("2026-12-18T14:00:00.000Z"), and back (any offset; a date-only text is
// midnight UTC).
std::string fake_rfc3339(std::chrono::system_clock::time_point at);
std::optional<std::chrono::system_clock::time_point> fake_parse_rfc3339(std::string_view text);

// ---- MIME, for Gmail's message shapes ----
struct FakeHeader {
    std::string name;
    std::string value;  // unfolded
};
// The header fields of an entity and where its body starts.
std::vector<FakeHeader> fake_mime_headers(std::string_view entity, std::size_t* body_start = nullptr);
std::optional<std::string> fake_header_value(const std::vector<FakeHeader>& headers, std::string_view name);
// The instant of an RFC 5322 date ("Fri, 18 Dec 2026 14:00:00 +0100"), in milliseconds since the epoch.
std::optional<std::int64_t> fake_rfc5322_date_ms(std::string_view text);
// Addresses of an address-list field, lower case ("Ann <a@x.org>, b@y.org" -> a@x.org, b@y.org).
std::vector<std::string> fake_addresses(std::string_view field);
// The message without its Bcc fields.
std::string fake_strip_bcc(std::string_view raw);
// Gmail's payload of a message: partId, mimeType, filename, headers, body and parts. Without `with_bodies` only
// the top part's headers and type (the metadata shape).
JsonValue fake_message_payload(std::string_view raw, const std::string& message_id, bool with_bodies,
                               const std::vector<std::string>& only_headers);
// The first ~200 characters of the message's first text part, whitespace collapsed.
std::string fake_snippet(std::string_view raw);
// An attachment's decoded bytes by the id fake_message_payload gave it.
std::optional<std::string> fake_attachment(std::string_view raw, std::string_view attachment_id);
// The parts of a multipart/related upload: each part's headers and body.
std::optional<std::vector<std::pair<std::vector<FakeHeader>, std::string>>> fake_multipart_parts(
    std::string_view content_type, std::string_view body);

}  // namespace detail

struct FakeGoogleData {
    struct Label {
        std::string id;
        std::string name;
        std::string type;
        std::string message_list_visibility;
        std::string label_list_visibility;
        std::optional<contracts::JsonValue> color;
    };
    struct Message {
        std::string id;
        std::string thread_id;
        std::vector<std::string> labels;
        std::string raw;
        std::int64_t internal_date_ms = 0;
        std::uint64_t history_id = 0;
        std::string rfc822_id;  // the Message-ID field without angle brackets
    };
    struct HistoryRecord {
        std::uint64_t id = 0;
        std::string type;  // "messageAdded", "messageDeleted", "labelAdded", "labelRemoved"
        std::string message_id;
        std::string thread_id;
        std::vector<std::string> changed_labels;  // for label changes
        std::vector<std::string> message_labels;  // the message's labels after the change
    };
    struct Draft {
        std::string id;
        std::string message_id;
    };
    struct AfterWrite {
        std::string method;
        std::string path_part;
        FakeGoogleAfterWrite fault;
    };
    struct Refusal {
        std::string method;
        std::string path_part;
        FakeGoogleRefusal refusal;
    };
    // A Calendar, People or Tasks resource as stored, with the serial of its last change (for sync tokens).
    struct Item {
        contracts::JsonValue json;
        std::uint64_t serial = 0;
    };
    struct Calendar {
        std::string id;
        std::string summary;
        bool primary = false;
        std::string time_zone;
        std::vector<std::string> order;  // event ids in insertion order
        std::map<std::string, Item> events;
    };
    struct TaskList {
        std::string id;
        std::string title;
        std::string updated;
        std::vector<std::string> order;
        std::map<std::string, Item> tasks;
    };

    std::string email;
    std::string origin;

    const contracts::Clock* clock = nullptr;
    std::set<std::string> tokens;
    // The scopes granted with a token accepted with its scopes; a token without an entry may do everything.
    std::map<std::string, std::set<std::string>, std::less<>> token_scopes;
    std::uint64_t serial = 1;  // for ids of every kind

    // Gmail
    std::vector<Label> labels;
    std::uint64_t next_label = 1;
    std::map<std::string, Message> messages;
    std::map<std::string, std::string> thread_of_rfc822_id;  // the thread of the first message with that id
    std::uint64_t history_id = 4000;
    std::uint64_t oldest_kept_history = 4000;
    std::vector<HistoryRecord> history;
    std::vector<FakeGmailDelivery> deliveries;
    std::map<std::string, Draft> drafts;
    std::string spam_marker;
    std::optional<std::map<std::string, Message>> frozen_listing;  // what messages.list shows while it lags

    // Faults, paging and the log
    int throttle_count = 0;
    FakeGoogleThrottle throttle;
    std::vector<AfterWrite> after_writes;
    std::vector<Refusal> refusals;
    std::string read_answer;  // the message every messages.get answers with, when not empty
    std::size_t page_cap = 0;
    std::size_t page_overrun = 0;
    std::vector<FakeGoogleRequest> log;

    // Calendar, People, Tasks
    std::vector<Calendar> calendars;
    std::vector<std::string> person_order;
    std::map<std::string, Item> people;
    std::uint64_t sync_tokens_valid_from = 0;  // tokens of an earlier serial answer 410
    std::vector<TaskList> task_lists;

    // ---- helpers, mutex held ----
    std::chrono::system_clock::time_point now() const;
    std::uint64_t next_serial() { return serial++; }
    std::size_t page_size(std::size_t asked, std::size_t fallback, std::size_t most) const;

    // Gmail (fake_google_gmail.cpp and fake_google_gmail_writes.cpp)
    testing::TestReply gmail(const testing::TestRequest& request, const std::vector<std::string>& segments,
                             bool upload);
    testing::TestReply gmail_write(const testing::TestRequest& request, const std::vector<std::string>& segments,
                                   bool upload);
    const Label* label_by_id(std::string_view id) const;
    std::string store_message(std::string raw, std::vector<std::string> label_ids, std::string thread_id,
                              std::optional<std::int64_t> internal_date_ms);
    void change_labels(Message& message, const std::vector<std::string>& add, const std::vector<std::string>& remove);
    void erase_message(const std::string& id);
    std::uint64_t bump_history() { return ++history_id; }

    // Calendar, People, Tasks (each in its own file)
    testing::TestReply calendar(const testing::TestRequest& request, const std::vector<std::string>& segments);
    testing::TestReply people_api(const testing::TestRequest& request, const std::vector<std::string>& segments);
    testing::TestReply tasks_api(const testing::TestRequest& request, const std::vector<std::string>& segments);
    Calendar* calendar_by_id(std::string_view id);
    TaskList* task_list_by_id(std::string_view id);
    // A new resource checked as the API's insert checks it: its id, or the refusal.
    // `imported`: events.import, which keeps the organizer given.
    std::variant<std::string, testing::TestReply> insert_event(Calendar& calendar, detail::Object event,
                                                               bool imported = false);
    std::variant<std::string, testing::TestReply> insert_person(detail::Object person);
    std::variant<std::string, testing::TestReply> insert_task(TaskList& list, detail::Object task,
                                                              const std::optional<std::string>& parent,
                                                              const std::optional<std::string>& previous);
};

// The lock around the data: every handler and every member of the fake's own takes it first.
struct FakeGoogleApi::State {
    std::string email;
    mutable contracts::Mutex mutex;
    FakeGoogleData data QUILLPOST_GUARDED_BY(mutex);
};

}  // namespace quillpost::gmail::fakes
