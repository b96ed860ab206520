/*
 * Checks the way of an event from a typed payload to its receivers: the exact JSON it is written
 * as, the names it may travel under, its delivery by the hub to windows and native listeners, and
 * its embedding in a script call. A recording window stands in for a real one and keeps the name
 * and JSON of each delivery it accepts. The hub tests compare these records, while the script test
 * reads the escaped JSON back to show that the value survived.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/ipc/event_hub.hpp"
#include "quillpost/ipc/page_script.hpp"

namespace quillpost::ipc {
namespace events_test {

using contracts::LocalId;

// A window that records what it got; it may refuse every delivery, as a closing web view does.
class RecordingWindow final : public EventWindow {
  public:
    // The names are the events this window says it listens to. A broken window still claims to
    // listen, but each delivery to it fails.
    explicit RecordingWindow(std::vector<std::string> names, bool broken = false)
        : names_(std::move(names)), broken_(broken) {}
    bool listens(std::string_view name) const override {
        for (const auto& n : names_)
            if (n == name) return true;
        return false;
    }
    // A broken window returns before recording, so its list stays empty. Otherwise name and JSON
    // are joined by one space, which lets a test compare both as a single string.
    std::expected<void, EmitError> deliver(std::string_view name, std::string_view json) override {
        if (broken_) return std::unexpected(EmitError{"window closed"});
        got.push_back(std::string(name) + " " + std::string(json));
        return {};
    }
    std::vector<std::string> got;

  private:
    std::vector<std::string> names_;
    bool broken_;
};

TEST(EventPayloads, AreWrittenCompactlyWithEveryKeyAndIdsAsStrings) {
    using contracts::json::write_json;
    // An absent id list is written as null, whereas the empty list in the next case becomes [].
    // The page can tell the two apart.
    EXPECT_EQ(write_json(contracts::StoreChanged{"settings", std::nullopt, std::nullopt, std::nullopt}),
              R"({"scope":"settings","account_id":null,"folder_id":null,"ids":null})");
    EXPECT_EQ(write_json(contracts::StoreChanged{"messages", LocalId(3), LocalId(9), std::vector<LocalId>{}}),
              R"({"scope":"messages","account_id":"3","folder_id":"9","ids":[]})");
    // 9007199254740993 is 2^53 + 1, which a JavaScript number would round to 9007199254740992, and
    // the other id is the largest signed 64-bit value. Written as strings, both keep all their
    // digits.
    EXPECT_EQ(write_json(contracts::StoreChanged{"messages", LocalId(9007199254740993), std::nullopt,
                                                 std::vector<LocalId>{LocalId(9223372036854775807)}}),
              R"({"scope":"messages","account_id":"9007199254740993","folder_id":null,"ids":["9223372036854775807"]})");
    // The braces fill the progress counts in the order total, done, failed, skipped.
    EXPECT_EQ(write_json(JobProgressEvent{LocalId(5), contracts::JobState::Paused, {10, 4, 1, 2}}),
              R"({"job_id":"5","state":"paused","progress":{"total":10,"done":4,"failed":1,"skipped":2}})");
    EXPECT_EQ(write_json(SendResult{LocalId(8), true, std::nullopt}), R"({"draft_id":"8","ok":true,"error":null})");
    EXPECT_EQ(write_json(SyncStatusEvent{LocalId(2), "syncing", std::nullopt, std::nullopt}),
              R"({"account_id":"2","state":"syncing","detail":null,"progress":null})");
    EXPECT_EQ(write_json(SyncStatusEvent{LocalId(2), "syncing", "Inbox", 0.5}),
              R"({"account_id":"2","state":"syncing","detail":"Inbox","progress":0.5})");
    EXPECT_EQ(write_json(AuthRequired{LocalId(2)}), R"({"account_id":"2"})");
    EXPECT_EQ(write_json(Notification{"error", "T", "B", std::nullopt}),
              R"({"kind":"error","title":"T","body":"B","action":null})");
    EXPECT_EQ(write_json(ReminderOpen{LocalId(4), "2026-12-17T09:00:00Z", true}),
              R"({"source_id":"4","when":"2026-12-17T09:00:00Z","task":true})");
    EXPECT_EQ(write_json(OAuthCompleted{LocalId(4), false, "denied"}),
              R"({"account_id":"4","ok":false,"error":"denied"})");
}

TEST(EventNames, AreTheEightNamesAndPassTheNameCheck) {
    for (auto name : kEventNames) EXPECT_TRUE(is_valid_event_name(name)) << name;
    EXPECT_TRUE(is_valid_event_name("kalender:änderung_2"));
    EXPECT_TRUE(is_valid_event_name("a-b/c"));
    // Refused are a space, a dot, a quote, a line break and a byte that is not valid UTF-8, while
    // the non-ASCII letter above is accepted.
    for (std::string_view bad : {"store changed", "store.changed", "x\"y", "a\nb", "\xFF"})
        EXPECT_FALSE(is_valid_event_name(bad)) << bad;
}

// One window that fails must not keep the event from the other windows and the native listeners; the caller
// learns the first failure.
TEST(EventHub, ServesEveryReceiverAndReturnsTheFirstFailure) {
    EventHub hub;
    // The failing window is added first, so a hub that stopped at the first failure would leave
    // the later windows without the event.
    auto broken = std::make_shared<RecordingWindow>(std::vector<std::string>{"store:changed"}, true);
    auto first = std::make_shared<RecordingWindow>(std::vector<std::string>{"store:changed"});
    auto deaf = std::make_shared<RecordingWindow>(std::vector<std::string>{"job:progress"});
    auto second = std::make_shared<RecordingWindow>(std::vector<std::string>{"store:changed", "job:progress"});
    hub.add_window(broken);
    hub.add_window(first);
    hub.add_window(deaf);
    hub.add_window(second);
    std::vector<std::string> native;
    hub.listen("store:changed", [&](std::string_view json) { native.emplace_back(json); });
    // Writes to the same list as the right listener, so a wrongly routed event would show up in
    // the comparison below.
    auto other = hub.listen("job:progress", [&](std::string_view) { native.emplace_back("wrong listener"); });

    auto emitted = emit(hub, contracts::StoreChanged{"folders", LocalId(1), std::nullopt, std::vector<LocalId>{}});
    ASSERT_FALSE(emitted);
    EXPECT_EQ(emitted.error().text, "window closed");
    const std::string expected = R"(store:changed {"scope":"folders","account_id":"1","folder_id":null,"ids":[]})";
    EXPECT_EQ(first->got, std::vector<std::string>{expected});
    EXPECT_EQ(second->got, std::vector<std::string>{expected});
    EXPECT_TRUE(deaf->got.empty());
    // Native listeners get the bare JSON, so the name and space that the windows record are cut
    // off before comparing.
    EXPECT_EQ(native, std::vector<std::string>{expected.substr(std::string("store:changed ").size())});

    hub.remove_window(broken.get());
    hub.unlisten(other);
    // This event reaches the window that stayed empty before. The native list keeps its single
    // entry, since the job listener is gone and the other one listens for a different name.
    EXPECT_TRUE(emit(hub, JobProgressEvent{LocalId(1), contracts::JobState::Done, {}}));
    EXPECT_EQ(deaf->got.size(), 1u);
    EXPECT_EQ(native.size(), 1u);
}

TEST(EventHub, WithoutWindowsSucceedsAndAnInvalidNameSendsNothing) {
    EventHub hub;
    EXPECT_TRUE(emit(hub, SendResult{LocalId(1), true, std::nullopt}));
    // The window claims to listen to the invalid name, so its empty record comes from the name
    // check and not from a lack of receivers.
    auto window = std::make_shared<RecordingWindow>(std::vector<std::string>{"bad name"});
    hub.add_window(window);
    auto refused = hub.emit_json("bad name", "{}");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text.find("bad name"), std::string::npos);
    EXPECT_TRUE(window->got.empty());
}

// An event payload goes into the page as an object literal of a script. Texts from outside (a link, a server's
// error) must not end the string, the script element or a line of the script.
TEST(PageScript, OutsideTextCannotBreakOutOfTheObjectLiteral) {
    // Combines a quote that would close the string, a closing script tag, the separators U+2028
    // and U+2029, which JavaScript treats as line ends, a backslash and the start of an HTML
    // comment.
    const std::string hostile =
        "https://x.example/\"); alert(1); (\"</script><script>alert(2)</script>"
        "\u2028alert(3)\u2029'\\&<!--";
    const std::string json = contracts::json::write_json(SendResult{LocalId(7), false, hostile});
    const std::string safe = script_safe_json(json);
    for (std::string_view forbidden : {"<", ">", "&", "\u2028", "\u2029", "\n", "\r"})
        EXPECT_EQ(safe.find(forbidden), std::string::npos) << forbidden;
    // Every quote inside the text is escaped: the only bare quotes are the keys' and the values' own.
    std::size_t bare_quotes = 0;
    // A quote counts as bare when no backslash stands directly before it. The test for index 0
    // avoids reading before the start of the text.
    for (std::size_t i = 0; i < safe.size(); ++i)
        if (safe[i] == '"' && (i == 0 || safe[i - 1] != '\\')) ++bare_quotes;
    // Three keys give 6 quotes, the id written as "7" gives 2 and the error text gives 2, while
    // false has none: 10 in total.
    EXPECT_EQ(bare_quotes, 10u);
    // And it is still the same JSON value.
    auto back = contracts::json::read_json_text<SendResult>(safe);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->error, hostile);

    // Gets the unescaped json, not safe, so the missing closing tag below shows that script_call
    // does the escaping itself. The event name is passed as a finished string literal with its
    // quotes.
    const std::string call = script_call("window.__quillpostEvent", R"("send:result")", json);
    // Searching backwards from position 0 can only match at the start, so this tests the prefix of
    // the call.
    EXPECT_EQ(call.rfind("window.__quillpostEvent(\"send:result\",{", 0), 0u);
    EXPECT_EQ(call.substr(call.size() - 3), "});");
    EXPECT_EQ(call.find("</script"), std::string::npos);
}

}  // namespace events_test
}  // namespace quillpost::ipc
