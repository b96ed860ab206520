#pragma once
// Google's REST APIs of one account on loopback TLS, answering as Google's public references show them:
//   Gmail v1      under "/gmail/v1/users/me/" (and "/upload/gmail/v1/users/me/" for media and multipart uploads):
//                 profile, labels, messages, drafts, history; an imported or inserted message is stored with the
//                 "Received:" line Gmail puts in front of it;
//   Calendar v3   under "/calendar/v3/": calendarList, events (insert and import) with recurrence, exceptions,
//                 etags and If-Match, time zones of the IANA database only;
//   People v1     under "/v1/": connections, createContact, updateContact (the contact source's etag required),
//                 deleteContact;
//   Tasks v1      under "/tasks/v1/": task lists and tasks, If-Match on changes.
// Every request must carry "Authorization: Bearer <token>" with a token the fake accepts (kFakeGoogleToken from the
// start); anything else answers 401 as Google does. Errors carry Google's body:
//   {"error":{"code":..,"message":..,"status":..,"errors":[{"domain":..,"reason":..,"message":..}]}}
//
// The test changes the account between requests through the members below; every member is safe to call while the
// server's threads answer. Each request is logged with its arrival instant read from the clock the test hands in
// (set_clock), so a test driving the client on a manual clock checks the client's pacing without sleeping.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/testing/https_server.hpp"

namespace quillpost::gmail::fakes {

inline constexpr std::string_view kFakeGoogleToken = "ya29.fake-google-access-token";

// A message as the test puts it into the mailbox.
struct FakeGmailMessage {
    std::string raw;  // the RFC 5322 bytes
    std::vector<std::string> label_ids{"INBOX", "UNREAD"};
    std::string thread_id;  // empty: the thread of the message it replies to (References / In-Reply-To), else its own
    // Milliseconds since the epoch; none: the Date header's instant, else the fake's clock.
    std::optional<std::int64_t> internal_date_ms;
};

// A message as the mailbox holds it now.
struct FakeGmailStored {
    std::string id;
    std::string thread_id;
    std::vector<std::string> label_ids;
    std::string raw;
    std::int64_t internal_date_ms = 0;
    std::uint64_t history_id = 0;  // the last change that touched it
};

struct FakeGmailLabel {
    std::string id;
    std::string name;
    std::string type;  // "system" or "user"
};

// A message the mailbox sent (messages.send or drafts.send), as the transport delivered it.
struct FakeGmailDelivery {
    std::string message_id;               // the sent copy's Gmail id
    std::vector<std::string> recipients;  // addresses of To, Cc and Bcc, lower case, in that order
    std::string delivered_raw;            // the bytes every recipient got: the stored bytes, without a Bcc field
    std::string submitted_raw;            // the bytes the mailbox was given to send, Bcc field and all
};

struct FakeGoogleRequest {
    std::string method;
    std::string target;  // path with query, as sent
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::uint64_t connection = 0;
    // The arrival instant on the clock handed to set_clock (the system clock when none was).
    std::chrono::steady_clock::time_point at;
    std::chrono::system_clock::time_point wall_at;
    // The arrival instant on the process's monotonic clock, whatever clock the fake was given.
    std::chrono::steady_clock::time_point real_at;
};

// An answer refusing a request for its rate: 429 (status "RESOURCE_EXHAUSTED") or 403 with reason
// "rateLimitExceeded" or "userRateLimitExceeded" (domain "usageLimits"). Retry-After is sent as given: seconds
// ("30"), an HTTP date (fake_google_http_date), or absent.
struct FakeGoogleThrottle {
    int status = 429;
    std::string reason = "rateLimitExceeded";
    std::optional<std::string> retry_after;
    std::string path_prefix;  // only requests whose path starts with it; empty: every request
};

// What a request gets instead of its answer after the server carried it out.
enum class FakeGoogleAfterWrite {
    InternalError,      // 500 "backendError"
    Unavailable,        // 503 "backendError"
    DroppedConnection,  // the connection closes partway through the answer's body
};

// A refusal in Google's error form: {"error":{"code","message","status","errors":[{"domain","reason","message"}]}}.
struct FakeGoogleRefusal {
    int code = 400;
    std::string status = "INVALID_ARGUMENT";
    std::string reason = "invalidArgument";
    std::string message;
};

// "Fri, 18 Dec 2026 14:00:00 GMT": a Retry-After date.
std::string fake_google_http_date(std::chrono::system_clock::time_point at);

class FakeGoogleApi {
  public:
    explicit FakeGoogleApi(std::string email = "ada.lovelace@gmail.com");
    ~FakeGoogleApi();
    FakeGoogleApi(const FakeGoogleApi&) = delete;
    FakeGoogleApi& operator=(const FakeGoogleApi&) = delete;

    const testing::HttpsTestServer& server() const { return *server_; }
    std::string origin() const;  // "https://127.0.0.1:<port>"; every API's path is under it
    const std::string& ca_pem() const { return certificates_.ca_pem; }
    const std::string& email() const;

    // The clock request arrivals, new messages' receipt time and stamps are read from; it must outlive the fake.
    void set_clock(const contracts::Clock& clock);

    // Tokens: kFakeGoogleToken is accepted from the start and may do everything, as may a token accepted here
    // (also one granted fewer scopes before).
    void accept_token(const std::string& token);
    // A token granted these scopes (space-separated, as Google's token endpoint answers them). Deleting mail for good
    // needs "https://mail.google.com/": without it messages.delete and messages.batchDelete answer 403
    // insufficientPermissions, as Gmail does.
    void accept_token(const std::string& token, const std::string& scope);
    void revoke_token(const std::string& token);

    // ---- Gmail ----
    // A user label; its id ("Label_N") is returned.
    std::string add_label(const std::string& name);
    std::vector<FakeGmailLabel> labels() const;
    std::string add_message(FakeGmailMessage message);
    void modify_message(const std::string& id, const std::vector<std::string>& add,
                        const std::vector<std::string>& remove);
    void delete_message(const std::string& id);
    std::optional<FakeGmailStored> message(const std::string& id) const;
    std::vector<std::string> message_ids() const;  // newest first, as messages.list orders them
    // The ids of the messages whose Message-ID field is this one (with or without angle brackets).
    std::vector<std::string> messages_with_message_id(const std::string& rfc822_message_id) const;
    std::uint64_t history_id() const;
    // The history kept so far is dropped: any startHistoryId below the current history id answers 404.
    void expire_history();
    std::vector<FakeGmailDelivery> deliveries() const;
    std::vector<std::string> draft_ids() const;
    // Imported messages whose bytes contain this text are classed as spam unless the import says neverMarkSpam.
    void set_spam_marker(const std::string& text);
    // From now on messages.list answers from the mailbox as it is at this call, as Gmail's listing and search lag
    // behind its writes: what is stored later is not listed yet, what is deleted later still is (with its labels as
    // they were). thaw_listing() catches the listing up again.
    void freeze_listing();
    void thaw_listing();

    // ---- faults and paging ----
    // The next `count` requests (matching the throttle's path prefix) are refused for their rate.
    void throttle_next(int count, FakeGoogleThrottle throttle = {});
    // The next request of this method whose path (without query) contains `path_part` is carried out, and then
    // answered with the fault instead.
    void fail_after_write(const std::string& method, const std::string& path_part, FakeGoogleAfterWrite fault);
    // The next request of this method whose path (without query) contains `path_part` is refused so, and not
    // carried out.
    void refuse_next(const std::string& method, const std::string& path_part, FakeGoogleRefusal refusal);
    // Every messages.get of a message that exists answers with this message instead: a service whose answers name
    // what was never asked. Empty: answered truly.
    void answer_reads_with(const std::string& id);
    // Pages hold at most this many entries, whatever the request asks for (0: no cap).
    void set_page_cap(std::size_t entries);
    // Pages hold this many entries even when the request asked for fewer: a server that overruns the page it was
    // asked for (0: as asked).
    void overrun_pages(std::size_t entries);
    // Every Calendar and People sync token handed out so far is refused from now on (410 for events, 400
    // FAILED_PRECONDITION for connections), so the client must list everything again.
    void expire_sync_tokens();

    // ---- the request log ----
    std::vector<FakeGoogleRequest> requests() const;
    // Requests of this method whose path (without query) contains `path_part`.
    std::size_t count_requests(const std::string& method, const std::string& path_part = {}) const;
    void clear_requests();

    // ---- Calendar ----
    // A calendar of the account's calendar list; the first one added with `primary` answers to "primary" too.
    void add_calendar(const std::string& id, const std::string& summary, bool primary = false,
                      const std::string& time_zone = "UTC");
    // An event as Google's events.insert would store it (the fields given; id, etag, iCalUID, created, updated,
    // sequence and status filled when absent). Returns its id.
    std::string add_event(const std::string& calendar_id, contracts::JsonValue event);
    std::optional<contracts::JsonValue> event(const std::string& calendar_id, const std::string& event_id) const;
    std::vector<std::string> event_ids(const std::string& calendar_id) const;  // cancelled ones included
    // A change made in Google's own app: each member given replaces the event's (null removes it), the result checked
    // as an update is; the etag and the update time move on.
    void change_event(const std::string& calendar_id, const std::string& event_id, contracts::JsonValue patch);

    // ---- People ----
    // A contact as people.createContact would store it; returns its resourceName ("people/c...").
    std::string add_person(contracts::JsonValue person);
    std::optional<contracts::JsonValue> person(const std::string& resource_name) const;
    std::vector<std::string> person_names() const;
    // A change made in Google's own app, member by member as change_event.
    void change_person(const std::string& resource_name, contracts::JsonValue patch);

    // ---- Tasks ----
    std::string add_task_list(const std::string& title);
    std::string add_task(const std::string& list_id, contracts::JsonValue task);
    std::optional<contracts::JsonValue> task(const std::string& list_id, const std::string& task_id) const;
    std::vector<std::string> task_ids(const std::string& list_id) const;  // deleted ones excluded
    // A change made in Google's own app, member by member as change_event. Unchecked (`checked` false), the members
    // are kept as given: an answer Google's checks would not let through, to see what a client makes of one it
    // cannot read.
    void change_task(const std::string& list_id, const std::string& task_id, contracts::JsonValue patch,
                     bool checked = true);

    struct State;

  private:
    testing::TestReply handle(const testing::TestRequest& request);

    testing::TestCertificates certificates_;
    std::unique_ptr<State> state_;
    std::unique_ptr<testing::HttpsTestServer> server_;
};

}  // namespace quillpost::gmail::fakes
