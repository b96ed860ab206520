/*
 * Checks what the local provider says about its account, what it refuses, and how store failures
 * are translated. The account tests run on a provider over a real store and read rows directly
 * with SQL, so an answer is compared with what is stored and not with another answer of the
 * provider. The last test needs no store: it feeds hand-made store errors to the mapping function
 * and compares the results with a table.
 */
#include <gtest/gtest.h>

#include "local_subject.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/transaction.hpp"
#include "store_errors.hpp"
#include "texts.hpp"

namespace quillpost::local::testing {
namespace account_test {

using contracts::ProviderError;
using contracts::ProviderErrorKind;

// Runs a counting query through a read on the store. A failed read is recorded as a test failure
// and gives -1, which no count can equal, so the caller's comparison fails too instead of passing
// by chance.
std::int64_t count(store::Store& store, const std::string& sql) {
    auto n = store::read_with(store, [&](sqlite3& db) -> std::expected<std::int64_t, store::StoreError> {
        auto value = store::query_value<std::int64_t>(db, sql, {});
        // The query reports its own error type, while the read callback must return a StoreError,
        // so the error is wrapped here.
        if (!value) return std::unexpected(store::StoreError(std::move(value.error())));
        return *value;
    });
    EXPECT_TRUE(n.has_value()) << sql;
    return n.value_or(-1);
}

class AccountTest : public LocalProviderTest {};

TEST_F(AccountTest, AnswersWithTheCapabilitiesStoredForTheAccountAndNoServer) {
    auto stored = store::read_with(store(), [&](sqlite3& db) -> std::expected<std::string, store::StoreError> {
        auto text =
            store::query_value<std::string>(db, "SELECT capabilities_json FROM accounts WHERE id=?1", {account()});
        if (!text) return std::unexpected(store::StoreError(std::move(text.error())));
        return *text;
    });
    ASSERT_TRUE(stored.has_value());
    // The row is parsed before comparing, so the test depends on the capabilities themselves and
    // not on key order or spacing in the JSON.
    const auto from_row = contracts::json::read_json_text<contracts::CapabilitySet>(*stored);
    ASSERT_TRUE(from_row.has_value());
    const auto answered = provider().capabilities(none_);
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ(*answered, *from_row);
    // Without a server there is no limit to report, and an absent value says so where a zero would
    // read as a limit.
    EXPECT_FALSE(answered->keyword_limit.has_value());
    EXPECT_FALSE(answered->max_message_size.has_value());
    EXPECT_TRUE(answered->mail && answered->calendar && answered->contacts && answered->arbitrary_keywords);
    EXPECT_FALSE(answered->tasks || answered->scheduling || answered->mail_push || answered->server_search);

    // Empty credentials and settings are enough for the check to succeed, since there is nothing
    // to log in to. It must report the same capabilities as the direct question.
    const auto check = provider().check_connection(contracts::Credentials{}, contracts::AccountSettings{}, none_);
    ASSERT_TRUE(check.has_value());
    EXPECT_EQ(check->capabilities, *answered);
    EXPECT_TRUE(check->identities.empty());
    EXPECT_EQ(provider().account_kind(), contracts::AccountKind::Local);
    EXPECT_EQ(provider().received_bytes(), std::nullopt);
    // A null pointer is how the provider says that it lacks a service. These answers must agree
    // with the capability flags above: tasks is false and null, calendar is true and not null.
    EXPECT_EQ(provider().tasks(), nullptr);
    EXPECT_EQ(provider().mailbox_services(), nullptr);
    EXPECT_NE(provider().calendar(), nullptr);
    EXPECT_NE(provider().contacts(), nullptr);
}

TEST_F(AccountTest, OpeningAgainFindsTheSameAccountAndCreatesNothing) {
    // The fixture has already opened a provider on this store, so this second opening must find
    // the existing local account instead of adding one.
    auto again = open_local_provider(subject_.store_handle(), subject_.clock());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ((*again)->account_id(), account());
    EXPECT_EQ(count(store(), "SELECT count(*) FROM accounts WHERE kind='local'"), 1);
    // These totals cover the whole store, not one account, so a second set of defaults would show
    // as 12 folders or 2 calendars.
    EXPECT_EQ(count(store(), "SELECT count(*) FROM folders"), 6);
    EXPECT_EQ(count(store(), "SELECT count(*) FROM calendars"), 1);
    EXPECT_EQ(count(store(), "SELECT count(*) FROM addressbooks"), 1);
    // A provider for the known id touches nothing and serves the same data.
    LocalProvider known(subject_.store_handle(), account(), subject_.clock());
    const auto folders = known.list_folders(none_);
    ASSERT_TRUE(folders.has_value());
    EXPECT_EQ(folders->size(), 6u);
}

// Several arguments here are wrong on purpose: references from a foreign account, an empty range,
// text that is no calendar. The expected answer is still Unsupported, which shows that the refusal
// comes before the arguments are checked.
TEST_F(AccountTest, RefusesWhatNeedsAServerWhateverItIsGiven) {
    const auto unsupported = [](std::string_view text) {
        return std::unexpected(ProviderError(ProviderError::Unsupported{quillpost::contracts::UserText::verbatim(text)}));
    };
    const auto inbox = folder(contracts::FolderRole::Inbox);
    EXPECT_EQ(provider().open_push({&inbox, 1}, none_).error(), unsupported(kLocalChangesUseStoreEvents).error());
    EXPECT_EQ(provider().send_message(contracts::MessageBytes("x"), {}, true, none_),
              unsupported(kLocalHasNoMailTransport));
    EXPECT_EQ(provider().search_messages(contracts::SearchRequest{"invoice", {}, 0, 10}, none_),
              unsupported(kUseOfflineStoreSearch));
    // A foreign reference normally gives an Auth error, as the export of a foreign event does;
    // here the missing scheduling support must win.
    EXPECT_EQ(provider().respond_to_invitation(foreign("1"), contracts::PartStat::Accepted, std::nullopt, none_),
              unsupported(kLocalScheduling));
    EXPECT_EQ(provider().free_busy({}, contracts::DateRange{}, none_), unsupported(kLocalFreeBusy));
    EXPECT_EQ(provider().directory_search("ann", 10, none_), unsupported(kLocalDirectorySearch));
    // Asking for attendees to be told is refused before the references are looked at.
    EXPECT_EQ(provider().write_event(foreign("calendar"), "not even iCalendar", std::nullopt, true, none_),
              unsupported(kLocalScheduling));
    // The flag set to true asks for attendees to be told. With false the same call goes on to look
    // up the event.
    EXPECT_EQ(provider().delete_event(foreign("1"), true, none_), unsupported(kLocalScheduling));
    // What the contract's defaults refuse stays refused.
    EXPECT_EQ(provider().recent_inbox_preview(inbox, 10, contracts::SyncWindowAll{}, none_),
              unsupported(contracts::kRecentInboxPreview));
    EXPECT_EQ(provider().empty_trash_recursive(folder(contracts::FolderRole::Trash), none_),
              unsupported(contracts::kRecursiveTrashEmptying));
}

TEST(ProviderErrorFromStore, KeepsMeaningAndMakesContentionRetryable) {
    namespace se = store::store_error;
    const ProviderError storage_failed = contracts::protocol_error(contracts::kLocalStorageFailed);
    // An empty expectation means Throttled with some positive delay, so the table does not tie the
    // test to the exact wait. The two busy engine errors share the primary code 5; the extended
    // code 517 is 2 * 256 + 5 and must be recognised as busy as well.
    const std::vector<std::pair<store::StoreError, std::optional<ProviderError>>> cases = {
        {se::NotFound{}, ProviderError::NotFound{}},
        {se::Forbidden{}, ProviderError::Auth{contracts::AuthReason::PermissionDenied}},
        {se::Unsupported{"Remote moves require durable synchronization"},
         ProviderError::Unsupported{"Remote moves require durable synchronization"}},
        {se::Conflict{"Folder already exists"}, ProviderError::Conflict{}},
        {se::Invalid{"Folder name is empty or contains a separator"},
         contracts::protocol_error("Folder name is empty or contains a separator")},
        {store::StoreError(store::engine_error(11, 11)), storage_failed},  // a corrupt database
        {store::StoreError(std::make_error_code(std::errc::no_such_file_or_directory)), storage_failed},
        {store::StoreError::json("bad"), storage_failed},
        {se::CacheLimit{1024}, storage_failed},
        {se::Pool{}, storage_failed},
        // Contention passes: each of these says "try again shortly", never "failed for good".
        {store::StoreError(store::engine_error(5, 5)), std::nullopt},
        {store::StoreError(store::engine_error(5, 517)), std::nullopt},
        {se::PoolTimeout{}, std::nullopt},
        {se::Busy{}, std::nullopt},
    };
    for (const auto& [error, expected] : cases) {
        const ProviderError mapped = provider_error_from_store(error);
        if (expected) {
            EXPECT_EQ(mapped, *expected) << store::to_string(error.kind());
        } else {
            EXPECT_EQ(mapped.kind(), ProviderErrorKind::Throttled) << store::to_string(error.kind());
            // A delay of zero would invite the caller to retry at once, while the lock is probably
            // still held.
            EXPECT_GT(mapped.get_if<ProviderError::Throttled>()->retry_after.count(), 0);
        }
    }
}

}  // namespace account_test
}  // namespace quillpost::local::testing
