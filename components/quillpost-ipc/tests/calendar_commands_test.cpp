/*
 * Drives the calendar commands by name with JSON arguments and checks both their answers and what
 * a later listing shows. Each test builds its own PimFixture and goes through f.value for a parsed
 * result or f.call for the whole Answer. The setters answer only null, so their effect is read
 * back with calendars.list. State needed beforehand, such as a preset colour or the removal
 * marker, is written straight with SQL.
 */
#include <gtest/gtest.h>

#include "pim_fixture.hpp"
#include "quillpost/contracts/model/account_kind.hpp"
#include "quillpost/contracts/model/profile_catalogue.hpp"

namespace quillpost::ipc {
namespace calendar_commands_test {

using contracts::LocalId;
using testing::at;
using testing::core_error;
using testing::id_text;
using testing::refuses_argument;
using testing::text_at;

TEST(CalendarCommands, PaletteIsTheSixtyFourFixedColours) {
    testing::PimFixture f;
    const auto palette = f.value("calendars.palette", "{}");
    ASSERT_EQ(testing::size_of(palette), 64u);
    EXPECT_EQ(text_at(palette, {std::size_t{0}}), "#E1190E");
    EXPECT_EQ(text_at(palette, {std::size_t{9}}), "#B95E0E");
    EXPECT_EQ(text_at(palette, {std::size_t{63}}), "#88116A");
}

// Each calendar keeps the colour chosen for it, the main one too, and the account's colour stays; a calendar with
// none shows the server's colour, else the palette entry of its id.
TEST(CalendarCommands, ColoursFollowTheChoiceTheServerAndThePalette) {
    testing::PimFixture f;
    const LocalId work = f.add_account(contracts::AccountKind::Imap, "me@example.org");
    const LocalId primary = f.add_calendar(work, "Main", true);
    const LocalId second = f.add_calendar(work, "Second");
    const LocalId local = f.local_calendar();
    // Written straight to the table: the main calendar starts with a colour, while the empty text
    // in the second counts as none and sends the listing to the palette.
    f.execute("UPDATE calendars SET colour='#8E44AD' WHERE id=?1", {primary});
    f.execute("UPDATE calendars SET colour='' WHERE id=?1", {second});

    auto listed = f.value("calendars.list", "{}");
    ASSERT_EQ(testing::size_of(listed), 3u);
    // Server accounts first, the local account last.
    EXPECT_EQ(text_at(listed, {std::size_t{0}, "calendar", "id"}), id_text(primary));
    EXPECT_EQ(text_at(listed, {std::size_t{1}, "calendar", "id"}), id_text(second));
    EXPECT_EQ(text_at(listed, {std::size_t{2}, "calendar", "id"}), id_text(local));
    EXPECT_EQ(text_at(listed, {std::size_t{0}, "display_colour"}), "#8E44AD");
    // The id is only known at run time, so the expected entry is worked out: id 1 gives index 0,
    // id 64 gives 63, and id 65 wraps round to 0.
    EXPECT_EQ(text_at(listed, {std::size_t{1}, "display_colour"}),
              std::string(contracts::kPaletteColours[static_cast<std::size_t>(second.value() - 1) % 64]));
    EXPECT_EQ(*at(listed, {std::size_t{1}, "is_visible"}).if_bool(), true);

    const std::string set_second = R"({"id":")" + id_text(second) + R"(","colour":"#0EE120"})";
    EXPECT_EQ(f.call("calendars.set_colour", set_second), (Answer{true, "null"}));
    // The main calendar is coloured after the second, so a write that spread to the account's
    // other calendars would replace #0EE120 and show in the next listing.
    const std::string set_primary = R"({"id":")" + id_text(primary) + R"(","colour":"#881711"})";
    EXPECT_EQ(f.call("calendars.set_colour", set_primary), (Answer{true, "null"}));
    listed = f.value("calendars.list", "{}");
    EXPECT_EQ(text_at(listed, {std::size_t{0}, "display_colour"}), "#881711");
    EXPECT_EQ(text_at(listed, {std::size_t{1}, "display_colour"}), "#0EE120") << "its own choice stays";
    EXPECT_EQ(f.number("SELECT count(*) FROM accounts WHERE colour='#881711'"), 0);

    // A calendar of an account being removed is not listed.
    f.execute("INSERT INTO settings(key,value_json) VALUES('internal.account_removal.' || ?1,'1')", {work});
    listed = f.value("calendars.list", "{}");
    // The one marker, keyed by the account's id, hides both of its calendars: 3 - 2 leaves the
    // local one, which moves up to index 0.
    ASSERT_EQ(testing::size_of(listed), 1u);
    EXPECT_EQ(text_at(listed, {std::size_t{0}, "calendar", "id"}), id_text(local));
}

TEST(CalendarCommands, SetColourAndVisibilityRefusals) {
    testing::PimFixture f;
    const std::string local = id_text(f.local_calendar());
    const Answer off_palette = core_error("Protocol", "Choose a colour from the calendar palette");
    struct Case {
        std::string name;
        std::string args;
        Answer expected;
    };
    // The palette match is exact: lower case, a trailing blank and an empty text all fail. Id 9999
    // is well formed but has no calendar, hence NotFound. The last case succeeds on the same
    // calendar, which shows that the colour's spelling caused the first three refusals.
    const Case cases[] = {
        {"calendars.set_colour", R"({"id":")" + local + R"(","colour":"#e1190e"})", off_palette},
        {"calendars.set_colour", R"({"id":")" + local + R"(","colour":"#E1190E "})", off_palette},
        {"calendars.set_colour", R"({"id":")" + local + R"(","colour":""})", off_palette},
        {"calendars.set_colour", R"({"id":"9999","colour":"#E1190E"})", core_error("NotFound", "Item not found")},
        {"calendars.set_visible", R"({"id":"9999","visible":false})", core_error("NotFound", "Item not found")},
        {"calendars.set_colour", R"({"id":")" + local + R"(","colour":"#E1190E"})", Answer{true, "null"}},
    };
    for (const auto& c : cases) EXPECT_EQ(f.call(c.name, c.args), c.expected) << c.args;

    struct Refused {
        std::string name;
        std::string args;
        std::string key;
    };
    // An absent key, a wrong JSON type or an unusable id is blamed on its key. Id 0 belongs here,
    // unlike 9999 above, and the text "false" is not taken for a boolean.
    const Refused refused[] = {
        {"calendars.set_colour", R"({"colour":"#E1190E"})", "id"},
        {"calendars.set_colour", R"({"id":"abc","colour":"#E1190E"})", "id"},
        {"calendars.set_colour", R"({"id":"0","colour":"#E1190E"})", "id"},
        {"calendars.set_colour", R"({"id":")" + local + R"("})", "colour"},
        {"calendars.set_colour", R"({"id":")" + local + R"(","colour":7})", "colour"},
        {"calendars.set_visible", R"({"id":")" + local + R"(","visible":"false"})", "visible"},
        {"calendars.set_visible", R"({"id":")" + local + R"("})", "visible"},
    };
    for (const auto& c : refused) EXPECT_TRUE(refuses_argument(f.call(c.name, c.args), c.key, c.name)) << c.args;
}

TEST(CalendarCommands, VisibilityIsStoredAndListed) {
    testing::PimFixture f;
    const std::string local = id_text(f.local_calendar());
    // Setting false twice checks that repeating the stored value still answers success, and the
    // final true that a hidden calendar can be shown again.
    for (const bool visible : {false, false, true}) {
        EXPECT_EQ(f.call("calendars.set_visible",
                         R"({"id":")" + local + R"(","visible":)" + (visible ? "true" : "false") + "}"),
                  (Answer{true, "null"}));
        const auto listed = f.value("calendars.list", "{}");
        EXPECT_EQ(*at(listed, {std::size_t{0}, "is_visible"}).if_bool(), visible);
    }
}

}  // namespace calendar_commands_test
}  // namespace quillpost::ipc
