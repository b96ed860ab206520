// The server's own move and copy, and imports, against a fake IMAP server that keeps two mailboxes and knows no
// MOVE, whose COPY and APPEND answers carry a COPYUID and an APPENDUID of the test's choosing: only an answer naming
// what was asked is believed, only the UIDs asked for are ever marked deleted or expunged, and a message whose
// APPENDUID is not believed is read back by its content.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "fakes/fake_imap_server.hpp"
#include "mail/mailbox.hpp"
#include "peer/dovecot.hpp"
#include "protocol/fetch.hpp"
#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/imap/imap_provider.hpp"

namespace quillpost::imap {
namespace placement_answers_test {

using testing::FakeConnection;
using testing::FakeImapServer;

const contracts::LocalId kAccount{7};

struct StoredMessage {
    std::uint32_t uid = 0;
    std::string message_id;  // with angle brackets
    std::uint64_t size = 0;
    bool deleted = false;
    std::string raw;  // the bytes an APPEND stored; empty for the others
};

struct Box {
    std::uint32_t validity = 0;
    std::uint32_t uidnext = 1;
    std::vector<StoredMessage> messages;
};

// The COPYUID of a UID COPY, from the UIDs truly copied and the new ones they got ("<sources> <copies>").
using CopyUidAnswer = std::function<std::string(const std::string& sources, const std::string& copies)>;
// The UID an APPENDUID names, from the one the appended message truly got.
using AppendUidAnswer = std::function<std::uint32_t(std::uint32_t uid)>;

// Two mailboxes, INBOX and Projects, served to any number of sessions one after another. No MOVE: a UID MOVE is
// answered BAD, as a server without the extension answers it.
struct Mailstore {
    std::mutex mutex;
    std::map<std::string, Box> boxes{{"INBOX", Box{100, 1, {}}}, {"Projects", Box{200, 1, {}}}};
    CopyUidAnswer copyuid;
    AppendUidAnswer appenduid = [](std::uint32_t uid) { return uid; };
    std::vector<std::string> commands;

    void add(const std::string& box, const std::string& message_id, std::uint64_t size) {
        auto& b = boxes.at(box);
        b.messages.push_back({b.uidnext++, message_id, size, false});
    }
    std::vector<std::uint32_t> uids(const std::string& box) {
        std::vector<std::uint32_t> out;
        for (const auto& m : boxes.at(box).messages) out.push_back(m.uid);
        return out;
    }
};

std::string unquoted(std::string text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
    return text;
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    bool quoting = false;
    int depth = 0;
    for (char c : text) {
        if (c == '"') quoting = !quoting;
        if (!quoting && c == '(') ++depth;
        if (!quoting && c == ')') --depth;
        if (c == ' ' && !quoting && depth == 0) {
            if (!word.empty()) out.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) out.push_back(word);
    return out;
}

// One session: sign-in, then the commands a placement sends, answered from the store.
void serve(FakeConnection& conn, Mailstore& store) {
    conn.send("* OK fake ready\r\n");
    std::string selected;
    for (auto [tag, rest] = conn.command(); !tag.empty(); std::tie(tag, rest) = conn.command()) {
        std::lock_guard lock(store.mutex);
        store.commands.push_back(rest);
        const auto w = words(rest);
        std::string untagged;
        std::string done = "OK done";
        const auto in_set = [](const std::string& set, std::uint32_t uid) {
            auto uids = expand_uid_set(set, 100000);
            return uids && std::ranges::find(*uids, uid) != uids->end();
        };
        const std::string verb = w.empty() ? "" : w[0] == "UID" && w.size() > 1 ? "UID " + w[1] : w[0];
        if (verb == "LOGIN") {
            done = "OK [CAPABILITY IMAP4rev1 UIDPLUS] logged in";
        } else if (verb == "CAPABILITY") {
            untagged = "* CAPABILITY IMAP4rev1 UIDPLUS\r\n";
        } else if (verb == "SELECT" || verb == "EXAMINE") {
            selected = unquoted(w.at(1));
            const auto& b = store.boxes.at(selected);
            untagged = "* " + std::to_string(b.messages.size()) + " EXISTS\r\n* OK [UIDVALIDITY " +
                       std::to_string(b.validity) + "] ok\r\n* OK [UIDNEXT " + std::to_string(b.uidnext) + "] ok\r\n";
            done = "OK [READ-WRITE] selected";
        } else if (verb == "STATUS") {
            const auto& b = store.boxes.at(unquoted(w.at(1)));
            untagged = "* STATUS " + w.at(1) + " (UIDVALIDITY " + std::to_string(b.validity) + " UIDNEXT " +
                       std::to_string(b.uidnext) + ")\r\n";
        } else if (verb == "UID COPY") {
            auto& target = store.boxes.at(unquoted(w.at(3)));
            std::vector<std::uint32_t> sources;
            std::vector<std::uint32_t> copies;
            for (const auto& m : store.boxes.at(selected).messages) {
                if (!in_set(w.at(2), m.uid)) continue;
                sources.push_back(m.uid);
                copies.push_back(target.uidnext);
                target.messages.push_back({target.uidnext++, m.message_id, m.size, false});
            }
            done = "OK [COPYUID " + std::to_string(target.validity) + " " +
                   store.copyuid(uid_set(sources), uid_set(copies)) + "] copied";
        } else if (verb == "UID STORE") {
            for (auto& m : store.boxes.at(selected).messages)
                if (in_set(w.at(2), m.uid)) m.deleted = true;
        } else if (verb == "UID EXPUNGE") {
            auto& messages = store.boxes.at(selected).messages;
            for (std::size_t i = messages.size(); i-- > 0;) {
                if (!messages[i].deleted || !in_set(w.at(2), messages[i].uid)) continue;
                untagged += "* " + std::to_string(i + 1) + " EXPUNGE\r\n";
                messages.erase(messages.begin() + static_cast<std::ptrdiff_t>(i));
            }
        } else if (verb == "APPEND") {
            // "APPEND <mailbox> (<flags>) [<date>] {<n>}": the literal, then the line that ends the command.
            const std::string& count = w.back();
            const std::size_t bytes = std::stoul(count.substr(1, count.size() - 2));
            store.mutex.unlock();
            conn.send("+ go ahead\r\n");
            std::string raw;
            while (raw.size() < bytes) raw += conn.read_line() + "\r\n";
            (void)conn.read_line();
            store.mutex.lock();
            auto& box = store.boxes.at(unquoted(w.at(1)));
            std::string message_id;
            if (const auto at = raw.find("Message-ID: "); at != std::string::npos)
                message_id = raw.substr(at + 12, raw.find("\r\n", at) - at - 12);
            const std::uint32_t uid = box.uidnext++;
            box.messages.push_back({uid, message_id, raw.size(), false, raw});
            done = "OK [APPENDUID " + std::to_string(box.validity) + " " + std::to_string(store.appenduid(uid)) +
                   "] appended";
        } else if (verb == "UID FETCH") {
            const auto& messages = store.boxes.at(selected).messages;
            for (std::size_t i = 0; i < messages.size(); ++i) {
                const auto& m = messages[i];
                if (!in_set(w.at(2), m.uid)) continue;
                const std::string head = "* " + std::to_string(i + 1) + " FETCH (UID " + std::to_string(m.uid);
                if (rest.find("BODY.PEEK[]") != std::string::npos) {
                    untagged += head + " BODY[] {" + std::to_string(m.raw.size()) + "}\r\n" + m.raw + ")\r\n";
                } else if (rest.find("FLAGS") != std::string::npos) {
                    untagged += head + " RFC822.SIZE " + std::to_string(m.size) + " FLAGS ())\r\n";
                } else {
                    untagged += head + " RFC822.SIZE " + std::to_string(m.size) +
                                " ENVELOPE (NIL NIL NIL NIL NIL NIL NIL NIL NIL \"" + m.message_id + "\"))\r\n";
                }
            }
        } else if (verb == "UID SEARCH") {
            untagged = "* SEARCH";
            for (const auto& m : store.boxes.at(selected).messages)
                if (w.back() == "ALL" || unquoted(w.back()) == m.message_id) untagged += " " + std::to_string(m.uid);
            untagged += "\r\n";
        } else if (verb == "LOGOUT") {
            untagged = "* BYE\r\n";
        } else if (verb == "UID MOVE") {
            done = "BAD unknown command";
        } else if (verb != "NOOP" && verb != "CLOSE" && verb != "UNSELECT" && verb != "ENABLE" && verb != "ID") {
            done = "BAD unexpected";
        }
        conn.send(untagged + tag + " " + done + "\r\n");
        if (verb == "LOGOUT") break;
    }
}

ImapProviderOptions options() {
    ImapProviderOptions options;
    options.idle_sessions = 0;
    options.limits.command_inactivity = std::chrono::seconds(5);
    if (const auto* peer = testing::dovecot_peer()) options.extra_trust_anchors_pem.push_back(peer->ca_pem);
    return options;
}

contracts::RemoteRef folder(std::string name) { return {kAccount, std::move(name), std::nullopt}; }

// A move of INBOX 2, 4 and 6 into Projects (which holds one message already, UID 1 there, claimed by an item of the
// job) on a server without MOVE, the COPYUID answer as each case writes it.
TEST(ImapPlacementAnswers, OnlyAnAnswerNamingWhatWasAskedIsBelievedAndOnlyAskedUidsAreExpunged) {
    struct Case {
        std::string name;
        CopyUidAnswer copyuid;
        bool believed;
    };
    const std::vector<Case> cases = {
        {"true", [](const std::string& s, const std::string& c) { return s + " " + c; }, true},
        // The source side names UID 8, never asked for, in place of 6.
        {"a source never asked", [](const std::string&, const std::string& c) { return "2,4,8 " + c; }, false},
        // A source named twice, one of the three left out.
        {"a source twice", [](const std::string&, const std::string& c) { return "2,2,4 " + c; }, false},
        // A copy named twice.
        {"a copy twice", [](const std::string& s, const std::string&) { return s + " 2,3,3"; }, false},
        // The target's older message, claimed by another item, given as a copy.
        {"a claimed copy", [](const std::string& s, const std::string&) { return s + " 1,2,3"; }, false},
        // More than was asked.
        {"more than asked", [](const std::string&, const std::string&) { return "2,4,6,8 2,3,4,5"; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = std::make_shared<Mailstore>();
        for (int i = 1; i <= 8; ++i) store->add("INBOX", "<m" + std::to_string(i) + "@test>", 100u + i);
        store->add("Projects", "<earlier@test>", 500);
        store->copyuid = c.copyuid;
        std::vector<FakeImapServer::Script> scripts(12, [store](FakeConnection& conn) { serve(conn, *store); });
        FakeImapServer server(scripts);
        auto provider = make_imap_provider(kAccount, options());
        auto settings = testing::imap_account("imap://127.0.0.1:" + std::to_string(server.port()));
        settings.endpoints["allow_unencrypted"] = "true";
        settings.endpoints["smtp_url"] = "smtp://127.0.0.1:25";
        ASSERT_TRUE(provider->check_connection(testing::alice(), settings, {}).has_value());

        std::vector<contracts::ServerPlacementRequest> requests;
        for (std::uint32_t uid : {2u, 4u, 6u})
            requests.push_back({{kAccount, encode_imap_ref("INBOX", 100, uid), std::nullopt},
                                100u + uid,
                                "m" + std::to_string(uid) + "@test",
                                false,
                                folder("INBOX"),
                                std::nullopt,
                                "200 2"});
        const std::vector<std::string> claimed{encode_imap_ref("Projects", 200, 1)};
        auto placed = provider->mail()->place_on_server(requests, folder("Projects"), true, claimed, {});
        ASSERT_TRUE(placed.has_value()) << contracts::provider_error_message(placed.error());
        ASSERT_EQ(placed->size(), 3u);

        std::lock_guard lock(store->mutex);
        const auto inbox = store->uids("INBOX");
        // UID 8 and every message not asked for stay, whatever the answer said.
        for (std::uint32_t uid : {1u, 3u, 5u, 7u, 8u})
            EXPECT_TRUE(std::ranges::find(inbox, uid) != inbox.end()) << uid;
        for (const auto& command : store->commands) {
            if (!command.starts_with("UID STORE") && !command.starts_with("UID EXPUNGE")) continue;
            const auto uids = expand_uid_set(words(command).at(2), 100);
            ASSERT_TRUE(uids.has_value()) << command;
            for (std::uint32_t uid : *uids) EXPECT_TRUE(uid == 2 || uid == 4 || uid == 6) << command;
        }
        if (c.believed) {
            EXPECT_EQ(inbox, (std::vector<std::uint32_t>{1, 3, 5, 7, 8}));
            for (std::size_t i = 0; i < 3; ++i) {
                ASSERT_TRUE((*placed)[i].placed) << i;
                EXPECT_EQ((*placed)[i].placed->remote_id,
                          encode_imap_ref("Projects", 200, static_cast<std::uint32_t>(i + 2)));
                EXPECT_EQ((*placed)[i].message_id, requests[i].message_id);
            }
            continue;
        }
        // Nothing removed on the answer's word, nothing claimed: each request fails unverified, and its source
        // is where it was.
        EXPECT_EQ(inbox.size(), 8u);
        for (const auto& placement : *placed) {
            EXPECT_FALSE(placement.placed);
            EXPECT_TRUE(placement.unverified);
        }
        EXPECT_EQ(store->uids("Projects").front(), 1u);
    }
}

// A copy of INBOX 2, 4 and 6 into Projects: where the COPYUID answer is believed and every request's mark is of the
// target's UIDVALIDITY, the copies are taken on its word, with no read of the target after the copy (what one call
// of thousands spent most of its time on); where it is not believed, or a mark is missing or of another UIDVALIDITY,
// the target is read back as before, and what is found there decides.
TEST(ImapPlacementAnswers, ACopyTheAnswerVouchesForIsNotReadBack) {
    struct Case {
        std::string name;
        CopyUidAnswer copyuid;
        std::optional<std::string> mark;
        bool read_back;
        bool placed;  // each copy named, at the UID the server gave it; otherwise each unverified
    };
    const auto truthful = [](const std::string& s, const std::string& c) { return s + " " + c; };
    const std::vector<Case> cases = {
        {"believed, under the mark", truthful, "200 2", false, true},
        {"no mark", truthful, std::nullopt, true, true},
        {"a mark of another numbering", truthful, "150 2", true, true},
        // Not believed: the target is looked at again, and no copy is taken on the answer's word.
        {"a copy named twice", [](const std::string& s, const std::string&) { return s + " 2,3,3"; }, "200 2", true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = std::make_shared<Mailstore>();
        for (int i = 1; i <= 8; ++i) store->add("INBOX", "<m" + std::to_string(i) + "@test>", 100u + i);
        store->add("Projects", "<earlier@test>", 500);
        store->copyuid = c.copyuid;
        std::vector<FakeImapServer::Script> scripts(12, [store](FakeConnection& conn) { serve(conn, *store); });
        FakeImapServer server(scripts);
        auto provider = make_imap_provider(kAccount, options());
        auto settings = testing::imap_account("imap://127.0.0.1:" + std::to_string(server.port()));
        settings.endpoints["allow_unencrypted"] = "true";
        settings.endpoints["smtp_url"] = "smtp://127.0.0.1:25";
        ASSERT_TRUE(provider->check_connection(testing::alice(), settings, {}).has_value());

        std::vector<contracts::ServerPlacementRequest> requests;
        for (std::uint32_t uid : {2u, 4u, 6u})
            requests.push_back({{kAccount, encode_imap_ref("INBOX", 100, uid), std::nullopt},
                                100u + uid,
                                "m" + std::to_string(uid) + "@test",
                                false,
                                folder("INBOX"),
                                std::nullopt,
                                c.mark});
        auto placed = provider->mail()->place_on_server(requests, folder("Projects"), false, {}, {});
        ASSERT_TRUE(placed.has_value()) << contracts::provider_error_message(placed.error());
        ASSERT_EQ(placed->size(), 3u);

        std::lock_guard lock(store->mutex);
        const auto copy = std::ranges::find_if(store->commands, [](const auto& w) { return w.starts_with("UID COPY"); });
        ASSERT_NE(copy, store->commands.end());
        const bool looked_again = std::any_of(std::next(copy), store->commands.end(), [](const std::string& w) {
            return w.starts_with("SELECT") || w.starts_with("EXAMINE") || w.starts_with("UID FETCH") ||
                   w.starts_with("UID SEARCH");
        });
        EXPECT_EQ(looked_again, c.read_back);
        EXPECT_EQ(store->uids("INBOX").size(), 8u);
        EXPECT_EQ(store->uids("Projects").size(), 4u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ((*placed)[i].placed.has_value(), c.placed) << i;
            EXPECT_EQ((*placed)[i].unverified, !c.placed) << i;
            if (!c.placed) continue;
            EXPECT_EQ((*placed)[i].placed->remote_id, encode_imap_ref("Projects", 200, static_cast<std::uint32_t>(i + 2)));
            EXPECT_EQ((*placed)[i].message_id, requests[i].message_id);
            EXPECT_EQ((*placed)[i].size, requests[i].size);
        }
    }
}

// An import into Projects (which holds two messages already: UID 1, claimed by an item of the job, and UID 2) whose
// APPEND answer names the UID each case writes: only a UID the mailbox had not given before, that no other message
// stands for, is taken; any other answer is passed over and the message is found again by its content, at the UID
// the server truly gave it.
TEST(ImapPlacementAnswers, OnlyAnAppendUidNamingANewUnclaimedMessageIsBelieved) {
    struct Case {
        std::string name;
        AppendUidAnswer appenduid;
    };
    const std::vector<Case> cases = {
        {"true", [](std::uint32_t uid) { return uid; }},
        {"a claimed message there before", [](std::uint32_t) { return 1u; }},
        {"a message there before", [](std::uint32_t) { return 2u; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = std::make_shared<Mailstore>();
        store->add("Projects", "<earlier@test>", 500);
        store->add("Projects", "<imported@test>", 49);  // alike, but another message
        store->appenduid = c.appenduid;
        std::vector<FakeImapServer::Script> scripts(12, [store](FakeConnection& conn) { serve(conn, *store); });
        FakeImapServer server(scripts);
        auto provider = make_imap_provider(kAccount, options());
        auto settings = testing::imap_account("imap://127.0.0.1:" + std::to_string(server.port()));
        settings.endpoints["allow_unencrypted"] = "true";
        settings.endpoints["smtp_url"] = "smtp://127.0.0.1:25";
        ASSERT_TRUE(provider->check_connection(testing::alice(), settings, {}).has_value());

        const std::string message = "Message-ID: <imported@test>\r\nSubject: imported\r\n\r\nHello.\r\n";
        contracts::ImportRequest request{contracts::MessageBytes(message), contracts::Fingerprint::of(message), {},
                                         {}, {}};
        request.may_exist = false;  // a first attempt: the answer names the copy
        request.claimed = {encode_imap_ref("Projects", 200, 1)};
        auto imported = provider->mail()->import_message(folder("Projects"), request, {});
        ASSERT_TRUE(imported.has_value()) << contracts::provider_error_message(imported.error());
        EXPECT_EQ(imported->remote().remote_id, encode_imap_ref("Projects", 200, 3));
        std::lock_guard lock(store->mutex);
        EXPECT_EQ(store->uids("Projects"), (std::vector<std::uint32_t>{1, 2, 3}));
    }
}

}  // namespace placement_answers_test
}  // namespace quillpost::imap
