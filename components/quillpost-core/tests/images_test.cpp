/*
 * Runs the remote image code against a local HTTPS server whose answer is chosen by the request's
 * path: redirects, oversized bodies, odd headers, stalls and errors. The lower tests call
 * fetch_remote_image directly with a fetcher, an address policy and a manual clock. The upper ones
 * go through a started Core, where load_message_images reads a stored message, fetches its sources
 * through the same server and returns the message with the pictures in its body. What a test
 * proves rests as much on the server's request counts as on the returned values, since a count
 * shows whether an address was refused before it was contacted. The server runs in real time while
 * pauses between attempts run on a manual clock, so a test steps that clock only at chosen points.
 */
#include <gtest/gtest.h>

#include "mail_fixtures.hpp"
#include "quillpost/core/images.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/content_cache/message_images.hpp"
#include "quillpost/store/mail/message_lookups.hpp"
#include "quillpost/testing/https_server.hpp"
#include "quillpost/testing/inherited_connections.hpp"
#include "support.hpp"

namespace quillpost::core::testing {
namespace images_test {

using namespace std::chrono_literals;
using quillpost::testing::http_response;
using quillpost::testing::make_test_certificates;

// A 1x1 PNG.
const std::string kPng = [] {
    const unsigned char bytes[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
                                   0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
                                   0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78,
                                   0xDA, 0x63, 0x64, 0xF8, 0xCF, 0x50, 0x0F, 0x00, 0x03, 0x86, 0x01, 0x80, 0x5A, 0x34,
                                   0x7D, 0x6B, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}();

// Pads the small PNG with zero bytes, so the result has an exact length and still begins as a PNG.
// A size below that of kPng would cut the picture short instead.
std::string png_of_size(std::size_t size) {
    std::string out = kPng;
    out.resize(size, '\0');
    return out;
}

TEST(IsPublicAddress, RefusesEveryNonPublicRange) {
    struct Case {
        std::string_view ip;
        bool public_address;
    };
    const Case cases[] = {
        {"1.2.3.4", true},
        {"8.8.8.8", true},
        {"2400:1::1", true},
        {"2606:4700::1111", true},
        {"0.1.2.3", false},
        {"10.0.0.5", false},
        {"127.0.0.1", false},
        {"100.64.0.1", false},
        {"100.127.255.255", false},
        {"100.128.0.1", true},
        {"169.254.1.1", false},
        {"172.16.0.1", false},
        {"172.31.255.255", false},
        {"172.32.0.1", true},
        {"192.0.0.8", false},
        {"192.0.2.1", false},
        {"192.88.99.1", false},
        {"192.168.1.1", false},
        {"198.18.0.1", false},
        {"198.19.255.255", false},
        {"198.20.0.1", true},
        {"198.51.100.1", false},
        {"203.0.113.9", false},
        {"224.0.0.1", false},
        {"255.255.255.255", false},
        {"::1", false},
        {"::", false},
        {"fe80::1", false},
        {"fd00::1", false},
        {"ff02::1", false},
        {"::ffff:1.2.3.4", false},
        {"2001:db8::1", false},
        {"2001:1::1", false},
        {"2001:200::1", true},
        {"2002:102:304::1", false},
        {"3fff::1", false},
        {"2400:1::5efe:102:304", false},
        {"2400:1:0:0:200:5efe:102:304", false},
    };
    for (const auto& c : cases) {
        auto address = parse_socket_address(c.ip, 443);
        // Stops the test here, as the next line dereferences the parsed address.
        ASSERT_TRUE(address) << c.ip;
        EXPECT_EQ(is_public_address(*address), c.public_address) << c.ip;
    }
}

// Answers from a table of names, then fetches for real.
class PinnedNames final : public RemoteImageFetcher {
  public:
    PinnedNames(std::shared_ptr<RemoteImageFetcher> real, std::map<std::string, std::vector<SocketAddress>> names)
        : real_(std::move(real)), names_(std::move(names)) {}
    std::expected<std::vector<SocketAddress>, CoreError> resolve(const std::string& host, std::uint16_t port) override {
        auto found = names_.find(host);
        if (found == names_.end()) return std::unexpected(image_download_error());
        // Works on a copy, because the table's addresses carry port 0 from ip() and must serve
        // later calls with other ports. The port asked for is filled in on the way out.
        auto out = found->second;
        for (auto& address : out) address.port = port;
        return out;
    }
    std::expected<ImageHttpResponse, CoreError> fetch(const contracts::Url& url,
                                                      std::span<const SocketAddress> addresses, std::size_t limit,
                                                      std::chrono::milliseconds left) override {
        // Held until the real fetch returns, so fetches through one object run one after another.
        std::lock_guard lock(mutex);
        fetched.push_back(url.href());
        return real_->fetch(url, addresses, limit, left);
    }
    std::mutex mutex;
    std::vector<std::string> fetched;

  private:
    std::shared_ptr<RemoteImageFetcher> real_;
    std::map<std::string, std::vector<SocketAddress>> names_;
};

// The text must be a valid address, as the result is dereferenced unchecked. Port 0 is a
// placeholder that PinnedNames::resolve overwrites.
SocketAddress ip(std::string_view text) {
    return *parse_socket_address(text, 0);
}

class RemoteImagesTest : public ::testing::Test {
  protected:
    RemoteImagesTest()
        : certificates_(make_test_certificates({"images.test", "cdn.images.test"})),
          server_(certificates_,
                  [this](const quillpost::testing::TestRequest& request) { return reply(request.target); }) {}

    // Turns a request's path into the raw response. The port is read from server_ at each request,
    // since it is not known until the server has been constructed. A path without an entry gets
    // 404, and the match covers the whole target: "/dot.png?n=1" is not "/dot.png".
    quillpost::testing::TestReply reply(const std::string& path) {
        const std::string base = "https://127.0.0.1:" + std::to_string(server_.port());
        auto redirect = [](int status, const std::string& to) {
            return quillpost::testing::TestReply{.raw = http_response(status, {{"Location", to}}, "")};
        };
        // The content type is wrong on purpose. The fetch must still succeed, and the shown
        // message must still embed the picture as image/png.
        if (path == "/dot.png") return {.raw = http_response(200, {{"Content-Type", "text/plain"}}, kPng)};
        // The chain uses three forms of Location: a path, a full URL and a bare name that resolves
        // against /r3 to /dot.png. From /r1 it takes three redirects, the most that is followed;
        // /r0 puts a fourth in front.
        if (path == "/r1") return redirect(301, "/r2");
        if (path == "/r2") return redirect(307, base + "/r3");
        if (path == "/r3") return redirect(308, "dot.png");
        if (path == "/r0") return redirect(302, "/r1");
        if (path == "/exact") return {.raw = http_response(200, {}, png_of_size(kMaxImageBytes))};
        if (path == "/over") return {.raw = http_response(200, {}, png_of_size(kMaxImageBytes + 1))};
        if (path == "/unannounced") return {.raw = http_response(200, {}, png_of_size(kMaxImageBytes + 1), false)};
        // States 100 bytes but sends more than the size limit. The fetch has to succeed with
        // exactly 100 bytes, so what counts against the limit is what is read, not what the server
        // pushes.
        if (path == "/lying") {
            return {.raw = http_response(200, {{"Content-Length", "100"}}, png_of_size(kMaxImageBytes + 100), false)};
        }
        // Both encoding cases send the same unencoded PNG, so the header alone makes the
        // difference between refusal and success.
        if (path == "/gzip") return {.raw = http_response(200, {{"Content-Encoding", "gzip"}}, kPng)};
        if (path == "/identity") return {.raw = http_response(200, {{"Content-Encoding", "identity"}}, kPng)};
        if (path == "/empty") return {.raw = http_response(200, {}, "")};
        if (path == "/to-private") return redirect(302, "https://10.0.0.5/dot.png");
        if (path == "/to-loopback")
            return redirect(302, "https://127.0.0.2:" + std::to_string(server_.port()) + "/dot.png");
        if (path == "/to-other-port") return redirect(302, "https://127.0.0.1:8443/dot.png");
        if (path == "/no-location") return {.raw = http_response(302, {}, "")};
        // The pause of 2.5 s is longer than the 1 s read limit that real_fetcher() sets by
        // default, so the fetch gives up before the rest arrives.
        if (path == "/slow") return {.raw = http_response(200, {}, kPng), .stall = 2500ms, .stall_after_bytes = 40};
        if (path == "/busy") return {.raw = http_response(503, {}, "")};
        if (path == "/text") return {.raw = http_response(200, {}, "<html>not an image</html>")};
        if (path == "/probe") {
            // Looked at while the fetcher's connection is open, before it has its answer.
            auto seen = quillpost::testing::connections_seen_by_a_started_program(server_.port());
            std::lock_guard lock(probe_mutex_);
            probed_ = std::move(seen);
            return {.raw = http_response(200, {}, kPng)};
        }
        return {.raw = http_response(404, {}, "")};
    }

    std::string url(std::string_view path) const {
        return "https://127.0.0.1:" + std::to_string(server_.port()) + std::string(path);
    }

    // Only this server's address passes; every other address meets the production rule.
    ImageAddressPolicy policy() const {
        ImageAddressPolicy out;
        out.https_port = server_.port();
        out.allowed = [](const SocketAddress& address) {
            return address == *parse_socket_address("127.0.0.1", address.port) || is_public_address(address);
        };
        return out;
    }
    // Limits of a second by default, which the slow answer's case needs to meet.
    std::shared_ptr<RemoteImageFetcher> real_fetcher(std::chrono::milliseconds limit = 1s) const {
        HttpsImageFetcherOptions options;
        // The server's certificate is made for the tests, so its CA has to be handed to the
        // fetcher for the TLS check to pass.
        options.ca_pem = certificates_.ca_pem;
        options.connect_limit = limit;
        options.read_limit = limit;
        return https_image_fetcher(options);
    }

    // The order of these members matters. server_ is built from certificates_, and its handler
    // writes probed_ under probe_mutex_; members are destroyed in reverse order, so the server
    // goes before the state its handler uses.
    quillpost::testing::TestCertificates certificates_;
    std::mutex probe_mutex_;
    std::optional<quillpost::testing::ConnectionsSeen> probed_;
    quillpost::testing::HttpsTestServer server_;
    contracts::ManualClock clock_;
};

TEST_F(RemoteImagesTest, FetchFollowsAtMostThreeRedirectsAndKeepsToTheSizeAndEncodingLimits) {
    auto fetcher = real_fetcher();
    const auto rules = policy();
    struct Case {
        std::string_view path;
        bool fetched;
        // Read for failed fetches alone. A failure such as 503 or a timeout may pass on another
        // try, while a redirect to a forbidden address or port stays forbidden, so those cases set
        // it to false.
        bool retryable = true;
    };
    const Case cases[] = {
        {"/dot.png", true},
        {"/r1", true},
        {"/r0", false},
        {"/exact", true},
        {"/over", false},
        {"/unannounced", false},
        {"/lying", true},
        {"/gzip", false},
        {"/identity", true},
        {"/empty", false},
        {"/busy", false},
        {"/no-location", false},
        {"/text", true},
        {"/to-private", false, false},
        {"/to-loopback", false, false},
        {"/to-other-port", false, false},
        // Last: the server answers one request at a time and this one keeps it busy past the read limit.
        {"/slow", false},
    };
    for (const auto& c : cases) {
        auto got = fetch_remote_image(*fetcher, rules, url(c.path), clock_);
        EXPECT_EQ(got.has_value(), c.fetched) << c.path;
        if (got && c.path == "/exact") {
            EXPECT_EQ(got->size(), kMaxImageBytes);
        }
        // Only the stated length is read; what follows it is never taken.
        if (got && c.path == "/lying") {
            EXPECT_EQ(got->size(), 100u);
        }
        if (got && c.path == "/dot.png") {
            EXPECT_EQ(*got, kPng);
        }
        if (!got) {
            EXPECT_EQ(got.error().code, "ImageDownload") << c.path;
            EXPECT_EQ(got.error().retryable, c.retryable) << c.path;
        }
    }
    EXPECT_EQ(server_.requests("/r3"), 2u);  // the chain of 3 once, and again behind /r0 until its 4th redirect
    // Once directly and once at the end of /r1. A third request would mean that /r0 had been
    // followed past its third redirect.
    EXPECT_EQ(server_.requests("/dot.png"), 2u);
}

// The fetcher's connection is close-on-exec: a program started while an image loads (a link or attachment handler)
// inherits no connection to the image's server.
TEST_F(RemoteImagesTest, AProgramStartedDuringAFetchInheritsNoConnection) {
    auto got = fetch_remote_image(*real_fetcher(), policy(), url("/probe"), clock_);
    ASSERT_TRUE(got) << got.error().message;
    // The handler fills probed_ while it answers, so the test takes the same lock to read it.
    std::lock_guard lock(probe_mutex_);
    ASSERT_TRUE(probed_.has_value());
    // Proves that the probe did see the fetcher's connection. Without this, an empty list of
    // inherited connections could also mean that the probe found nothing to look at.
    ASSERT_EQ(probed_->open.size(), 1u) << "the fetcher's connection";
    EXPECT_TRUE(probed_->inherited.empty()) << "descriptor " << probed_->open[0] << " was inherited";
}

TEST_F(RemoteImagesTest, AddressesAreCheckedBeforeAnyConnectionAndNamesArePinned) {
    // The mixed name pairs an allowed address with a private one and must be refused as a whole,
    // not narrowed to the good address. The name with 17 addresses is refused for their number, as
    // each of them would pass by itself.
    auto pinned = std::make_shared<PinnedNames>(
        real_fetcher(), std::map<std::string, std::vector<SocketAddress>>{
                            {"images.test", {ip("127.0.0.1")}},
                            {"mixed.images.test", {ip("127.0.0.1"), ip("10.0.0.5")}},
                            {"many.images.test", std::vector<SocketAddress>(17, ip("127.0.0.1"))},
                        });
    const auto rules = policy();
    const std::string port = std::to_string(server_.port());
    // The name resolves only through the pinned table, and the certificate is checked against the name.
    auto named = fetch_remote_image(*pinned, rules, "https://images.test:" + port + "/dot.png", clock_);
    ASSERT_TRUE(named) << named.error().message;
    EXPECT_EQ(*named, kPng);

    // Apart from the two names, these are URLs refused for what they say: user information, a port
    // other than the policy's (without one, 443 applies), another scheme, too great a length, or
    // an address that is not public. The long URL exceeds the limit because its path alone already
    // fills it.
    const std::string refused[] = {
        "https://mixed.images.test:" + port + "/dot.png",
        "https://many.images.test:" + port + "/dot.png",
        "https://user@127.0.0.1:" + port + "/dot.png",
        "https://:secret@127.0.0.1:" + port + "/dot.png",
        "https://127.0.0.1:8443/dot.png",
        "https://127.0.0.1/dot.png",
        "ftp://127.0.0.1:" + port + "/dot.png",
        "https://127.0.0.1:" + port + "/" + std::string(kMaxImageUrlBytes, 'a'),
        "https://[::1]:" + port + "/dot.png",
        "https://169.254.169.254:" + port + "/latest",
        "https://192.168.1.1:" + port + "/x.png",
    };
    // Taken after the successful fetch by name, so that any later rise comes from an address that
    // should have been refused.
    const std::size_t before = server_.total_requests();
    for (const auto& address : refused) {
        auto got = fetch_remote_image(*pinned, rules, address, clock_);
        ASSERT_FALSE(got) << address;
        EXPECT_FALSE(got.error().retryable) << address;
    }
    EXPECT_EQ(server_.total_requests(), before);

    // In production the test server itself is out of bounds: loopback, and not on port 443.
    auto production = fetch_remote_image(*pinned, ImageAddressPolicy{}, url("/dot.png"), clock_);
    ASSERT_FALSE(production);
    EXPECT_FALSE(production.error().retryable);
    EXPECT_EQ(server_.total_requests(), before);
}

TEST(RemoteImageUrls, PlainHttpIsUpgradedToTheDefaultHttpsPort) {
    struct Recording final : public RemoteImageFetcher {
        std::expected<std::vector<SocketAddress>, CoreError> resolve(const std::string&, std::uint16_t port) override {
            // A public address, because the default policy used below would refuse another one
            // before fetch is reached. It carries the port the caller asked for, which fetch then
            // records.
            auto address = *parse_socket_address("93.184.216.34", port);
            return std::vector<SocketAddress>{address};
        }
        std::expected<ImageHttpResponse, CoreError> fetch(const contracts::Url& url, std::span<const SocketAddress> to,
                                                          std::size_t, std::chrono::milliseconds) override {
            urls.push_back(url.href());
            ports.push_back(to.front().port);
            ImageHttpResponse response;
            response.status = 200;
            response.body = kPng;
            return response;
        }
        std::vector<std::string> urls;
        std::vector<std::uint16_t> ports;
    } fetcher;
    contracts::ManualClock clock;
    // Port 8080 belongs to plain HTTP and is dropped rather than carried over: the recorded URL
    // has no port and the address has 443. Path and query stay as they were.
    auto got = fetch_remote_image(fetcher, ImageAddressPolicy{}, "http://img.example:8080/a/b.png?x=1", clock);
    ASSERT_TRUE(got);
    EXPECT_EQ(fetcher.urls, std::vector<std::string>{"https://img.example/a/b.png?x=1"});
    EXPECT_EQ(fetcher.ports, std::vector<std::uint16_t>{443});
}

class LoadMessageImagesTest : public RemoteImagesTest {
  protected:
    void SetUp() override {
        // Set before started() is called, so that the Core is built with a loader that uses the
        // test server and its policy.
        f_.extra = [this](CoreServices& services) {
            // No answer here is slow on purpose: a loaded machine gets limits it meets.
            services.image_loader = std::make_shared<RemoteImageLoader>(real_fetcher(30s), policy());
        };
        core_ = &f_.started();
        auto folders = f_.await(list_folders(*core_, core_->local_account_id()));
        ASSERT_TRUE(folders);
        inbox_ = folder_with_role(*folders, contracts::FolderRole::Inbox);
    }
    // The number goes into Subject and Message-ID, which tells the messages of one test apart. Two
    // calls with the same number and different paths give the same headers with another body, as
    // the changed body test needs.
    std::string raw_with_images(const std::vector<std::string>& paths, int number) const {
        std::string html = "<p>News</p>";
        for (const auto& path : paths) html += "<img src=\"" + url(path) + "\">";
        return "From: News <news@shop.example>\r\nTo: bob@example.net\r\nSubject: Images " + std::to_string(number) +
               "\r\nDate: Wed, 04 Mar 2026 07:00:00 +0100\r\nMessage-ID: <img-" + std::to_string(number) +
               "@shop.example>\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html + "\r\n";
    }
    LocalId message_with_images(const std::vector<std::string>& paths, int number) {
        return import_local(f_.store(), inbox_, raw_with_images(paths, number));
    }
    // Turns the loop, stepping the manual clock over the pauses between attempts, until the request ends.
    std::expected<contracts::MessageDetail, CoreError> load(LocalId message, ImageLoadMode mode) {
        // The outer optional tells whether the load has ended, the inner expected how. The
        // coroutine writes it by reference, so this function must keep turning the loop until it
        // is filled.
        std::optional<std::expected<contracts::MessageDetail, CoreError>> out;
        f_.runtime.spawn([&, message, mode]() -> rt::Awaitable<void> {
            out.emplace(co_await load_message_images(*core_, message, mode));
        });
        while (!out) {
            // The clock is stepped only after two timers sleep on it. Stepped while an answer is
            // still on its way, it could push the request past its time limits. The 30 s here are
            // real time. EXPECT is used because ASSERT cannot return from a function with a
            // result.
            EXPECT_TRUE(f_.runtime.run_until([&] { return out.has_value() || f_.timers.sleeping() >= 2; }, 30s));
            if (!out) f_.timers.advance(3s);
        }
        return std::move(*out);
    }

    // The value goes into the JSON without quotes, so "true" is stored as a boolean. The whole
    // ui.preferences row is replaced, along with any other preference in it.
    void set_automatic(std::string_view value) {
        execute(f_.store(), "INSERT OR REPLACE INTO settings(key, value_json) VALUES('ui.preferences', ?1)",
                {"{\"" + std::string(kAutomaticImagesSetting) + "\":" + std::string(value) + "}"});
    }

    // Being a member of the derived class, the fixture with its Core is destroyed before the base
    // class's server_. core_ points into it and is valid once SetUp has run.
    CoreFixture f_;
    Core* core_ = nullptr;
    contracts::Folder inbox_;
};

TEST_F(LoadMessageImagesTest, StoresWhatLoadsRetriesWhatFailedAndShowsTheImages) {
    const LocalId message = message_with_images({"/dot.png", "/busy", "/identity"}, 1);
    auto first = load(message, ImageLoadMode::Once);
    // One failed source makes the whole request fail, yet the two pictures that did load stay
    // cached, as the count of 2 below shows.
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), image_download_error());
    EXPECT_EQ(server_.requests("/busy"), 3u);  // three attempts
    EXPECT_EQ(server_.requests("/dot.png"), 1u);
    auto record = store::get_message_record(f_.store(), message);
    ASSERT_TRUE(record);
    auto cached = store::list_message_images(f_.store(), message, record->blob_ref);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->size(), 2u);

    // A later request fetches only the failed source.
    auto second = load(message, ImageLoadMode::Once);
    ASSERT_FALSE(second);
    // Three more attempts for the failed source, while /dot.png stays at one request because it is
    // answered from the cache.
    EXPECT_EQ(server_.requests("/busy"), 6u);
    EXPECT_EQ(server_.requests("/dot.png"), 1u);

    const LocalId good = message_with_images({"/dot.png", "/r1"}, 2);
    auto shown = load(good, ImageLoadMode::Once);
    ASSERT_TRUE(shown) << shown.error().message;
    // Both sources end at the same picture, /r1 through its redirects, but they are counted by
    // source, hence 2.
    EXPECT_EQ(shown->image_summary.total, 2u);
    EXPECT_EQ(shown->image_summary.cached, 2u);
    EXPECT_FALSE(shown->remote_content_blocked);
    ASSERT_TRUE(shown->body_html_sanitised);
    EXPECT_NE(shown->body_html_sanitised->find("data:image/png;base64,"), std::string::npos);
    // Everything cached: no network at all.
    const std::size_t before = server_.total_requests();
    EXPECT_TRUE(load(good, ImageLoadMode::Once));
    EXPECT_EQ(server_.total_requests(), before);
}

TEST_F(LoadMessageImagesTest, AutomaticLoadsNeedTheSettingAndSourcesAreLimited) {
    const LocalId message = message_with_images({"/dot.png"}, 3);
    const CoreError off{"Forbidden", texts::kAutomaticImagesOff, false};
    // (The store refuses a stored value of another type, such as the text "true".)
    for (std::string_view value : {"", "false"}) {
        if (!value.empty()) set_automatic(value);
        auto refused = load(message, ImageLoadMode::Automatic);
        ASSERT_FALSE(refused) << value;
        EXPECT_EQ(refused.error(), off) << value;
    }
    EXPECT_EQ(server_.total_requests(), 0u);
    set_automatic("true");
    EXPECT_TRUE(load(message, ImageLoadMode::Automatic));

    std::vector<std::string> many;
    // The query makes each of the 33 a source of its own. Their answers do not matter: the message
    // is refused for their number before the first one is requested.
    for (int i = 0; i < 33; ++i) many.push_back("/dot.png?n=" + std::to_string(i));
    const LocalId crowded = message_with_images(many, 4);
    auto refused = load(crowded, ImageLoadMode::Once);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), contracts::protocol_core_error(texts::kTooManyImageSources));
    EXPECT_EQ(server_.requests("/dot.png?n=0"), 0u);

    const LocalId plain = import_local(f_.store(), inbox_, kPlainMessage);
    EXPECT_TRUE(load(plain, ImageLoadMode::Once));
}

// A load asked for once the message's body changed (here while a load of the old body waits between its attempts)
// fetches the new body's images and shows them; it never joins the old body's load and takes its outcome.
TEST_F(LoadMessageImagesTest, ALoadForAChangedBodyFetchesThatBodysImages) {
    const LocalId message = message_with_images({"/busy"}, 5);
    std::optional<std::expected<contracts::MessageDetail, CoreError>> old_body;
    std::optional<std::expected<contracts::MessageDetail, CoreError>> new_body;
    f_.runtime.spawn([&]() -> rt::Awaitable<void> {
        old_body.emplace(co_await load_message_images(*core_, message, ImageLoadMode::Once));
    });
    // Waits until the old load has sent its first request and sleeps before the next attempt.
    // Changing the message earlier could let that load read the new body already.
    ASSERT_TRUE(f_.runtime.run_until([&] { return server_.requests("/busy") >= 1 && f_.timers.sleeping() >= 2; }, 30s));

    const std::string changed = raw_with_images({"/identity"}, 5);
    auto stored = store::store_blob(f_.store(), std::string_view(changed));
    ASSERT_TRUE(stored) << store::to_string(stored.error());
    // Points the same message at the new content directly in the database, so its id stays the
    // same and only the content tells the two loads apart.
    execute(f_.store(), "UPDATE messages SET blob_hash=?1 WHERE id=?2", {*stored, message.value()});
    f_.runtime.spawn([&]() -> rt::Awaitable<void> {
        new_body.emplace(co_await load_message_images(*core_, message, ImageLoadMode::Once));
    });
    // The new body's load needs no pause of the old one's: the clock stands still until it is done, as stepping it
    // past the new request's limits while a busy machine answers slowly would fail that request.
    ASSERT_TRUE(f_.runtime.run_until([&] { return new_body.has_value(); }, 60s));
    while (!old_body) {
        ASSERT_TRUE(f_.runtime.run_until([&] { return old_body.has_value() || f_.timers.sleeping() >= 2; }, 30s));
        // Stepping is harmless to the new load now that it has ended, and it lets the old one run
        // through its remaining attempts.
        if (!old_body) f_.timers.advance(3s);
    }
    ASSERT_TRUE(*new_body) << new_body->error().message;
    EXPECT_EQ(server_.requests("/identity"), 1u);
    EXPECT_EQ((*new_body)->image_summary.total, 1u);
    EXPECT_EQ((*new_body)->image_summary.cached, 1u);
    ASSERT_TRUE((*new_body)->body_html_sanitised);
    EXPECT_NE((*new_body)->body_html_sanitised->find("data:image/png;base64,"), std::string::npos);
    // The old body's load ends on its own: its images belong to a body the message no longer has.
    EXPECT_FALSE(*old_body);
}

}  // namespace images_test
}  // namespace quillpost::core::testing
