// Fetching a batch of message bodies when the server's view of the mailbox lags: a message another session added is
// passed over by the FETCH that came before the server reported it, and is asked for again once the SEARCH finds it.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_imap_server.hpp"
#include "peer/dovecot.hpp"
#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/imap/imap_provider.hpp"
#include "texts.hpp"

namespace quillpost::imap {
namespace fetch_batch_test {

using contracts::ProviderError;
using testing::FakeConnection;
using testing::FakeImapServer;

// One exchange of the script: the command the client must send (without its tag), and the untagged lines of the
// answer before the tagged OK.
struct Exchange {
    // Compared with the whole command after its tag, so a different item list or spacing fails the
    // script as surely as a different command.
    std::string command;
    // Sent as it stands with the tagged line directly behind it, so it has to end in CR LF; it may
    // hold several lines or a literal.
    std::string untagged;
};

// The UID 3 in these commands is the last number of the remote id that the tests ask for.
const std::string kSizes = "UID FETCH 3 (UID RFC822.SIZE)";
const std::string kBody = "UID FETCH 3 (UID BODY.PEEK[])";
const std::string kSearch = "UID SEARCH UID 3";
// The FETCH ends in OK but brings no data for UID 3, only the news that the mailbox now has four
// messages. That alone does not tell a late message from an expunged one, so a SEARCH has to
// follow.
const Exchange kPassedOver{kSizes, "* 4 EXISTS\r\n"};
const Exchange kFound{kSearch, "* SEARCH 3\r\n"};
// A SEARCH that succeeds with no UIDs is the proof that the message is gone, and the only case
// here that leads to NotFound.
const Exchange kNotListed{kSearch, "* SEARCH\r\n"};
// The announced 5 is the length of the literal in kHello, so these two exchanges agree with each
// other.
const Exchange kSize{kSizes, "* 4 FETCH (UID 3 RFC822.SIZE 5)\r\n"};
const Exchange kHello{kBody, "* 4 FETCH (UID 3 BODY[] {5}\r\nhello)\r\n"};

// A provider of account 7 on the fake server at `port` over plain IMAP, keeping no sessions, signed in; null when
// the sign-in failed.
std::shared_ptr<contracts::AccountProvider> signed_in_provider(auto port, std::chrono::seconds inactivity) {
    ImapProviderOptions options;
    // With no session kept, the check and the later fetch each take a connection of their own, and
    // the scripts can be counted off by connection.
    options.idle_sessions = 0;
    options.limits.command_inactivity = inactivity;
    auto provider = make_imap_provider(contracts::LocalId{7}, options);
    auto settings = testing::imap_account("imap://127.0.0.1:" + std::to_string(port));
    settings.endpoints["allow_unencrypted"] = "true";
    settings.endpoints["smtp_url"] = "smtp://127.0.0.1:25";
    // This uses up the server's first connection, which is why the script lists here begin with
    // testing::connection_check.
    if (!provider->check_connection(testing::alice(), settings, {}).has_value()) provider.reset();
    return provider;
}

// Each case plays a fixed exchange and then compares both what was delivered and the exact
// commands that led to it, so a needless extra question fails as well as a wrong result.
TEST(ImapFetchBatch, AMessageThePassedOverFetchMissedIsAskedForOnce) {
    struct Case {
        std::string name;
        std::vector<Exchange> script;
        std::optional<std::string> bytes;  // else the error
        std::optional<ProviderError> error;
    };
    // In the last case the size is asked, the SEARCH lists UID 3, the size is asked once more and
    // is again left out. After the second SEARCH the client must give up with kOmittedBody and not
    // go round a third time.
    const std::vector<Case> cases{
        {"answered at once", {kSize, kHello}, "hello", std::nullopt},
        {"reported by the server only as the FETCH ended", {kPassedOver, kFound, kSize, kHello}, "hello", std::nullopt},
        {"gone: expunged by another session", {kPassedOver, kNotListed}, std::nullopt, ProviderError::NotFound{}},
        {"listed yet left out twice",
         {kPassedOver, kFound, kPassedOver, kFound},
         std::nullopt,
         contracts::protocol_error(texts::kOmittedBody)},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Filled by the server's script and read only after server.join(). It is declared before
        // the server, so it also outlives the script when an ASSERT leaves the test early.
        std::vector<std::string> commands;
        FakeImapServer server({testing::connection_check, [&](FakeConnection& c) {
                                   // The 5 is the same number as in the remote id below.
                                   testing::login_and_select(c, 5);
                                   for (const auto& exchange : test.script) {
                                       const auto [tag, command] = c.command();
                                       commands.push_back(command);
                                       // The unexpected command is recorded before the script
                                       // stops, so the comparison at the end shows which one it
                                       // was.
                                       if (command != exchange.command) return;
                                       // The completion has to carry the tag the client chose, or
                                       // the client would not take its command as finished.
                                       c.send(exchange.untagged + tag + " OK done\r\n");
                                   }
                                   // Holds the connection open after the last exchange, so the
                                   // outcome does not come from the server hanging up.
                                   c.wait_for_close();
                               }});
        auto provider = signed_in_provider(server.port(), std::chrono::seconds(2));
        ASSERT_TRUE(provider);

        const std::vector<contracts::RemoteRef> messages{{contracts::LocalId{7}, R"(["INBOX",5,3])", std::nullopt}};
        std::vector<contracts::ProviderResult<contracts::MessageBytes>> delivered;
        auto done = provider->mail()->fetch_raw_messages(
            messages,
            [&](std::size_t, contracts::ProviderResult<contracts::MessageBytes> r) { delivered.push_back(r); }, {});
        // The call as a whole succeeds even when its message does not: a failure of one message
        // travels through the callback, and done is kept for the batch.
        ASSERT_TRUE(done.has_value()) << contracts::provider_error_message(done.error());
        // One message gives one delivery, also when it took a second FETCH to get it.
        ASSERT_EQ(delivered.size(), 1u);
        if (test.bytes) {
            ASSERT_TRUE(delivered[0].has_value()) << contracts::provider_error_message(delivered[0].error());
            EXPECT_EQ(std::string(delivered[0]->view()), *test.bytes);
        } else {
            ASSERT_FALSE(delivered[0].has_value());
            EXPECT_EQ(delivered[0].error(), *test.error);
        }
        // The provider goes first, because join() waits for a script that itself waits for the
        // client to close.
        provider.reset();
        server.join();
        std::vector<std::string> expected;
        for (const auto& exchange : test.script) expected.push_back(exchange.command);
        // The min keeps the end iterator inside the vector when the client sent too few commands;
        // the shorter list then differs from the expected one and the test fails cleanly.
        EXPECT_EQ(
            std::vector<std::string>(commands.begin(), commands.begin() + std::min(commands.size(), expected.size())),
            expected);
    }
}

// Sizes the caller already knows are not asked for again; one that is not known, or past the limit, is. A size that
// proves too small ends the connection its body overran, and the message is read again with its size asked.
TEST(ImapFetchBatch, KnownSizesAreNotAskedForAgainAndOneProvedWrongIsAsked) {
    // Sixty thousand times the 5 bytes the caller claims in the last case, so the body cannot pass
    // for a small misjudgement of the size.
    const std::string large(300'000, 'x');
    const Exchange large_size{kSizes, "* 4 FETCH (UID 3 RFC822.SIZE 300000)\r\n"};
    const Exchange large_body{kBody, "* 4 FETCH (UID 3 BODY[] {300000}\r\n" + large + ")\r\n"};
    struct Case {
        std::string name;
        // What the caller claims to know; 0 stands for a size that is not known.
        std::uint64_t size;
        std::vector<std::vector<Exchange>> connections;  // the script of each connection after the SELECT
        std::string bytes;
    };
    // The first three cases differ only in the claimed size: 5 goes straight to the body, while 0
    // and one byte past the limit bring the size question first. The last case takes two
    // connections, and only the second one asks for the size.
    const std::vector<Case> cases{
        {"known", 5, {{kHello}}, "hello"},
        {"not known", 0, {{kSize, kHello}}, "hello"},
        {"past the limit", kMessageSizeLimit + 1, {{kSize, kHello}}, "hello"},
        {"too small by far", 5, {{large_body}, {large_size, large_body}}, large},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Sized before any script runs, so each connection writes to its own element and no
        // element moves meanwhile.
        std::vector<std::vector<std::string>> commands(test.connections.size());
        std::vector<FakeImapServer::Script> scripts{testing::connection_check};
        for (std::size_t n = 0; n < test.connections.size(); ++n) {
            // The index is captured by value because the loop has moved on by the time the script
            // runs; the rest outlives the server and is taken by reference.
            scripts.push_back([&, n](FakeConnection& c) {
                testing::login_and_select(c, 5);
                for (const auto& exchange : test.connections[n]) {
                    const auto [tag, command] = c.command();
                    commands[n].push_back(command);
                    if (command != exchange.command) return;
                    c.send(exchange.untagged + tag + " OK done\r\n");
                }
                c.wait_for_close();
            });
        }
        FakeImapServer server(std::move(scripts));
        auto provider = signed_in_provider(server.port(), std::chrono::seconds(2));
        ASSERT_TRUE(provider);

        const std::vector<contracts::RemoteRef> messages{{contracts::LocalId{7}, R"(["INBOX",5,3])", std::nullopt}};
        // Runs parallel to messages: the size at a position belongs to the message at that
        // position.
        const std::vector<std::uint64_t> sizes{test.size};
        std::vector<contracts::ProviderResult<contracts::MessageBytes>> delivered;
        auto done = provider->mail()->fetch_sized_raw_messages(
            messages, sizes,
            [&](std::size_t, contracts::ProviderResult<contracts::MessageBytes> r) { delivered.push_back(r); }, {});
        ASSERT_TRUE(done.has_value()) << contracts::provider_error_message(done.error());
        ASSERT_EQ(delivered.size(), 1u);
        ASSERT_TRUE(delivered[0].has_value()) << contracts::provider_error_message(delivered[0].error());
        EXPECT_EQ(std::string(delivered[0]->view()), test.bytes);
        provider.reset();
        server.join();
        for (std::size_t n = 0; n < test.connections.size(); ++n) {
            std::vector<std::string> expected;
            for (const auto& exchange : test.connections[n]) expected.push_back(exchange.command);
            // Compared per connection, so a size question asked on the overrun connection instead
            // of the new one would show.
            EXPECT_EQ(commands[n], expected) << "connection " << n + 1;
        }
    }
}

// The UIDs of a set as the client writes one ("1:1000,1003").
std::vector<std::uint32_t> uids_of(std::string_view set) {
    // For "1:1000,1003" the first part is "1:1000" and gives 1 to 1000, the second has no colon
    // and gives 1003 alone. Only numbers and ranges are understood; a "*" makes stoul throw.
    std::vector<std::uint32_t> out;
    while (!set.empty()) {
        const auto comma = set.find(',');
        // Without a comma the count is npos, and substr then takes all that is left.
        const std::string_view part = set.substr(0, comma);
        const auto colon = part.find(':');
        const auto first = static_cast<std::uint32_t>(std::stoul(std::string(part.substr(0, colon))));
        const auto last = colon == std::string_view::npos
                              ? first
                              : static_cast<std::uint32_t>(std::stoul(std::string(part.substr(colon + 1))));
        // Both ends of a range belong to it.
        for (std::uint32_t uid = first; uid <= last; ++uid) out.push_back(uid);
        set = comma == std::string_view::npos ? std::string_view() : set.substr(comma + 1);
    }
    return out;
}

// The bodies of a batch come in as few commands as their count and their announced sizes allow: 1,500 short
// messages in two, three of 5 MB in three.
TEST(ImapFetchBatch, BodiesComeInAFewCommands) {
    struct Case {
        std::string name;
        std::uint32_t messages;
        std::size_t size;
        std::size_t body_commands;
    };
    // 1,500 messages of 40 bytes are only 60,000 bytes, so it is their number that splits them;
    // three of 5 MB are few, so it is their size.
    const std::vector<Case> cases{{"short", 1500, 40, 2}, {"large", 3, 5'000'000, 3}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        std::size_t body_commands = 0;
        FakeImapServer server({testing::connection_check, [&](FakeConnection& c) {
                                   testing::login_and_select(c, 5);
                                   for (;;) {
                                       const auto [tag, command] = c.command();
                                       // Any other command, or the client's leaving, ends the
                                       // script.
                                       if (!command.starts_with("UID FETCH ")) return;
                                       // 10 is the length of "UID FETCH ", so the UID set runs
                                       // from there to the next space.
                                       const auto space = command.find(' ', 10);
                                       const auto uids = uids_of(std::string_view(command).substr(10, space - 10));
                                       const bool sizes = command.ends_with("(UID RFC822.SIZE)");
                                       // The questions for sizes are left out of the count, since
                                       // the test limits only the commands for bodies.
                                       if (!sizes) ++body_commands;
                                       std::string answer;
                                       // One response for each UID asked, with the size announced
                                       // earlier also being the length of the literal sent later.
                                       for (std::uint32_t uid : uids) {
                                           const std::string n = std::to_string(uid);
                                           answer += sizes ? "* " + n + " FETCH (UID " + n + " RFC822.SIZE " +
                                                                 std::to_string(test.size) + ")\r\n"
                                                           : "* " + n + " FETCH (UID " + n + " BODY[] {" +
                                                                 std::to_string(test.size) + "}\r\n" +
                                                                 std::string(test.size, 'x') + ")\r\n";
                                       }
                                       c.send(answer + tag + " OK done\r\n");
                                   }
                               }});
        auto provider = signed_in_provider(server.port(), std::chrono::seconds(5));
        ASSERT_TRUE(provider);

        std::vector<contracts::RemoteRef> messages;
        for (std::uint32_t uid = 1; uid <= test.messages; ++uid)
            messages.push_back({contracts::LocalId{7}, R"(["INBOX",5,)" + std::to_string(uid) + "]", std::nullopt});
        std::size_t whole = 0;
        auto done = provider->mail()->fetch_raw_messages(
            messages,
            [&](std::size_t, contracts::ProviderResult<contracts::MessageBytes> r) {
                // Counts only bodies that arrived in full, so an error or a short body leaves the
                // total below the number of messages.
                if (r && r->size() == test.size) ++whole;
            },
            {});
        ASSERT_TRUE(done.has_value()) << contracts::provider_error_message(done.error());
        EXPECT_EQ(whole, test.messages);
        provider.reset();
        server.join();
        // Read after the join, when the script can no longer change the count.
        EXPECT_EQ(body_commands, test.body_commands);
    }
}

}  // namespace fetch_batch_test
}  // namespace quillpost::imap
