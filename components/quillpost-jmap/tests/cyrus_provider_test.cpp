// The JMAP frame against a real Cyrus: discovery, the connection check, own and shared accounts with their
// mailboxes, and the server's own refusals.

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <map>
#include <span>
#include <vector>

#include "folders.hpp"
#include "identifiers.hpp"
#include "peer/cyrus.hpp"
#include "quillpost/jmap/discovery.hpp"
#include "quillpost/jmap/jmap_provider.hpp"
#include "texts.hpp"
#include "validation.hpp"

namespace quillpost::jmap {
namespace cyrus_provider_test {

using contracts::AuthReason;
using contracts::FolderRole;
using contracts::JsonValue;
using contracts::LocalId;
using contracts::ProviderError;
using contracts::RemoteFolder;

// Signs in to a live Cyrus and checks what the provider and the JMAP calls beneath it make of its
// answers. Each test builds its own provider, and check_connection has to succeed before session()
// gives the connection that jmap_api_call and jmap_download_message work on. The peer's ports and
// certificate authority are read once, on first use, and shared by the tests. Most tests only read
// as alice, whose data must be as the server was set up; the one on batches fills hank's Inbox and
// destroys two of his messages.
const testing::CyrusPeer& peer() {
    static const testing::CyrusPeer cyrus = testing::read_cyrus_peer(QUILLPOST_CYRUS_PEER_STATE);
    return cyrus;
}

JmapHttpOptions http_options() {
    JmapHttpOptions options;
    // The server's certificate is signed by the peer's own authority, so without this anchor the
    // TLS connection would be refused.
    options.extra_trust_anchors_pem = {peer().ca_pem};
    // The address's domain "localhost" is served on the default port by this Cyrus.
    options.connect_to = {"localhost:443:127.0.0.1:" + std::to_string(peer().https_port)};
    // Two retries a millisecond apart keep a test that meets a failing host from waiting.
    options.retry_delays = {std::chrono::milliseconds(1), std::chrono::milliseconds(1)};
    return options;
}

// Naming the session URL outright lets a test sign in without running discovery first.
contracts::AccountSettings settings(const std::string& session_url) {
    return jmap_account_settings("alice@localhost", {{"jmap_session_url", session_url}});
}

contracts::Credentials password(std::string user, std::string secret) {
    return contracts::CredentialsPassword{std::move(user), std::move(secret)};
}

const std::stop_token kNoCancel;

TEST(CyrusJmap, DiscoveryFromAnAddressFindsTheSession) {
    JmapDiscoveryOptions options;
    options.http = http_options();
    // Nothing answers for the domain file (no such host here), and no DNS is asked.
    options.http.connect_to.push_back("autoconfig.localhost:443:127.0.0.1:1");
    auto found = discover_jmap_workspace("alice@localhost", options, kNoCancel);
    ASSERT_TRUE(found) << contracts::provider_error_message(found.error());
    // The result has two levels: an error, or a success that may still hold no match. Both must be
    // checked before the double dereference below.
    ASSERT_TRUE(found->has_value());
    const WorkspaceMatch& match = **found;
    EXPECT_EQ(match.needs, (std::vector<std::string>{"password"}));
    EXPECT_EQ(match.settings.kind, contracts::AccountKind::Ruzuvir);
    // Cyrus moves the well-known location to its JMAP path; the URL kept is the one that answered.
    EXPECT_EQ(match.settings.endpoints.at("jmap_session_url"), "https://localhost/jmap");

    // The found settings sign in.
    auto provider = make_jmap_provider(LocalId(1), JmapProviderOptions{http_options()});
    // The URL found names no port, so this sign-in relies on the same port mapping in
    // http_options() that discovery used.
    auto report = provider->check_connection(password("alice", "secret"), match.settings, kNoCancel);
    ASSERT_TRUE(report) << contracts::provider_error_message(report.error());
}

TEST(CyrusJmap, ConnectionCheckWithTheRightAndAWrongPassword) {
    auto provider = make_jmap_provider(LocalId(1), JmapProviderOptions{http_options()});
    EXPECT_EQ(provider->session().error(), ProviderError::Auth{AuthReason::SignInRequired});
    // Before any sign-in the capabilities are an empty set and not an error, unlike the session
    // just above.
    EXPECT_EQ(*provider->capabilities(kNoCancel), contracts::CapabilitySet{});

    auto report = provider->check_connection(password("alice", "secret"), settings(peer().url("/jmap/")), kNoCancel);
    ASSERT_TRUE(report) << contracts::provider_error_message(report.error());
    EXPECT_TRUE(report->capabilities.mail);
    EXPECT_TRUE(report->capabilities.mail_import);
    EXPECT_TRUE(report->capabilities.shared_mailboxes);  // bob shares a folder with alice
    EXPECT_FALSE(report->capabilities.calendar);
    // With its relay answering, Cyrus offers alice submission, and her one identity: without an address, since her
    // user name is not one.
    ASSERT_EQ(report->identities.size(), 1u);
    EXPECT_EQ(report->identities[0].email, "");
    // This is 100 * 1024 * 1024 bytes, or 100 MiB, so the size reported is lower than what the
    // server itself would take.
    EXPECT_EQ(report->capabilities.max_message_size, 104857600u);  // Cyrus allows 1 GiB uploads
    EXPECT_EQ(*provider->capabilities(kNoCancel), report->capabilities);
    EXPECT_EQ(provider->server_host(kNoCancel), "localhost");
    auto connection = provider->session();
    ASSERT_TRUE(connection);
    EXPECT_EQ((*connection)->session.account_id, "alice");
    EXPECT_EQ((*connection)->session.api_url.href(), peer().url("/jmap/"));
    EXPECT_EQ((*connection)->session.max_objects_in_get, 200u);

    // The check runs on the provider that has just signed in. A failed check must drop the earlier
    // sign-in, so the session and the capabilities go back to what they were before the first one.
    auto refused = provider->check_connection(password("alice", "wrong"), settings(peer().url("/jmap/")), kNoCancel);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ProviderError::Auth{AuthReason::SignInRequired});
    EXPECT_EQ(provider->session().error(), ProviderError::Auth{AuthReason::SignInRequired});
    EXPECT_EQ(*provider->capabilities(kNoCancel), contracts::CapabilitySet{});
}

TEST(CyrusJmap, ARedirectIsNotFollowedWithCredentials) {
    auto provider = make_jmap_provider(LocalId(1), JmapProviderOptions{http_options()});
    // This is the location that discovery follows to the JMAP path. Given as the session URL it is
    // requested with the password, and there the redirect has to end in an error.
    auto report =
        provider->check_connection(password("alice", "secret"), settings(peer().url("/.well-known/jmap")), kNoCancel);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error(), contracts::protocol_error(texts::kRedirectRefused));
}

// Every mailbox of every account of the session, as the folder list shows them.
std::map<std::string, RemoteFolder> list_folders(const JmapConnection& connection, LocalId local) {
    std::map<std::string, RemoteFolder> folders;
    for (const auto& account : connection.session.accounts) {
        // Arguments without "ids" ask for all mailboxes of the account.
        auto answer =
            jmap_api_call(connection, account.id, "Mailbox/get", JsonValue(JsonValue::Object{}), {}, kNoCancel);
        EXPECT_TRUE(answer) << account.id << ": " << contracts::provider_error_message(answer.error());
        if (!answer) continue;
        const auto& list = *answer->find("list")->if_array();
        // The table is filled in a loop of its own because a folder's path is built from its
        // parents' names, and a parent may come later in the list. It holds pointers into
        // `answer`, which therefore has to outlive it.
        MailboxTable table;
        for (const auto& mailbox : list) table.emplace(*mailbox.find("id")->if_string(), &mailbox);
        for (const auto& mailbox : list) {
            auto folder = jmap_mailbox_folder(local, account, table, mailbox);
            EXPECT_TRUE(folder) << contracts::provider_error_message(folder.error());
            if (folder) folders.emplace(folder->full_path, *folder);
        }
    }
    return folders;
}

TEST(CyrusJmap, OwnAndSharedMailboxesWithRolesAndRights) {
    auto provider = make_jmap_provider(LocalId(3), JmapProviderOptions{http_options()});
    ASSERT_TRUE(provider->check_connection(password("alice", "secret"), settings(peer().url("/jmap/")), kNoCancel));
    auto connection = *provider->session();
    ASSERT_EQ(connection->session.accounts.size(), 2u);
    EXPECT_EQ(connection->session.accounts[0].id, "alice");
    EXPECT_TRUE(connection->session.accounts[0].personal);
    EXPECT_EQ(connection->session.accounts[1].id, "bob");
    EXPECT_FALSE(connection->session.accounts[1].personal);

    auto folders = list_folders(*connection, LocalId(3));
    // operator[] on a map adds an empty folder for a missing name, so presence is asserted first.
    // For the other names a missing folder shows up as a wrong role.
    ASSERT_TRUE(folders.contains("Inbox"));
    EXPECT_EQ(folders["Inbox"].role, FolderRole::Inbox);
    EXPECT_EQ(folders["Drafts"].role, FolderRole::Drafts);
    EXPECT_EQ(folders["Sent"].role, FolderRole::Sent);
    EXPECT_EQ(folders["Trash"].role, FolderRole::Trash);
    EXPECT_TRUE(folders["Inbox"].can_write);
    EXPECT_FALSE(folders["Inbox"].is_shared);
    // The number is the length of the account id that follows: 5 for alice here, 3 for bob below.
    EXPECT_TRUE(folders["Inbox"].remote.remote_id.starts_with("j1:5:alice:"));

    ASSERT_TRUE(folders.contains("Shared Folders/bob/Team")) << folders.size();
    // References into a std::map stay valid when entries are added, so the later lookups with
    // operator[] do not disturb `team`.
    const RemoteFolder& team = folders["Shared Folders/bob/Team"];
    EXPECT_TRUE(team.is_shared);
    EXPECT_EQ(team.owner, "bob");
    // The parent is the level that stands for bob himself: its id ends with the account and names
    // no mailbox.
    EXPECT_EQ(team.parent->remote_id, "jv:3:bob");
    EXPECT_TRUE(team.can_mark_seen);
    EXPECT_FALSE(team.can_write);
    EXPECT_FALSE(team.can_add_items);
    const RemoteFolder& plans = folders["Shared Folders/bob/Team/Plans"];
    EXPECT_EQ(plans.parent, team.remote);
    // Rights belong to each mailbox and are not taken from the parent: alice may write in Plans
    // although Team, which holds it, is read-only to her. Writing does not include renaming.
    EXPECT_TRUE(plans.can_write);
    EXPECT_TRUE(plans.can_add_items);
    EXPECT_TRUE(plans.can_remove_items);
    EXPECT_FALSE(plans.can_rename);
    // bob's own folders that he did not share stay out of sight.
    EXPECT_FALSE(folders.contains("Shared Folders/bob/Inbox"));
}

TEST(CyrusJmap, ServerRefusalsReadAsProviderErrors) {
    auto provider = make_jmap_provider(LocalId(1), JmapProviderOptions{http_options()});
    ASSERT_TRUE(provider->check_connection(password("alice", "secret"), settings(peer().url("/jmap/")), kNoCancel));
    auto connection = *provider->session();
    auto unknown = jmap_api_call(*connection, "alice", "Nothing/get", JsonValue(JsonValue::Object{}), {}, kNoCancel);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), ProviderError::Unsupported{"JMAP server method"});
    auto missing = jmap_api_call(*connection, "alice", "Mailbox/get",
                                 JsonValue(JsonValue::Object{{"ids", JsonValue(JsonValue::Array{JsonValue("nope")})}}),
                                 {}, kNoCancel);
    // An id the server does not know does not fail the call; it comes back in "notFound", so
    // callers have to look there.
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing->find("notFound"), JsonValue(JsonValue::Array{JsonValue("nope")}));
    auto foreign = jmap_api_call(*connection, "carol", "Mailbox/get", JsonValue(JsonValue::Object{}), {}, kNoCancel);
    EXPECT_EQ(foreign.error(), ProviderError::Auth{AuthReason::PermissionDenied});
    // With no expected size given, the only thing that can be wrong here is the blob id.
    auto no_download = jmap_download_message(*connection, "alice", "Gnothere", std::nullopt, kNoCancel);
    ASSERT_FALSE(no_download);
    EXPECT_EQ(no_download.error(), ProviderError::NotFound{});
}

TEST(CyrusJmap, AMessageDownloadsWithTheSizeTheServerGave) {
    auto provider = make_jmap_provider(LocalId(1), JmapProviderOptions{http_options()});
    ASSERT_TRUE(provider->check_connection(password("alice", "secret"), settings(peer().url("/jmap/")), kNoCancel));
    auto connection = *provider->session();
    auto query = jmap_api_call(*connection, "alice", "Email/query", JsonValue(JsonValue::Object{}), {}, kNoCancel);
    ASSERT_TRUE(query) << contracts::provider_error_message(query.error());
    auto ids = json_object_field(*query, "ids");
    ASSERT_TRUE(ids);
    // alice must hold exactly one message over all her folders, which makes element 0 below the
    // one meant.
    ASSERT_EQ(ids->size(), 1u);
    JsonValue::Array id_list{JsonValue((*ids)[0])};
    // The download takes the blob id, not the email id, and checks the body against the size, so
    // both are asked for here.
    JsonValue::Array properties{JsonValue("blobId"), JsonValue("size"), JsonValue("subject")};
    auto emails =
        jmap_api_call(*connection, "alice", "Email/get",
                      JsonValue(JsonValue::Object{{"ids", JsonValue(id_list)}, {"properties", JsonValue(properties)}}),
                      {}, kNoCancel);
    ASSERT_TRUE(emails) << contracts::provider_error_message(emails.error());
    const JsonValue& email = (*emails->find("list")->if_array())[0];
    EXPECT_EQ(*email.find("subject"), JsonValue("Plans for the week"));
    const std::string blob = *email.find("blobId")->if_string();
    // get_if gives null if the number is held as another type, such as a signed or floating one.
    // The pointer leads into `emails`, which stays alive to the end of the test.
    const auto* size = std::get_if<std::uint64_t>(&email.find("size")->if_number()->storage());
    ASSERT_NE(size, nullptr);

    auto message = jmap_download_message(*connection, "alice", blob, *size, kNoCancel);
    ASSERT_TRUE(message) << contracts::provider_error_message(message.error());
    EXPECT_EQ(message->size(), *size);
    EXPECT_NE(message->find("Subject: Plans for the week\r\n"), std::string::npos);
    EXPECT_TRUE(message->ends_with("Tuesday: release.\r\n"));
    // The size passed in is both the expected length and the limit. If the message has 500 bytes,
    // expecting 501 ends in a mismatch once all 500 are read, while expecting 499 ends in
    // TooLarge{499}.
    EXPECT_EQ(jmap_download_message(*connection, "alice", blob, *size + 1, kNoCancel).error(),
              contracts::protocol_error(texts::kDownloadSizeMismatch));
    EXPECT_EQ(jmap_download_message(*connection, "alice", blob, *size - 1, kNoCancel).error(),
              ProviderError::TooLarge{*size - 1});
}

// The bodies of a mailbox read in batches with several requests in flight: every message arrives once, at its own
// position, an email the server does not have is NotFound, and a later batch opens no connection of its own (Cyrus
// resumes no TLS session: each new connection would be a full handshake). Their check as a move's sources reads
// no body.
TEST(CyrusJmap, BatchesOfBodiesInFlightArriveOnceOnTheConnectionsKept) {
    const std::string fill = "python3 " + std::string(QUILLPOST_CYRUS_MAIL) + " " + std::to_string(peer().imap_port) +
                             " hank bulk INBOX 450 k >/dev/null";
    // The messages must be in place before the listing below, which expects exactly 450, so hank's
    // Inbox has to be empty before this runs.
    ASSERT_EQ(std::system(fill.c_str()), 0);
    auto provider = make_jmap_provider(LocalId(4), JmapProviderOptions{http_options()});
    ASSERT_TRUE(provider->check_connection(password("hank", "secret"),
                                           jmap_account_settings("hank@localhost", {{"jmap_session_url",
                                                                                     peer().url("/jmap/")}}),
                                           kNoCancel));
    auto connection = *provider->session();
    auto folders = list_folders(*connection, LocalId(4));
    ASSERT_TRUE(folders.contains("Inbox"));
    auto listed = provider->sync_folder(folders["Inbox"].remote, std::nullopt,
                                        contracts::SyncWindow(contracts::SyncWindowAll{}), kNoCancel);
    ASSERT_TRUE(listed) << contracts::provider_error_message(listed.error());
    ASSERT_EQ(listed->messages.size(), 450u);

    // `answer` starts out as NotFound, which is also a real outcome, so only `times` tells a
    // message never delivered from one the server does not have.
    struct Delivered {
        int times = 0;
        contracts::ProviderResult<contracts::MessageBytes> answer = std::unexpected(ProviderError::NotFound{});
    };
    auto read = [&](std::span<const contracts::RemoteRef> refs) {
        // One slot for each ref is made up front and filled by the index the callback gets, so the
        // order of arrival does not matter. The callbacks write into this local vector, so they
        // must all have run before fetch_raw_messages returns.
        std::vector<Delivered> delivered(refs.size());
        auto done = provider->fetch_raw_messages(
            refs,
            [&](std::size_t i, contracts::ProviderResult<contracts::MessageBytes> answer) {
                ++delivered.at(i).times;
                delivered.at(i).answer = std::move(answer);
            },
            kNoCancel);
        EXPECT_TRUE(done) << contracts::provider_error_message(done.error());
        return delivered;
    };
    std::vector<contracts::RemoteRef> refs;
    for (const auto& message : listed->messages) refs.push_back(message.remote);
    // The id is qualified with hank's account like the real ones, so the request reaches the
    // server and is answered there as unknown.
    const contracts::RemoteRef gone{LocalId(4), qualified_jmap_id("hank", "Mffffffffffffffffffffffff"), std::nullopt};

    // With the unknown id added this batch has 201 refs, one more than the 200 objects that
    // alice's session allows in a get. The other 250 messages form the second batch.
    std::vector<contracts::RemoteRef> first(refs.begin(), refs.begin() + 200);
    first.push_back(gone);
    auto one = read(first);
    // The count is taken after the first batch, which may open connections. Full and resumed
    // handshakes are added up, so a new connection of either kind in the second batch would show.
    const auto kept = connection->http->client().tls_handshakes();
    auto two = read(std::span(refs).subspan(200));
    const auto after = connection->http->client().tls_handshakes();
    EXPECT_EQ(after.full + after.resumed, kept.full + kept.resumed);

    // The unknown id was last in the first batch. Its slot is checked and removed before the
    // second batch is appended, which leaves 200 + 250 = 450 answers in the order of `refs`.
    ASSERT_EQ(one.back().times, 1);
    EXPECT_EQ(one.back().answer.error(), ProviderError(ProviderError::NotFound{}));
    one.pop_back();
    std::ranges::move(two, std::back_inserter(one));
    for (std::size_t i = 0; i < refs.size(); ++i) {
        const auto& summary = listed->messages[i];
        ASSERT_EQ(one[i].times, 1) << summary.subject;
        ASSERT_TRUE(one[i].answer) << summary.subject;
        const auto text = one[i].answer->view();
        EXPECT_EQ(text.size(), summary.size) << summary.subject;
        // The line breaks on both sides tie the match to a whole header line, so a subject that
        // merely begins like another one does not pass for it.
        EXPECT_NE(text.find("\r\nSubject: " + summary.subject + "\r\n"), std::string_view::npos) << summary.subject;
    }

    // The check of a move's sources asks for the ids alone: each email still held is Unchanged, the unknown one
    // and those destroyed since are Gone.
    const contracts::RemoteRef destroyed[] = {refs[3], refs[7]};
    ASSERT_TRUE(provider->delete_source_messages(destroyed, kNoCancel));
    auto standing = provider->check_sources_unchanged(first, kNoCancel);
    ASSERT_TRUE(standing) << contracts::provider_error_message(standing.error());
    ASSERT_EQ(standing->size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        // `first` has 201 entries, so the last condition holds at i = 200, the id that never
        // existed. Destroyed and unknown emails give the same standing.
        const bool gone_now = i == 3 || i == 7 || i + 1 == first.size();
        EXPECT_EQ((*standing)[i], gone_now ? contracts::SourceStanding::Gone : contracts::SourceStanding::Unchanged)
            << i;
    }
}

}  // namespace cyrus_provider_test
}  // namespace quillpost::jmap
