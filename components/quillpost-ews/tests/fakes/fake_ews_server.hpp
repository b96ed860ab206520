#pragma once
// A fake Exchange Web Services endpoint for the tests, written from the shapes of the published EWS reference and
// its example requests and responses: SOAP 1.1 envelopes, per-item response messages with their response codes,
// FindItem and FindFolder paging with IncludesLastItemInRange, SyncFolderItems with opaque SyncStates, throttling
// as a SOAP fault with BackOffMilliseconds, and sign-in by Basic or by NTLM's negotiate/challenge/authenticate
// handshake, which authenticates the one connection it ran on.
//
// It is as strict as the peer: a request that is not a SOAP envelope with the operation in the EWS messages
// namespace is refused with a schema fault, a malformed NTLM flow is refused, and every flow fault it saw is kept
// in `violations()` for the tests to check.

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

namespace quillpost::ews::testing {

enum class FakeAuth { Basic, Ntlm };

// A person ResolveNames can find. Without an address the resolution carries no Mailbox (a contact without e-mail);
// without a company it carries no CompanyName.
struct FakeDirectoryEntry {
    std::string name;
    std::string email;
    std::vector<std::string> phones;
    std::optional<std::string> company;
};

struct FakeItem {
    std::string id;
    std::string change_key;
    std::string folder_id;
    std::string subject;
    std::string received = "2024-05-01T08:00:00Z";
    std::uint64_t size = 1000;
    bool is_read = false;
    std::string mime;  // raw message bytes
    bool flagged = false;
    bool is_draft = false;
    int last_verb = 0;  // PR_LAST_VERB_EXECUTED
    std::vector<std::string> categories;
    std::map<std::string, std::string> properties;  // named string properties of the client's property set
    std::string message_id;                         // InternetMessageId
    // Items that are not messages nor appointments: "Contact", "Task", "DistributionList"; empty for a message.
    std::string kind;
    // Their simple fields by element name (DisplayName, Body, DueDate...), and their dictionaries: EmailAddresses
    // and PhoneNumbers by entry key, PhysicalAddresses by "Key/Part" ("Home/Street").
    std::map<std::string, std::string> fields;
    std::map<std::string, std::map<std::string, std::string>> dictionaries;
    std::string created = "2024-05-01T08:00:00Z";  // DateTimeCreated: when the item came into its mailbox
};

// What a client sent through the mailbox: CreateItem with a sending disposition, or SendItem.
struct FakeSent {
    std::string mime;
    std::vector<std::string> bcc;
};

struct FakeFolder {
    std::string id;
    std::string parent_id;
    std::string name;
    std::string folder_class = "IPF.Note";  // empty: written without FolderClass
    std::string element = "Folder";         // Folder, CalendarFolder, ContactsFolder, TasksFolder, SearchFolder
    std::string distinguished;              // the distinguished name it answers to, if any
    bool can_delete = true;                 // EffectiveRights/Delete
};

// An appointment as Exchange keeps it: fields, a recurrence pattern with its range, and per occurrence (by its
// 1-based instance index) whether it was deleted or changed on its own.
struct FakeOccurrenceChange {
    std::string subject;
    std::string start;  // UTC, "YYYY-MM-DDTHH:MM:SSZ"
    std::string end;
};

struct FakeAppointment {
    std::string uid;
    std::string subject;
    std::string location;
    std::string start;  // UTC, "YYYY-MM-DDTHH:MM:SSZ"
    std::string end;
    std::string start_zone;  // the Windows zone name of StartTimeZone
    // The pattern: empty for a single appointment, else "Daily" or "Weekly".
    std::string pattern;
    unsigned interval = 1;
    std::vector<std::string> days;  // Weekly: EWS day names
    std::string first_day = "Monday";
    unsigned count = 0;             // NumberedRecurrence; 0 with no end date: no end
    std::string end_date;           // EndDateRecurrence, "YYYY-MM-DD"
    std::set<unsigned> deleted;
    std::map<unsigned, FakeOccurrenceChange> modified;
    // The attendees' addresses by the element that lists them (RequiredAttendees, OptionalAttendees, Resources).
    std::map<std::string, std::vector<std::string>> attendees;
};

// A meeting request, update or cancellation the mailbox sent to an appointment's attendees, as Exchange does when
// a request's SendMeetingInvitations, SendMeetingInvitationsOrCancellations or SendMeetingCancellations asks for it
// and the appointment has attendees.
struct FakeMeetingMessage {
    std::string kind;  // "request", "update" or "cancellation"
    std::string subject;
    std::vector<std::string> recipients;
};

// A request that reached an operation, as it arrived: the operation's local name and the whole SOAP envelope.
struct FakeRequest {
    std::string operation;
    std::string body;
};

class FakeEwsServer {
  public:
    // The certificate names 127.0.0.1 and `dns_names` (the host names a client reaches it under through connect-to
    // overrides, such as an autodiscover host).
    FakeEwsServer(FakeAuth auth, std::string user, std::string password, std::vector<std::string> dns_names = {});
    ~FakeEwsServer();

    [[nodiscard]] std::string url() const;  // https://127.0.0.1:<port>/EWS/Exchange.asmx
    [[nodiscard]] const std::string& ca_pem() const;

    // The mailbox. Ids are generated; every change is entered in its folder's change log.
    std::string add_folder(const std::string& parent_id, const std::string& name,
                           const std::string& folder_class = "IPF.Note", const std::string& element = "Folder");
    [[nodiscard]] std::string folder_id(const std::string& distinguished) const;
    // The folder as the mailbox holds it now (none once deleted).
    [[nodiscard]] std::optional<FakeFolder> folder(const std::string& id) const;
    void deny_delete(const std::string& folder_id);
    std::string add_item(const std::string& folder_id, const std::string& subject, const std::string& mime = {});
    void update_item(const std::string& item_id, const std::string& subject);
    void mark_read(const std::string& item_id);
    void delete_item(const std::string& item_id);
    [[nodiscard]] std::vector<std::string> item_ids(const std::string& folder_id) const;
    [[nodiscard]] std::optional<FakeItem> item(const std::string& id) const;
    // The mailbox's clock (xs:dateTime, whole seconds), the DateTimeCreated of the items added and copied from now
    // on; a moved item keeps its own.
    void set_clock(const std::string& now);

    // Faults, each for the requests that follow.
    void forget_sync_states();                            // every SyncState given out so far becomes invalid
    void busy(std::size_t requests, std::uint32_t back_off_ms);  // ErrorServerBusy faults
    void fail_moves_after(std::size_t successes);         // later MoveItem/CopyItem answers ErrorServerBusy... once
    // MoveItem and CopyItem answer this item's own response message with the code and words, and leave it; the
    // other items of the request go on.
    void refuse_item(const std::string& item_id, const std::string& code, const std::string& words);
    // The folder is one of another mailbox (an archive): MoveItem and CopyItem into it succeed without a new id.
    void in_other_mailbox(const std::string& folder_id);
    // MoveItem and CopyItem are carried out, but every new ItemId they answer with is this item's (wherever it is):
    // a server whose answers name what was never asked. Empty: answered truly.
    void answer_placements_with(const std::string& item_id);
    // Items MoveItem and CopyItem make list a Size this many bytes larger than their source's, as Exchange counts in
    // an item's size properties the move or copy adds.
    void grow_placed_items(std::uint64_t bytes);
    // When MoveItem or CopyItem last placed an item, in microseconds of the system clock since 1970; 0 before any.
    [[nodiscard]] std::uint64_t last_placement_us() const;
    // When DeleteItem last took an item out of its folder, in microseconds of the system clock since 1970; 0 before any.
    [[nodiscard]] std::uint64_t last_removal_us() const;
    // The next MoveItem or CopyItem (`operation`) is carried out, but its answer is cut off on the way back.
    void lose_next_answer(const std::string& operation);
    // The next request of `operation` is refused with this ResponseCode and MessageText, and not carried out.
    void refuse_next(const std::string& operation, const std::string& code, const std::string& words);
    void start_end_item_ids(bool on);                     // ItemId written with a start and an end tag
    void oversized_answer(std::uint64_t bytes);           // the next answer carries a body of this many bytes
    void remove_distinguished(const std::string& name);   // GetFolder of it answers ErrorFolderNotFound
    // The signed-in user reaches this mailbox as a delegate: a distinguished folder named without the mailbox is
    // one of the user's own mailbox, which this server does not hold.
    void serve_as_delegate();
    // GetItem with more than the base shape answers ErrorInvalidPropertyRequest for this item.
    void refuse_properties_of(const std::string& item_id);
    // The item is a calendar item, not a message.
    void make_calendar_item(const std::string& item_id);
    // Replies given, in order, to the next signed-in requests instead of their answers (HTTP statuses, cut-off
    // answers).
    void queue_replies(std::vector<quillpost::testing::TestReply> replies);

    void set_flagged(const std::string& item_id, bool flagged);

    // Streaming notifications: Subscribe with a StreamingSubscriptionRequest, and GetStreamingEvents, whose answer
    // stays open and carries the subscription's events (every change of its folders' items, whoever made it) as
    // they happen until its ConnectionTimeout passes. A minute of that time-out lasts this long (a real one unless
    // a test says otherwise).
    void streaming_minute_lasts(std::chrono::milliseconds duration);
    // While on, the open streams send nothing more, neither events nor their heartbeats nor the close: a connection
    // that died on the way without a word.
    void silence_streams(bool silent);

    // A Contact, Task or DistributionList made by another client (no application properties); its item id.
    std::string add_typed_item(const std::string& folder_id, const std::string& kind,
                               std::map<std::string, std::string> fields,
                               std::map<std::string, std::map<std::string, std::string>> dictionaries = {});
    // Another client's edit of such an item: each field set, or removed when the value is empty.
    void edit_fields(const std::string& item_id, const std::map<std::string, std::string>& fields);
    // A named string property of the client's property set on an item, as an earlier run of the client wrote it.
    void set_property(const std::string& item_id, const std::string& name, const std::string& value);

    // Appointments. Occurrence starts are those of the pattern (UTC times of day), deleted ones left out and
    // changed ones at their new start, in instance order.
    [[nodiscard]] std::optional<FakeAppointment> appointment(const std::string& item_id) const;
    // An appointment made on the server by another client (no application properties); its item id.
    std::string add_appointment(const std::string& folder_id, const FakeAppointment& appointment);
    [[nodiscard]] std::vector<std::string> occurrence_starts(const std::string& item_id) const;
    // As a user of another client would: one occurrence deleted, one moved.
    void delete_occurrence(const std::string& item_id, unsigned index);
    void move_occurrence(const std::string& item_id, unsigned index, const std::string& start, const std::string& end);
    // Busy periods GetUserAvailability reports for a mailbox of the organisation (addresses ending in
    // "@contoso.example"; any other address is not found). Times as Exchange writes them, in the request's zone.
    void add_availability(const std::string& address, const std::string& start, const std::string& end,
                          const std::string& busy_type);
    [[nodiscard]] std::vector<std::size_t> availability_batches() const;
    // ResolveNames finds the entries whose name or address holds the query, ignoring ASCII case, in the order
    // added; `resolve_queries()` are the texts it was asked, as they arrived.
    void add_directory_entry(FakeDirectoryEntry entry);
    [[nodiscard]] std::vector<std::string> resolve_queries() const;
    // Meeting responses sent: the response element's name and its body text, in order.
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> meeting_responses() const;  // mailboxes per request, in order
    [[nodiscard]] std::vector<FakeSent> sent() const;
    [[nodiscard]] std::vector<FakeMeetingMessage> meeting_messages() const;
    // The automatic-reply state as the last SetUserOofSettings left it: OofState, reply text, start, end.
    [[nodiscard]] std::map<std::string, std::string> oof() const;

    // Every mail folder (IPF.Note) that holds items: folder id -> its items.
    [[nodiscard]] std::map<std::string, std::vector<FakeItem>> mail_items() const;
    void move_item(const std::string& item_id, const std::string& folder_id);
    [[nodiscard]] std::size_t total_requests() const;

    [[nodiscard]] std::vector<std::string> violations() const;
    [[nodiscard]] std::size_t requests(const std::string& operation) const;
    // Once recording is on (it is off, so that long runs keep no bodies), every request that named an operation,
    // in the order received.
    void record_requests(bool on);
    [[nodiscard]] std::vector<FakeRequest> received() const;
    [[nodiscard]] std::size_t connections() const;
    [[nodiscard]] std::size_t ntlm_handshakes() const;
    // Every HTTP request the endpoint answered, those refused for their sign-in included.
    [[nodiscard]] std::size_t http_requests() const;
    // From now on the mailbox takes only this sign-in, as after its administrator changed it.
    void sign_in_by(FakeAuth auth);

  private:
    struct State;
    std::shared_ptr<State> state_;
    std::string ca_pem_;
    std::unique_ptr<quillpost::testing::HttpsTestServer> server_;
};

}  // namespace quillpost::ews::testing
