#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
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

    // Opens the link with a handler that records what it is given and answers whether it started.
    std::expected<void, CoreError> open(std::string link, bool started = true) {
        asio::io_context io;
        std::promise<std::expected<void, CoreError>> promise;
        auto future = promise.get_future();
        auto hand_over = [this, started](const std::string& normalized) {
            std::lock_guard lock(mutex_);
            handed_.push_back(normalized);
            return started;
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

TEST_F(LinkOpening, TheNormalisedLinkIsHandedOverOnceItsHandlerStarts) {
    EXPECT_TRUE(open("HTTPS://Example.ORG"));
    EXPECT_TRUE(open("mailto:ann@example.org"));
    auto not_started = open("https://example.org/page", false);
    ASSERT_FALSE(not_started);
    EXPECT_EQ(not_started.error().message, "Could not open link in the system browser");
    EXPECT_EQ(handed(),
              (std::vector<std::string>{"https://example.org/", "mailto:ann@example.org", "https://example.org/page"}));
}

// Waits up to ten seconds for the file, in real time.
bool appears(const std::filesystem::path& file) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(file)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The handler program itself: started without a shell, the link its one argument, and not waited for. The
// handler may run as long as the browser it starts, so a link counts as opened once the handler runs; what it
// does afterwards is the desktop's.
TEST(LinkHandlerProgram, StartsTheProgramWithTheLinkAsItsOneArgumentAndDoesNotWaitForIt) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillpost-links-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path dir = pattern;
    const std::filesystem::path handler = dir / "handler";
    {
        std::ofstream script(handler);
        // Records its arguments, then runs until it is released, as a browser started in the foreground would.
        script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"$0.args.part\"\nmv \"$0.args.part\" \"$0.args\"\n"
               << "while [ ! -e \"$0.release\" ] && [ -e \"$0\" ]; do sleep 0.05; done\n";
    }
    std::filesystem::permissions(handler, std::filesystem::perms::owner_all);
    const std::filesystem::path args = handler.string() + ".args";
    const std::filesystem::path release = handler.string() + ".release";

    const std::string link = "https://example.org/a?b=1&c=$(touch x);d";
    auto started = std::async(std::launch::async, [&] { return start_link_handler(handler.string(), link); });
    const auto waited = started.wait_for(std::chrono::seconds(10));
    if (waited != std::future_status::ready) std::ofstream(release).put('\n');  // lets a waiting start return
    ASSERT_EQ(waited, std::future_status::ready) << "the handler was waited for";
    EXPECT_TRUE(started.get());
    ASSERT_TRUE(appears(args));
    std::ifstream recorded(args);
    std::stringstream text;
    text << recorded.rdbuf();
    EXPECT_EQ(text.str(), "1\n" + link + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "x")) << "no shell read the link";
    std::ofstream(release).put('\n');
    EXPECT_FALSE(start_link_handler((dir / "no-such-handler").string(), link));

    // The launcher hands over web and mail links only, whatever reached it.
    std::filesystem::remove(args);
    for (std::string_view refused : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.org/f",
                                     "x-scheme-handler://run", "https:example.org", "/etc/passwd", ""}) {
        EXPECT_FALSE(start_link_handler(handler.string(), std::string(refused))) << refused;
    }
    EXPECT_FALSE(std::filesystem::exists(args)) << "a refused link started the handler";
    for (std::string_view allowed : {"HTTPS://example.org/", "http://example.org/", "mailto:ann@example.org"}) {
        std::filesystem::remove(args);
        EXPECT_TRUE(start_link_handler(handler.string(), std::string(allowed))) << allowed;
        EXPECT_TRUE(appears(args)) << allowed;
        EXPECT_TRUE(is_launchable_link(allowed));
    }
    EXPECT_FALSE(std::filesystem::exists(args.string() + ".part"));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quillpost::desktop
