#pragma once
// A Microsoft Graph v1.0 mailbox on loopback, answering as Graph's public REST reference shows it: the signed-in
// user ("/me"), mail folders by id and by well-known name with their child folders, folder message listings with
// $top/$skip paging, message delta queries with @odata.nextLink / @odata.deltaLink and "@removed" entries, single
// messages with $select, raw MIME through "$value", and Graph's error answers (401 InvalidAuthenticationToken, 404
// ErrorItemNotFound, 400 for a property $select does not know, 410 SyncStateNotFound for a delta token it no longer
// keeps, 429 with Retry-After when throttled), and JSON batching (POST /$batch of at most 20 requests, each carried
// out and answered on its own, a body that is not JSON as a string of its base64). Links are absolute, on the
// server's own origin, with folder ids in OData key form as Graph writes them.
//
// Every request must carry "Authorization: Bearer <token>" with a token the fake accepts. The mailbox is changed
// by the test between requests; all members are safe to call from the test while the server's threads answer.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quillpost/testing/https_server.hpp"

namespace quillpost::graph::fakes {

struct FakeAddress {
    std::string name;
    std::string address;
};

struct FakeMessage {
    std::string subject;
    FakeAddress from{"Megan Bowen", "MeganB@contoso.onmicrosoft.com"};
    std::vector<FakeAddress> to{{"Alex Wilber", "AlexW@contoso.onmicrosoft.com"}};
    std::string received = "2024-03-01T10:15:00Z";
    bool is_read = false;
    bool flagged = false;
    std::vector<std::string> categories;
    std::string importance = "normal";
    std::string internet_message_id;  // generated when empty
    std::string mime;                 // generated from the fields when empty
    bool is_draft = false;
    std::vector<FakeAddress> cc;
    std::vector<FakeAddress> bcc;
    bool delivery_receipt_requested = false;
    // createdDateTime: when the item was made in this mailbox (a copy is a new item, made when copied); the time
    // it was added when empty.
    std::string created;
};

// A message the mailbox submitted (a draft sent, or a sendMail), as the transport would deliver it.
struct FakeSubmission {
    std::string id;  // the sent copy's id; empty when sendMail kept no copy
    std::string subject;
    std::vector<std::string> to;
    std::vector<std::string> cc;
    std::vector<std::string> bcc;
    bool delivery_receipt_requested = false;
};

// One event of a calendar. Times are UTC wall-clock times "YYYY-MM-DDTHH:MM:SS".
struct FakeEvent {
    std::string subject;
    std::string start = "2026-03-02T09:00:00";
    std::string end = "2026-03-02T10:00:00";
    bool all_day = false;
    // "singleInstance", "occurrence", "exception" or "seriesMaster"; a series master is never in a calendar view.
    std::string type = "singleInstance";
    std::string body_type = "text";
    std::string body;
    std::string show_as = "busy";
    std::string location;
    std::optional<int> reminder_minutes = 15;  // none: no reminder
    bool has_attachments = false;
    std::string ical_uid;                // generated when empty
    std::optional<std::string> app_uid;  // the application's UID extended property
    std::vector<FakeAddress> attendees;
    std::string transaction_id;
    std::vector<std::string> responses;  // "accept", "decline", "tentativelyAccept" as they came
};

class FakeGraph {
  public:
    FakeGraph(std::string user_id, std::string mail);
    ~FakeGraph();

    // The server and the base URL ("https://127.0.0.1:<port>/v1.0/") the provider is pointed at.
    const testing::HttpsTestServer& server() const { return *server_; }
    std::string base_url() const;
    const std::string& ca_pem() const { return certificates_.ca_pem; }

    // Folders: a top-level folder, or a child of `parent`; well-known ones answer to their name too.
    std::string add_folder(const std::string& name, const std::optional<std::string>& parent = std::nullopt,
                           const std::optional<std::string>& well_known = std::nullopt);
    std::string add_message(const std::string& folder, FakeMessage message);
    void update_message(const std::string& id, bool is_read, bool flagged);
    void move_message(const std::string& id, const std::string& folder);
    void delete_message(const std::string& id);

    // Calendars and events.
    std::string add_calendar(const std::string& name, bool is_default = false);
    std::string add_event(const std::string& calendar, FakeEvent event);
    void update_event(const std::string& id, const std::string& subject);
    void delete_event(const std::string& id);
    std::optional<FakeEvent> event(const std::string& id) const;
    std::vector<std::string> event_ids(const std::string& calendar) const;

    // Tokens: the ones accepted; an expired one answers 401.
    void accept_token(const std::string& token);
    void expire_token(const std::string& token);
    // The token is no longer known at all (neither accepted nor expired): long runs keep the fake's state small.
    void forget_token(const std::string& token);
    // A token accepted for another person: "me" answers that user id and address (the mailbox stays the same).
    void accept_token_of(const std::string& token, const std::string& user_id, const std::string& mail);
    // The next `count` requests answer 429 with this Retry-After value (none: no header).
    void throttle_next(int count, std::optional<std::string> retry_after);
    // Every delta token handed out so far answers 410 from now on.
    void forget_delta_tokens();
    // A batch carries a body that is not JSON as the text it is, in place of its base64 (a service that does not
    // encode it, or encodes it otherwise).
    void answer_batch_bodies_as_text(bool on);
    // Requests whose path (decoded, after /v1.0) starts with `prefix` answer 500 from now on; empty: none.
    void fail_path(const std::string& prefix);

    // Moves and copies of this message answer 403 ErrorAccessDenied, and leave it where it is.
    void deny_moves_of(const std::string& id);
    // Moves and copies are carried out, but each is answered with this message (as it stands, wherever it is) in
    // place of the one moved or copied: a service whose answers name what was never asked. Empty: answered truly.
    void answer_placements_with(const std::string& id);
    // When a move or copy last placed a message, in microseconds of the system clock since 1970; 0 before any.
    [[nodiscard]] std::uint64_t last_placement_us() const;
    // The next request of this method whose decoded path ends with `suffix` is carried out, but its answer is cut
    // off before the status line is complete (an answer lost on the way back).
    void lose_next_answer(const std::string& method, const std::string& suffix);

    // Sends are taken (202, the message is on its way) while the draft stays a draft in its folder until
    // finish_deferred_sends() turns each into its sent copy, as Graph may do when it sends in the background.
    void defer_sends(bool on);
    void finish_deferred_sends();

    // Each $batch is held this long before it is carried out (outside the mailbox's lock), so that batches sent at
    // once are seen at once; most_batches_at_once() answers the most that were in hand together.
    void hold_batches(std::chrono::milliseconds hold);
    std::size_t most_batches_at_once() const;

    // Listings and delta pages hold at most this many entries, whatever $top asks for.
    void set_page_cap(std::size_t entries);
    // Links of later pages name this origin instead of the server's own (a hostile or broken server).
    void set_link_origin(const std::string& origin);

    struct Listed {
        std::string id;
        std::string subject;
        bool is_read = false;
        bool flagged = false;
    };
    // The mailbox now: each folder's id with its messages.
    std::map<std::string, std::vector<Listed>> mailbox() const;
    std::vector<std::string> message_ids() const;
    // One message as the mailbox holds it now; none when it does not exist.
    std::optional<FakeMessage> message(const std::string& id) const;
    std::optional<std::string> folder_of(const std::string& id) const;
    std::vector<FakeSubmission> submissions() const;
    // Requests by method, and by method and path suffix; a POST of /$batch counts once as itself ("/$batch") and
    // each of its steps once more, as Graph carries them out one by one.
    std::size_t requests(const std::string& method, const std::string& suffix = {}) const;

    std::size_t requests_with_path_prefix(const std::string& prefix) const;
    std::vector<std::string> tokens_seen() const;
    // Forgets the requests seen so far (what the counts above and tokens_seen read).
    void clear_request_log();

  private:
    struct State;
    testing::TestReply handle(const testing::TestRequest& request);
    // With the state locked: a POST of /$batch, and every other request (a step of a batch among them).
    testing::TestReply handle_batch(const testing::TestRequest& request);
    testing::TestReply handle_one(const testing::TestRequest& request);
    // The changing requests; called with the state locked.
    testing::TestReply handle_calendar(const testing::TestRequest& request, const std::vector<std::string>& segments,
                                       const std::map<std::string, std::string>& query);
    testing::TestReply write_calendar(const testing::TestRequest& request, const std::vector<std::string>& segments);
    testing::TestReply handle_write(const testing::TestRequest& request, const std::vector<std::string>& segments);

    testing::TestCertificates certificates_;
    std::unique_ptr<State> state_;
    std::unique_ptr<testing::HttpsTestServer> server_;
};

}  // namespace quillpost::graph::fakes
