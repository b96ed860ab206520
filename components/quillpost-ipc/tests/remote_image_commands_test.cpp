#include <gtest/gtest.h>

#include "mail_commands_fixture.hpp"
#include "mail_corpus.hpp"
#include "quillpost/store/preferences.hpp"

namespace quillpost::ipc {
namespace remote_image_commands_test {

using contracts::LocalId;
using testing::json_text;
using testing::MailCommands;
using testing::member;

// A 1x1 transparent GIF.
const std::string kPixel(
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,"
    "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
    43);

// The number makes the address unique, so a gallery of n pictures has n distinct sources, although
// the served bytes are the same.
std::string image_url(int n) {
    return "https://img.shop.example/p/" + std::to_string(n) + ".gif";
}

// An HTML message showing `count` distinct remote pictures.
std::string gallery(int count) {
    // Numbering starts at 0 in each gallery, so two galleries in one test share their first
    // addresses.
    std::string html = "<html><body><p>Gallery</p>";
    for (int i = 0; i < count; ++i) html += "<img src=\"" + image_url(i) + "\">";
    html += "</body></html>";
    return "From: shop@shop.example\r\nTo: me@example.net\r\nSubject: gallery " + std::to_string(count) +
           "\r\nDate: Sat, 07 Mar 2026 12:00:00 +0000\r\nMIME-Version: 1.0\r\nContent-Type: text/html; "
           "charset=utf-8\r\n\r\n" +
           html + "\r\n";
}

std::map<std::string, std::string> served_pictures() {
    std::map<std::string, std::string> bodies{{"https://cdn.harbour-books.example/covers/spring.png", kPixel},
                                              {"https://cdn.harbour-books.example/track/open.gif", kPixel}};
    // Forty addresses cover the largest gallery used here, 33 pictures, so none of those loads can
    // fail for want of a picture.
    for (int i = 0; i < 40; ++i) bodies[image_url(i)] = kPixel;
    return bodies;
}

std::string args(LocalId id, std::string_view mode) {
    return R"({"id":")" + id.to_string() + R"(","mode":")" + std::string(mode) + "\"}";
}

TEST(RemoteImageCommands, LoadOnceOrAutomaticallyAsThePreferenceAllows) {
    MailCommands m(served_pictures());
    // The ids are used in the order of the imported texts: ids[0] is the message with pictures,
    // ids[1] the plain one.
    const auto ids = m.import_through_bridge(m.local_folder("inbox"), {testing::kNewsletter, testing::kPlainReply});
    const Answer forbidden{
        false, R"({"code":"Forbidden","message":"Automatic image downloads are turned off","retryable":false})"};
    // Nothing has been saved for the preference yet, so automatic loading is refused by default,
    // and the zero count shows that it is refused before any download.
    EXPECT_EQ(m.call("messages.load_images", args(ids[0], "automatic")), forbidden);
    EXPECT_EQ(m.images->fetches(), 0u);

    // An explicit "once" works while the preference is still off.
    auto shown = m.ok("messages.load_images", args(ids[0], "once"));
    EXPECT_EQ(json_text(member(shown, "image_summary")), R"({"cached":2,"total":2})");
    EXPECT_EQ(m.images->fetches(), 2u);
    // Cached pictures are not fetched again; a message without pictures needs no network.
    EXPECT_EQ(json_text(member(m.ok("messages.load_images", args(ids[0], "once")), "image_summary")),
              R"({"cached":2,"total":2})");
    auto plain = m.ok("messages.load_images", args(ids[1], "once"));
    EXPECT_EQ(json_text(member(plain, "image_summary")), R"({"cached":0,"total":0})");
    EXPECT_EQ(m.images->fetches(), 2u);

    auto preference = contracts::json::parse_json_value(R"({"mail.download_external_images":true})");
    ASSERT_TRUE(preference);
    // Saved straight to the store while the commands are already running: the next automatic load
    // must see the new value.
    ASSERT_TRUE(store::save_setting(m.store(), *preference));
    // A fresh message is needed, since the pictures of ids[0] are already cached and would not
    // show that automatic mode downloads.
    const auto more = m.import_through_bridge(m.local_folder("archive"), {gallery(3)});
    EXPECT_EQ(json_text(member(m.ok("messages.load_images", args(more[0], "automatic")), "image_summary")),
              R"({"cached":3,"total":3})");

    EXPECT_EQ(m.call("messages.load_images", args(ids[0], "sometimes")),
              testing::rejected_text("invalid args `mode` for command `\\\"messages.load_images\\\"`: unknown variant "
                                     "`sometimes`, expected one of `once`, `automatic`"));
    EXPECT_EQ(m.call("messages.load_images", R"({"id":"424242","mode":"once"})"),
              (Answer{false, R"({"code":"NotFound","message":"Item not found","retryable":false})"}));
}

TEST(RemoteImageCommands, SourceLimitFailuresAndSharedLoads) {
    MailCommands m(served_pictures());
    // One gallery sits exactly at the limit of 32 sources and the other one above it. The larger
    // is refused as a whole rather than loaded in part, hence no fetches at all.
    const auto ids = m.import_through_bridge(m.local_folder("inbox"), {gallery(32), gallery(33)});
    EXPECT_EQ(
        m.call("messages.load_images", args(ids[1], "once")),
        (Answer{
            false,
            R"({"code":"Protocol","message":"This message exceeds the limit of 32 external image sources","retryable":false})"}));
    EXPECT_EQ(m.images->fetches(), 0u);

    // Two loads of one message at once share one download run.
    auto first = std::make_shared<testing::PendingCall>();
    auto second = std::make_shared<testing::PendingCall>();
    // Both calls are dispatched before the loop is run to completion, so the second arrives while
    // the first load is unfinished.
    dispatch_or_refuse(*m.dispatcher, testing::make_invoke("messages.load_images", args(ids[0], "once"), first));
    dispatch_or_refuse(*m.dispatcher, testing::make_invoke("messages.load_images", args(ids[0], "once"), second));
    ASSERT_TRUE(m.f.runtime.run_until([&] { return first->count() > 0 && second->count() > 0; }));
    EXPECT_TRUE(first->first()->resolved);
    EXPECT_EQ(first->first(), second->first());
    // Separate runs could have fetched up to 64 times; 32 means one fetch for each picture.
    EXPECT_EQ(m.images->fetches(), 32u);

    // A picture the server does not have: the load fails and may be retried.
    const auto broken = m.import_through_bridge(
        m.local_folder("archive"),
        {"From: a@shop.example\r\nTo: me@example.net\r\nSubject: broken\r\nMIME-Version: 1.0\r\nContent-Type: "
         "text/html\r\n\r\n<img src=\"https://img.shop.example/missing.gif\">\r\n"});
    // The attempts' pauses pass on the test's clock; the load's own time limit is the last sleeper.
    auto pending = std::make_shared<testing::PendingCall>();
    dispatch_or_refuse(*m.dispatcher, testing::make_invoke("messages.load_images", args(broken[0], "once"), pending));
    // Time moves on while at least two timers sleep. With one left, jumping to it would fire the
    // load's time limit and end the load for another reason than the missing picture. Returning
    // false after a jump lets the runtime process what the timer woke.
    ASSERT_TRUE(m.f.runtime.run_until([&] {
        if (pending->count() > 0) return true;
        if (m.f.timers.sleeping() > 1) (void)m.f.timers.advance_to_next();
        return false;
    }));
    const Answer failed = *pending->first();
    EXPECT_FALSE(failed.resolved);
    EXPECT_NE(failed.json.find(R"("code":"ImageDownload")"), std::string::npos) << failed.json;
    // Unlike the refusal for too many sources, which stays the same for the same message, a failed
    // download is marked as worth another try.
    EXPECT_NE(failed.json.find(R"("retryable":true)"), std::string::npos) << failed.json;
}

}  // namespace remote_image_commands_test
}  // namespace quillpost::ipc
