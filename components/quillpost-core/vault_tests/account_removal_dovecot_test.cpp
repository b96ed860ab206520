// End to end: an IMAP account of the private Dovecot, its password in gnome-keyring, synchronised with real mail
// and an attachment opened into the preview cache, is removed; the removal worker leaves no row, cached file or
// keyring entry of it, and collects its contents.

#include <gtest/gtest.h>

#include "keyring_peer.hpp"
#include "peer/dovecot.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/account_removal.hpp"
#include "quillpost/core/accounts.hpp"
#include "quillpost/core/attachments.hpp"
#include "quillpost/core/credential_vault.hpp"
#include "quillpost/core/message_download.hpp"
#include "quillpost/core/scheduler_sync.hpp"
#include "quillpost/store/accounts/removal_marker.hpp"
#include "quillpost/store/mail/message_lookups.hpp"
#include "quillpost/sync/scheduler/provider_factory.hpp"
#include "support.hpp"

namespace quillpost::core::testing {
namespace {

// The queries below find this mail by its subject, and the test expects one attachment record from
// it: the text/plain part is the body, and only the part with the attachment disposition counts. A
// changed subject or an extra part has to be followed in those checks.
constexpr std::string_view kWithAttachment =
    "From: Sender <sender@example.test>\r\n"
    "To: dave@example.test\r\n"
    "Subject: Quarterly figures\r\n"
    "Date: Mon, 14 Dec 2026 09:00:00 +0000\r\n"
    "Message-ID: <figures-1@example.test>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
    "\r\n"
    "--b1\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "The figures are attached.\r\n"
    "--b1\r\n"
    "Content-Type: text/csv; name=\"figures.csv\"\r\n"
    "Content-Disposition: attachment; filename=\"figures.csv\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "cXVhcnRlcixyZXZlbnVlCjEsMTAwCjIsMTIwCg==\r\n"
    "--b1--\r\n";

// Each thing whose absence is checked at the end is first shown to exist: the keyring entry, the
// message row and the cached file. Without those checks, a sync or download that did nothing would
// pass as a complete removal.
TEST(AccountRemovalDovecot, TheWorkerLeavesNothingOfASyncedAccount) {
    const auto* peer = imap::testing::dovecot_peer();
    // The skip returns from the test body, so `peer` is not null wherever it is dereferenced
    // below.
    if (peer == nullptr) GTEST_SKIP() << "no Dovecot: run through CTest, whose fixture starts it";
    {
        // Both mails are delivered before the Core starts, and the block ends the LMTP client
        // there too.
        imap::testing::LmtpDelivery lmtp(peer->lmtp_port);
        lmtp.deliver("dave@example.test", kWithAttachment);
        lmtp.deliver("dave@example.test", "From: a@example.test\r\nTo: dave@example.test\r\nSubject: Note\r\n"
                                           "Message-ID: <note-1@example.test>\r\n\r\nPlain note.\r\n");
    }
    // The test keeps its own handle on the vault that the Core gets, so it can look up the entry
    // after the account is gone.
    auto vault = secret_service_vault();
    // The folder and the runtime are declared before `core`, hence destroyed after it: the Core
    // works on the executors in `where` and on files in this folder until its end.
    TempDir dir;
    Runtime runtime;
    const CoreRuntime where{runtime.pool.get_executor(), runtime.io.get_executor(), nullptr, nullptr};
    CoreServices services;
    services.vault = vault;
    sync::ProviderFactoryOptions providers;
    // The server's certificate is checked against the peer's own CA, which is added here as an
    // extra trust anchor.
    providers.imap.extra_trust_anchors_pem.push_back(peer->ca_pem);
    services.provider_factory = sync::make_provider_factory(std::move(providers));
    services.make_sync = scheduler_sync_factory(where);
    auto core = await_on(runtime, start_core_services(dir.path(), where, std::move(services)));
    ASSERT_TRUE(core) << core.error().message;
    auto& store = *core->store();

    auto settings = imap::testing::imap_account("imaps://localhost:" + std::to_string(peer->imaps_port));
    settings.email = "dave@example.test";
    settings.display_name = "Dave";
    settings.colour = "#0078d4";
    settings.sync_window = contracts::SyncWindowDays{30};
    auto account = await_on(runtime, add_account(*core, settings,
                                                 contracts::CredentialsPassword{"dave@example.test", "secret"}));
    ASSERT_TRUE(account) << account.error().message;
    const LocalId id = account->id;
    // The name is worked out while the account exists and kept as a string for the lookup after
    // the removal.
    const std::string entry = account_password_entry_name(account_services(*core), id);
    ASSERT_TRUE(vault->load(entry)->has_value());
    ASSERT_TRUE(await_on(runtime, request_account_sync(*core, id)));

    // The streamed counts and status are read only when the wait fails. They tell how far the sync
    // came: 0 folders means not even the folder list arrived, while folders without messages point
    // at the fetch.
    ASSERT_TRUE(runtime.run_until(
        [&] {
            return read_number(store, "SELECT COUNT(*) FROM messages WHERE account_id=?1 AND subject=?2",
                               {id, std::string("Quarterly figures")}) == 1;
        },
        std::chrono::seconds(60)))
        << read_number(store, "SELECT COUNT(*) FROM folders WHERE account_id=?1", {id}) << " folders, "
        << read_number(store, "SELECT COUNT(*) FROM messages WHERE account_id=?1", {id}) << " messages, status "
        << read_text(store, "SELECT status FROM accounts WHERE id=?1", {id});
    const LocalId message(read_number(store, "SELECT id FROM messages WHERE account_id=?1 AND subject=?2",
                                      {id, std::string("Quarterly figures")}));
    auto downloaded = await_on(runtime, download_message(*core, message), std::chrono::seconds(60));
    ASSERT_TRUE(downloaded) << downloaded.error().message;
    auto record = store::get_message_record(store, message);
    ASSERT_TRUE(record);
    ASSERT_EQ(record->attachments.size(), 1u);
    // The part id comes from the stored record, so the test doesn't depend on how parts are
    // numbered.
    const std::string part = record->attachments[0].part_id;
    auto opened = await_on(runtime, extract_part_to_cache(*core, message, part, false));
    ASSERT_TRUE(opened) << opened.error().message;
    ASSERT_TRUE(std::filesystem::exists(*opened));
    // Counted after the download and the extraction, so the contents they stored are part of the
    // number that must fall.
    const auto blobs_before = read_number(store, "SELECT COUNT(*) FROM blobs");

    ASSERT_TRUE(await_on(runtime, begin_account_removal(*core, id)));
    // Beginning the removal doesn't finish it. The marker row in `settings` stands for the
    // unfinished work, so the checks wait until its count is 0.
    ASSERT_TRUE(runtime.run_until(
        [&] {
            return read_number(store, "SELECT COUNT(*) FROM settings WHERE key=?1", {store::account_removal_key(id)}) ==
                   0;
        },
        std::chrono::seconds(60)));
    // A table name can't be a bound parameter, so it is joined into the SQL; only the id is bound.
    // For "folders" this gives `SELECT COUNT(*) FROM folders WHERE account_id=?1`, while
    // `accounts` is matched on its own `id`.
    for (const std::string_view table : {"accounts", "messages", "folders"}) {
        const std::string column = table == "accounts" ? "id" : "account_id";
        EXPECT_EQ(read_number(store, "SELECT COUNT(*) FROM " + std::string(table) + " WHERE " + column + "=?1", {id}),
                  0)
            << table;
    }
    EXPECT_FALSE(std::filesystem::exists(*opened));
    // Two results are told apart here: the outer one says the keyring answered, the inner one
    // whether the entry exists. A refused read therefore can't pass for a deleted password.
    auto left = vault->load(entry);
    ASSERT_TRUE(left);
    EXPECT_FALSE(left->has_value());
    // Fewer rows show that contents went, and the next check that no unreferenced row was left
    // behind. With 5 rows before, 4 would satisfy this line, but not the next one if one of the 4
    // had a refcount of 0.
    EXPECT_LT(read_number(store, "SELECT COUNT(*) FROM blobs"), blobs_before);
    EXPECT_EQ(read_number(store, "SELECT COUNT(*) FROM blobs WHERE refcount=0"), 0);
    // The predicate never holds, so this uses up its 200 ms and gives work still queued a chance
    // to end before the Core and then the runtime are destroyed.
    runtime.run_until([] { return false; }, std::chrono::milliseconds(200));
}

}  // namespace
}  // namespace quillpost::core::testing
