#include <gtest/gtest.h>

#include "writing/writing.hpp"

namespace quillpost::core {
namespace writing_test {

TEST(StripClosingWord, DropsOnlyAOneWordLastParagraph) {
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\n\n ", ""},
        {"Thanks for the notes.\n\nAnna", "Thanks for the notes."},
        {"Thanks for the notes.  \n\nJean-Luc\n\n\n", "Thanks for the notes."},
        {"See you there\n\nO'Brien", "See you there"},
        {"\xD0\x94\xD0\xBE \xD0\xB2\xD1\x81\xD1\x82\xD1\x80\xD0\xB5\xD1\x87\xD0\xB8\n\n\xD0\x9E\xD0\xBB\xD1\x8F",
         "\xD0\x94\xD0\xBE \xD0\xB2\xD1\x81\xD1\x82\xD1\x80\xD0\xB5\xD1\x87\xD0\xB8"},
        {"Merci\n\nJos\xC3\xA9", "Merci"},
        // Punctuation, digits, the typographic apostrophe and two words keep the paragraph.
        {"Thanks\n\nAnna.", "Thanks\n\nAnna."},
        {"Thanks\n\nAnna,", "Thanks\n\nAnna,"},
        {"Thanks\n\nAnna2", "Thanks\n\nAnna2"},
        {"Thanks\n\nO\xE2\x80\x99" "Brien", "Thanks\n\nO\xE2\x80\x99" "Brien"},
        {"Thanks\n\nBest wishes\nAnna", "Thanks\n\nBest wishes\nAnna"},
        {"Thanks\n\nAnna Berg  ", "Thanks\n\nAnna Berg"},
        // Only the last paragraph goes; the pairs before it stay.
        {"One\n\nTwo\n\nAnna", "One\n\nTwo"},
        {"One\n\n\n\nAnna", "One"},
        // Blank lines made with carriage returns or spaces are no break.
        {"Thanks\r\n\r\nAnna", "Thanks\r\n\r\nAnna"},
        {"Thanks\n \nAnna", "Thanks\n \nAnna"},
        // Leading white space stays, and nothing but white space in front keeps the text whole.
        {"  Thanks\n\nAnna", "  Thanks"},
        {"\n\nAnna", "\n\nAnna"},
        {" \r\n\n\nAnna\n", " \r\n\n\nAnna"},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_closing_word(c.text), c.expected) << c.text;
}

TEST(ScoreRecipientMatch, RanksEqualityThenBeginningThenContainment) {
    struct Case {
        std::string_view query, name, detail, address;
        std::uint8_t score;
    };
    const Case cases[] = {
        {"  ANNA BERG ", "Anna Berg", "", "anna@example.org", 100},
        {"example", "Anna Berg", "", "anna@example.org", 100},
        {"example.org", "Anna Berg", "", "anna@example.org", 55},
        {"mail", "Anna", "", "anna@mail.corp.example.com", 100},
        {"corp", "Anna", "", "anna@mail.corp.example.com", 55},
        {"Acme Ltd", "Anna", "acme ltd", "anna@x.org", 100},
        {"ann", "Anna Berg", "", "anna@x.org", 75},
        {"acm", "Zed", "Acme", "zed@x.org", 75},
        {"berg", "Anna Berg", "", "anna@x.org", 55},
        {"anna@", "Bob", "", "anna@x.org", 55},
        {"carl", "Anna Berg", "", "anna@x.org", 0},
        // No at sign: no domain label; a second at sign ends it.
        {"x", "Bob", "", "bob", 0},
        {"b", "Ann", "", "a@b@c.d", 100},
        // Full lower-case mapping: final sigma, and no folding of sharp s.
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82", "", "o@x.gr", 100},
        {"strasse",
         "Stra\xC3\x9F"
         "e",
         "", "s@x.de", 0},
        // An empty query equals an empty field, and begins every other.
        {"", "Anna", "", "anna@x.org", 100},
        {"", "Anna", "Acme", "anna@x.org", 75},
    };
    for (const auto& c : cases)
        EXPECT_EQ(score_recipient_match(c.query, c.name, c.detail, c.address), c.score)
            << c.query << " / " << c.name << " / " << c.detail << " / " << c.address;
}

}  // namespace writing_test
}  // namespace quillpost::core
