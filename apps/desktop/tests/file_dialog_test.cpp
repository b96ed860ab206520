#include <gtest/gtest.h>

#include "file_dialog.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "windows.hpp"

namespace quillpost::desktop {
namespace {

contracts::JsonValue json(std::string_view text) {
    return *contracts::json::parse_json_value(text);
}

TEST(FileDialog, EachPurposeHasItsDialog) {
    auto attach = file_dialog_request(json(R"({"purpose":"attach"})"));
    ASSERT_TRUE(attach);
    EXPECT_TRUE(attach->multiple);
    EXPECT_FALSE(attach->folder);
    EXPECT_TRUE(attach->filters.empty());
    auto image = file_dialog_request(json(R"({"purpose":"image"})"));
    ASSERT_TRUE(image);
    EXPECT_FALSE(image->multiple);
    ASSERT_EQ(image->filters.size(), 1u);
    auto import = file_dialog_request(json(R"({"purpose":"import"})"));
    ASSERT_TRUE(import);
    EXPECT_EQ(import->filters.front().patterns.front(), "*.eml");
    auto folder = file_dialog_request(json(R"({"purpose":"folder"})"));
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->folder);
    for (std::string_view bad : {R"({})", R"({"purpose":"exec"})", R"({"purpose":3})", R"([])"}) {
        EXPECT_FALSE(file_dialog_request(json(bad))) << bad;
    }
}

TEST(FileDialog, ChosenFilesBecomeReadableAndNothingElse) {
    core::ChosenFileSet chosen;
    const auto attach = *file_dialog_request(json(R"({"purpose":"attach"})"));
    const auto answer = take_chosen_paths(attach, {"/home/me/a.pdf", "relative/b.pdf", "", "/home/me/c d.txt"}, chosen);
    EXPECT_EQ(contracts::json::write_json(answer), R"(["/home/me/a.pdf","/home/me/c d.txt"])");
    EXPECT_TRUE(chosen.allows("/home/me/a.pdf"));
    EXPECT_TRUE(chosen.allows("/home/me/c d.txt"));
    EXPECT_FALSE(chosen.allows("relative/b.pdf"));
    EXPECT_FALSE(chosen.allows("/home/me/../me/a.pdf"));  // only the spelling the dialog returned

    // One picture at most; a chosen folder is allowed as well (messages are exported into it).
    const auto image = *file_dialog_request(json(R"({"purpose":"image"})"));
    EXPECT_EQ(contracts::json::write_json(take_chosen_paths(image, {"/p/1.png", "/p/2.png"}, chosen)),
              R"(["/p/1.png"])");
    EXPECT_FALSE(chosen.allows("/p/2.png"));
    const auto folder = *file_dialog_request(json(R"({"purpose":"folder"})"));
    EXPECT_EQ(contracts::json::write_json(take_chosen_paths(folder, {"/home/me/Downloads"}, chosen)),
              R"(["/home/me/Downloads"])");
    EXPECT_TRUE(chosen.allows("/home/me/Downloads"));
    // Cancelled: nothing.
    EXPECT_EQ(contracts::json::write_json(take_chosen_paths(attach, {}, chosen)), "[]");
}

TEST(FileDialog, PathsFromLines) {
    EXPECT_EQ(paths_from_lines("/a/1.eml\n\n/a/2.eml\r\n/a/3 x.eml"),
              (std::vector<std::string>{"/a/1.eml", "/a/2.eml", "/a/3 x.eml"}));
    EXPECT_TRUE(paths_from_lines("").empty());
}

TEST(ComposeWindows, RequestsFollowThePageRules) {
    struct Case {
        std::string_view args;
        std::string_view address;  // empty: refused with `refusal`
        std::string_view refusal;
    };
    const Case cases[] = {
        {R"({"kind":"compose","compose":"New"})", "index.html?view=compose&kind=New&theme=system", ""},
        {R"({"kind":"compose","compose":"Reply","source":"42","theme":"dark"})",
         "index.html?view=compose&kind=Reply&theme=dark&source=42", ""},
        {R"({"kind":"compose","compose":"New","to":"a+b@example.org","account":"3","theme":"blue"})",
         "index.html?view=compose&kind=New&theme=system&to=a%2Bb%40example.org&account=3", ""},
        {R"({"kind":"compose","compose":"Forward","source":"042"})", "",
         "This compose window has an invalid message reference."},
        {R"({"kind":"compose","compose":"Reply","to":"a@example.org"})", "",
         "This compose window has an invalid recipient."},
        {R"({"kind":"compose","compose":"New","to":"a b@example.org"})", "",
         "This compose window has an invalid recipient."},
        {R"({"kind":"compose","compose":"New","account":"3","source":"5"})", "",
         "This compose window has an invalid message reference."},
        {R"({"kind":"compose","compose":"Draft"})", "", "This compose window has an invalid message reference."},
    };
    for (const auto& c : cases) {
        auto spec = window_request_spec(json(c.args), "6f1c2d3e-0000-4000-8000-000000000001");
        if (c.address.empty()) {
            ASSERT_FALSE(spec) << c.args;
            EXPECT_EQ(spec.error(), c.refusal) << c.args;
        } else {
            ASSERT_TRUE(spec) << c.args << ": " << spec.error();
            EXPECT_EQ(spec->address, c.address);
            EXPECT_EQ(spec->label, "compose-6f1c2d3e-0000-4000-8000-000000000001");
            EXPECT_EQ(spec->width, 800);
            EXPECT_EQ(spec->minimum_height, 500);
        }
    }
    auto reply = *window_request_spec(json(R"({"kind":"compose","compose":"ReplyAll","source":"9"})"), "ab-12");
    EXPECT_EQ(reply.title, "{0}, Quillpost");
    EXPECT_EQ(reply.title_args, std::vector<std::string>{"Reply all"});
    EXPECT_EQ(window_request_spec(json(R"({"kind":"compose","compose":"New"})"), "ab-12")->title,
              "New message, Quillpost");
    // A compose window is always a new one: without its own id none opens.
    EXPECT_EQ(window_request_spec(json(R"({"kind":"compose","compose":"New"})")).error(),
              "This window could not be opened.");
}

}  // namespace
}  // namespace quillpost::desktop
