// The drive commands over a Core without a drive to reach: how each reads its arguments, that the account gate and
// the commands' own checks answer before anything is sent, and the link status as the page receives it.

#include <gtest/gtest.h>

#include <string>

#include "mail_fixture.hpp"

namespace quillpost::ipc {
namespace drive_commands_test {

TEST(DriveCommands, ArgumentsTheGateAndTheChecksAnswerBeforeAnyRequest) {
    testing::MailFixture f;
    const auto drive = f.add_account(contracts::AccountKind::Ruzuvir, "ada@ruzuvir.com");
    const auto imap = f.add_account(contracts::AccountKind::Imap, "bob@example.net");
    const std::string on_drive = "{\"account\":\"" + drive.to_string() + "\"";
    const std::string on_imap = "{\"account\":\"" + imap.to_string() + "\"";

    // The status as the page reads it: the built-in address, nothing linked.
    auto status = f.call("drive.status", on_drive + "}");
    ASSERT_TRUE(status.resolved) << status.json;
    EXPECT_EQ(status.json, R"({"url":"https://drive.ruzuvir.com","linked_as":null,"linking":false,"error":null})");

    const std::string unsupported = "Not supported: Ruzuvir Drive requires a Ruzuvir account";
    const struct {
        std::string command;
        std::string args;
        std::string code;
        std::string message;
    } cases[] = {
        {"drive.status", on_imap + "}", "Unsupported", unsupported},
        {"drive.children", on_imap + R"(,"folder":"bad","pageToken":null})", "Unsupported", unsupported},
        {"drive.children", on_drive + R"(,"folder":"bad","pageToken":null})",
         "Protocol", "Invalid Drive item"},
        {"drive.search", on_drive + R"(,"query":"   "})", "Protocol", "Enter a short Drive search"},
        {"drive.search", on_drive + R"(,"query":"\u00a0\u3000\u2003"})", "Protocol", "Enter a short Drive search"},
        {"drive.search", on_imap + R"(,"query":"   "})", "Unsupported", unsupported},
        {"drive.confirm_host", on_imap + R"(,"url":"https://drive.example"})", "Unsupported", unsupported},
        {"drive.confirm_host", on_drive + R"(,"url":"https://drive.example"})", "DriveHostUnconfirmed",
         "Confirm this Drive address before Quillpost signs in to it"},
        {"drive.search", on_drive + R"(,"query":")" + std::string(201, 'a') + "\"}",
         "Protocol", "Enter a short Drive search"},
        {"drive.create_link", on_drive + R"(,"node":"x","days":0})", "Protocol", "Choose 1 to 30 days"},
        {"drive.save_messages", on_drive + R"(,"ids":[],"folder":"x"})",
         "Protocol", "Select 1 to 50 messages"},
        {"drive.set_url", on_drive + R"(,"url":"http://drive.example"})",
         "Protocol", "Enter a Drive HTTPS URL without sign-in details or a query"},
        {"drive.open_item", on_drive + R"(,"node":"not-an-item"})", "Protocol", "Invalid Drive item"},
    };
    for (const auto& c : cases) {
        auto answer = f.call(c.command, c.args);
        EXPECT_FALSE(answer.resolved) << c.command << " " << c.args;
        EXPECT_NE(answer.json.find("\"code\":\"" + c.code + "\""), std::string::npos) << answer.json;
        EXPECT_NE(answer.json.find("\"message\":\"" + c.message + "\""), std::string::npos) << answer.json;
    }

    // A drive item handed back by the page reads strictly: a negative size is the bridge's argument error.
    auto refused = f.call("drive.attach_copy",
                          on_drive + R"(,"draft":"1","node":{"id":"a","space_id":"s","name":"n","kind":"file",)"
                                     R"("size_bytes":-1}})");
    EXPECT_FALSE(refused.resolved);
    EXPECT_NE(refused.json.find("invalid args `node`"), std::string::npos) << refused.json;

    // Arguments are read by the signature table: a missing one and one of another type are the frame's errors.
    auto missing = f.call("drive.confirm_host", on_drive + "}");
    EXPECT_FALSE(missing.resolved);
    EXPECT_NE(missing.json.find("url"), std::string::npos) << missing.json;
    auto wide = f.call("drive.create_link", on_drive + R"(,"node":"x","days":256})");
    EXPECT_FALSE(wide.resolved);
    EXPECT_NE(wide.json.find("days"), std::string::npos) << wide.json;

    // A new address is stored normalised and answered in the status.
    auto moved = f.call("drive.set_url", on_drive + R"(,"url":"https://EU.drive.ruzuvir.com/"})");
    ASSERT_TRUE(moved.resolved) << moved.json;
    EXPECT_NE(moved.json.find(R"("url":"https://eu.drive.ruzuvir.com")"), std::string::npos) << moved.json;
    // The address in force under the trusted domain needs no confirmation; confirming it answers the status.
    auto confirmed = f.call("drive.confirm_host", on_drive + R"(,"url":"https://eu.drive.ruzuvir.com/"})");
    ASSERT_TRUE(confirmed.resolved) << confirmed.json;
    EXPECT_EQ(confirmed.json, moved.json);
}

}  // namespace drive_commands_test
}  // namespace quillpost::ipc
