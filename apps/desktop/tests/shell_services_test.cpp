/*
 * Checks the application menu and the parts of display recovery: the limit on starts, the reading
 * of a window's answer, and the log. An outcome string ties the recovery parts together:
 * recovery_outcome derives it from the answer, recovery_dialog turns it into a text or nothing,
 * and write_recovery_log records it. Time comes from a manual clock that moves only when a test
 * advances it, so limits and timestamps are exact.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "display_recovery.hpp"
#include "menu.hpp"

namespace quillpost::desktop {
namespace {

TEST(AppMenu, TheProgramsSubmenuComesFirst) {
    const auto menu = build_app_menu();
    // ASSERT ends the test on a wrong size, before menu[0] could be read from an empty menu.
    ASSERT_EQ(menu.size(), 5u);
    EXPECT_EQ(menu[0].title, "Quillpost");
    const std::vector<MenuItem> program{{"quillpost-settings", "Settings\u2026", "<Control>comma"},
                                        {"quillpost-accounts", "Accounts\u2026", std::nullopt},
                                        {"quillpost-updates", "Check for Updates\u2026", std::nullopt},
                                        {"quillpost-restore-display", "Restore display\u2026", std::nullopt}};
    EXPECT_EQ(menu[0].items, program);
    std::vector<std::string> titles;
    for (const auto& submenu : menu) titles.push_back(submenu.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Quillpost", "File", "Edit", "Window", "Help"}));
    // Every item is an action of its own.
    std::set<std::string> ids;
    // insert reports false in its second member for an id already in the set, so a duplicate is
    // caught across submenus as well as within one.
    for (const auto& submenu : menu)
        for (const auto& item : submenu.items) EXPECT_TRUE(ids.insert(item.id).second) << item.id;

    EXPECT_EQ(menu_command("quillpost-settings"), MenuCommand::Settings);
    EXPECT_EQ(menu_command("quillpost-accounts"), MenuCommand::Accounts);
    EXPECT_EQ(menu_command("quillpost-updates"), MenuCommand::CheckForUpdates);
    EXPECT_EQ(menu_command("quillpost-restore-display"), MenuCommand::RestoreDisplay);
    // Ids match exactly: a missing last letter, a trailing space, an id that is no command here
    // and the empty string all give None.
    for (const std::string_view other : {"quillpost-update", "quillpost-settings ", "copy", ""})
        EXPECT_EQ(menu_command(other), MenuCommand::None) << other;
}

TEST(DisplayRecovery, AtMostThreeWithinFiveMinutesAndOneAtATime) {
    contracts::ManualClock clock;
    RecoveryState state;
    EXPECT_EQ(state.start(clock), RecoveryStart::Accepted);
    EXPECT_EQ(state.start(clock), RecoveryStart::Running);  // a second click while it runs
    // Until finished is called, a further start answers Running whatever the time.
    state.finished();
    clock.advance(std::chrono::seconds(10));
    EXPECT_EQ(state.start(clock), RecoveryStart::Accepted);
    state.finished();
    clock.advance(std::chrono::seconds(10));
    EXPECT_EQ(state.start(clock), RecoveryStart::Accepted);
    state.finished();
    // The accepted starts lie at 0, 10 and 20 s, so this brings the clock to 299 s with all three
    // still inside the window.
    clock.advance(std::chrono::seconds(279));
    EXPECT_EQ(state.start(clock), RecoveryStart::Limited);  // 299 s after the first
    EXPECT_EQ(state.start(clock), RecoveryStart::Limited);  // a refusal leaves nothing running and is not counted
    // At 300 s the start at 0 drops out, leaving those at 10 and 20, and the new one is the third.
    // Had the two refusals been counted, it would be refused too.
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(state.start(clock), RecoveryStart::Accepted);  // the first is 300 s old now
}

TEST(DisplayRecovery, AnswersAndWindowKinds) {
    struct Answer {
        std::optional<std::string> json;
        std::string_view outcome;
    };
    // The answer is read as JSON text. Whitespace around the string is fine, but a bare word, an
    // array holding the right word, other capitals, null or no answer at all count as
    // unresponsive.
    const Answer answers[] = {
        {R"("reloading")", "manual-reload-requested"},
        {" \n\"protected\"\t", "manual-editor-protected"},
        {R"("unavailable")", "manual-unresponsive"},
        {R"("Reloading")", "manual-unresponsive"},
        {R"(["reloading"])", "manual-unresponsive"},
        {"reloading", "manual-unresponsive"},
        {"null", "manual-unresponsive"},
        {std::nullopt, "manual-unresponsive"},
    };
    for (const auto& a : answers) EXPECT_EQ(recovery_outcome(a.json), a.outcome) << a.json.value_or("(none)");
    // A reload that was requested needs no dialog, so there is no text for it.
    EXPECT_EQ(recovery_dialog("manual-reload-requested"), std::nullopt);
    EXPECT_EQ(recovery_dialog("manual-editor-protected"),
              "To protect unsaved changes, this window was not reloaded. Save your work, then close and reopen this "
              "window.");
    EXPECT_EQ(recovery_dialog("manual-unresponsive"),
              "The display could not be restored. Save your work in other windows, then close and reopen this window.");

    // The part after "message-" must be a number without a leading zero: 19 digits still pass, 20
    // do not, and neither does an empty number. "main" has to match as a whole.
    const std::pair<std::string_view, std::string_view> kinds[] = {
        {"main", "main"},
        {"main2", "editor-or-other"},
        {"message-42", "message"},
        {"message-1234567890123456789", "message"},
        {"message-12345678901234567890", "editor-or-other"},
        {"message-042", "editor-or-other"},
        {"message-", "editor-or-other"},
        {"compose-3", "editor-or-other"},
        {"settings", "editor-or-other"},
    };
    for (const auto& [label, kind] : kinds) EXPECT_EQ(recovery_window_kind(label), kind) << label;
}

TEST(DisplayRecovery, TheLogRotatesAtSixtyFourKibibytes) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillpost-recovery-XXXXXX").string();
    const std::filesystem::path root = ::mkdtemp(pattern.data());
    // Not created here, so the first write has to make the folder itself.
    const auto folder = root / "logs";
    contracts::ManualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)));
    // A file that cannot be opened reads as an empty string, which then fails the comparison.
    // Binary mode keeps the bytes as they are.
    const auto read = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    write_recovery_log(folder, "main", "manual-reload-requested", clock);
    write_recovery_log(folder, "message-42", "manual-unresponsive", clock);
    // The log holds the window's kind and not its label: "message-42" appears as "message",
    // without the number.
    EXPECT_EQ(read(folder / "display-recovery.log"),
              "1700000000 main manual-reload-requested\n1700000000 message manual-unresponsive\n");

    // 65,535 bytes: appended to; 65,536: moved over the previous generation first.
    std::ofstream(folder / "display-recovery.log", std::ios::binary | std::ios::trunc) << std::string(65'535, 'x');
    std::ofstream(folder / "display-recovery.previous.log", std::ios::binary) << "older";
    write_recovery_log(folder, "settings", "manual-editor-protected", clock);
    // The added line is "1700000000 editor-or-other manual-editor-protected" and a newline: 10 + 1
    // + 15 + 1 + 23 + 1 = 51 bytes. The size is judged before the write, so the file may end up
    // larger than 64 KiB.
    EXPECT_EQ(std::filesystem::file_size(folder / "display-recovery.log"), 65'535u + 51u);
    EXPECT_EQ(read(folder / "display-recovery.previous.log"), "older");
    std::ofstream(folder / "display-recovery.log", std::ios::binary | std::ios::trunc) << std::string(65'536, 'y');
    write_recovery_log(folder, "main", "manual-unresponsive", clock);
    EXPECT_EQ(read(folder / "display-recovery.log"), "1700000000 main manual-unresponsive\n");
    // The full log has replaced "older": one previous generation is kept, not a chain.
    EXPECT_EQ(read(folder / "display-recovery.previous.log"), std::string(65'536, 'y'));
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace quillpost::desktop
