/*
 * Calls the note commands with readable and unreadable arguments and checks which of the two
 * refusals comes back. Readable ones get the fixed "not available yet" answer, unreadable ones an
 * argument error with the key at fault. A final count shows that the notes table stayed empty.
 */
#include <gtest/gtest.h>

#include "pim_fixture.hpp"

namespace quillpost::ipc {
namespace note_commands_test {

using testing::refuses_argument;
using testing::unsupported_error;

// Notes are not offered: every call whose arguments read answers so, and a malformed one is refused by the bridge
// before that, naming the first argument (or draft member) that did not read.
TEST(NoteCommands, AnswerUnavailableOnceTheArgumentsRead) {
    testing::PimFixture f;
    const Answer unavailable = unsupported_error("Server-synchronized notes are not available yet");
    // The null id and the unknown member "extra" do not keep the draft from being read.
    const std::string draft = R"({"account_id":"1","title":"T","body":"B","labels":["a"],"id":null,"extra":1})";
    struct Case {
        std::string name;
        std::string args;
    };
    // Neither account 999 nor note "n-1" has to exist, since reading the arguments is enough. The
    // long negative revision is the smallest signed 64-bit value.
    const Case accepted[] = {
        {"notes.list", "{}"},
        {"notes.list", R"({"accountId":null})"},
        {"notes.list", R"({"accountId":")" + std::to_string(f.core->local_account_id().value()) + R"("})"},
        {"notes.list", R"({"accountId":"999"})"},
        {"notes.get", R"({"id":""})"},
        {"notes.versions", R"({"id":"n-1"})"},
        {"notes.upsert", R"({"draft":)" + draft + "}"},
        {"notes.delete", R"({"id":"n-1","expectedRevision":1})"},
        {"notes.delete", R"({"id":"n-1","expectedRevision":-9223372036854775808})"},
    };
    for (const auto& c : accepted) EXPECT_EQ(f.call(c.name, c.args), unavailable) << c.name << " " << c.args;

    struct Refused {
        std::string name;
        std::string args;
        std::string key;
    };
    // 9223372036854775808 is one above the largest signed 64-bit value, so it is refused like the
    // fraction 1.5. A faulty draft is reported under "draft", whichever member is missing.
    const Refused refused[] = {
        {"notes.list", R"({"accountId":"x"})", "accountId"},
        {"notes.get", "{}", "id"},
        {"notes.versions", R"({"id":5})", "id"},
        {"notes.upsert", "{}", "draft"},
        {"notes.upsert", R"({"draft":{"account_id":"1","body":"B","labels":[]}})", "draft"},
        {"notes.delete", R"({"id":"n-1","expectedRevision":1.5})", "expectedRevision"},
        {"notes.delete", R"({"id":"n-1","expectedRevision":9223372036854775808})", "expectedRevision"},
        {"notes.delete", R"({"expectedRevision":1})", "id"},
    };
    for (const auto& c : refused) EXPECT_TRUE(refuses_argument(f.call(c.name, c.args), c.key, c.name)) << c.args;

    // The reason names the first missing member of the draft.
    const Answer no_title = f.call("notes.upsert", R"({"draft":{"account_id":"1","body":"B","labels":[]}})");
    EXPECT_NE(no_title.json.find("title"), std::string::npos) << no_title.json;
    // Two members are missing here, and the reason must name account_id and leave title out.
    const Answer neither = f.call("notes.upsert", R"({"draft":{"body":"B","labels":[]}})");
    EXPECT_NE(neither.json.find("account_id"), std::string::npos) << neither.json;
    EXPECT_EQ(neither.json.find("title"), std::string::npos) << neither.json;
    // The upsert with a readable draft stored nothing either.
    EXPECT_EQ(f.number("SELECT count(*) FROM notes"), 0);
}

}  // namespace note_commands_test
}  // namespace quillpost::ipc
