// The provider against a scripted server: the answers a real server will not give on request.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <tuple>
#include <algorithm>
#include <numeric>

#include "fakes/fake_imap_server.hpp"
#include "peer/dovecot.hpp"
#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/imap/imap_provider.hpp"
#include "texts.hpp"

namespace quillpost::imap {
namespace fake_server_test {

using contracts::ProviderError;
using testing::FakeConnection;
using testing::FakeImapServer;

// Stands in for the limits a silent server runs into. Tests that wait one out assert an end within
// 3 seconds, so a longer value here has to stay well under that.
constexpr std::chrono::milliseconds kShort{400};

// Options under which a script that stops answering fails its test quickly instead of blocking it.
// Tests that need a kept session, another clock or a longer limit change a copy of these before
// handing it to the provider.
ImapProviderOptions short_limits() {
    ImapProviderOptions options;
    // Each script serves one connection: every operation signs in anew.
    options.idle_sessions = 0;
    // Connecting and the TLS handshake keep a roomy limit, since no script stalls in them. Both
    // lie above the 3 second bounds of the timing tests, so a run that ended by one of these two
    // would miss those bounds.
    options.limits.connect = std::chrono::seconds(5);
    options.limits.tls_handshake = std::chrono::seconds(5);
    options.limits.starttls = kShort;
    options.limits.login = kShort;
    options.limits.capability = kShort;
    options.limits.logout = kShort;
    options.limits.command_inactivity = kShort;
    // Where the test peer is running, its CA becomes an extra trust anchor, because the STARTTLS
    // test serves the fake with that peer's certificate. Without a peer the options simply carry
    // no extra anchor.
    if (const auto* peer = testing::dovecot_peer()) options.extra_trust_anchors_pem.push_back(peer->ca_pem);
    return options;
}

// Account settings for a fake that speaks IMAP without TLS on the loopback address. The port comes
// from the running fake, so the server has to exist before its settings are made.
contracts::AccountSettings plain_account(std::uint16_t port) {
    auto settings = testing::imap_account("imap://127.0.0.1:" + std::to_string(port));
    settings.endpoints["allow_unencrypted"] = "true";
    settings.endpoints["smtp_url"] = "smtp://127.0.0.1:25";
    return settings;
}

// Wraps a text as the Network error the provider should return, so that a test can compare whole
// errors with EXPECT_EQ rather than looking for a part of the message.
ProviderError network(std::string_view text) { return ProviderError::Network{quillpost::contracts::UserText::verbatim(text)}; }

// A provider whose connection check ran against the fake's first connection.
std::shared_ptr<contracts::AccountProvider> checked_provider(const FakeImapServer& server,
                                                             ImapProviderOptions options = short_limits()) {
    // The account id 7 is the one folder() and the hand-written message references carry. Keep
    // them equal when changing either.
    auto provider = make_imap_provider(contracts::LocalId{7}, std::move(options));
    // The check uses up the server's first script. That is why the script lists of tests calling
    // this begin with testing::connection_check, and why a test's own sessions start at connection
    // index 1.
    auto check = provider->check_connection(testing::alice(), plain_account(server.port()), {});
    // EXPECT and not ASSERT, because the fatal macros return without a value and cannot stand in a
    // function that returns one. After a failed check the test goes on and fails at its first
    // operation.
    EXPECT_TRUE(check.has_value());
    return provider;
}

// A folder's remote id is its plain name, while a message's is a JSON array of folder, UIDVALIDITY
// and UID, such as ["INBOX",9,1].
contracts::RemoteRef folder(std::string name) { return {contracts::LocalId{7}, std::move(name), std::nullopt}; }

// What a scripted session answers a command: its untagged responses, then the completion after the tag.
struct Reply {
    // Holds complete lines, each with its own CRLF, since the tag is put directly behind this
    // text. Left empty, the answer is the completion alone.
    std::string untagged;
    // The status and text that follow the tag, without a CRLF. A script sets it to refuse a
    // command or to add a response code such as MODIFIED.
    std::string done = "OK done";
};

// One scripted session after the greeting and LOGIN: each command goes into `commands` and is answered as `answer`
// says, a command it gives no reply for with BAD.
void serve_commands(FakeConnection& conn, std::vector<std::string>& commands,
                    const std::function<std::optional<Reply>(const std::string& tag, const std::string& command)>& answer) {
    conn.send("* OK fake ready\r\n");
    // The LOGIN line is answered but not recorded, so index 0 of the recorded commands is the
    // first one after the sign-in.
    auto [login, l] = conn.command();
    conn.send(login + " OK logged in\r\n");
    // Each round assigns the next command into the same two bindings through std::tie. An empty
    // tag ends the session, which lets the server's join return once the client has closed.
    for (auto [tag, rest] = conn.command(); !tag.empty(); std::tie(tag, rest) = conn.command()) {
        // Recorded before it is answered, so a command refused with BAD shows up in the list as
        // well.
        commands.push_back(rest);
        const auto reply = answer(tag, rest);
        // For tag A3 and a reply of "* 2 EXISTS\r\n" with the default completion, the client reads
        // "* 2 EXISTS" and then "A3 OK done". Without a reply it reads "A3 BAD unexpected", so a
        // command the script did not foresee comes back to the client as an error.
        conn.send(reply ? reply->untagged + tag + " " + reply->done + "\r\n" : tag + " BAD unexpected\r\n");
    }
}

// The FETCH response of a new message's header items, received 1 April 2024 and 100 bytes long.
std::string header_response(std::uint32_t uid, std::string_view header) {
    // The same number serves as message sequence number and as UID, which holds for a mailbox
    // whose UIDs run from 1 without gaps.
    const std::string number = std::to_string(uid);
    // The number in braces has to be the exact byte count of the header, because the client takes
    // that many bytes before it reads on. "Subject: one" and two CRLFs are 16 bytes, so the line
    // ends in {16} and the closing parenthesis follows the last of them.
    return "* " + number + " FETCH (UID " + number + " FLAGS () INTERNALDATE \"01-Apr-2024 10:00:00 +0000\" "
           "RFC822.SIZE 100 BODY[HEADER] {" + std::to_string(header.size()) + "}\r\n" + std::string(header) + ")\r\n";
}

// What a server of two messages in INBOX at `modseq`, each with `header`, answers to the commands of a folder's read
// and a plain store; the flag tests' sessions answer the conditional store themselves.
std::optional<Reply> two_message_inbox(const std::string& tag, const std::string& rest, std::uint64_t modseq,
                                       const std::string& header) {
    // CONDSTORE and ESEARCH are what bring the client to mod-sequences and to ranged search
    // answers. The answers below are in those forms, so this list and they have to change
    // together.
    if (rest == "CAPABILITY") return Reply{"* CAPABILITY IMAP4rev1 UIDPLUS CONDSTORE ESEARCH\r\n"};
    if (rest.starts_with("SELECT")) {
        // UIDNEXT 3 fits a mailbox holding UIDs 1 and 2. The mod-sequence is the caller's, so
        // raising it between two selections tells the client that something changed.
        return Reply{"* 2 EXISTS\r\n* OK [UIDVALIDITY 9] ok\r\n* OK [UIDNEXT 3] ok\r\n* OK [HIGHESTMODSEQ " +
                     std::to_string(modseq) + "] ok\r\n"};
    }
    // An ESEARCH response names the tag of the command it belongs to, which is why this function
    // is given the tag.
    if (rest.starts_with("UID SEARCH RETURN (ALL) ")) return Reply{"* ESEARCH (TAG \"" + tag + "\") UID ALL 1:2\r\n"};
    // Has to come before the broader prefix below, which would match this command too. The comma
    // form "1,2" is the fetch of new messages; a reading of flags names the range "1:2" and falls
    // through to the next case.
    if (rest.starts_with("UID FETCH 1,2 ")) return Reply{header_response(1, header) + header_response(2, header)};
    if (rest.starts_with("UID FETCH ")) {
        // Reports both messages as seen at mod-sequence 41, whatever `modseq` is. A round that
        // reads flag changes therefore finds two of them, and the tests tell by that count whether
        // it read at all.
        return Reply{"* 1 FETCH (UID 1 FLAGS (\\Seen) MODSEQ (41))\r\n* 2 FETCH (UID 2 FLAGS (\\Seen) MODSEQ (41))\r\n"};
    }
    if (rest.starts_with("UID STORE ") || rest == "LOGOUT") return Reply{};
    // NOOP ends here as well and would get BAD. Sessions that are kept between calls answer it
    // before they ask this function.
    return std::nullopt;
}

// Covers the three ways STARTTLS can fail to start: an explicit refusal, silence until the limit,
// and a closed connection. In each the check must end with its own error and the password must not
// have left in plain text.
TEST(ImapFakeServer, StartTlsRefusedOrSilentNeverSendsThePassword) {
    struct Case {
        std::string name;
        FakeImapServer::Script script;
        ProviderError expected;
    };
    const std::vector<Case> cases{
        {"refused",
         [](FakeConnection& c) {
             // The command is read before the greeting is sent, so the client has to send STARTTLS
             // without waiting for a greeting. Greeting and refusal then reach it in one write.
             auto [tag, rest] = c.command();
             c.send("* OK fake\r\n" + tag + " BAD unknown command\r\n");
             c.wait_for_close();
         },
         ProviderError(ProviderError::Tls{texts::kStartTlsUnavailable})},
        {"never answered", [](FakeConnection& c) { c.wait_for_close(); }, network(texts::kStartTlsTimedOut)},
        {"closed", [](FakeConnection& c) { (void)c.command(); }, network(texts::kStartTlsUnavailable)},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // A fresh server and provider for each case: a server plays its scripts one connection
        // after another, and this one has a single script.
        FakeImapServer server({test.script});
        auto provider = make_imap_provider(contracts::LocalId{7}, short_limits());
        auto settings = testing::imap_account("imap+starttls://127.0.0.1:" + std::to_string(server.port()));
        auto check = provider->check_connection(testing::alice(), settings, {});
        ASSERT_FALSE(check.has_value());
        EXPECT_EQ(check.error(), test.expected);
        // Waits for the script to finish, so the recorded lines are complete before they are
        // searched.
        server.join();
        // No separate check came first, so index 0 is the connection under test. The offending
        // line is printed when one holds the password.
        for (const auto& line : server.lines(0)) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    }
}

// No mail server is on a link-local address (cloud metadata services among them): a proposal or a typed server
// that names one is refused before any connection, and no password goes there.
TEST(ImapFakeServer, LinkLocalServersAreNeverConnectedTo) {
    for (const std::string host : {"169.254.169.254", "[fe80::1]", "[fd00:ec2::254]", "100.100.100.200"}) {
        auto provider = make_imap_provider(contracts::LocalId{7}, short_limits());
        auto settings = testing::imap_account("imaps://" + host + ":993");
        // The outgoing server points at the same host, so the account holds no address that could
        // be connected to.
        settings.endpoints["smtp_url"] = "smtps://" + host + ":465";
        const auto started = std::chrono::steady_clock::now();
        auto check = provider->check_connection(testing::alice(), settings, {});
        ASSERT_FALSE(check.has_value()) << host;
        EXPECT_EQ(check.error(), network(texts::kUnreachable)) << host;
        // The connect limit is 5 seconds. An answer within one second tells a refusal made
        // beforehand from an attempt that ran into that limit, which could end in the same
        // kUnreachable error.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << host;
    }
}

// A response that arrives in plain text together with the STARTTLS answer must not count as part
// of the encrypted session, since anyone on the path could have put it there.
TEST(ImapFakeServer, BytesBehindTheStartTlsAnswerAreDiscarded) {
    // The fake needs a certificate the client accepts and takes it from the test peer, so the test
    // fails here when there is none.
    const auto* peer = testing::dovecot_peer();
    ASSERT_NE(peer, nullptr);
    const std::string cert = peer->dir + "/tls/server.pem";
    const std::string key = peer->dir + "/tls/server.key";
    FakeImapServer server({[&](FakeConnection& c) {
        auto [tag, rest] = c.command();
        // An ASSERT inside the script returns from the script alone. The connection then ends, and
        // the provider's check below fails as well.
        ASSERT_EQ(rest, "STARTTLS");
        // One write: the client reads the injected response together with the answer.
        c.send("* OK fake\r\n" + tag + " OK begin TLS\r\n* OK [ALERT] injected before TLS\r\n");
        // TLS starts right behind the injected line. A client that kept what it had already
        // buffered would take that line for the first response of the encrypted session and lose
        // step with the server.
        ASSERT_TRUE(c.start_tls(cert, key));
        testing::connection_check(c);
        c.wait_for_close();
    }});
    auto provider = make_imap_provider(contracts::LocalId{7}, short_limits());
    auto settings = testing::imap_account("imap+starttls://localhost:" + std::to_string(server.port()));
    auto check = provider->check_connection(testing::alice(), settings, {});
    // Success is the whole proof: the check completes only if the client read the encrypted
    // answers in their places.
    ASSERT_TRUE(check.has_value()) << contracts::provider_error_message(check.error());
}

// The result decides what the user is asked for. An Auth error says the sign-in has to be renewed,
// while a Network error leaves the stored password alone and can pass by itself.
TEST(ImapFakeServer, LoginRefusalsTellABusyServerFromAWrongPassword) {
    // A NO without a response code counts as a wrong password, just as AUTHENTICATIONFAILED does.
    // UNAVAILABLE, LIMIT and INUSE mean a busy server. BAD is neither: it says the command was not
    // understood, so nothing is known about the password.
    const std::vector<std::pair<std::string, ProviderError>> cases{
        {"NO [AUTHENTICATIONFAILED] Authentication failed.",
         ProviderError::Auth{contracts::AuthReason::SignInRequired}},
        {"NO Login failed", ProviderError::Auth{contracts::AuthReason::SignInRequired}},
        {"NO [UNAVAILABLE] Try later", network(texts::kServerBusy)},
        {"NO [LIMIT] Too many connections", network(texts::kServerBusy)},
        {"NO [INUSE] Mailbox in use", network(texts::kServerBusy)},
        {"BAD Syntax", network(texts::kSignInIncomplete)},
    };
    for (const auto& [answer, expected] : cases) {
        SCOPED_TRACE(answer);
        FakeImapServer server({[&](FakeConnection& c) {
            c.send("* OK fake\r\n");
            auto [tag, rest] = c.command();
            c.send(tag + " " + answer + "\r\n");
            // Holds the connection open, so the error has to come from the answer and not from a
            // dropped connection.
            c.wait_for_close();
        }});
        auto provider = make_imap_provider(contracts::LocalId{7}, short_limits());
        auto check = provider->check_connection(testing::alice(), plain_account(server.port()), {});
        ASSERT_FALSE(check.has_value());
        EXPECT_EQ(check.error(), expected);
    }
}

// The script sends nothing, not even a greeting, so the sign-in can end by its time limit alone.
TEST(ImapFakeServer, SilentSignInTimesOut) {
    FakeImapServer server({[](FakeConnection& c) { c.wait_for_close(); }});
    auto provider = make_imap_provider(contracts::LocalId{7}, short_limits());
    const auto started = std::chrono::steady_clock::now();
    auto check = provider->check_connection(testing::alice(), plain_account(server.port()), {});
    ASSERT_FALSE(check.has_value());
    EXPECT_EQ(check.error(), network(texts::kSignInTimedOut));
    // The limit is 400 ms. Three seconds leave room for a slow machine and still lie under the 5
    // second connect limit, so a run that waited for the wrong limit would be noticed.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

TEST(ImapFakeServer, ConnectionCheckRequiresUidPlus) {
    FakeImapServer server({[](FakeConnection& c) {
        testing::greet_and_login(c);
        auto [tag, rest] = c.command();
        // MOVE is offered and UIDPLUS is not, so the refusal is about the missing extension and
        // not about an empty list.
        c.send("* CAPABILITY IMAP4rev1 MOVE\r\n" + tag + " OK done\r\n");
        c.wait_for_close();
    }});
    auto provider = make_imap_provider(contracts::LocalId{7}, short_limits());
    auto check = provider->check_connection(testing::alice(), plain_account(server.port()), {});
    ASSERT_FALSE(check.has_value());
    EXPECT_EQ(check.error(), ProviderError(ProviderError::Unsupported{texts::kUidPlusRequired}));
    // No record was kept.
    auto listed = provider->mail()->list_folders({});
    ASSERT_FALSE(listed.has_value());
    // The refused check leaves the provider without a sign-in, although the LOGIN itself went
    // through. The error also comes without another connection: the server's single script was
    // used up by the check.
    EXPECT_EQ(listed.error(), ProviderError(ProviderError::Auth{contracts::AuthReason::SignInRequired}));
}

TEST(ImapFakeServer, SelectWithoutUidValidityIsRefused) {
    FakeImapServer server({testing::connection_check, [](FakeConnection& c) {
                               // The second argument becomes the mailbox's UIDVALIDITY: with 9 in
                               // its place the ids in later tests read ["INBOX",9,1]. With 0 the
                               // client has no UIDVALIDITY to build ids from, and the folder's
                               // round has to fail instead of storing such ids.
                               testing::login_and_select(c, 0);
                               c.wait_for_close();
                           }});
    auto provider = checked_provider(server);
    auto delta = provider->mail()->sync_folder(folder("INBOX"), std::nullopt, contracts::SyncWindowAll{}, {});
    ASSERT_FALSE(delta.has_value());
    EXPECT_EQ(delta.error(), contracts::protocol_error(texts::kNoUidValidity));
}

// A round over UIDs 1 and 2 while another client's flag changes arrive as unsolicited FETCH responses: without a
// UID, for a UID outside the command, and flags-only for a requested UID after its full answer.
TEST(ImapFakeServer, UnsolicitedFetchResponsesDoNotFailTheRound) {
    const std::string header1 = "Subject: one\r\n\r\n";
    const std::string header2 = "Subject: two\r\n\r\n";
    FakeImapServer server({testing::connection_check, [&](FakeConnection& c) {
                               // UIDVALIDITY 9 returns as the middle part of the remote ids
                               // checked below.
                               testing::login_and_select(c, 9);
                               auto [search, s] = c.command();
                               c.send("* SEARCH 1 2\r\n" + search + " OK\r\n");
                               auto [fetch, f] = c.command();
                               // UIDs and header are asked for in one command. BODY.PEEK is needed
                               // because a plain BODY fetch would set \Seen on the server.
                               EXPECT_EQ(f, "UID FETCH 1,2 (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER])");
                               // Five FETCH responses for two requested messages. The first has no
                               // UID and the third names UID 55, so neither belongs to the command
                               // and both must be passed over. The last repeats UID 1 with flags
                               // alone and has to update the message already read, not replace or
                               // double it.
                               c.send("* 7 FETCH (FLAGS (\\Seen))\r\n"
                                      "* 1 FETCH (UID 1 FLAGS () INTERNALDATE \"01-Apr-2024 10:00:00 +0000\" "
                                      "RFC822.SIZE 100 BODY[HEADER] {" + std::to_string(header1.size()) + "}\r\n" +
                                      header1 + ")\r\n"
                                      "* 5 FETCH (UID 55 FLAGS (\\Deleted))\r\n"
                                      "* 2 FETCH (UID 2 FLAGS () INTERNALDATE \"02-Apr-2024 10:00:00 +0000\" "
                                      "RFC822.SIZE 200 BODY[HEADER] {" + std::to_string(header2.size()) + "}\r\n" +
                                      header2 + ")\r\n"
                                      "* 1 FETCH (UID 1 FLAGS (\\Seen \\Flagged))\r\n" +
                                      fetch + " OK\r\n");
                               c.wait_for_close();
                           }});
    auto provider = checked_provider(server);
    auto delta = provider->mail()->sync_folder(folder("INBOX"), std::nullopt, contracts::SyncWindowAll{}, {});
    ASSERT_TRUE(delta.has_value()) << contracts::provider_error_message(delta.error());
    // Two messages and not four or five: the stray responses made no entries of their own.
    ASSERT_EQ(delta->messages.size(), 2U);
    EXPECT_EQ(delta->messages[0].subject, "one");
    EXPECT_EQ(delta->messages[0].remote.remote_id, R"(["INBOX",9,1])");
    // The full answer for UID 1 had no flags. Seen and flagged come from the later response, so
    // the last word on a message's flags wins.
    EXPECT_TRUE(delta->messages[0].flags.seen);
    EXPECT_TRUE(delta->messages[0].flags.flagged);
    EXPECT_EQ(delta->messages[1].size, 200U);
    // UID 2 keeps its empty flags: the \Seen that came without a UID was given to no message.
    EXPECT_FALSE(delta->messages[1].flags.seen);
}

// A server that says what it offers only when asked after the sign-in still has its mod-sequences and ranged
// searches used: the session asks, the selection asks for mod-sequences, the listing comes as ranges, and the next
// round of the folder (the same UIDNEXT, count and HIGHESTMODSEQ) is the selection alone.
TEST(ImapFakeServer, ExtensionsOfferedOnlyAfterTheSignInAreAskedForAndUsed) {
    const std::string header = "Subject: one\r\n\r\n";
    std::vector<std::string> first;
    std::vector<std::string> second;
    // Makes the script of one session. With `read` false the search and the fetch get BAD, so a
    // second round that tried to list the folder would fail.
    const auto session = [&](std::vector<std::string>& commands, bool read) {
        // `read` is captured by value because the script runs after this lambda has returned.
        // `commands` refers to the caller's vector, `first` or `second`, which outlives the
        // server.
        return [&commands, &header, read](FakeConnection& c) {
            serve_commands(c, commands, [&](const std::string& tag, const std::string& rest) -> std::optional<Reply> {
                if (rest == "CAPABILITY") return Reply{"* CAPABILITY IMAP4rev1 UIDPLUS CONDSTORE ESEARCH\r\n"};
                if (rest.starts_with("SELECT")) {
                    return Reply{"* 2 EXISTS\r\n* OK [UIDVALIDITY 9] ok\r\n* OK [UIDNEXT 3] ok\r\n"
                                 "* OK [HIGHESTMODSEQ 40] ok\r\n"};
                }
                if (read && rest == "UID SEARCH RETURN (ALL) ALL") {
                    return Reply{"* ESEARCH (TAG \"" + tag + "\") UID ALL 1:2\r\n"};
                }
                if (read && rest.starts_with("UID FETCH 1,2 ")) return Reply{header_response(1, header) + header_response(2, header)};
                if (rest == "LOGOUT") return Reply{};
                return std::nullopt;
            });
        };
    };
    // No session is kept under these options, so the two rounds take the second and third
    // connection, each with its own list of commands.
    FakeImapServer server({testing::connection_check, session(first, true), session(second, false)});
    auto provider = checked_provider(server);
    auto delta = provider->mail()->sync_folder(folder("INBOX"), std::nullopt, contracts::SyncWindowAll{}, {});
    ASSERT_TRUE(delta.has_value()) << contracts::provider_error_message(delta.error());
    EXPECT_EQ(delta->messages.size(), 2U);
    // The checkpoint of the first round is what makes this one quiet: it holds the state that the
    // new selection is compared with.
    auto quiet = provider->mail()->sync_folder(folder("INBOX"), delta->checkpoint, contracts::SyncWindowAll{}, {});
    ASSERT_TRUE(quiet.has_value()) << contracts::provider_error_message(quiet.error());
    EXPECT_TRUE(quiet->messages.empty());
    EXPECT_TRUE(quiet->changes.empty());
    EXPECT_TRUE(quiet->removed.empty());
    // The messages come back as unchanged rather than being left out, so the caller can tell them
    // from removed ones.
    EXPECT_EQ(quiet->unchanged.size(), 2U);
    ASSERT_GE(first.size(), 4U);
    // Index 0 is the first command after LOGIN: the capabilities are asked for before the folder
    // is selected, as the (CONDSTORE) of the next command depends on them.
    EXPECT_EQ(first[0], "CAPABILITY");
    EXPECT_EQ(first[1], "SELECT \"INBOX\" (CONDSTORE)");
    EXPECT_EQ(first[2], "UID SEARCH RETURN (ALL) ALL");
    ASSERT_GE(second.size(), 2U);
    EXPECT_EQ(second[1], "SELECT \"INBOX\" (CONDSTORE)");
    // With nothing changed, the second session may not search, fetch or store anything; each of
    // these commands would begin with "UID ".
    EXPECT_TRUE(std::ranges::none_of(second, [](const std::string& c) { return c.starts_with("UID "); }));
}

// The steps of a read go on with the selection the step before made on the kept session, and its last step selects
// anew (it reads what changed since the read began); the kept selection is not trusted where the server announced
// a new UIDVALIDITY or the mailbox's closing meanwhile, nor for a step asked again with an older checkpoint.
TEST(ImapFakeServer, AReadInStepsGoesOnWithItsSelectionWhileTheServerKeepsIt) {
    struct Case {
        const char* name;
        std::string noop_news;   // what the server says in the NOOP before the second step
        bool repeat_first;       // the second step is asked again with the first step's checkpoint
        std::size_t selects;     // before the last step, the first step's included
    };
    // The announced UIDVALIDITY is 9, the same number SELECT gives. The announcement alone makes
    // the client select again, and since the number turns out equal, the read can go on with its
    // old checkpoint. A different number would make this another test.
    const std::vector<Case> cases{
        {"kept", "", false, 1},
        {"a new UIDVALIDITY", "* OK [UIDVALIDITY 9] renumbered\r\n", false, 2},
        {"closed", "* OK [CLOSED] gone\r\n", false, 2},
        {"asked again", "", true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> commands;
        int noops = 0;
        const auto session = [&](FakeConnection& conn) {
            serve_commands(conn, commands, [&](const std::string& tag, const std::string& rest) -> std::optional<Reply> {
                if (rest == "CAPABILITY") return Reply{"* CAPABILITY IMAP4rev1 UIDPLUS CONDSTORE ESEARCH\r\n"};
                // Taking up the kept connection is preceded by a NOOP, and its answer is where the
                // server can announce news. Only the first NOOP carries it, so later steps find a
                // quiet server.
                if (rest == "NOOP") return Reply{++noops == 1 ? c.noop_news : ""};
                if (rest.starts_with("SELECT")) {
                    return Reply{"* 3 EXISTS\r\n* OK [UIDVALIDITY 9] ok\r\n* OK [UIDNEXT 4] ok\r\n* OK [HIGHESTMODSEQ 40] ok\r\n"};
                }
                if (rest == "UID SEARCH RETURN (ALL) ALL") return Reply{"* ESEARCH (TAG \"" + tag + "\") UID ALL 1:3\r\n"};
                // The full header fetch has to be told from the flags-only fetch below, which
                // begins alike. The ending decides.
                if (rest.starts_with("UID FETCH ") && rest.ends_with(" (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER])")) {
                    // "UID FETCH " is 10 characters long. In "UID FETCH 2 (UID ..." the next blank
                    // is at 11, so one character is taken: "2". This works for a single UID, which
                    // one new message per step ensures.
                    const std::string uid = rest.substr(10, rest.find(' ', 10) - 10);
                    return Reply{header_response(static_cast<std::uint32_t>(std::stoul(uid)), "Subject: m" + uid + "\r\n\r\n")};
                }
                if (rest.starts_with("UID FETCH ")) return Reply{};  // no flag changed since
                if (rest == "LOGOUT") return Reply{};
                return std::nullopt;
            });
        };
        FakeImapServer server({testing::connection_check, session});
        auto options = short_limits();
        options.idle_sessions = 1;  // the one connection serves every step
        // Three messages at one per step make three steps, newest first: UID 3, then 2, then 1.
        options.new_messages_per_step = 1;
        auto provider = checked_provider(server, options);
        const auto step = [&](const std::optional<std::string>& checkpoint) {
            auto delta = provider->mail()->sync_folder(folder("INBOX"), checkpoint, contracts::SyncWindowAll{}, {});
            EXPECT_TRUE(delta.has_value()) << contracts::provider_error_message(delta.error());
            // A failed step is reported above and yields an empty delta, because a fatal assertion
            // cannot leave a lambda that returns a value.
            return delta.value_or(contracts::MailDelta{});
        };
        const auto first = step(std::nullopt);
        ASSERT_TRUE(first.more);
        auto second = step(first.checkpoint);
        // Asks for the second step once more with the checkpoint from before it. The kept
        // selection has moved on by then, so the step has to select again and must bring the same
        // message as the first time.
        if (c.repeat_first) second = step(first.checkpoint);
        ASSERT_TRUE(second.more);
        ASSERT_EQ(second.messages.size(), 1U);
        EXPECT_EQ(second.messages[0].subject, "m2");
        // Counts over the whole session, the first step's SELECT included. For "kept" that is 1
        // after two steps; for the other cases it is 2.
        const auto selects = [&] {
            return static_cast<std::size_t>(std::ranges::count_if(commands, [](const std::string& command) {
                return command.starts_with("SELECT");
            }));
        };
        EXPECT_EQ(selects(), c.selects);
        const auto last = step(second.checkpoint);
        EXPECT_FALSE(last.more);
        ASSERT_EQ(last.messages.size(), 1U);
        EXPECT_EQ(last.messages[0].subject, "m1");
        // One more than before, whatever the case: the last step does not go on with the kept
        // selection.
        EXPECT_EQ(selects(), c.selects + 1);
        // The last step brings UID 1 as new and accounts for UIDs 2 and 3, which the earlier steps
        // delivered.
        EXPECT_EQ(last.unchanged.size(), 2U);
    }
}

// A flag change the store holds goes out conditional on the selection's mod-sequence, and the folder's next round
// starts past it only when the mod-sequences from there to the last one it took are its own: one skipped (another
// client's change between), a message another client changed first (named MODIFIED, and then changed
// unconditionally) or another's change announced inside its answer make the round read from its checkpoint.
TEST(ImapFakeServer, AFolderReadStartsPastOwnFlagChangesOnlyWhenNothingElseCameBetween) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> marked;  // of UIDs 1 and 2
        // One string for both parts, with a bar between them: "* 1 FETCH (UID 1 MODSEQ
        // (42))\r\n|OK" is one untagged line and the completion "OK".
        std::string store_answer;           // the untagged answers and the completion's text
        std::uint64_t after;                // HIGHESTMODSEQ after the change
        // The mod-sequence the next round has to read from, or nothing when it may skip the
        // reading.
        std::optional<std::string> read_since;
        // The unconditional store expected for messages the conditional one left out.
        std::optional<std::string> stored_again;
    };
    // The first selection is at 40. In "only ours" the change took 41 and the mailbox stands at
    // 41, so no number is left for anyone else. In "one skipped" it took 42, so 41 belongs to
    // another client and the round reads from 40. In the last case 41 is announced for UID 2,
    // which was not among the marked ones.
    const std::vector<Case> cases{
        {"only ours", {1, 2}, "* 1 FETCH (UID 1 MODSEQ (41))\r\n* 2 FETCH (UID 2 MODSEQ (41))\r\n|OK", 41, {}, {}},
        {"one skipped", {1, 2}, "* 1 FETCH (UID 1 MODSEQ (42))\r\n* 2 FETCH (UID 2 MODSEQ (42))\r\n|OK", 42, "40", {}},
        {"one changed first", {1, 2}, "* 1 FETCH (UID 1 MODSEQ (42))\r\n|OK [MODIFIED 2] conditional store failed", 43,
         "40", "UID STORE 2 +FLAGS.SILENT (\\Seen)"},
        {"another's announced", {1}, "* 2 FETCH (UID 2 FLAGS (\\Flagged) MODSEQ (41))\r\n* 1 FETCH (UID 1 MODSEQ (42))\r\n|OK",
         42, "40", {}},
    };
    const std::string header = "Subject: one\r\n\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> commands;
        std::uint64_t modseq = 40;
        const auto session = [&](FakeConnection& conn) {
            serve_commands(conn, commands, [&](const std::string& tag, const std::string& rest) -> std::optional<Reply> {
                if (rest.find("(UNCHANGEDSINCE") != std::string::npos) {
                    const auto bar = c.store_answer.find('|');
                    // Raised with the store, so the next round's SELECT reports the mod-sequence
                    // after the change.
                    modseq = c.after;
                    return Reply{c.store_answer.substr(0, bar), c.store_answer.substr(bar + 1)};
                }
                // An unconditional store, as for a message named in MODIFIED, lands here and
                // simply succeeds.
                return two_message_inbox(tag, rest, modseq, header);
            });
        };
        // Three sessions after the check, since none is kept: the first round, the flag change and
        // the next round.
        FakeImapServer server({testing::connection_check, session, session, session});
        auto provider = checked_provider(server);
        auto first = provider->mail()->sync_folder(folder("INBOX"), std::nullopt, contracts::SyncWindowAll{}, {});
        ASSERT_TRUE(first.has_value()) << contracts::provider_error_message(first.error());
        ASSERT_EQ(first->messages.size(), 2U);
        std::vector<contracts::RemoteRef> marked;
        // The round returned the messages in UID order, so UID 1 is at index 0 and UID 2 at index
        // 1.
        for (std::uint32_t uid : c.marked) marked.push_back(first->messages[uid - 1].remote);
        contracts::FlagsPatch seen;
        seen.seen = true;
        // The commands of all sessions go into one list. Remembering its length lets a later
        // search look at this step's commands alone.
        const std::size_t before_store = commands.size();
        auto changed = provider->mail()->set_stored_flags(marked, seen, {});
        ASSERT_TRUE(changed.has_value()) << contracts::provider_error_message(changed.error());
        const std::string set = c.marked.size() == 2 ? "1:2" : "1";
        // The 40 comes from the SELECT of the store's own session. A message changed after that is
        // then refused by the server instead of being written over unseen.
        EXPECT_EQ(std::ranges::count(commands, "UID STORE " + set + " (UNCHANGEDSINCE 40) +FLAGS.SILENT (\\Seen)"), 1);
        if (c.stored_again) EXPECT_EQ(std::ranges::count(commands, *c.stored_again), 1);
        // The answer named every message, so none is looked for.
        EXPECT_EQ(std::count_if(commands.begin() + static_cast<std::ptrdiff_t>(before_store), commands.end(),
                                [](const std::string& command) { return command.starts_with("UID SEARCH"); }),
                  0);

        const std::size_t before_round = commands.size();
        // The checkpoint is the one from before the store. What the change took must therefore be
        // remembered by the provider itself, as nothing the caller passes in tells of it.
        auto next = provider->mail()->sync_folder(folder("INBOX"), first->checkpoint, contracts::SyncWindowAll{}, {});
        ASSERT_TRUE(next.has_value()) << contracts::provider_error_message(next.error());
        std::vector<std::string> reads;
        std::copy_if(commands.begin() + static_cast<std::ptrdiff_t>(before_round), commands.end(),
                     std::back_inserter(reads), [](const std::string& command) { return command.starts_with("UID FETCH"); });
        if (c.read_since) {
            // Reading from 40 covers the change of the other client and the own one alike, since
            // both lie above it.
            EXPECT_EQ(reads, std::vector<std::string>{"UID FETCH 1:2 (UID FLAGS) (CHANGEDSINCE " + *c.read_since + ")"});
            // Both are reported because the script answers a flag reading with both messages.
            EXPECT_EQ(next->changes.size(), 2U);
        } else {
            EXPECT_TRUE(reads.empty());
            // The own change is not handed back as news: the caller already holds these flags.
            EXPECT_TRUE(next->changes.empty());
            EXPECT_EQ(next->unchanged.size(), 2U);
        }
    }
}

// A flag change readied while the store writes it goes on with the selection made for it, once: no second SELECT,
// the store conditional on that selection's mod-sequence, and the next round starts past the change only when
// nothing else took a mod-sequence since that selection. Without a kept session the readying signs in for it.
TEST(ImapFakeServer, AReadiedFlagChangeGoesOnWithTheSelectionMadeForIt) {
    struct Case {
        const char* name;
        bool kept;            // a session is kept (a round read the folder) before the readying
        bool readied;         // the readying ran before the change
        bool another_between; // another client changed a flag after the readying's SELECT
        std::size_t change_selects;
        std::optional<std::string> read_since;  // where the next round reads flag changes from
    };
    // With "another client between" the change still needs no SELECT of its own. What differs is
    // the next round, which has to read from 40 because of the number that client took.
    const std::vector<Case> cases{
        {"readied", true, true, false, 0, {}},
        {"not readied", true, false, false, 1, {}},
        {"another client between", true, true, true, 0, "40"},
        {"nothing kept to ready on", false, true, false, 0, {}},
    };
    const std::string header = "Subject: one\r\n\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> commands;
        std::uint64_t modseq = 40;
        const auto session = [&](FakeConnection& conn) {
            serve_commands(conn, commands, [&](const std::string& tag, const std::string& rest) -> std::optional<Reply> {
                // A kept connection is tested with NOOP before it is used again; without this
                // answer it would get BAD.
                if (rest == "NOOP") return Reply{};
                if (rest.find("(UNCHANGEDSINCE") != std::string::npos) {
                    // Each conditional store takes the next number for both of its messages, as
                    // one command does on a server. From 40 a first change gives 41 and a second
                    // one 42.
                    modseq += 1;
                    const std::string taken = std::to_string(modseq);
                    return Reply{"* 1 FETCH (UID 1 MODSEQ (" + taken + "))\r\n* 2 FETCH (UID 2 MODSEQ (" + taken + "))\r\n"};
                }
                return two_message_inbox(tag, rest, modseq, header);
            });
        };
        FakeImapServer server({testing::connection_check, session, session, session});
        auto options = short_limits();
        options.idle_sessions = 1;  // one connection serves every call
        auto provider = checked_provider(server, options);
        // Counts the SELECTs sent since the given position, so each step below can be judged
        // alone.
        const auto selects = [&](std::size_t from) {
            return static_cast<std::size_t>(std::count_if(commands.begin() + static_cast<std::ptrdiff_t>(from),
                                                          commands.end(),
                                                          [](const std::string& command) { return command.starts_with("SELECT"); }));
        };
        // The references as a round stores them; without a kept session they are taken as stored before.
        std::vector<contracts::RemoteRef> marked;
        std::optional<std::string> checkpoint;
        if (c.kept) {
            auto first = provider->mail()->sync_folder(folder("INBOX"), std::nullopt, contracts::SyncWindowAll{}, {});
            ASSERT_TRUE(first.has_value()) << contracts::provider_error_message(first.error());
            for (const auto& message : first->messages) marked.push_back(message.remote);
            checkpoint = first->checkpoint;
        } else {
            // The ids are put together in the form a round produces, ["INBOX",9,1]. The 9 has to
            // equal the UIDVALIDITY the script's SELECT gives, or the change would not fit the
            // mailbox.
            for (std::uint32_t uid : {1U, 2U}) marked.push_back({contracts::LocalId{7}, "[\"INBOX\",9," + std::to_string(uid) + "]", std::nullopt});
        }
        ASSERT_EQ(marked.size(), 2U);
        const std::size_t before_readying = commands.size();
        if (c.readied) {
            // The folder is named twice, as may happen with several marked messages of one folder.
            // One SELECT has to do for both.
            const std::vector<contracts::RemoteRef> folders{folder("INBOX"), folder("INBOX")};
            ASSERT_TRUE(provider->mail()->prepare_flag_changes(folders, {}).has_value());
            EXPECT_EQ(selects(before_readying), 1U);
        }
        // Happens after the readying's SELECT, so the client has not heard of it: its selection
        // stands at 40 while the mailbox is at 41. The store then takes 42, and the missing 41 is
        // what gives the other client away.
        if (c.another_between) modseq += 1;
        contracts::FlagsPatch seen;
        seen.seen = true;
        const std::size_t before_change = commands.size();
        auto changed = provider->mail()->set_stored_flags(marked, seen, {});
        ASSERT_TRUE(changed.has_value()) << contracts::provider_error_message(changed.error());
        EXPECT_EQ(selects(before_change), c.change_selects);
        // The condition is 40 in each case, also when another client has reached 41 meanwhile: it
        // must be the number of the selection in use, not the newest one.
        EXPECT_EQ(std::ranges::count(commands, "UID STORE 1:2 (UNCHANGEDSINCE 40) +FLAGS.SILENT (\\Seen)"), 1);

        // The selection made ahead served that change alone: the next one selects again.
        const std::size_t before_again = commands.size();
        // The same change again. In "readied" this one selects at 41 and takes 42.
        auto again = provider->mail()->set_stored_flags(marked, seen, {});
        ASSERT_TRUE(again.has_value()) << contracts::provider_error_message(again.error());
        EXPECT_EQ(selects(before_again), 1U);
        // The next round needs a checkpoint from a first round, and without a kept session there
        // was none.
        if (!c.kept) continue;

        const std::size_t before_round = commands.size();
        auto next = provider->mail()->sync_folder(folder("INBOX"), checkpoint, contracts::SyncWindowAll{}, {});
        ASSERT_TRUE(next.has_value()) << contracts::provider_error_message(next.error());
        std::vector<std::string> reads;
        std::copy_if(commands.begin() + static_cast<std::ptrdiff_t>(before_round), commands.end(),
                     std::back_inserter(reads), [](const std::string& command) { return command.starts_with("UID FETCH"); });
        if (c.read_since) {
            // With another client between, the mailbox went 41 (theirs), 42 and 43 (ours). The
            // second change follows on without a gap, yet the round still has to start at 40 or it
            // would miss 41.
            EXPECT_EQ(reads, std::vector<std::string>{"UID FETCH 1:2 (UID FLAGS) (CHANGEDSINCE " + *c.read_since + ")"});
        } else {
            // Both own changes, 41 and 42, follow directly on the 40 of the checkpoint, so there
            // is nothing left to read.
            EXPECT_TRUE(reads.empty());
        }
    }
}

// A read of whole messages goes on with a selection of their mailbox made ahead on a kept session (the user chose the
// whole folder, or an export readied it), once: the next read selects again, as does one on a session not readied.
TEST(ImapFakeServer, AReadOfWholeMessagesGoesOnWithTheSelectionMadeAheadOnce) {
    struct Case {
        const char* name;
        bool readied;
        // SELECTs expected for the first read. The second is expected to need one in both cases.
        std::size_t read_selects;
    };
    const std::vector<Case> cases{{"readied", true, 0}, {"not readied", false, 1}};
    const std::string kBodies = "UID FETCH 1,2 (UID BODY.PEEK[])";
    const std::string header = "Subject: one\r\n\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> commands;
        const auto session = [&](FakeConnection& conn) {
            serve_commands(conn, commands, [&](const std::string& tag, const std::string& rest) -> std::optional<Reply> {
                if (rest == "NOOP") return Reply{};
                // Asked before two_message_inbox, which would take "UID FETCH 1,2 " for the header
                // fetch and answer without the bodies. The literals are 5 and 6 bytes, "first" and
                // "second".
                if (rest == kBodies)
                    return Reply{"* 1 FETCH (UID 1 BODY[] {5}\r\nfirst)\r\n* 2 FETCH (UID 2 BODY[] {6}\r\nsecond)\r\n"};
                return two_message_inbox(tag, rest, 40, header);
            });
        };
        FakeImapServer server({testing::connection_check, session, session, session});
        auto options = short_limits();
        options.idle_sessions = 1;  // one connection serves every call
        auto provider = checked_provider(server, options);
        const auto selects = [&](std::size_t from) {
            return static_cast<std::size_t>(std::count_if(commands.begin() + static_cast<std::ptrdiff_t>(from),
                                                          commands.end(),
                                                          [](const std::string& command) { return command.starts_with("SELECT"); }));
        };
        auto round = provider->mail()->sync_folder(folder("INBOX"), std::nullopt, contracts::SyncWindowAll{}, {});
        ASSERT_TRUE(round.has_value()) << contracts::provider_error_message(round.error());
        std::vector<contracts::RemoteRef> messages;
        for (const auto& message : round->messages) messages.push_back(message.remote);
        ASSERT_EQ(messages.size(), 2U);
        // The readying is the same call as for a flag change. What it leaves behind is a selected
        // mailbox, which a read can use just as well.
        if (c.readied) {
            const std::vector<contracts::RemoteRef> folders{folder("INBOX")};
            ASSERT_TRUE(provider->mail()->prepare_flag_changes(folders, {}).has_value());
        }
        // One size for each message, in the same order, equal to the byte counts of the scripted
        // bodies.
        const std::vector<std::uint64_t> sizes{5, 6};
        for (std::size_t read = 0; read < 2; ++read) {
            SCOPED_TRACE(read == 0 ? "first read" : "next read");
            const std::size_t before = commands.size();
            // New for each read, so the second one cannot pass on the bodies of the first.
            std::vector<std::string> bodies(2);
            auto fetched = provider->mail()->fetch_sized_raw_messages(
                messages, sizes,
                [&](std::size_t index, contracts::ProviderResult<contracts::MessageBytes> body) {
                    ASSERT_TRUE(body.has_value()) << contracts::provider_error_message(body.error());
                    // The callback says by index which message a body belongs to, so the test does
                    // not rely on the order of the calls. at() throws for an index outside the
                    // request.
                    bodies.at(index) = std::string(body->view());
                },
                {});
            ASSERT_TRUE(fetched.has_value()) << contracts::provider_error_message(fetched.error());
            EXPECT_EQ(bodies, (std::vector<std::string>{"first", "second"}));
            EXPECT_EQ(selects(before), read == 0 ? c.read_selects : 1U);
            // Both bodies come from one command, and the second read fetches them again rather
            // than taking them from the first.
            EXPECT_EQ(std::ranges::count(commands.begin() + static_cast<std::ptrdiff_t>(before), commands.end(),
                                         kBodies),
                      1);
        }
    }
}

// A requested UID that never gets an answer (here: the server answers without UIDs) while the mailbox still holds
// it makes the round a Conflict, which the engine answers with a fresh round.
TEST(ImapFakeServer, AnAnswerMissingForARequestedUidIsAConflict) {
    // Takes the command the client sends after the incomplete fetch, the one that settles what
    // became of the message.
    std::string settle;
    FakeImapServer server({testing::connection_check, [&](FakeConnection& c) {
                               testing::login_and_select(c, 9);
                               auto [search, s] = c.command();
                               c.send("* SEARCH 1\r\n" + search + " OK\r\n");
                               auto [fetch, f] = c.command();
                               // A response without a UID cannot be matched to the requested one,
                               // although it holds a full header. For the client UID 1 stays
                               // unanswered.
                               c.send("* 1 FETCH (FLAGS () RFC822.SIZE 3 BODY[HEADER] {3}\r\nA:b)\r\n" + fetch + " OK\r\n");
                               auto [still, rest] = c.command();
                               settle = rest;
                               // The message is still there, so its missing answer cannot be put
                               // down to a deletion. Leaving it out quietly would let the
                               // checkpoint pass over a message that was never read.
                               c.send("* SEARCH 1\r\n" + still + " OK\r\n");
                               c.wait_for_close();
                           }});
    auto provider = checked_provider(server);
    auto delta = provider->mail()->sync_folder(folder("INBOX"), std::nullopt, contracts::SyncWindowAll{}, {});
    ASSERT_FALSE(delta.has_value());
    EXPECT_EQ(delta.error(), ProviderError(ProviderError::Conflict{}));
    // The question is for the one unanswered UID, not for the whole mailbox again.
    EXPECT_EQ(settle, "UID SEARCH UID 1");
}

// Reading a message's state takes two connections here. If the mailbox was renumbered between
// them, UID 3 may mean another message in the second, so what the first one read must not be
// combined with it.
TEST(ImapFakeServer, UidValidityChangingBetweenTheTwoSelectionsIsAConflict) {
    const std::string body = "Subject: x\r\n\r\nbody\r\n";
    FakeImapServer server({testing::connection_check,
                           [&](FakeConnection& c) {
                               // UIDVALIDITY 5 fits the reference below, so the first part goes
                               // through and the body is delivered.
                               testing::login_and_select(c, 5);
                               auto [fetch, f] = c.command();
                               c.send("* 1 FETCH (UID 3 BODY[] {" + std::to_string(body.size()) + "}\r\n" + body +
                                      ")\r\n" + fetch + " OK\r\n");
                               c.wait_for_close();
                           },
                           [](FakeConnection& c) {
                               // The second selection reports 6. The client has to stop here: the
                               // script answers nothing after the SELECT.
                               testing::login_and_select(c, 6);
                               c.wait_for_close();
                           }});
    auto provider = checked_provider(server);
    const contracts::RemoteRef message{contracts::LocalId{7}, R"(["INBOX",5,3])", std::nullopt};
    auto state = provider->mail()->fetch_message_states(message, {});
    ASSERT_FALSE(state.has_value());
    EXPECT_EQ(state.error(), ProviderError(ProviderError::Conflict{}));
}

TEST(ImapFakeServer, BrokenMessageDownloadsFailWithoutBufferingTheRest) {
    struct Case {
        std::string name;
        std::string answer;  // after the SELECT, to the UID FETCH
        ProviderError expected;
    };
    // The second case announces more bytes than kMessageSizeLimit and sends none of them. TooLarge
    // can thus come from the number in braces alone, before anything is received or stored. The
    // first case announces 1000 bytes and drops the connection after a few.
    const std::vector<Case> cases{
        {"dropped inside the literal", "* 1 FETCH (UID 3 BODY[] {1000}\r\nFrom: partial", network(texts::kOperationFailed)},
        {"literal past the cap", "* 1 FETCH (UID 3 BODY[] {" + std::to_string(kMessageSizeLimit + 10'000'000) + "}\r\n",
         ProviderError::TooLarge{kMessageSizeLimit}},
        {"silent", "", network(texts::kOperationFailed)},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        FakeImapServer server({testing::connection_check, [&](FakeConnection& c) {
                                   testing::login_and_select(c, 5);
                                   (void)c.command();
                                   c.send(test.answer);
                                   // Returning closes the connection, which is the fault in the
                                   // first case. The silent one has to keep it open, so that the
                                   // time limit ends the download.
                                   if (test.name != "silent") return;  // closes the connection
                                   c.wait_for_close();
                               }});
        auto provider = checked_provider(server);
        const contracts::RemoteRef message{contracts::LocalId{7}, R"(["INBOX",5,3])", std::nullopt};
        const auto started = std::chrono::steady_clock::now();
        auto bytes = provider->mail()->fetch_raw_message(message, {});
        ASSERT_FALSE(bytes.has_value());
        EXPECT_EQ(bytes.error(), test.expected);
        // Holds for the silent case too, whose limit is 400 ms.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    }
}

// The window's cut-off comes from the injected clock: 30 days at 2024-05-01 18:00 UTC start on 1 April, and the
// first round searches from the day before. A message received before the cut-off stays out of the result but
// enters the checkpoint.
TEST(ImapFakeServer, DayWindowsFollowTheInjectedClock) {
    const std::string header = "Subject: s\r\n\r\n";
    // A header response with the date left open; the length in braces is taken from the header, so
    // it stays right when the header changes.
    const auto fetch_item = [&](int uid, std::string_view date) {
        return "* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) + " FLAGS () INTERNALDATE \"" +
               std::string(date) + "\" RFC822.SIZE 10 BODY[HEADER] {" + std::to_string(header.size()) + "}\r\n" +
               header + ")\r\n";
    };
    FakeImapServer server({testing::connection_check, [&](FakeConnection& c) {
                               testing::login_and_select(c, 4);
                               auto [search, criterion] = c.command();
                               // SINCE compares calendar dates and ignores time and zone, so a
                               // message just inside the window can carry the date of the day
                               // before on the server. The search starts one day early, and the
                               // exact cut-off is applied to the answers.
                               EXPECT_EQ(criterion, "UID SEARCH SINCE 31-Mar-2024");
                               c.send("* SEARCH 1 2\r\n" + search + " OK\r\n");
                               auto [fetch, f] = c.command();
                               // In UTC the first message came at 23:59:59 on 31 March, one second
                               // before the cut-off. The second, 02:00 at +0200, came at exactly
                               // 00:00 on 1 April.
                               c.send(fetch_item(1, "31-Mar-2024 23:59:59 +0000") +
                                      fetch_item(2, "01-Apr-2024 02:00:00 +0200") + fetch + " OK\r\n");
                               c.wait_for_close();
                           }});
    // 1714586400 is 2024-05-01 18:00:00 UTC. Thirty days earlier is 1 April at 18:00, taken back
    // to the start of that day.
    contracts::ManualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1714586400)));
    auto options = short_limits();
    // The options hold a pointer, so the clock has to outlive the provider. Being declared first,
    // it is destroyed last.
    options.clock = &clock;
    auto provider = checked_provider(server, options);
    auto delta = provider->mail()->sync_folder(folder("INBOX"), std::nullopt, contracts::SyncWindowDays{30}, {});
    ASSERT_TRUE(delta.has_value()) << contracts::provider_error_message(delta.error());
    // 01-Apr-2024 02:00 +0200 is the cut-off itself, and is kept.
    ASSERT_EQ(delta->messages.size(), 1U);
    EXPECT_EQ(delta->messages[0].remote.remote_id, R"(["INBOX",4,2])");
    // The range [1,2] includes UID 1, which the result left out. Without it the message would look
    // new in the next round and be fetched again. The whole text is compared, so a change to the
    // checkpoint's form shows up here.
    EXPECT_EQ(delta->checkpoint,
              R"({"validity":4,"uid_ranges":[[1,2]],"days":30,"folder":"INBOX","anchor":"2024-04-01T00:00:00Z",)"
              R"("cutoff":"2024-04-01T00:00:00Z"})");
}

TEST(ImapFakeServer, CancellationEndsAWaitingOperation) {
    FakeImapServer server({testing::connection_check, [](FakeConnection& c) {
                               testing::login_and_select(c, 5);
                               c.wait_for_close();
                           }});
    auto options = short_limits();
    // Raised far above the bound checked at the end, so that an early return can come from the
    // cancellation and not from this limit.
    options.limits.command_inactivity = std::chrono::seconds(30);
    auto provider = checked_provider(server, options);
    std::stop_source stop;
    std::thread canceller([&] {
        // Gives the operation time to sign in, select and reach the command that is never
        // answered. The stop then meets it while it waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    auto delta = provider->mail()->sync_folder(folder("INBOX"), std::nullopt, contracts::SyncWindowAll{}, stop.get_token());
    // Joined before the first ASSERT: one that returned early would destroy a thread still
    // joinable, and that ends the whole program.
    canceller.join();
    ASSERT_FALSE(delta.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// Reads commands until the client closes, answering each with what `answer` gives for (tag, command).
void serve(FakeConnection& c, const std::function<std::string(const std::string&, const std::string&)>& answer) {
    for (;;) {
        auto [tag, rest] = c.command();
        // Both conditions are needed to leave. An empty tag on a connection that is still open
        // goes to `answer` like a command.
        if (tag.empty() && c.closed()) return;
        // Unlike in serve_commands, the answer is the full text to send, with the tag and the
        // CRLFs in it.
        c.send(answer(tag, rest));
    }
}

TEST(ImapFakeServer, FlagChangesGoOutOneStorePerFlagInTheFixedOrder) {
    std::vector<std::string> stores;
    FakeImapServer server({testing::connection_check,
                           [&](FakeConnection& c) {
                               testing::login_and_select(c, 9);
                               serve(c, [&](const std::string& tag, const std::string& rest) {
                                   // The message is looked for before its stores.
                                   if (rest == "UID SEARCH UID 4711") return "* SEARCH 4711\r\n" + tag + " OK\r\n";
                                   // Whatever is not that search is taken for a store, so an
                                   // unexpected command would show up in the comparison below.
                                   stores.push_back(rest);
                                   return tag + " OK stored\r\n";
                               });
                           },
                           [](FakeConnection& c) {
                               testing::login_and_select(c, 10);
                               c.wait_for_close();
                           }});
    auto provider = checked_provider(server);
    // The fields are set in the reverse of the expected order. True becomes +FLAGS and false
    // becomes -FLAGS; a field left unset sends no store.
    contracts::FlagsPatch patch;
    patch.junk = false;
    patch.forwarded = true;
    patch.draft = true;
    patch.flagged = false;
    patch.seen = true;
    const contracts::RemoteRef message{contracts::LocalId{7}, R"(["Box",9,4711])", std::nullopt};
    // This reference was made under UIDVALIDITY 9, which the first session reports.
    ASSERT_TRUE(provider->mail()->set_flags(std::vector{message}, patch, {}).has_value());
    EXPECT_EQ(stores, (std::vector<std::string>{
                          "UID STORE 4711 +FLAGS.SILENT (\\Seen)",
                          "UID STORE 4711 -FLAGS.SILENT (\\Flagged)",
                          "UID STORE 4711 +FLAGS.SILENT (\\Draft)",
                          "UID STORE 4711 +FLAGS.SILENT ($Forwarded)",
                          "UID STORE 4711 -FLAGS.SILENT ($Junk)",
                      }));
    // The mailbox now has another UIDVALIDITY: nothing is stored.
    EXPECT_EQ(provider->mail()->set_flags(std::vector{message}, patch, {}).error(), ProviderError(ProviderError::Conflict{}));
    // The last session has to be over before its lines are counted.
    server.join();
    EXPECT_EQ(server.lines(2).size(), 2U);  // LOGIN and SELECT only
}

TEST(ImapFakeServer, AFlagChangeOfManyMessagesGoesOutAsUidSetsAndSaysWhichAreGone) {
    // Three messages of one mailbox: one SELECT, one search of their UIDs and one store of those still there, not
    // three commands a message; the one another client removed makes the change NotFound once the others are changed.
    std::vector<std::string> commands;
    FakeImapServer server({testing::connection_check, [&](FakeConnection& c) {
                               testing::login_and_select(c, 9);
                               serve(c, [&](const std::string& tag, const std::string& rest) {
                                   commands.push_back(rest);
                                   // 4712 is missing from the answer: another client has removed
                                   // it.
                                   if (rest.starts_with("UID SEARCH")) return "* SEARCH 4711 4714\r\n" + tag + " OK\r\n";
                                   return tag + " OK stored\r\n";
                               });
                           }});
    auto provider = checked_provider(server);
    contracts::FlagsPatch patch;
    patch.flagged = true;
    const auto ref = [](int uid) {
        return contracts::RemoteRef{contracts::LocalId{7}, R"(["Box",9,)" + std::to_string(uid) + "]", std::nullopt};
    };
    // Given out of order; the commands name the UIDs in ascending order, with neighbours joined to
    // a range.
    const std::vector messages{ref(4714), ref(4711), ref(4712)};
    // NotFound here does not mean that nothing happened: the two remaining messages were changed
    // first. A caller that repeats the change would store the same flag on them again.
    EXPECT_EQ(provider->mail()->set_flags(messages, patch, {}).error(), ProviderError(ProviderError::NotFound{}));
    server.join();
    // 4711 and 4712 are neighbours and go into the search as 4711:4712. Once 4712 is gone the
    // store lists 4711,4714, as a range would reach over UIDs nobody asked for.
    EXPECT_EQ(commands, (std::vector<std::string>{"UID SEARCH UID 4711:4712,4714",
                                                  "UID STORE 4711,4714 +FLAGS.SILENT (\\Flagged)"}));
}

TEST(ImapFakeServer, APermanentDeletionOfManyMessagesMarksAndExpungesTheirUidSets) {
    // One SELECT, one store and one expunge of the messages' UIDs, not the three commands a message it was.
    std::vector<std::string> commands;
    FakeImapServer server({testing::connection_check, [&](FakeConnection& c) {
                               testing::login_and_select(c, 9);
                               serve(c, [&](const std::string& tag, const std::string& rest) {
                                   commands.push_back(rest);
                                   return tag + " OK done\r\n";
                               });
                           }});
    auto provider = checked_provider(server);
    const auto ref = [](int uid) {
        return contracts::RemoteRef{contracts::LocalId{7}, R"(["Box",9,)" + std::to_string(uid) + "]", std::nullopt};
    };
    // `true` asks for the permanent deletion. Unlike a flag change it sends no search first, so a
    // UID already gone does not stop it.
    ASSERT_TRUE(provider->mail()->delete_messages(std::vector{ref(4714), ref(4711), ref(4712)}, true, {}).has_value());
    server.join();
    // UID EXPUNGE names the same set as the store. A plain EXPUNGE would also remove messages that
    // another client had marked \Deleted in this mailbox.
    EXPECT_EQ(commands, (std::vector<std::string>{"UID STORE 4711:4712,4714 +FLAGS.SILENT (\\Deleted)",
                                                  "UID EXPUNGE 4711:4712,4714"}));
}

TEST(ImapFakeServer, EmptyingTheTrashMarksAndExpungesItsMessages200UidsAtATime) {
    // The Trash's messages go in the ascending order of the one search, 200 UIDs a STORE and the UID EXPUNGE of the
    // same set after it, however the UIDs run.
    struct Case {
        const char* name;
        std::vector<std::uint32_t> uids;
        std::vector<std::size_t> sizes;  // the UIDs of each STORE and EXPUNGE pair
    };
    std::vector<std::uint32_t> scattered;
    // The odd numbers from 1 to 899, 450 UIDs of which no two are neighbours, so each stands alone
    // in its set.
    for (std::uint32_t uid = 1; uid < 900; uid += 2) scattered.push_back(uid);
    std::vector<std::uint32_t> run(450);
    std::iota(run.begin(), run.end(), 1U);
    // Both lists hold 450 UIDs and split into 200, 200 and 50. The batch is counted in UIDs: in
    // "one run" the first set is just "1:200", while in "scattered" it lists 200 numbers.
    const std::vector<Case> cases{{"one run", run, {200, 200, 50}}, {"scattered", scattered, {200, 200, 50}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> commands;
        const auto session = [&](FakeConnection& conn) {
            serve_commands(conn, commands, [&](const std::string&, const std::string& rest) -> std::optional<Reply> {
                // Without ESEARCH the listing comes as a plain SEARCH response, which the script
                // builds from the case's UIDs.
                if (rest == "CAPABILITY") return Reply{"* CAPABILITY IMAP4rev1 UIDPLUS\r\n"};
                if (rest == "NOOP" || rest == "LOGOUT") return Reply{};
                if (rest == "LIST \"\" \"*\"") {
                    // The \Trash attribute marks the folder. It has no children, so the recursive
                    // emptying has a single mailbox to go through.
                    return Reply{"* LIST (\\HasNoChildren) \"/\" INBOX\r\n* LIST (\\HasNoChildren \\Trash) \"/\" Trash\r\n"};
                }
                if (rest == "LIST \"\" \"Trash\"") return Reply{"* LIST (\\HasNoChildren \\Trash) \"/\" Trash\r\n"};
                if (rest.starts_with("SELECT")) {
                    return Reply{"* " + std::to_string(c.uids.size()) + " EXISTS\r\n* OK [UIDVALIDITY 9] ok\r\n"};
                }
                if (rest == "UID SEARCH ALL") {
                    std::string found = "* SEARCH";
                    for (std::uint32_t uid : c.uids) found += " " + std::to_string(uid);
                    return Reply{found + "\r\n"};
                }
                if (rest.starts_with("UID STORE ") || rest.starts_with("UID EXPUNGE ")) return Reply{};
                return std::nullopt;
            });
        };
        FakeImapServer server({testing::connection_check, session});
        auto options = short_limits();
        options.idle_sessions = 1;  // the one connection serves every step
        auto provider = checked_provider(server, options);
        const auto emptied = provider->mail()->empty_trash_recursive(folder("Trash"), {});
        ASSERT_TRUE(emptied.has_value()) << contracts::provider_error_message(emptied.error());
        provider.reset();  // lets the kept session go, which ends the script
        server.join();

        // Each STORE followed by the UID EXPUNGE of the same set; together the sets name every UID once, in order.
        std::vector<std::string> sets;
        for (const auto& command : commands) {
            if (!command.starts_with("UID STORE ") && !command.starts_with("UID EXPUNGE ")) continue;
            sets.push_back(command);
        }
        // Two commands for each batch, six in all. Checked first, because the loop below reads
        // sets[i + 1].
        ASSERT_EQ(sets.size(), 2 * c.sizes.size());
        std::vector<std::uint32_t> named;
        for (std::size_t i = 0; i < sets.size(); i += 2) {
            const std::string suffix = " +FLAGS.SILENT (\\Deleted)";
            ASSERT_TRUE(sets[i].starts_with("UID STORE ") && sets[i].ends_with(suffix)) << sets[i];
            // Cuts "UID STORE " (10 characters) from the front and the flag part from the end, so
            // "UID STORE 1:200 +FLAGS.SILENT (\Deleted)" leaves "1:200".
            const std::string set = sets[i].substr(10, sets[i].size() - 10 - suffix.size());
            EXPECT_EQ(sets[i + 1], "UID EXPUNGE " + set);
            const std::size_t before = named.size();
            for (std::size_t at = 0; at < set.size();) {
                // Without a further comma find gives npos, and the minimum turns that into the end
                // of the set, so the last item is taken whole.
                const std::size_t end = std::min(set.find(',', at), set.size());
                const std::string item = set.substr(at, end - at);
                const std::size_t colon = item.find(':');
                const auto first = static_cast<std::uint32_t>(std::stoul(item.substr(0, colon)));
                // "1:200" gives 1 and 200; a single "7" gives 7 for both, and the loop below then
                // adds it once.
                const auto last =
                    colon == std::string::npos ? first : static_cast<std::uint32_t>(std::stoul(item.substr(colon + 1)));
                for (std::uint32_t uid = first; uid <= last; ++uid) named.push_back(uid);
                at = end + 1;
            }
            EXPECT_EQ(named.size() - before, c.sizes[i / 2]) << set;
        }
        // Compares order as well as content, so a UID named twice, left out or out of order fails
        // here.
        EXPECT_EQ(named, c.uids);
    }
}

TEST(ImapFakeServer, ARefusedExpungeEndsTheEmptyingWithTheConnectionStillInStep) {
    // The STORE of the next batch goes out behind each UID EXPUNGE before its answer. A refused EXPUNGE ends the
    // emptying there with the server's words, that STORE's answer read too: the kept connection serves the next
    // attempt, each of whose commands gets its own answer.
    std::vector<std::uint32_t> uids(450);
    std::iota(uids.begin(), uids.end(), 1U);
    std::vector<std::string> commands;
    // Counts through both attempts. The second EXPUNGE is refused, and those of the repeated
    // attempt are numbers 3 to 5 and go through.
    int expunges = 0;
    const auto session = [&](FakeConnection& conn) {
        serve_commands(conn, commands, [&](const std::string&, const std::string& rest) -> std::optional<Reply> {
            if (rest == "CAPABILITY") return Reply{"* CAPABILITY IMAP4rev1 UIDPLUS\r\n"};
            if (rest == "NOOP" || rest == "LOGOUT") return Reply{};
            if (rest == "LIST \"\" \"*\"") return Reply{"* LIST (\\HasNoChildren \\Trash) \"/\" Trash\r\n"};
            if (rest == "LIST \"\" \"Trash\"") return Reply{"* LIST (\\HasNoChildren \\Trash) \"/\" Trash\r\n"};
            if (rest.starts_with("SELECT")) return Reply{"* 450 EXISTS\r\n* OK [UIDVALIDITY 9] ok\r\n"};
            if (rest == "UID SEARCH ALL") {
                std::string found = "* SEARCH";
                for (std::uint32_t uid : uids) found += " " + std::to_string(uid);
                return Reply{found + "\r\n"};
            }
            if (rest.starts_with("UID STORE ")) return Reply{};
            if (rest.starts_with("UID EXPUNGE ")) {
                // The words after NO are what the error has to carry.
                if (++expunges == 2) return Reply{"", "NO The mailbox is locked"};
                return Reply{"* 1 EXPUNGE\r\n"};
            }
            return std::nullopt;
        });
    };
    FakeImapServer server({testing::connection_check, session});
    auto options = short_limits();
    options.idle_sessions = 1;  // the one connection serves both attempts
    auto provider = checked_provider(server, options);
    // Draws the order of the deleting commands as a string, S for a STORE and E for a UID EXPUNGE,
    // with the rest left out.
    const auto pairs = [&commands] {
        std::string sent;
        for (const auto& command : commands) {
            if (command.starts_with("UID STORE ")) sent += 'S';
            if (command.starts_with("UID EXPUNGE ")) sent += 'E';
        }
        return sent;
    };

    const auto refused = provider->mail()->empty_trash_recursive(folder("Trash"), {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), contracts::protocol_error(contracts::UserText::verbatim("The mailbox is locked")));
    // Batches one and two are stored and expunged, and the last S is the STORE sent behind the
    // refused second EXPUNGE. Its answer has to be read as well, or the next command on this
    // connection would take it for its own. No third E may follow.
    EXPECT_EQ(pairs(), "SESES");

    // Starts the list afresh, so the checks below see the second attempt alone.
    commands.clear();
    const auto emptied = provider->mail()->empty_trash_recursive(folder("Trash"), {});
    ASSERT_TRUE(emptied.has_value()) << contracts::provider_error_message(emptied.error());
    // All three batches of the 450 messages: the script lists the same UIDs again, whatever was
    // expunged before.
    EXPECT_EQ(pairs(), "SESESE");
    EXPECT_EQ(commands.front(), "NOOP");  // the same connection, taken again
    // Closing the provider lets the kept connection go. Without that the script would wait for
    // another command and join would not return.
    provider.reset();
    server.join();
}

TEST(ImapFakeServer, AnAppendWithoutAnswerIsUnknownAndTheRetryFindsTheMessage) {
    const std::string message = "Subject: x\r\n\r\nhi\r\n";
    // The session before the append, in which the import looks whether the message is already
    // there. The empty SEARCH says it is not.
    const auto empty_box = [](FakeConnection& c) {
        testing::login_and_select(c, 9);
        serve(c, [](const std::string& tag, const std::string&) { return "* SEARCH\r\n" + tag + " OK done\r\n"; });
    };
    std::string append_line;
    std::vector<std::string> literal;
    FakeImapServer server({testing::connection_check, empty_box,
                           [&](FakeConnection& c) {
                               testing::greet_and_login(c);
                               // Read as a raw line, since the test compares the whole APPEND line
                               // apart from its tag.
                               append_line = c.read_line();
                               c.send("+ go ahead\r\n");
                               // The message has three lines, "Subject: x", an empty one and "hi".
                               // The fourth read takes the CRLF that ends the command behind the
                               // literal.
                               for (int i = 0; i < 4; ++i) literal.push_back(c.read_line());
                               // The connection drops before the completion.
                           },
                           [&](FakeConnection& c) {
                               testing::login_and_select(c, 9);
                               serve(c, [&](const std::string& tag, const std::string& rest) -> std::string {
                                   // On the retry the mailbox holds one message. It is first
                                   // compared by size, and the body is fetched after the size
                                   // fits.
                                   if (rest == "UID SEARCH ALL") return "* SEARCH 5\r\n" + tag + " OK done\r\n";
                                   if (rest == "UID FETCH 5 (UID RFC822.SIZE FLAGS)") {
                                       return "* 1 FETCH (UID 5 RFC822.SIZE " + std::to_string(message.size()) + ")\r\n" +
                                              tag + " OK done\r\n";
                                   }
                                   // Serves the remaining fetch with the full message, whose bytes
                                   // equal the imported ones.
                                   return "* 1 FETCH (UID 5 BODY[] {" + std::to_string(message.size()) + "}\r\n" +
                                          message + ")\r\n" + tag + " OK done\r\n";
                               });
                           }});
    auto provider = checked_provider(server);
    // The received time has 750 milliseconds, which IMAP's date format cannot hold; the command
    // below carries whole seconds.
    contracts::ImportRequest request{contracts::MessageBytes(message), contracts::Fingerprint::of(message),
                                     contracts::DateTime::from_unix(1709647389, 750000000), {}, {"Work"}};
    request.flags.seen = true;
    request.flags.junk = true;
    const contracts::RemoteRef box = folder("Box");
    // The server may or may not have stored the message, so the error must say just that.
    // Reporting a plain failure would invite a blind repeat and a second copy.
    EXPECT_EQ(provider->mail()->import_message(box, request, {}).error(),
              contracts::protocol_error(texts::kAppendStatusUnknown));
    // Drops the tag, whose text the client chooses. The system flags come first, then the keyword
    // $Junk, then the label Work.
    EXPECT_EQ(append_line.substr(append_line.find(' ') + 1),
              "APPEND \"Box\" (\\Seen $Junk Work) \"05-Mar-2024 14:03:09 +0000\" {" + std::to_string(message.size()) +
                  "}");
    EXPECT_EQ(literal, (std::vector<std::string>{"Subject: x", "", "hi", ""}));

    auto retried = provider->mail()->import_message(box, request, {});
    ASSERT_TRUE(retried.has_value()) << contracts::provider_error_message(retried.error());
    // False means that the message was found and not stored by this call, so repeating an import
    // makes no duplicate.
    EXPECT_FALSE(retried->stored());
    EXPECT_EQ(retried->remote().remote_id, R"(["Box",9,5])");
}

TEST(ImapFakeServer, SearchSendsTextOutsideAsciiAsAUtf8Literal) {
    std::vector<std::string> lines;
    const auto box = [&](FakeConnection& c) {
        testing::login_and_select(c, 9);
        auto [tag, rest] = c.command();
        lines.push_back(rest);
        // A line ending in a brace announces a literal. The client waits for the "+" before it
        // sends the bytes, so without this answer both sides would wait.
        if (rest.ends_with("}")) {
            c.send("+ ready\r\n");
            lines.push_back(c.read_line());
        }
        c.send("* SEARCH 3 7\r\n" + tag + " OK done\r\n");
        c.wait_for_close();
    };
    FakeImapServer server({testing::connection_check, box, box});
    auto provider = checked_provider(server);
    // Quotes and the line break become blanks, which is why the text sent has two blanks on either
    // side of "aus". The 19 in the announced literal counts bytes: each of the three letters
    // outside ASCII takes two.
    auto found = provider->mail()->search_messages({"Grüße \"aus\"\nKöln", {"Box"}, 0, 10}, {});
    ASSERT_TRUE(found.has_value()) << contracts::provider_error_message(found.error());
    ASSERT_EQ(found->size(), 2U);
    // The server listed 3 before 7, and the result has the highest UID first.
    EXPECT_EQ((*found)[0].remote_id, R"(["Box",9,7])");
    // Plain ASCII goes out as a quoted string without a charset, with the backslash turned into a
    // blank. The third value skips one hit: of 7 and 3, the message with UID 3 is left.
    auto ascii = provider->mail()->search_messages({"a \\ b", {"Box"}, 1, 10}, {});
    ASSERT_TRUE(ascii.has_value());
    ASSERT_EQ(ascii->size(), 1U);
    EXPECT_EQ((*ascii)[0].remote_id, R"(["Box",9,3])");
    EXPECT_EQ(lines, (std::vector<std::string>{"UID SEARCH CHARSET UTF-8 TEXT {19}", "Grüße  aus  Köln",
                                               "UID SEARCH TEXT \"a   b\""}));
}

// A server that stores something else than it was given: the append went through, but nothing matches afterwards.
TEST(ImapFakeServer, AnAppendThatCannotBeFoundAgainIsReported) {
    const std::string message = "Subject: y\r\n\r\nhi\r\n";
    // The mailbox before and after the append: it holds UID 5 with a size one byte off, so no
    // search for the message can match it.
    const auto altered_box = [&](FakeConnection& c) {
        testing::login_and_select(c, 9);
        serve(c, [&](const std::string& tag, const std::string& rest) -> std::string {
            if (rest == "UID SEARCH ALL") return "* SEARCH 5\r\n" + tag + " OK done\r\n";
            return "* 1 FETCH (UID 5 RFC822.SIZE " + std::to_string(message.size() + 1) + ")\r\n" + tag + " OK done\r\n";
        });
    };
    FakeImapServer server({testing::connection_check, altered_box,
                           [&](FakeConnection& c) {
                               testing::greet_and_login(c);
                               const std::string line = c.read_line();
                               c.send("+ go ahead\r\n");
                               for (int i = 0; i < 4; ++i) (void)c.read_line();
                               // The server reports success with UID 6, which the mailbox listed
                               // afterwards does not contain. The OK alone is not enough for the
                               // import to succeed.
                               c.send(line.substr(0, line.find(' ')) + " OK [APPENDUID 9 6] stored\r\n");
                               c.wait_for_close();
                           },
                           altered_box});
    auto provider = checked_provider(server);
    contracts::ImportRequest request{contracts::MessageBytes(message), contracts::Fingerprint::of(message), {}, {}, {}};
    // An error of its own, different from the unknown status of an append without an answer: here
    // the server did confirm, and a repeated import would append once more.
    EXPECT_EQ(provider->mail()->import_message(folder("Box"), request, {}).error(),
              contracts::protocol_error(texts::kAppendedMessageMissing));
}

}  // namespace fake_server_test
}  // namespace quillpost::imap
