/*
 * Pins down the exact texts of notifications for mail and reminders: cleaned strings, the three
 * lines, tags, buttons and the serialized XML. Small builders make inputs with just the fields a
 * case needs; tables of cases pass them to the functions under test and compare the returned
 * values. The time zone is handed in as an argument, so expected times are written for a named
 * zone and not for the machine's own.
 */
#include <gtest/gtest.h>

#include "notifications/toasts.hpp"

namespace quillpost::desktop::notifications {
namespace {

// Dereferences the parse result unchecked, so the text must be well-formed RFC 3339.
contracts::DateTime at(std::string_view text) {
    return *contracts::parse_rfc3339(text);
}

contracts::MessageRow message(std::vector<contracts::Address> from, std::string subject, std::string snippet) {
    contracts::MessageRow row;
    row.from = std::move(from);
    row.subject = std::move(subject);
    row.snippet = std::move(snippet);
    return row;
}

std::string repeated(std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

TEST(ToastText, EscapingAndCleaning) {
    struct Case {
        std::string text;
        // Counted in characters, not bytes: 150 two-byte characters cut at 100 leave 200 bytes.
        std::size_t limit;
        std::string cleaned;
    };
    // Some literals are split because a \x escape takes in the hex digits that follow it: without
    // the break, the e of "end" or the b of "byte" would become part of the escape. A byte that is
    // not valid UTF-8 comes out as U+FFFD, three bytes long.
    const Case cases[] = {
        {"plain", 10, "plain"},
        {"tab\there\r\nnext\x7f", 100, "tabherenext"},
        {"c1\xC2\x85\xC2\x9F"
         "end",
         100, "c1end"},                                 // U+0085 and U+009F are controls
        {"nbsp\xC2\xA0kept", 100, "nbsp\xC2\xA0kept"},  // U+00A0 is not
        {repeated("\xC3\xA9", 150), 100, repeated("\xC3\xA9", 100)},
        {"\x01\x02" + std::string(5, 'a'), 3, "aaa"},  // the limit counts what is kept
        {"bad\xFF"
         "byte",
         100,
         "bad\xEF\xBF\xBD"
         "byte"},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_toast_text(c.text, c.limit), c.cleaned) << c.text;
}

TEST(ToastText, MailToastLinesAndDocument) {
    const auto toast = mail_toast(42, message({{"Ann <Lee>", "ann@example.org"}}, "Lunch & \"more\"", "See you"), true);
    EXPECT_EQ(toast.group, "mail");
    EXPECT_EQ(toast.tag, "42");
    // Compared as one string, so element order, attribute order and the lack of whitespace count
    // too. The quotes in the subject are escaped even though they stand in element text.
    EXPECT_EQ(toast_document(toast),
              "<toast launch=\"open:42\"><visual><binding template=\"ToastGeneric\"><text>Ann &lt;Lee&gt;</text>"
              "<text>Lunch &amp; &quot;more&quot;</text><text>See you</text></binding></visual><actions><action "
              "content=\"Open\" arguments=\"open:42\" activationType=\"foreground\"/><action content=\"Delete\" "
              "arguments=\"delete:42\" activationType=\"foreground\"/></actions></toast>");

    struct Case {
        contracts::MessageRow row;
        bool preview;
        std::array<std::string, 3> lines;
    };
    // The sender line falls back from name to address to "New mail", and an empty name counts as a
    // missing one; with two senders the first is used. The lines are cut at 100, 160 and 200
    // characters.
    const Case cases[] = {
        {message({{std::nullopt, "bob@example.org"}}, "Hi", "body"), false, {"bob@example.org", "Hi", ""}},
        {message({{"", "bob@example.org"}, {"Second", "s@example.org"}}, "Hi", "b"),
         true,
         {"bob@example.org", "Hi", "b"}},
        {message({}, "", ""), true, {"New mail", "(No subject)", ""}},
        {message({{std::nullopt, ""}}, "Hi", ""), true, {"New mail", "Hi", ""}},
        // The fallback is for an empty subject only: one of control characters becomes an empty line.
        {message({{"A", "a@x"}}, "\x01\x02", ""), true, {"A", "", ""}},
        {message({{std::string(150, 'n'), "a@x"}}, std::string(200, 's'), std::string(300, 'p')),
         true,
         {std::string(100, 'n'), std::string(160, 's'), std::string(200, 'p')}},
    };
    for (const auto& c : cases) EXPECT_EQ(mail_toast(7, c.row, c.preview).lines, c.lines) << c.row.subject;
}

core::DueReminder reminder(std::string title, std::optional<std::string> location, std::optional<std::string> link,
                           bool task = false) {
    core::DueReminder due;
    due.key = std::string(64, 'b');
    // Differs from key so the tests can tell which one is used: the tag is the first 16 characters
    // of this one, and the buttons carry the whole 64.
    due.action_key = "0123456789abcdef" + std::string(48, 'c');
    due.title = std::move(title);
    due.location = std::move(location);
    due.meeting_url = std::move(link);
    due.start = at("2025-03-10T08:00:00Z");
    due.end = at("2025-03-10T08:30:00Z");
    due.task = task;
    return due;
}

TEST(ToastText, ReminderTimesInTheLocalZone) {
    const auto paris = *ical::Zone::find("Europe/Paris");
    EXPECT_EQ(reminder_time_line(at("2025-03-10T08:00:00Z"), at("2025-03-10T08:30:00Z"), paris),
              "2025-03-10 09:00 - 09:30");
    // The end falls on another local day, so its date is written too. Paris is one hour ahead in
    // winter, which takes 00:00 UTC to 01:00 on the 11th.
    EXPECT_EQ(reminder_time_line(at("2025-03-10T22:00:00Z"), at("2025-03-11T00:00:00Z"), paris),
              "2025-03-10 23:00 - 2025-03-11 01:00");
    EXPECT_EQ(reminder_time_line(at("2025-07-01T07:15:00Z"), std::nullopt, paris), "2025-07-01 09:15");
    // Each instant with the offset in force at it: the end falls after the switch to summer time.
    EXPECT_EQ(reminder_time_line(at("2025-03-30T00:30:00Z"), at("2025-03-30T01:30:00Z"), paris),
              "2025-03-30 01:30 - 03:30");
}

TEST(ToastText, ReminderLinesAndButtons) {
    const auto utc = ical::Zone::utc();
    const std::string key = "0123456789abcdef" + std::string(48, 'c');
    const auto meeting = reminder_toast(reminder("Board", "https://meet.example/x", "https://meet.example/x"), utc);
    EXPECT_EQ(meeting.tag, "0123456789abcdef");
    EXPECT_EQ(meeting.group, "reminders");
    EXPECT_EQ(meeting.launch, "open:" + key);
    EXPECT_EQ(meeting.lines, (std::array<std::string, 3>{"Board", "2025-03-10 08:00 - 08:30", "Online meeting"}));
    const std::vector<ToastAction> with_link{{"Open meeting", "meeting:" + key},
                                             {"Open appointment", "open:" + key},
                                             {"Remind in 15 minutes", "snooze:" + key},
                                             {"Dismiss", "dismiss:" + key}};
    EXPECT_EQ(meeting.actions, with_link);
    // The title is empty once its control characters are removed, and here, unlike for a mail
    // subject, that brings in the fallback.
    const auto task = reminder_toast(reminder("\x01\x02", std::nullopt, std::nullopt, true), utc);
    EXPECT_EQ(task.lines[0], "Task reminder");
    EXPECT_EQ(task.actions.size(), 3u);
    EXPECT_EQ(task.actions[0], (ToastAction{"Open Tasks", "open:" + key}));

    struct Case {
        std::optional<std::string> location;
        std::optional<std::string> link;
        std::string third;
    };
    // A location is trimmed and used unless it is blank or contains a lower-case web address; then
    // a link gives "Online meeting" and no link an empty line. The cut is at 120 characters after
    // cleaning: the 4 of "Hall" plus 116 of the 130 that follow.
    const Case cases[] = {
        {"  Room 5 \t", std::nullopt, "Room 5"},
        {std::nullopt, std::nullopt, ""},
        {"   ", "https://m/x", "Online meeting"},
        {"see http://x", std::nullopt, ""},
        {"HTTPS://x", std::nullopt, "HTTPS://x"},  // the test is case-sensitive
        {"Hall\x07" + std::string(130, 'h'), std::nullopt, "Hall" + std::string(116, 'h')},
    };
    for (const auto& c : cases) EXPECT_EQ(reminder_toast(reminder("T", c.location, c.link), utc).lines[2], c.third);
    EXPECT_EQ(reminder_toast(reminder(std::string(200, 't'), std::nullopt, std::nullopt), utc).lines[0],
              std::string(160, 't'));
    EXPECT_EQ(reminder_toast(reminder("", std::nullopt, std::nullopt), utc).lines[0], "Appointment reminder");
}

}  // namespace
}  // namespace quillpost::desktop::notifications
