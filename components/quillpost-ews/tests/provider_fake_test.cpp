// The provider against the fake Exchange server: sign-in by Basic and by NTLM, the folder list, item batches and
// pages, moves and copies, item synchronisation, throttling, retries and the answer size limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <vector>

#include "ews_provider.hpp"
#include "fakes/fake_ews_server.hpp"
#include "item_sync.hpp"
#include "folders.hpp"
#include "item_readers.hpp"
#include "items.hpp"
#include "requests.hpp"
#include "session.hpp"
#include "texts.hpp"

namespace quillpost::ews {
namespace provider_fake_test {

using contracts::ProviderError;
using contracts::ProviderErrorKind;
using testing::FakeAuth;
using testing::FakeEwsServer;

const contracts::LocalId kAccount{42};
// The domain and the user name, joined by one backslash, which the literal has to write twice.
constexpr std::string_view kUser = "CONTOSO\\alice";
constexpr std::string_view kPassword = "S3cret!pass";

// Gives a Protocol error's English detail and, for another kind, a text with its code name that
// cannot be mistaken for one of the expected details.
std::string protocol_text(const ProviderError& error) {
    const auto* protocol = error.get_if<ProviderError::Protocol>();
    return protocol ? protocol->detail.english() : "(not Protocol: " + std::string(error.code_name()) + ")";
}

// The address is read from the running fake, so it must be constructed before this is called.
// Without the ews_url entry a sign-in is refused for the missing address.
contracts::AccountSettings settings_for(const FakeEwsServer& server) {
    contracts::AccountSettings settings;
    settings.kind = contracts::AccountKind::ExchangeEws;
    settings.email = "alice@contoso.example";
    settings.display_name = "Alice";
    settings.colour = "#3366cc";
    settings.endpoints["ews_url"] = server.url();
    return settings;
}

// Records the delays the provider wanted to wait. It is held through a shared pointer, so the
// callback kept by the provider has its own share and cannot outlive the record.
struct Pauses {
    std::mutex mutex;
    std::vector<std::chrono::milliseconds> seen;
};

// The parameter chooses the sign-in scheme of the fake, so a test written once runs against each
// scheme its suite is instantiated with.
class EwsAgainstFake : public ::testing::TestWithParam<FakeAuth> {
  protected:
    EwsAgainstFake() : server_(GetParam(), std::string(kUser), std::string(kPassword)) {
        EwsProviderOptions options;
        // The provider has to accept the fake's certificate, because an address without https is
        // refused and so the tests cannot go round TLS.
        options.extra_ca_pem = server_.ca_pem();
        // Takes the place of real waiting: a retry goes on at once, and the test can check the
        // exact delays afterwards. The lock covers appends from whichever thread runs a request.
        options.pause = [pauses = pauses_](std::chrono::milliseconds delay, const contracts::CancelToken&) {
            std::lock_guard lock(pauses->mutex);
            pauses->seen.push_back(delay);
        };
        provider_ = std::make_shared<EwsProvider>(kAccount, std::move(options));
    }

    // Returns void because ASSERT_TRUE needs that. Tests prepare most of the mailbox before this
    // call, though the fake can also be changed afterwards.
    void sign_in() {
        auto check = provider_->check_connection(
            contracts::CredentialsPassword{std::string(kUser), std::string(kPassword)}, settings_for(server_), {});
        ASSERT_TRUE(check.has_value()) << contracts::provider_error_message(check.error());
    }

    // Needs a completed sign-in, as the result is dereferenced unchecked. A new call reads the
    // provider's current connection.
    std::shared_ptr<const EwsConnection> connection() { return *provider_->ews_session_read(); }

    // Serves for items as well as folders. It carries no change key, which matters for calls that
    // need one, such as an update.
    contracts::RemoteRef folder_ref(const std::string& id) { return {kAccount, id, std::nullopt}; }

    // Runs a synchronisation to its end. Without a checkpoint it starts from the beginning, and
    // without a shape it brings ids and change keys but no items.
    std::expected<EwsItemChanges, ProviderError> sync(const std::string& folder,
                                                      const std::optional<std::string>& checkpoint,
                                                      const std::optional<std::string>& shape = std::nullopt) {
        return ews_sync_folder_items(kAccount, *connection(), folder_ref(folder), checkpoint, shape, {});
    }

    // Every test of this fixture also fails if the fake noted a violation. Comparing with an empty
    // list, instead of checking for emptiness, prints the entries.
    void TearDown() override { EXPECT_EQ(server_.violations(), std::vector<std::string>()); }

    // Declared first and therefore destroyed last, so the provider is gone before the server it
    // talks to.
    FakeEwsServer server_;
    std::shared_ptr<Pauses> pauses_ = std::make_shared<Pauses>();
    std::shared_ptr<EwsProvider> provider_;
};

TEST_P(EwsAgainstFake, SignsInAndResolvesTheDistinguishedFolders) {
    // Before the sign-in a request gives the same error as a refused password, and the byte count
    // has no value at all, as opposed to zero.
    EXPECT_EQ(provider_->list_folders({}).error(), contracts::sign_in_required());
    EXPECT_FALSE(provider_->received_bytes().has_value());
    auto check = provider_->check_connection(
        contracts::CredentialsPassword{std::string(kUser), std::string(kPassword)}, settings_for(server_), {});
    ASSERT_TRUE(check.has_value()) << contracts::provider_error_message(check.error());
    EXPECT_EQ(check->capabilities, ews_capabilities());
    ASSERT_EQ(check->identities.size(), 1U);
    EXPECT_EQ(check->identities[0].email, "alice@contoso.example");
    EXPECT_TRUE(check->identities[0].is_default);

    const auto current = connection();
    EXPECT_EQ(current->folders.size(), kDistinguishedFolders.size());
    EXPECT_EQ(current->folders.at("inbox"), server_.folder_id("inbox"));
    // Each distinguished folder costs one request, and the map above has an entry for each of
    // them.
    EXPECT_EQ(server_.requests("GetFolder"), kDistinguishedFolders.size());
    EXPECT_GT(*provider_->received_bytes(), 0U);
    EXPECT_EQ(provider_->server_host({}), "127.0.0.1");
    // One kept connection carries every request; NTLM authenticated it once. Each request reached the server once,
    // besides the first one's refusal that named the scheme (and NTLM's challenge).
    EXPECT_EQ(server_.connections(), 1U);
    if (GetParam() == FakeAuth::Ntlm) {
        EXPECT_EQ(server_.ntlm_handshakes(), 1U);
    }
    EXPECT_EQ(server_.http_requests(), server_.total_requests() + (GetParam() == FakeAuth::Ntlm ? 2U : 1U));
}

// A type of its own, so that its test can be instantiated with Basic alone; on the base fixture it
// would also run with NTLM, where there is no change to see.
class EwsSignInChange : public EwsAgainstFake {};

// A mailbox whose sign-in turns from Basic to NTLM while the account is signed in: the request refused for its Basic
// goes again for NTLM, and the next goes on the connection NTLM authenticated.
TEST_P(EwsSignInChange, AMailboxWhoseSignInTurnsToNtlmIsSignedInToAgain) {
    sign_in();
    // The server alone changes its scheme; the provider still holds the Basic session and learns
    // of the change from the refusal.
    server_.sign_in_by(FakeAuth::Ntlm);
    const auto before = server_.total_requests();
    // The first round meets the refusal and signs in by NTLM. The second shows that the new scheme
    // stays in use, as there is still one handshake after both.
    for (int i = 0; i < 2; ++i) {
        auto folders = provider_->list_folders({});
        ASSERT_TRUE(folders.has_value()) << contracts::provider_error_message(folders.error());
        EXPECT_FALSE(folders->empty());
    }
    EXPECT_EQ(server_.ntlm_handshakes(), 1U);
    // Refused exchanges do not count here, so two listings add two requests even though the first
    // listing had to be sent again.
    EXPECT_EQ(server_.total_requests(), before + 2);
}

INSTANTIATE_TEST_SUITE_P(Auth, EwsSignInChange, ::testing::Values(FakeAuth::Basic),
                         [](const ::testing::TestParamInfo<FakeAuth>&) { return "Basic"; });

TEST_P(EwsAgainstFake, WrongPasswordOrMissingFolderLeavesTheAccountSignedOut) {
    auto wrong = provider_->check_connection(contracts::CredentialsPassword{std::string(kUser), "not it"},
                                             settings_for(server_), {});
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error(), contracts::sign_in_required());
    // A failed check leaves no session behind that a later call could use.
    EXPECT_FALSE(provider_->ews_session_read().has_value());

    // The password is right this time, but one distinguished folder cannot be resolved. That fails
    // the whole check, and no connection with a gap in its folder map is kept.
    server_.remove_distinguished("tasks");
    auto missing = provider_->check_connection(
        contracts::CredentialsPassword{std::string(kUser), std::string(kPassword)}, settings_for(server_), {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), ProviderErrorKind::NotFound);
    EXPECT_FALSE(provider_->ews_session_read().has_value());
}

TEST_P(EwsAgainstFake, ListsMailFoldersWithPathsParentsAndRoles) {
    const auto inbox = server_.folder_id("inbox");
    const auto projects = server_.add_folder(inbox, "Projects");
    server_.add_folder(projects, "2024");
    // This folder has a mail class and is left out for its kind; the calendar below is left out as
    // well. Both are missing from the expected paths.
    server_.add_folder(server_.folder_id("msgfolderroot"), "Unread Mail", "IPF.Note", "SearchFolder");
    server_.add_folder(server_.folder_id("msgfolderroot"), "Holidays", "IPF.Appointment", "CalendarFolder");
    sign_in();
    auto folders = provider_->list_folders({});
    ASSERT_TRUE(folders.has_value()) << contracts::provider_error_message(folders.error());
    // Keyed by path, so the checks below do not depend on the order in which the server lists the
    // folders.
    std::map<std::string, contracts::RemoteFolder> by_path;
    for (const auto& folder : *folders) by_path.emplace(folder.full_path, folder);
    std::set<std::string> paths;
    for (const auto& [path, folder] : by_path) paths.insert(path);
    EXPECT_EQ(paths, (std::set<std::string>{"Inbox", "Inbox/Projects", "Inbox/Projects/2024", "Drafts", "Sent Items",
                                            "Deleted Items", "Junk Email", "Outbox"}));
    EXPECT_EQ(by_path.at("Inbox").role, contracts::FolderRole::Inbox);
    EXPECT_EQ(by_path.at("Deleted Items").role, contracts::FolderRole::Trash);
    EXPECT_EQ(by_path.at("Sent Items").role, contracts::FolderRole::Sent);
    // Roles come from the distinguished folders, so a folder the user made has none, even below
    // the inbox.
    EXPECT_FALSE(by_path.at("Inbox/Projects").role.has_value());
    EXPECT_EQ(by_path.at("Inbox/Projects").parent->remote_id, inbox);
    EXPECT_FALSE(by_path.at("Inbox").parent.has_value());  // the message root is not listed
    EXPECT_EQ(by_path.at("Inbox/Projects").remote.account_id, kAccount);
}

TEST_P(EwsAgainstFake, SynchronisesFiveThousandItemsInPagesThenADelta) {
    const auto inbox = server_.folder_id("inbox");
    std::vector<std::string> created;
    for (int i = 0; i < 5000; ++i) created.push_back(server_.add_item(inbox, "Message " + std::to_string(i)));
    sign_in();

    auto full = sync(inbox, std::nullopt);
    ASSERT_TRUE(full.has_value()) << contracts::provider_error_message(full.error());
    // 5000 items make nine full pages of 512, which is 4608, and a tenth with the remaining 392.
    EXPECT_EQ(server_.requests("SyncFolderItems"), 10U);  // 512 changes a page
    // Fatal, because the loop on the next line indexes the changes by the position of the created
    // items.
    ASSERT_EQ(full->changed.size(), 5000U);
    for (std::size_t i = 0; i < created.size(); ++i) ASSERT_EQ(full->changed[i].id, created[i]);  // report order
    EXPECT_TRUE(full->deleted.empty());
    // No shape was asked for, so the items themselves are not fetched and the ids stand alone.
    EXPECT_TRUE(full->items.empty());

    // The delta: an update, a read flag, two deletions (one of an item created after the first step) and a new
    // item, then nothing more.
    server_.update_item(created[10], "Edited");
    // A changed read flag is reported among the changes, just like the edited subject.
    server_.mark_read(created[20]);
    server_.delete_item(created[30]);
    const auto fresh = server_.add_item(inbox, "New");
    // Created and deleted between two synchronisations, this item is never seen by the client, yet
    // it is reported as deleted. A caller must therefore accept deletions of ids it does not know.
    const auto short_lived = server_.add_item(inbox, "Gone again");
    server_.delete_item(short_lived);
    auto delta = sync(inbox, full->checkpoint);
    ASSERT_TRUE(delta.has_value()) << contracts::provider_error_message(delta.error());
    const std::vector<std::string> changed_ids = [&] {
        std::vector<std::string> ids;
        for (const auto& c : delta->changed) ids.push_back(c.id);
        return ids;
    }();
    EXPECT_EQ(changed_ids, (std::vector<std::string>{created[10], created[20], fresh}));
    // The change carries the key the item has after the edit, so it can be used for a following
    // update.
    EXPECT_EQ(delta->changed[0].change_key, server_.item(created[10])->change_key);
    EXPECT_EQ(delta->deleted, (std::vector<std::string>{created[30], short_lived}));
    EXPECT_NE(delta->checkpoint, full->checkpoint);

    // The checkpoint of the delta covers all it reported: going on from there finds nothing, so no
    // change is delivered twice.
    auto quiet = sync(inbox, delta->checkpoint);
    ASSERT_TRUE(quiet.has_value());
    EXPECT_TRUE(quiet->changed.empty());
    EXPECT_TRUE(quiet->deleted.empty());

    // A checkpoint is tied to the folder it was made for. Using it for another gives an error
    // instead of a mixture of two folders' changes.
    auto other = sync(server_.folder_id("drafts"), delta->checkpoint);
    EXPECT_EQ(protocol_text(other.error()), texts::kCheckpointOtherFolder);
}

TEST_P(EwsAgainstFake, AnInvalidSyncStateIsAConflictAndTheSyncStartsAgain) {
    const auto inbox = server_.folder_id("inbox");
    for (int i = 0; i < 3; ++i) server_.add_item(inbox, "Message");
    sign_in();
    auto first = sync(inbox, std::nullopt);
    ASSERT_TRUE(first.has_value());
    // The checkpoint the client holds is now unknown to the server, although the items are
    // unchanged.
    server_.forget_sync_states();
    auto stale = sync(inbox, first->checkpoint);
    ASSERT_FALSE(stale.has_value());
    // Conflict tells the caller that the checkpoint is of no more use. The synchronisation does
    // not start over by itself; the caller does that by passing no checkpoint, and then gets all
    // three items again.
    EXPECT_EQ(stale.error().kind(), ProviderErrorKind::Conflict);
    auto again = sync(inbox, std::nullopt);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->changed.size(), 3U);
}

TEST_P(EwsAgainstFake, ReadsItemIdsWrittenWithStartAndEndTags) {
    const auto inbox = server_.folder_id("inbox");
    const auto a = server_.add_item(inbox, "A");
    const auto b = server_.add_item(inbox, "B");
    sign_in();
    // Turned on after the sign-in, so it is the item answers below that have the longer tag form.
    server_.start_end_item_ids(true);
    auto synced = sync(inbox, std::nullopt, ews_summary_properties());
    ASSERT_TRUE(synced.has_value()) << contracts::provider_error_message(synced.error());
    EXPECT_EQ(synced->changed.size(), 2U);
    // With a shape given, the items come along with the ids, so both lists have two entries.
    EXPECT_EQ(synced->items.size(), 2U);

    const auto archive = server_.add_folder(server_.folder_id("msgfolderroot"), "Archive");
    const std::vector<contracts::RemoteRef> refs{folder_ref(a)};
    // The third argument chooses between the two operations: false moves, and true, as in the next
    // test, copies.
    auto moved = provider_->move_copy_items(refs, folder_ref(archive), false, {});
    ASSERT_FALSE(moved.error.has_value()) << contracts::provider_error_message(*moved.error);
    ASSERT_EQ(moved.done.size(), 1U);
    // The reference in done holds the id and change key the item has in the target folder, and
    // those are what later calls must use.
    EXPECT_EQ(server_.item_ids(archive), std::vector<std::string>{moved.done[0].remote_id});
    EXPECT_EQ(moved.done[0].remote_rev, server_.item(moved.done[0].remote_id)->change_key);
}

TEST_P(EwsAgainstFake, ACopyThatFailsMidwayReturnsWhatItDidAndItsReplayCopiesNothingTwice) {
    const auto inbox = server_.folder_id("inbox");
    std::vector<contracts::RemoteRef> refs;
    for (int i = 0; i < 4; ++i) refs.push_back(folder_ref(server_.add_item(inbox, "M" + std::to_string(i))));
    const auto archive = server_.add_folder(server_.folder_id("msgfolderroot"), "Archive");
    sign_in();
    // Two items go through and the third is refused, so the call ends with one error and two items
    // done.
    server_.fail_moves_after(2);
    auto first = provider_->move_copy_items(refs, folder_ref(archive), true, {});
    ASSERT_TRUE(first.error.has_value());
    EXPECT_EQ(first.error->kind(), ProviderErrorKind::Throttled);
    // The finished part is returned beside the error; with the error alone the caller could not
    // know that two copies exist.
    EXPECT_EQ(first.done.size(), 2U);
    EXPECT_EQ(server_.item_ids(archive).size(), 2U);

    // The caller may repeat the whole list. The two items already copied are left out, so the
    // archive ends with four items and not six.
    auto replay = provider_->copy_messages(refs, folder_ref(archive), {});
    ASSERT_TRUE(replay.has_value()) << contracts::provider_error_message(replay.error());
    EXPECT_EQ(server_.item_ids(archive).size(), 4U);
    EXPECT_EQ(server_.requests("CopyItem"), 5U);  // 3 in the first call (the last refused), 2 in the replay
    EXPECT_EQ(server_.item_ids(inbox).size(), 4U);

    // The reference belongs to account 1 and the provider to account 42, so it is refused with an
    // Auth error.
    const std::vector<contracts::RemoteRef> foreign{{contracts::LocalId{1}, "x", std::nullopt}};
    EXPECT_EQ(provider_->move_messages(foreign, folder_ref(archive), {}).error().kind(), ProviderErrorKind::Auth);
}

TEST_P(EwsAgainstFake, GetsItemsInBatchesAndFindsThemInPages) {
    const auto inbox = server_.folder_id("inbox");
    std::vector<std::string> ids;
    for (int i = 0; i < 1100; ++i) ids.push_back(server_.add_item(inbox, "M"));
    sign_in();
    const auto& session = connection()->transport;
    server_.delete_item(ids[1]);
    const std::vector<std::string> three{ids[0], ids[1], ids[2]};
    // The result has one place for each id asked for, in the same order. The deleted item leaves
    // its place empty and does not fail the others, so a caller can match results to ids by
    // position.
    auto batch = ews_get_item_list(session, kIdOnlyShape, three, {});
    ASSERT_TRUE(batch.has_value()) << contracts::provider_error_message(batch.error());
    ASSERT_EQ(batch->size(), 3U);
    EXPECT_TRUE((*batch)[0].has_value());
    EXPECT_FALSE((*batch)[1].has_value());
    EXPECT_EQ(*(*batch)[2]->children.front().attribute("Id"), ids[2]);

    // 33 ids are more than one batch may hold. The unchanged request count shows that the refusal
    // comes before anything is sent.
    const std::vector<std::string> too_many(33, ids[0]);
    const auto before = server_.requests("GetItem");
    EXPECT_EQ(protocol_text(ews_get_items(session, kIdOnlyShape, too_many, {}).error()), texts::kBatchTooLarge);
    EXPECT_EQ(server_.requests("GetItem"), before);

    std::set<std::string> found;
    std::uint32_t offset = 0;
    for (;;) {
        // Asks for 1000 items, but a page holds 512 at most. The loop must therefore go on from
        // next_offset and not add up the number it asked for.
        auto page = ews_find_items(session, inbox, {}, offset, 1000, {});
        ASSERT_TRUE(page.has_value()) << contracts::provider_error_message(page.error());
        EXPECT_LE(page->items.size(), 512U);
        for (const auto& item : page->items) found.insert(*item.children.front().attribute("Id"));
        if (page->includes_last_item) break;
        offset = page->next_offset;
    }
    // 1100 items less the deleted one make 1099, found in pages of 512, 512 and 75. As the ids go
    // into a set, an item listed twice would not make up for one that was missed.
    EXPECT_EQ(found.size(), 1099U);
    EXPECT_EQ(server_.requests("FindItem"), 3U);
}

TEST_P(EwsAgainstFake, ReadsUpdatesAndDeletesSingleItems) {
    const auto inbox = server_.folder_id("inbox");
    const auto message = server_.add_item(inbox, "Hello");
    const auto appointment = server_.add_item(inbox, "Meeting");
    const auto odd_message = server_.add_item(inbox, "Odd");
    server_.make_calendar_item(appointment);
    // Reading full properties fails for these two items. One is a calendar item and the other an
    // ordinary message, which is what separates the two outcomes below.
    server_.refuse_properties_of(appointment);
    server_.refuse_properties_of(odd_message);
    sign_in();
    const auto& session = connection()->transport;

    // With true the item's MIME content is fetched too, as the comparison with the server's copy
    // shows.
    auto item = ews_get_item(session, message, true, {});
    ASSERT_TRUE(item.has_value()) << contracts::provider_error_message(item.error());
    EXPECT_EQ(*ews_item_mime_content(*item), server_.item(message)->mime);
    EXPECT_EQ(ews_get_item(session, "gone", false, {}).error().kind(), ProviderErrorKind::NotFound);

    // The reference has an id but no change key; fetching fills in the current one, which the
    // update further down depends on.
    auto fetched = ews_fetch_item(kAccount, session, folder_ref(message), {});
    ASSERT_TRUE(fetched.has_value());
    EXPECT_EQ(fetched->remote_rev, server_.item(message)->change_key);
    const auto before = server_.requests("GetItem");
    EXPECT_EQ(*ews_fetch_item(kAccount, session, *fetched, {}), *fetched);  // a change key needs no request
    EXPECT_EQ(server_.requests("GetItem"), before);

    // A refused summary property: a calendar item is taken from its ids-only read, a message keeps the refusal.
    const std::vector<std::string> two{message, appointment};
    auto summaries = ews_get_message_items(session, two, {});
    ASSERT_TRUE(summaries.has_value()) << contracts::provider_error_message(summaries.error());
    EXPECT_EQ((*summaries)[0]->name, "Message");
    EXPECT_EQ((*summaries)[1]->name, "CalendarItem");
    const std::vector<std::string> odd{odd_message};
    EXPECT_EQ(protocol_text(ews_get_message_items(session, odd, {}).error()),
              "EWS rejected the operation: ErrorInvalidPropertyRequest");

    const std::string subject = "<t:SetItemField><t:FieldURI FieldURI=\"item:Subject\"/><t:Message><t:Subject>New"
                                "</t:Subject></t:Message></t:SetItemField>";
    EXPECT_EQ(ews_update_item(session, folder_ref(message), subject, false, {}).error().kind(),
              ProviderErrorKind::Conflict);  // no change key: nothing sent
    EXPECT_EQ(server_.requests("UpdateItem"), 0U);
    // Succeeds because the reference now carries the current change key. The server gives the item
    // a new key with the change, so the same reference cannot be used a second time.
    auto updated = ews_update_item(session, *fetched, subject, false, {});
    ASSERT_TRUE(updated.has_value()) << contracts::provider_error_message(updated.error());
    EXPECT_EQ(server_.item(message)->subject, "New");
    EXPECT_EQ(ews_update_item(session, *fetched, subject, false, {}).error().kind(),
              ProviderErrorKind::Conflict);  // the old change key is stale now

    EXPECT_TRUE(ews_delete_item(kAccount, session, "Message", folder_ref(message), false, {}).has_value());
    // The item has moved to Deleted Items under another id. The old id is therefore gone, and
    // deleting by it again gives NotFound.
    EXPECT_FALSE(server_.item(message).has_value());
    EXPECT_EQ(server_.item_ids(server_.folder_id("deleteditems")).size(), 1U);
    EXPECT_EQ(ews_delete_item(kAccount, session, "Message", folder_ref(message), false, {}).error().kind(),
              ProviderErrorKind::NotFound);
}

TEST_P(EwsAgainstFake, ListsTheFoldersOfOneClass) {
    server_.add_folder(server_.folder_id("calendar"), "Holidays", "IPF.Appointment", "CalendarFolder");
    // This class merely begins with the one asked for. The folder is not in the result, so the
    // class must match in full and not as a prefix.
    server_.add_folder(server_.folder_id("msgfolderroot"), "Birthdays", "IPF.Appointment.Birthday", "CalendarFolder");
    sign_in();
    auto calendars = ews_list_class_folders(kAccount, *connection(), "IPF.Appointment", {});
    ASSERT_TRUE(calendars.has_value()) << contracts::provider_error_message(calendars.error());
    ASSERT_EQ(calendars->size(), 2U);
    // The mailbox's own calendar is listed along with the added one, which is found although it
    // lies below it and not directly under the root.
    EXPECT_EQ((*calendars)[0].name, "Calendar");
    EXPECT_EQ((*calendars)[0].remote.remote_id, server_.folder_id("calendar"));
    EXPECT_EQ((*calendars)[1].name, "Holidays");
    EXPECT_TRUE((*calendars)[1].writable);
}

TEST_P(EwsAgainstFake, AStopRequestEndsTheStepBeforeTheNextRequest) {
    const auto inbox = server_.folder_id("inbox");
    // 600 items would need two pages of 512, so there would be real work to stop.
    for (int i = 0; i < 600; ++i) server_.add_item(inbox, "M");
    sign_in();
    std::stop_source stop;
    // The stop is asked for before the call, and the request count of zero shows that it is
    // checked ahead of the first page too.
    stop.request_stop();
    auto stopped = ews_sync_folder_items(kAccount, *connection(), folder_ref(inbox), std::nullopt, std::nullopt,
                                         stop.get_token());
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().kind(), ProviderErrorKind::Network);
    EXPECT_EQ(server_.requests("SyncFolderItems"), 0U);
}

TEST_P(EwsAgainstFake, ThrottlingCarriesTheServersBackOff) {
    sign_in();
    // One request is answered as busy, with a back-off of 2500 milliseconds. The flag checked
    // below tells the caller that this delay is the server's own.
    server_.busy(1, 2500);
    auto busy = ews_find_items(connection()->transport, server_.folder_id("inbox"), {}, 0, 10, {});
    ASSERT_FALSE(busy.has_value());
    const auto* throttled = busy.error().get_if<ProviderError::Throttled>();
    ASSERT_NE(throttled, nullptr);
    EXPECT_EQ(throttled->retry_after, std::chrono::milliseconds(2500));
    EXPECT_TRUE(throttled->retry_after_from_server);
    EXPECT_TRUE(pauses_->seen.empty());  // a throttled read is not retried here: the engine waits

    // Here the refusal comes from HTTP and not from an EWS answer. Retry-After counts in seconds,
    // so 120 becomes two minutes, and the status and host are passed on as well.
    server_.queue_replies({quillpost::testing::TestReply{503, {{"Retry-After", "120"}}, "busy", {}, false, {}, 0}});
    auto unavailable = ews_find_items(connection()->transport, server_.folder_id("inbox"), {}, 0, 10, {});
    const auto* http = unavailable.error().get_if<ProviderError::Throttled>();
    ASSERT_NE(http, nullptr);
    EXPECT_EQ(http->retry_after, std::chrono::seconds(120));
    EXPECT_EQ(http->status, 503);
    EXPECT_EQ(http->host, "127.0.0.1");
}

TEST_P(EwsAgainstFake, ReadsAreRetriedAfterNetworkFailuresAndWritesAreNot) {
    const auto inbox = server_.folder_id("inbox");
    const auto item = server_.add_item(inbox, "M");
    sign_in();
    auto cut = [] {
        quillpost::testing::TestReply reply;
        // Announces 5000 bytes but ends after six, which the client sees as a connection broken
        // off in the middle of an answer.
        reply.raw = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 5000\r\n\r\n<s:Env";
        return reply;
    };
    // Two broken answers and then the fake's normal one: the read succeeds at the third attempt.
    server_.queue_replies({cut(), cut()});
    auto read = ews_find_items(connection()->transport, inbox, {}, 0, 10, {});
    ASSERT_TRUE(read.has_value()) << contracts::provider_error_message(read.error());
    // One pause before each repeat, the second twice as long as the first.
    EXPECT_EQ(pauses_->seen, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(250),
                                                                     std::chrono::milliseconds(500)}));

    // A move whose answer is lost may have been carried out, so it is not repeated: a single
    // broken answer is enough to make it fail.
    server_.queue_replies({cut()});
    const auto archive = server_.add_folder(server_.folder_id("msgfolderroot"), "Archive");
    const std::vector<contracts::RemoteRef> refs{folder_ref(item)};
    auto move = provider_->move_copy_items(refs, folder_ref(archive), false, {});
    ASSERT_TRUE(move.error.has_value());
    EXPECT_EQ(move.error->kind(), ProviderErrorKind::Network);
    // Still the two pauses of the read above; the move added none.
    EXPECT_EQ(pauses_->seen.size(), 2U);
    EXPECT_EQ(server_.requests("MoveItem"), 0U);  // the cut answer stood in for the one attempt
}

TEST_P(EwsAgainstFake, MapsHttpStatuses) {
    sign_in();
    using quillpost::testing::TestReply;
    // The replies are used up in this order, one for each call below, so the calls must keep the
    // same order.
    server_.queue_replies({TestReply{302, {{"Location", "https://elsewhere.example/"}}, "", {}, false, {}, 0},
                           TestReply{404, {}, "", {}, false, {}, 0}, TestReply{403, {}, "", {}, false, {}, 0},
                           TestReply{500, {{"Content-Type", "text/html"}}, "<html><body>oops</body></html>", {},
                                     false, {}, 0}});
    const auto& session = connection()->transport;
    const auto inbox = server_.folder_id("inbox");
    // The redirect is reported and not followed, so the credentials do not go to the other host.
    EXPECT_EQ(protocol_text(ews_find_items(session, inbox, {}, 0, 1, {}).error()), texts::kRedirected);
    EXPECT_EQ(protocol_text(ews_find_items(session, inbox, {}, 0, 1, {}).error()), "EWS returned HTTP 404");
    EXPECT_EQ(ews_find_items(session, inbox, {}, 0, 1, {}).error(),
              ProviderError(ProviderError::Auth{contracts::AuthReason::PermissionDenied}));
    // The body of an HTTP 500 is still read, since SOAP sends its faults with that status. This
    // one is HTML, so the error speaks of the missing envelope and not of the status.
    EXPECT_EQ(protocol_text(ews_find_items(session, inbox, {}, 0, 1, {}).error()), texts::kExpectedEnvelope);
}

// The function gives each run a readable suffix, Basic or Ntlm, in place of a number.
INSTANTIATE_TEST_SUITE_P(Auth, EwsAgainstFake, ::testing::Values(FakeAuth::Basic, FakeAuth::Ntlm),
                         [](const ::testing::TestParamInfo<FakeAuth>& param) {
                             return param.param == FakeAuth::Basic ? "Basic" : "Ntlm";
                         });

// Once, with Basic: a 128 MiB answer is slow to make and the sign-in plays no part.
class EwsAnswerLimit : public EwsAgainstFake {};

TEST_P(EwsAnswerLimit, RefusesAnAnswerOverTheSizeLimit) {
    sign_in();
    const auto before = *provider_->received_bytes();
    // One byte more than the limit allows.
    server_.oversized_answer(kMaxResponseBytes + 1);
    auto answer = ews_find_items(connection()->transport, server_.folder_id("inbox"), {}, 0, 10, {});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), ProviderError(ProviderError::TooLarge{kMaxResponseBytes}));
    // The bytes of a refused answer are counted too, so the counter shows the traffic and not just
    // what was accepted.
    EXPECT_GT(*provider_->received_bytes(), before + kMaxResponseBytes);
    // The next exchange runs on a fresh connection and succeeds.
    EXPECT_TRUE(ews_find_items(connection()->transport, server_.folder_id("inbox"), {}, 0, 10, {}).has_value());
}

// An answer that passes the element limit early is refused there: its transfer stops, the 64 MiB after it are never
// read, and the next exchange runs on a fresh connection.
TEST_P(EwsAnswerLimit, StopsReadingAnAnswerOnceItPassesTheElementLimit) {
    sign_in();
    const auto before = *provider_->received_bytes();
    std::string body = "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>";
    // Four bytes for each "<a/>", then the 64 MiB of padding, then 64 bytes with room for the
    // closing tags. Reserving it all at once avoids copying the large text as it grows.
    body.reserve(body.size() + 4 * (kMaxXmlElements + 1) + (64U << 20) + 64);
    // The loop runs up to and including the limit, so the small elements alone are one too many.
    for (std::size_t i = 0; i <= kMaxXmlElements; ++i) body += "<a/>";
    const std::size_t limit_passed_at = body.size();
    // Blanks add size but no elements, so whatever is read beyond this point is read after the
    // limit was passed.
    body.append(64U << 20, ' ');
    body += "</s:Body></s:Envelope>";
    quillpost::testing::TestReply reply;
    reply.raw = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body;
    server_.queue_replies({std::move(reply)});
    auto answer = ews_find_items(connection()->transport, server_.folder_id("inbox"), {}, 0, 10, {});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(protocol_text(answer.error()), texts::kXmlLimits);
    // The 4 MiB leave room for headers and data already under way when the transfer stops. That is
    // far below the 64 MiB of padding, so reading the answer to its end would fail here.
    EXPECT_LT(*provider_->received_bytes() - before, limit_passed_at + (4U << 20));
    EXPECT_TRUE(ews_find_items(connection()->transport, server_.folder_id("inbox"), {}, 0, 10, {}).has_value());
}

// A derived fixture does not take over the instantiations of its base, so it needs this one of its
// own.
INSTANTIATE_TEST_SUITE_P(Auth, EwsAnswerLimit, ::testing::Values(FakeAuth::Basic),
                         [](const ::testing::TestParamInfo<FakeAuth>&) { return "Basic"; });

TEST(EwsSession, RefusesEndpointsAndCredentialsBeforeAnyRequest) {
    const std::string good = "https://mail.contoso.example/EWS/Exchange.asmx";
    EXPECT_TRUE(ews_session_new(good, "alice", "pw", {}).has_value());
    // The scheme may be in capitals and a port may be given; neither breaks the rule for
    // addresses.
    EXPECT_TRUE(ews_session_new("HTTPS://mail.contoso.example:8443/EWS/Exchange.asmx", "alice", "pw", {}).has_value());
    // One departure each: no TLS, the path in the wrong case, a query, an empty query, a fragment,
    // and credentials inside the address.
    for (std::string_view url :
         {"http://mail.contoso.example/EWS/Exchange.asmx", "https://mail.contoso.example/ews/exchange.asmx",
          "https://mail.contoso.example/EWS/Exchange.asmx?x=1", "https://mail.contoso.example/EWS/Exchange.asmx?",
          "https://mail.contoso.example/EWS/Exchange.asmx#f", "https://bob:pw@mail.contoso.example/EWS/Exchange.asmx"}) {
        auto session = ews_session_new(url, "alice", "pw", {});
        ASSERT_FALSE(session.has_value()) << url;
        EXPECT_EQ(protocol_text(session.error()), texts::kUrlRule) << url;
    }
    // Text that is no address at all gets a different error from a well-formed address that breaks
    // the rule.
    EXPECT_EQ(protocol_text(ews_session_new("not a url", "alice", "pw", {}).error()), texts::kInvalidAddress);
    // Blanks alone, a tab, a line break, and U+0085, a control character written as two bytes in
    // UTF-8. The last literal is split because the hex escape would otherwise take in the letters
    // "ce" as further digits.
    for (std::string_view user : {"   ", "ali\tce", "ali\nce", "ali\xC2\x85" "ce"})
        EXPECT_EQ(ews_session_new(good, std::string(user), "pw", {}).error(), contracts::sign_in_required()) << user;
    EXPECT_EQ(ews_session_new(good, "alice", "", {}).error(), contracts::sign_in_required());
}

TEST(EwsSession, TransportFailuresSayWhatFailed) {
    // In the user's words, without the transport's numbers.
    EXPECT_EQ(ews_transport_error(6),
              ProviderError(ProviderError::Network{"Exchange could not resolve the server"}));
    EXPECT_EQ(ews_transport_error(7),
              ProviderError(ProviderError::Network{"Exchange could not connect to the server"}));
    EXPECT_EQ(ews_transport_error(28), ProviderError(ProviderError::Network{"Exchange timed out"}));
    EXPECT_EQ(ews_transport_error(56), ProviderError(ProviderError::Network{"Exchange connection interrupted"}));
    // This failure and the next come as Protocol errors with a text of their own, unlike the
    // Network errors above.
    EXPECT_EQ(protocol_text(ews_transport_error(60)), texts::kCertificateFailed);
    EXPECT_EQ(protocol_text(ews_transport_error(94)), texts::kNegotiationFailed);
    // Gives the same error as a wrong password, so a caller needs one way of handling both.
    EXPECT_EQ(ews_transport_error(67), contracts::sign_in_required());
    EXPECT_EQ(ews_transport_error(4).kind(), ProviderErrorKind::Unsupported);
}

TEST(EwsSession, OnlyReadingOperationsAreRepeatable) {
    EXPECT_TRUE(ews_request_is_retryable(ews_envelope("<m:GetItem/>")));
    EXPECT_TRUE(ews_request_is_retryable(ews_sync_folder_items_request("F", std::nullopt, kIdOnlyShape)));
    // Sending a copy again could make a second one, so after a lost answer it must not be repeated
    // by itself.
    EXPECT_FALSE(ews_request_is_retryable(*ews_move_copy_request("I", "F", true)));
    EXPECT_FALSE(ews_request_is_retryable(ews_envelope("<t:GetItem/>")));  // not in the messages namespace
    // A request whose operation cannot be found counts as not repeatable, which is the cautious
    // answer when it might change something.
    EXPECT_FALSE(ews_request_is_retryable("<broken"));
    // Another envelope than ours is read as XML to find its operation.
    EXPECT_TRUE(ews_request_is_retryable(
        "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body><x:FindFolder "
        "xmlns:x=\"http://schemas.microsoft.com/exchange/services/2006/messages\"/></e:Body></e:Envelope>"));
    // The whole name has to match: GetItemX begins like a reading operation but is not one.
    EXPECT_FALSE(ews_request_is_retryable(ews_envelope("<m:GetItemX/>")));
}

TEST(EwsProviderChecks, RefusesOtherAccountsAndCredentials) {
    EwsProvider provider(kAccount, {});
    contracts::AccountSettings settings;
    // The settings have no address either, yet the error names the account kind, so the kind is
    // checked first.
    settings.kind = contracts::AccountKind::Imap;
    EXPECT_EQ(protocol_text(provider.check_connection(contracts::CredentialsPassword{"a", "b"}, settings, {}).error()),
              texts::kExpectedEwsAccount);
    settings.kind = contracts::AccountKind::ExchangeEws;
    // The address is still missing here, but the credentials are refused before it is looked at.
    // The missing address is reported once both the kind and the credentials fit.
    EXPECT_EQ(provider.check_connection(contracts::CredentialsBearer{"token"}, settings, {}).error(),
              contracts::sign_in_required());
    EXPECT_EQ(protocol_text(provider.check_connection(contracts::CredentialsPassword{"a", "b"}, settings, {}).error()),
              texts::kUrlMissing);
}

}  // namespace provider_fake_test
}  // namespace quillpost::ews
