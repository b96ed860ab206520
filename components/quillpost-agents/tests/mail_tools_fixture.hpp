/*
 * Builds raw messages as strings and gives a test a started Core with an IMAP account, three
 * folders in it and the Local Folders inbox. SetUp fills the ids and folders first, then makes the
 * tools over that Core and opens an in-memory SQLite database to pass as the journal. A test
 * stores mail with deliver_to, builds a grant with grant_for and sends JSON text to call, which
 * parses it and runs the dispatcher to its end. The answer or CoreError that comes back is
 * flattened by outcome into one string, so that a refusal can be compared with a literal or with
 * kForbidden.
 */
#pragma once
// The tools against a real Core and store: an IMAP account with Inbox, Archive and Trash whose mail arrives the way
// the sync engine stores it (its live provider a fake the downloads fetch from), and Local Folders; calls go through
// the dispatcher as the agent access server makes them.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>
#include <vector>

#include "access/handler.hpp"
#include "fakes/fake_provider.hpp"
#include "quillpost-core/tests/mail_fixtures.hpp"
#include "quillpost-core/tests/support.hpp"
#include "quillpost/agents/texts.hpp"
#include "quillpost/agents/tools.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/text/encodings.hpp"

namespace quillpost::agents::testing {

using contracts::CoreError;
using contracts::FolderRole;
using contracts::JsonValue;
using contracts::LocalId;

// The day is written as given, so callers keep it within February: 1 + i % 27 stays between 1 and
// 27. "@example.org" is added to the id here and must not be part of message_id.
inline std::string message_text(std::string_view message_id, std::string_view subject, std::string_view body, int day = 1) {
    std::string out = "From: Dan <dan@example.org>\r\nTo: bob@example.net\r\nSubject: ";
    out += subject;
    out += "\r\nDate: " + std::to_string(day) + " Feb 2026 10:00:00 +0000\r\nMessage-ID: <";
    out += message_id;
    out += "@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
    out += body;
    out += "\r\n";
    return out;
}

// A message whose one attachment holds `size` bytes of a repeating pattern.
inline std::string message_with_attachment(std::string_view message_id, std::size_t size) {
    std::string bytes(size, '\0');
    // The pattern starts again every 26 bytes: byte 0 is 'a', byte 25 is 'z' and byte 26 is 'a'
    // again.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    const std::string encoded = contracts::text::encode_base64(bytes);
    std::string out = "From: Dan <dan@example.org>\r\nTo: bob@example.net\r\nSubject: Data\r\n";
    out += "Date: 2 Feb 2026 10:00:00 +0000\r\nMessage-ID: <" + std::string(message_id) + "@example.org>\r\n";
    out += "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n";
    out += "Content-Type: text/plain\r\n\r\nSee attached.\r\n--b\r\n";
    out += "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n";
    out += "Content-Disposition: attachment; filename=\"data.bin\"\r\n\r\n";
    // MIME allows at most 76 characters on a base64 line. substr stops at the end of the string,
    // so the last line may be shorter: 4'194'304 bytes encode to 5'592'408 characters, and the
    // last line holds 24 of them.
    for (std::size_t i = 0; i < encoded.size(); i += 76) out += encoded.substr(i, 76) + "\r\n";
    out += "--b--\r\n";
    return out;
}

class MailToolsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        core_ = &f_.started();
        imap_ = core::testing::add_account(store(), contracts::AccountKind::Imap, "bob@example.net");
        auto folders = core::testing::apply_folders(
            store(), imap_,
            {core::testing::remote_folder(imap_, "INBOX", FolderRole::Inbox),
             core::testing::remote_folder(imap_, "Archive", FolderRole::Archive),
             core::testing::remote_folder(imap_, "Trash", FolderRole::Trash)});
        inbox_ = core::testing::folder_with_role(folders, FolderRole::Inbox);
        archive_ = core::testing::folder_with_role(folders, FolderRole::Archive);
        trash_ = core::testing::folder_with_role(folders, FolderRole::Trash);
        local_ = core_->local_account_id();
        auto local_folders = f_.await(core::list_folders(*core_, local_));
        ASSERT_TRUE(local_folders);
        local_inbox_ = core::testing::folder_with_role(*local_folders, FolderRole::Inbox);
        tools_ = core_agent_tools(*core_);
        ASSERT_EQ(sqlite3_open(":memory:", &journal_), SQLITE_OK);
    }
    // Runs even when an ASSERT ended SetUp early. journal_ is then still null, which sqlite3_close
    // accepts.
    void TearDown() override { sqlite3_close(journal_); }

    store::Store& store() { return f_.store(); }

    // An empty folder list leaves the accounts unnarrowed. The permission flags are positional,
    // with the first and fifth on, so reordering the fields of Permissions would silently change
    // what these tests grant.
    Grant grant_for(std::vector<LocalId> accounts, std::vector<LocalId> folders = {}) const {
        Grant grant;
        grant.id = "grant-7";
        grant.account_ids = std::move(accounts);
        grant.folder_ids = std::move(folders);
        grant.permissions = Permissions{true, false, false, false, true, false, false, false};
        return grant;
    }

    std::expected<JsonValue, CoreError> call_value(std::string_view name, const JsonValue& arguments, const Grant& grant) {
        return f_.await(tools_->dispatch_agent_tool(ToolDispatch{arguments, grant, name, *journal_, std::nullopt}));
    }
    // Arguments that do not parse fail the test with their text, and the call goes on with a
    // default JsonValue instead of reading an empty result.
    std::expected<JsonValue, CoreError> call(std::string_view name, std::string_view arguments, const Grant& grant) {
        auto parsed = contracts::json::parse_json_value(arguments);
        EXPECT_TRUE(parsed) << arguments;
        return call_value(name, parsed ? *parsed : JsonValue(), grant);
    }
    // An error becomes "code: message", for instance "Protocol: Unknown tool argument". The bool
    // of CoreError is dropped, so a test that cares about it compares the whole error.
    static std::string outcome(const std::expected<JsonValue, CoreError>& answer) {
        return answer ? std::string("ok") : answer.error().code + ": " + answer.error().message;
    }
    static std::string id_arg(LocalId id) { return R"({"id":")" + id.to_string() + R"("})"; }

    // With cached false the message is stored without its body, which is the state mail_read
    // refuses and mail_download repairs.
    LocalId deliver_to(const contracts::Folder& folder, std::string_view remote, std::string_view raw,
                       bool cached = true) {
        return core::testing::deliver(store(), f_.clock, folder, remote, raw, cached);
    }

    // Declared first so that it is destroyed last: core_ points into it, and tools_ was built over
    // that Core.
    core::testing::CoreFixture f_;
    core::Core* core_ = nullptr;
    LocalId imap_;
    LocalId local_;
    contracts::Folder inbox_, archive_, trash_, local_inbox_;
    std::shared_ptr<AgentTools> tools_;
    sqlite3* journal_ = nullptr;
};

inline const std::string kForbidden = "Forbidden: " + std::string(texts::kForbidden);

}  // namespace quillpost::agents::testing
