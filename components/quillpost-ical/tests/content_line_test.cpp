/*
 * Checks both directions of the iCalendar text layer: unfolding and parsing text into a component
 * tree, and writing lines and components back. Parsed items carry byte spans into the original
 * text, so several expectations compare substrings of the input as well as decoded values. Limits,
 * malformed input and characters split by folds have tests of their own, and some writer tests
 * feed the output back through the reader.
 */
#include "quillpost/ical/content_line.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "quillpost/ical/event.hpp"

namespace quillpost::ical {
namespace content_line_test {

// A fold is a line break plus one space or tab, and only that much is removed: of the two spaces
// before "world" one survives, while the tab before "again" leaves nothing. The blank line keeps
// an entry of its own, and the last line needs no line break.
TEST(UnfoldContentLines, JoinsContinuationsAndKeepsSpans) {
    const std::string text = "BEGIN:A\r\nSUMMARY:Hello\r\n  world\r\n\tagain\r\n\r\nX:1";
    auto lines = unfold_content_lines(text);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].text, "BEGIN:A");
    EXPECT_EQ(lines[1].text, "SUMMARY:Hello worldagain");
    // The span covers the line as written, folds and closing line break included.
    EXPECT_EQ(text.substr(lines[1].start, lines[1].end - lines[1].start), "SUMMARY:Hello\r\n  world\r\n\tagain\r\n");
    EXPECT_EQ(lines[2].text, "");
    EXPECT_EQ(lines[3].text, "X:1");
    EXPECT_EQ(lines[3].end, text.size());
    // Spans tile the text, so whatever lies between edited lines can be copied untouched.
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i - 1].end, lines[i].start);
}

TEST(UnfoldContentLines, DropsLeadingContinuationButCountsItsBytes) {
    auto lines = unfold_content_lines(" orphan\nA:1\n");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "A:1");
    // Positions count from the beginning of the input: the dropped line has seven characters and a
    // newline, so the next starts at 8.
    EXPECT_EQ(lines[0].start, 8u);
}

TEST(ParseComponents, BuildsTreeWithUpperCaseNamesAndUnescapedText) {
    const std::string text =
        "BEGIN:VCALENDAR\r\n"
        "begin:vevent\r\n"
        "summary;language=en:Lunch\\, then a walk\\; maybe\\nor not \\\\ \\x\r\n"
        "dtstart;tzid=\"Europe/Berlin\":20240101T100000\r\n"
        "ATTENDEE;CN=\"Doe, Jane\";MEMBER=\"mailto:a@x\",\"mailto:b@x\";RSVP:mailto:j@x\r\n"
        "end:VEVENT\r\n"
        "END:VCALENDAR\r\n";
    auto parsed = parse_components(text, {});
    ASSERT_TRUE(parsed.has_value());
    ASSERT_EQ(parsed->size(), 1u);
    const Component& calendar = (*parsed)[0];
    EXPECT_EQ(calendar.name, "VCALENDAR");
    EXPECT_EQ(calendar.start, 0u);
    EXPECT_EQ(calendar.end, text.size());
    ASSERT_EQ(calendar.components.size(), 1u);
    const Component& event = calendar.components[0];
    EXPECT_EQ(event.name, "VEVENT");
    ASSERT_EQ(event.properties.size(), 3u);
    EXPECT_EQ(event.properties[0].name, "SUMMARY");
    EXPECT_EQ(event.properties[0].parameters[0].name, "LANGUAGE");
    // Known escapes are decoded, while \x has no meaning and keeps its backslash; raw_value holds
    // the text before decoding.
    EXPECT_EQ(event.properties[0].value, "Lunch, then a walk; maybe\nor not \\ \\x");
    EXPECT_EQ(event.properties[0].raw_value, "Lunch\\, then a walk\\; maybe\\nor not \\\\ \\x");
    EXPECT_EQ(ical_property_text(event.properties, "DTSTART"), "20240101T100000");
    EXPECT_EQ(*find_parameter(event.properties[1].parameters, "TZID")->value, "\"Europe/Berlin\"");
    const Property& attendee = event.properties[2];
    ASSERT_EQ(attendee.parameters.size(), 3u);
    // Quotes stay in parameter values because they carry meaning: the comma in "Doe, Jane" is part
    // of a name, the one between the MEMBER addresses separates two items.
    EXPECT_EQ(*attendee.parameters[0].value, "\"Doe, Jane\"");
    EXPECT_EQ(*attendee.parameters[1].value, "\"mailto:a@x\",\"mailto:b@x\"");
    // RSVP without "=" has no value at all, which differs from an empty one.
    EXPECT_FALSE(attendee.parameters[2].value.has_value());
    EXPECT_EQ(attendee.value, "mailto:j@x");
    EXPECT_EQ(text.substr(event.start, event.end - event.start).substr(0, 12), "begin:vevent");
    EXPECT_TRUE(text.substr(attendee.start, attendee.end - attendee.start).starts_with("ATTENDEE;CN="));
    EXPECT_EQ(ical_property_text(event.properties, "LOCATION"), "");
}

// Whether backslashes are decoded depends on the value type: URL is a URI by default, DESCRIPTION
// becomes one through VALUE=URI, and X-NOTE is read as text.
TEST(ParseComponents, NonTextValuesStayAsWritten) {
    auto parsed = parse_components(
        "BEGIN:X\nURL:https://h/a\\,b\nX-NOTE:a\\,b\nDESCRIPTION;VALUE=URI:c\\,d\nRRULE:FREQ=DAILY\nEND:X\n", {});
    ASSERT_TRUE(parsed.has_value());
    const auto& props = (*parsed)[0].properties;
    EXPECT_EQ(props[0].value, "https://h/a\\,b");
    EXPECT_EQ(props[1].value, "a,b");
    EXPECT_EQ(props[2].value, "c\\,d");
    EXPECT_EQ(props[3].value, "FREQ=DAILY");
}

TEST(ParseComponents, RefusesMalformedText) {
    // The cases cover broken lines and parameters, BEGIN and END that do not pair up, properties
    // outside a component, and bytes that are not UTF-8: a lone lead byte, an overlong form, a
    // surrogate and a cut sequence.
    const char* cases[] = {
        "BEGIN:A\nno colon here\nEND:A\n",
        "BEGIN:A\n:value without name\nEND:A\n",
        "BEGIN:A\nX;P=\"unterminated:v\nEND:A\n",
        "BEGIN:A\nX;P=a\"b:v\nEND:A\n",
        "BEGIN:A\nX;=v:w\nEND:A\n",
        "BEGIN:A\nEND:B\n",
        "BEGIN:A\nBEGIN:B\nEND:A\nEND:B\n",
        "BEGIN:A\n",
        "END:A\n",
        "X:outside\nBEGIN:A\nEND:A\n",
        "BEGIN:A\nEND:A\nX:after\n",
        "BEGIN;X=1:A\nEND:A\n",
        "BEGIN:A B\nEND:A B\n",
        "BEGIN:A\nX:caf\xE9\nEND:A\n",
        "BEGIN:A\nX:\xC0\xAF\nEND:A\n",
        "BEGIN:A\nX:\xED\xA0\x80\nEND:A\n",
        "BEGIN:A\nX:\xE2\x82\nEND:A\n",
    };
    for (const char* text : cases) {
        auto parsed = parse_components(text, {});
        ASSERT_FALSE(parsed.has_value()) << text;
        EXPECT_EQ(parsed.error().kind, ParseErrorKind::Syntax) << text;
    }
}

TEST(ParseComponents, AcceptsUtf8Text) {
    auto parsed = parse_components("BEGIN:A\nX:caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\nEND:A\n", {});
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ((*parsed)[0].properties[0].value, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80");
}

// Writers fold at 75 octets, some inside a character (RFC 5545 section 3.1): the text is checked once unfolded.
TEST(ParseComponents, ReadsCharactersSplitByAFold) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::string> value;  // none: refused
    };
    // In the refused cases unfolding does not help: the third has a continuation octet with no
    // lead octet before it, and in the fourth the next line starts with Y, not a space, so the two
    // halves belong to different lines.
    const Case cases[] = {
        {"two-octet character, CR LF fold", "BEGIN:A\r\nX:caf\xC3\r\n \xA9\r\nEND:A\r\n", "caf\xC3\xA9"},
        {"four-octet character split twice, LF folds", "BEGIN:A\nX:\xF0\x9F\n \x98\n\t\x80!\nEND:A\n",
         "\xF0\x9F\x98\x80!"},
        {"a lone continuation octet stays refused", "BEGIN:A\r\nX:caf\r\n \xA9\r\nEND:A\r\n", std::nullopt},
        {"a cut character before a new line stays refused", "BEGIN:A\r\nX:caf\xC3\r\nY:\xA9\r\nEND:A\r\n",
         std::nullopt},
    };
    for (const Case& c : cases) {
        auto parsed = parse_components(c.text, {});
        // The separate check must agree with the parser on the same text.
        EXPECT_EQ(is_utf8_after_unfolding(c.text), c.value.has_value()) << c.what;
        if (!c.value) {
            EXPECT_FALSE(parsed.has_value()) << c.what;
            continue;
        }
        ASSERT_TRUE(parsed.has_value()) << c.what;
        EXPECT_EQ((*parsed)[0].properties[0].value, *c.value) << c.what;
    }
    // The same split character must also survive the whole way to an event title.
    auto event = normalize_event_ical(
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:u\r\nDTSTART:20240101T090000Z\r\n"
        "SUMMARY:caf\xC3\r\n \xA9\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
        Zone::utc());
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->events.front().title, "caf\xC3\xA9");
}

TEST(ParseComponents, SkipsBlankLinesAndMatchesEndCaseInsensitively) {
    auto parsed = parse_components("\r\n  \r\nBEGIN:Vcalendar\r\nEND:VCALENDAR\r\n\r\n", {});
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ((*parsed)[0].name, "VCALENDAR");
}

// The END lines stay upper-case, so the lower-case variant also pairs names of different case.
std::string nested(int depth, bool lower) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += lower ? "begin:x\n" : "BEGIN:X\n";
    for (int i = 0; i < depth; ++i) text += "END:X\n";
    return text;
}

TEST(ParseComponents, RefusesNestingBeyondLimitWhateverTheCase) {
    for (bool lower : {false, true}) {
        // Sixteen levels are the most the default limits accept; 17 is the first depth refused.
        EXPECT_TRUE(parse_components(nested(16, lower), {}).has_value());
        auto deep = parse_components(nested(17, lower), {});
        ASSERT_FALSE(deep.has_value());
        EXPECT_EQ(deep.error().kind, ParseErrorKind::NestingTooDeep);
        // A deep file is refused long before its end.
        auto very_deep = parse_components(nested(100000, lower), {});
        ASSERT_FALSE(very_deep.has_value());
        EXPECT_EQ(very_deep.error().kind, ParseErrorKind::NestingTooDeep);
    }
}

TEST(ParseComponents, RefusesComponentCountBeyondLimitWhateverTheCase) {
    // The outer component counts too: X with 4095 children makes 4096 and fits, one more child
    // makes 4097.
    ParseLimits limits{16, 4096};
    for (const char* child : {"BEGIN:Y\nEND:Y\n", "Begin:y\nend:Y\n"}) {
        std::string ok = "BEGIN:X\n";
        for (int i = 0; i < 4095; ++i) ok += child;
        ok += "END:X\n";
        EXPECT_TRUE(parse_components(ok, limits).has_value());
        std::string over = "BEGIN:X\n";
        for (int i = 0; i < 4096; ++i) over += child;
        over += "END:X\n";
        auto parsed = parse_components(over, limits);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error().kind, ParseErrorKind::TooManyComponents);
    }
}

TEST(ContentLineWriter, QuotesParametersAndEscapesText) {
    // Parameters come out sorted by name, not in the order given. "Doe: Jane" gains quotes for its
    // colon, the value already quoted is not quoted again, and RSVP is written without "=".
    std::vector<Parameter> parameters{
        {"TZID", "Europe/Berlin"}, {"CN", "Doe: Jane"}, {"RSVP", std::nullopt}, {"X-Q", "\"a;b\""}};
    EXPECT_EQ(format_content_line("X", parameters, escape_text_value("a,b;c\\d\ne")),
              "X;CN=\"Doe: Jane\";RSVP;TZID=Europe/Berlin;X-Q=\"a;b\":a\\,b\\;c\\\\d\\ne");
    // The text ends in a backslash and an n, which must not come back as a line break, so the
    // writer has to double the backslash.
    EXPECT_EQ(unescape_text_value(escape_text_value("a,b;c\\d\ne\\n")), "a,b;c\\d\ne\\n");
    // In a list only an item's own quotes count: none is added around quoted items holding ":".
    EXPECT_EQ(format_content_line("X", {{"DELEGATED-FROM", "\"mailto:a@x\",b"}}, "v"),
              "X;DELEGATED-FROM=\"mailto:a@x\",b:v");
}

TEST(ContentLineWriter, FoldsAtSeventyFiveOctetsOnCharacterBoundaries) {
    std::string line = "DESCRIPTION:";
    // 12 octets and 60 characters of two octets make 132. The 32nd character takes octets 75 and
    // 76, so a cut at exactly 75 would split it.
    for (int i = 0; i < 60; ++i) line += "\xC3\xA9";  // 2-byte characters
    std::string folded = fold_content_line(line);
    std::size_t pos = 0;
    std::string rejoined;
    bool first = true;
    while (pos < folded.size()) {
        std::size_t crlf = folded.find("\r\n", pos);
        ASSERT_NE(crlf, std::string::npos);
        std::string physical = folded.substr(pos, crlf - pos);
        // The count includes the leading space of a continuation but not the CR LF.
        EXPECT_LE(physical.size(), 75u);
        EXPECT_NE(static_cast<unsigned char>(physical.back()), 0xC3u);  // never ends mid-character
        if (!first) {
            ASSERT_EQ(physical[0], ' ');
            physical.erase(0, 1);
        }
        rejoined += physical;
        first = false;
        pos = crlf + 2;
    }
    EXPECT_EQ(rejoined, line);
    EXPECT_EQ(unfold_content_lines(folded)[0].text, line);
    // The second argument replaces CR LF as the line ending.
    EXPECT_EQ(fold_content_line("A:b", "\n"), "A:b\n");
}

TEST(ContentLineWriter, SerializedComponentParsesBackToTheSameTree) {
    const std::string text =
        "BEGIN:VEVENT\r\nUID:1\r\nSUMMARY;CN=\"a:b\":x\\,y\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nEND:VALARM\r\n"
        "END:VEVENT\r\n";
    auto parsed = parse_components(text, {});
    ASSERT_TRUE(parsed.has_value());
    // Byte equality holds because the input already has the writer's form: upper-case names, CR LF
    // and no line long enough to fold.
    EXPECT_EQ(serialize_component((*parsed)[0]), text);
}

}  // namespace content_line_test
}  // namespace quillpost::ical
