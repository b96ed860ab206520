// Copies and moves of appointments through the real job worker: Local Folders on one side (its real provider over
// the store), an in-memory server account on the other whose answers can be altered, so that every way a
// destination or a source can let the transfer down is met.

#include <gtest/gtest.h>

#include <functional>

#include "calendar_support.hpp"
#include "fakes/fake_provider.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/core/account_removal.hpp"
#include "quillpost/core/calendar_transfers.hpp"
#include "quillpost/core/jobs.hpp"
#include "quillpost/store/accounts/identities.hpp"
#include "quillpost/store/accounts/removal_marker.hpp"
#include "quillpost/store/calendar/calendar_records.hpp"
#include "quillpost/store/jobs/event_transfers.hpp"
#include "quillpost/store/jobs/job_records.hpp"
#include "support.hpp"

namespace quillpost::core::testing {
namespace calendar_transfer_test {

using contracts::Job;
using contracts::JobProgress;
using contracts::JobState;
using contracts::ProviderError;
using contracts::fakes::FakeProvider;

constexpr std::string_view kDidNotPreserve =
    "The destination did not preserve all appointment details. The original was retained; review the destination "
    "copy before retrying.";

std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Drops every line that starts with `name` (and its folded continuation lines).
std::string without_lines(std::string_view text, std::string_view name) {
    std::string out;
    bool dropping = false;
    while (!text.empty()) {
        auto end = text.find("\r\n");
        std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 2);
        text.remove_prefix(line.size());
        if (!line.starts_with(" ")) dropping = line.starts_with(name);
        if (!dropping) out += line;
    }
    return out;
}

// A server whose imports and exports may be altered on their way, as a server that rewrites what it stores.
class AlteringServer : public FakeProvider {
  public:
    using FakeProvider::FakeProvider;
    std::function<std::string(std::string)> on_import;
    std::function<std::string(std::string)> on_export;
    std::string collection;                     // the one calendar
    std::vector<contracts::RemoteRef> imports;  // what each import answered

    contracts::ProviderResult<contracts::ImportOutcome> import_event(const contracts::RemoteRef& collection,
                                                                     std::string_view item, std::string_view uid,
                                                                     const contracts::CancelToken& cancel) override {
        std::string text(item);
        if (on_import) text = on_import(text);
        auto outcome = FakeProvider::import_event(collection, text, uid, cancel);
        if (outcome) imports.push_back(outcome->remote());
        return outcome;
    }
    contracts::ProviderResult<std::string> export_event(const contracts::RemoteRef& event,
                                                        const contracts::CancelToken& cancel) override {
        auto text = FakeProvider::export_event(event, cancel);
        if (text && on_export) return on_export(std::move(*text));
        return text;
    }
    std::vector<std::string> bodies() {
        std::vector<std::string> out;
        for (const auto& ref : item_refs()) {
            auto text = FakeProvider::fetch_event(ref, {});
            if (text) out.push_back(*text);
        }
        return out;
    }
    std::vector<contracts::RemoteRef> item_refs() {
        auto delta = FakeProvider::sync_events(ref(collection), std::nullopt, {}, {});
        std::vector<contracts::RemoteRef> out;
        if (delta)
            for (const auto& change : delta->created) out.push_back(change.remote);
        return out;
    }
};

// The items' recorded failures, for the message of a failed expectation.
std::string item_errors(store::Store& store, LocalId job_id) {
    return read_text(store, "SELECT coalesce(group_concat(last_error,' | '),'') FROM job_items WHERE job_id=?1",
                     {job_id});
}

class CalendarTransferTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto services = f_.services();
        services.jobs = task_job_runner();
        auto started = f_.await(start_core_services(f_.dir.path(), f_.where(), std::move(services)));
        ASSERT_TRUE(started) << started.error().message;
        f_.core.emplace(std::move(*started));
        server_account_ = add_account(f_.store(), contracts::AccountKind::CalDav, "owner@example.org");
        new_server(contracts::AccountKind::CalDav);
    }

    Core& core() { return *f_.core; }
    // A new server with an empty calendar, and a new empty calendar in Local Folders: each case starts afresh.
    void new_server(contracts::AccountKind kind) {
        const std::string name = "W" + std::to_string(++calendars_);
        contracts::CapabilitySet capabilities;
        capabilities.calendar = true;
        ASSERT_TRUE(store::record_account_capabilities(f_.store(), server_account_, capabilities, {}));
        contracts::fakes::FakeProviderOptions options;
        options.account = server_account_;
        options.kind = kind;
        options.capabilities = capabilities;
        server_ = std::make_shared<AlteringServer>(options);
        server_->collection = name;
        server_->add_collection(FakeProvider::CollectionKind::Calendar, name, name);
        server_calendar_ = add_calendar(f_.store(), server_account_, name);
        local_ = add_calendar(f_.store(), core().local_account_id(), "L" + name);
        std::lock_guard lock(f_.sync->mutex);
        f_.sync->providers[server_account_] = server_;
    }
    // An appointment the server holds, stored as synchronisation stores it.
    contracts::Event server_event(std::string_view text) {
        const auto remote = server_->add_item(server_->collection, std::string(text));
        auto parsed = ical::normalize_event_ical(text, ical::Zone::utc());
        EXPECT_TRUE(parsed);
        const LocalId id =
            insert_raw_event(f_.store(), server_calendar_, parsed ? parsed->events[0].uid : "", std::nullopt, text);
        execute(f_.store(), "UPDATE events SET remote_id=?2,remote_rev=?3 WHERE id=?1",
                {id, remote.remote_id, remote.remote_rev});
        return store::calendar::get_event_record(f_.store(), id).value();
    }

    // Turns the loop, moving the manual clock past every wait, until the job's worker is gone.
    Job rested(LocalId job_id) {
        std::optional<Job> job;
        EXPECT_TRUE(f_.runtime.run_until(
            [&] {
                f_.timers.advance_to_next();
                auto read = store::get_job_record(f_.store(), job_id);
                if (!read) return false;
                job = *read;
                return job->state != JobState::Queued && job->state != JobState::Running &&
                       !core().running_jobs().contains(job_id);
            },
            std::chrono::seconds(30)))
            << "job " << job_id.value() << " did not rest";
        return *job;
    }
    Job transferred(std::vector<LocalId> ids, LocalId target, bool move) {
        auto job = f_.await(queue_calendar_transfer(core(), std::move(ids), target, move));
        EXPECT_TRUE(job) << job.error().message;
        if (!job) return {};
        EXPECT_EQ(job->state, JobState::Queued);
        return rested(job->id);
    }
    std::int64_t rows_in(LocalId calendar) {
        return read_number(f_.store(), "SELECT count(*) FROM events WHERE calendar_id=?1", {calendar});
    }
    // A job made by the store alone, as an older build queued it: no checks of the resources, no worker started.
    Job stored_job(std::vector<LocalId> ids, LocalId target, bool move) {
        auto calendars = store::calendar::list_calendar_records(f_.store());
        EXPECT_TRUE(calendars);
        auto found = std::ranges::find_if(*calendars, [&](const auto& entry) { return entry.first.id == target; });
        EXPECT_NE(found, calendars->end());
        auto job = store::create_event_transfer(f_.store(), ids, found->first, move);
        EXPECT_TRUE(job) << job.error().text();
        return *job;
    }
    std::string plan_value(LocalId job_id, std::string_view path) {
        return read_text(f_.store(), "SELECT coalesce(json_extract(options_json,?2),'') FROM jobs WHERE id=?1",
                         {job_id, std::string(path)});
    }
    std::vector<contracts::JobItem> failed_items(LocalId job_id) {
        auto detail = f_.await(load_job_detail(core(), job_id));
        EXPECT_TRUE(detail);
        return detail ? detail->items_failed : std::vector<contracts::JobItem>{};
    }

    CoreFixture f_;
    LocalId local_;
    LocalId server_account_;
    LocalId server_calendar_;
    std::shared_ptr<AlteringServer> server_;
    int calendars_ = 0;
};

// A series with a detached occurrence, an alarm, a conference line and times on the night the clocks go back is
// moved to the server and back: it arrives byte for byte, under its UID, with the same occurrences, and each
// source is gone only after its copy was proven.
TEST_F(CalendarTransferTest, ASeriesMovedThereAndBackArrivesUnchanged) {
    const std::string text = read_fixture("calendar_transfers/dst_series_with_exception.ics");
    const contracts::Event original = store_resource(f_.store(), local_, text);
    constexpr std::int64_t kFrom = 1'728'000'000;  // 2024-10-04
    constexpr std::int64_t kTo = 1'735'000'000;    // 2024-12-24
    const auto starts = libical_starts(text, kFrom, kTo);
    ASSERT_EQ(starts.size(), 5u);  // six Sundays, one excluded, one moved

    const Job there = transferred({original.id}, server_calendar_, true);
    EXPECT_EQ(there.state, JobState::Done) << there.error.value_or("");
    EXPECT_EQ(there.progress, (JobProgress{1, 1, 0, 0}));
    EXPECT_EQ(rows_in(local_), 0);
    ASSERT_EQ(server_->bodies(), std::vector<std::string>{text});
    ASSERT_EQ(rows_in(server_calendar_), 1);
    const LocalId arrived(read_number(f_.store(), "SELECT id FROM events WHERE calendar_id=?1", {server_calendar_}));

    const Job back = transferred({arrived}, local_, true);
    EXPECT_EQ(back.state, JobState::Done) << back.error.value_or("");
    EXPECT_TRUE(server_->bodies().empty());
    EXPECT_EQ(server_->call_count("delete_event"), 1u);
    ASSERT_EQ(rows_in(local_), 1);
    EXPECT_EQ(read_text(f_.store(), "SELECT uid FROM events WHERE calendar_id=?1", {local_}), original.uid);
    const contracts::Fingerprint address = contracts::Fingerprint::of(std::string_view(text));
    EXPECT_EQ(read_number(f_.store(), "SELECT count(*) FROM events WHERE calendar_id=?1 AND ical_blob_hash=?2",
                          {local_, address}),
              1);
    const std::string home = stored_text(f_.store(), address);
    EXPECT_EQ(home, text);
    EXPECT_EQ(libical_starts(home, kFrom, kTo), starts);
    EXPECT_EQ(read_number(f_.store(), "SELECT count(*) FROM job_items WHERE fingerprint IS NOT NULL"), 0);
}

// Published examples copied to the server and verified there; a copy keeps every source. An attendee the event
// model cannot hold (a group) could never be verified at the destination: that appointment is refused before any
// job exists, and a job that holds it all the same (queued before that check existed) stops it before the import,
// so no unverified copy is left at the destination.
TEST_F(CalendarTransferTest, PublishedExamplesAreCopiedAndVerified) {
    std::vector<LocalId> ids;
    std::vector<std::string> texts;
    for (const char* name : {"rfc5545_conference.ics", "rfc5545_anniversary.ics", "rfc5545_review.ics"}) {
        texts.push_back(read_fixture(std::string("calendar_transfers/") + name));
        ids.push_back(store_resource(f_.store(), local_, texts.back()).id);
    }
    const LocalId group = ids.back();
    auto refused = f_.await(queue_calendar_transfer(core(), ids, server_calendar_, false));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "Unsupported");
    EXPECT_EQ(refused.error().message, "Not supported: Calendar attendee kind");
    EXPECT_EQ(read_number(f_.store(), "SELECT count(*) FROM jobs"), 0);

    ids.pop_back();
    const Job job = transferred(ids, server_calendar_, false);
    EXPECT_EQ(job.state, JobState::Done);
    EXPECT_EQ(job.progress, (JobProgress{2, 2, 0, 0})) << item_errors(f_.store(), job.id);
    auto bodies = server_->bodies();
    std::ranges::sort(bodies);
    std::vector<std::string> copied(texts.begin(), texts.begin() + 2);
    std::ranges::sort(copied);
    EXPECT_EQ(bodies, copied);

    const Job older = stored_job({group}, server_calendar_, false);
    core().ensure_job_worker(older.id);
    const Job stopped = rested(older.id);
    EXPECT_EQ(stopped.progress, (JobProgress{1, 0, 1, 0}));
    const auto failed = failed_items(older.id);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].local_id, group);
    EXPECT_EQ(failed[0].last_error, "Not supported: Calendar attendee kind");
    EXPECT_EQ(server_->call_count("import_event"), 2u);
    EXPECT_EQ(server_->bodies().size(), 2u);
    EXPECT_EQ(rows_in(local_), 3);
    EXPECT_EQ(rows_in(server_calendar_), 2);
}

// What a failing or rewriting server does to the item, the job and both sides.
TEST_F(CalendarTransferTest, FailuresStopTheItemAndKeepTheOriginal) {
    const std::string series = read_fixture("calendar_transfers/dst_series_with_exception.ics");
    const std::string detached_start =
        "BEGIN:VEVENT\r\nUID:series-dst-2024@example.com\r\nDTSTAMP:20240901T120000Z\r\n"
        "RECURRENCE-ID";
    struct Case {
        std::string name;
        contracts::AccountKind kind = contracts::AccountKind::CalDav;
        bool from_server = false;  // the source lives on the server, the copy goes to Local Folders
        std::function<void(AlteringServer&, const contracts::Event&)> arrange;
        std::optional<std::string> error;  // none: the item is done
        std::size_t server_items;          // afterwards
        std::int64_t local_rows;
        std::size_t rewrites = 0;  // of the destination copy
    };
    const std::vector<Case> cases = {
        {"the destination drops the detached occurrence", contracts::AccountKind::CalDav, false,
         [&](AlteringServer& s, const contracts::Event&) {
             s.on_import = [&](std::string text) {
                 const auto from = text.find(detached_start);
                 const auto to = text.find("END:VEVENT\r\n", from) + 12;
                 return text.erase(from, to - from);
             };
         },
         std::string(kDidNotPreserve), 1, 1},
        {"a CalDAV destination drops the conference line: no repair", contracts::AccountKind::CalDav, false,
         [](AlteringServer& s, const contracts::Event&) {
             s.on_import = [](std::string text) { return without_lines(text, "CONFERENCE"); };
         },
         std::string(kDidNotPreserve), 1, 1},
        {"an Exchange destination drops it: written back once", contracts::AccountKind::ExchangeEws, false,
         [](AlteringServer& s, const contracts::Event&) {
             s.on_import = [](std::string text) { return without_lines(text, "CONFERENCE"); };
         },
         std::nullopt, 1, 0, 1},
        {"an Exchange destination that drops an occurrence as well: no rewrite", contracts::AccountKind::ExchangeEws,
         false,
         [&](AlteringServer& s, const contracts::Event&) {
             s.on_import = [&](std::string text) {
                 text = without_lines(text, "CONFERENCE");
                 const auto from = text.find(detached_start);
                 const auto to = text.find("END:VEVENT\r\n", from) + 12;
                 return text.erase(from, to - from);
             };
         },
         std::string(kDidNotPreserve), 1, 1},
        {"the destination puts the owner in place of organizer and attendees", contracts::AccountKind::CalDav, false,
         [](AlteringServer& s, const contracts::Event&) {
             s.on_import = [](std::string text) {
                 text = without_lines(without_lines(text, "ORGANIZER"), "ATTENDEE");
                 return replaced(text, "SUMMARY:Night shift hand-over\r\n",
                                 "SUMMARY:Night shift hand-over\r\nORGANIZER:mailto:OWNER@example.org\r\n");
             };
         },
         std::string(kDidNotPreserve), 1, 1},
        {"the source changed at the server after queueing", contracts::AccountKind::CalDav, true,
         [](AlteringServer& s, const contracts::Event& e) {
             s.on_export = [uid = e.uid](std::string text) { return replaced(text, "Control room", "Roof"); };
         },
         "The source appointment changed. Cancel this job and move the updated appointment.", 1, 0},
        {"the source is gone at the server", contracts::AccountKind::CalDav, true,
         [](AlteringServer& s, const contracts::Event&) { s.fail_next("export_event", ProviderError::NotFound{}); },
         "Item not found", 1, 0},
        {"the server is unreachable", contracts::AccountKind::CalDav, false,
         [](AlteringServer& s, const contracts::Event&) {
             s.fail_next("import_event", ProviderError::Network{"connection reset"});
         },
         "The account is unavailable. The original is retained. Reconnect, then retry this appointment.", 0, 1},
        {"the source's deletion finds it gone: counted as deleted", contracts::AccountKind::CalDav, true,
         [](AlteringServer& s, const contracts::Event&) { s.fail_next("delete_event", ProviderError::NotFound{}); },
         std::nullopt, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        new_server(c.kind);
        const contracts::Event source =
            c.from_server ? server_event(series) : store_resource(f_.store(), local_, series);
        c.arrange(*server_, source);
        const Job job = transferred({source.id}, c.from_server ? local_ : server_calendar_, true);
        EXPECT_EQ(job.state, JobState::Done);
        // The job's figures count the appointment once: as failed when it carries an error, whatever step it
        // reached, else as done.
        EXPECT_EQ(job.progress, (contracts::JobProgress{1, c.error ? 0u : 1u, c.error ? 1u : 0u, 0}));
        EXPECT_EQ(server_->bodies().size(), c.server_items);
        EXPECT_EQ(rows_in(local_), c.local_rows);
        EXPECT_EQ(server_->call_count("write_event"), c.rewrites);
        if (c.rewrites > 0) {
            // The receipt names the same copy at its rewritten revision, and so does the local copy.
            ASSERT_EQ(server_->imports.size(), 1u);
            const auto now = server_->item_refs();
            ASSERT_EQ(now.size(), 1u);
            EXPECT_EQ(now[0].remote_id, server_->imports[0].remote_id);
            ASSERT_NE(now[0].remote_rev, server_->imports[0].remote_rev);
            EXPECT_EQ(plan_value(job.id, "$.sources[0].target.remote_id"), now[0].remote_id);
            EXPECT_EQ(plan_value(job.id, "$.sources[0].target.remote_rev"), now[0].remote_rev.value_or(""));
            EXPECT_EQ(read_text(f_.store(), "SELECT remote_rev FROM events WHERE calendar_id=?1", {server_calendar_}),
                      now[0].remote_rev.value_or(""));
            EXPECT_NE(server_->bodies()[0].find("CONFERENCE;"), std::string::npos);
        }
        if (c.error) {
            EXPECT_EQ(job.error, "Some appointments were not transferred. Review the details.");
            const auto failed = failed_items(job.id);
            ASSERT_EQ(failed.size(), 1u);
            EXPECT_EQ(failed[0].local_id, source.id);
            EXPECT_EQ(failed[0].last_error, c.error);
            // The original is kept, and free again once the job is over.
            EXPECT_EQ(read_number(f_.store(), "SELECT count(*) FROM events WHERE id=?1", {source.id}), 1);
            EXPECT_EQ(failed[0].fingerprint, std::optional(source.ical_blob_ref));
        } else {
            EXPECT_EQ(job.error, std::nullopt);
        }
    }
}

// A run stopped after the server stored its copy and before the receipt was recorded imports again: a copy with
// every detail is taken as this item's, a different appointment under the UID stops the item for review, and
// nothing is duplicated or claimed.
TEST_F(CalendarTransferTest, AnImportRepeatedAfterAnInterruptionNeverDuplicates) {
    const std::string text = read_fixture("calendar_transfers/rfc5545_conference.ics");
    {
        const contracts::Event source = store_resource(f_.store(), local_, text);
        server_->add_item(server_->collection, text);  // the first run's copy
        const Job job = transferred({source.id}, server_calendar_, true);
        EXPECT_EQ(job.state, JobState::Done) << job.error.value_or("");
        EXPECT_EQ(job.progress, (JobProgress{1, 1, 0, 0})) << item_errors(f_.store(), job.id);
        EXPECT_EQ(server_->bodies(), std::vector<std::string>{text});
        EXPECT_EQ(rows_in(local_), 0);
    }
    new_server(contracts::AccountKind::CalDav);
    const std::string other = replaced(text, "SUMMARY:Networld+Interop Conference", "SUMMARY:Something else");
    const contracts::Event source = store_resource(f_.store(), local_, text);
    server_->add_item(server_->collection, other);
    const Job job = transferred({source.id}, server_calendar_, true);
    const auto failed = failed_items(job.id);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].last_error,
              "The destination calendar already holds a different appointment with this UID. The original was "
              "retained; review both appointments before retrying.");
    // Named by its title as the job was queued with it, as a message is by its subject.
    EXPECT_EQ(failed[0].title, "Networld+Interop Conference");
    EXPECT_EQ(server_->bodies(), std::vector<std::string>{other});
    EXPECT_EQ(rows_in(local_), 1);
    EXPECT_EQ(rows_in(server_calendar_), 0);
}

// The same on Exchange, whose first import dropped the conference line: the copy found again is this item's, and
// its verification writes the line back once.
TEST_F(CalendarTransferTest, AnExchangeCopyFoundAgainIsRepairedNotRefused) {
    new_server(contracts::AccountKind::ExchangeEws);
    const std::string text = read_fixture("calendar_transfers/dst_series_with_exception.ics");
    const contracts::Event source = store_resource(f_.store(), local_, text);
    server_->add_item(server_->collection, without_lines(text, "CONFERENCE"));  // the first run's copy
    const Job job = transferred({source.id}, server_calendar_, true);
    EXPECT_EQ(job.state, JobState::Done) << job.error.value_or("");
    EXPECT_EQ(job.progress, (JobProgress{1, 1, 0, 0})) << item_errors(f_.store(), job.id);
    EXPECT_EQ(server_->call_count("import_event"), 1u);
    EXPECT_EQ(server_->call_count("write_event"), 1u);
    const auto bodies = server_->bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_NE(bodies[0].find("CONFERENCE;VALUE=URI;FEATURE=VIDEO;LABEL=Bridge:https://meet.example.com/handover"),
              std::string::npos);
    EXPECT_EQ(rows_in(local_), 0);
    EXPECT_EQ(rows_in(server_calendar_), 1);
}

// A finished job with a failed appointment no longer holds it; a retry takes it back and transfers it.
TEST_F(CalendarTransferTest, AFinishedJobReleasesItsFailedAppointmentsAndARetryTakesThemBack) {
    const std::string text = read_fixture("calendar_transfers/rfc5545_conference.ics");
    const contracts::Event source = store_resource(f_.store(), local_, text);
    server_->fail_next("import_event", ProviderError::Network{"down"});
    const Job job = transferred({source.id}, server_calendar_, false);
    EXPECT_EQ(job.state, JobState::Done);
    EXPECT_EQ(job.progress, (JobProgress{1, 0, 1, 0}));
    EXPECT_EQ(read_number(f_.store(), "SELECT count(*) FROM job_items WHERE fingerprint IS NOT NULL"), 0);
    // The appointment is free: it can be edited and queued again at once.
    auto again = f_.await(queue_calendar_transfer(core(), {source.id}, server_calendar_, false));
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(rested(again->id).state, JobState::Done);
    EXPECT_EQ(server_->bodies().size(), 1u);

    // Retrying the first job now finds the appointment held by nobody: it takes it back and its import finds the
    // copy the second job made.
    ASSERT_TRUE(f_.await(retry_failed_job(core(), job.id)));
    const Job retried = rested(job.id);
    EXPECT_EQ(retried.state, JobState::Done) << retried.error.value_or("");
    EXPECT_EQ(retried.progress, (JobProgress{1, 1, 0, 0}));
    EXPECT_EQ(server_->bodies().size(), 1u);
    EXPECT_EQ(read_number(f_.store(), "SELECT attempts FROM job_items WHERE job_id=?1", {job.id}), 1);
}

// Requests refused before any job exists, and what a paused or cancelled job leaves.
TEST_F(CalendarTransferTest, RefusalsLeaveNothingAndControlsAreObeyed) {
    const std::string text = read_fixture("calendar_transfers/rfc5545_anniversary.ics");
    const contracts::Event ok = store_resource(f_.store(), local_, text);
    const LocalId mismatched = insert_raw_event(f_.store(), local_, "another-uid", std::nullopt, text);
    const LocalId gmail = add_account(f_.store(), contracts::AccountKind::Gmail, "g@example.org");
    const LocalId gmail_calendar = add_calendar(f_.store(), gmail, "G");
    contracts::CapabilitySet calendar_only;
    calendar_only.calendar = true;
    ASSERT_TRUE(store::record_account_capabilities(f_.store(), gmail, calendar_only, {}));
    struct Case {
        std::vector<LocalId> ids;
        LocalId target;
        std::string code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{}, server_calendar_, "Protocol", "Select between 1 and 256 appointments"},
        {std::vector<LocalId>(257, ok.id), server_calendar_, "Protocol", "Select between 1 and 256 appointments"},
        {{ok.id}, LocalId(999'999), "NotFound", "Item not found"},
        {{ok.id, mismatched},
         server_calendar_,
         "Protocol",
         "Stored appointment UID differs from its calendar resource"},
        {{ok.id}, gmail_calendar, "Unsupported", "Not supported: Calendar import/export for this account"},
        {{ok.id}, local_, "Protocol", "Choose a different calendar"},
    };
    for (const Case& c : cases) {
        auto job = f_.await(queue_calendar_transfer(core(), c.ids, c.target, true));
        ASSERT_FALSE(job) << c.message;
        EXPECT_EQ(job.error().code, c.code);
        EXPECT_EQ(job.error().message, c.message);
    }
    EXPECT_EQ(read_number(f_.store(), "SELECT count(*) FROM jobs"), 0);

    // No live session: the job waits; cancelled, it settles its item as skipped and gives the content back.
    {
        std::lock_guard lock(f_.sync->mutex);
        f_.sync->providers.erase(server_account_);
    }
    auto job = f_.await(queue_calendar_transfer(core(), {ok.id}, server_calendar_, true));
    ASSERT_TRUE(job);
    auto held = f_.await(queue_calendar_transfer(core(), {ok.id}, server_calendar_, false));
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().message, "Appointment is being transferred; wait or cancel its job");
    for (int i = 0; i < 3; ++i) {
        f_.timers.advance(std::chrono::seconds(1));
        f_.runtime.settle();
    }
    // The waiting job says why it waits.
    const Job waiting = store::get_job_record(f_.store(), job->id).value();
    EXPECT_EQ(waiting.state, JobState::Queued);
    EXPECT_EQ(waiting.error, std::optional<std::string>("Waiting for the calendar's server to answer. The transfer "
                                                        "starts by itself once it does."));
    ASSERT_TRUE(f_.await(control_job(core(), job->id, JobState::Cancelled)));
    const Job cancelled = rested(job->id);
    EXPECT_EQ(cancelled.state, JobState::Cancelled);
    EXPECT_EQ(cancelled.error, std::nullopt);
    EXPECT_EQ(cancelled.progress, (JobProgress{1, 0, 0, 1}));
    // The details name the appointment the cancel left behind as skipped, as a mail transfer's do, so the user sees
    // which appointments were not transferred; only failures are listed as failed.
    auto detail = f_.await(load_job_detail(core(), job->id));
    ASSERT_TRUE(detail);
    EXPECT_TRUE(detail->items_failed.empty());
    ASSERT_EQ(detail->items_skipped.size(), 1u);
    EXPECT_EQ(detail->items_skipped[0].local_id, ok.id);
    EXPECT_EQ(detail->items_skipped[0].title, ok.title);
    EXPECT_FALSE(ok.title.empty());
    EXPECT_EQ(detail->items_skipped[0].fingerprint, std::optional(ok.ical_blob_ref));
    EXPECT_EQ(detail->items_skipped[0].state,
              contracts::JobItemState(contracts::JobItemSkipped{"Transfer did not complete"}));
    EXPECT_EQ(rows_in(local_), 2);
    EXPECT_EQ(server_->bodies().size(), 0u);
    EXPECT_EQ(read_number(f_.store(), "SELECT count(*) FROM job_items WHERE fingerprint IS NOT NULL"), 0);
}

// A move whose run stopped after the source was deleted and before the item was recorded done: removing the
// destination account cancels the job and finishes that item (the local source row goes) before it settles the
// job, instead of failing on the item the store may not skip.
TEST_F(CalendarTransferTest, RemovingAnAccountFinishesAMoveStoppedAfterItsSourceWasDeleted) {
    const std::string text = read_fixture("calendar_transfers/rfc5545_conference.ics");
    const contracts::Event source = store_resource(f_.store(), local_, text);
    const Job job = stored_job({source.id}, server_calendar_, true);
    using store::records::TransferStep;
    const contracts::RemoteRef receipt{server_account_, "copy-1", "1"};
    ASSERT_TRUE(store::record_event_transfer_receipt(f_.store(), job.id, 0, TransferStep::Staged,
                                                     TransferStep::Imported, receipt));
    ASSERT_TRUE(store::record_event_transfer_receipt(f_.store(), job.id, 0, TransferStep::Imported,
                                                     TransferStep::Verified, std::nullopt));
    ASSERT_TRUE(store::record_event_transfer_receipt(f_.store(), job.id, 0, TransferStep::Verified,
                                                     TransferStep::SourceDeleted, std::nullopt));

    auto removed = f_.await(remove_account(core(), server_account_));
    ASSERT_TRUE(removed) << removed.error().message;
    const Job settled = store::get_job_record(f_.store(), job.id).value();
    EXPECT_EQ(settled.state, JobState::Cancelled);
    EXPECT_EQ(settled.progress, (JobProgress{1, 1, 0, 0}));
    EXPECT_EQ(plan_value(job.id, "$.sources[0].step"), "done");
    EXPECT_EQ(rows_in(local_), 0);
    EXPECT_EQ(read_number(f_.store(), "SELECT count(*) FROM job_items WHERE fingerprint IS NOT NULL"), 0);
    EXPECT_EQ(read_number(f_.store(), "SELECT count(*) FROM settings WHERE key=?1",
                          {store::account_removal_key(server_account_)}),
              1);
}

// How the run reads a stored plan: by key in any order or by position, strict at the top and lenient inside an
// item; a plan of another version reads here and is refused by the run's first store step.
TEST_F(CalendarTransferTest, PlansAreReadByTheirRules) {
    const contracts::Event source =
        store_resource(f_.store(), local_, read_fixture("calendar_transfers/rfc5545_conference.ics"));
    const Job job = stored_job({source.id}, server_calendar_, false);
    using Object = contracts::JsonValue::Object;
    using Array = contracts::JsonValue::Array;
    const Object plan = *job.options.if_object();
    const auto changed = [&](const std::function<void(Object&)>& change) {
        Object copy = plan;
        change(copy);
        return contracts::JsonValue(std::move(copy));
    };
    const auto item_changed = [&](const std::function<void(Object&)>& change) {
        return changed([&](Object& p) { change(*(*p.at("sources").if_array())[0].if_object()); });
    };
    struct Case {
        std::string what;
        contracts::JsonValue options;
        std::optional<std::uint8_t> version;  // none: refused
    };
    const std::vector<Case> cases = {
        {"as stored", job.options, 1},
        {"by position", Array{plan.at("version"), plan.at("target"), plan.at("sources")}, 1},
        {"by position, one element short", Array{plan.at("version"), plan.at("target")}, std::nullopt},
        {"another top-level key", changed([](Object& p) { p["note"] = "x"; }), std::nullopt},
        {"no sources", changed([](Object& p) { p.erase("sources"); }), std::nullopt},
        {"version 2", changed([](Object& p) { p["version"] = 2; }), 2},
        {"version 256", changed([](Object& p) { p["version"] = 256; }), std::nullopt},
        {"version as text", changed([](Object& p) { p["version"] = "1"; }), std::nullopt},
        {"an item with another key", item_changed([](Object& i) { i["note"] = "x"; }), 1},
        {"an item without error and target", item_changed([](Object& i) {
             i.erase("error");
             i.erase("target");
         }),
         1},
        {"an item without attempts", item_changed([](Object& i) { i.erase("attempts"); }), std::nullopt},
        {"an item at an unknown step", item_changed([](Object& i) { i["step"] = "moved"; }), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto decoded = decode_event_transfer_plan(c.options);
        ASSERT_EQ(decoded.has_value(), c.version.has_value());
        if (!decoded) {
            EXPECT_EQ(decoded.error(), contracts::protocol_core_error("Invalid calendar transfer plan"));
            continue;
        }
        EXPECT_EQ(decoded->version, *c.version);
        ASSERT_EQ(decoded->sources.size(), 1u);
        EXPECT_EQ(decoded->sources[0].source.id, source.id);
        EXPECT_EQ(decoded->sources[0].step, EventTransferStep::Staged);
        EXPECT_EQ(decoded->sources[0].error, std::nullopt);
        EXPECT_EQ(decoded->target.id, server_calendar_);
    }

    execute(f_.store(), "UPDATE jobs SET options_json=json_set(options_json,'$.version',2) WHERE id=?1", {job.id});
    auto run = f_.await(run_calendar_transfer(core(), job.id));
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), contracts::protocol_core_error("Unsupported calendar transfer"));
    EXPECT_EQ(server_->call_count("import_event"), 0u);
}

// What a destination copy may and may not differ in.
TEST(AppointmentDetails, ToleratesOnlyWhatServersChangeHarmlessly) {
    const std::string base =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example//EN\r\nBEGIN:VEVENT\r\nUID:d1@example.com\r\n"
        "DTSTAMP:20240101T000000Z\r\nSEQUENCE:1\r\nDTSTART;TZID=Europe/Amsterdam:20240603T100000\r\n"
        "DTEND;TZID=Europe/Amsterdam:20240603T110000\r\nRRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=MO\r\n"
        "EXDATE:20240617T080000Z,20240701T080000Z\r\nSUMMARY:Plan\r\nDESCRIPTION:Notes\r\nX-FOO;B=2;A=1:bar\r\n"
        "ATTENDEE;CN=Ann:mailto:ann@example.com\r\nATTENDEE;CN=Bob:mailto:bob@example.com\r\n"
        "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:First\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"
        "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Second\r\nTRIGGER:-PT5M\r\nEND:VALARM\r\n"
        "END:VEVENT\r\nEND:VCALENDAR\r\n";
    const std::string lone =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example//EN\r\nBEGIN:VEVENT\r\nUID:p1@example.com\r\n"
        "DTSTAMP:20240101T000000Z\r\nDTSTART:20240603T100000Z\r\nDTEND:20240603T110000Z\r\nSUMMARY:Dentist\r\n"
        "END:VEVENT\r\nEND:VCALENDAR\r\n";
    const std::string with_owner =
        replaced(lone, "SUMMARY:Dentist\r\n", "SUMMARY:Dentist\r\nORGANIZER:mailto:Me@Example.org\r\n");
    struct Case {
        std::string what;
        std::string source;
        std::string copy;
        std::vector<std::string> addresses;
        bool preserved;
    };
    const std::vector<Case> cases = {
        {"stamps and sequence refreshed",
         base,
         replaced(replaced(base, "DTSTAMP:20240101T000000Z", "DTSTAMP:20250101T000000Z"), "SEQUENCE:1",
                  "SEQUENCE:4\r\nLAST-MODIFIED:20250101T000000Z"),
         {},
         true},
        {"rule parts, excluded dates, attendees and parameters in another order",
         base,
         replaced(replaced(replaced(base, "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO", "BYDAY=MO;FREQ=WEEKLY;INTERVAL=2"),
                           "20240617T080000Z,20240701T080000Z", "20240701T080000Z,20240617T080000Z"),
                  "X-FOO;B=2;A=1", "X-FOO;A=1;B=2"),
         {},
         true},
        {"a property only the destination has",
         base,
         replaced(base, "SUMMARY:Plan", "X-SERVER:1\r\nSUMMARY:Plan"),
         {},
         true},
        {"line breaks added to the description",
         base,
         replaced(base, "DESCRIPTION:Notes\r\n", "DESCRIPTION:Notes\\n\\n\r\n"),
         {},
         true},
        {"a space added to the description",
         base,
         replaced(base, "DESCRIPTION:Notes\r\n", "DESCRIPTION:Notes \r\n"),
         {},
         false},
        {"a custom property dropped", base, replaced(base, "X-FOO;B=2;A=1:bar\r\n", ""), {}, false},
        {"an alarm changed", base, replaced(base, "TRIGGER:-PT5M", "TRIGGER:-PT10M"), {}, false},
        {"reminders in another order",
         base,
         replaced(
             replaced(replaced(base, "DESCRIPTION:First", "DESCRIPTION:@"), "DESCRIPTION:Second", "DESCRIPTION:First"),
             "DESCRIPTION:@", "DESCRIPTION:Second"),
         {},
         false},
        {"the same instants in another zone",
         base,
         replaced(replaced(base, "DTSTART;TZID=Europe/Amsterdam", "DTSTART;TZID=Europe/Paris"),
                  "DTEND;TZID=Europe/Amsterdam", "DTEND;TZID=Europe/Paris"),
         {},
         false},
        {"the owner as organizer of a private appointment",
         lone,
         with_owner,
         {"other@example.org", "me@example.org"},
         true},
        {"the owner as organizer, no addresses known", lone, with_owner, {}, false},
        {"another organizer", lone, with_owner, {"you@example.org"}, false},
    };
    for (const Case& c : cases) {
        auto source = read_calendar_resource(c.source);
        auto copy = read_calendar_resource(c.copy);
        ASSERT_TRUE(source && copy) << c.what;
        auto checked = check_appointment_details(*source, *copy, c.addresses);
        EXPECT_EQ(checked.has_value(), c.preserved) << c.what;
        if (!checked) {
            EXPECT_EQ(checked.error().code, "Protocol");
            EXPECT_EQ(checked.error().message, kDidNotPreserve) << c.what;
        }
    }
    EXPECT_EQ(read_calendar_resource("").error().message, "Calendar resource exceeds the transfer limit");
}

}  // namespace calendar_transfer_test
}  // namespace quillpost::core::testing
