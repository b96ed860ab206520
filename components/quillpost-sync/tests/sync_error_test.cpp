/*
 * Pins how a SyncError is treated once a step has failed: how it prints, how long to wait before a
 * retry, which sentence the user reads, and whether it becomes a warning for one area or not. Most
 * tests walk a table of errors with the expected result beside each, so a changed rule shows up as
 * one failing row. The last two tests cover the progress texts and values of a mail round and the
 * JSON form of a SyncStatus.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/sync/status.hpp"
#include "quillpost/sync/sync_error.hpp"
#include "quillpost/sync/texts.hpp"

namespace sync_error_test {

using namespace std::chrono_literals;
using quillpost::contracts::ProviderError;
using quillpost::store::StoreError;
namespace se = quillpost::store::store_error;
using namespace quillpost::sync;

SyncError network() {
    return ProviderError(ProviderError::Network{"down"});
}
// An extended SQLite code carries its primary code in the low byte, so the pairs passed here must
// agree: 517 = 2 * 256 + 5 belongs to primary code 5.
SyncError sqlite(int primary, int extended) {
    return StoreError(quillpost::store::engine_error(primary, extended));
}
// The provider's wait is held in nanoseconds; callers pass 250ms or 90s and the conversion is
// implicit and exact.
SyncError throttled(std::chrono::nanoseconds after) {
    return ProviderError(ProviderError::Throttled{.retry_after = after});
}

// A failing check shows what a round met: the provider's or the store's error, or the engine's own.
TEST(SyncErrorPrinting, EachKindPrintsWhatItSays) {
    // The labeled row prints its label, then exactly what the bare error in the row above prints.
    // A provider error also shows the identifier of its text in brackets.
    const struct {
        SyncError error;
        std::string printed;
    } cases[] = {
        {quillpost::contracts::ProviderError(quillpost::contracts::ProviderError::Network{"reset"}),
         "Network: \"Network unavailable: reset\" (contracts.NetworkUnavailable)"},
        {SyncError::Labeled{"Work",
                            quillpost::contracts::ProviderError(quillpost::contracts::ProviderError::Network{"reset"})},
         "Work: Network: \"Network unavailable: reset\" (contracts.NetworkUnavailable)"},
        {quillpost::store::StoreError(se::NotFound{}), "NotFound"},
        {SyncError::WorkerStopped{}, "WorkerStopped"},
    };
    for (const auto& c : cases) EXPECT_EQ(::testing::PrintToString(c.error), c.printed);
    // A failed result prints as its error with "error " in front, so a failing check on a
    // SyncResult is readable too.
    EXPECT_EQ(::testing::PrintToString(SyncResult<int>(std::unexpected(SyncError(SyncError::WorkerStopped{})))),
              "error WorkerStopped");
}

TEST(SyncRetryDelay, ScheduleByErrorAndAttempts) {
    struct Case {
        const char* name;
        SyncError error;
        // The index is the attempts argument, and nullopt means that no retry is scheduled.
        std::optional<std::chrono::nanoseconds> delays[5];  // attempts 0..4
    };
    const std::optional<std::chrono::nanoseconds> none;
    // Three schedules appear. Network-like errors and conflicts wait 5, 15, 60, then 300 s; a pool
    // time-out or a busy engine waits 1, 2, 5, then 10 s; throttling ignores the attempts and
    // takes the provider's wait, but at least 1 s, so 250 ms becomes 1 s and 90 s stays 90 s. A
    // label changes nothing: the error inside it decides. The engine's busy code 5 is retried,
    // while its locked code 6 and the store's own Busy are not.
    const Case cases[] = {
        {"network", network(), {5s, 15s, 60s, 300s, 300s}},
        {"not found", ProviderError(ProviderError::NotFound{}), {5s, 15s, 60s, 300s, 300s}},
        {"provider conflict", ProviderError(ProviderError::Conflict{}), {5s, 15s, 60s, 300s, 300s}},
        {"throttled 250 ms", throttled(250ms), {1s, 1s, 1s, 1s, 1s}},
        {"throttled 90 s", throttled(90s), {90s, 90s, 90s, 90s, 90s}},
        {"pool time-out", StoreError(se::PoolTimeout{}), {1s, 2s, 5s, 10s, 10s}},
        {"sqlite busy 517", sqlite(5, 517), {1s, 2s, 5s, 10s, 10s}},
        {"sqlite locked", sqlite(6, 6), {none, none, none, none, none}},
        {"store conflict", StoreError::conflict("x"), {5s, 15s, 60s, 300s, 300s}},
        {"store busy", StoreError(se::Busy{}), {none, none, none, none, none}},
        {"auth", ProviderError(ProviderError::Auth{}), {none, none, none, none, none}},
        {"tls", ProviderError(ProviderError::Tls{"x"}), {none, none, none, none, none}},
        {"protocol", ProviderError(ProviderError::Protocol{"x"}), {none, none, none, none, none}},
        {"labeled network",
         SyncError::Labeled{"Work", ProviderError(ProviderError::Network{"x"})},
         {5s, 15s, 60s, 300s, 300s}},
        {"labeled not found",
         SyncError::Labeled{"Work", ProviderError(ProviderError::NotFound{})},
         {5s, 15s, 60s, 300s, 300s}},
        {"labeled throttled 90 s",
         SyncError::Labeled{"Work", ProviderError(ProviderError::Throttled{.retry_after = 90s})},
         {90s, 90s, 90s, 90s, 90s}},
        {"labeled auth",
         SyncError::Labeled{"Work", ProviderError(ProviderError::Auth{})},
         {none, none, none, none, none}},
        {"worker stopped", SyncError::WorkerStopped{}, {none, none, none, none, none}},
        {"notice", SyncError::Notice{"n"}, {none, none, none, none, none}},
    };
    for (const auto& c : cases) {
        // Five attempts reach one step past the end of the longest schedule, so the last column
        // proves that the final delay repeats.
        for (std::uint64_t attempts = 0; attempts < 5; ++attempts)
            EXPECT_EQ(sync_retry_delay(c.error, attempts), c.delays[attempts]) << c.name << " attempts " << attempts;
    }
    // The largest count must still give the last delay; adding one to it would wrap to 0 and start
    // the schedule again.
    EXPECT_EQ(sync_retry_delay(network(), std::numeric_limits<std::uint64_t>::max()), 300s);
}

TEST(SyncErrorText, StoreErrorsReadAsTheirSentences) {
    struct Case {
        StoreError error;
        std::string text;
    };
    // For engine errors the primary code picks the sentence, while the code shown to the user is
    // the extended one: 5 with 517 and 6 with 262 share the busy sentence but end in different
    // numbers, and 19 with 2067 gives the consistency sentence. File errors have own sentences for
    // missing permission and a full disk; the timed-out row shows the general one, with the kind's
    // name in brackets.
    const Case cases[] = {
        {quillpost::store::engine_error(5, 517),
         "The local mail database is busy. Try again shortly (SQLite code 517)."},
        {quillpost::store::engine_error(6, 262),
         "The local mail database is busy. Try again shortly (SQLite code 262)."},
        {quillpost::store::engine_error(8, 8),
         "Quillpost cannot write to its local mail database. Check profile folder permissions (SQLite code 8)."},
        {quillpost::store::engine_error(26, 26),
         "The local mail database could not be read correctly. Keep the profile and report this error (SQLite code "
         "26)."},
        {quillpost::store::engine_error(13, 13),
         "The disk is full. Free space before retrying synchronization (SQLite code 13)."},
        {quillpost::store::engine_error(19, 2067),
         "A local mail database consistency check failed. Try reconnecting; if it returns, report this code (SQLite "
         "code 2067)."},
        {quillpost::store::engine_error(1, 1),
         "The local mail database could not complete synchronization. Try reconnecting; if it returns, report this "
         "code (SQLite code 1)."},
        {quillpost::store::SqlError{quillpost::store::sql::NoRow{}},
         "The local mail database could not process synchronization data. Try reconnecting; if it returns, report "
         "this error."},
        {std::make_error_code(std::errc::permission_denied),
         "Quillpost cannot access its local files. Check the profile folder permissions, then try again."},
        {std::make_error_code(std::errc::no_space_on_device),
         "There is not enough disk space for mail. Free some space, then try again."},
        {std::make_error_code(std::errc::timed_out),
         "Local mail files could not be accessed (TimedOut). Check disk availability and permissions, then try "
         "again."},
        {StoreError(se::Pool{}), "The local mail database is busy or unavailable. Try again."},
        {StoreError(se::PoolTimeout{}), "Waiting for an available local database connection."},
        {StoreError::json("bad"),
         "Stored synchronization data could not be decoded. Reconnect; if the error returns, report it without "
         "removing the account."},
        {StoreError(se::NotFound{}), "A local item no longer exists. Try synchronizing again."},
        {StoreError(se::Forbidden{}), "The local calendar is read only. Check calendar permissions."},
        {StoreError::unsupported("Drafts"), "Synchronization is not supported for this operation: Drafts"},
        {StoreError(se::Busy{}), "Account is processing another operation."},
        {StoreError::conflict("Folder moved"), "Local synchronization conflict: Folder moved. Try again."},
        {StoreError(se::CacheLimit{100}), "The device mail cache is full."},
        {StoreError::invalid("Bad payload"), "Local synchronization data needs attention: Bad payload"},
    };
    for (const auto& c : cases) EXPECT_EQ(sync_store_error_text(c.error), c.text);
}

TEST(SyncErrorText, OtherVariants) {
    // A provider error keeps the provider's own message, and a label only puts its name and a
    // colon before it. Comparing with provider_error_message keeps this test independent of the
    // wording.
    const ProviderError auth(ProviderError::Auth{});
    EXPECT_EQ(sync_store_error_text(auth), quillpost::contracts::provider_error_message(auth));
    EXPECT_EQ(sync_store_error_text(SyncError::Labeled{"Work", auth}),
              "Work: " + quillpost::contracts::provider_error_message(auth));
    EXPECT_EQ(sync_store_error_text(SyncError::WorkerStopped{}), "Sync worker stopped");
    EXPECT_EQ(sync_store_error_text(SyncError::Notice{"Check Sent."}), "Check Sent.");
}

TEST(SyncErrorText, IoKindNamesComeFromErrnoAndStayInTheFixedList) {
    // The generic and the system category are both used because a failure may carry either; each
    // errno value here must give its name.
    EXPECT_EQ(io_error_kind_name(std::error_code(ENOENT, std::generic_category())), "NotFound");
    EXPECT_EQ(io_error_kind_name(std::error_code(EROFS, std::system_category())), "ReadOnlyFilesystem");
    EXPECT_EQ(io_error_kind_name(std::error_code(EMFILE, std::system_category())), "TooManyOpenFiles");
    // A number that matches no known errno falls back to "Other" instead of failing.
    EXPECT_EQ(io_error_kind_name(std::error_code(9999, std::system_category())), "Other");
    // The range takes in 0, which is no error at all, and numbers without a meaning; even these
    // must give a name from the fixed list.
    for (int e = 0; e < 200; ++e) {
        const auto name = io_error_kind_name(std::error_code(e, std::generic_category()));
        EXPECT_NE(std::find(texts::kIoKindNames.begin(), texts::kIoKindNames.end(), name), texts::kIoKindNames.end())
            << e;
    }
}

TEST(AreaWarning, ThrottlingAndBusyEndTheRoundEverythingElseWarns) {
    // Success gives nullopt, and so do the errors below that concern the whole round. A caller
    // therefore cannot read nullopt as success and has to look at the result itself.
    EXPECT_EQ(area_warning(SyncResult<void>{}, "Contacts"), std::nullopt);
    // Code 5 is the engine's busy error and belongs to this group; code 6 does not, as the Tasks
    // check further down shows.
    const SyncError round_errors[] = {throttled(2s), StoreError(se::PoolTimeout{}), StoreError(se::Busy{}),
                                      sqlite(5, 5)};
    for (const auto& e : round_errors) EXPECT_FALSE(area_warning(std::unexpected(e), "Calendar").has_value());
    auto warned = area_warning(std::unexpected(network()), "Contacts");
    ASSERT_TRUE(warned.has_value());
    EXPECT_EQ(*warned, "Contacts: " + sync_store_error_text(network()));
    // Locked shares the busy sentence but still becomes a warning of its area, so the decision
    // rests on the error's kind and not on its text.
    EXPECT_EQ(*area_warning(std::unexpected(sqlite(6, 6)), "Tasks"),
              "Tasks: The local mail database is busy. Try again shortly (SQLite code 6).");
}

TEST(MailProgress, DetailsAndValues) {
    using P = MailSyncProgress;
    // Without a folder name the detail counts folders in general; with one, as in "Inbox" below,
    // it names the folder being checked.
    EXPECT_EQ(mail_progress_detail({P::FoldersChecked{std::nullopt, 3, 12}}), "Mail folders checked: 3 of 12");
    EXPECT_EQ(mail_progress_value({P::FoldersChecked{std::nullopt, 3, 12}}), 0.25);
    // A total of 0 gives no value, which avoids the division 0 / 0.
    EXPECT_EQ(mail_progress_value({P::FoldersChecked{std::nullopt, 0, 0}}), std::nullopt);
    EXPECT_EQ(mail_progress_detail({P::FoldersChecked{"Inbox", 1, 4}}), "Checking Inbox: 1 of 4 folders complete");
    EXPECT_EQ(mail_progress_detail({P::MessagesRead{"Inbox", 2000, 8000}}), "Checking Inbox: 2000 of 8000 messages");
    // The value is a fraction between the two counts, 2000 / 8000 = 0.25, not a percentage.
    EXPECT_EQ(mail_progress_value({P::MessagesRead{"Inbox", 2000, 8000}}), 0.25);
    EXPECT_EQ(mail_progress_detail({P::LoadingRecent{"Inbox"}}), "Loading recent mail from Inbox\u2026");
    EXPECT_EQ(mail_progress_detail({P::CheckingMovedCount{5, 10}}), "Checking moved and deleted messages: 5 of 10");
    EXPECT_EQ(mail_progress_value({P::CheckingMovedCount{5, 10}}), 0.5);
    EXPECT_EQ(mail_progress_detail({P::FindingFolders{}}), "Finding mail folders\u2026");
    EXPECT_EQ(mail_progress_detail({P::CheckingMoved{}}), "Checking moved and deleted messages\u2026");
    EXPECT_EQ(mail_progress_detail({P::SavingChanges{}}), "Saving mail changes on this computer\u2026");
    // A stage that has no counts has a detail but no value.
    EXPECT_EQ(mail_progress_value({P::SavingChanges{}}), std::nullopt);
}

TEST(SyncStatusJson, KeyOrderNullsAndOmittedFields) {
    auto status = plain_status(quillpost::contracts::LocalId(7), "syncing");
    // The account id is written as a string. An empty detail or progress is written as null,
    // whereas an empty transfer or warnings leaves its key out.
    EXPECT_EQ(sync_status_json(status), R"({"account_id":"7","state":"syncing","detail":null,"progress":null})");
    // JSON has no NaN, so such a progress must be written as null to keep the text readable.
    status.progress = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(sync_status_json(status), R"({"account_id":"7","state":"syncing","detail":null,"progress":null})");
    status.detail = "Checking contacts\u2026";
    status.progress = 0.5;
    status.transfer = TransferStatus{1024, 512};
    status.warnings = std::vector<std::string>{"Tasks: x"};
    EXPECT_EQ(sync_status_json(status),
              R"({"account_id":"7","state":"syncing","detail":"Checking contacts…","progress":0.5,)"
              R"("transfer":{"received_bytes":1024,"bytes_per_second":512.0},"warnings":["Tasks: x"]})");
    // Reading accepts a text without the two optional keys and leaves those fields empty, so the
    // result equals a plain status.
    auto back = quillpost::contracts::json::read_json_text<SyncStatus>(
        R"({"account_id":"7","state":"idle","detail":null,"progress":null})");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, plain_status(quillpost::contracts::LocalId(7), "idle"));
}

}  // namespace sync_error_test
