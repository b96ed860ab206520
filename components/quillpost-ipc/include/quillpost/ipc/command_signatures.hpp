/*
 * Builds a list with one type per command out of types and compile-time constants, and finds an
 * entry of it by name. An entry's name literal goes through CommandName, which gives the declared
 * and the served form, while each argument name goes through camel_case to give the page's form.
 * SignatureList lays the command names out in arrays whose indexes follow the order of the
 * entries. SignatureOf searches the declared names to turn a literal back into its entry, and a
 * name that is absent stops compilation. Describing or finding a command needs no object of these
 * types at run time.
 */
#pragma once
// The one table of the page's commands: for each, its name, whether it runs as a task, the parameters the bridge
// fills from the application itself, its result and its arguments in order under their snake_case names. Three
// things come out of it: the run-time command catalogue (command_catalogue.hpp), the dispatcher's decoding of each
// command's arguments, checked at compile time against the handler bound to it (typed_command.hpp), and the page's
// generated bindings.
//
// Adding a command: one CommandSignature line at its place in catalogue order below; the command table
// (command_table.cpp) is derived from these lines. Its handler, once written, is bound with add_typed<"name", handler>.
// Names are written subject.verb; command_names.hpp says under which name the page calls each.
//
// Heavy header: it names every record that crosses the bridge. Include it only where commands are described or bound.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "quillpost/ai/rewrite.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/account.hpp"
#include "quillpost/contracts/model/account_kind.hpp"
#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/contracts/model/address.hpp"
#include "quillpost/contracts/model/ai_model.hpp"
#include "quillpost/contracts/model/assistant.hpp"
#include "quillpost/contracts/model/assistant_execution.hpp"
#include "quillpost/contracts/model/assistant_planning.hpp"
#include "quillpost/contracts/model/calendar.hpp"
#include "quillpost/contracts/model/category.hpp"
#include "quillpost/contracts/model/compose.hpp"
#include "quillpost/contracts/model/contact.hpp"
#include "quillpost/contracts/model/credentials.hpp"
#include "quillpost/contracts/model/download_policy.hpp"
#include "quillpost/contracts/model/drive.hpp"
#include "quillpost/contracts/model/event.hpp"
#include "quillpost/contracts/model/event_input.hpp"
#include "quillpost/contracts/model/flags.hpp"
#include "quillpost/contracts/model/folder.hpp"
#include "quillpost/contracts/model/free_busy.hpp"
#include "quillpost/contracts/model/job.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/model/mail_view.hpp"
#include "quillpost/contracts/model/meet_link.hpp"
#include "quillpost/contracts/model/note.hpp"
#include "quillpost/contracts/model/profile.hpp"
#include "quillpost/contracts/model/recurrence.hpp"
#include "quillpost/contracts/model/sync_window.hpp"
#include "quillpost/contracts/model/task.hpp"
#include "quillpost/contracts/support/collab_requests.hpp"
#include "quillpost/core/assistant_plan_edits.hpp"
#include "quillpost/core/attachments.hpp"
#include "quillpost/core/calendar.hpp"
#include "quillpost/core/compose.hpp"
#include "quillpost/core/images.hpp"
#include "quillpost/core/local_ai.hpp"
#include "quillpost/core/mail_actions.hpp"
#include "quillpost/core/mail_list.hpp"
#include "quillpost/core/recurrence_options.hpp"
#include "quillpost/core/reminders.hpp"
#include "quillpost/core/sync_statuses.hpp"
#include "quillpost/ipc/bridge_records.hpp"
#include "quillpost/ipc/command_names.hpp"

namespace quillpost::ipc {

// The lower camel-case form under which the page passes an argument: "target_folder_id" -> "targetFolderId".
template <std::size_t N>
struct CamelName {
    // Has the same length N as the source name, which is enough because the conversion drops
    // underscores and never adds a character. The braces zero the whole array, so everything after
    // the converted characters is a defined null and the object can be kept as a compile-time
    // constant.
    char text[N]{};
    // Counts the characters written so far, and is also the index of the next free place while
    // camel_case fills the array. It can be smaller than the length of the snake_case name:
    // "account_id" has 10 characters, "accountId" has 9.
    std::size_t size = 0;
    // The length comes from size and not from a search for a null, so the unused tail of the array
    // is left out. The view points into this object and is valid only as long as the object lives;
    // calling it on a temporary and keeping the result would leave a dangling view. Arg avoids
    // that by holding its CamelName in a static member.
    [[nodiscard]] constexpr std::string_view view() const { return {text, size}; }
};

// Copies the name character by character, drops each underscore that follows some output, and
// capitalises the next character if it is a lower-case letter. For "account_id" it copies
// "account", drops the underscore, writes 'I' for 'i' and then copies 'd', giving "accountId". A
// name without underscores, such as "url", comes out unchanged. The result can't be turned back,
// since "a_b" and "aB" both give "aB"; the argument names of one command must therefore still
// differ after the conversion if the page is to tell them apart.
template <std::size_t N>
constexpr CamelName<N> camel_case(const FixedName<N>& snake) {
    // Starts out as an empty name through the member initialisers, so a source without characters
    // gives a CamelName of size 0 and an empty view.
    CamelName<N> camel;
    // Remembers from one pass of the loop to the next that an underscore has just been dropped. It
    // starts as false, so the first letter keeps its case and the result begins in lower case when
    // the source does.
    bool upper = false;
    // Stops one short of N because a string literal's array ends in a null, which is not part of
    // the name. "url" has N = 4, so i takes the values 0, 1 and 2. Copying the null as well would
    // make size one too large, and the view would then differ from the name the page uses. Written
    // as i + 1 < N, the test also can't wrap around for small N, as N - 1 could with an unsigned
    // zero.
    for (std::size_t i = 0; i + 1 < N; ++i) {
        const char c = snake.text[i];
        // The test on size keeps an underscore at the very start: nothing has been written yet, so
        // it is copied like any other character and "_id" stays "_id". Later underscores are
        // dropped, also when several stand together: "a__b" sets the flag twice and gives "aB".
        // One at the end is dropped with nothing left to capitalise, so "a_" gives "a".
        if (c == '_' && camel.size > 0) {
            upper = true;
            // Leaves before the write and before the flag is cleared. Falling through would copy
            // the underscore and reset upper, so the next letter would stay in lower case.
            continue;
        }
        // Capitalises only a letter from a to z that comes right after a dropped underscore;
        // digits, dots and capitals are copied as they are. For 'f' the sum is 102 - 97 + 65 = 70,
        // which is 'F'. The arithmetic is done in int, so the cast is needed to keep both branches
        // of type char. The index can't leave the array, because each pass writes at most one
        // character and there are at most N - 1 passes.
        camel.text[camel.size++] = upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        // Cleared after every written character, not only after a letter, so the flag applies to
        // exactly one character. In "part_2b" the digit uses it up and the result is "part2b", not
        // "part2B".
        upper = false;
    }
    // At this point size is at most N - 1, so for a literal at least one null still follows the
    // converted characters.
    return camel;
}

// The parameters the bridge fills from the application, never described and never sent by the page: the shared
// back-end state, the local AI's state, the calling window and the runtime handle.
enum class Host : std::uint8_t { Core, Ai, Window, Runtime };

// Carries the choice of host parameters in the type itself, so two commands with different hosts
// get different signature types. The order is kept as written and need not be that of the
// enumeration: "ai.compose_instruction" lists Ai, Runtime, Core, although Core is declared first.
// Nothing here sorts the list or removes a repeated entry.
template <Host... H>
struct Hosts {
    // The length follows from the pack and can't get out of step with the entries. Hosts<>, used
    // for instance by "accounts.probe", gives an array of length zero; a loop over it runs no
    // passes, but front() or index 0 must not be used on it.
    static constexpr std::array<Host, sizeof...(H)> list{H...};
};

// Names the mode at each entry of the table, where a bare true would say nothing to a reader. The
// mode also decides how the handler may be registered: the registry takes a kAsync command through
// add_task and refuses it in add_inline.
inline constexpr bool kAsync = true;
// For commands that are answered at once on the delivering thread, such as "accounts.cancel_setup"
// and "events.recurrence_from_options". Switching an entry between the two constants means
// changing its handler's registration too, since a name in the other mode is refused.
inline constexpr bool kSync = false;

// The command answers T or a CoreError; T = void answers nothing.
template <class T>
struct Fallible {
    using type = T;
    // Lets generic code branch at compile time on whether an error has to be expected, without
    // matching the wrapper type. The struct only names T and holds no value of it, which is why
    // Fallible<void> is valid, as used by "jobs.pause". The flag says nothing of the mode:
    // "events.recurrence_from_options" is synchronous and still fallible.
    static constexpr bool fallible = true;
};

// The command always answers its T.
template <class T>
struct Plain {
    using type = T;
    // Has the same two members as Fallible, so code that reads type and fallible works with either
    // wrapper. "calendars.palette" uses it, with a plain list of strings as its result. Moving a
    // command from one wrapper to the other changes what its handler has to return.
    static constexpr bool fallible = false;
};

// Describes one argument by its name and its C++ type, and holds no value. The length of the name
// is deduced from the literal, so Arg<"url", std::string> needs no size. Because the name is part
// of the type, "from" and "to" in "events.range" are different types although both carry a
// DateTime. Whether an argument may be missing or null is expressed through T, as with
// std::optional<std::string> for "page_token". Renaming an argument here also changes the name the
// page has to send.
template <FixedName Name, class T>
struct Arg {
    using type = T;
    // Refers to the characters of the template argument itself. A template argument of class type
    // is a constant object with static storage, so the view stays valid for the whole run and can
    // be a constant.
    static constexpr std::string_view name = Name.view();
    // The size parameter of CamelName is deduced from what camel_case returns, so it follows the
    // name without being written out. The conversion is done once per Arg type by the compiler.
    // For "target_parent_id" the array has 17 places, of which 14 are used for "targetParentId".
    static constexpr CamelName camel = camel_case(Name);
    // Returns a view into the static member above, so the caller may keep it for as long as it
    // likes. Giving back camel_case(Name).view() instead would point into a temporary that is gone
    // on return.
    [[nodiscard]] static constexpr std::string_view page_name() { return camel.view(); }
};

// Keeps the argument descriptors in the order in which the signature lists them. It has no member
// that gives access to the pack, so code that needs the single arguments matches ArgList<A...> in
// a template of its own and expands A there. An empty list is valid and stands for a command
// without arguments.
template <class... A>
struct ArgList {
    // Counts only what the page sends; the host parameters are in a separate list. "agents.status"
    // has two hosts but a size of 0 here, while "tasks.list" has one host and a size of 5.
    static constexpr std::size_t size = sizeof...(A);
};

// One row of the table as a type; its parts are read through static members and aliases. The
// parameters go by position: name, mode, hosts, result, then any number of arguments. HostList
// must offer list, as Hosts does. For "drive.set_url" this gives the mode true, the single host
// Core, the result Fallible<c::DriveLinkStatus> and an ArgList of "account" and "url". Result is
// kept with its wrapper, so the bare answer type is result::type and not result.
template <FixedName Name, bool Async, class HostList, class Result, class... Args>
struct CommandSignature {
    // The C++ name (subject.verb), by which add_typed finds the signature, and the served one (command_names.hpp).
    static constexpr std::string_view declared = CommandName<Name>::declared;
    // This is the form for traffic with the page, and it may differ from declared. Code that looks
    // a command up with SignatureOf has to use the declared form, since that is the one searched.
    static constexpr std::string_view name = CommandName<Name>::served;
    static constexpr bool bare_label = CommandName<Name>::bare_label;
    // Repeats the template argument as a member, so that code which has only the signature type
    // can read the mode without taking the template apart.
    static constexpr bool asynchronous = Async;
    // Declared with auto because the array's length is part of its type and differs between
    // commands: it is 0 for "accounts.probe", 1 for "drive.status" and 3 for "ai.assistant_plan".
    // Code that handles any signature must therefore not assume a fixed array type.
    static constexpr auto hosts = HostList::list;
    using result = Result;
    using arguments = ArgList<Args...>;
};

// Holds the commands as a pack, whose order fixes the index of each one. Both name arrays expand
// the same pack, so index i means the same command in each of them and in the pack;
// detail::FindSignature depends on this when it goes from a name to a type. Inserting an entry
// shifts the indexes of all later ones, so an index should be derived from the table and not
// written down as a number. Repeated names are not detected here.
template <class... C>
struct SignatureList {
    // Counted by the compiler from the pack, so adding or removing an entry needs no number to be
    // changed by hand.
    static constexpr std::size_t size = sizeof...(C);
    // The served names, one per entry in list order. The array holds views, not copies of the
    // text, and reading C::name makes the compiler instantiate each signature, so an entry whose
    // name CommandName can't handle shows up as an error here.
    static constexpr std::array<std::string_view, sizeof...(C)> names{C::name...};
    // The names as used in C++, and the array that SignatureOf searches. Keeping it apart from the
    // served names lets a command be served under another name without any change where its
    // handler is bound.
    static constexpr std::array<std::string_view, sizeof...(C)> declared_names{C::declared...};
};

namespace signatures {

namespace c = contracts;
using contracts::DateTime;

// In catalogue order: one entry per command.
using All = SignatureList<
    CommandSignature<"drive.status", kAsync, Hosts<Host::Core>, Fallible<c::DriveLinkStatus>,
                     Arg<"account", c::LocalId>>,
    CommandSignature<"drive.start_link", kAsync, Hosts<Host::Core>, Fallible<c::DriveLinkStatus>,
                     Arg<"account", c::LocalId>>,
    CommandSignature<"drive.unlink", kAsync, Hosts<Host::Core>, Fallible<c::DriveLinkStatus>,
                     Arg<"account", c::LocalId>>,
    CommandSignature<"drive.set_url", kAsync, Hosts<Host::Core>, Fallible<c::DriveLinkStatus>,
                     Arg<"account", c::LocalId>, Arg<"url", std::string>>,
    CommandSignature<"drive.confirm_host", kAsync, Hosts<Host::Core>, Fallible<c::DriveLinkStatus>,
                     Arg<"account", c::LocalId>, Arg<"url", std::string>>,
    CommandSignature<"drive.recent_folders", kAsync, Hosts<Host::Core>, Fallible<std::vector<c::DriveRecentFolder>>,
                     Arg<"account", c::LocalId>>,
    CommandSignature<"drive.spaces", kAsync, Hosts<Host::Core>, Fallible<std::vector<c::DriveSpace>>,
                     Arg<"account", c::LocalId>>,
    CommandSignature<"drive.children", kAsync, Hosts<Host::Core>,
                     Fallible<std::pair<std::vector<c::DriveNode>, std::optional<std::string>>>,
                     Arg<"account", c::LocalId>, Arg<"folder", std::string>,
                     Arg<"page_token", std::optional<std::string>>>,
    CommandSignature<"drive.search", kAsync, Hosts<Host::Core>, Fallible<std::vector<c::DriveNode>>,
                     Arg<"account", c::LocalId>, Arg<"query", std::string>>,
    CommandSignature<"drive.save_messages", kAsync, Hosts<Host::Core>, Fallible<c::Job>, Arg<"account", c::LocalId>,
                     Arg<"ids", std::vector<c::LocalId>>, Arg<"folder", std::string>>,
    CommandSignature<"drive.attach_copy", kAsync, Hosts<Host::Core>, Fallible<c::Draft>, Arg<"account", c::LocalId>,
                     Arg<"node", c::DriveNode>, Arg<"draft", c::LocalId>>,
    CommandSignature<"drive.create_link", kAsync, Hosts<Host::Core>, Fallible<std::string>, Arg<"account", c::LocalId>,
                     Arg<"node", std::string>, Arg<"days", std::uint8_t>>,
    CommandSignature<"drive.open_item", kAsync, Hosts<Host::Core>, Fallible<void>, Arg<"account", c::LocalId>,
                     Arg<"node", std::string>>,
    CommandSignature<"agents.status", kAsync, Hosts<Host::Window, Host::Runtime>, Fallible<c::JsonValue>>,
    CommandSignature<"agents.connection", kAsync, Hosts<Host::Window, Host::Runtime>, Fallible<c::JsonValue>,
                     Arg<"id", std::string>>,
    CommandSignature<"agents.rotate_token", kAsync, Hosts<Host::Window, Host::Runtime>, Fallible<c::JsonValue>,
                     Arg<"id", std::string>>,
    CommandSignature<"agents.create_grant", kAsync, Hosts<Host::Window, Host::Runtime>, Fallible<c::JsonValue>,
                     Arg<"input", c::JsonValue>>,
    CommandSignature<"agents.update_grant", kAsync, Hosts<Host::Window, Host::Runtime>, Fallible<c::JsonValue>,
                     Arg<"id", std::string>, Arg<"input", c::JsonValue>>,
    CommandSignature<"agents.revoke_grant", kAsync, Hosts<Host::Window, Host::Runtime>, Fallible<c::JsonValue>,
                     Arg<"id", std::string>>,
    CommandSignature<"agents.review_approval", kAsync, Hosts<Host::Window, Host::Runtime>, Fallible<c::JsonValue>,
                     Arg<"id", std::string>, Arg<"approve", bool>>,
    CommandSignature<"ai.status", kAsync, Hosts<Host::Ai, Host::Runtime>, Fallible<c::AiStatus>>,
    CommandSignature<"ai.activate", kAsync, Hosts<Host::Ai>, Fallible<c::AiStatus>,
                     Arg<"accept_embedding_terms", bool>>,
    CommandSignature<"ai.choice", kAsync, Hosts<Host::Ai, Host::Runtime>, Fallible<c::AiStatus>,
                     Arg<"choice", c::AiChoice>>,
    CommandSignature<"ai.reminder_claim", kAsync, Hosts<Host::Ai>, Fallible<bool>>,
    CommandSignature<"ai.download_pause", kAsync, Hosts<Host::Ai, Host::Runtime>, Fallible<c::AiStatus>>,
    CommandSignature<"ai.download_resume", kAsync, Hosts<Host::Ai>, Fallible<c::AiStatus>>,
    CommandSignature<"ai.download_cancel", kAsync, Hosts<Host::Ai, Host::Runtime>, Fallible<c::AiStatus>>,
    CommandSignature<"ai.deactivate", kAsync, Hosts<Host::Ai, Host::Runtime>, Fallible<c::AiStatus>,
                     Arg<"remove_models", bool>>,
    CommandSignature<"ai.rewrite_selection", kAsync, Hosts<Host::Ai, Host::Runtime>, Fallible<ai::RewriteResult>,
                     Arg<"input", ai::RewriteInput>>,
    CommandSignature<"ai.compose_instruction", kAsync, Hosts<Host::Ai, Host::Runtime, Host::Core>,
                     Fallible<core::ComposeInstructionResult>, Arg<"input", core::ComposeInstructionInput>>,
    CommandSignature<"ai.assistant_plan", kAsync, Hosts<Host::Ai, Host::Runtime, Host::Core>,
                     Fallible<c::AssistantPlan>, Arg<"input", c::AssistantPlanInput>>,
    CommandSignature<"ai.assistant_select_account", kAsync, Hosts<Host::Ai, Host::Runtime, Host::Core>,
                     Fallible<c::AssistantPlan>, Arg<"input", core::AssistantAccountSelectionInput>>,
    CommandSignature<"ai.assistant_update_content", kAsync, Hosts<Host::Ai, Host::Runtime, Host::Core>,
                     Fallible<c::AssistantPlan>, Arg<"input", core::AssistantMailEditInput>>,
    CommandSignature<"ai.assistant_execute", kAsync, Hosts<Host::Ai, Host::Runtime, Host::Core>,
                     Fallible<c::AssistantReceipt>, Arg<"input", c::AssistantExecuteInput>>,
    CommandSignature<"ai.assistant_rules", kAsync, Hosts<Host::Window, Host::Core>, Fallible<c::AssistantRules>>,
    CommandSignature<"ai.assistant_update_rules", kAsync, Hosts<Host::Window, Host::Core>, Fallible<c::AssistantRules>,
                     Arg<"rules", c::AssistantRules>>,
    CommandSignature<"notes.list", kAsync, Hosts<Host::Core>, Fallible<std::vector<c::Note>>,
                     Arg<"account_id", std::optional<c::LocalId>>>,
    CommandSignature<"notes.get", kAsync, Hosts<Host::Core>, Fallible<c::Note>, Arg<"id", std::string>>,
    CommandSignature<"notes.versions", kAsync, Hosts<Host::Core>, Fallible<std::vector<c::NoteVersion>>,
                     Arg<"id", std::string>>,
    CommandSignature<"notes.upsert", kAsync, Hosts<Host::Core>, Fallible<c::Note>, Arg<"draft", c::NoteDraft>>,
    CommandSignature<"notes.delete", kAsync, Hosts<Host::Core>, Fallible<void>, Arg<"id", std::string>,
                     Arg<"expected_revision", std::int64_t>>,
    CommandSignature<"tasklists.list", kAsync, Hosts<Host::Core>, Fallible<std::vector<c::TaskList>>>,
    CommandSignature<"tasks.list", kAsync, Hosts<Host::Core>, Fallible<std::vector<c::TaskDetail>>,
                     Arg<"list_ids", std::optional<std::vector<c::LocalId>>>,
                     Arg<"status", std::optional<c::TaskStatus>>, Arg<"query", std::optional<std::string>>,
                     Arg<"offset", std::uint32_t>, Arg<"limit", std::uint32_t>>,
    CommandSignature<"tasks.get", kAsync, Hosts<Host::Core>, Fallible<c::TaskDetail>, Arg<"id", c::LocalId>>,
    CommandSignature<"tasks.reminders_due", kAsync, Hosts<Host::Core>, Fallible<std::vector<core::TaskReminderNotice>>>,
    CommandSignature<"tasks.reminder_snooze", kAsync, Hosts<Host::Core>, Fallible<void>, Arg<"key", std::string>,
                     Arg<"minutes", std::uint16_t>>,
    CommandSignature<"tasks.reminder_dismiss", kAsync, Hosts<Host::Core>, Fallible<void>, Arg<"key", std::string>>,
    CommandSignature<"tasks.upsert", kAsync, Hosts<Host::Core>, Fallible<c::TaskDetail>, Arg<"draft", c::TaskDraft>>,
    CommandSignature<"tasks.delete", kAsync, Hosts<Host::Core>, Fallible<void>, Arg<"id", c::LocalId>,
                     Arg<"expected_revision", c::Fingerprint>>,
    CommandSignature<"accounts.list", kAsync, Hosts<Host::Core>, Fallible<std::vector<c::Account>>>,
    CommandSignature<"accounts.statistics", kAsync, Hosts<Host::Core>, Fallible<c::AccountStatistics>,
                     Arg<"id", c::LocalId>>,
    CommandSignature<"accounts.add", kAsync, Hosts<Host::Core>, Fallible<c::Account>,
                     Arg<"settings", c::AccountSettings>, Arg<"credentials", c::Credentials>,
                     Arg<"profile_selection", std::optional<c::AccountProfileSelection>>>,
    CommandSignature<"accounts.setup", kAsync, Hosts<Host::Core>, Fallible<c::Account>,
                     Arg<"settings", std::optional<c::AccountSettings>>, Arg<"credentials", c::Credentials>,
                     Arg<"attempt_id", std::string>, Arg<"account_id", std::optional<c::LocalId>>,
                     Arg<"profile_selection", std::optional<c::AccountProfileSelection>>>,
    CommandSignature<"accounts.cancel_setup", kSync, Hosts<Host::Core>, Fallible<bool>, Arg<"attempt_id", std::string>>,
    CommandSignature<"accounts.remove", kAsync, Hosts<Host::Core>, Fallible<void>, Arg<"id", c::LocalId>>,
    CommandSignature<"accounts.cancel_transfers_and_remove", kAsync, Hosts<Host::Core>, Fallible<void>,
                     Arg<"id", c::LocalId>>,
    CommandSignature<"accounts.probe", kAsync, Hosts<>, Fallible<c::ProbeResult>, Arg<"email", std::string>>,
    CommandSignature<"accounts.probe_workspace", kAsync, Hosts<>, Fallible<c::ProbeResult>, Arg<"email", std::string>>,
    CommandSignature<"accounts.icloud_settings", kAsync, Hosts<>, Fallible<c::ProbeResult>, Arg<"email", std::string>>,
    CommandSignature<"accounts.probe_exchange", kAsync, Hosts<>, Fallible<c::ProbeResult>, Arg<"email", std::string>,
                     Arg<"ews_url", std::string>>,
    CommandSignature<"accounts.update", kAsync, Hosts<Host::Core>, Fallible<c::Account>, Arg<"id", c::LocalId>,
                     Arg<"patch", c::JsonValue>>,
    CommandSignature<"accounts.set_signature", kAsync, Hosts<Host::Core>, Fallible<c::Account>,
                     Arg<"account", c::LocalId>, Arg<"identity_email", std::string>,
                     Arg<"signature_text", std::string>>,
    CommandSignature<"accounts.oauth_start", kAsync, Hosts<>, Fallible<c::JsonValue>, Arg<"kind", c::AccountKind>,
                     Arg<"email", std::string>>,
    CommandSignature<"accounts.microsoft_availability", kAsync, Hosts<Host::Core>, Fallible<c::GoogleAvailability>>,
    CommandSignature<"accounts.microsoft_sign_in", kAsync, Hosts<Host::Core>, Fallible<c::Account>,
                     Arg<"id", std::optional<c::LocalId>>, Arg<"login_hint", std::optional<std::string>>,
                     Arg<"attempt_id", std::optional<std::string>>>,
    CommandSignature<"accounts.google_availability", kAsync, Hosts<Host::Core>, Fallible<c::GoogleAvailability>>,
    CommandSignature<"accounts.google_sign_in", kAsync, Hosts<Host::Core>, Fallible<c::Account>,
                     Arg<"id", std::optional<c::LocalId>>, Arg<"display_name", std::string>, Arg<"colour", std::string>,
                     Arg<"sync_window", c::SyncWindow>, Arg<"login_hint", std::optional<std::string>>,
                     Arg<"profile_selection", std::optional<c::AccountProfileSelection>>,
                     Arg<"attempt_id", std::optional<std::string>>>,
    CommandSignature<"accounts.google_authorize_deletion", kAsync, Hosts<Host::Core>, Fallible<void>,
                     Arg<"id", c::LocalId>, Arg<"attempt_id", std::optional<std::string>>>,
    CommandSignature<"accounts.reconnect", kAsync, Hosts<Host::Core>, Fallible<void>, Arg<"id", c::LocalId>>,
    CommandSignature<"folders.tree", kAsync, Hosts<Host::Core>, Fallible<std::vector<c::FolderNode>>,
                     Arg<"account_id", std::optional<c::LocalId>>>,
    CommandSignature<"folders.set_shared_sync", kAsync, Hosts<Host::Core>, Fallible<void>, Arg<"id", c::LocalId>,
                     Arg<"enabled", bool>>,
    CommandSignature<"folders.create", kAsync, Hosts<Host::Core>, Fallible<c::Folder>, Arg<"account_id", c::LocalId>,
                     Arg<"parent_id", std::optional<c::LocalId>>, Arg<"name", std::string>>,
    CommandSignature<"folders.rename", kAsync, Hosts<Host::Core>, Fallible<void>, Arg<"id", c::LocalId>,
                     Arg<"name", std::string>>,
    CommandSignature<"folders.mark_all_read", kAsync, Hosts<Host::Core>, Fallible<core::ServerChangeAnswer>,
                     Arg<"id", c::LocalId>>,
    CommandSignature<"folders.empty", kAsync, Hosts<Host::Core>, Fallible<core::ServerChangeAnswer>,
                     Arg<"id", c::LocalId>, Arg<"permanent", bool>>,
    CommandSignature<"folders.delete", kAsync, Hosts<Host::Core>, Fallible<void>, Arg<"id", c::LocalId>,
                     Arg<"permanent", std::optional<bool>>>,
    CommandSignature<"profiles.get", kAsync, Hosts<Host::Core>, Fallible<c::AccountProfileState>>,
    CommandSignature<"profiles.reorder", kAsync, Hosts<Host::Core>, Fallible<c::AccountProfileState>,
                     Arg<"ids", std::vector<c::LocalId>>>,
    CommandSignature<"messages.unread_count", kAsync, Hosts<Host::Core>, Fallible<std::int64_t>,
                     Arg<"profile_id", std::optional<c::LocalId>>>,
    CommandSignature<"messages.folder_counts", kAsync, Hosts<Host::Core>, Fallible<store::records::UnifiedFolderCounts>,
                     Arg<"profile_id", std::optional<c::LocalId>>>,
    CommandSignature<"profiles.save", kAsync, Hosts<Host::Core>, Fallible<c::AccountProfileState>,
                     Arg<"input", c::AccountProfileInput>>,
    CommandSignature<"profiles.select", kAsync, Hosts<Host::Core>, Fallible<c::AccountProfileState>,
                     Arg<"id", std::optional<c::LocalId>>>,
    CommandSignature<"profiles.delete", kAsync, Hosts<Host::Core>, Fallible<c::AccountProfileState>,
                     Arg<"id", c::LocalId>>,
    CommandSignature<"storage.status", kAsync, Hosts<Host::Core>, Fallible<c::ContentCacheStatus>>,
    CommandSignature<"storage.set_cache_limit", kAsync, Hosts<Host::Core>, Fallible<c::ContentCacheStatus>,
                     Arg<"bytes", std::uint64_t>>,
    CommandSignature<"messages.list", kAsync, Hosts<Host::Core>, Fallible<c::MessagePage>,
                     Arg<"query", c::MessageQuery>>,
    CommandSignature<"messages.download", kAsync, Hosts<Host::Core>, Fallible<void>, Arg<"id", c::LocalId>>,
    CommandSignature<"mail.download_policy", kAsync, Hosts<Host::Core>, Fallible<c::MailDownloadPolicy>,
                     Arg<"account", c::LocalId>>,
    CommandSignature<"mail.set_download_policy", kAsync, Hosts<Host::Core>, Fallible<c::MailDownloadPolicy>,
                     Arg<"account", c::LocalId>, Arg<"policy", c::MailDownloadPolicy>>,
    CommandSignature<"messages.page", kAsync, Hosts<Host::Core>, Fallible<c::CursorMessagePage>,
                     Arg<"query", c::MessageQuery>, Arg<"cursor", std::optional<std::string>>>,
    CommandSignature<"messages.count", kAsync, Hosts<Host::Core>, Fallible<std::uint32_t>,
                     Arg<"query", c::MessageQuery>>,
    CommandSignature<"messages.ids", kAsync, Hosts<Host::Core>, Fallible<std::vector<c::LocalId>>,
                     Arg<"query", c::MessageQuery>>,
    CommandSignature<"messages.get", kAsync, Hosts<Host::Core>, Fallible<c::MessageDetail>, Arg<"id", c::LocalId>>,
    CommandSignature<"messages.invitation", kAsync, Hosts<Host::Core>, Fallible<std::optional<c::MailInvitation>>,
                     Arg<"id", c::LocalId>>,
    CommandSignature<"messages.accept_invitation", kAsync, Hosts<Host::Core>, Fallible<c::InvitationAcceptance>,
                     Arg<"id", c::LocalId>>,
    CommandSignature<"messages.load_images", kAsync, Hosts<Host::Core>, Fallible<c::MessageDetail>,
                     Arg<"id", c::LocalId>, Arg<"mode", core::ImageLoadMode>>,
    CommandSignature<"messages.search", kAsync, Hosts<Host::Core>, Fallible<c::MessagePage>, Arg<"query", std::string>,
                     Arg<"scope", std::optional<c::LocalId>>>,
    CommandSignature<"messages.set_flags", kAsync, Hosts<Host::Core>, Fallible<void>,
                     Arg<"ids", std::vector<c::LocalId>>, Arg<"patch", c::FlagsPatch>>,
    CommandSignature<"messages.set_flags_until_sent", kAsync, Hosts<Host::Core>, Fallible<core::ServerChangeAnswer>,
                     Arg<"ids", std::vector<c::LocalId>>, Arg<"patch", c::FlagsPatch>>,
    CommandSignature<"messages.changes_sent", kAsync, Hosts<Host::Core>, Fallible<bool>,
                     Arg<"pending", core::PendingServerChanges>>,
    CommandSignature<"messages.mark_not_junk", kAsync, Hosts<Host::Core>, Fallible<void>,
                     Arg<"ids", std::vector<c::LocalId>>>,
    CommandSignature<"messages.delete", kAsync, Hosts<Host::Core>, Fallible<void>, Arg<"ids", std::vector<c::LocalId>>,
                     Arg<"permanent", bool>, Arg<"source_folder_id", std::optional<c::LocalId>>,
                     Arg<"source_role", std::optional<c::FolderRole>>>,
    CommandSignature<"messages.import_files", kAsync, Hosts<Host::Core>, Fallible<std::vector<c::Job>>,
                     Arg<"paths", std::vector<std::string>>, Arg<"folder_id", c::LocalId>>,
    CommandSignature<"messages.export_eml", kAsync, Hosts<Host::Core>, Fallible<std::vector<c::Job>>,
                     Arg<"ids", std::vector<c::LocalId>>, Arg<"dir", std::string>>,
    CommandSignature<"messages.part", kAsync, Hosts<Host::Core>, Fallible<PartPath>, Arg<"id", c::LocalId>,
                     Arg<"part_id", std::string>>,
    CommandSignature<"messages.open_part", kAsync, Hosts<Host::Core>, Fallible<void>, Arg<"id", c::LocalId>,
                     Arg<"part_id", std::string>>,
    CommandSignature<"messages.save_parts", kAsync, Hosts<Host::Core>, Fallible<core::SavePartsResult>,
                     Arg<"id", c::LocalId>, Arg<"part_ids", std::vector<std::string>>, Arg<"dir", std::string>>,
    CommandSignature<"messages.set_categories", kAsync, Hosts<>, Fallible<void>, Arg<"ids", std::vector<c::LocalId>>,
                     Arg<"add", std::vector<c::LocalId>>, Arg<"remove", std::vector<c::LocalId>>>,
    CommandSignature<"messages.set_followup", kAsync, Hosts<>, Fallible<void>, Arg<"ids", std::vector<c::LocalId>>,
                     Arg<"due", std::optional<std::string>>, Arg<"done", std::optional<bool>>>,
    CommandSignature<"messages.move", kAsync, Hosts<Host::Core>, Fallible<std::vector<c::Job>>,
                     Arg<"ids", std::vector<c::LocalId>>, Arg<"target_folder_id", c::LocalId>,
                     Arg<"source_folder_id", std::optional<c::LocalId>>,
                     Arg<"source_role", std::optional<c::FolderRole>>>,
    CommandSignature<"messages.copy", kAsync, Hosts<Host::Core>, Fallible<std::vector<c::Job>>,
                     Arg<"ids", std::vector<c::LocalId>>, Arg<"target_folder_id", c::LocalId>>,
    CommandSignature<"compose.new", kAsync, Hosts<Host::Core>, Fallible<c::Draft>, Arg<"kind", core::ComposeKind>,
                     Arg<"source_id", std::optional<c::LocalId>>, Arg<"account_id", std::optional<c::LocalId>>>,
    CommandSignature<"compose.accounts", kAsync, Hosts<Host::Core>, Fallible<std::vector<c::Account>>>,
    CommandSignature<"compose.thread_history", kAsync, Hosts<Host::Core>, Fallible<std::vector<c::MessageRow>>,
                     Arg<"source_id", c::LocalId>>,
    CommandSignature<"compose.save", kAsync, Hosts<Host::Core>, Fallible<c::Draft>, Arg<"draft", c::Draft>>,
    CommandSignature<"compose.discard", kAsync, Hosts<Host::Core>, Fallible<void>, Arg<"draft_id", c::LocalId>,
                     Arg<"expected_revision", std::uint32_t>>,
    CommandSignature<"compose.send", kAsync, Hosts<Host::Core>, Fallible<void>, Arg<"draft_id", c::LocalId>,
                     Arg<"options", core::SendOptions>>,
    CommandSignature<"compose.attach", kAsync, Hosts<Host::Core>, Fallible<c::Draft>, Arg<"draft_id", c::LocalId>,
                     Arg<"paths", std::vector<std::string>>>,
    CommandSignature<"compose.attach_inline", kAsync, Hosts<Host::Core>, Fallible<c::Draft>,
                     Arg<"draft_id", c::LocalId>, Arg<"path", std::string>>,
    CommandSignature<"compose.images", kAsync, Hosts<Host::Core>, Fallible<std::vector<core::ComposeImagePreview>>,
                     Arg<"draft_id", c::LocalId>>,
    CommandSignature<"compose.autocomplete", kAsync, Hosts<>, Fallible<std::vector<c::Address>>,
                     Arg<"prefix", std::string>>,
    CommandSignature<"outbox.get", kAsync, Hosts<Host::Core>, Fallible<std::optional<core::OutboxItem>>,
                     Arg<"id", c::LocalId>>,
    CommandSignature<"outbox.reopen", kAsync, Hosts<Host::Core>, Fallible<void>, Arg<"id", c::LocalId>>,
    CommandSignature<"outbox.retry", kAsync, Hosts<Host::Core>, Fallible<void>, Arg<"id", c::LocalId>>,
    CommandSignature<"outbox.discard", kAsync, Hosts<Host::Core>, Fallible<void>, Arg<"id", c::LocalId>>,
    CommandSignature<"calendars.list", kAsync, Hosts<Host::Core>, Fallible<std::vector<core::CalendarView>>>,
    CommandSignature<"calendars.palette", kAsync, Hosts<>, Plain<std::vector<std::string>>>,
    CommandSignature<"calendars.set_colour", kAsync, Hosts<Host::Core>, Fallible<void>, Arg<"id", c::LocalId>,
                     Arg<"colour", std::string>>,
    CommandSignature<"calendars.set_visible", kAsync, Hosts<Host::Core>, Fallible<void>, Arg<"id", c::LocalId>,
                     Arg<"visible", bool>>,
    CommandSignature<"events.range", kAsync, Hosts<Host::Core>, Fallible<std::vector<core::EventInstance>>,
                     Arg<"from", DateTime>, Arg<"to", DateTime>,
                     Arg<"calendar_ids", std::optional<std::vector<c::LocalId>>>>,
    CommandSignature<"events.get", kAsync, Hosts<Host::Core>, Fallible<c::EventDetail>, Arg<"id", c::LocalId>>,
    CommandSignature<"events.upsert", kAsync, Hosts<Host::Core>, Fallible<c::EventDetail>, Arg<"event", c::EventDraft>,
                     Arg<"send_invites", bool>>,
    CommandSignature<"events.delete", kAsync, Hosts<Host::Core>, Fallible<void>, Arg<"id", c::LocalId>,
                     Arg<"expected_revision", c::Fingerprint>, Arg<"recurrence_id", std::optional<std::string>>,
                     Arg<"notify", bool>>,
    CommandSignature<"events.respond", kAsync, Hosts<Host::Core>, Fallible<void>, Arg<"id", c::LocalId>,
                     Arg<"partstat", c::PartStat>, Arg<"comment", std::optional<std::string>>>,
    CommandSignature<"events.freebusy", kAsync, Hosts<Host::Core>, Fallible<std::vector<c::FreeBusy>>,
                     Arg<"attendees", std::vector<c::Address>>, Arg<"from", DateTime>, Arg<"to", DateTime>>,
    CommandSignature<"events.add_meet", kAsync, Hosts<Host::Core>, Fallible<c::MeetLink>, Arg<"id", c::LocalId>>,
    CommandSignature<"events.new_meet_link", kAsync, Hosts<Host::Core>, Fallible<c::MeetLink>>,
    CommandSignature<"events.recurrence_from_options", kSync, Hosts<>, Fallible<c::Recurrence>,
                     Arg<"options", core::RecurrenceOptions>>,
    CommandSignature<"events.reminders_due", kAsync, Hosts<Host::Core>, Fallible<std::vector<core::ReminderNotice>>>,
    CommandSignature<"events.reminder_snooze", kAsync, Hosts<Host::Core>, Fallible<void>, Arg<"key", std::string>,
                     Arg<"minutes", std::uint16_t>>,
    CommandSignature<"events.reminder_dismiss", kAsync, Hosts<Host::Core>, Fallible<void>, Arg<"key", std::string>>,
    CommandSignature<"events.move", kAsync, Hosts<Host::Core>, Fallible<c::Job>, Arg<"ids", std::vector<c::LocalId>>,
                     Arg<"target_calendar_id", c::LocalId>>,
    CommandSignature<"events.copy", kAsync, Hosts<Host::Core>, Fallible<c::Job>, Arg<"ids", std::vector<c::LocalId>>,
                     Arg<"target_calendar_id", c::LocalId>>,
    CommandSignature<"addressbooks.list", kAsync, Hosts<Host::Core>, Fallible<std::vector<c::AddressBook>>>,
    CommandSignature<"contacts.list", kAsync, Hosts<Host::Core>, Fallible<std::vector<c::Contact>>,
                     Arg<"ab_ids", std::optional<std::vector<c::LocalId>>>, Arg<"query", std::optional<std::string>>,
                     Arg<"offset", std::uint32_t>, Arg<"limit", std::uint32_t>>,
    CommandSignature<"contacts.get", kAsync, Hosts<Host::Core>, Fallible<c::Contact>, Arg<"id", c::LocalId>>,
    CommandSignature<"contacts.upsert", kAsync, Hosts<Host::Core>, Fallible<c::Contact>,
                     Arg<"contact", c::ContactDraft>>,
    CommandSignature<"contacts.delete", kAsync, Hosts<Host::Core>, Fallible<void>, Arg<"id", c::LocalId>,
                     Arg<"expected_revision", c::Fingerprint>>,
    CommandSignature<"contacts.directory_search", kAsync, Hosts<Host::Core>, Fallible<std::vector<c::DirectoryEntry>>,
                     Arg<"account_id", c::LocalId>, Arg<"q", std::string>>,
    CommandSignature<"contacts.move", kAsync, Hosts<>, Fallible<c::Job>, Arg<"ids", std::vector<c::LocalId>>,
                     Arg<"target_ab_id", c::LocalId>>,
    CommandSignature<"contacts.copy", kAsync, Hosts<>, Fallible<c::Job>, Arg<"ids", std::vector<c::LocalId>>,
                     Arg<"target_ab_id", c::LocalId>>,
    CommandSignature<"folders.move_to_account", kAsync, Hosts<>, Fallible<c::Job>, Arg<"folder_id", c::LocalId>,
                     Arg<"target_account_id", c::LocalId>, Arg<"target_parent_id", std::optional<c::LocalId>>>,
    CommandSignature<"folders.copy_to_account", kAsync, Hosts<>, Fallible<c::Job>, Arg<"folder_id", c::LocalId>,
                     Arg<"target_account_id", c::LocalId>, Arg<"target_parent_id", std::optional<c::LocalId>>>,
    CommandSignature<"jobs.list", kAsync, Hosts<Host::Core>, Fallible<std::vector<c::Job>>>,
    CommandSignature<"jobs.get", kAsync, Hosts<Host::Core>, Fallible<c::JobDetail>, Arg<"id", c::LocalId>>,
    CommandSignature<"jobs.pause", kAsync, Hosts<Host::Core>, Fallible<void>, Arg<"id", c::LocalId>>,
    CommandSignature<"jobs.resume", kAsync, Hosts<Host::Core>, Fallible<void>, Arg<"id", c::LocalId>>,
    CommandSignature<"jobs.cancel", kAsync, Hosts<Host::Core>, Fallible<void>, Arg<"id", c::LocalId>>,
    CommandSignature<"jobs.retry_failed", kAsync, Hosts<Host::Core>, Fallible<void>, Arg<"id", c::LocalId>>,
    CommandSignature<"jobs.paced_requests", kAsync, Hosts<Host::Core>, Fallible<std::optional<std::uint32_t>>,
                     Arg<"account_id", c::LocalId>>,
    CommandSignature<"rules.list", kAsync, Hosts<>, Fallible<std::vector<c::JsonValue>>, Arg<"account_id", c::LocalId>>,
    CommandSignature<"rules.save", kAsync, Hosts<>, Fallible<void>, Arg<"rule", c::JsonValue>>,
    CommandSignature<"rules.delete", kAsync, Hosts<>, Fallible<void>, Arg<"id", c::LocalId>>,
    CommandSignature<"rules.run_now", kAsync, Hosts<>, Fallible<void>, Arg<"rule_id", c::LocalId>,
                     Arg<"folder_id", c::LocalId>>,
    CommandSignature<"quicksteps.list", kAsync, Hosts<>, Fallible<std::vector<c::JsonValue>>>,
    CommandSignature<"quicksteps.save", kAsync, Hosts<>, Fallible<void>, Arg<"qs", c::JsonValue>>,
    CommandSignature<"quicksteps.run", kAsync, Hosts<>, Fallible<void>, Arg<"qs_id", c::LocalId>,
                     Arg<"message_ids", std::vector<c::LocalId>>>,
    CommandSignature<"settings.get", kAsync, Hosts<Host::Core>, Fallible<c::JsonValue>>,
    CommandSignature<"settings.set", kAsync, Hosts<Host::Core>, Fallible<void>, Arg<"patch", c::JsonValue>>,
    CommandSignature<"configuration.status", kAsync, Hosts<Host::Core>, Fallible<c::ConfigurationStatus>>,
    CommandSignature<"configuration.configure", kAsync, Hosts<Host::Core>, Fallible<c::ConfigurationStatus>,
                     Arg<"enabled", bool>, Arg<"directory", std::optional<std::string>>>,
    CommandSignature<"configuration.sync_now", kAsync, Hosts<Host::Core>, Fallible<void>>,
    CommandSignature<"categories.list", kAsync, Hosts<>, Fallible<std::vector<c::Category>>>,
    CommandSignature<"categories.save", kAsync, Hosts<>, Fallible<void>, Arg<"category", c::Category>>,
    CommandSignature<"categories.delete", kAsync, Hosts<>, Fallible<void>, Arg<"id", c::LocalId>>,
    CommandSignature<"oof.get", kAsync, Hosts<Host::Core>, Fallible<c::OofSettings>, Arg<"account_id", c::LocalId>>,
    CommandSignature<"oof.set", kAsync, Hosts<Host::Core>, Fallible<void>, Arg<"account_id", c::LocalId>,
                     Arg<"settings", c::OofSettings>>,
    CommandSignature<"sync.now", kAsync, Hosts<Host::Core>, Fallible<void>,
                     Arg<"account_id", std::optional<c::LocalId>>>,
    CommandSignature<"sync.status", kAsync, Hosts<Host::Core>, Fallible<std::vector<sync::SyncStatus>>>,
    CommandSignature<"app.open_external", kAsync, Hosts<>, Fallible<void>, Arg<"url", std::string>>,
    CommandSignature<"app.reveal_log", kAsync, Hosts<>, Fallible<void>>,
    CommandSignature<"ossearch.rebuild", kAsync, Hosts<>, Fallible<void>, Arg<"account_id", std::optional<c::LocalId>>>,
    CommandSignature<"ossearch.status", kAsync, Hosts<>, Fallible<OsSearchStatus>>>;

}  // namespace signatures

using CommandSignatures = signatures::All;
// Taken from the list itself, so it can serve as an array length or a loop bound over either name
// array. Valid indexes run from 0 to kCatalogueSize - 1.
inline constexpr std::size_t kCatalogueSize = CommandSignatures::size;

namespace detail {

// Finds the position of a name by a linear search that can run at compile time. The whole name
// must match, with the same case: "status" does not find "drive.status". In the declared names
// "drive.status" is at 0, "drive.start_link" at 1 and "agents.status" at 13, after the thirteen
// drive entries. The array is a parameter, so the same search works for served names too.
template <std::size_t N>
constexpr std::size_t signature_index(std::string_view name, const std::array<std::string_view, N>& names) {
    // Returns at the first match. If a name stood in the array twice, the later entry could not be
    // reached through this search, so each name has to be unique.
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == name) return i;
    // N is one past the last valid index and so can't be confused with a match, not even one at 0.
    // A caller must compare the result with N before using it as an index; for an empty array the
    // answer is 0, which is N there as well.
    return N;
}

// Declared but not defined, so that only the form below, which takes a SignatureList, can be used.
// Any other type as List fails to compile as an incomplete type instead of giving a wrong answer.
template <FixedName Name, class List>
struct FindSignature;

// Matching SignatureList<C...> is what makes the pack C available, so that the position found by
// name can be used to pick a type. For "drive.unlink" the index is 2, and the third type of the
// pack becomes type. The compiler does this once for each name and list, and reuses the result
// afterwards. The std::tuple in it only serves to select a type by index and is never constructed.
template <FixedName Name, class... C>
struct FindSignature<Name, SignatureList<C...>> {
    // Being constexpr, the search has to finish in the compiler, which is required because the
    // result is used as a template argument below. It compares with the declared names, so a
    // served name that differs from its declared one is not found.
    static constexpr std::size_t index = signature_index(Name.view(), SignatureList<C...>::declared_names);
    // A missing name gives an index equal to the number of entries, and this turns it into a
    // readable message; std::tuple_element_t would reject that index too, but with an error from
    // inside the library. The failure is a hard error in the class body and not a substitution
    // failure, so SignatureOf can't be used in a requires clause to test whether a command exists.
    static_assert(index < sizeof...(C), "no command of that name in the signature table");
    using type = std::tuple_element_t<index, std::tuple<C...>>;
};

}  // namespace detail

// The signature of the command named Name in C++ (subject.verb).
template <FixedName Name>
using SignatureOf = typename detail::FindSignature<Name, CommandSignatures>::type;

}  // namespace quillpost::ipc
