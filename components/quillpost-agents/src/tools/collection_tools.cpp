/*
 * Answers an agent's calendar, contact and task calls: each coroutine reads its arguments, checks
 * that the grant covers the account behind the collection or item, calls the core and turns the
 * result into JSON. run_collection_tool picks the coroutine by name and relies on
 * is_collection_tool having admitted that name. Upserts parse the draft, authorise its target
 * collection, then either stamp a creation token or load the stored item and compare collections
 * before saving. The first failure ends a call with its CoreError, and no changing state is kept
 * between calls.
 */
#include "tools/collection_tools.hpp"

#include <algorithm>
#include <array>

#include "quillpost/core/texts.hpp"
#include "quillpost/agents/texts.hpp"
#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/core/calendar.hpp"
#include "quillpost/core/contacts.hpp"
#include "quillpost/core/readable_occurrences.hpp"
#include "quillpost/core/tasks.hpp"
#include "tools/arguments.hpp"
#include "tools/events.hpp"
#include "tools/item_access.hpp"
#include "tools/records.hpp"

namespace quillpost::agents {

namespace {

using contracts::CoreError;
using contracts::JsonValue;
using contracts::LocalId;
using Array = JsonValue::Array;
using Answer = std::expected<JsonValue, CoreError>;

// The names that is_collection_tool admits; their order does not matter. A name added here needs
// its own branch in run_collection_tool, since a name without one falls through to tasks_upsert.
// The size must match the number of names: a larger one would leave empty entries, and those would
// match an empty name.
constexpr std::array<std::string_view, 12> kCollectionTools{
    "calendars_list",    "events_list",   "events_get",   "events_upsert", "addressbooks_list", "contacts_list",
    "contacts_get",      "contacts_upsert", "tasklists_list", "tasks_list", "tasks_get",         "tasks_upsert"};

// The result is a bare unexpected, not a full expected, so functions with different value types
// can all return it directly.
std::unexpected<CoreError> protocol(contracts::Text message) {
    return std::unexpected(contracts::protocol_core_error(message));
}

// Keeps the order of the records; an empty vector gives an empty array, not null.
template <class T>
Array records_to_json(const std::vector<T>& records) {
    Array out;
    out.reserve(records.size());
    for (const auto& record : records) out.push_back(contracts::json::to_json_value(record));
    return out;
}

const JsonValue& draft_member(const JsonValue& arguments) {
    // A static value, because the function returns a reference and a local one would be gone by
    // then. The other possible result points into the arguments, so it is valid only as long as
    // they are. An absent draft thus reaches the draft reader as null, and the reader decides the
    // error.
    static const JsonValue kAbsent;
    const JsonValue* found = arguments.find("draft");
    return found != nullptr ? *found : kAbsent;
}

// The token of everything this call creates: the same for a repeated call of the same request.
std::string agent_creation_token(const ToolDispatch& call) {
    // For example, grant "g7" and request "req-00001" give "agent-g7-req-00001". The grant's id is
    // part of the token, so two grants that happen to use the same request id do not share one.
    return "agent-" + call.grant.id + "-" + std::string(call.request_id.value_or(""));
}

// A date-time with an offset, in UTC; any other value is "Invalid agent request fields".
[[nodiscard]] std::expected<contracts::DateTime, CoreError> read_instant(const JsonValue& arguments, std::string_view name) {
    const JsonValue* value = arguments.find(name);
    if (value == nullptr || value->if_string() == nullptr) return protocol(texts::kInvalidRequestFields);
    auto parsed = contracts::parse_rfc3339(*value->if_string());
    // The parser's own reason is dropped, so a missing, non-string or malformed value gives the
    // same error.
    if (!parsed) return protocol(texts::kInvalidRequestFields);
    return *parsed;
}

// The collection authorisers: every collection of its kind is listed, whatever the grant; one that is missing or
// whose account the grant does not cover is Forbidden.

Awaitable<std::expected<core::CalendarView, CoreError>> authorize_agent_calendar(const core::Core& core, LocalId id,
                                                                               const Grant& grant) {
    // A failure of the listing itself is passed on unchanged; Forbidden is kept for what the list
    // and the grant decide.
    auto calendars = co_await core::list_calendars(core);
    if (!calendars) co_return std::unexpected(std::move(calendars.error()));
    const auto found = std::find_if(calendars->begin(), calendars->end(),
                                    [id](const core::CalendarView& view) { return view.calendar.id == id; });
    // The end test must come first, as the second operand dereferences the iterator. Both cases
    // share one answer, so an agent cannot tell a calendar that does not exist from one it may not
    // see.
    if (found == calendars->end() || !grant_covers_account(grant, found->calendar.account_id))
        co_return std::unexpected(agent_forbidden_error());
    // Returned as a copy, since the list it was found in ends with this coroutine. events_upsert
    // needs the whole view for the owner and the shared flag.
    co_return *found;
}

Awaitable<std::expected<contracts::AddressBook, CoreError>> authorize_agent_address_book(const core::Core& core,
                                                                                       LocalId id,
                                                                                       const Grant& grant) {
    auto books = co_await core::list_addressbooks(core);
    if (!books) co_return std::unexpected(std::move(books.error()));
    const auto found = std::find_if(books->begin(), books->end(),
                                    [id](const contracts::AddressBook& book) { return book.id == id; });
    // Same rule as for calendars: missing and uncovered books are indistinguishable to the caller.
    if (found == books->end() || !grant_covers_account(grant, found->account_id))
        co_return std::unexpected(agent_forbidden_error());
    co_return *found;
}

Awaitable<std::expected<contracts::TaskList, CoreError>> authorize_agent_task_list(const core::Core& core, LocalId id,
                                                                                 const Grant& grant) {
    auto lists = co_await core::list_task_lists(core);
    if (!lists) co_return std::unexpected(std::move(lists.error()));
    const auto found =
        std::find_if(lists->begin(), lists->end(), [id](const contracts::TaskList& list) { return list.id == id; });
    if (found == lists->end() || !grant_covers_account(grant, found->account_id))
        co_return std::unexpected(agent_forbidden_error());
    co_return *found;
}

// Calendars.

Awaitable<Answer> calendars_list(const core::Core& core, const Grant& grant) {
    // Here the grant filters instead of refusing: calendars of uncovered accounts are left out
    // silently, and a grant that covers none of them gets an empty array.
    auto calendars = co_await core::list_calendars(core);
    if (!calendars) co_return std::unexpected(std::move(calendars.error()));
    std::vector<core::CalendarView> covered;
    for (auto& view : *calendars)
        if (grant_covers_account(grant, view.calendar.account_id)) covered.push_back(std::move(view));
    co_return JsonValue(records_to_json(covered));
}

Awaitable<Answer> events_list(const core::Core& core, const Grant& grant, const JsonValue& arguments) {
    auto calendar = read_local_id_argument(arguments, "calendar_id");
    if (!calendar) co_return std::unexpected(std::move(calendar.error()));
    // Authorised before the window is read, so for an uncovered calendar this function answers
    // Forbidden whatever the two times hold.
    auto authorised = co_await authorize_agent_calendar(core, *calendar, grant);
    if (!authorised) co_return std::unexpected(std::move(authorised.error()));
    auto from = read_instant(arguments, "from");
    if (!from) co_return std::unexpected(std::move(from.error()));
    auto to = read_instant(arguments, "to");
    if (!to) co_return std::unexpected(std::move(to.error()));
    // Seconds decide first and nanoseconds only break a tie. The comparison is strict, so an empty
    // window with equal ends is refused.
    const bool ordered = from->unix_seconds() < to->unix_seconds() ||
                         (from->unix_seconds() == to->unix_seconds() && from->nanosecond() < to->nanosecond());
    // Whole seconds count; a fraction of a second beyond 31 days is dropped.
    std::int64_t span = to->unix_seconds() - from->unix_seconds();
    // Borrows a second when the fraction of the end is smaller, which leaves the whole seconds
    // elapsed. From 0.9 s to 10.1 s the seconds differ by 10, but only 9.2 s have passed, so the
    // span becomes 9.
    if (to->nanosecond() < from->nanosecond()) --span;
    // A window of 2,678,400.9 s has a span of 2,678,400 and passes; one of 2,678,401 s is refused.
    // Reversed ends and an overlong window share this one error.
    if (!ordered || span > kMaxAgentEventRangeSeconds) co_return protocol(texts::kEventRangeLimit);
    // A stored event that cannot be read is reported by count, not allowed to fail the whole window.
    auto listing = core::agent_list_events(core, *from, *to, std::vector{*calendar});
    auto readable = co_await std::move(listing);
    if (!readable) co_return std::unexpected(std::move(readable.error()));
    auto& instances = readable->instances;
    // Must be read before the resize, which would hide the excess. With 1,001 instances the first
    // 1,000 are kept and the flag is true; with exactly 1,000 nothing is cut and it is false.
    const bool truncated = instances.size() > kMaxAgentEventInstances;
    if (truncated) instances.resize(kMaxAgentEventInstances);
    co_return object_of("events", JsonValue(records_to_json(instances)), "truncated", JsonValue(truncated),
                        "unreadable_events", JsonValue(static_cast<std::uint64_t>(readable->left_out)));
}

Awaitable<Answer> events_get(const core::Core& core, const Grant& grant, const JsonValue& arguments) {
    auto id = read_local_id_argument(arguments, "id");
    if (!id) co_return std::unexpected(std::move(id.error()));
    // The event has to be loaded before the grant can be checked, because only the record tells
    // which account it belongs to. A NotFound from here is turned into Forbidden by
    // dispatch_agent_tool, so it looks the same as the refusal below.
    auto detail = co_await core::get_event(core, *id);
    if (!detail) co_return std::unexpected(std::move(detail.error()));
    if (!grant_covers_account(grant, detail->event.remote.account_id))
        co_return std::unexpected(agent_forbidden_error());
    co_return event_detail_to_json(*detail);
}

// Folds only A to Z; bytes outside ASCII must match exactly, and the result does not depend on the
// locale. Folding never changes the length, so strings of different sizes can be ruled out at
// once.
bool same_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The organizer of an event in a shared calendar must be the calendar's owner, for a creation (where a missing or
// differently written one becomes the owner's address) and for an edit alike; an edit may keep the organizer the
// event already has.
[[nodiscard]] std::expected<void, CoreError> settle_organizer(contracts::EventDraft& draft, const core::CalendarView& view,
                                                const std::optional<contracts::Address>& stored) {
    const auto& owner = view.calendar.owner;
    // The rule binds only a shared calendar whose owner is written like an address. For any other
    // calendar the draft's organizer passes through untouched, present or not.
    if (!view.calendar.is_shared || !owner || owner->find('@') == std::string::npos) return {};
    if (!draft.organizer) {
        // Only a creation is filled in; an edit that names no organizer is passed on without one.
        if (!draft.id) draft.organizer = contracts::Address{std::nullopt, *owner};
        return {};
    }
    if (same_ignoring_ascii_case(draft.organizer->email, *owner)) {
        // Replaces the whole address, not just its case: the owner's stored spelling is used and a
        // display name given in the draft is dropped.
        draft.organizer = contracts::Address{std::nullopt, *owner};
        return {};
    }
    // The draft keeps its own spelling and display name here. A creation cannot take this way out,
    // as it has no id and no stored organizer.
    if (draft.id && stored && same_ignoring_ascii_case(draft.organizer->email, stored->email)) return {};
    return protocol(core::texts::kOrganizerMustOwnCalendar);
}

Awaitable<Answer> events_upsert(const core::Core& core, const ToolDispatch& call) {
    auto draft = event_draft_from_json(draft_member(call.arguments));
    if (!draft) co_return std::unexpected(std::move(draft.error()));
    // The calendar named in the draft is authorised for creations and edits alike, before any
    // stored event is looked up.
    auto view = co_await authorize_agent_calendar(core, draft->calendar_id, call.grant);
    if (!view) co_return std::unexpected(std::move(view.error()));
    std::optional<contracts::Address> stored_organizer;
    if (!draft->id) {
        // Overwrites any token the draft carried, so a creation is always tied to this grant and
        // request. An edit leaves the field as it was read.
        draft->creation_token = agent_creation_token(call);
    } else {
        auto existing = co_await core::get_event(core, *draft->id);
        if (!existing) co_return std::unexpected(std::move(existing.error()));
        // Comes before the calendar comparison, so that an event outside the grant is answered
        // with Forbidden and not with a message that would confirm it exists.
        if (!grant_covers_account(call.grant, existing->event.remote.account_id))
            co_return std::unexpected(agent_forbidden_error());
        if (existing->event.calendar_id != draft->calendar_id) co_return protocol(texts::kEventsBetweenCalendars);
        // Kept for settle_organizer, which lets an edit repeat the organizer the event already
        // has.
        stored_organizer = existing->event.organizer;
    }
    if (!draft->attachments.empty()) co_return protocol(texts::kEventAttachments);
    // May rewrite the organizer in place, so it has to run before the draft is moved into the
    // save.
    if (auto settled = settle_organizer(*draft, *view, stored_organizer); !settled)
        co_return std::unexpected(std::move(settled.error()));
    auto saving = agent_upsert_event(core, std::move(*draft));
    auto saved = co_await std::move(saving);
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    co_return event_detail_to_json(*saved);
}

// Contacts and tasks share the listing arguments.
struct ItemPage {
    std::string query;
    std::uint32_t offset = 0;
    std::uint32_t limit = 0;
};

// Reads query, offset and limit in that order and reports the first that fails. The query limit is
// a parameter because contacts allow 4,096 and tasks 1,024.
[[nodiscard]] std::expected<ItemPage, CoreError> read_item_page(const JsonValue& arguments, std::size_t query_limit) {
    auto query = read_string_argument(arguments, "query", query_limit);
    if (!query) return std::unexpected(std::move(query.error()));
    auto offset = read_offset_argument(arguments);
    if (!offset) return std::unexpected(std::move(offset.error()));
    auto limit = read_limit_argument(arguments);
    if (!limit) return std::unexpected(std::move(limit.error()));
    // An absent query becomes an empty string, so the core receives the same value for a query
    // left out and for one given empty.
    return ItemPage{query->value_or(std::string()), *offset, *limit};
}

Awaitable<Answer> addressbooks_list(const core::Core& core, const Grant& grant) {
    auto books = co_await core::list_addressbooks(core);
    if (!books) co_return std::unexpected(std::move(books.error()));
    std::vector<contracts::AddressBook> covered;
    for (auto& book : *books)
        if (grant_covers_account(grant, book.account_id)) covered.push_back(std::move(book));
    co_return JsonValue(records_to_json(covered));
}

Awaitable<Answer> contacts_list(const core::Core& core, const Grant& grant, const JsonValue& arguments) {
    auto book = read_local_id_argument(arguments, "addressbook_id");
    if (!book) co_return std::unexpected(std::move(book.error()));
    auto authorised = co_await authorize_agent_address_book(core, *book, grant);
    if (!authorised) co_return std::unexpected(std::move(authorised.error()));
    auto page = read_item_page(arguments, kCollectionQueryLimit);
    if (!page) co_return std::unexpected(std::move(page.error()));
    // The query names exactly the one book just authorised, which is what keeps contacts of other
    // accounts out of the answer; nothing is filtered afterwards.
    auto listing = core::list_contacts(
        core, core::ContactQuery{std::vector{*book}, std::move(page->query), page->offset, page->limit});
    auto contacts = co_await std::move(listing);
    if (!contacts) co_return std::unexpected(std::move(contacts.error()));
    co_return JsonValue(records_to_json(*contacts));
}

// The contact, when the grant covers the account of its address book.
Awaitable<std::expected<contracts::Contact, CoreError>> load_agent_contact(const core::Core& core, LocalId id,
                                                                         const Grant& grant) {
    auto contact = co_await core::get_contact(core, id);
    if (!contact) co_return std::unexpected(std::move(contact.error()));
    // A contact is covered through its book, so the book id from the loaded record is authorised,
    // never one supplied by the agent.
    auto book = co_await authorize_agent_address_book(core, contact->addressbook_id, grant);
    if (!book) co_return std::unexpected(std::move(book.error()));
    co_return std::move(*contact);
}

Awaitable<Answer> contacts_get(const core::Core& core, const Grant& grant, const JsonValue& arguments) {
    auto id = read_local_id_argument(arguments, "id");
    if (!id) co_return std::unexpected(std::move(id.error()));
    auto contact = co_await load_agent_contact(core, *id, grant);
    if (!contact) co_return std::unexpected(std::move(contact.error()));
    co_return contracts::json::to_json_value(*contact);
}

Awaitable<Answer> contacts_upsert(const core::Core& core, const ToolDispatch& call) {
    auto draft = contact_draft_from_json(draft_member(call.arguments));
    if (!draft) co_return std::unexpected(std::move(draft.error()));
    auto book = co_await authorize_agent_address_book(core, draft->addressbook_id, call.grant);
    if (!book) co_return std::unexpected(std::move(book.error()));
    if (!draft->id) {
        draft->creation_token = agent_creation_token(call);
    } else {
        // Checks the book the contact is really in, while the check above covered the book the
        // draft claims. Both must pass before the two are compared, so the message about moving
        // between books is given only for a contact the grant covers.
        auto existing = co_await load_agent_contact(core, *draft->id, call.grant);
        if (!existing) co_return std::unexpected(std::move(existing.error()));
        if (existing->addressbook_id != draft->addressbook_id) co_return protocol(texts::kContactsBetweenBooks);
    }
    auto saving = core::upsert_contact(core, std::move(*draft));
    auto saved = co_await std::move(saving);
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    co_return contracts::json::to_json_value(*saved);
}

Awaitable<Answer> tasklists_list(const core::Core& core, const Grant& grant) {
    auto lists = co_await core::list_task_lists(core);
    if (!lists) co_return std::unexpected(std::move(lists.error()));
    std::vector<contracts::TaskList> covered;
    for (auto& list : *lists)
        if (grant_covers_account(grant, list.account_id)) covered.push_back(std::move(list));
    co_return JsonValue(records_to_json(covered));
}

Awaitable<Answer> tasks_list(const core::Core& core, const Grant& grant, const JsonValue& arguments) {
    auto list = read_local_id_argument(arguments, "list_id");
    if (!list) co_return std::unexpected(std::move(list.error()));
    auto authorised = co_await authorize_agent_task_list(core, *list, grant);
    if (!authorised) co_return std::unexpected(std::move(authorised.error()));
    auto page = read_item_page(arguments, kTaskQueryLimit);
    if (!page) co_return std::unexpected(std::move(page.error()));
    // Restricted to the single authorised list; the unset second field is one that no argument of
    // the call fills.
    auto listing = core::list_tasks(
        core, core::TaskQuery{std::vector{*list}, std::nullopt, std::move(page->query), page->offset, page->limit});
    auto tasks = co_await std::move(listing);
    if (!tasks) co_return std::unexpected(std::move(tasks.error()));
    co_return JsonValue(records_to_json(*tasks));
}

// The counterpart of load_agent_contact: the list id comes from the stored task, and its list is
// authorised before the detail is handed out. Both tasks_get and the edit path of tasks_upsert
// rely on this check.
Awaitable<std::expected<contracts::TaskDetail, CoreError>> load_agent_task(const core::Core& core, LocalId id,
                                                                         const Grant& grant) {
    auto task = co_await core::get_task(core, id);
    if (!task) co_return std::unexpected(std::move(task.error()));
    auto list = co_await authorize_agent_task_list(core, task->task.list_id, grant);
    if (!list) co_return std::unexpected(std::move(list.error()));
    co_return std::move(*task);
}

Awaitable<Answer> tasks_get(const core::Core& core, const Grant& grant, const JsonValue& arguments) {
    auto id = read_local_id_argument(arguments, "id");
    if (!id) co_return std::unexpected(std::move(id.error()));
    auto task = co_await load_agent_task(core, *id, grant);
    if (!task) co_return std::unexpected(std::move(task.error()));
    co_return contracts::json::to_json_value(*task);
}

Awaitable<Answer> tasks_upsert(const core::Core& core, const ToolDispatch& call) {
    auto draft = task_draft_from_json(draft_member(call.arguments));
    if (!draft) co_return std::unexpected(std::move(draft.error()));
    auto list = co_await authorize_agent_task_list(core, draft->list_id, call.grant);
    if (!list) co_return std::unexpected(std::move(list.error()));
    if (!draft->id) {
        draft->creation_token = agent_creation_token(call);
    } else {
        auto existing = co_await load_agent_task(core, *draft->id, call.grant);
        if (!existing) co_return std::unexpected(std::move(existing.error()));
        // Equality is required, not just access to both lists: even a move between two covered
        // lists is refused.
        if (existing->task.list_id != draft->list_id) co_return protocol(texts::kTasksBetweenLists);
    }
    // The draft is moved away here, so checks that read it belong above this line.
    auto saving = core::upsert_task(core, std::move(*draft));
    auto saved = co_await std::move(saving);
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    co_return contracts::json::to_json_value(*saved);
}

}  // namespace

// Compares names exactly, case included. run_tool asks this before handing a call over, which
// meets the precondition of run_collection_tool.
bool is_collection_tool(std::string_view name) noexcept {
    return std::find(kCollectionTools.begin(), kCollectionTools.end(), name) != kCollectionTools.end();
}

// The core and the call are held by reference across suspensions, so both must outlive the awaited
// result. The creating tools receive the whole call, as their token needs the request id besides
// the grant.
Awaitable<Answer> run_collection_tool(const core::Core& core, const ToolDispatch& call) {
    const std::string_view name = call.name;
    const Grant& grant = call.grant;
    const JsonValue& arguments = call.arguments;
    if (name == "calendars_list") co_return co_await calendars_list(core, grant);
    if (name == "events_list") co_return co_await events_list(core, grant, arguments);
    if (name == "events_get") co_return co_await events_get(core, grant, arguments);
    if (name == "events_upsert") co_return co_await events_upsert(core, call);
    if (name == "addressbooks_list") co_return co_await addressbooks_list(core, grant);
    if (name == "contacts_list") co_return co_await contacts_list(core, grant, arguments);
    if (name == "contacts_get") co_return co_await contacts_get(core, grant, arguments);
    if (name == "contacts_upsert") co_return co_await contacts_upsert(core, call);
    if (name == "tasklists_list") co_return co_await tasklists_list(core, grant);
    if (name == "tasks_list") co_return co_await tasks_list(core, grant, arguments);
    if (name == "tasks_get") co_return co_await tasks_get(core, grant, arguments);
    // Reached without a test of the name: tasks_upsert is the only listed tool left at this point.
    // A new tool needs its branch above this line.
    co_return co_await tasks_upsert(core, call);
}

}  // namespace quillpost::agents
