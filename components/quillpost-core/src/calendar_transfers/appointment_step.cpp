// One appointment of a calendar transfer, carried from its recorded step as far as it goes: the import of the
// staged resource under its UID, the export of the copy and its comparison with the source (with one repair of
// dropped conference lines on Exchange), the copy recorded locally, and for a move the source deleted once the copy
// is proven and the source unchanged. Each effect outside the program is recorded at once, and every later stage
// re-checks what it relies on, so calling the step again resumes it.

#include <algorithm>
#include <utility>

#include "calendar_transfers/appointment_step.hpp"
#include "calendar_transfers/calendar_transfer_calls.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/contracts/provider/calendar_provider.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/ical/transfer.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/calendar/event_rows.hpp"
#include "quillpost/store/jobs/event_transfers.hpp"
#include "quillpost/store/jobs/job_records.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using calendar_transfer_calls::on_provider;
using calendar_transfer_calls::on_store;
using contracts::AccountKind;
using contracts::CoreError;
using contracts::JobState;
using contracts::LocalId;
using contracts::RemoteRef;
using store::records::TransferStep;

namespace {

using Outcome = std::expected<void, CoreError>;

// What the step holds between its awaits.
struct AppointmentWork {
    Core core;
    contracts::Job job;
    std::uint32_t index = 0;
    std::shared_ptr<contracts::AccountProvider> source_account;
    std::shared_ptr<contracts::AccountProvider> destination_account;
    contracts::CalendarProvider* source = nullptr;
    contracts::CalendarProvider* destination = nullptr;
    EventTransferPlan plan;
    EventTransferItem item;
    std::string staged_text;
    ical::NormalizedCalendar staged;
};

std::unexpected<CoreError> failure(contracts::Text message) {
    return std::unexpected(contracts::protocol_core_error(message));
}

bool same_object(const RemoteRef& a, const RemoteRef& b) {
    return a.account_id == b.account_id && a.remote_id == b.remote_id;
}

bool matches_staged(const AppointmentWork& work, std::string_view text) {
    return contracts::Fingerprint::of(text) == work.item.source.ical_blob_ref;
}

// Re-reads the job and takes the item again, as the store now records it.
[[nodiscard]] rt::Awaitable<Outcome> reload_item(AppointmentWork& work) {
    auto read =
        on_store(work.core, [id = work.job.id](store::Store& store) { return store::get_job_record(store, id); });
    auto job = co_await std::move(read);
    if (!job) co_return std::unexpected(std::move(job.error()));
    auto plan = decode_event_transfer_plan(job->options);
    if (!plan) co_return std::unexpected(std::move(plan.error()));
    if (work.index >= plan->sources.size()) co_return failure(texts::kMissingCalendarTransferItem);
    work.item = plan->sources[work.index];
    work.plan = std::move(*plan);
    work.job = std::move(*job);
    co_return Outcome{};
}

[[nodiscard]] rt::Awaitable<Outcome> record_step(AppointmentWork& work, TransferStep from, TransferStep to,
                                                 std::optional<RemoteRef> receipt) {
    auto record = on_store(
        work.core, [id = work.job.id, index = work.index, from, to, receipt = std::move(receipt)](store::Store& store) {
            return store::record_event_transfer_receipt(store, id, index, from, to, receipt);
        });
    co_return co_await std::move(record);
}

[[nodiscard]] rt::Awaitable<Outcome> check_source_row(AppointmentWork& work) {
    auto check = on_store(work.core, [id = work.job.id, index = work.index](store::Store& store) {
        return store::check_event_transfer_source(store, id, index);
    });
    co_return co_await std::move(check);
}

[[nodiscard]] rt::Awaitable<std::expected<std::string, CoreError>> export_from(AppointmentWork& work, bool destination,
                                                                               RemoteRef ref) {
    auto* provider = destination ? work.destination : work.source;
    auto owner = destination ? work.destination_account : work.source_account;
    auto call = on_provider(work.core, [provider, owner, ref = std::move(ref)](std::stop_token stop) {
        return provider->export_event(ref, stop);
    });
    co_return co_await std::move(call);
}

// The destination account's own addresses: its e-mail, then its identities'.
[[nodiscard]] rt::Awaitable<std::expected<std::vector<std::string>, CoreError>> destination_addresses(
    const AppointmentWork& work) {
    auto read = on_store(work.core, [](store::Store& store) { return store::list_account_records(store); });
    auto accounts = co_await std::move(read);
    if (!accounts) co_return std::unexpected(std::move(accounts.error()));
    const LocalId id = work.plan.target.account_id;
    auto found = std::ranges::find_if(*accounts, [&](const contracts::Account& a) { return a.id == id; });
    if (found == accounts->end()) co_return std::unexpected(not_found_core_error());
    std::vector<std::string> addresses;
    if (!found->email.empty()) addresses.push_back(found->email);
    for (const contracts::Identity& identity : found->identities) addresses.push_back(identity.email);
    co_return addresses;
}

// The series master, or the first occurrence when the resource holds occurrences only, with the details the
// local row keeps.
[[nodiscard]] std::expected<store::calendar::EventRowContent, CoreError> primary_appointment(
    const ical::NormalizedCalendar& calendar, std::string_view text, const std::vector<std::string>& addresses) {
    if (calendar.events.empty()) return failure(texts::kCalendarResourceWithoutAppointment);
    auto master = std::ranges::find_if(calendar.events, [](const auto& e) { return !e.recurrence_id; });
    const ical::NormalizedEvent& chosen = master != calendar.events.end() ? *master : calendar.events.front();
    if (!chosen.metadata) return std::unexpected(contracts::core_error_from_provider(chosen.metadata.error()));
    auto content = store::calendar::read_event_row_content(store::calendar::snapshot_of_event(chosen), text, addresses);
    if (!content) return std::unexpected(storage_error_to_core(content.error()));
    return std::move(*content);
}

[[nodiscard]] rt::Awaitable<std::expected<bool, CoreError>> active(const AppointmentWork& work) {
    auto ask = job_is_active(work.core, work.job.id);
    co_return co_await std::move(ask);
}

// Whether the copy the destination already holds under the UID is this item's. An Exchange copy is compared as
// the repair would leave it: conference lines it dropped on the first import do not make it another appointment,
// and the verification that follows writes them back.
[[nodiscard]] std::expected<void, CoreError> found_again(const AppointmentWork& work,
                                                         const ical::NormalizedCalendar& there,
                                                         const std::vector<std::string>& addresses) {
    auto same = check_appointment_details(work.staged, there, addresses);
    if (same) return {};
    if (same.error().text != texts::kDestinationLostDetails.id()) return same;
    if (work.destination_account->account_kind() == AccountKind::ExchangeEws) {
        auto candidate = ical::merge_conference_lines(there, work.staged);
        if (!candidate) return std::unexpected(contracts::core_error_from_provider(candidate.error()));
        auto repaired = read_calendar_resource(*candidate);
        if (repaired && check_appointment_details(work.staged, *repaired, addresses)) return {};
    }
    return failure(texts::kDestinationUidTaken);
}

// Imports the staged text under the source UID and records the receipt. An import that finds the UID already
// taken (a run interrupted after its import and before recording it, or an appointment the destination had
// before) is taken as this item's copy only when that copy holds every detail of the source; otherwise the item
// stops for review, so no second copy is made and no foreign appointment is claimed. Success with false: the job
// stopped meanwhile.
[[nodiscard]] rt::Awaitable<std::expected<bool, CoreError>> import_copy(AppointmentWork& work) {
    // What the verification could never accept is not imported, so no copy is left unverified at the destination.
    // Queueing refuses it already; this stops a job queued before it did.
    if (auto verifiable = check_appointment_details(work.staged, work.staged, {}); !verifiable)
        co_return std::unexpected(std::move(verifiable.error()));
    {
        auto checked = check_source_row(work);
        if (auto ok = co_await std::move(checked); !ok) co_return std::unexpected(std::move(ok.error()));
    }
    auto exporting = export_from(work, false, work.item.source.remote);
    auto current = co_await std::move(exporting);
    if (!current) co_return std::unexpected(std::move(current.error()));
    if (!matches_staged(work, *current)) co_return failure(texts::kSourceChangedBeforeCopy);
    {
        auto asked = active(work);
        auto still = co_await std::move(asked);
        if (!still) co_return std::unexpected(std::move(still.error()));
        if (!*still) co_return false;
    }
    auto importing = on_provider(
        work.core, [provider = work.destination, owner = work.destination_account, calendar = work.plan.target.remote,
                    text = work.staged_text, uid = work.item.source.uid](std::stop_token stop) {
            return provider->import_event(calendar, text, uid, stop);
        });
    auto imported = co_await std::move(importing);
    if (!imported) {
        // The UID is taken by an object the destination will not overwrite: something else lives there.
        if (imported.error().code == "Conflict") co_return failure(texts::kDestinationUidTaken);
        co_return std::unexpected(std::move(imported.error()));
    }
    RemoteRef receipt = imported->remote();
    if (same_object(receipt, work.item.source.remote)) co_return failure(texts::kOriginalIdentityReturned);
    if (!imported->stored()) {
        auto reading = export_from(work, true, receipt);
        auto there = co_await std::move(reading);
        if (!there) co_return std::unexpected(std::move(there.error()));
        auto parsed = read_calendar_resource(*there);
        if (!parsed) co_return std::unexpected(std::move(parsed.error()));
        auto listing = destination_addresses(work);
        auto addresses = co_await std::move(listing);
        if (!addresses) co_return std::unexpected(std::move(addresses.error()));
        if (auto same = found_again(work, *parsed, *addresses); !same)
            co_return std::unexpected(std::move(same.error()));
    }
    auto recording = record_step(work, TransferStep::Staged, TransferStep::Imported, std::move(receipt));
    if (auto recorded = co_await std::move(recording); !recorded)
        co_return std::unexpected(std::move(recorded.error()));
    auto reloading = reload_item(work);
    if (auto reloaded = co_await std::move(reloading); !reloaded)
        co_return std::unexpected(std::move(reloaded.error()));
    co_return true;
}

struct Verified {
    std::string text;
    ical::NormalizedCalendar calendar;
    std::vector<std::string> addresses;
};

// The one repair: conference lines an Exchange destination dropped are written back into its copy, which is then
// exported and checked once more. Any other difference keeps the first verdict.
[[nodiscard]] rt::Awaitable<std::expected<std::optional<Verified>, CoreError>> repair_conference_lines(
    AppointmentWork& work, Verified exported, CoreError verdict) {
    auto candidate = ical::merge_conference_lines(exported.calendar, work.staged);
    if (!candidate) co_return std::unexpected(contracts::core_error_from_provider(candidate.error()));
    if (*candidate == exported.text) co_return std::unexpected(std::move(verdict));
    auto parsed = read_calendar_resource(*candidate);
    if (!parsed) co_return std::unexpected(std::move(parsed.error()));
    if (!check_appointment_details(work.staged, *parsed, exported.addresses))
        co_return std::unexpected(std::move(verdict));
    if (!work.item.target->remote_rev) co_return std::unexpected(std::move(verdict));
    {
        auto asked = active(work);
        auto still = co_await std::move(asked);
        if (!still) co_return std::unexpected(std::move(still.error()));
        if (!*still) co_return std::optional<Verified>();
    }
    auto writing = on_provider(
        work.core, [provider = work.destination, owner = work.destination_account, calendar = work.plan.target.remote,
                    text = *candidate, existing = *work.item.target](std::stop_token stop) {
            return provider->write_event(calendar, text, existing, false, stop);
        });
    auto rewritten = co_await std::move(writing);
    if (!rewritten) co_return std::unexpected(std::move(rewritten.error()));
    auto recording = record_step(work, TransferStep::Imported, TransferStep::Imported, std::move(*rewritten));
    if (auto recorded = co_await std::move(recording); !recorded)
        co_return std::unexpected(std::move(recorded.error()));
    auto reloading = reload_item(work);
    if (auto reloaded = co_await std::move(reloading); !reloaded)
        co_return std::unexpected(std::move(reloaded.error()));
    if (!work.item.target) co_return failure(texts::kMissingRepairedReceipt);
    auto reading = export_from(work, true, *work.item.target);
    auto text = co_await std::move(reading);
    if (!text) co_return std::unexpected(std::move(text.error()));
    auto again = read_calendar_resource(*text);
    if (!again) co_return std::unexpected(std::move(again.error()));
    if (auto checked = check_appointment_details(work.staged, *again, exported.addresses); !checked)
        co_return std::unexpected(std::move(checked.error()));
    co_return Verified{std::move(*text), std::move(*again), std::move(exported.addresses)};
}

// Proves the copy at the destination and records it locally. Success with false: the job stopped meanwhile.
[[nodiscard]] rt::Awaitable<std::expected<bool, CoreError>> verify_copy(AppointmentWork& work) {
    {
        auto asked = active(work);
        auto still = co_await std::move(asked);
        if (!still) co_return std::unexpected(std::move(still.error()));
        if (!*still) co_return false;
    }
    if (work.item.step != EventTransferStep::Imported && work.item.step != EventTransferStep::Verified) co_return false;
    if (!work.item.target) co_return failure(store::texts::kMissingDestinationReceipt);
    auto reading = export_from(work, true, *work.item.target);
    auto text = co_await std::move(reading);
    if (!text) co_return std::unexpected(std::move(text.error()));
    auto parsed = read_calendar_resource(*text);
    if (!parsed) co_return std::unexpected(std::move(parsed.error()));
    auto listing = destination_addresses(work);
    auto addresses = co_await std::move(listing);
    if (!addresses) co_return std::unexpected(std::move(addresses.error()));
    Verified copy{std::move(*text), std::move(*parsed), std::move(*addresses)};
    if (auto checked = check_appointment_details(work.staged, copy.calendar, copy.addresses); !checked) {
        const bool repairable = work.destination_account->account_kind() == AccountKind::ExchangeEws &&
                                work.item.step == EventTransferStep::Imported;
        if (!repairable) co_return std::unexpected(std::move(checked.error()));
        auto repairing = repair_conference_lines(work, std::move(copy), std::move(checked.error()));
        auto repaired = co_await std::move(repairing);
        if (!repaired) co_return std::unexpected(std::move(repaired.error()));
        if (!*repaired) co_return false;
        copy = std::move(**repaired);
    }
    auto record = primary_appointment(copy.calendar, copy.text, copy.addresses);
    if (!record) co_return std::unexpected(std::move(record.error()));
    auto importing = on_store(work.core, [id = work.job.id, index = work.index, text = std::move(copy.text),
                                          record = std::move(*record)](store::Store& store) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
        return store::import_transferred_event(store, id, index, std::span(bytes, text.size()), record);
    });
    if (auto kept = co_await std::move(importing); !kept) co_return std::unexpected(std::move(kept.error()));
    if (work.item.step == EventTransferStep::Imported) {
        auto recording = record_step(work, TransferStep::Imported, TransferStep::Verified, std::nullopt);
        if (auto recorded = co_await std::move(recording); !recorded)
            co_return std::unexpected(std::move(recorded.error()));
        work.item.step = EventTransferStep::Verified;
    }
    co_return true;
}

// A copy is done once verified. A move deletes its source, unless it changed since it was staged (both are then
// kept) or is gone already; a Local Folders source is removed with its row when the item is done.
[[nodiscard]] rt::Awaitable<Outcome> finish_item(AppointmentWork& work) {
    {
        auto asked = active(work);
        auto still = co_await std::move(asked);
        if (!still) co_return std::unexpected(std::move(still.error()));
        if (!*still) co_return Outcome{};
    }
    if (work.job.kind != contracts::JobKind::MoveEvents) {
        auto recording = record_step(work, TransferStep::Verified, TransferStep::Done, std::nullopt);
        co_return co_await std::move(recording);
    }
    auto exporting = export_from(work, false, work.item.source.remote);
    auto current = co_await std::move(exporting);
    const bool gone = !current && current.error().code == "NotFound";
    if (!current && !gone) co_return std::unexpected(std::move(current.error()));
    if (!gone) {
        if (!matches_staged(work, *current)) co_return failure(texts::kSourceChangedAfterCopy);
        auto checked = check_source_row(work);
        if (auto ok = co_await std::move(checked); !ok) co_return std::unexpected(std::move(ok.error()));
    }
    {
        auto asked = active(work);
        auto still = co_await std::move(asked);
        if (!still) co_return std::unexpected(std::move(still.error()));
        if (!*still) co_return Outcome{};
    }
    if (!gone && work.source_account->account_kind() != AccountKind::Local) {
        auto deleting =
            on_provider(work.core, [provider = work.source, owner = work.source_account, ref = work.item.source.remote](
                                       std::stop_token stop) { return provider->delete_event(ref, false, stop); });
        auto deleted = co_await std::move(deleting);
        if (!deleted && deleted.error().code != "NotFound") co_return std::unexpected(std::move(deleted.error()));
    }
    {
        auto recording = record_step(work, TransferStep::Verified, TransferStep::SourceDeleted, std::nullopt);
        if (auto recorded = co_await std::move(recording); !recorded)
            co_return std::unexpected(std::move(recorded.error()));
    }
    auto recording = record_step(work, TransferStep::SourceDeleted, TransferStep::Done, std::nullopt);
    co_return co_await std::move(recording);
}

// The staged resource and both calendar facets.
[[nodiscard]] rt::Awaitable<Outcome> prepare(AppointmentWork& work) {
    auto plan = decode_event_transfer_plan(work.job.options);
    if (!plan) co_return std::unexpected(std::move(plan.error()));
    if (work.index >= plan->sources.size()) co_return failure(texts::kMissingCalendarTransferItem);
    work.item = plan->sources[work.index];
    work.plan = std::move(*plan);
    auto reading = on_store(work.core, [address = work.item.source.ical_blob_ref](store::Store& store) {
        return store::read_blob_limited(store, address, kCalendarTransferLimit);
    });
    auto bytes = co_await std::move(reading);
    if (!bytes) co_return std::unexpected(std::move(bytes.error()));
    work.staged_text.assign(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!contracts::text::is_valid_utf8(work.staged_text)) co_return failure(texts::kCalendarNotUtf8);
    auto staged = read_calendar_resource(work.staged_text);
    if (!staged) co_return std::unexpected(std::move(staged.error()));
    work.staged = std::move(*staged);
    work.destination = work.destination_account->calendar();
    if (!work.destination) co_return std::unexpected(unsupported_core_error(texts::kDestinationCalendar));
    work.source = work.source_account->calendar();
    if (!work.source) co_return std::unexpected(unsupported_core_error(texts::kSourceCalendar));
    co_return Outcome{};
}

[[nodiscard]] rt::Awaitable<Outcome> carry(AppointmentWork& work) {
    auto preparing = prepare(work);
    if (auto prepared = co_await std::move(preparing); !prepared) co_return prepared;
    if (work.item.step == EventTransferStep::Staged) {
        auto importing = import_copy(work);
        auto imported = co_await std::move(importing);
        if (!imported) co_return std::unexpected(std::move(imported.error()));
        if (!*imported) co_return Outcome{};
    }
    auto verifying = verify_copy(work);
    auto verified = co_await std::move(verifying);
    if (!verified) co_return std::unexpected(std::move(verified.error()));
    if (!*verified) co_return Outcome{};
    auto finishing = finish_item(work);
    co_return co_await std::move(finishing);
}

}  // namespace

rt::Awaitable<std::expected<bool, CoreError>> job_is_active(Core core, LocalId job_id) {
    auto read = on_store(core, [job_id](store::Store& store) { return store::get_job_record(store, job_id); });
    auto job = co_await std::move(read);
    if (!job) co_return std::unexpected(std::move(job.error()));
    co_return job->state == JobState::Queued || job->state == JobState::Running;
}

rt::Awaitable<std::expected<void, CoreError>> transfer_one_appointment(
    Core core, contracts::Job job, std::uint32_t index, std::shared_ptr<contracts::AccountProvider> source,
    std::shared_ptr<contracts::AccountProvider> destination) {
    AppointmentWork work{std::move(core), std::move(job), index, std::move(source), std::move(destination)};
    auto carrying = carry(work);
    co_return co_await std::move(carrying);
}

}  // namespace quillpost::core
