/*
 * Checks the texts in which sync positions are stored: how mail, delta and calendar cursors are
 * written, read back and accepted for resuming. Writing gives one fixed form, while reading allows
 * other layouts but no missing, extra or mistyped fields. The resume functions then compare the
 * cursor with the account, user and folder or calendar of the call, and with the window or link
 * where the cursor has one. Their errors matter to the caller: a conflict means start again, the
 * invalid-response error means the cursor does not belong here.
 */
#include <gtest/gtest.h>

#include <string>

#include "cursors.hpp"
#include "urls.hpp"

namespace quillpost::graph {
namespace cursors_test {

using contracts::LocalId;
using contracts::ProviderError;

const ProviderError kInvalid = contracts::protocol_error("Invalid Microsoft Graph response or continuation");
const std::string kOrigin = "https://graph.example.test";

contracts::Url base() {
    return *parse_graph_base(kOrigin + "/v1.0/");
}
// The folder is passed as a path segment, whereas the stored links below use the key form,
// mailFolders('F1'). Resuming has to treat both as the same endpoint.
contracts::Url delta_request(std::string_view folder) {
    return *graph_url(base(), {"me", "mailFolders", folder, "messages", "delta"});
}

TEST(GraphCursors, WriterIsCompactOrderedAndEscapesAsJsonDoes) {
    const Cursor cursor{LocalId(42), "u/1", "F\x01\"", kOrigin + "/v1.0/me/mailFolders('F')/messages/delta?a=1"};
    EXPECT_EQ(write_mail_cursor(cursor), R"({"account":"42","user":"u/1","folder":"F\u0001\"","url":")" + kOrigin +
                                             R"(/v1.0/me/mailFolders('F')/messages/delta?a=1"})");
    // The ids "b", "a", "b" come out as "a", "b": sorted and once each, so equal sets give equal
    // text.
    const DeltaCursor delta{LocalId(1),     "u", "C", "2026-01-01T00:00:00+00:00", "2026-02-01T00:00:00+00:00", "l",
                            {"b", "a", "b"}};
    EXPECT_EQ(write_delta_cursor(delta),
              R"({"account":"1","user":"u","calendar":"C","from":"2026-01-01T00:00:00+00:00",)"
              R"("to":"2026-02-01T00:00:00+00:00","url":"l","ids":["a","b"]})");
    // The key order differs from the delta form: here "ids" stands before "from" and "to". An
    // empty set is written as [] and not left out.
    EXPECT_EQ(write_calendar_cursor(CalendarCursor{LocalId(1), "u", "C", {}, "f", "t"}),
              R"({"account":"1","user":"u","calendar":"C","ids":[],"from":"f","to":"t"})");
}

TEST(GraphCursors, ReaderTakesAnyKeyOrderWhiteSpaceAndTheArrayForm) {
    // The account is a decimal number inside a string; leading zeros are accepted, so "007" reads
    // as 7.
    auto read = read_mail_cursor(" {\"url\" : \"x\",\n\"folder\":\"F\",\t\"user\":\"u\", \"account\":\"007\"} ");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (Cursor{LocalId(7), "u", "F", "x"}));
    // In the array form position replaces the key: account, user, folder, url. An empty url is
    // still readable; whether it can be used is decided when resuming.
    EXPECT_EQ(read_mail_cursor(R"(["9","u","F",""])"), (Cursor{LocalId(9), "u", "F", ""}));
    auto ids =
        read_calendar_cursor(R"({"account":"1","user":"u","calendar":"C","ids":["z","a","z"],"from":"f","to":"t"})");
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->ids, (std::vector<std::string>{"a", "z"}));
}

TEST(GraphCursors, ReaderIsStrict) {
    // The account must be a string from 1 to 9223372036854775807. One value is just above that
    // limit, and the next is 2 to the power 64, which would wrap round to 0 in unsigned 64-bit
    // arithmetic.
    for (const std::string_view text :
         {"", "  ", "null", R"("x")", R"({"account":"1","user":"u","folder":"F","url":"x","extra":"1"})",
          R"({"account":"1","user":"u","folder":"F","folder":"G","url":"x"})",
          R"({"account":"1","user":"u","folder":"F"})", R"({"account":1,"user":"u","folder":"F","url":"x"})",
          R"({"account":"0","user":"u","folder":"F","url":"x"})",
          R"({"account":"9223372036854775808","user":"u","folder":"F","url":"x"})",
          R"({"account":"18446744073709551616","user":"u","folder":"F","url":"x"})",
          R"({"account":"1","user":null,"folder":"F","url":"x"})", R"(["1","u","F"])", R"(["1","u","F","x","y"])",
          R"({"account":"1","user":"u","folder":"F","url":"x"} x)",
          R"({"Account":"1","user":"u","folder":"F","url":"x"})"}) {
        EXPECT_FALSE(read_mail_cursor(text)) << text;
    }
    EXPECT_FALSE(
        read_calendar_cursor(R"({"account":"1","user":"u","calendar":"C","ids":["a",2],"from":"f","to":"t"})"));
}

// Times are converted to UTC and the fraction is cut to 0, 3, 6 or 9 digits, so 01:00:00.5+01:00
// becomes 00:00:00.500+00:00. The form must stay stable because resuming compares window texts,
// not instants.
TEST(GraphCursors, WindowTextUsesTheNumericOffsetAndMinimalFraction) {
    EXPECT_EQ(graph_window_text(*contracts::parse_rfc3339("2026-01-01T00:00:00Z")), "2026-01-01T00:00:00+00:00");
    EXPECT_EQ(graph_window_text(*contracts::parse_rfc3339("2026-01-01T01:00:00.5+01:00")),
              "2026-01-01T00:00:00.500+00:00");
    EXPECT_EQ(graph_window_text(*contracts::parse_rfc3339("2026-01-01T00:00:00.000007Z")),
              "2026-01-01T00:00:00.000007+00:00");
    EXPECT_EQ(graph_window_text(*contracts::parse_rfc3339("2026-01-01T00:00:00.123456789Z")),
              "2026-01-01T00:00:00.123456789+00:00");
}

TEST(GraphCursors, MailResumeChecksBindingLengthAndLink) {
    const CursorBinding binding{LocalId(3), "user-1", "F1"};
    const auto fresh = delta_request("F1");
    const Cursor good{LocalId(3), "user-1", "F1",
                      kOrigin + "/v1.0/me/mailFolders('F1')/messages/delta?%24deltatoken=a"};
    auto resumed = resume_mail_cursor(write_mail_cursor(good), binding, base(), fresh);
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->href(), good.url);

    // Changes one field of a cursor known to resume, so that each refusal below has a single
    // cause.
    auto other = [&](auto change) {
        Cursor c = good;
        change(c);
        return write_mail_cursor(c);
    };
    const std::string refused[] = {
        other([](Cursor& c) { c.account = LocalId(4); }),
        other([](Cursor& c) { c.user = "user-2"; }),
        other([](Cursor& c) { c.folder = "F2"; }),
        other([](Cursor& c) { c.url = kOrigin + "/v1.0/me/mailFolders('F1')/messages?%24skip=200"; }),
        other([](Cursor& c) { c.url = "https://elsewhere.test/v1.0/me/mailFolders('F1')/messages/delta"; }),
        "{not json"};
    for (const auto& text : refused)
        EXPECT_EQ(resume_mail_cursor(text, binding, base(), fresh).error(), kInvalid) << text;

    // Length is checked before reading: padding with white space keeps the text readable.
    std::string text = write_mail_cursor(good);
    // Fills the text to exactly the limit, which is accepted; one more space is refused. The
    // subtraction is unsigned, so the cursor must be shorter than the limit to begin with.
    text += std::string(kMaxMailCursorBytes - text.size(), ' ');
    EXPECT_TRUE(resume_mail_cursor(text, binding, base(), fresh));
    EXPECT_EQ(resume_mail_cursor(text + " ", binding, base(), fresh).error(), kInvalid);
}

TEST(GraphCursors, CalendarResumeChecksAnswerConflictForWindowsAndUnreadableDeltas) {
    const CursorBinding binding{LocalId(3), "u", "C"};
    const auto fresh = *graph_url(base(), {"me", "calendarView", "delta"});
    const std::string from = "2026-01-01T00:00:00+00:00";
    const std::string to = "2026-03-01T00:00:00+00:00";
    const DeltaCursor delta{LocalId(3), "u", "C", from, to, kOrigin + "/v1.0/me/calendarView/delta?t=1", {"e2", "e1"}};
    auto resumed = resume_delta_cursor(write_delta_cursor(delta), binding, from, to, base(), fresh);
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->known_ids, (std::set<std::string>{"e1", "e2"}));
    // "Z" and "+00:00" name the same instant, but the texts differ, and that alone causes a
    // restart.
    EXPECT_EQ(
        resume_delta_cursor(write_delta_cursor(delta), binding, "2026-01-01T00:00:00Z", to, base(), fresh).error(),
        ProviderError(ProviderError::Conflict{}));

    const CalendarCursor listing{LocalId(3), "u", "C", {"e1"}, from, to};
    // A listing cursor offered as a delta one lacks "url": restart. A delta cursor offered as a listing one carries
    // an unknown key: refused.
    EXPECT_EQ(resume_delta_cursor(write_calendar_cursor(listing), binding, from, to, base(), fresh).error(),
              ProviderError(ProviderError::Conflict{}));
    EXPECT_EQ(resume_calendar_cursor(write_delta_cursor(delta), binding, from, to).error(), kInvalid);
    EXPECT_EQ(resume_calendar_cursor(write_calendar_cursor(listing), binding, from, to), (std::set<std::string>{"e1"}));
    EXPECT_EQ(resume_calendar_cursor(write_calendar_cursor(listing), binding, from, from).error(),
              ProviderError(ProviderError::Conflict{}));
    // Both the calendar and the window are wrong here. The answer is the invalid error and not a
    // conflict, so the binding is checked before the window.
    EXPECT_EQ(
        resume_calendar_cursor(write_calendar_cursor(listing), CursorBinding{LocalId(3), "u", "D"}, from, from).error(),
        kInvalid);
}

}  // namespace cursors_test
}  // namespace quillpost::graph
