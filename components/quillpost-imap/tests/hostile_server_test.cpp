// The provider against a hostile server: floods of responses, a SEARCH line of 32 MiB, literals of 100 MB one after
// the other, a drip of one byte at a time, and junk before TLS and during LOGIN. The client must answer a clear
// error within its limits and stay under 256 MiB of memory while the server streams gigabytes.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "fakes/fake_imap_server.hpp"
#include "peak_memory.hpp"
#include "peer/dovecot.hpp"
#include "quillpost/contracts/program_log.hpp"
#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/imap/imap_provider.hpp"
#include "texts.hpp"

namespace quillpost::imap {
namespace hostile_server_test {

using contracts::ProviderError;
using testing::FakeConnection;
using testing::FakeImapServer;

// For the steps whose outcome the tests do not depend on, so that waiting for them costs little.
constexpr std::chrono::milliseconds kShort{400};
// 64 bits wide, so products such as 32 * kMiB are worked out in 64 bits too.
constexpr std::uint64_t kMiB = 1024 * 1024;
// Two whole literals of 100 MB would still fit (191 MiB), a third would not (286 MiB), so a client
// that piles up the repeated bodies is caught.
constexpr std::uint64_t kMemoryCeiling = 256 * kMiB;

// Limits that let a sign-in finish comfortably but end a stalled command soon. The total time of a
// command is not set here; the drip test sets its own.
ImapProviderOptions short_limits() {
    ImapProviderOptions options;
    // Each operation opens a connection of its own, which lets a test give one script to the check
    // and the next to the operation.
    options.idle_sessions = 0;
    options.limits.connect = std::chrono::seconds(5);
    options.limits.tls_handshake = std::chrono::seconds(5);
    options.limits.starttls = std::chrono::seconds(5);
    options.limits.login = std::chrono::seconds(5);
    options.limits.capability = kShort;
    options.limits.logout = kShort;
    options.limits.command_inactivity = std::chrono::seconds(2);
    // Without a Dovecot peer there is no certificate authority to add, and the options stay usable
    // for the plain connections.
    if (const auto* peer = testing::dovecot_peer()) options.extra_trust_anchors_pem.push_back(peer->ca_pem);
    return options;
}

contracts::AccountSettings plain_account(std::uint16_t port) {
    auto settings = testing::imap_account("imap://127.0.0.1:" + std::to_string(port));
    settings.endpoints["allow_unencrypted"] = "true";
    settings.endpoints["smtp_url"] = "smtp://127.0.0.1:25";
    return settings;
}

// The one error the floods and the sign-in junk must end in. A timeout or a network failure would
// also stop the client, but would not show that a bound was met.
ProviderError excessive() { return contracts::protocol_error(texts::kExcessiveResponse); }

// The literal of a message of `size` bytes, streamed as lines of x.
bool send_message_bytes(FakeConnection& c, std::uint64_t size) {
    // 98 x and CR LF make a line of 100 bytes. A size of 250 gives two lines and 50 loose x;
    // 100,000,000 gives a million lines and an empty rest. The body is streamed in copies so that
    // the script never builds it as one string.
    const std::string line = std::string(98, 'x') + "\r\n";
    // A failed send ends the streaming, and the caller gives up its script on false.
    if (!c.send_copies(line, size / line.size())) return false;
    return c.send(std::string(size % line.size(), 'x'));
}

// One hostile answer together with the provider call that runs into it. The test signs in, lets
// the call send its command, and hands that command's tag to the answer.
struct Flood {
    std::string name;
    // What the server answers to the operation's command after sign-in (and SELECT, for mailbox operations).
    std::function<void(FakeConnection&, const std::string& tag)> answer;
    // False where the operation needs no mailbox, and also for sync_inbox: there the SELECT itself
    // is the command to be flooded, so the script must not answer it beforehand.
    bool selects = true;
    // Gives the error, or nothing when the operation succeeded, which for a flood is the failure
    // of the test.
    std::function<std::optional<ProviderError>(contracts::AccountProvider&)> operation;
};

std::optional<ProviderError> fetch_one_message(contracts::AccountProvider& provider) {
    const contracts::RemoteRef message{contracts::LocalId{7}, R"(["INBOX",5,3])", std::nullopt};
    auto bytes = provider.mail()->fetch_raw_message(message, {});
    if (bytes) return std::nullopt;
    return bytes.error();
}

// The error can come back in two ways: for the batch as a whole, which is looked at first, or for
// the single message through the callback. Either counts, so the test does not fix which one the
// provider uses.
std::optional<ProviderError> fetch_in_a_batch(contracts::AccountProvider& provider) {
    const std::vector<contracts::RemoteRef> messages{{contracts::LocalId{7}, R"(["INBOX",5,3])", std::nullopt}};
    std::optional<ProviderError> delivered_error;
    auto done = provider.mail()->fetch_raw_messages(messages, [&](std::size_t, contracts::ProviderResult<contracts::MessageBytes> r) {
        if (!r) delivered_error = r.error();
    }, {});
    if (!done) return done.error();
    return delivered_error;
}

std::optional<ProviderError> list_folders(contracts::AccountProvider& provider) {
    auto listed = provider.mail()->list_folders({});
    if (listed) return std::nullopt;
    return listed.error();
}

// A round's read of the Inbox, which selects it first.
std::optional<ProviderError> sync_inbox(contracts::AccountProvider& provider) {
    // A folder is named by its bare mailbox name, unlike a message, whose remote id is a list of
    // mailbox, number and UID.
    const contracts::RemoteRef inbox{contracts::LocalId{7}, "INBOX", std::nullopt};
    auto delta = provider.mail()->sync_folder(inbox, std::nullopt, contracts::SyncWindowAll{}, {});
    if (delta) return std::nullopt;
    return delta.error();
}

std::optional<ProviderError> search_inbox(contracts::AccountProvider& provider) {
    auto found = provider.mail()->search_messages({"invoice", {"INBOX"}, 0, 10}, {});
    if (found) return std::nullopt;
    return found.error();
}

TEST(ImapHostileServer, FloodsEndInAProtocolErrorWithinBoundedMemory) {
    // A size the client accepts for a single message, as LargeButLegitimateAnswersStillRead shows,
    // so what must be refused below is the repetition and not the literal itself.
    constexpr std::uint64_t kLiteral = 100'000'000;
    const std::string literal_head = "{" + std::to_string(kLiteral) + "}\r\n";
    const std::vector<Flood> floods{
        {"20 million untagged lines",
         [](FakeConnection& c, const std::string& tag) {
             // 12 bytes a line make 240 MB. The tagged OK follows only if the client took them
             // all; such a client would then report success, and the missing error fails the test.
             if (c.send_copies("* 1 EXISTS\r\n", 20'000'000)) c.send(tag + " OK done\r\n");
         },
         false, list_folders},
        {"a million listed folders",
         [](FakeConnection& c, const std::string& tag) {
             // Each line is a valid folder, 24 MB in all, so it is the number of entries that has
             // to be bounded and not only the lines the client ignores.
             if (c.send_copies("* LIST () \"/\" \"Folder\"\r\n", 1'000'000)) c.send(tag + " OK done\r\n");
         },
         false, list_folders},
        {"a SELECT answered by 20 million untagged lines, read by a round",
         [](FakeConnection& c, const std::string& tag) {
             if (c.send_copies("* 1 RECENT\r\n", 20'000'000)) c.send(tag + " OK [READ-WRITE] done\r\n");
         },
         false, sync_inbox},
        {"a SELECT answered by one line of 32 MiB, read by a round",
         [](FakeConnection& c, const std::string& tag) {
             // The line is left open, so the 32 MiB arrive before any line end and a check made
             // only on finished lines would come too late.
             c.send("* OK [UIDVALIDITY 5] ");
             if (c.send_copies("x", 32 * kMiB)) c.send("\r\n" + tag + " OK [READ-WRITE] done\r\n");
         },
         false, sync_inbox},
        {"one SEARCH line of 32 MiB in a mailbox of three messages",
         [](FakeConnection& c, const std::string& tag) {
             c.send("* SEARCH");
             // Each copy is 11 bytes, so 3,050,402 of them come to just under 32 MiB. 4000000000
             // fits in 32 bits and is a possible UID; the answer has to fail for its length, not
             // for its values.
             if (c.send_copies(" 4000000000", 32 * kMiB / 11)) c.send("\r\n" + tag + " OK done\r\n");
         },
         true, search_inbox},
        {"fourteen literals of 100 MB for one UID, one response each",
         [&](FakeConnection& c, const std::string& tag) {
             // 1.4 GB in complete responses. A bound kept per literal or per response would let
             // every one of them through, so the client has to count over the whole command.
             for (int i = 0; i < 14; ++i) {
                 if (!c.send("* 1 FETCH (UID 3 BODY[] " + literal_head)) return;
                 if (!send_message_bytes(c, kLiteral) || !c.send(")\r\n")) return;
             }
             c.send(tag + " OK done\r\n");
         },
         true, fetch_one_message},
        {"fourteen literals of 100 MB for one UID in one response",
         [&](FakeConnection& c, const std::string& tag) {
             if (!c.send("* 1 FETCH (UID 3")) return;
             // The same 1.4 GB inside one pair of parentheses: the response never ends between the
             // literals, so nothing may rest on its end to notice the excess.
             for (int i = 0; i < 14; ++i) {
                 if (!c.send(" BODY[] " + literal_head) || !send_message_bytes(c, kLiteral)) return;
             }
             c.send(")\r\n" + tag + " OK done\r\n");
         },
         true, fetch_one_message},
        {"fourteen literals of 100 MB for one UID of a batch",
         [&](FakeConnection& c, const std::string& tag) {
             // A batch asks for sizes first. This answer uses the tag of that question and
             // announces the true size of one literal, so the first body is in order and the
             // repeats are not.
             c.send("* 1 FETCH (UID 3 RFC822.SIZE " + std::to_string(kLiteral) + ")\r\n" + tag + " OK done\r\n");
             // The second command is the one for the bodies and has a tag of its own, which the
             // final OK must carry.
             const auto [bodies, command] = c.command();
             for (int i = 0; i < 14; ++i) {
                 if (!c.send("* 1 FETCH (UID 3 BODY[] " + literal_head)) return;
                 if (!send_message_bytes(c, kLiteral) || !c.send(")\r\n")) return;
             }
             c.send(bodies + " OK done\r\n");
         },
         true, fetch_in_a_batch},
    };
    // Tells whether the peak can be set back. If it cannot, the figures below cover the whole run
    // so far, and the printed line says so.
    const bool measured_alone = PeakMemory::reset();
    for (const auto& flood : floods) {
        SCOPED_TRACE(flood.name);
        FakeImapServer server({testing::connection_check, [&](FakeConnection& c) {
                                   if (flood.selects) {
                                       testing::login_and_select(c, 5);
                                   } else {
                                       testing::greet_and_login(c);
                                   }
                                   // The command of the operation under test; only its tag
                                   // matters, as the same flood comes whatever was asked.
                                   const auto [tag, command] = c.command();
                                   flood.answer(c, tag);
                                   c.wait_for_close();
                               }});
        auto provider = make_imap_provider(contracts::LocalId{7}, short_limits());
        ASSERT_TRUE(provider->check_connection(testing::alice(), plain_account(server.port()), {}).has_value());
        // Set back after the sign-in, so that the peak belongs to this flood and not to the one
        // before it.
        PeakMemory::reset();
        const auto started = std::chrono::steady_clock::now();
        const auto error = flood.operation(*provider);
        const auto took = std::chrono::steady_clock::now() - started;
        const std::uint64_t peak = PeakMemory::read();
        std::cout << "[ memory ] " << flood.name << ": peak " << peak / kMiB << " MiB"
                  << (measured_alone ? "" : " (whole run)") << ", "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
        // An operation that swallowed the whole flood and succeeded stops here, before the error
        // is read.
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(*error, excessive());
        EXPECT_LT(peak, kMemoryCeiling);
        // A generous bound that still tells a client that stops early from one that reads on to
        // the end.
        EXPECT_LT(took, std::chrono::seconds(20));
    }
}

// What a real server may legitimately send stays within the bounds: a SEARCH of every UID of a mailbox of 200,000
// messages (one line of 2.2 MB) and a message of 100 MB with the lines of unsolicited news around it.
TEST(ImapHostileServer, LargeButLegitimateAnswersStillRead) {
    // With ten digits and a space for each UID the SEARCH line comes to about 2.2 MB, far longer
    // than an ordinary line and yet honest.
    constexpr std::uint32_t kMessages = 200'000;
    constexpr std::uint64_t kSize = 100'000'000;
    FakeImapServer server({testing::connection_check,
                           [&](FakeConnection& c) {
                               testing::greet_and_login(c);
                               auto [select, rest] = c.command();
                               // The SELECT is answered by hand, so that the mailbox claims the
                               // same 200,000 messages that the SEARCH then lists.
                               c.send("* " + std::to_string(kMessages) + " EXISTS\r\n* OK [UIDVALIDITY 5] ok\r\n" +
                                      select + " OK [READ-WRITE] selected\r\n");
                               auto [search, words] = c.command();
                               std::string line = "* SEARCH";
                               // The UIDs run from 4,000,000,000 to 4,000,199,999. They have the
                               // full ten digits, which makes the line as long as it can be, and
                               // stay below 2^32, so the loop does not wrap.
                               for (std::uint32_t uid = 4'000'000'000U; uid < 4'000'000'000U + kMessages; ++uid) {
                                   line += " " + std::to_string(uid);
                               }
                               c.send(line + "\r\n" + search + " OK done\r\n");
                               c.wait_for_close();
                           },
                           [&](FakeConnection& c) {
                               // The fetch comes over a third connection, since the session of the
                               // search is not kept.
                               testing::login_and_select(c, 5);
                               auto [tag, rest] = c.command();
                               // The news of EXISTS and RECENT stands before the body and an
                               // untagged OK after it: the client must pass over both without
                               // counting them as an excess or mistaking them for the answer.
                               c.send("* 4 EXISTS\r\n* 1 RECENT\r\n* 1 FETCH (UID 3 BODY[] {" +
                                      std::to_string(kSize) + "}\r\n");
                               send_message_bytes(c, kSize);
                               c.send(")\r\n* OK still here\r\n" + tag + " OK done\r\n");
                               c.wait_for_close();
                           }});
    auto provider = make_imap_provider(contracts::LocalId{7}, short_limits());
    ASSERT_TRUE(provider->check_connection(testing::alice(), plain_account(server.port()), {}).has_value());
    auto found = provider->mail()->search_messages({"invoice", {"INBOX"}, 0, kMessages}, {});
    ASSERT_TRUE(found.has_value()) << contracts::provider_error_message(found.error());
    EXPECT_EQ(found->size(), kMessages);
    auto bytes = fetch_one_message(*provider);
    // fetch_one_message returns the error, so an empty result means the body was read; the message
    // text is built only if the check fails.
    EXPECT_FALSE(bytes.has_value()) << contracts::provider_error_message(*bytes);
}

// Before TLS anyone on the path may answer, and until LOGIN completes the server has not proved much either: a long
// line or a flood there ends the sign-in at once, without waiting for the limits.
TEST(ImapHostileServer, SignInTakesInOnlyAShortExchange) {
    struct Case {
        std::string name;
        bool starttls;
        std::string junk;
        std::uint64_t copies;
    };
    // The long lines add up to 100 MiB, the floods to 120 and 240 MB. The last case only announces
    // a literal of 50,000,000 bytes and sends none of it, so the client has to refuse it on the
    // announcement and not after reading.
    const std::vector<Case> cases{
        {"a long line before TLS", true, "* OK " + std::string(1024 * 1024, 'a') + "\r\n", 100},
        {"a flood before TLS", true, "* OK hello\r\n", 10'000'000},
        {"a long line during LOGIN", false, "* CAPABILITY " + std::string(1024 * 1024, 'a') + "\r\n", 100},
        {"a flood during LOGIN", false, "* CAPABILITY IMAP4rev1\r\n", 10'000'000},
        {"a large literal during LOGIN", false, "* 1 FETCH (BODY[] {50000000}\r\n", 1},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // No connection_check script stands in front here: the check's own sign-in is what meets
        // the junk.
        FakeImapServer server({[&](FakeConnection& c) {
            if (!test.starttls) c.send("* OK ready\r\n");
            (void)c.command();
            c.send_copies(test.junk, test.copies);
            c.wait_for_close();
        }});
        auto provider = make_imap_provider(contracts::LocalId{7}, short_limits());
        const std::string scheme = test.starttls ? "imap+starttls://" : "imap://";
        auto settings = plain_account(server.port());
        // Replaces the plain URL from plain_account, so the two kinds of case differ only in the
        // scheme.
        settings.endpoints["imap_url"] = scheme + "127.0.0.1:" + std::to_string(server.port());
        const auto started = std::chrono::steady_clock::now();
        auto check = provider->check_connection(testing::alice(), settings, {});
        ASSERT_FALSE(check.has_value());
        EXPECT_EQ(check.error(), excessive()) << contracts::provider_error_message(check.error());
        // Below the 5 seconds allowed for STARTTLS and for LOGIN, so a sign-in that merely ran
        // into one of those limits would not pass.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    }
}

// One byte every 100 ms never lets the inactivity limit pass, yet the command ends: its time is what the bytes it
// moved earn at the slow link's rate. A transfer that keeps that rate runs past the base time and completes.
TEST(ImapHostileServer, ADripOfBytesCannotHoldACommand) {
    auto options = short_limits();
    // Ten times the pause between sends in both halves of the test, so inactivity cannot be what
    // ends a command here.
    options.limits.command_inactivity = std::chrono::seconds(1);
    options.limits.command = std::chrono::milliseconds(800);
    // At this rate 1,000 bytes earn 100 ms. The steady transfer earns 1.6 s on top of the 800 ms,
    // while the drip of ten bytes a second earns only 1 ms for each second it lasts.
    options.limits.command_bytes_per_second = 10'000;
    {
        // 16,000 bytes in 1.6 s: twice the base time, and each 1,000 bytes earn the 100 ms they take.
        FakeImapServer steady({testing::connection_check, [](FakeConnection& c) {
                                   testing::login_and_select(c, 5);
                                   const auto [tag, command] = c.command();
                                   c.send("* 1 FETCH (UID 3 BODY[] {16000}\r\n");
                                   for (int i = 0; i < 16; ++i) {
                                       std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                       // 998 x and CR LF are 1,000 bytes, so sixteen rounds fill
                                       // the announced 16,000 exactly.
                                       c.send(std::string(998, 'x') + "\r\n");
                                   }
                                   c.send(")\r\n" + tag + " OK done\r\n");
                                   c.wait_for_close();
                               }});
        auto provider = make_imap_provider(contracts::LocalId{7}, options);
        ASSERT_TRUE(provider->check_connection(testing::alice(), plain_account(steady.port()), {}).has_value());
        // Has to succeed although it takes longer than the base time; a fixed limit of 800 ms
        // would cut it off halfway.
        const auto error = fetch_one_message(*provider);
        EXPECT_FALSE(error.has_value()) << contracts::provider_error_message(*error);
    }
    FakeImapServer server({testing::connection_check, [](FakeConnection& c) {
                               testing::login_and_select(c, 5);
                               (void)c.command();
                               const std::string drip = "* 1 FETCH (UID 3 BODY[] {1000}\r\n" + std::string(1000, 'x');
                               // The 1,032 bytes would take about 103 seconds. The script stops
                               // after 15, so a client that never gives up fails the test without
                               // holding it that long.
                               const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
                               for (char byte : drip) {
                                   // One byte per send, and the script ends once a send fails
                                   // because the client has left.
                                   if (std::chrono::steady_clock::now() > until || !c.send(std::string(1, byte))) return;
                                   std::this_thread::sleep_for(std::chrono::milliseconds(100));
                               }
                           }});
    auto provider = make_imap_provider(contracts::LocalId{7}, options);
    ASSERT_TRUE(provider->check_connection(testing::alice(), plain_account(server.port()), {}).has_value());
    const auto started = std::chrono::steady_clock::now();
    auto error = fetch_one_message(*provider);
    ASSERT_TRUE(error.has_value());
    // Slowness counts as a network failure, unlike the floods: nothing the server sent was wrong
    // in itself.
    EXPECT_EQ(*error, ProviderError(ProviderError::Network{texts::kOperationFailed}));
    // The command should end shortly after its 800 ms. The bound leaves room for the sign-in and a
    // slow machine, and is far below the 15 seconds of the script.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

// A SEARCH answer with a UID no mailbox can hold is refused whole (leaving it out would read as a message gone), and
// an answer that breaks IMAP's syntax is a protocol error, not a network failure to retry.
TEST(ImapHostileServer, ImpossibleUidsAndBrokenSyntaxAreProtocolErrors) {
    const auto invalid_uid = contracts::protocol_error(texts::kInvalidSearchUid);
    const auto unreadable = contracts::protocol_error(texts::kUnreadableResponse);
    // 4294967296 is one past the largest 32-bit number, and the twenty nines overflow 64 bits too,
    // so the parser must not wrap either into a valid UID. Zero is not a UID in IMAP. The loose
    // parentheses break the syntax of the line itself, hence the other error. The last answer is
    // legitimate: the largest UID there is, and a MODSEQ that must not be taken for one.
    const std::vector<std::pair<std::string, std::optional<ProviderError>>> cases{
        {"* SEARCH 3 4294967296\r\n", invalid_uid},
        {"* SEARCH 3 99999999999999999999\r\n", invalid_uid},
        {"* SEARCH 0 3\r\n", invalid_uid},
        {"* SEARCH 3 seven\r\n", invalid_uid},
        {"* SEARCH 3 \"7\"\r\n", invalid_uid},
        {"* SEARCH 3 7)\r\n", unreadable},
        {"* SEARCH 3 (7\r\n", unreadable},
        {"* SEARCH 3 4294967295 (MODSEQ 917162500)\r\n", std::nullopt},
    };
    for (const auto& [answer, expected] : cases) {
        SCOPED_TRACE(answer);
        FakeImapServer server({testing::connection_check, [&](FakeConnection& c) {
                                   testing::login_and_select(c, 5);
                                   const auto [tag, command] = c.command();
                                   // The tagged OK follows each time, so the server calls the
                                   // search a success and the client has to object by itself.
                                   c.send(answer + tag + " OK done\r\n");
                                   c.wait_for_close();
                               }});
        auto provider = make_imap_provider(contracts::LocalId{7}, short_limits());
        ASSERT_TRUE(provider->check_connection(testing::alice(), plain_account(server.port()), {}).has_value());
        auto found = provider->mail()->search_messages({"invoice", {"INBOX"}, 0, 10}, {});
        if (!expected) {
            ASSERT_TRUE(found.has_value()) << contracts::provider_error_message(found.error());
            ASSERT_EQ(found->size(), 2U);
            // The higher UID comes first although the server named 3 first, and it survives whole,
            // with no loss at the top of the 32-bit range.
            EXPECT_EQ((*found)[0].remote_id, R"(["INBOX",5,4294967295])");
            continue;
        }
        ASSERT_FALSE(found.has_value());
        // The valid 3 in the same answer is not handed out: one bad entry fails the search as a
        // whole.
        EXPECT_EQ(found.error(), *expected);
    }
}

// A mailbox name with a line break (sent as a literal) cannot be named back to the server: that one folder is left
// out and the program log says so; the rest of the tree lists.
TEST(ImapHostileServer, AFolderNameWithALineBreakLeavesOnlyThatFolderOut) {
    // The process id keeps test runs that go on at the same time out of each other's logs.
    const auto logs = std::filesystem::temp_directory_path() / ("quillpost-hostile-log-" + std::to_string(::getpid()));
    // Clears what an earlier run with the same process id may have left, so that the text looked
    // for below comes from this run.
    std::filesystem::remove_all(logs);
    contracts::open_program_log(logs, contracts::system_clock());
    FakeImapServer server({testing::connection_check, [](FakeConnection& c) {
                               testing::greet_and_login(c);
                               const auto [tag, command] = c.command();
                               // The 14 bytes of the first literal are "Bad", CR LF and "A1 OK
                               // Box", so its second half looks like a tagged completion: a client
                               // that split the answer by lines instead of counting the literal
                               // could end the command there. The 6 bytes of the second are "Work"
                               // with a CR LF at its end, in a folder that cannot be selected.
                               c.send("* LIST () \"/\" INBOX\r\n"
                                      "* LIST () \"/\" {14}\r\nBad\r\nA1 OK Box\r\n"
                                      "* LIST (\\Noselect) \"/\" {6}\r\nWork\r\n\r\n"
                                      "* LIST (\\Sent) \"/\" \"Sent Items\"\r\n" +
                                      tag + " OK done\r\n");
                               c.wait_for_close();
                           }});
    auto provider = make_imap_provider(contracts::LocalId{7}, short_limits());
    ASSERT_TRUE(provider->check_connection(testing::alice(), plain_account(server.port()), {}).has_value());
    auto listed = provider->mail()->list_folders({});
    // Closed before the file is read, and before the assertions that could leave the test early
    // with the log still open.
    contracts::close_program_log();
    ASSERT_TRUE(listed.has_value()) << contracts::provider_error_message(listed.error());
    // The answer has four folders; the two with a line break are missing and the good one after
    // them is still listed.
    ASSERT_EQ(listed->size(), 2U);
    EXPECT_EQ((*listed)[0].remote.remote_id, "INBOX");
    EXPECT_EQ((*listed)[1].remote.remote_id, "Sent Items");
    // The role comes from the \Sent attribute of the listing, which shows that the attributes were
    // still read properly after the two literals.
    EXPECT_EQ((*listed)[1].role, contracts::FolderRole::Sent);
    std::ifstream log(logs / contracts::kProgramLogName);
    const std::string written{std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
    // Both names count, the one that ends in a line break as well as the one with a break inside,
    // and being \Noselect does not exempt a folder from the report.
    EXPECT_NE(written.find("imap account 7: 2 folder(s) left out"), std::string::npos) << written;
    std::filesystem::remove_all(logs);
}

}  // namespace hostile_server_test
}  // namespace quillpost::imap
