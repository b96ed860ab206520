// The shared model's descriptions: every type that the contracts component hands to the page, instantiated once here.

#include "quillpost/catalogue/shared_model.hpp"

#include <optional>

#include "quillpost/catalogue/describe.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/account.hpp"
#include "quillpost/contracts/model/account_kind.hpp"
#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/contracts/model/account_status.hpp"
#include "quillpost/contracts/model/address.hpp"
#include "quillpost/contracts/model/attachment.hpp"
#include "quillpost/contracts/model/calendar.hpp"
#include "quillpost/contracts/model/capabilities.hpp"
#include "quillpost/contracts/model/category.hpp"
#include "quillpost/contracts/model/compose.hpp"
#include "quillpost/contracts/model/contact.hpp"
#include "quillpost/contracts/model/credentials.hpp"
#include "quillpost/contracts/model/date_range.hpp"
#include "quillpost/contracts/model/event.hpp"
#include "quillpost/contracts/model/flags.hpp"
#include "quillpost/contracts/model/folder.hpp"
#include "quillpost/contracts/model/free_busy.hpp"
#include "quillpost/contracts/model/importance.hpp"
#include "quillpost/contracts/model/job.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/model/local_op.hpp"
#include "quillpost/contracts/model/meet_link.hpp"
#include "quillpost/contracts/model/message.hpp"
#include "quillpost/contracts/model/note.hpp"
#include "quillpost/contracts/model/os_index_state.hpp"
#include "quillpost/contracts/model/profile.hpp"
#include "quillpost/contracts/model/recurrence.hpp"
#include "quillpost/contracts/model/sync_window.hpp"
#include "quillpost/contracts/model/task.hpp"
#include "quillpost/contracts/support/collab_requests.hpp"

namespace quillpost::catalogue {

namespace {

namespace c = contracts;

// By subject: the identity and generic values first, then accounts, profiles, notes, mail, folders, compose
// options, calendars, contacts, tasks, jobs and local operations.
template <class... T>
struct TypeList {};

using SharedModel =
    TypeList<c::LocalId, c::Fingerprint, c::RemoteRef, c::DateRange, c::JsonValue, c::Account, c::AccountKind,
             c::AccountStatus, c::Identity, c::OAuthState, c::SyncWindow, c::Credentials, c::AccountSettings,
             c::AccountStatistics, c::CapabilitySet, c::AccountProfile, c::AccountProfileInput, c::AccountProfileState,
             c::AccountProfileSelection, c::NewAccountProfile, c::Note, c::NoteVersion, c::NoteDraft, c::Category,
             c::Message, c::Thread, c::Address, c::Flags, c::FlagsPatch, c::AttachmentMeta, c::FollowUp, c::Importance,
             c::OsIndexState, c::Folder, c::FolderRole, c::FolderCounts, c::ComposeOptions, c::SenderMode,
             c::OofSettings, c::DirectoryEntry, c::FreeBusy, c::Calendar, c::Event, c::Attendee, c::AttendeeKind,
             c::AttendeeRole, c::PartStat, c::Reminder, c::EventStatus, c::Transparency, c::MeetLink, c::MeetProvider,
             c::Recurrence, c::AddressBook, c::AddressBookKind, c::Contact, c::Labelled, c::TaskList, c::Task,
             c::TaskDate, c::TaskStatus, c::TaskDetail, c::TaskDraft, c::Job, c::JobKind, c::Scope, c::JobState,
             c::JobProgress, c::JobItem, c::ItemKind, c::JobItemState, c::LocalOp, c::LocalOpKind, c::LocalOpState>;

// Calls reference_to for the types of the list from left to right and reports the first error met.
// The second parameter carries no data: an object of the empty TypeList is passed only so that the
// compiler can deduce T... from its type. The definitions that come back are dropped, so what the
// caller gains is what the calls leave in the catalogue. With an empty list the comma fold does
// nothing and the result is success.
template <class... T>
[[nodiscard]] std::expected<void, DescriptionError> reference_all(TypeCatalogue& catalogue, TypeList<T...>) {
    // Holds the first error and stays empty while the calls succeed, which is why the plain return
    // at the end can stand for success of the whole list.
    std::optional<DescriptionError> failed;
    // One step of the fold below. Its argument is evaluated before the lambda body runs, so a
    // failure does not cut the walk short: with three types of which the second fails,
    // reference_to still runs for the third, and the catalogue keeps whatever the first and third
    // added.
    auto one = [&](Described reference) {
        // Testing failed first keeps a later error from replacing an earlier one: if the second
        // and fifth types fail, the caller gets the error of the second. The error can be moved
        // out because the lambda owns its by-value parameter.
        if (!failed && !reference) failed = std::move(reference.error());
    };
    (one(reference_to<T>(catalogue)), ...);
    // Reached only after the whole list has been walked. Nothing is rolled back here, so a
    // catalogue that comes with an error may still hold records of other types.
    if (failed) return std::unexpected(std::move(*failed));
    return {};
}

}  // namespace

// Identity strings in the same order as SharedModel: index 0 is LocalId, index 41 Calendar and
// index 73 LocalOpState. A new type needs an entry at the same place in both, an instantiation
// below, and a larger array size. A 75th string in an array of 74 does not compile, while a list
// of 73 does and leaves the last entry empty. The module part cannot be worked out from the C++
// name: DateRange is under support, CapabilitySet under provider, and Identity under model
// although LocalId is under identity.
const std::array<std::string_view, 74> kSharedModelIdentities{
    "quillpost_contracts::identity::LocalId",
    "quillpost_contracts::identity::Fingerprint",
    "quillpost_contracts::identity::RemoteRef",
    "quillpost_contracts::support::DateRange",
    "quillpost_contracts::model::JsonValue",
    "quillpost_contracts::model::Account",
    "quillpost_contracts::model::AccountKind",
    "quillpost_contracts::model::AccountStatus",
    "quillpost_contracts::model::Identity",
    "quillpost_contracts::model::OAuthState",
    "quillpost_contracts::model::SyncWindow",
    "quillpost_contracts::support::Credentials",
    "quillpost_contracts::support::AccountSettings",
    "quillpost_contracts::model::AccountStatistics",
    "quillpost_contracts::provider::CapabilitySet",
    "quillpost_contracts::model::AccountProfile",
    "quillpost_contracts::model::AccountProfileInput",
    "quillpost_contracts::model::AccountProfileState",
    "quillpost_contracts::model::AccountProfileSelection",
    "quillpost_contracts::model::NewAccountProfile",
    "quillpost_contracts::model::Note",
    "quillpost_contracts::model::NoteVersion",
    "quillpost_contracts::model::NoteDraft",
    "quillpost_contracts::model::Category",
    "quillpost_contracts::model::Message",
    "quillpost_contracts::model::Thread",
    "quillpost_contracts::model::Address",
    "quillpost_contracts::model::Flags",
    "quillpost_contracts::support::FlagsPatch",
    "quillpost_contracts::model::AttachmentMeta",
    "quillpost_contracts::model::FollowUp",
    "quillpost_contracts::model::Importance",
    "quillpost_contracts::model::OsIndexState",
    "quillpost_contracts::model::Folder",
    "quillpost_contracts::model::FolderRole",
    "quillpost_contracts::model::FolderCounts",
    "quillpost_contracts::support::ComposeOptions",
    "quillpost_contracts::support::SenderMode",
    "quillpost_contracts::support::OofSettings",
    "quillpost_contracts::support::DirectoryEntry",
    "quillpost_contracts::support::FreeBusy",
    "quillpost_contracts::model::Calendar",
    "quillpost_contracts::model::Event",
    "quillpost_contracts::model::Attendee",
    "quillpost_contracts::model::AttendeeKind",
    "quillpost_contracts::model::AttendeeRole",
    "quillpost_contracts::model::PartStat",
    "quillpost_contracts::model::Reminder",
    "quillpost_contracts::model::EventStatus",
    "quillpost_contracts::model::Transparency",
    "quillpost_contracts::model::MeetLink",
    "quillpost_contracts::model::MeetProvider",
    "quillpost_contracts::model::Recurrence",
    "quillpost_contracts::model::AddressBook",
    "quillpost_contracts::model::AddressBookKind",
    "quillpost_contracts::model::Contact",
    "quillpost_contracts::model::Labelled",
    "quillpost_contracts::model::TaskList",
    "quillpost_contracts::model::Task",
    "quillpost_contracts::model::TaskDate",
    "quillpost_contracts::model::TaskStatus",
    "quillpost_contracts::model::TaskDetail",
    "quillpost_contracts::model::TaskDraft",
    "quillpost_contracts::model::Job",
    "quillpost_contracts::model::JobKind",
    "quillpost_contracts::model::Scope",
    "quillpost_contracts::model::JobState",
    "quillpost_contracts::model::JobProgress",
    "quillpost_contracts::model::JobItem",
    "quillpost_contracts::model::ItemKind",
    "quillpost_contracts::model::JobItemState",
    "quillpost_contracts::model::LocalOp",
    "quillpost_contracts::model::LocalOpKind",
    "quillpost_contracts::model::LocalOpState",
};

// Adds to the caller's catalogue in place. On failure the result carries the first error in list
// order and the catalogue may be partly filled, so a caller that needs the complete model has to
// test the result before reading from it.
std::expected<void, DescriptionError> describe_shared_model(TypeCatalogue& catalogue) {
    // This call makes the compiler instantiate reference_to for the 74 listed types. An explicit
    // specialization for one of them therefore has to be declared before this point, as one that
    // follows an implicit instantiation is ill-formed.
    return reference_all(catalogue, SharedModel{});
}

// Each of these lines makes the compiler emit reference_to for one type in this translation unit,
// so a file that sees only an extern template declaration for that type can link to this copy.
// They stand outside the unnamed namespace because an explicit instantiation must be placed in a
// namespace that encloses the template; the alias c stays visible here all the same. A program may
// hold only one explicit instantiation definition for a given type, so a line must not be repeated
// here or in another source file.
template Described reference_to<c::LocalId>(TypeCatalogue&);
template Described reference_to<c::Fingerprint>(TypeCatalogue&);
template Described reference_to<c::RemoteRef>(TypeCatalogue&);
// Listed under support in kSharedModelIdentities, although date_range.hpp is included from the
// model directory. Include path and identity string are separate, so moving a header does not
// change the string.
template Described reference_to<c::DateRange>(TypeCatalogue&);
template Described reference_to<c::JsonValue>(TypeCatalogue&);
template Described reference_to<c::Account>(TypeCatalogue&);
template Described reference_to<c::AccountKind>(TypeCatalogue&);
template Described reference_to<c::AccountStatus>(TypeCatalogue&);
// A type of its own, with the string model::Identity. It is not the identity module that appears
// in the strings of LocalId, Fingerprint and RemoteRef.
template Described reference_to<c::Identity>(TypeCatalogue&);
template Described reference_to<c::OAuthState>(TypeCatalogue&);
template Described reference_to<c::SyncWindow>(TypeCatalogue&);
template Described reference_to<c::Credentials>(TypeCatalogue&);
template Described reference_to<c::AccountSettings>(TypeCatalogue&);
template Described reference_to<c::AccountStatistics>(TypeCatalogue&);
// The one entry whose string lies under provider.
template Described reference_to<c::CapabilitySet>(TypeCatalogue&);
template Described reference_to<c::AccountProfile>(TypeCatalogue&);
template Described reference_to<c::AccountProfileInput>(TypeCatalogue&);
template Described reference_to<c::AccountProfileState>(TypeCatalogue&);
template Described reference_to<c::AccountProfileSelection>(TypeCatalogue&);
template Described reference_to<c::NewAccountProfile>(TypeCatalogue&);
template Described reference_to<c::Note>(TypeCatalogue&);
template Described reference_to<c::NoteVersion>(TypeCatalogue&);
template Described reference_to<c::NoteDraft>(TypeCatalogue&);
template Described reference_to<c::Category>(TypeCatalogue&);
template Described reference_to<c::Message>(TypeCatalogue&);
template Described reference_to<c::Thread>(TypeCatalogue&);
template Described reference_to<c::Address>(TypeCatalogue&);
template Described reference_to<c::Flags>(TypeCatalogue&);
// An instantiation covers exactly the type it names, so Flags and FlagsPatch need a line each.
// Their strings differ in module too: Flags is under model, FlagsPatch under support.
template Described reference_to<c::FlagsPatch>(TypeCatalogue&);
template Described reference_to<c::AttachmentMeta>(TypeCatalogue&);
template Described reference_to<c::FollowUp>(TypeCatalogue&);
template Described reference_to<c::Importance>(TypeCatalogue&);
template Described reference_to<c::OsIndexState>(TypeCatalogue&);
template Described reference_to<c::Folder>(TypeCatalogue&);
template Described reference_to<c::FolderRole>(TypeCatalogue&);
template Described reference_to<c::FolderCounts>(TypeCatalogue&);
// From here through FreeBusy the strings lie under support; with Calendar they return to model.
template Described reference_to<c::ComposeOptions>(TypeCatalogue&);
template Described reference_to<c::SenderMode>(TypeCatalogue&);
template Described reference_to<c::OofSettings>(TypeCatalogue&);
template Described reference_to<c::DirectoryEntry>(TypeCatalogue&);
template Described reference_to<c::FreeBusy>(TypeCatalogue&);
template Described reference_to<c::Calendar>(TypeCatalogue&);
template Described reference_to<c::Event>(TypeCatalogue&);
template Described reference_to<c::Attendee>(TypeCatalogue&);
template Described reference_to<c::AttendeeKind>(TypeCatalogue&);
template Described reference_to<c::AttendeeRole>(TypeCatalogue&);
template Described reference_to<c::PartStat>(TypeCatalogue&);
template Described reference_to<c::Reminder>(TypeCatalogue&);
template Described reference_to<c::EventStatus>(TypeCatalogue&);
template Described reference_to<c::Transparency>(TypeCatalogue&);
template Described reference_to<c::MeetLink>(TypeCatalogue&);
template Described reference_to<c::MeetProvider>(TypeCatalogue&);
template Described reference_to<c::Recurrence>(TypeCatalogue&);
template Described reference_to<c::AddressBook>(TypeCatalogue&);
template Described reference_to<c::AddressBookKind>(TypeCatalogue&);
template Described reference_to<c::Contact>(TypeCatalogue&);
template Described reference_to<c::Labelled>(TypeCatalogue&);
template Described reference_to<c::TaskList>(TypeCatalogue&);
template Described reference_to<c::Task>(TypeCatalogue&);
template Described reference_to<c::TaskDate>(TypeCatalogue&);
template Described reference_to<c::TaskStatus>(TypeCatalogue&);
template Described reference_to<c::TaskDetail>(TypeCatalogue&);
template Described reference_to<c::TaskDraft>(TypeCatalogue&);
template Described reference_to<c::Job>(TypeCatalogue&);
template Described reference_to<c::JobKind>(TypeCatalogue&);
// Scope and ItemKind belong to the run of job types though their names do not say so. The array
// has them in the same places, after JobKind and after JobItem.
template Described reference_to<c::Scope>(TypeCatalogue&);
template Described reference_to<c::JobState>(TypeCatalogue&);
template Described reference_to<c::JobProgress>(TypeCatalogue&);
template Described reference_to<c::JobItem>(TypeCatalogue&);
template Described reference_to<c::ItemKind>(TypeCatalogue&);
template Described reference_to<c::JobItemState>(TypeCatalogue&);
template Described reference_to<c::LocalOp>(TypeCatalogue&);
template Described reference_to<c::LocalOpKind>(TypeCatalogue&);
// The order of these lines does not change what is emitted, but keeping it equal to SharedModel
// lets the three lists be compared entry by entry. If a line were left out, describe_shared_model
// would still compile, since it instantiates what it uses; the loss could show up only when
// another file that relies on this copy is linked.
template Described reference_to<c::LocalOpState>(TypeCatalogue&);

}  // namespace quillpost::catalogue
