// SMTP sign-in and submission against a scripted server: the exact replies a real server will not give on request.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "fakes/fake_imap_server.hpp"
#include "fakes/fake_smtp_dialogue.hpp"
#include "peer/dovecot.hpp"
#include "provider/imap_provider.hpp"
#include "smtp/smtp_session.hpp"
#include "smtp/submission.hpp"
#include "texts.hpp"

namespace quillpost::imap {
namespace smtp_fake_server_test {

using contracts::ProviderError;
using testing::FakeConnection;
using testing::FakeImapServer;
using testing::SmtpRules;
using testing::smtp_dialogue;
using namespace std::chrono_literals;

// Limits small enough that a script that falls silent ends its test soon. The connect and
// handshake limits are longer than the one for sign-in, so a server that stalls runs into the
// sign-in limit first. Tests that expect a time-out shorten one limit further.
ImapProviderOptions short_limits() {
    ImapProviderOptions options;
    // Each script serves one connection: every operation signs in anew.
    options.idle_sessions = 0;
    options.limits.connect = 5s;
    options.limits.tls_handshake = 5s;
    options.limits.smtp_sign_in = 2s;
    options.limits.smtp_exchange = 500ms;
    options.limits.smtp_check_quit = 300ms;
    options.limits.attempt = 3s;
    // The CA of the Dovecot fixture joins the anchors when the fixture is there; without it the
    // options still serve the plain connections most tests use.
    if (const auto* peer = testing::dovecot_peer()) options.extra_trust_anchors_pem.push_back(peer->ca_pem);
    return options;
}

// The helpers from here to unknown build the errors the tests expect as whole values, to be
// compared with EXPECT_EQ.
ProviderError network(std::string_view text) { return ProviderError::Network{quillpost::contracts::UserText::verbatim(text)}; }
ProviderError auth() { return ProviderError::Auth{contracts::AuthReason::SignInRequired}; }
ProviderError unsupported(contracts::Text text) {
    return ProviderError::Unsupported{text};
}
// A refusal is built with protocol_error too, so it is the text that marks this outcome.
// smtp_send_never_began must answer false for it and true for an ordinary refusal.
ProviderError unknown() { return contracts::protocol_error(texts::kSubmissionUnknown); }

// Connects by address. The tests in which certificate verification has to succeed use the name
// localhost instead.
MailEndpoint local(std::uint16_t port, MailSecurity security = MailSecurity::Plain) {
    return MailEndpoint{"127.0.0.1", port, security};
}

// Turns rules into a script for one connection. A rule replaces the reply to client lines that
// begin with its key, so "RCPT TO:<carol" reaches one recipient and "RCPT" reaches them all; other
// lines get the usual replies of smtp_dialogue. A case therefore lists just what differs from a
// server that accepts everything.
FakeImapServer::Script dialogue(SmtpRules rules, std::string greeting = "220 fake.test ESMTP\r\n") {
    // The closure owns the rules and the greeting, because the script runs after this function has
    // returned.
    return [rules = std::move(rules), greeting = std::move(greeting)](FakeConnection& c) {
        smtp_dialogue(c, rules, greeting);
    };
}

// The lines the client sent that begin with `prefix`.
std::vector<std::string> sent(const FakeImapServer& server, std::string_view prefix) {
    std::vector<std::string> out;
    // Index 0 is the first connection. Callers join the server first, so the script has ended and
    // its record is complete when it is read here.
    for (const auto& line : server.lines(0)) {
        if (line.starts_with(prefix)) out.push_back(line);
    }
    return out;
}

// An account whose connection check found SMTP on `port`, and a provider for the Sent copy. The provider has no
// record of its own, so its folder listing fails and no copy is stored.
struct Sender {
    // Both objects carry the id 7, but the record is stored in the account alone. Without a record
    // a send ends with sign-in required, as WithoutConnectionCheckSignInIsRequired shows, so it
    // must be stored before send is called.
    explicit Sender(std::uint16_t port, ImapProviderOptions options = short_limits())
        : account(contracts::LocalId{7}, options), provider(contracts::LocalId{7}, options) {
        account.store_connection_record(
            ConnectionRecord{"alice@example.test", "secret", local(1), local(port, MailSecurity::Plain)});
    }
    contracts::ProviderResult<contracts::SendReceipt> send(std::string message, contracts::SmtpEnvelope envelope) {
        return smtp_send_message(account, provider, contracts::MessageBytes(std::move(message)), envelope, false, {});
    }
    ImapAccount account;
    ImapProvider provider;
};

// The receipt flag is the first member of the envelope, ahead of the sender. Setting it makes the
// send depend on the server offering DSN.
contracts::SmtpEnvelope envelope(std::vector<std::string> to, bool receipt = false) {
    return contracts::SmtpEnvelope{receipt, "alice@example.test", std::move(to)};
}

// Holds a line that is a lone dot and one that begins with a dot, the two forms that would be
// misread on the wire without dot stuffing. It already ends with a line break, so the end of data
// adds an empty line after "end".
const std::string kMessage = "From: alice@example.test\r\nSubject: hi\r\n\r\nline one\r\n.\r\n.hidden\r\nend\r\n";

TEST(SmtpSignIn, MechanismChoiceAndRefusals) {
    // An empty greeting stands for the usual 220 line, and it also makes the loop check the EHLO
    // line; a case with a greeting of its own may end before EHLO is sent. The lines in auth_lines
    // are those that begin with AUTH, in order.
    struct Case {
        std::string name;
        SmtpRules rules;
        std::string greeting;
        std::optional<ProviderError> expected;  // none: signed in
        std::vector<std::string> auth_lines;
    };
    const std::string plain = "AUTH PLAIN AGFsaWNlQGV4YW1wbGUudGVzdABzZWNyZXQ=";
    // The reply code decides what follows a failed PLAIN: 535 refuses the credentials and ends the
    // sign-in, while 504 refuses the mechanism, so LOGIN is tried next. LOGIN sends the name and
    // the password on lines of their own, which do not begin with AUTH, so its entry is the bare
    // command. A challenge the client does not know counts as a failed connection, not as refused
    // credentials.
    const std::vector<Case> cases{
        {"PLAIN first of several", {{"EHLO", "250-fake\r\n250-AUTH LOGIN PLAIN CRAM-MD5\r\n250 SIZE 100\r\n"}}, "",
         std::nullopt, {plain}},
        {"only CRAM-MD5", {{"EHLO", "250-fake\r\n250 AUTH CRAM-MD5\r\n"}}, "", unsupported(texts::kSmtpAuthMethod), {}},
        {"no AUTH at all", {{"EHLO", "250-fake\r\n250 8BITMIME\r\n"}}, "", unsupported(texts::kSmtpAuthMethod), {}},
        {"535 to PLAIN ends it", {{"AUTH PLAIN", "535 5.7.8 bad credentials\r\n"}}, "", auth(), {plain}},
        {"504 to PLAIN tries LOGIN",
         {{"AUTH PLAIN", "504 5.5.4 not here\r\n"},
          {"AUTH LOGIN", "334 VXNlcm5hbWU6\r\n"},
          {"YWxpY2VAZXhhbXBsZS50ZXN0", "334 UGFzc3dvcmQ6\r\n"},
          {"c2VjcmV0", "235 2.7.0 ok\r\n"}},
         "",
         std::nullopt,
         {plain, "AUTH LOGIN"}},
        {"LOGIN refused too", {{"AUTH PLAIN", "504 no\r\n"}, {"AUTH LOGIN", "454 4.7.0 later\r\n"}}, "", auth(),
         {plain, "AUTH LOGIN"}},
        {"unknown LOGIN challenge",
         {{"EHLO", "250-fake\r\n250 AUTH LOGIN\r\n"}, {"AUTH LOGIN", "334 Q29sb3VyOg==\r\n"}},
         "",
         network(texts::kSmtpConnectionFailed),
         {"AUTH LOGIN"}},
        {"554 greeting", {}, "554 5.3.2 go away\r\n", network(texts::kSmtpConnectionFailed), {}},
        {"no greeting", {}, testing::kSilence, network(texts::kSmtpSignInTimedOut), {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        FakeImapServer server({dialogue(test.rules, test.greeting.empty() ? "220 fake ESMTP\r\n" : test.greeting)});
        auto options = short_limits();
        // Shorter than the usual 2 s so that the case without a greeting, which has to wait for
        // the whole limit, ends sooner.
        options.limits.smtp_sign_in = 700ms;
        auto session = open_smtp_session(local(server.port()), testing::alice(), TrustRoots{}, options.limits, contracts::system_clock(), {});
        if (test.expected) {
            ASSERT_FALSE(session.has_value());
            EXPECT_EQ(session.error(), *test.expected);
        } else {
            ASSERT_TRUE(session.has_value()) << contracts::provider_error_message(session.error());
        }
        if (session) session->quit(300ms);
        // Replacing the value with an error destroys the session. This has to come before join,
        // which waits for the script, and a script may itself be waiting for the client to go.
        session = std::unexpected(network(""));  // closes the connection
        server.join();
        EXPECT_EQ(sent(server, "AUTH"), test.auth_lines);
        if (test.greeting.empty()) {
            EXPECT_EQ(sent(server, "EHLO"), std::vector<std::string>{"EHLO localhost"});
        }
    }
}

TEST(SmtpSignIn, HostileRepliesAreCutOffAndQuotedOnlyByTheirStart) {
    struct Case {
        std::string name;
        std::string line;  // sent again and again
        int times;
        SmtpFailure::Kind kind;
    };
    // Exactly 1048576 bytes: 4 for the code and dash, 1048570 of text and 2 for the line break.
    // The dash says that more lines follow, so the reply is not complete however many of these
    // arrive.
    const std::string mebibyte_line = "554-" + std::string((1 << 20) - 6, 'x') + "\r\n";
    // The cases reach the size limit in different ways: by long lines, by a line without a break,
    // and by 200000 lines of 19 bytes, about 3.8 million bytes in all.
    const std::vector<Case> cases{
        // Each line keeps within a line limit; together they are a gigabyte.
        {"a thousand lines of a mebibyte", mebibyte_line, 1000, SmtpFailure::Kind::TooLarge},
        {"a line that never ends", std::string(1 << 20, 'y'), 1000, SmtpFailure::Kind::TooLarge},
        {"many short lines", "554-5.3.2 go away\r\n", 200000, SmtpFailure::Kind::TooLarge},
    };
    auto options = short_limits();
    options.limits.smtp_sign_in = 5s;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Atomic because the script adds to it while the test runs on its own; the test reads it
        // after join.
        std::atomic<std::size_t> delivered{0};
        FakeImapServer server({[&](FakeConnection& c) {
            // The loop ends early once a send fails, which is how the script notices that the
            // client has hung up. A piece that failed is not counted.
            for (int i = 0; i < test.times && c.send(test.line); ++i) delivered += test.line.size();
            c.send("554 5.3.2 end\r\n");
            c.wait_for_close();
        }});
        const auto started = std::chrono::steady_clock::now();
        // Calls the inner step directly because its error still carries the kind of failure;
        // open_smtp_session returns a ProviderError in its place.
        auto session = smtp_sign_in(local(server.port()), "alice", "secret", TrustRoots{}, options.limits,
                                    contracts::system_clock(), {});
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(session.has_value());
        EXPECT_EQ(session.error().kind, test.kind);
        // Ending before the sign-in limit shows that the size of the reply stopped the client and
        // not the clock.
        EXPECT_LT(took, options.limits.smtp_sign_in);
        // Said as it is, as IMAP says it, never as a connection that failed.
        EXPECT_EQ(smtp_error_to_provider(session.error()), contracts::protocol_error(texts::kSmtpExcessiveReply));
        server.join();
        // What the server got rid of before the client hung up bounds what the client can have kept: a mebibyte
        // of reply and what the sockets hold on the way.
        EXPECT_LT(delivered.load(), std::size_t{32} << 20);
    }

    // A refusal is quoted, but only its start: the code, the enhanced status and the beginning of the text.
    const std::string long_text = "554-5.3.2 " + std::string(4000, 'z') + "\r\n554 5.3.2 \xc3\xa9" +
                                  std::string(3000, 'w') + "\r\n";
    // The first line alone has 4000 letters, so a quote of at most 512 bytes ends inside it and
    // never reaches the second line.
    FakeImapServer server({[&](FakeConnection& c) {
        c.send(long_text);
        c.wait_for_close();
    }});
    auto refused = smtp_sign_in(local(server.port()), "alice", "secret", TrustRoots{}, options.limits,
                                contracts::system_clock(), {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, SmtpFailure::Kind::Refused);
    // The dash of the continued line comes out as a space, so the quote reads like a one-line
    // reply.
    EXPECT_TRUE(refused.error().description.starts_with("554 5.3.2 zzz")) << refused.error().description.substr(0, 40);
    EXPECT_LE(refused.error().description.size(), 512u);
    // The lower bound makes sure that a good part of the text is kept and not just the codes.
    EXPECT_GE(refused.error().description.size(), 400u);
}

TEST(SmtpSignIn, SilenceOverTlsIsATimeOut) {
    // Each read_line takes one client line, EHLO and then STARTTLS, before the next reply goes
    // out. After the last 220 the client starts its handshake and gets no answer.
    const auto starttls_then_silence = [](FakeConnection& c) {
        c.send("220 fake ESMTP\r\n");
        (void)c.read_line();
        c.send("250-fake\r\n250-STARTTLS\r\n250 AUTH PLAIN\r\n");
        (void)c.read_line();
        c.send("220 2.0.0 Ready to start TLS\r\n");
        c.wait_for_close();
    };
    const auto silence = [](FakeConnection& c) { c.wait_for_close(); };
    // The same silence falls at different points: in the handshake, in the handshake after
    // STARTTLS, and before the greeting. All of them must be reported with the same text.
    const std::vector<std::pair<MailSecurity, FakeImapServer::Script>> cases{
        {MailSecurity::ImplicitTls, silence},
        {MailSecurity::StartTls, starttls_then_silence},
        {MailSecurity::Plain, silence},
    };
    auto options = short_limits();
    // Well below the 5 s allowed for a handshake, so the sign-in limit has to cut the handshake
    // short; if it did not, the TLS cases would wait for the longer limit.
    options.limits.smtp_sign_in = 400ms;
    for (const auto& [security, script] : cases) {
        SCOPED_TRACE(static_cast<int>(security));
        FakeImapServer server({script});
        auto session = open_smtp_session(local(server.port(), security), testing::alice(), TrustRoots{},
                                         options.limits, contracts::system_clock(), {});
        ASSERT_FALSE(session.has_value());
        EXPECT_EQ(session.error(), network(texts::kSmtpSignInTimedOut));
    }
}

TEST(SmtpSignIn, CredentialsOtherThanAPasswordNeverConnect) {
    // The server has no script because no connection is expected; the count at the end proves that
    // the refusal came before connecting.
    FakeImapServer server({});
    for (const contracts::Credentials& credentials :
         {contracts::Credentials{contracts::CredentialsNone{}},
          contracts::Credentials{contracts::CredentialsBearer{"token"}}}) {
        auto session = open_smtp_session(local(server.port()), credentials, TrustRoots{}, short_limits().limits, contracts::system_clock(), {});
        ASSERT_FALSE(session.has_value());
        EXPECT_EQ(session.error(), auth());
    }
    EXPECT_EQ(server.connections(), 0);
}

// A STARTTLS stripped from the capabilities or refused by the server (what a man in the middle does) ends the
// sign-in before any credentials go out, and nothing falls back to a clear connection. It is reported with the
// connection text, as every SMTP failure other than an invalid certificate.
TEST(SmtpSignIn, StartTlsMissingOrRefusedSendsNoCredentials) {
    // In the first case EHLO offers a mechanism but no STARTTLS; in the second STARTTLS is offered
    // and then answered with 454. Both offer AUTH PLAIN in the clear, so a client that went on
    // regardless would show up as an AUTH line.
    const std::vector<std::pair<const char*, SmtpRules>> cases{
        {"stripped", {{"EHLO", "250-fake\r\n250 AUTH PLAIN\r\n"}}},
        {"refused",
         {{"EHLO", "250-fake\r\n250-STARTTLS\r\n250 AUTH PLAIN\r\n"}, {"STARTTLS", "454 4.7.0 TLS not available\r\n"}}},
    };
    for (const auto& [name, rules] : cases) {
        SCOPED_TRACE(name);
        FakeImapServer server({dialogue(rules)});
        auto session = open_smtp_session(local(server.port(), MailSecurity::StartTls), testing::alice(), TrustRoots{},
                                         short_limits().limits, contracts::system_clock(), {});
        ASSERT_FALSE(session.has_value());
        EXPECT_EQ(session.error(), network(texts::kSmtpConnectionFailed));
        server.join();
        EXPECT_TRUE(sent(server, "AUTH").empty());
        // A second EHLO would follow a completed handshake or a new attempt, so a count of one
        // shows that the client stopped where it was.
        EXPECT_EQ(sent(server, "EHLO").size(), 1u);
    }
}

TEST(SmtpSignIn, StartTlsAndImplicitTlsVerifyTheServer) {
    const auto* peer = testing::dovecot_peer();
    if (!peer) GTEST_SKIP() << "needs the test CA of the Dovecot fixture";
    const std::string cert = peer->dir + "/tls/server.pem", key = peer->dir + "/tls/server.key";
    // The EHLO replies differ on purpose: LOGIN before TLS, PLAIN after it. The dialogue after the
    // handshake gets an empty greeting because a server does not greet again after STARTTLS.
    const auto starttls = [&](FakeConnection& c) {
        c.send("220 fake ESMTP\r\n");
        (void)c.read_line();
        c.send("250-fake\r\n250-STARTTLS\r\n250 AUTH LOGIN\r\n");
        (void)c.read_line();
        c.send("220 2.0.0 Ready to start TLS\r\n");
        if (!c.start_tls(cert, key)) return;
        smtp_dialogue(c, {{"EHLO", "250-fake\r\n250 AUTH PLAIN\r\n"}}, "");
    };
    const auto implicit = [&](FakeConnection& c) {
        // With implicit TLS the handshake comes first and the greeting travels inside it, so the
        // dialogue runs with its usual greeting. If the client breaks off the handshake there is
        // nothing left to say.
        if (c.start_tls(cert, key)) smtp_dialogue(c);
    };
    {
        FakeImapServer server({starttls});
        // Uses the name localhost and roots made from the fixture's CA, so that verification can
        // succeed.
        auto session = open_smtp_session(MailEndpoint{"localhost", server.port(), MailSecurity::StartTls},
                                         testing::alice(), TrustRoots::from_pem(std::vector{peer->ca_pem}),
                                         short_limits().limits, contracts::system_clock(), {});
        ASSERT_TRUE(session.has_value()) << contracts::provider_error_message(session.error());
        session->quit(300ms);
        session = std::unexpected(network(""));
        server.join();
        // The mechanisms of the EHLO after TLS count; only the one before TLS offered LOGIN.
        EXPECT_EQ(sent(server, "AUTH").size(), 1u);
        EXPECT_EQ(sent(server, "EHLO").size(), 2u);
    }
    {
        FakeImapServer server({implicit});
        // The same certificate, but the roots are not given the test CA. The failure has to come
        // back as a TLS error with the certificate text and not as a failed connection.
        auto session = open_smtp_session(local(server.port(), MailSecurity::ImplicitTls), testing::alice(),
                                         TrustRoots{}, short_limits().limits, contracts::system_clock(), {});
        ASSERT_FALSE(session.has_value());
        EXPECT_EQ(session.error(), ProviderError(ProviderError::Tls{texts::kSmtpTlsCertificate}));
    }
}

// The name OpenSSL looks a CA up by in a certificate folder: its subject's hash, ".0".
std::string hashed_name(const std::string& pem) {
    // The BIO reads from the caller's string without copying it, so it is freed before the
    // function returns. The certificate it yields is a separate object and needs its own
    // X509_free.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    // Text without a readable certificate gives an empty name, which the caller asserts against
    // before it creates the file.
    if (cert == nullptr) return {};
    // Eight hex digits, ".0" and the closing zero take 11 of the 16 bytes.
    char name[16];
    std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert));
    X509_free(cert);
    return name;
}

// Mail connections trust Debian's CA bundle, which the program reads into a store of its own, and the anchors the
// caller adds: never the verification paths OpenSSL would take from the platform (SSL_CERT_FILE, SSL_CERT_DIR, its
// compiled-in folder). A server whose chain ends at a CA outside the bundle is refused even when both variables
// name that CA.
TEST(MailTrust, TheSystemRootsAreDebiansBundleAndNeverOpenSslsDefaultPaths) {
    const auto* peer = testing::dovecot_peer();
    if (!peer) GTEST_SKIP() << "needs the test CA of the Dovecot fixture";
    // The process id keeps test runs at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("quillpost-trust-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string name = hashed_name(peer->ca_pem);
    ASSERT_FALSE(name.empty());
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before a store is built or a server contacted.
    std::ofstream(folder / name) << peer->ca_pem;
    // An empty optional records that a variable was not set, so that the end of the test unsets it
    // again and does not leave it as an empty string. The values are copied because setenv may
    // replace the storage getenv points to.
    std::map<std::string, std::optional<std::string>> saved;
    for (const char* variable : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
        const char* value = std::getenv(variable);
        saved[variable] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    ::setenv("SSL_CERT_FILE", (folder / name).c_str(), 1);
    ::setenv("SSL_CERT_DIR", folder.c_str(), 1);

    // Stores are shared per set of extra texts for the process; a text that is no certificate, used by no other
    // test, makes this store be built here, under the variables above.
    const std::vector<std::string> not_a_certificate{"trust test " + std::to_string(::getpid())};
    const std::vector<std::string> test_ca{peer->ca_pem};
    std::ifstream bundle("/etc/ssl/certs/ca-certificates.crt");
    ASSERT_TRUE(bundle) << "Debian's ca-certificates bundle";
    // The expected count is worked out from the bundle itself. A set counts a certificate listed
    // twice once.
    std::set<std::string> roots;
    std::string block;
    for (std::string line; std::getline(bundle, line);) {
        // Starting afresh at each BEGIN line drops anything written between certificates, so equal
        // certificates give equal blocks.
        if (line == "-----BEGIN CERTIFICATE-----") block.clear();
        block += line + "\n";
        if (line == "-----END CERTIFICATE-----") roots.insert(block);
    }
    // Guards the comparison below: if the bundle were read wrongly and gave no blocks, two zeros
    // could agree.
    EXPECT_GT(roots.size(), 100u);
    // The text that is no certificate adds nothing to the count, while the test CA, which the
    // bundle does not hold, adds one.
    EXPECT_EQ(TrustRoots::system_and(not_a_certificate).size(), roots.size());
    EXPECT_EQ(TrustRoots::system_and(test_ca).size(), roots.size() + 1);

    const std::string cert = peer->dir + "/tls/server.pem", key = peer->dir + "/tls/server.key";
    const auto implicit = [&](FakeConnection& c) {
        if (c.start_tls(cert, key)) smtp_dialogue(c);
    };
    struct Case {
        const char* name;
        TrustRoots roots;
        bool accepted;
    };
    // Both cases meet the same server under the same variables. The accepted one shows that the
    // certificate and the name are in order, so the refusal in the other can come only from the
    // missing CA.
    const Case cases[] = {
        {"the system's roots", TrustRoots::system_and(not_a_certificate), false},
        {"the system's roots and the test CA", TrustRoots::system_and(test_ca), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeImapServer server({implicit});
        auto session = open_smtp_session(MailEndpoint{"localhost", server.port(), MailSecurity::ImplicitTls},
                                         testing::alice(), c.roots, short_limits().limits, contracts::system_clock(),
                                         {});
        if (c.accepted) {
            ASSERT_TRUE(session.has_value()) << contracts::provider_error_message(session.error());
            session->quit(300ms);
        } else {
            ASSERT_FALSE(session.has_value());
            EXPECT_EQ(session.error(), ProviderError(ProviderError::Tls{texts::kSmtpTlsCertificate}));
        }
        session = std::unexpected(network(""));
        server.join();
    }
    for (const auto& [variable, value] : saved) {
        if (value) {
            ::setenv(variable.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(variable.c_str());
        }
    }
    std::filesystem::remove_all(folder);
}

TEST(SmtpCheck, EndpointsAreTriedInOrderUntilOneAnswers) {
    const ImapTimeLimits limits = short_limits().limits;
    const std::vector<MailEndpoint> two{local(1, MailSecurity::ImplicitTls), local(2, MailSecurity::StartTls)};
    // Gives a probe that hands out the listed results in turn. at throws when the list runs out,
    // so the length of the list also limits the number of attempts: an empty list proves that no
    // endpoint was tried.
    const auto outcome_of = [](std::vector<contracts::ProviderResult<void>> outcomes) {
        return [outcomes, i = std::size_t{0}](const MailEndpoint&, Deadline) mutable { return outcomes.at(i++); };
    };
    using Result = contracts::ProviderResult<void>;
    EXPECT_EQ(probe_endpoints(two, false, "smtp", limits, contracts::system_clock(),
                              outcome_of({Result(std::unexpected(network(texts::kUnreachable))), Result()})),
              two[1]);
    const ProviderError tls = ProviderError::Tls{texts::kSmtpTlsCertificate};
    // Two endpoints but one result: a certificate error ends the search, and a second attempt
    // would throw.
    EXPECT_EQ(probe_endpoints(two, false, "smtp", limits, contracts::system_clock(), outcome_of({Result(std::unexpected(tls))})).error(), tls);
    // Network errors let the search go on, and when no endpoint answers the last error is the one
    // returned, here "b".
    EXPECT_EQ(probe_endpoints(two, false, "smtp", limits, contracts::system_clock(),
                              outcome_of({Result(std::unexpected(network("a"))), Result(std::unexpected(network("b")))}))
                  .error(),
              network("b"));
    EXPECT_EQ(probe_endpoints({}, false, "smtp", limits, contracts::system_clock(), outcome_of({})).error(), network(texts::kServerNotReached));
    const std::vector<MailEndpoint> plain{local(3, MailSecurity::Plain)};
    // A plain endpoint without permission for clear connections is refused before any attempt. The
    // service name passed in chooses the wording, SMTP here and incoming mail below.
    EXPECT_EQ(probe_endpoints(plain, false, "smtp", limits, contracts::system_clock(), outcome_of({})).error(),
              ProviderError(ProviderError::UnencryptedConnection{"SMTP"}));
    EXPECT_EQ(probe_endpoints(plain, false, "imap", limits, contracts::system_clock(), outcome_of({})).error(),
              ProviderError(ProviderError::UnencryptedConnection{"incoming mail"}));

    // The attempt limit is read on the injected clock: an attempt during which it passes ends as a time-out, whatever
    // the attempt itself answered, and the next endpoint is tried.
    contracts::ManualClock clock;
    std::vector<Deadline> deadlines;
    // Uses up the whole attempt limit on the manual clock without waiting, then returns an error
    // of its own. That error must not come through, because the time-out takes its place.
    auto slow_then_refused = [&](const MailEndpoint&, Deadline deadline) -> Result {
        deadlines.push_back(deadline);
        clock.advance(limits.attempt);
        return std::unexpected(network("late"));
    };
    EXPECT_EQ(probe_endpoints(two, false, "smtp", limits, clock, slow_then_refused).error(),
              network(texts::kAttemptTimedOut));
    ASSERT_EQ(deadlines.size(), 2U);
    // Each attempt gets a full limit counted from its own start. With a limit of 3 s the deadlines
    // lie 3 s and 6 s after the clock's first reading.
    EXPECT_EQ(deadlines[1] - deadlines[0], limits.attempt);
}

TEST(SmtpCheck, StalledServerIsAnAttemptTimeOutAndAnUnansweredQuitIsFine) {
    auto options = short_limits();
    // Shorter than the sign-in limit below, so the attempt ends first and its text is the one
    // reported. In MechanismChoiceAndRefusals the same silence gives the sign-in text.
    options.limits.attempt = 400ms;
    options.limits.smtp_sign_in = 2s;
    contracts::AccountSettings settings = testing::imap_account("imap://127.0.0.1:1");
    settings.endpoints["allow_unencrypted"] = "true";
    {
        FakeImapServer server({dialogue({}, testing::kSilence)});
        settings.endpoints["smtp_url"] = "smtp://127.0.0.1:" + std::to_string(server.port());
        auto checked = smtp_check(settings, testing::alice(), TrustRoots{}, options.limits, contracts::system_clock(), {});
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error(), network(texts::kAttemptTimedOut));
    }
    {
        FakeImapServer server({dialogue({{"QUIT", testing::kSilence}})});
        settings.endpoints["smtp_url"] = "smtp://127.0.0.1:" + std::to_string(server.port());
        // Raised again so that the wait for an answer to QUIT, limited to 300 ms by
        // smtp_check_quit, fits well inside the attempt. The check has already succeeded by then,
        // so the missing answer does not change its result.
        options.limits.attempt = 3s;
        auto checked = smtp_check(settings, testing::alice(), TrustRoots{}, options.limits, contracts::system_clock(), {});
        ASSERT_TRUE(checked.has_value()) << contracts::provider_error_message(checked.error());
        EXPECT_EQ(*checked, local(server.port()));
    }
}

TEST(SmtpSubmission, HostileOrIncompleteEnvelopesAreRefusedBeforeConnecting) {
    FakeImapServer server({});
    Sender sender(server.port());
    // An address is written between angle brackets on a command line, so a bracket, a space or a
    // line break inside it could end it early and add parameters or a further command. The strings
    // with a control character or NUL give their length, 16 bytes of address plus 1 or 2, because
    // a plain literal would be cut at the NUL.
    const std::vector<std::pair<std::string, contracts::SmtpEnvelope>> cases{
        {"no recipient", envelope({})},
        {"recipient without at sign", envelope({"bob"})},
        {"sender without at sign", {false, "alice", {"bob@example.test"}}},
        {"line break", envelope({"bob@example.test\r\nRCPT TO:<eve@example.test>"})},
        {"parameter after >", envelope({"bob@example.test> NOTIFY=NEVER"})},
        {"parameter in sender", {false, "alice@example.test> RET=FULL", {"bob@example.test"}}},
        {"opening bracket", envelope({"<bob@example.test"})},
        {"space", envelope({"bob @example.test"})},
        {"tab", envelope({"bob@example.test\tx"})},
        {"control character", envelope({std::string("bob@example.test\x01", 17)})},
        {"delete character", envelope({"bob@example.test\x7f"})},
        {"NUL", envelope({std::string("bob@example.test\0x", 18)})},
    };
    for (const auto& [name, bad] : cases) {
        SCOPED_TRACE(name);
        // Checked twice, by the function itself and through a whole send, which shows that the
        // send applies the check as well.
        EXPECT_FALSE(is_valid_envelope(bad));
        auto result = sender.send(kMessage, bad);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), contracts::protocol_error(texts::kInvalidEnvelope));
    }
    // The first address is good, so one bad recipient is enough to refuse the whole envelope. A
    // quoted local part with a space counts as bad, while a plus sign or an apostrophe is allowed.
    EXPECT_FALSE(is_valid_envelope(envelope({"bob@example.test", "\"odd name\"@example.test"})));
    EXPECT_TRUE(is_valid_envelope(envelope({"bob+tag@example.test", "o'neil@example.test"})));
    EXPECT_EQ(server.connections(), 0);
}

TEST(SmtpSubmission, WithoutConnectionCheckSignInIsRequired) {
    ImapAccount account(contracts::LocalId{7}, short_limits());
    ImapProvider provider(contracts::LocalId{7}, short_limits());
    // The envelope is valid, so the refusal comes from the missing connection record and not from
    // the address check.
    auto result = smtp_send_message(account, provider, contracts::MessageBytes(kMessage), envelope({"bob@example.test"}),
                                    false, {});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), auth());
}

TEST(SmtpSubmission, TransactionIsDotStuffedWithoutParameters) {
    // The server hangs up on QUIT instead of answering. The message has been accepted by then, so
    // the send must still succeed.
    FakeImapServer server({dialogue({{"QUIT", testing::kHangUp}})});
    Sender sender(server.port());
    auto result = sender.send(kMessage, envelope({"bob@example.test", "carol@example.test"}));
    ASSERT_TRUE(result.has_value()) << contracts::provider_error_message(result.error());
    // No copy reached a Sent folder, so the receipt has no remote id to give.
    EXPECT_TRUE(result->remote.remote_id.empty());
    server.join();
    const auto lines = server.lines(0);
    // In the body "." has become ".." and ".hidden" has become "..hidden". The empty line before
    // the last dot comes from the end of data, which brings its own line break after the one the
    // message ended with. The MAIL and RCPT lines end at the bracket because no receipt was asked
    // for.
    const std::vector<std::string> expected{
        "EHLO localhost", "AUTH PLAIN AGFsaWNlQGV4YW1wbGUudGVzdABzZWNyZXQ=", "MAIL FROM:<alice@example.test>",
        "RCPT TO:<bob@example.test>", "RCPT TO:<carol@example.test>", "DATA", "From: alice@example.test",
        "Subject: hi", "", "line one", "..", "..hidden", "end", "", ".", "QUIT"};
    EXPECT_EQ(lines, expected);
}

TEST(SmtpSubmission, DotStuffing) {
    // A dot is doubled at the start of the text and after CRLF, a lone LF or a lone CR, while the
    // line ends themselves stay as they were. A dot inside a line, as in x.y, is left alone.
    EXPECT_EQ(dot_stuffed(".a\r\nb\n.c\r.d"), "..a\r\nb\n..c\r..d\r\n.\r\n");
    EXPECT_EQ(dot_stuffed("x.y\r\n"), "x.y\r\n\r\n.\r\n");
    // The closing line break, dot and line break are added whatever the text ends with, even when
    // it is empty.
    EXPECT_EQ(dot_stuffed(""), "\r\n.\r\n");
}

TEST(SmtpSubmission, DeliveryReceiptNeedsDsn) {
    {
        FakeImapServer server({dialogue({{"EHLO", "250-fake\r\n250-DSN\r\n250 AUTH PLAIN\r\n"}})});
        Sender sender(server.port());
        auto result = sender.send("x\r\n", envelope({"bob@example.test", "carol@example.test"}, true));
        ASSERT_TRUE(result.has_value()) << contracts::provider_error_message(result.error());
        server.join();
        // One EHLO belongs to the sign-in. The other asks again for the capabilities, because a
        // receipt needs DSN.
        EXPECT_EQ(sent(server, "EHLO").size(), 2u);
        EXPECT_EQ(sent(server, "MAIL"), std::vector<std::string>{"MAIL FROM:<alice@example.test> RET=HDRS"});
        // Each recipient carries the NOTIFY parameter on its own line, while RET appears once, on
        // the MAIL line.
        EXPECT_EQ(sent(server, "RCPT"), (std::vector<std::string>{"RCPT TO:<bob@example.test> NOTIFY=SUCCESS,FAILURE,DELAY",
                                                                  "RCPT TO:<carol@example.test> NOTIFY=SUCCESS,FAILURE,DELAY"}));
    }
    {
        FakeImapServer server({dialogue({})});
        Sender sender(server.port());
        auto result = sender.send("x\r\n", envelope({"bob@example.test"}, true));
        ASSERT_FALSE(result.has_value());
        // The usual dialogue does not offer DSN. The send is refused before MAIL instead of going
        // out without the receipt, and the session is still closed with QUIT.
        EXPECT_EQ(result.error(), unsupported(texts::kNoDeliveryReceipts));
        server.join();
        EXPECT_TRUE(sent(server, "MAIL").empty());
        EXPECT_EQ(sent(server, "QUIT").size(), 1u);
    }
    {
        // The second EHLO fails: a capability failure, no transaction.
        FakeImapServer server({[](FakeConnection& c) {
            c.send("220 fake\r\n");
            (void)c.read_line();
            c.send("250-fake\r\n250 AUTH PLAIN\r\n");
            (void)c.read_line();
            c.send("235 ok\r\n");
            (void)c.read_line();
            c.send("421 4.3.2 shutting down\r\n");
        }});
        Sender sender(server.port());
        auto result = sender.send("x\r\n", envelope({"bob@example.test"}, true));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), network(texts::kSmtpCapabilityCheckFailed));
    }
}

// A refusing reply proves at any step that the server did not take the message, and so does a failure before the
// end of data; only a failure once the final "." has gone out leaves the outcome unknown.
TEST(SmtpSubmission, OnlyAFailureAfterTheEndOfDataIsUnknown) {
    // The expected text is the server's reply in its own words, with the code in front.
    const auto refusal = [](std::string_view words) { return contracts::protocol_error(quillpost::contracts::UserText::verbatim(words)); };
    const ProviderError lost = network(texts::kSmtpConnectionFailed);
    // never_began is what smtp_send_never_began must say about the error. It is false for the
    // unknown outcome and also for SenderForbidden, although that one is a refusal too.
    struct Case {
        std::string name;
        SmtpRules rules;
        ProviderError expected;
        bool never_began;
        bool reached_third_recipient;
    };
    const std::vector<Case> cases{
        {"English sender refusal",
         {{"MAIL", "553 5.5.3 You are not allowed to send as this address\r\n"}},
         ProviderError::SenderForbidden{},
         false,
         false},
        {"Dutch sender refusal at RCPT",
         {{"RCPT", "553-5.5.3 Je mag niet versturen als dit adres\r\n553 5.5.3 echt\r\n"}},
         ProviderError::SenderForbidden{},
         false,
         false},
        {"5.5.3 with another text",
         {{"MAIL", "553 5.5.3 mailbox name not allowed\r\n"}},
         refusal("553 5.5.3 mailbox name not allowed"),
         true,
         false},
        {"the sender text with 5.7.1",
         {{"MAIL", "553 5.7.1 You are not allowed to send as this address\r\n"}},
         refusal("553 5.7.1 You are not allowed to send as this address"),
         true,
         false},
        {"second recipient refused",
         {{"RCPT TO:<carol", "550-5.1.1 <carol@example.test>:\r\n550 5.1.1 no such user\r\n"}},
         refusal("550 5.1.1 <carol@example.test>: 5.1.1 no such user"),
         true,
         false},
        {"recipient deferred",
         {{"RCPT TO:<carol", "451 4.3.0 try again later\r\n"}},
         network("451 4.3.0 try again later"),
         true,
         false},
        {"DATA refused",
         {{"DATA", "554 5.5.1 no valid recipients\r\n"}},
         refusal("554 5.5.1 no valid recipients"),
         true,
         true},
        {"message refused after its data",
         {{".", "554 5.7.1 rejected as spam\r\n"}},
         refusal("554 5.7.1 rejected as spam"),
         true,
         true},
        {"message deferred after its data",
         {{".", "452 4.3.1 insufficient storage\r\n"}},
         network("452 4.3.1 insufficient storage"),
         true,
         true},
        {"connection lost at MAIL", {{"MAIL", testing::kHangUp}}, lost, true, false},
        {"unreadable reply", {{"MAIL", "hello there\r\n"}}, lost, true, false},
        {"data not acknowledged", {{".", testing::kSilence}}, unknown(), false, true},
        {"connection lost after the data", {{".", testing::kHangUp}}, unknown(), false, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        FakeImapServer server({dialogue(test.rules)});
        Sender sender(server.port());
        auto result = sender.send(kMessage, envelope({"bob@example.test", "carol@example.test", "dave@example.test"}));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), test.expected);
        EXPECT_EQ(smtp_send_never_began(result.error()), test.never_began);
        server.join();
        // dave comes last, so this shows whether the client stopped at the first refused recipient
        // or went through the whole list.
        EXPECT_EQ(sent(server, "RCPT TO:<dave").size(), test.reached_third_recipient ? 1u : 0u);
        // After a failure in the transaction the client leaves without QUIT, unlike the refusal
        // for missing DSN, where no transaction had begun.
        EXPECT_TRUE(sent(server, "QUIT").empty());
    }
}

}  // namespace smtp_fake_server_test
}  // namespace quillpost::imap
