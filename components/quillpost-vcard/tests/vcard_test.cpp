/*
 * Checks how cards are read, converted, written and merged, and which message a rejected input
 * gives. Many inputs come from card(), which wraps property lines in BEGIN, VERSION and END, and
 * parsed() turns text into a ParsedVCard or records a failure. Several write tests feed the
 * serialized text back through parsed(), since a card has to read the same after it is saved.
 * Error cases compare complete messages, so a change in wording, or in which check comes first,
 * shows up here.
 */
#include "quillpost/vcard/vcard.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillpost::vcard {
namespace {

// Body lines go in exactly as given, neither escaped nor folded, so a case can plant raw carriage
// returns, blank lines and continuations. Each line, the last included, gets the chosen line end.
std::string card(std::vector<std::string> body, std::string version = "4.0", std::string eol = "\r\n") {
    std::string out = "BEGIN:VCARD" + eol + "VERSION:" + version + eol;
    for (const auto& line : body) out += line + eol;
    return out + "END:VCARD" + eol;
}

// The messages compared in these tests open with "Invalid data or provider response: ", which is
// why the case tables list only the part that follows.
std::string error_text(const contracts::ProviderError& e) {
    return contracts::provider_error_message(e);
}

// A failed parse is recorded with its message, but the calling test goes on with an empty
// ParsedVCard.
ParsedVCard parsed(const std::string& text) {
    auto result = parse_vcard(text);
    EXPECT_TRUE(result.has_value()) << (result ? "" : error_text(result.error()));
    return result.value_or(ParsedVCard{});
}

// One card covers each flat field. Only the first two components of N are read, the escaped
// semicolon in ORG becomes a plain one, and tel: is cut from the number. ADR keeps its semicolons
// because it is unescaped as a whole and not split into components.
TEST(VCardRead, FlatFieldsFromA40Card) {
    const auto c = parsed(
        card({"UID:urn:uuid:1", "FN:Jane Doe", "N:Doe;Jane;Q;Dr.;Jr.", "ORG:Acme\\;Sons", "TITLE:Boss",
              "NOTE:line1\\nline2", "EMAIL;TYPE=\"work\":jane@example.com", "item1.EMAIL;type=home:j@home.example",
              "EMAIL;TYPE=INTERNET;TYPE=HOME:x@example.com", "TEL;type=HOME:tel:+1 555",
              "ADR;TYPE=home:;;1 Main St;Town;;12345;US", "X-VENDOR;X-P=1:anything"}));
    EXPECT_EQ(c.uid, "urn:uuid:1");
    EXPECT_EQ(c.display_name, "Jane Doe");
    EXPECT_EQ(c.family, "Doe");
    EXPECT_EQ(c.given, "Jane");
    EXPECT_EQ(c.org, "Acme;Sons");
    EXPECT_EQ(c.title, "Boss");
    EXPECT_EQ(c.notes, "line1\nline2");
    ASSERT_EQ(c.emails.size(), 3u);
    EXPECT_EQ(c.emails[0].label, "work");
    EXPECT_EQ(c.emails[1].label, "home") << "parameter names are case-insensitive";
    EXPECT_EQ(c.emails[2].label, "INTERNET,HOME") << "repeated TYPE parameters are one list";
    ASSERT_EQ(c.phones.size(), 1u);
    EXPECT_EQ(c.phones[0].value, "+1 555");
    EXPECT_EQ(c.phones[0].label, "HOME");
    ASSERT_EQ(c.addresses.size(), 1u);
    EXPECT_EQ(c.addresses[0].value, ";;1 Main St;Town;;12345;US");
    // Twelve body lines went in, among them a vendor property that no flat field holds; it has to
    // be in lines or a save would lose it.
    EXPECT_EQ(c.lines.size(), 12u) << "every line but BEGIN, END and VERSION is kept";
    EXPECT_EQ(c.lines.back(), "X-VENDOR;X-P=1:anything");
}

// Cards that differ only in line ends must compare equal. They carry a UID, since a generated one
// is hashed from the raw text and would differ between the variants.
TEST(VCardRead, LineEndingsBlankLinesAndFolding) {
    const std::vector<std::string> body = {"FN:Jane", "UID:u1", "NOTE:abc"};
    const auto crlf = parsed(card(body));
    EXPECT_EQ(parsed(card(body, "4.0", "\n")), crlf);
    EXPECT_EQ(parsed(card(body, "4.0", "\r\r\n")), crlf);
    // The blank lines vanish, one of them ahead of BEGIN, and the space and the tab each mark a
    // continuation, so NOTE:a, " b" and a tab with c join as abc.
    EXPECT_EQ(parsed("\r\n" + card({"FN:Jane", "", "UID:u1", "NOTE:a", " b", "\tc"})).notes, "abc");
    EXPECT_EQ(parsed(card(body, "4.0", "\r\n")).lines, (std::vector<std::string>{"FN:Jane", "UID:u1", "NOTE:abc"}));
    // A byte-order mark before BEGIN:VCARD, as some writers put there, is passed over, and a card without a UID is
    // named as the same card without the mark.
    EXPECT_EQ(parsed("\xEF\xBB\xBF" + card(body)), crlf);
    // With no UID in the card, this equality also shows that the mark is removed before the text
    // is hashed.
    EXPECT_EQ(parsed("\xEF\xBB\xBF" + card({"FN:Jane"}, "3.0", "\n")), parsed(card({"FN:Jane"}, "3.0", "\n")));
}

// Each input breaks one rule, and the expected text shows which check answers. A leading space
// makes BEGIN a continuation of nothing, so the fold error comes before the card is looked at as a
// whole. Two cards in a row start and end correctly, so the inner END is what gives them away. In
// the X-Q line one colon is quoted and the other escaped, which leaves no separator. The NUL case
// passes the length 8 because a plain literal would stop at the NUL.
TEST(VCardRead, Failures) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {card({"FN:a", std::string("NOTE:x\0y", 8)}), "vCard contains a NUL byte"},
        {" BEGIN:VCARD\r\nEND:VCARD\r\n", "Invalid folded vCard line"},
        {"", "Expected one complete VCARD"},
        {"BEGIN:VCARD-X\r\nVERSION:4.0\r\nFN:a\r\nEND:VCARD\r\n", "Expected one complete VCARD"},
        {card({"FN:a"}) + "NOTE:after\r\n", "Expected one complete VCARD"},
        {card({"FN:a"}) + card({"FN:b"}), "Nested or multiple vCards are not supported"},
        {card({"FN:a", "NOTE no colon"}), "vCard property has no value separator"},
        {card({"FN:a", "X-Q;P=\"a:b\"\\:c"}), "vCard property has no value separator"},
        {card({"FN:a", "UID:1", "UID:2"}), "Duplicate contact UID"},
        {card({"FN:a", "VERSION:4.0"}), "Duplicate vCard version"},
        {card({"FN:a"}, "2.1"), "Only vCard 3.0 and 4.0 are supported"},
        {card({"FN:a"}, "4.0 "), "Only vCard 3.0 and 4.0 are supported"},
        {"BEGIN:VCARD\r\nFN:a\r\nEND:VCARD\r\n", "Only vCard 3.0 and 4.0 are supported"},
        {card({"FN:Jane", "FN:"}), "Contact formatted name is required"},
        {card({"FN:a", "NOTE;ENCODING=QUOTED-PRINTABLE:=41"}, "3.0"), "Unsupported vCard encoding"},
    };
    for (const auto& c : cases) {
        const auto result = parse_vcard(c.text);
        // ASSERT leaves the test at once, because error() may be read only when there is no value.
        ASSERT_FALSE(result.has_value()) << c.text;
        EXPECT_EQ(error_text(result.error()), "Invalid data or provider response: " + c.error) << c.text;
    }
}

// The authors' cards of RFC 2426 section 7 and the multi-valued TEL of RFC 6350 section 8.
TEST(VCardRead, PublishedExampleCards) {
    // BEGIN and END are matched whatever their case, and the ADR line is folded in front of a
    // semicolon, so its value is whole only after unfolding.
    const auto frank = parsed(
        "BEGIN:vCard\r\nVERSION:3.0\r\nFN:Frank Dawson\r\nORG:Lotus Development Corporation\r\n"
        "ADR;TYPE=WORK,POSTAL,PARCEL:;;6544 Battleford Drive\r\n ;Raleigh;NC;27613-3502;U.S.A.\r\n"
        "TEL;TYPE=VOICE,MSG,WORK:+1-919-676-9515\r\nTEL;TYPE=FAX,WORK:+1-919-676-9564\r\n"
        "EMAIL;TYPE=INTERNET,PREF:Frank_Dawson@Lotus.com\r\nEMAIL;TYPE=INTERNET:fdawson@earthlink.net\r\n"
        "URL:http://home.earthlink.net/~fdawson\r\nEND:vCard\r\n");
    EXPECT_EQ(frank.display_name, "Frank Dawson");
    ASSERT_EQ(frank.emails.size(), 2u);
    EXPECT_EQ(frank.emails[0].label, "INTERNET,PREF");
    EXPECT_EQ(frank.phones[0].label, "VOICE,MSG,WORK");
    EXPECT_EQ(frank.addresses[0].label, "WORK,POSTAL,PARCEL");

    // Lower-case property names are found as well, while the label keeps the case in which the
    // card wrote it.
    const auto lower = parsed("begin:vcard\nversion:3.0\nfn:Tim Howes\nemail;TYPE=internet:howes@netscape.com\n"
                              "end:vcard\n");
    EXPECT_EQ(lower.display_name, "Tim Howes");
    EXPECT_EQ(lower.emails.at(0).label, "internet");

    // The quotes enclose the whole list voice,home, and the colon that ends the head comes after
    // them. VALUE and PREF are not TYPE parameters and leave no trace in the label.
    const auto simon = parsed(card({"FN:Simon Perreault", "N:Perreault;Simon;;;ing. jr,M.Sc.",
                                    "TEL;VALUE=uri;PREF=1;TYPE=\"voice,home\":tel:+1-555-555-5555;ext=5555",
                                    "TEL;VALUE=uri;TYPE=home:tel:+33-01-23-45-67", "UID:urn:uuid:1"}));
    EXPECT_EQ(simon.phones.at(0).label, "voice,home");
    EXPECT_EQ(simon.phones.at(1).label, "home");
    // Values no label can hold again are left out, so a label read is always one a save accepts.
    EXPECT_EQ(parsed(card({"FN:a", "EMAIL;TYPE=x_y,work,\"\";TYPE=a b:a@x"})).emails.at(0).label, "work");
}

// RFC 2426 section 3.7.2 prints its key inline in base64, as photos are.
TEST(VCardRead, Version3InlineKeyBecomesADataUri) {
    const auto c = parsed(card({"FN:a", "UID:1", "KEY;ENCODING=b:MIICajCCAdOgAwIBAgICBEUwDQYJKoZIhvcNAQEEBQAw",
                                "KEY;TYPE=PGP;ENCODING=B:mQGiBD", "KEY;ENCODING=b;TYPE=X509:MIIB"},
                               "3.0"));
    EXPECT_EQ(c.lines, (std::vector<std::string>{
                           "FN:a", "UID:1",
                           "KEY:data:application/octet-stream;base64,MIICajCCAdOgAwIBAgICBEUwDQYJKoZIhvcNAQEEBQAw",
                           "KEY:data:application/pgp-keys;base64,mQGiBD",
                           "KEY:data:application/x-x509-user-cert;base64,MIIB"}));
    EXPECT_EQ(error_text(parse_vcard(card({"FN:a", "KEY;ENCODING=QUOTED-PRINTABLE:=41"}, "3.0")).error()),
              "Invalid data or provider response: Unsupported vCard encoding");
}

// The first note puts its carriage return at octet 75: 5 for NOTE:, 69 letters, then the break.
// Its escape takes two octets, so the backslash ends the first physical line and the n opens the
// next; unfolding joins them before anything is unescaped. In the second card the carriage return
// stands before the line end and is trimmed on reading, so that note has no break.
TEST(VCardWrite, LineBreaksInsideValuesAreWrittenEscaped) {
    // A carriage return that lands last on a folded line would be taken for part of the line end.
    const std::string note = "NOTE:" + std::string(69, 'a') + "\r" + std::string(10, 'b');
    for (const auto& body : std::vector<std::vector<std::string>>{
             {"UID:u", "FN:Ann\rBob", note}, {"UID:u", "FN:Ann\r\rBob", "NOTE:" + std::string(70, 'a') + "\r"}}) {
        const auto read = parsed(card(body));
        const auto text = serialize_vcard_lines(read);
        EXPECT_EQ(text.find('\r'), text.find("\r\n")) << "no bare carriage return is written";
        // The check above covers only the first carriage return; this loop requires a line feed
        // after every one of them.
        for (std::size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at + 1)) {
            EXPECT_EQ(text[at + 1], '\n');
        }
        const auto again = parsed(text);
        EXPECT_EQ(again.display_name, read.display_name);
        EXPECT_EQ(again.notes, read.notes);
        // Writing the reread card must give the same text, or each save would alter the card a
        // little more.
        EXPECT_EQ(serialize_vcard_lines(again), text);
    }
    const auto read = parsed(card({"UID:u", "FN:Ann\rBob", note}));
    EXPECT_EQ(read.display_name, "Ann\nBob") << "a raw line break reads as the escaped one does";
    EXPECT_EQ(read.notes, std::string(69, 'a') + "\n" + std::string(10, 'b'));
}

// A bare carriage return is a line break wherever the reader meets one: escaped by the backslash before it, at
// the start or end of a line, and between two lines. Written and read again, every card reads as it first did.
TEST(VCardWrite, BareCarriageReturnsReadBackAsFirstRead) {
    struct Case {
        std::string text;
        std::string display_name;
        std::string notes;
        std::vector<std::string> emails;
    };
    const std::vector<Case> cases{
        {card({"UID:u", "FN:Ada\\\rLovelace"}), "Ada\nLovelace", "", {}},
        {card({"UID:u", "FN:a", "NOTE:a\\\rb"}), "a", "a\nb", {}},
        {card({"UID:u", "FN:a", "NOTE:a\\\\\rb"}), "a", "a\\\nb", {}},
        {card({"UID:u", "FN:a", "NOTE:a\\\r\r\\\rb\\"}), "a", "a\n\n\nb\\", {}},
        {card({"UID:u", "FN:a", "\rEMAIL:ada@example.org"}), "a", "", {"ada@example.org"}},
        {card({"UID:u", "FN:a", "\r\rEMAIL;TYPE=work:ada@example.org\r"}), "a", "", {"ada@example.org"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const auto first = parse_vcard(c.text);
        ASSERT_TRUE(first.has_value()) << i;
        EXPECT_EQ(first->display_name, c.display_name) << i;
        EXPECT_EQ(first->notes, c.notes) << i;
        std::vector<std::string> emails;
        for (const auto& email : first->emails) emails.push_back(email.value);
        EXPECT_EQ(emails, c.emails) << i;
        const auto text = serialize_vcard_lines(*first);
        for (std::size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at + 1)) {
            EXPECT_EQ(text[at + 1], '\n') << i;
        }
        // A carriage return before EMAIL has to be trimmed, not escaped; written as an escape it
        // would become part of the property name.
        EXPECT_EQ(text.find("\r\n\\n"), std::string::npos) << i << ": no line starts with an escape";
        const auto again = parsed(text);
        EXPECT_EQ(again, *first) << i;
        EXPECT_EQ(serialize_vcard_lines(again), text) << i;
    }
}

// The duplicate check asks whether a UID value is already held, not whether a UID line was seen.
TEST(VCardRead, EmptyUidLineDoesNotCountAsDuplicate) {
    const auto c = parsed(card({"FN:a", "UID:", "UID:real"}));
    EXPECT_EQ(c.uid, "real");
}

// The generated UID is the prefix and 64 hexadecimal digits. The refolded card starts its
// continuation with two spaces, one for the fold and one for the text, so the note is equal while
// the raw text, and with it the hash, is not.
TEST(VCardRead, GeneratedUidFollowsTheExactText) {
    const auto text = card({"FN:Jane Doe", "NOTE:some longer note text"});
    const auto first = parsed(text);
    ASSERT_TRUE(first.uid.starts_with("urn:sha256:"));
    EXPECT_EQ(first.uid.size(), std::string("urn:sha256:").size() + 64);
    EXPECT_EQ(first.lines.back(), "UID:" + first.uid);
    EXPECT_EQ(parsed(text).uid, first.uid);
    const auto refolded = card({"FN:Jane Doe", "NOTE:some longer", "  note text"});
    EXPECT_EQ(parsed(refolded).notes, first.notes);
    EXPECT_NE(parsed(refolded).uid, first.uid);
}

// BASE64 is accepted like b, type names are lowered, and item2. is gone from the converted PHOTO.
// A TEL gains VALUE=text only if it states no VALUE, and its line keeps tel: although the flat
// number below drops it.
TEST(VCardRead, Version3LinesAreConverted) {
    const auto c =
        parsed(card({"FN:a", "UID:1", "item2.PHOTO;ENCODING=b;TYPE=JPEG:AAAA", "LOGO;ENCODING=BASE64;TYPE=PNG:BBBB",
                     "SOUND;ENCODING=b:CCCC", "LOGO;encoding=b;type=GIF:DDDD", "TEL;TYPE=work:tel:+1", "TEL;VALUE=uri:tel:+2", "NOTE:x"},
                    "3.0"));
    EXPECT_EQ(c.lines, (std::vector<std::string>{"FN:a", "UID:1", "PHOTO:data:image/jpeg;base64,AAAA",
                                                 "LOGO:data:image/png;base64,BBBB", "SOUND:data:audio/jpeg;base64,CCCC",
                                                 "LOGO:data:image/gif;base64,DDDD",
                                                 "TEL;TYPE=work;VALUE=text:tel:+1", "TEL;VALUE=uri:tel:+2", "NOTE:x"}));
    EXPECT_EQ(c.phones[0].value, "+1");
    // Version 4.0 cards keep such lines untouched.
    const auto v4 = parsed(card({"FN:a", "UID:1", "NOTE;ENCODING=QUOTED-PRINTABLE:=41", "TEL:tel:+1"}));
    EXPECT_EQ(v4.lines[2], "NOTE;ENCODING=QUOTED-PRINTABLE:=41");
    EXPECT_EQ(v4.lines[3], "TEL:tel:+1");
}

// Three lines sit around the limit. 76 octets fold after 75, 75 do not fold, and 74 followed by a
// two-octet character fold early, leaving a physical line of 74. The lines need no colon, as the
// writer does not parse them.
TEST(VCardWrite, FoldsAt75OctetsWithoutSplittingCharacters) {
    ParsedVCard c;
    c.lines = {std::string(76, 'a'), std::string(75, 'b'), std::string(74, 'c') + "\xC3\xA9"};
    const auto text = serialize_vcard_lines(c);
    EXPECT_EQ(text, "BEGIN:VCARD\r\nVERSION:4.0\r\n" + std::string(75, 'a') + "\r\n a\r\n" + std::string(75, 'b') +
                        "\r\n" + std::string(74, 'c') + "\r\n \xC3\xA9\r\nEND:VCARD\r\n");
    ParsedVCard long_line;
    // 150 octets take three physical lines of 75, 74 and 1 characters of content, since the
    // leading space uses one octet of each continuation.
    long_line.lines = {std::string(75 + 74 + 1, 'x')};
    EXPECT_EQ(serialize_vcard_lines(long_line), "BEGIN:VCARD\r\nVERSION:4.0\r\n" + std::string(75, 'x') + "\r\n " +
                                                    std::string(74, 'x') + "\r\n x\r\nEND:VCARD\r\n");
}

// The PHOTO line is 28 + 200 = 228 octets and so is written as four physical lines: 75, 74, 74 and
// 5 octets of content. Reading must join them into the same single line.
TEST(VCardWrite, RoundTripIsStable) {
    const auto c = parsed(card({"UID:u", "FN:Jane", "PHOTO:data:image/png;base64," + std::string(200, 'A')}));
    const auto text = serialize_vcard_lines(c);
    EXPECT_EQ(parsed(text), c);
    EXPECT_EQ(serialize_vcard_lines(parsed(text)), text);
}

// Only the e-mail lists differ among the compared fields. Both old EMAIL lines go, and the new one
// is added at the end instead of in their place. The updated card's URL is ignored because URL has
// no flat field, and PHOTO stays although the updated card lacks it.
TEST(VCardMerge, ReplacesOnlyChangedProperties) {
    const auto existing = parsed(card({"UID:u", "FN:Jane", "N:Doe;Jane;;;", "PHOTO:data:x", "EMAIL;TYPE=work:a@x",
                                       "URL:https://x.example", "EMAIL:b@x"}));
    auto updated = parsed(card({"UID:u", "FN:Jane", "N:Doe;Jane;;;", "EMAIL;TYPE=home:c@x", "URL:https://other"}));
    const auto merged = write_vcard(existing, updated);
    ASSERT_TRUE(merged.has_value());
    EXPECT_EQ(parsed(*merged).lines, (std::vector<std::string>{"UID:u", "FN:Jane", "N:Doe;Jane;;;", "PHOTO:data:x",
                                                               "URL:https://x.example", "EMAIL;TYPE=home:c@x"}));
    // With nothing changed, a merge is the same as writing the existing card, so an empty edit
    // cannot disturb any line.
    EXPECT_EQ(write_vcard(existing, existing).value(), serialize_vcard_lines(existing));
}

// The cases pair an existing card with an edit. The long N is refused when the given name changes,
// yet the next case passes, because an N with equal given and family names is not touched.
// Acme;Sales has two components and is refused, while the escaped Acme\;Sons is one. PREF=1 blocks
// a new e-mail but not a new FN. Parameters are matched whatever their case, so value=TEXT is
// accepted.
TEST(VCardMerge, Refusals) {
    struct Case {
        std::vector<std::string> existing_lines;
        std::vector<std::string> updated_lines;
        std::string error;  // empty: the merge succeeds
    };
    const std::vector<Case> cases = {
        {{"UID:u", "FN:a", "N:Doe;John;Q;Dr.;Jr."},
         {"UID:u", "FN:a", "N:Doe;Jim"},
         "This structured property requires a more detailed editor"},
        {{"UID:u", "FN:a", "N:Doe;John;Q;Dr.;Jr.", "EMAIL:a@x"}, {"UID:u", "FN:a", "N:Doe;John", "EMAIL:b@x"}, ""},
        {{"UID:u", "FN:a", "ORG:Acme;Sales"},
         {"UID:u", "FN:a", "ORG:Other"},
         "This structured property requires a more detailed editor"},
        {{"UID:u", "FN:a", "ORG:Acme\\;Sons"}, {"UID:u", "FN:a", "ORG:Other"}, ""},
        {{"UID:u", "FN:a", "EMAIL;PREF=1:a@x"},
         {"UID:u", "FN:a", "EMAIL:b@x"},
         "This property has unsupported parameters; preserve it unchanged"},
        {{"UID:u", "FN:a", "item1.EMAIL:a@x"},
         {"UID:u", "FN:a", "EMAIL:b@x"},
         "This property has unsupported parameters; preserve it unchanged"},
        {{"UID:u", "FN:a", "TEL;TYPE=cell;value=TEXT:1"}, {"UID:u", "FN:a", "TEL:2"}, ""},
        {{"UID:u", "FN:a", "TEL;;TYPE=cell:1"},
         {"UID:u", "FN:a", "TEL:2"},
         "This property has unsupported parameters; preserve it unchanged"},
        {{"UID:u", "FN:a", "EMAIL;PREF=1:a@x"}, {"UID:u", "FN:b", "EMAIL;PREF=1:a@x"}, ""},
        {{"UID:u", "FN:a"}, {"UID:v", "FN:a"}, "Contact UID cannot change"},
    };
    for (const auto& c : cases) {
        const auto result = write_vcard(parsed(card(c.existing_lines)), parsed(card(c.updated_lines)));
        if (c.error.empty()) {
            EXPECT_TRUE(result.has_value()) << c.existing_lines.back();
        } else {
            ASSERT_FALSE(result.has_value()) << c.existing_lines.back();
            EXPECT_EQ(error_text(result.error()), "Invalid data or provider response: " + c.error);
        }
    }
}

// Quotes pass through unescaped because only backslash, semicolon, comma and line feed have
// escapes, and the escaped name reads back as it was given.
TEST(VCardMinimal, BuildsAndEscapes) {
    const auto text = build_minimal_vcard("u1", "Doe, Jane; \"J\"", "jane@example.com");
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text,
              "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:u1\r\nFN:Doe\\, Jane\\; \"J\"\r\nEMAIL:jane@example.com\r\n"
              "END:VCARD\r\n");
    EXPECT_EQ(parsed(*text).display_name, "Doe, Jane; \"J\"");
    EXPECT_EQ(error_text(build_minimal_vcard("u1", "", "a@x").error()),
              "Invalid data or provider response: Contact formatted name is required");
    // With an empty uid, the bare UID line remains first and the generated one follows at the end.
    // Reading the result raises no duplicate error, since the first holds no value.
    const auto generated = parsed(build_minimal_vcard("", "Jane", "a@x").value());
    EXPECT_TRUE(generated.uid.starts_with("urn:sha256:"));
    EXPECT_EQ(generated.lines.front(), "UID:");
    EXPECT_EQ(vcard_text_escape("a\\b\r\nc;d,e"), "a\\\\b\\nc\\;d\\,e");
}

}  // namespace
}  // namespace quillpost::vcard
