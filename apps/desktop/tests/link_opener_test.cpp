#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "link_opener.hpp"

namespace quillpost::desktop {
namespace {

namespace asio = boost::asio;
using contracts::CoreError;

class LinkOpening : public ::testing::Test {
  protected:
    ~LinkOpening() override { pool_.join(); }

    // Opens the link with a handler that records what it is given and answers `status`.
    std::expected<void, CoreError> open(std::string link, std::optional<int> status = 0) {
        asio::io_context io;
        std::promise<std::expected<void, CoreError>> promise;
        auto future = promise.get_future();
        auto hand_over = [this, status](const std::string& normalized) {
            std::lock_guard lock(mutex_);
            handed_.push_back(normalized);
            return status;
        };
        asio::co_spawn(io, open_external_url(std::move(link), hand_over, pool_.get_executor()),
                       [&promise](std::exception_ptr, std::expected<void, CoreError> result) {
                           promise.set_value(std::move(result));
                       });
        io.run();
        return future.get();
    }

    std::vector<std::string> handed() {
        std::lock_guard lock(mutex_);
        return handed_;
    }

    asio::thread_pool pool_{1};
    std::mutex mutex_;
    std::vector<std::string> handed_;
};

TEST_F(LinkOpening, RefusedLinksStartNothing) {
    const std::string invalid = "Invalid external link";
    const std::string not_allowed = "Only web links and email addresses without embedded credentials can be opened";
    struct Case {
        std::string link;
        std::string message;
    };
    const Case cases[] = {
        {"https://example.org/a b", invalid},
        {"https://example.org/ ", invalid},
        {"https://example.org/\t", invalid},
        {"example.org", invalid},
        {"mailto:", not_allowed},
        {"ftp://example.org/file", not_allowed},
        {"file:///etc/passwd", not_allowed},
        {"javascript:alert(1)", not_allowed},
        {"https://ann@example.org/", not_allowed},
        {"https://ann:secret@example.org/", not_allowed},
    };
    for (const auto& c : cases) {
        auto opened = open(c.link);
        ASSERT_FALSE(opened) << c.link;
        EXPECT_EQ(opened.error().code, "Protocol");
        EXPECT_EQ(opened.error().message, c.message) << c.link;
        EXPECT_FALSE(opened.error().retryable);
    }
    EXPECT_TRUE(handed().empty());
}

TEST_F(LinkOpening, TheNormalisedLinkIsHandedOverAndItsExitStatusCounts) {
    EXPECT_TRUE(open("HTTPS://Example.ORG"));
    EXPECT_TRUE(open("mailto:ann@example.org"));
    auto refused = open("https://example.org/page", 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "The system could not open this link. Check your default browser or email app and try again");
    auto not_started = open("https://example.org/page", std::nullopt);
    ASSERT_FALSE(not_started);
    EXPECT_EQ(not_started.error().message, "Could not open link in the system browser");
    EXPECT_EQ(handed(), (std::vector<std::string>{"https://example.org/", "mailto:ann@example.org",
                                                  "https://example.org/page", "https://example.org/page"}));
}

// The handler program itself: started without a shell, the link its one argument, its exit status answered.
TEST(LinkHandlerProgram, RunsTheProgramWithTheLinkAsItsOneArgument) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillpost-links-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path dir = pattern;
    const std::filesystem::path handler = dir / "handler";
    {
        std::ofstream script(handler);
        script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"$0.args\"\nexit \"${HANDLER_STATUS:-0}\"\n";
    }
    std::filesystem::permissions(handler, std::filesystem::perms::owner_all);

    const std::string link = "https://example.org/a?b=1&c=$(touch x);d";
    EXPECT_EQ(run_link_handler(handler.string(), link), std::optional<int>(0));
    std::ifstream recorded(handler.string() + ".args");
    std::stringstream text;
    text << recorded.rdbuf();
    EXPECT_EQ(text.str(), "1\n" + link + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "x")) << "no shell read the link";

    ASSERT_EQ(::setenv("HANDLER_STATUS", "3", 1), 0);
    EXPECT_EQ(run_link_handler(handler.string(), link), std::optional<int>(3));
    ASSERT_EQ(::unsetenv("HANDLER_STATUS"), 0);
    EXPECT_EQ(run_link_handler((dir / "no-such-handler").string(), link), std::nullopt);

    // The launcher hands over web and mail links only, whatever reached it.
    std::filesystem::remove(handler.string() + ".args");
    for (std::string_view refused : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.org/f",
                                     "x-scheme-handler://run", "https:example.org", "/etc/passwd", ""}) {
        EXPECT_EQ(run_link_handler(handler.string(), std::string(refused)), std::nullopt) << refused;
        EXPECT_FALSE(std::filesystem::exists(handler.string() + ".args")) << refused;
    }
    for (std::string_view allowed : {"HTTPS://example.org/", "http://example.org/", "mailto:ann@example.org"}) {
        EXPECT_EQ(run_link_handler(handler.string(), std::string(allowed)), std::optional<int>(0)) << allowed;
        EXPECT_TRUE(is_launchable_link(allowed));
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quillpost::desktop
