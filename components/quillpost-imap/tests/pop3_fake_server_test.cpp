// The POP3 provider against a scripted server and a fake maildrop: the replies and changes a real server will not
// produce on request.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "fakes/fake_pop3_maildrop.hpp"
#include "peak_memory.hpp"
#include "pop3/inventory.hpp"
#include "pop3/mail.hpp"
#include "pop3/pop3_provider.hpp"
#include "pop3/session.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/contracts/clock.hpp"
#include "texts.hpp"

namespace quillpost::imap {
namespace pop3_fake_server_test {

using contracts::ProviderError;
using testing::FakeConnection;
using testing::FakeImapServer;
using testing::FakeMaildrop;

// References made by inbox() and message() carry this account id. The test of unsupported
// operations builds one reference with id 8 to stand for somebody else's message.
constexpr contracts::LocalId kAccount{9};

// Each limit is short so that the time-out cases end quickly, and their order matters. A command's
// 300 ms must run out before the whole sign-in's 700 ms, or a server that falls silent after PASS
// would be reported as a sign-in time-out instead of a command time-out.
Pop3ProviderOptions short_limits() {
    Pop3ProviderOptions options;
    options.limits.command = std::chrono::milliseconds(300);
    options.limits.sign_in = std::chrono::milliseconds(700);
    options.limits.quit = std::chrono::milliseconds(200);
    options.limits.reply = std::chrono::seconds(2);
    options.limits.check_inventory = std::chrono::seconds(2);
    options.limits.attempt = std::chrono::seconds(2);
    return options;
}

// Both URLs name plain-text schemes, so the settings work only together with allow_unencrypted.
// Its value must be exactly "true": Pop3Check shows that "TRUE" is refused. Outgoing mail points
// at port 1, where these tests start no server.
contracts::AccountSettings pop3_settings(std::uint16_t port) {
    contracts::AccountSettings settings;
    settings.kind = contracts::AccountKind::Pop3;
    settings.email = "alice@example.test";
    settings.display_name = "Alice";
    settings.endpoints["pop3_url"] = "pop3://127.0.0.1:" + std::to_string(port);
    settings.endpoints["smtp_url"] = "smtp://127.0.0.1:1";
    settings.endpoints["allow_unencrypted"] = "true";
    return settings;
}

contracts::Credentials password(std::string user = "alice", std::string pass = "secret") {
    return contracts::CredentialsPassword{std::move(user), std::move(pass)};
}

// The text is taken verbatim so that the result compares equal to the provider's own error. Tests
// that only need some error to replace a session pass an empty text.
ProviderError network(std::string_view text) { return ProviderError::Network{quillpost::contracts::UserText::verbatim(text)}; }
ProviderError protocol(contracts::UserText text) {
    return contracts::protocol_error(std::move(text));
}

contracts::RemoteRef inbox() { return {kAccount, "INBOX", std::nullopt}; }
contracts::RemoteRef message(std::string id) { return {kAccount, std::move(id), std::nullopt}; }

// The check uses up one connection and leaves the provider with the configuration that later calls
// sign in with. A server with a script for each connection must therefore serve the check with its
// first one. A failed check is recorded but the provider is still returned, so the calling test
// carries on.
std::shared_ptr<Pop3Provider> checked_provider(std::uint16_t port, Pop3ProviderOptions options = short_limits()) {
    auto provider = std::make_shared<Pop3Provider>(kAccount, options);
    auto check = provider->check_connection(password(), pop3_settings(port), {});
    EXPECT_TRUE(check.has_value()) << (check ? std::string() : contracts::provider_error_message(check.error()));
    return provider;
}

// Signs in on a scripted server.
contracts::ProviderResult<Pop3Session> sign_in(const FakeImapServer& server, contracts::Credentials credentials = password(),
                                               MailSecurity security = MailSecurity::Plain,
                                               const Pop3ProviderOptions& options = short_limits()) {
    // Static, so that the roots outlive the sessions returned from here.
    static const TrustRoots roots;
    Pop3Config config{{"127.0.0.1", server.port(), security}, {"127.0.0.1", 1, MailSecurity::Plain}, credentials};
    return pop3_session(config, roots, options.limits, contracts::system_clock(), {});
}

// Greets with `greeting` and accepts any USER and PASS.
FakeImapServer::Script greet_with(std::string greeting) {
    // The greeting is captured by value because the script runs after greet_with has returned.
    return [greeting](FakeConnection& c) {
        c.send(greeting);
        // Two rounds answer USER and PASS. The closed() test ends the loop early when the client
        // hangs up after the greeting, as it does for an invalid greeting.
        for (int i = 0; i < 2 && !c.closed(); ++i) {
            c.read_line();
            c.send("+OK\r\n");
        }
        // Keeping the connection open until the client leaves means that an error seen by the
        // client comes from the reply and not from a dropped connection.
        c.wait_for_close();
    };
}

// Ids are padded to four digits so that their byte order is also their numeric order: with "m",
// index 7 gives m0007, which sorts before m0010. The batch tests depend on this when they name the
// first and last id of a walk. The id is also handed to fake_message.
std::shared_ptr<FakeMaildrop> maildrop_of(int count, std::string_view prefix = "m") {
    auto drop = std::make_shared<FakeMaildrop>();
    for (int i = 0; i < count; ++i) {
        char id[32];
        // A string_view need not end in a null byte, which %s requires, hence the temporary
        // string.
        std::snprintf(id, sizeof id, "%s%04d", std::string(prefix).c_str(), i);
        drop->add(id, testing::fake_message(id, "Mon, 1 Apr 2024 10:00:00 +0000"));
    }
    return drop;
}

// The ids keep the order of the delta, so callers can check ordering as well as content.
std::vector<std::string> ids_of(const contracts::MailDelta& delta) {
    std::vector<std::string> ids;
    for (const auto& summary : delta.messages) ids.push_back(summary.remote.remote_id);
    return ids;
}

TEST(Pop3Session, GreetingAndReplyLines) {
    struct Case {
        std::string name;
        FakeImapServer::Script script;
        std::optional<ProviderError> expected;  // none: signed in
    };
    // The limit counts the whole line with its ending. "+OK " is 4 bytes, the tail 8187 and CR LF
    // 2, which makes 8193, one too many. Dropping one byte with substr(1) gives exactly 8192,
    // which must still be accepted.
    const std::string long_tail(8192 - 5, 'x');
    // The cases pin down how loosely a reply is read. Text may follow "+OK" without a space, but
    // the letters are case-sensitive and the plus sign is required. A case without an expected
    // error must end signed in.
    const std::vector<Case> cases{
        {"bare +OK", greet_with("+OK\r\n"), std::nullopt},
        {"letters after +OK", greet_with("+OKready\r\n"), std::nullopt},
        {"line of exactly 8192 bytes", greet_with("+OK " + long_tail.substr(1) + "\r\n"), std::nullopt},
        {"line of 8193 bytes", greet_with("+OK " + long_tail + "\r\n"), ProviderError::TooLarge{8192}},
        {"lower-case k", greet_with("+Ok\r\n"), protocol(texts::kPop3InvalidGreeting)},
        {"no plus sign", greet_with("OK\r\n"), protocol(texts::kPop3InvalidGreeting)},
        {"split between CR and LF",
         [](FakeConnection& c) {
             // The greeting arrives as "+O", "K hi\r" and "\n", with pauses that make separate
             // reads likely. The reader has to join the pieces and must not take a lone CR for the
             // end of the line.
             c.send("+O");
             std::this_thread::sleep_for(std::chrono::milliseconds(20));
             c.send("K hi\r");
             std::this_thread::sleep_for(std::chrono::milliseconds(20));
             c.send("\n");
             c.read_line();
             c.send("+OK\r\n");
             c.read_line();
             c.send("+OK\r\n");
             c.wait_for_close();
         },
         std::nullopt},
        {"closed inside a reply line", [](FakeConnection& c) { c.send("+OK hello"); },
         network(texts::kPop3Closed)},
        {"bare -ERR to PASS",
         [](FakeConnection& c) {
             // The refusal comes in answer to PASS, so it has to surface as a sign-in problem that
             // the user can act on, not as a general refused command.
             c.send("+OK\r\n");
             c.read_line();
             c.send("+OK\r\n");
             c.read_line();
             c.send("-ERR\r\n");
             c.wait_for_close();
         },
         ProviderError::Auth{contracts::AuthReason::SignInRequired}},
        {"three-byte reply",
         [](FakeConnection& c) {
             // The answer to USER is neither "+OK" nor "-ERR". A reply this short must be rejected
             // as invalid without being compared beyond its three bytes.
             c.send("+OK\r\n");
             c.read_line();
             c.send("-E\n");
             c.wait_for_close();
         },
         protocol(texts::kPop3InvalidResponse)},
        {"silent after PASS",
         [](FakeConnection& c) {
             // The greeting and USER are answered and PASS is not, so the 300 ms command limit is
             // the one that runs out. The next case sends no greeting at all, and there the 700 ms
             // sign-in limit decides.
             c.send("+OK\r\n");
             c.read_line();
             c.send("+OK\r\n");
             c.wait_for_close();
         },
         network(texts::kPop3CommandTimedOut)},
        {"no greeting", [](FakeConnection& c) { c.wait_for_close(); }, network(texts::kPop3SignInTimedOut)},
    };
    for (const auto& c : cases) {
        // One script means one connection, and a fresh server for each case keeps a failed sign-in
        // from affecting the next.
        FakeImapServer server({c.script});
        auto session = sign_in(server);
        if (c.expected) {
            ASSERT_FALSE(session.has_value()) << c.name;
            EXPECT_EQ(session.error(), *c.expected) << c.name << ": " << contracts::provider_error_message(session.error());
        } else {
            // The streamed text is evaluated only when the expectation fails, so error() is not
            // called on a session that signed in.
            EXPECT_TRUE(session.has_value()) << c.name << ": " << contracts::provider_error_message(session.error());
        }
    }
}

TEST(Pop3Session, StlsRefusalsAndDataAheadOfTheHandshake) {
    // The script answers the first command after the greeting, which for MailSecurity::StartTls is
    // STLS. No TLS handshake is ever performed here, since both cases must fail before one starts.
    const auto answer_stls = [](std::string reply) -> FakeImapServer::Script {
        return [reply](FakeConnection& c) {
            c.send("+OK\r\n");
            c.read_line();
            c.send(reply);
            c.wait_for_close();
        };
    };
    FakeImapServer refused({answer_stls("-ERR no TLS\r\n")});
    // A refused STLS ends the sign-in. The session must not carry on in plain text when StartTls
    // was asked for.
    EXPECT_EQ(sign_in(refused, password(), MailSecurity::StartTls).error(), protocol(texts::kPop3Refused));
    // The second line is sent together with the STLS reply, so it reaches the client in plain text
    // ahead of the handshake. If it stayed in the read buffer, it would later pass for a reply
    // from inside the encrypted connection.
    FakeImapServer injected({answer_stls("+OK begin\r\n+OK injected\r\n")});
    EXPECT_EQ(sign_in(injected, password(), MailSecurity::StartTls).error(), protocol(texts::kPop3DataBeforeTls));
}

TEST(Pop3Session, CredentialsAreCheckedBeforeAnythingIsSent) {
    // A tab, an empty password and the control character U+0085 (bytes C2 85 in UTF-8) are invalid
    // credentials. The literal is split after \x85 because the following "c" is a hex digit and
    // would be read as part of the escape. Bearer and empty credentials are well formed but of no
    // use for USER and PASS, so they ask for a new sign-in instead.
    const std::vector<std::pair<contracts::Credentials, ProviderError>> cases{
        {password("al\tice"), protocol(texts::kPop3InvalidCredentials)},
        {password("alice", ""), protocol(texts::kPop3InvalidCredentials)},
        {password("alice", "se\xc2\x85" "cret"), protocol(texts::kPop3InvalidCredentials)},
        {contracts::CredentialsBearer{"token"}, ProviderError::Auth{contracts::AuthReason::SignInRequired}},
        {contracts::CredentialsNone{}, ProviderError::Auth{contracts::AuthReason::SignInRequired}},
    };
    for (const auto& [credentials, expected] : cases) {
        FakeImapServer server({greet_with("+OK\r\n")});
        EXPECT_EQ(sign_in(server, credentials).error(), expected);
        // The script has to finish before its record is read. An empty record for connection 0
        // then proves that no command went out, not merely that none had arrived yet.
        server.join();
        EXPECT_TRUE(server.lines(0).empty());
    }
}

TEST(Pop3Session, MultiLineRepliesAreUnstuffedAndBounded) {
    FakeImapServer server({[](FakeConnection& c) {
        c.send("+OK\r\n");
        for (int i = 0; i < 2; ++i) {
            c.read_line();
            c.send("+OK\r\n");
        }
        c.read_line();
        // One reply covers the line rules. A doubled leading dot loses one dot, so ".." is data
        // and not the end. A single dot followed by other text is left alone. A line ending in a
        // bare LF is accepted and keeps that ending, and a dot with a bare LF also closes the
        // reply.
        c.send("+OK data\r\n..leading\r\n. space\r\n..\r\nbare\n.\n");
        c.read_line();
        c.send("+OK\r\n12345\r\n.\r\n");
        c.read_line();
        c.send("+OK\r\n");  // QUIT, then the connection goes
    }});
    auto session = sign_in(server);
    ASSERT_TRUE(session.has_value());
    // The expected 27 bytes include the line endings but neither the status line nor the closing
    // dot.
    EXPECT_EQ(*pop3_multiline_command(*session, "RETR 1", 100), ".leading\r\n. space\r\n.\r\nbare\n");
    // Five bytes of data with a limit of four: the line overruns the free space.
    EXPECT_EQ(pop3_multiline_command(*session, "RETR 2", 4).error(), ProviderError(ProviderError::TooLarge{4}));
    pop3_quit(*session);
    pop3_quit(*session);  // the server has gone: nothing happens
}

TEST(Pop3Session, RepliesPastTheirLimitReportTheLimitAndStopReading) {
    // Written by the server's script and read by the test, hence atomic. It is declared ahead of
    // the servers because their scripts hold a reference to it.
    std::atomic<std::size_t> delivered{0};
    // Builds a server that signs the client in, then answers the next command with `head`, `times`
    // copies of `line` and the closing dot.
    const auto reply_with = [&](std::string head, std::string line, int times) -> FakeImapServer::Script {
        return [&delivered, head, line, times](FakeConnection& c) {
            c.send("+OK\r\n");
            for (int i = 0; i < 2; ++i) {
                c.read_line();
                c.send("+OK\r\n");
            }
            c.read_line();
            c.send(head);
            // Counting stops at the first failed send, so the total is what the server managed to
            // hand over before the client hung up.
            for (int i = 0; i < times && c.send(line); ++i) delivered += line.size();
            c.send(".\r\n");
            c.wait_for_close();
        };
    };
    {
        // The second line overruns what the first left free; the limit reported is the whole reply's.
        FakeImapServer server({reply_with("+OK\r\n12\r\n", "345678\r\n", 1)});
        auto session = sign_in(server);
        ASSERT_TRUE(session.has_value());
        // "12" with CR LF takes 4 of the 10 bytes and leaves 6, while the next line needs 8. The
        // error must name 10, not the 6 that were left.
        EXPECT_EQ(pop3_multiline_command(*session, "RETR 3", 10).error(), ProviderError(ProviderError::TooLarge{10}));
    }
    // A listing of a thousand lines of a mebibyte: cut at the listing's limit, long before the server is done.
    delivered = 0;
    // Each line is 2 + 1048572 + 2 bytes, exactly one mebibyte, so the server would send about
    // 1000 MiB if it were not stopped.
    FakeImapServer server({reply_with("+OK\r\n", "1 " + std::string((1 << 20) - 4, 'u') + "\r\n", 1000)});
    auto session = sign_in(server);
    ASSERT_TRUE(session.has_value());
    const auto started = std::chrono::steady_clock::now();
    auto inventory = pop3_inventory(*session);
    ASSERT_FALSE(inventory.has_value());
    EXPECT_EQ(inventory.error(), ProviderError(ProviderError::TooLarge{kPop3ListingLimit}));
    // Finishing within the reply limit shows that the size ended the reading and not a time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, short_limits().limits.reply);
    // Replacing the session with an error destroys it and so closes the connection. Without this
    // the script would stay blocked in send or wait_for_close, and join() would not return.
    session = std::unexpected(network(""));  // hangs up
    server.join();
    // The extra 16 MiB allows for bytes that the server has sent but that still sit in socket
    // buffers, unread by the client.
    EXPECT_LT(delivered.load(), kPop3ListingLimit + (std::size_t{16} << 20));
}

// A listing's shape does not change what it costs: 16 MiB of bare line feeds (16 million empty lines) is refused
// as a bad listing with no more memory than its bytes take.
TEST(Pop3Session, AListingOfOnlyLineFeedsIsRefusedWithinBoundedMemory) {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    FakeImapServer server({[](FakeConnection& c) {
        c.send("+OK\r\n");
        for (int i = 0; i < 2; ++i) {
            c.read_line();
            c.send("+OK\r\n");
        }
        c.read_line();  // UIDL
        // UIDL gets a valid one-message answer, so the inventory goes on to LIST, where the flood
        // is waiting.
        c.send("+OK\r\n1 a\r\n.\r\n");
        c.read_line();  // LIST
        // The line feeds fill the listing limit exactly and do not exceed it. The refusal must
        // therefore come from the contents, as an invalid index, and not as TooLarge.
        if (c.send("+OK\r\n") && c.send_copies("\n", kPop3ListingLimit)) c.send(".\r\n");
        c.wait_for_close();
    }});
    // What is checked is the answer and the memory, not the machine's speed: 16 MiB through a busy machine's
    // loopback may take far longer than the short limits allow, which would make the answer a time-out.
    auto generous = short_limits();
    generous.limits.command = generous.limits.sign_in = generous.limits.reply = std::chrono::seconds(120);
    auto session = sign_in(server, password(), MailSecurity::Plain, generous);
    ASSERT_TRUE(session.has_value());
    // Resetting after the sign-in limits the measurement to the inventory call.
    PeakMemory::reset();
    auto inventory = pop3_inventory(*session);
    const std::uint64_t peak = PeakMemory::read();
    ASSERT_FALSE(inventory.has_value());
    EXPECT_EQ(inventory.error(), protocol(texts::kPop3InvalidIndex));
    // The bound leaves room for a few copies of the 16 MiB reply but not for an entry per line:
    // 16,777,216 empty lines at 16 bytes each would already take 256 MiB.
    EXPECT_LT(peak, 128 * kMiB);
    session = std::unexpected(network(""));
    server.join();
}

TEST(Pop3Provider, AnswersWithoutAServerAndRefusesWhatPop3CannotDo) {
    // This provider never passes a check, so it has no configuration. What succeeds below needs no
    // server, and what would need one reports that a sign-in is required.
    Pop3Provider provider(kAccount, short_limits());
    auto folders = provider.list_folders({});
    ASSERT_TRUE(folders.has_value());
    ASSERT_EQ(folders->size(), 1U);
    EXPECT_EQ(folders->front().remote, inbox());
    EXPECT_EQ(folders->front().role, contracts::FolderRole::Inbox);
    const ProviderError sign_in_required = ProviderError::Auth{contracts::AuthReason::SignInRequired};
    EXPECT_EQ(provider.source_identity({}).error(), sign_in_required);
    EXPECT_EQ(provider.send_message(contracts::MessageBytes("x"), {}, false, {}).error(), sign_in_required);
    EXPECT_EQ(provider.sync_folder(inbox(), std::nullopt, contracts::SyncWindowAll{}, {}).error(), sign_in_required);

    // The second reference belongs to account 8, not to the provider's own account.
    const std::vector<contracts::RemoteRef> refs{message("a"), {contracts::LocalId{8}, "b", std::nullopt}};
    // POP3 has no flags, so setting them on the account's own messages, or on none, simply
    // succeeds. One foreign reference makes the whole call fail with NotFound.
    EXPECT_TRUE(provider.set_flags(std::span(refs).first(1), {}, {}).has_value());
    EXPECT_TRUE(provider.set_flags({}, {}, {}).has_value());
    EXPECT_EQ(provider.set_flags(refs, {}, {}).error(), ProviderError(ProviderError::NotFound{}));
    const auto unsupported = [](std::string_view text) { return ProviderError(ProviderError::Unsupported{quillpost::contracts::UserText::verbatim(text)}); };
    // The references include the foreign one, yet the answer is Unsupported and not NotFound: an
    // operation that POP3 lacks is refused whatever it is applied to.
    EXPECT_EQ(provider.move_messages_from(refs, inbox(), inbox(), {}).error(), unsupported(texts::kPop3Moves));
    EXPECT_EQ(provider.delete_drafts(refs, {}).error(), unsupported(texts::kPop3SourceDeletion));
    EXPECT_EQ(provider.delete_source_message(refs[0], {}).error(), unsupported(texts::kPop3SourceDeletion));
    EXPECT_EQ(provider.create_folder(std::nullopt, "x", {}).error(), unsupported(texts::kPop3Folders));
    EXPECT_EQ(provider.fetch_partial_message(refs[0], "1", {}).error(), unsupported(texts::kPop3PartialRetrieval));
    // The same call with an unlimited window asked for a sign-in above. A window of zero days gets
    // its own error, so the window is checked before the configuration.
    EXPECT_EQ(provider.sync_folder(inbox(), std::nullopt, contracts::SyncWindowDays{0}, {}).error(),
              protocol(contracts::kMailPeriodMustBePositive));
    // 104857600 is 100 x 1024 x 1024 bytes, the limit that fetch_raw_message also reports for
    // messages that are too large.
    EXPECT_EQ(provider.capabilities({})->max_message_size, std::optional<std::uint64_t>(104857600));
}

TEST(Pop3Check, ProbesTheMaildropAndKeepsTheOldConfigurationOnFailure) {
    auto empty = std::make_shared<FakeMaildrop>();
    auto empty_server = testing::maildrop_server(empty, 1);
    auto provider = checked_provider(empty_server->port());
    empty_server->join();
    // TOP needs a message to try it on. An empty maildrop offers none, so the check must pass
    // without sending it.
    for (const auto& line : empty_server->lines(0)) EXPECT_FALSE(line.starts_with("TOP")) << line;
    // The identity is built from the stored host, port and user. It can be read after the server
    // has finished, which makes it a handy way to see which configuration the provider holds.
    EXPECT_EQ(*provider->source_identity({}),
              "pop3:127.0.0.1:" + std::to_string(empty_server->port()) + ":alice");

    auto no_top = maildrop_of(2);
    // Headers are fetched with TOP, so a server that refuses it cannot be used, and the check has
    // to find that out before the account is accepted.
    no_top->top_refused = true;
    auto no_top_server = testing::maildrop_server(no_top, 1);
    EXPECT_EQ(provider->check_connection(password(), pop3_settings(no_top_server->port()), {}).error(),
              ProviderError(ProviderError::Unsupported{texts::kPop3TopUnsupported}));
    // Still the first server's port: the failed check must not replace a configuration that works.
    EXPECT_EQ(*provider->source_identity({}),
              "pop3:127.0.0.1:" + std::to_string(empty_server->port()) + ":alice");

    auto no_uidl = maildrop_of(2);
    no_uidl->uidl_refused = true;
    auto no_uidl_server = testing::maildrop_server(no_uidl, 1);
    EXPECT_EQ(provider->check_connection(password(), pop3_settings(no_uidl_server->port()), {}).error(),
              protocol(texts::kPop3Refused));
    no_uidl_server->join();
    // UIDL is asked first and its refusal ends the check, so LIST must not appear among the
    // commands.
    for (const auto& line : no_uidl_server->lines(0)) EXPECT_NE(line, "LIST");

    auto settings = pop3_settings(1);
    settings.endpoints["allow_unencrypted"] = "TRUE";
    EXPECT_EQ(provider->check_connection(password(), settings, {}).error(),
              ProviderError(ProviderError::UnencryptedConnection{"mail"}));
    // This replaces the whole map. Bare host names are not enough for check_connection, which
    // wants complete URLs; finding a working URL from a host name is the job of verify_account.
    settings.endpoints = {{"pop3_host", "127.0.0.1"}, {"smtp_host", "127.0.0.1"}};
    EXPECT_EQ(provider->check_connection(password(), settings, {}).error(), protocol(texts::kMissingPop3Server));
}

TEST(Pop3Verify, StopsAtTheFirstCandidateThatRefusesTheSignIn) {
    auto drop = maildrop_of(1);
    auto server = testing::maildrop_server(drop, 3);
    Pop3Provider provider(kAccount, short_limits());
    contracts::AccountSettings settings = pop3_settings(0);
    // With an explicit port in the host name, the candidates all reach the same server, so its
    // connection count shows how many were tried.
    settings.endpoints = {{"pop3_host", "127.0.0.1:" + std::to_string(server->port())},
                          {"smtp_url", "smtp://127.0.0.1:1"},
                          {"allow_unencrypted", "true"}};
    // Implicit TLS fails on a plain server, STLS is refused, the plain candidate reaches PASS.
    EXPECT_EQ(provider.verify_account(password("alice", "wrong"), settings, {}).error(),
              ProviderError(ProviderError::Auth{contracts::AuthReason::SignInRequired}));
    // The count would be lower if the search had given up before the plain candidate, and higher
    // if it had gone on after the wrong password.
    EXPECT_EQ(server->connections(), 3);

    // Plain text is no longer allowed and the outgoing URL is now encrypted, so the error has to
    // name incoming mail as the side without an encrypted connection.
    settings.endpoints.erase("allow_unencrypted");
    settings.endpoints["pop3_host"] = "127.0.0.1:1";
    settings.endpoints["smtp_url"] = "smtps://127.0.0.1:1";
    auto refused = provider.verify_account(password(), settings, {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), ProviderError(ProviderError::UnencryptedConnection{"incoming mail"}));
    settings.endpoints.erase("smtp_url");
    EXPECT_EQ(provider.verify_account(password(), settings, {}).error(),
              protocol("Enter both incoming and outgoing server hostnames"));
}

TEST(Pop3Sync, WalksTheMaildropInBatchesOfAHundred) {
    auto drop = maildrop_of(250);
    auto server = testing::maildrop_server(drop);
    auto provider = checked_provider(server->port());
    std::optional<std::string> checkpoint;
    std::vector<std::size_t> sizes;
    std::set<std::string> seen;
    // 250 messages take three calls, 100, 100 and 50. The two further calls check that a finished
    // walk stays finished.
    for (int call = 0; call < 5; ++call) {
        auto delta = provider->sync_folder(inbox(), checkpoint, contracts::SyncWindowAll{}, {});
        ASSERT_TRUE(delta.has_value()) << contracts::provider_error_message(delta.error());
        sizes.push_back(delta->messages.size());
        // insert().second is false for an id already seen, so this also proves that no message is
        // returned twice.
        for (const auto& id : ids_of(*delta)) EXPECT_TRUE(seen.insert(id).second) << id;
        if (call == 0) {
            EXPECT_EQ(delta->messages.front().remote.remote_id, "m0000");
        }
        // A call that finds nothing new must hand back the same checkpoint, character for
        // character.
        if (call >= 3) {
            EXPECT_EQ(delta->checkpoint, *checkpoint);
        }
        checkpoint = delta->checkpoint;
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 50, 0, 0}));
    EXPECT_NE(checkpoint->find("\"after\":\"m0249\""), std::string::npos);
    const auto& first = provider->fetch_summaries(inbox(), std::vector<std::string>{"m0007"}, {})->front();
    EXPECT_EQ(first.subject, "m0007");
    EXPECT_EQ(contracts::format_rfc3339(first.received_at), "2024-04-01T10:00:00Z");
    EXPECT_EQ(first.size, drop->messages[7].text.size());
}

TEST(Pop3Sync, ArrivalsDuringAWalkNeitherRestartNorStallIt) {
    auto drop = maildrop_of(150);
    auto server = testing::maildrop_server(drop);
    auto provider = checked_provider(server->port());
    auto first = provider->sync_folder(inbox(), std::nullopt, contracts::SyncWindowAll{}, {});
    ASSERT_TRUE(first.has_value());

    // A unique-id beyond the walk: the walk goes on and reaches it.
    drop->add("m9999", testing::fake_message("late", "Mon, 1 Apr 2024 11:00:00 +0000"));
    auto second = provider->sync_folder(inbox(), first->checkpoint, contracts::SyncWindowAll{}, {});
    ASSERT_TRUE(second.has_value());
    // The first call ended at m0099. That leaves m0100 to m0149, 50 messages, plus the new m9999.
    EXPECT_EQ(second->messages.size(), 51U);
    EXPECT_EQ(ids_of(*second).front(), "m0100");
    EXPECT_EQ(ids_of(*second).back(), "m9999");
    // Nothing new: nothing returned.
    auto third = provider->sync_folder(inbox(), second->checkpoint, contracts::SyncWindowAll{}, {});
    EXPECT_TRUE(third->messages.empty());

    // A unique-id below the walk's position: the walk starts one more pass, which finds it.
    drop->add("a0000", testing::fake_message("early", "Mon, 1 Apr 2024 11:00:00 +0000"));
    auto fourth = provider->sync_folder(inbox(), third->checkpoint, contracts::SyncWindowAll{}, {});
    ASSERT_TRUE(fourth.has_value());
    // "a0000" sorts before the stored position, so going on from there would miss it. Only the
    // front is checked, which leaves open what else the extra pass returns.
    EXPECT_EQ(ids_of(*fourth).front(), "a0000");
}

TEST(Pop3Sync, SteadyMailBelowTheWalkNeverKeepsItFromTheEnd) {
    // Every listing sees a new message whose unique-id sorts before everything walked so far.
    auto drop = maildrop_of(350, "n");
    int arrivals = 0;
    drop->after_listing = [&arrivals](FakeMaildrop& d) {
        char id[32];
        // The numbers count down, a9999, a9998 and so on, so each arrival sorts below the one
        // before it as well as below the "n" messages.
        std::snprintf(id, sizeof id, "a%04d", 9999 - arrivals++);
        d.add(id, testing::fake_message(id, "Mon, 1 Apr 2024 11:00:00 +0000"));
    };
    auto server = testing::maildrop_server(drop);
    auto provider = checked_provider(server->port());
    std::optional<std::string> checkpoint;
    std::set<std::string> seen;
    for (int call = 0; call < 10; ++call) {
        auto delta = provider->sync_folder(inbox(), checkpoint, contracts::SyncWindowAll{}, {});
        ASSERT_TRUE(delta.has_value()) << contracts::provider_error_message(delta.error());
        // Repeats are accepted here, unlike in the batch test, because a further pass may return
        // messages again.
        for (const auto& id : ids_of(*delta)) seen.insert(id);
        checkpoint = delta->checkpoint;
    }
    // n0349 is the last of the original 350. Had each arrival sent the walk back to the start, it
    // would never have got this far.
    EXPECT_TRUE(seen.contains("n0349"));
    // Every message that arrived before the last pass started has been returned.
    EXPECT_TRUE(seen.contains("a9999"));
    EXPECT_TRUE(seen.contains("a9994"));
}

TEST(Pop3Sync, DayWindowSkipsOlderMailAndOnlyMovesForward) {
    // Thirty days before 31 March 15:00 is 1 March 15:00, and the cutoff is the start of that day,
    // 2024-03-01T00:00:00Z. "old" is one second too early. "edge", at 01:00 +0100, falls exactly
    // on the cutoff and is included.
    contracts::ManualClock clock(std::chrono::sys_days{std::chrono::year{2024} / 3 / 31} + std::chrono::hours(15));
    auto drop = std::make_shared<FakeMaildrop>();
    drop->add("u1", testing::fake_message("old", "Thu, 29 Feb 2024 23:59:59 +0000"));
    drop->add("u2", testing::fake_message("edge", "Fri, 1 Mar 2024 01:00:00 +0100"));
    drop->add("u3", testing::fake_message("new", "Sat, 30 Mar 2024 12:00:00 -0700"));
    auto server = testing::maildrop_server(drop);
    Pop3ProviderOptions options = short_limits();
    // The options hold a plain pointer, so the clock has to outlive the provider. It is declared
    // first for that reason.
    options.clock = &clock;
    auto provider = checked_provider(server->port(), options);

    auto delta = provider->sync_folder(inbox(), std::nullopt, contracts::SyncWindowDays{30}, {});
    ASSERT_TRUE(delta.has_value());
    EXPECT_EQ(ids_of(*delta), (std::vector<std::string>{"u2", "u3"}));
    EXPECT_NE(delta->checkpoint.find("\"after\":\"u3\",\"days\":30,\"cutoff\":\"2024-03-01T00:00:00Z\""),
              std::string::npos);
    const auto conflict = ProviderError(ProviderError::Conflict{});
    // Taken before the refused calls so that the comparison below proves they were turned down
    // from the arguments alone, without connecting.
    const int connections = server->connections();
    // The checkpoint was made for 30 days. Going on with another window would leave a gap or a
    // mixture, so the caller gets a conflict and has to start afresh.
    EXPECT_EQ(provider->sync_folder(inbox(), delta->checkpoint, contracts::SyncWindowDays{60}, {}).error(), conflict);
    EXPECT_EQ(provider->sync_folder(inbox(), delta->checkpoint, contracts::SyncWindowAll{}, {}).error(), conflict);
    EXPECT_EQ(provider->sync_folder(inbox(), "{}", contracts::SyncWindowAll{}, {}).error(), conflict);
    // The folder name is compared exactly; "Inbox" is not "INBOX".
    EXPECT_EQ(provider->sync_folder({kAccount, "Inbox", std::nullopt}, std::nullopt, contracts::SyncWindowAll{}, {})
                  .error(),
              ProviderError(ProviderError::NotFound{}));
    EXPECT_EQ(server->connections(), connections);
    // A day later the cutoff has moved to 2 March. Moving forward needs no mail that was skipped
    // earlier, so the old checkpoint stays valid.
    clock.advance(std::chrono::hours(24));
    EXPECT_TRUE(provider->sync_folder(inbox(), delta->checkpoint, contracts::SyncWindowDays{30}, {}).has_value());
    // The clock goes from 1 April back to 30 March, which puts the cutoff at 29 February. Mail
    // from that day was skipped by the first walk, so continuing would miss it and the call must
    // conflict.
    clock.set_wall(clock.now() - std::chrono::hours(48));
    EXPECT_EQ(provider->sync_folder(inbox(), delta->checkpoint, contracts::SyncWindowDays{30}, {}).error(), conflict);
}

TEST(Pop3Retrieval, WholeMessagesAreUnstuffedAndMeasured) {
    auto drop = std::make_shared<FakeMaildrop>();
    // Both extra lines begin with a dot and have to be stuffed on the wire, so getting the same
    // text back shows that the dots were undone exactly once.
    const std::string text = testing::fake_message("dots", "Mon, 1 Apr 2024 10:00:00 +0000", ".hidden\r\n..two\r\n");
    drop->add("ok", text);
    drop->add("long", text);
    // The list announces one byte less than the message has. The fetch must fail instead of
    // returning a message that differs from its listed size.
    drop->messages.back().listed_size = text.size() - 1;
    drop->add("huge", text);
    // One byte over the 100 MiB limit, in the listing only. The text itself is small, so the
    // refusal can come only from the listed size.
    drop->messages.back().listed_size = 104857601;
    drop->add("limit", "Subject: only headers\r\n");
    auto server = testing::maildrop_server(drop);
    auto provider = checked_provider(server->port());

    auto bytes = provider->fetch_raw_message(message("ok"), {});
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->view(), text);
    EXPECT_EQ(provider->fetch_raw_message(message("long"), {}).error(), protocol(texts::kPop3SizeMismatch));
    EXPECT_EQ(provider->fetch_raw_message(message("huge"), {}).error(),
              ProviderError(ProviderError::TooLarge{104857600}));
    EXPECT_EQ(provider->fetch_raw_message(message("gone"), {}).error(), ProviderError(ProviderError::NotFound{}));
}

TEST(Pop3Retrieval, SummariesFollowTheRequestAndStatesTakeTheReceivedDate) {
    auto drop = std::make_shared<FakeMaildrop>();
    drop->add("b", testing::fake_message("second", "Mon, 1 Apr 2024 10:52:37 +0200"));
    // This message has no blank line after its headers and no line ending on the last one. Its
    // subject must be read all the same.
    drop->add("a", "Subject: no separator\r\nFrom: x@example.test");
    auto server = testing::maildrop_server(drop);
    auto provider = checked_provider(server->port());
    // Summaries come back in the order requested, not in id order, and an id that is no longer in
    // the maildrop is left out without failing the call.
    auto summaries = provider->fetch_summaries(inbox(), std::vector<std::string>{"b", "gone", "a"}, {});
    ASSERT_TRUE(summaries.has_value()) << contracts::provider_error_message(summaries.error());
    ASSERT_EQ(summaries->size(), 2U);
    EXPECT_EQ(summaries->at(0).remote.remote_id, "b");
    EXPECT_EQ(contracts::format_rfc3339(summaries->at(0).received_at), "2024-04-01T08:52:37Z");
    EXPECT_EQ(summaries->at(1).subject, "no separator");
    const int connections = server->connections();
    // One id more than a hundred is refused before a connection is made, as the unchanged count
    // shows.
    EXPECT_EQ(provider->fetch_summaries(inbox(), std::vector<std::string>(101, "a"), {}).error(),
              protocol(texts::kPop3TooManyHeaders));
    EXPECT_EQ(server->connections(), connections);

    auto state = provider->fetch_message_states(message("b"), {});
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(contracts::format_rfc3339(state->received_at), "2024-04-01T08:52:37Z");
    EXPECT_EQ(state->mime.view(), drop->messages[0].text);
}

TEST(Pop3Retrieval, AConnectionDroppedInsideAMessageFailsTheFetch) {
    auto drop = maildrop_of(1);
    // Scripts are used in connection order: the first serves the provider's check, the second the
    // fetch under test.
    std::vector<FakeImapServer::Script> scripts{[drop](FakeConnection& c) { serve_maildrop(c, *drop); },
                                                [](FakeConnection& c) {
                                                    c.send("+OK\r\n");
                                                    for (int i = 0; i < 2; ++i) {
                                                        c.read_line();
                                                        c.send("+OK\r\n");
                                                    }
                                                    c.read_line();
                                                    c.send("+OK\r\n1 m0000\r\n.\r\n");
                                                    c.read_line();
                                                    c.send("+OK\r\n1 500\r\n.\r\n");
                                                    c.read_line();
                                                    // The script ends here and the connection with it,
                                                    // before the closing dot. The half message must not
                                                    // be returned as if it were whole.
                                                    c.send("+OK\r\nSubject: cut\r\n\r\nhalf a bo");
                                                }};
    FakeImapServer server(std::move(scripts));
    auto provider = checked_provider(server.port());
    EXPECT_EQ(provider->fetch_raw_message(message("m0000"), {}).error(), network(texts::kPop3Closed));
}

TEST(Pop3Migration, PagesOfTwoHundredTiedToOneInventory) {
    auto drop = maildrop_of(201);
    auto server = testing::maildrop_server(drop);
    auto provider = checked_provider(server->port());
    auto first = provider->migration_inventory(inbox(), std::nullopt, {});
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->items.size(), 200U);
    ASSERT_TRUE(first->next.has_value());
    // The position is a JSON array that starts with the folder and ends with the last id returned,
    // with a value between them that ties it to the inventory.
    EXPECT_TRUE(first->next->starts_with("[\"INBOX\",\""));
    EXPECT_TRUE(first->next->ends_with(",\"m0199\"]"));
    auto second = provider->migration_inventory(inbox(), first->next, {});
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->items.size(), 1U);
    EXPECT_FALSE(second->next.has_value());

    const auto conflict = ProviderError(ProviderError::Conflict{});
    const int connections = server->connections();
    // An object, or an array with two entries instead of three, is rejected before connecting.
    EXPECT_EQ(provider->migration_inventory(inbox(), "{\"a\":1}", {}).error(), conflict);
    EXPECT_EQ(provider->migration_inventory(inbox(), "[\"INBOX\",\"x\"]", {}).error(), conflict);
    EXPECT_EQ(server->connections(), connections);
    // The new id lies beyond m0199, where a sync would simply pick it up. Migration pages belong
    // to one inventory, so any change to it makes the old position a conflict.
    drop->add("m0500", testing::fake_message("new", "Mon, 1 Apr 2024 10:00:00 +0000"));
    EXPECT_EQ(provider->migration_inventory(inbox(), first->next, {}).error(), conflict);
}

}  // namespace pop3_fake_server_test
}  // namespace quillpost::imap
