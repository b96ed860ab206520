// Model downloads against nginx on loopback (real Range, 206 and Content-Range) and against a fault server for
// what nginx never does: truncated bodies, wrong ranges, surplus bytes, stalls and redirect chains.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <random>
#include <thread>

#include "ai_test_support.hpp"
#include "quillpost/ai/ai_state.hpp"
#include "quillpost/ai/download.hpp"
#include "quillpost/ai/texts.hpp"
#include "quillpost/contracts/http/http_client.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/url.hpp"
#include "quillpost/testing/https_server.hpp"
#include "quillpost/testing/peer_state.hpp"
#include "quillpost/testing/planted_files.hpp"

namespace quillpost::ai {
namespace download_test {

using namespace testing;
using contracts::AiPhase;

// How to reach the running nginx: its port, the CA that signed its certificate and the folder it
// serves. The fields stay empty when the state file has no line for them, which is how SetUp
// notices a missing peer.
struct ModelsPeer {
    std::string port;
    std::string ca_pem;
    std::filesystem::path files;

    static const ModelsPeer& get() {
        // The state file is read on the first call, and later calls in the process share that one
        // result.
        static const ModelsPeer peer = [] {
            ModelsPeer p;
            std::istringstream lines(read_file(quillpost::testing::run_state_path(QUILLPOST_AI_MODELS_PEER_STATE)));
            std::string line;
            while (std::getline(lines, line)) {
                // The split is at the first "=", so a value may contain more of them. Lines
                // without one are skipped.
                const auto eq = line.find('=');
                if (eq == std::string::npos) continue;
                const auto key = line.substr(0, eq);
                const auto value = line.substr(eq + 1);
                if (key == "MODELS_PORT") p.port = value;
                // The CA entry is a path whose contents are loaded here, while MODELS_FILES stays
                // a path because tests write into that folder.
                if (key == "MODELS_CA_PEM") p.ca_pem = read_file(value);
                if (key == "MODELS_FILES") p.files = value;
            }
            return p;
        }();
        return peer;
    }
};

// A models folder with an AI state whose manifest names one test file per role, served from `prefix`.
class DownloadWorld {
  public:
    DownloadWorld(std::string prefix, std::string host_port, std::string ca_pem, const std::string& tag)
        : prefix_(std::move(prefix)) {
        client_options.extra_ca_pem = std::move(ca_pem);
        client_options.http2 = false;
        for (const char* host : {"models.localhost", "cdn.hub.localhost", "evil.localhost"}) {
            // Maps the host and port to the same port on loopback. URLs keep their real-looking
            // host names, which the redirect rules depend on, and no name has to resolve.
            client_options.connect_to.push_back(std::string(host) + ":" + host_port + ":127.0.0.1:" + host_port);
        }
        // Tests put these names into a folder shared with other test processes, so the tag has to
        // keep them apart.
        names_ = {tag + "-std.gguf", tag + "-low.gguf", tag + "-emb.gguf"};
    }

    // The manifest's file of this name has these bytes; its URL is `path` under the prefix.
    void load(const std::string& standard_url, std::uint64_t size, const std::string& digest) {
        // Only the first entry is downloaded by these tests. The other two fill their roles in the
        // manifest with a size of 10 and made-up digests.
        std::vector<TestModel> entries{
            {"std", "language", names_[0], standard_url, size, digest},
            {"low", "language", names_[1], prefix_ + "files/" + names_[1], 10, std::string(64, 'a')},
            {"emb", "embedding", names_[2], prefix_ + "files/" + names_[2], 10, std::string(64, 'b')},
        };
        // The text is kept in a member, like the probe and the clock whose addresses go into the
        // options, so they all outlive this call.
        manifest_text_ = manifest_json(entries);
        CatalogOptions options;
        options.manifest_text = manifest_text_;
        // These hosts decide which redirects are followed: cdn.hub.localhost passes as a name
        // under hub.localhost, evil.localhost does not.
        options.hub = ModelHub{prefix_, "models.localhost", "hub.localhost"};
        options.probe = &probe_;
        options.clock = &clock_;
        auto loaded = load_model_catalog(profile.path(), options);
        ASSERT_TRUE(loaded) << loaded.error().message;
        // A second load replaces the state and the client but keeps the profile folder. Tests rely
        // on this to let a partial file left by one load be picked up by the next.
        ai = *loaded;
        ai->stop_request.store(StopRequest::None);
        client = std::make_shared<contracts::http::HttpClient>(client_options);
    }
    const Model& standard() const { return *ai->manifest().find("std"); }
    std::filesystem::path final_path() const { return ai->models_folder() / names_[0]; }
    std::filesystem::path part_path() const { return ai->models_folder() / (names_[0] + ".part"); }
    const std::string& name() const { return names_[0]; }
    // Index 0 is the standard model because load puts it first in the manifest. Reordering the
    // entries there would make the tests watch the wrong download.
    contracts::AiDownload entry() const { return ai->snapshot().downloads.at(0); }

    std::expected<void, contracts::CoreError> download(DownloadLimits limits = {}) {
        return download_model_file(*ai, *client, standard(), limits);
    }

    TempDir profile;
    contracts::http::HttpClientOptions client_options;
    std::shared_ptr<contracts::http::HttpClient> client;
    std::shared_ptr<AiState> ai;

  private:
    std::string prefix_;
    std::vector<std::string> names_;
    std::string manifest_text_;
    FixedProbe probe_;
    contracts::ManualClock clock_;
};

std::string unique_tag() {
    // Test name plus process id, so that neither two tests nor two runs at the same time write the
    // same file name.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->name()) + "-" + std::to_string(::getpid());
}

class NginxDownload : public ::testing::Test {
  protected:
    const ModelsPeer& peer = ModelsPeer::get();
    std::string prefix = "https://models.localhost:" + peer.port + "/";
    // Members are initialised in declaration order, and this one needs peer and prefix, so it has
    // to stay below them.
    DownloadWorld world{prefix, peer.port, peer.ca_pem, unique_tag()};
    std::string bytes = model_bytes(6 << 20, 7);

    void SetUp() override {
        // The members above are built even without a peer, with an empty port. A fatal failure in
        // SetUp keeps the test body from running against it.
        ASSERT_FALSE(peer.port.empty()) << "the models peer is not running";
        write_file(peer.files / world.name(), bytes);
    }
    void TearDown() override { std::filesystem::remove(peer.files / world.name()); }
    void load(const std::string& route = "files/", std::optional<std::string> digest = {}) {
        // The route picks the nginx location that answers. Without a digest of its own, a test
        // gets the true one for the served bytes.
        world.load(prefix + route + world.name(), bytes.size(), digest.value_or(sha256_hex(bytes)));
    }
};

TEST_F(NginxDownload, DownloadsChecksAndRenamesIntoPlace) {
    load();
    auto done = world.download();
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(read_file(world.final_path()), bytes);
    EXPECT_FALSE(std::filesystem::exists(world.part_path()));
    const auto entry = world.entry();
    EXPECT_TRUE(entry.verified);
    EXPECT_EQ(entry.bytes, bytes.size());
    EXPECT_EQ(entry.verified_bytes, bytes.size());
    // Finishing one file leaves the phase as it is; download_model_file does not declare the whole
    // set done.
    EXPECT_EQ(world.ai->snapshot().phase, AiPhase::Downloading);

    // A file in place is checked again without a request; one of the right size with other bytes is fetched again.
    std::filesystem::remove(peer.files / world.name());
    // The served file is gone at this point, so a request could not succeed. Success shows that
    // the check of the local file was enough.
    ASSERT_TRUE(world.download());
    write_file(peer.files / world.name(), bytes);
    std::string damaged = bytes;
    // Flipping one bit leaves the size unchanged, so the digest alone can reveal the damage.
    damaged[12345] ^= 1;
    write_file(world.final_path(), damaged);
    ASSERT_TRUE(world.download());
    EXPECT_EQ(read_file(world.final_path()), bytes);
}

TEST_F(NginxDownload, ResumesFromAnyInterruption) {
    load();
    // The fixed seed gives the same sequence of cuts in each run, so a failure can be repeated.
    std::mt19937 random(42);
    // Partial files of random lengths, as a crash would leave them.
    for (int i = 0; i < 4; ++i) {
        // The remainder is at most one byte short of the whole file, so the partial file is never
        // complete; 0 is possible and leaves an empty one.
        const std::size_t cut = random() % bytes.size();
        write_file(world.part_path(), std::string_view(bytes).substr(0, cut));
        // Without this, the file finished in the previous round would be checked and accepted, and
        // the partial file would not be used.
        std::filesystem::remove(world.final_path());
        auto done = world.download();
        ASSERT_TRUE(done) << done.error().message << " at " << cut;
        EXPECT_EQ(read_file(world.final_path()), bytes) << cut;
    }
    // Transfers stopped part-way by a pause, then resumed from the partial file's length.
    std::filesystem::remove(world.final_path());
    // The loop above left the entry marked verified, although its file has just been removed.
    world.ai->update_status([](contracts::AiStatus& s) { s.downloads[0].verified = false; });
    int pauses = 0;
    for (int round = 0; round < 8 && !std::filesystem::exists(world.final_path()); ++round) {
        const std::uint64_t kept =
            std::filesystem::exists(world.part_path()) ? std::filesystem::file_size(world.part_path()) : 0;
        // The count still stands at the full size from the last finished download. Left so, the
        // watcher would see its threshold passed at once and pause before a byte had arrived.
        world.ai->update_status([&](contracts::AiStatus& s) { s.downloads[0].bytes = kept; });
        // Between 1 and 1,048,576 bytes beyond what is on disk, so a round is asked to stop at a
        // different place each time.
        const std::uint64_t at = kept + 1 + random() % (1 << 20);
        std::atomic<bool> done{false};
        // Asks for a pause once progress reaches the threshold. The done flag lets the thread end
        // when the download returns before reaching it, for instance because the file is complete.
        std::thread watcher([&] {
            while (!done && world.entry().bytes < at) std::this_thread::yield();
            world.ai->stop_request.store(StopRequest::Pause);
        });
        // A paused download returns success as well, so the result cannot tell a pause from a
        // finished file. The partial file's existence does that below.
        ASSERT_TRUE(world.download());
        done = true;
        // The watcher must have ended before the request is cleared below, or it could store its
        // Pause afterwards and stop the next round.
        watcher.join();
        if (std::filesystem::exists(world.part_path())) {
            ++pauses;
            const auto part = read_file(world.part_path());
            // A pause may stop at an arbitrary length, but what it leaves must be an exact prefix
            // of the model, since the next round continues from there.
            EXPECT_EQ(part, std::string_view(bytes).substr(0, part.size()));
        }
        world.ai->stop_request.store(StopRequest::None);
    }
    // Eight rounds of up to about 1 MiB need not cover the 6 MiB, so one run without a pause
    // finishes whatever remains.
    if (!std::filesystem::exists(world.final_path())) {
        ASSERT_TRUE(world.download());
    }
    // Had the downloads all outrun the watcher, nothing would have been resumed and the checks
    // above would prove nothing.
    EXPECT_GE(pauses, 1);
    EXPECT_EQ(read_file(world.final_path()), bytes);
}

TEST_F(NginxDownload, WrongDigestDeletesTheFile) {
    // A well-formed digest of different bytes. The size in the manifest is still right, so the
    // failure comes from the digest alone.
    const std::string expected = sha256_hex("other bytes");
    load("files/", expected);
    auto done = world.download();
    ASSERT_FALSE(done);
    // Both digests, shortened: the manifest's and the one of the bytes that came.
    EXPECT_EQ(done.error().message, "AI model checksum or size did not match the manifest: SHA-256 " +
                                        expected.substr(0, 12) + "\u2026 expected, " + sha256_hex(bytes).substr(0, 12) +
                                        "\u2026 found");
    EXPECT_EQ(done.error().text, texts::kDigestMismatch.id());
    EXPECT_FALSE(std::filesystem::exists(world.part_path()));
    EXPECT_FALSE(std::filesystem::exists(world.final_path()));
    // With the partial file deleted and the count back at 0, the next attempt cannot resume from
    // bytes that failed the check.
    EXPECT_EQ(world.entry().bytes, 0U);
    EXPECT_FALSE(world.entry().verified);
}

TEST_F(NginxDownload, PartialFileLongerThanTheModelStartsOver) {
    load();
    // Seven bytes more than the manifest's size, so there is no position from which the rest could
    // be requested.
    write_file(world.part_path(), bytes + "surplus");
    ASSERT_TRUE(world.download());
    EXPECT_EQ(read_file(world.final_path()), bytes);
}

TEST_F(NginxDownload, RedirectsOnlyToTheHub) {
    load("moved/");
    auto moved = world.download();
    ASSERT_TRUE(moved) << moved.error().message;
    EXPECT_EQ(read_file(world.final_path()), bytes);

    // A world of its own with a fresh folder, so the file finished above cannot satisfy this
    // download. Its URL still asks for world.name(), the file that SetUp placed on the server.
    DownloadWorld away(prefix, peer.port, peer.ca_pem, unique_tag() + "-away");
    away.load(prefix + "away/" + world.name(), bytes.size(), sha256_hex(bytes));
    auto refused = away.download();
    ASSERT_FALSE(refused);
    // The redirect's own answer stands, from the address that gave it.
    EXPECT_EQ(refused.error().message, "AI model server rejected the download: models.localhost:" + peer.port +
                                           "/away/" + world.name() + " answered with HTTP status 302");
    EXPECT_FALSE(std::filesystem::exists(away.part_path()));
}

// A loopback port with nothing listening on it: bound, read and closed again.
std::string closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port makes bind choose a free one, and getsockname writes the chosen number back
    // into the same structure.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The port is held in network byte order and has to be turned round before it is printed.
    return std::to_string(ntohs(address.sin_port));
}

std::string args_json(const contracts::CoreError& error) {
    return contracts::json::write_json(contracts::JsonValue(contracts::JsonValue::Array(error.args)));
}

// A failure says what went wrong, and carries it as the values of its text for the page: the address asked (host
// and path, never the query), the server's status, or why no answer came.
TEST_F(NginxDownload, AFailureSaysWhy) {
    // Starts with a slash because the messages show the path that way. The prefix already ends in
    // one, hence substr(1) below.
    const std::string absent = "/files/absent-" + world.name();
    // The query goes into the request URL, while the message and the arguments expected below stop
    // at the path, so a signed URL does not show its signature.
    world.load(prefix + absent.substr(1) + "?X-Amz-Signature=secret", bytes.size(), sha256_hex(bytes));
    auto missing = world.download();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "AI model server rejected the download: models.localhost:" + peer.port + absent +
                                           " answered with HTTP status 404");
    EXPECT_EQ(missing.error().text, texts::kDownloadRejectedWith.id());
    EXPECT_EQ(args_json(missing.error()), R"([")"
                                          "models.localhost:" +
                                              peer.port + absent + R"(","404"])");

    const std::string nobody = closed_port();
    // The host mapping must name the closed port too; then the connection is refused on loopback
    // instead of failing on the name.
    DownloadWorld nowhere("https://models.localhost:" + nobody + "/", nobody, peer.ca_pem, unique_tag() + "-nowhere");
    nowhere.load("https://models.localhost:" + nobody + "/files/" + world.name(), bytes.size(), sha256_hex(bytes));
    auto refused = nowhere.download();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "AI model download failed: models.localhost:" + nobody + "/files/" +
                                           world.name() +
                                           ": the server refused the connection or could not be reached");
    EXPECT_EQ(refused.error().text, texts::kDownloadFailedFrom.id());
    ASSERT_EQ(refused.error().args.size(), 2U);
    // The reason is a text of its own, which the page translates too.
    EXPECT_EQ(contracts::json::write_json(refused.error().args[1]), R"({"args":[],"text":"ai.NoConnection"})");
    EXPECT_FALSE(std::filesystem::exists(nowhere.part_path()));
}

TEST(ModelDigest, ReportsProgressEvery16MiBAndAtTheEnd) {
    TempDir dir;
    const auto path = dir.path() / "big.gguf";
    {
        std::ofstream out(path, std::ios::binary);
        // Seeking to the last position and writing one byte makes a file of 41,943,040 bytes. The
        // gap reads as zeros, so it matches the string below without being written out.
        out.seekp((40 << 20) - 1);
        out.put('\0');
    }
    const std::string zeros(40 << 20, '\0');
    SmallModels models;
    FixedProbe probe;
    contracts::ManualClock clock;
    auto entries = models.entries();
    entries[0].size = zeros.size();
    entries[0].sha256 = sha256_hex(zeros);
    const std::string manifest = manifest_json(entries);
    CatalogOptions options{manifest, test_hub(), &probe, &clock};
    auto ai = *load_model_catalog(dir.path(), options);
    ai->stop_request.store(StopRequest::None);
    EXPECT_EQ(*hash_model_file(*ai, path, *ai->manifest().find("std")), ModelFileCheck::Match);
    // 40 MiB is no multiple of 16 MiB, so the last 8 MiB are counted only if there is a report at
    // the end as well.
    EXPECT_EQ(ai->snapshot().downloads[0].verified_bytes, zeros.size());
    ai->stop_request.store(StopRequest::Pause);
    // A stop is an outcome of its own, not an error and not a mismatch, so a caller has no reason
    // to delete the file.
    EXPECT_EQ(*hash_model_file(*ai, path, *ai->manifest().find("std")), ModelFileCheck::Stopped);
    ai->stop_request.store(StopRequest::None);
    auto other = *ai->manifest().find("std");
    // The digest still fits. One byte of difference in size is enough for a mismatch.
    other.size_bytes += 1;
    EXPECT_EQ(*hash_model_file(*ai, path, other), ModelFileCheck::Mismatch);
    // A file that cannot be opened gives an error instead of a check result.
    EXPECT_FALSE(hash_model_file(*ai, dir.path() / "missing", other));
}

// ---- the fault server ---------------------------------------------------------------------------------------

class FaultDownload : public ::testing::Test {
  protected:
    std::string bytes = model_bytes(256 << 10, 9);
    quillpost::testing::TestCertificates certificates =
        quillpost::testing::make_test_certificates({"models.localhost", "cdn.hub.localhost", "evil.localhost"});
    std::atomic<int> redirects{0};
    // The order of the members matters: the server needs the certificates, its handler reads bytes
    // and redirects, and the port below is known once the server exists. Destruction runs in
    // reverse, so the server goes before the data its handler uses.
    quillpost::testing::HttpsTestServer server{certificates,
                                               [this](const quillpost::testing::TestRequest& r) { return handle(r); }};
    std::string port = std::to_string(server.port());
    std::string prefix = "https://models.localhost:" + port + "/";
    DownloadWorld world{prefix, port, certificates.ca_pem, unique_tag()};

    // Where the range starts, from "bytes=N-".
    static std::size_t range_start(const quillpost::testing::TestRequest& r) {
        auto range = r.header("range");
        // Skips the six characters of "bytes="; stoull then stops at the dash, so "bytes=5000-"
        // gives 5000. A request without a range counts as starting at 0.
        return range ? std::stoull(std::string(range->substr(6))) : 0;
    }

    quillpost::testing::TestReply handle(const quillpost::testing::TestRequest& r) {
        const std::string path = r.path();
        const std::size_t from = range_start(r);
        // Takes the start of the body and the Content-Range text separately, so that a reply can
        // claim a range which differs from the one requested.
        auto partial = [&](std::size_t start, std::string range) {
            quillpost::testing::TestReply reply;
            reply.status = 206;
            reply.headers = {{"Content-Range", std::move(range)}};
            reply.body = bytes.substr(start);
            return reply;
        };
        if (path == "/files/good") {
            // A request from the first byte gets a plain 200. From 100 the answer is a 206 with
            // "bytes 100-262143/262144".
            if (from == 0) return quillpost::testing::TestReply{200, {}, bytes};
            return partial(from, "bytes " + std::to_string(from) + "-" + std::to_string(bytes.size() - 1) + "/" +
                                     std::to_string(bytes.size()));
        }
        if (path == "/files/truncated") {
            // Written raw because the header contradicts the body: 262,144 bytes are announced and
            // 1,000 sent. The short reply below sends the same 1,000 bytes as an ordinary complete
            // answer.
            return quillpost::testing::TestReply{
                .raw = quillpost::testing::http_response(200, {{"Content-Length", std::to_string(bytes.size())}},
                                                         bytes.substr(0, 1000), false)};
        }
        if (path == "/files/short") return quillpost::testing::TestReply{200, {}, bytes.substr(0, 1000)};
        // Answers from byte 0 whatever was asked. Appending that to a partial file would corrupt
        // it.
        if (path == "/files/wrong-range") return partial(0, "bytes 0-" + std::to_string(bytes.size() - 1) + "/*");
        if (path == "/files/bad-range-text") return partial(from, "bytes " + std::to_string(from) + "-\x01");
        if (path == "/files/no-resume") return quillpost::testing::TestReply{416, {}, ""};
        if (path == "/files/whole-again") return quillpost::testing::TestReply{200, {}, bytes};
        if (path == "/files/surplus") return quillpost::testing::TestReply{200, {}, bytes + "extra"};
        if (path == "/files/forbidden") return quillpost::testing::TestReply{403, {}, "no"};
        if (path.starts_with("/hop/")) {
            // The number counts the hops still to come: /hop/4 leads through 3, 2, 1 and 0 to the
            // good file, which makes five redirects, and /hop/5 makes six.
            const int left = std::stoi(path.substr(5));
            ++redirects;
            const std::string next = left == 0 ? "/files/good" : "/hop/" + std::to_string(left - 1);
            return quillpost::testing::TestReply{302, {{"Location", "https://cdn.hub.localhost:" + port + next}}, ""};
        }
        if (path == "/files/slow") {
            quillpost::testing::TestReply reply{200, {}, bytes};
            // Sends 64 KiB and then holds back for two seconds, a window in which a test can
            // change the partial file while the transfer is still open.
            reply.stall = std::chrono::milliseconds(2000);
            reply.stall_after_bytes = 64 << 10;
            return reply;
        }
        if (path == "/files/untrusted") {
            return quillpost::testing::TestReply{
                302, {{"Location", "https://evil.localhost:" + port + "/files/good"}}, ""};
        }
        return quillpost::testing::TestReply{404, {}, ""};
    }

    std::expected<void, contracts::CoreError> fetch(const std::string& path, std::size_t part_length = 0,
                                                    DownloadLimits limits = {}) {
        world.load(prefix + path.substr(1), bytes.size(), sha256_hex(bytes));
        // The partial file is a true prefix of the model. A length of 0 writes none and leaves
        // alone whatever is already there.
        if (part_length > 0) write_file(world.part_path(), std::string_view(bytes).substr(0, part_length));
        return world.download(limits);
    }
    static std::string message(const std::expected<void, contracts::CoreError>& r) {
        return r ? std::string("ok") : r.error().message;
    }
    // The id of the failure's text.
    static std::string kind(const std::expected<void, contracts::CoreError>& r) {
        return r ? std::string("ok") : r.error().text;
    }
};

TEST_F(FaultDownload, AnswersThatCannotBeTrusted) {
    struct Case {
        std::string path;
        std::size_t part;
        contracts::Text error;
    };
    // Several answers appear twice, because the partial file decides the error: the same refusal
    // is a rejected download from byte 0 and a failed resume from byte 1000.
    const Case cases[] = {
        {"/files/truncated", 0, texts::kDownloadInterruptedFrom},  // the connection closes before the announced end
        {"/files/short", 0, texts::kSizeMismatch},                 // a whole answer, shorter than the model
        {"/files/wrong-range", 1000, texts::kWrongByteRangeFrom},
        {"/files/bad-range-text", 1000, texts::kWrongByteRangeFrom},
        {"/files/no-resume", 1000, texts::kNoResumeWith},
        {"/files/forbidden", 0, texts::kDownloadRejectedWith},
        // A redirect away from the hub is not followed: its own answer stands, which is no download.
        {"/files/untrusted", 0, texts::kDownloadRejectedWith},
        {"/files/untrusted", 1000, texts::kNoResumeWith},
        {"/hop/5", 0, texts::kDownloadRejectedWith},  // six redirects: the sixth is not followed
        {"/hop/5", 1000, texts::kNoResumeWith},
    };
    for (const auto& c : cases) {
        // The row's index goes into the tag, and each row gets its own folder, so no partial file
        // carries over to the next row.
        DownloadWorld fresh{prefix, port, certificates.ca_pem, unique_tag() + std::to_string(&c - cases)};
        fresh.load(prefix + c.path.substr(1), bytes.size(), sha256_hex(bytes));
        if (c.part > 0) write_file(fresh.part_path(), std::string_view(bytes).substr(0, c.part));
        // Compares the ids of the texts, since the messages themselves contain the port and path.
        EXPECT_EQ(kind(fresh.download()), c.error.id()) << c.path << " from " << c.part;
        EXPECT_FALSE(std::filesystem::exists(fresh.final_path())) << c.path;
    }
}

TEST_F(FaultDownload, FiveRedirectsAreFollowed) {
    EXPECT_EQ(message(fetch("/hop/4")), "ok");
    EXPECT_EQ(redirects.load(), 5);
    EXPECT_EQ(read_file(world.final_path()), bytes);
}

TEST_F(FaultDownload, AShortAnswerSaysBothSizes) {
    EXPECT_EQ(message(fetch("/files/short")), "AI model checksum or size did not match the manifest: " +
                                                  std::to_string(bytes.size()) + " bytes expected, 1000 found");
}

TEST_F(FaultDownload, AResumeAnsweredWholeStartsOver) {
    // The server ignores the range and sends the whole file with 200. Appended to the 5,000 bytes
    // on disk it would be too long, so those have to be dropped first.
    EXPECT_EQ(message(fetch("/files/whole-again", 5000)), "ok");
    EXPECT_EQ(read_file(world.final_path()), bytes);
}

TEST_F(FaultDownload, SurplusBytesAreRefusedAndTheNextCallStartsOver) {
    EXPECT_EQ(message(fetch("/files/surplus")), texts::kSizeExceedsManifest);
    // Unlike a digest mismatch, this failure leaves the partial file behind. Its excess length is
    // what makes the next call start over.
    EXPECT_GT(std::filesystem::file_size(world.part_path()), bytes.size());
    // The next call finds the partial file too long and downloads from the first byte.
    world.load(prefix + "files/good", bytes.size(), sha256_hex(bytes));
    EXPECT_EQ(message(world.download()), "ok");
    EXPECT_EQ(read_file(world.final_path()), bytes);
}

TEST_F(FaultDownload, AResumeContinuesFromThePartialFile) {
    EXPECT_EQ(message(fetch("/files/good", 100)), "ok");
    EXPECT_EQ(read_file(world.final_path()), bytes);
}

// What is marked verified is the file on disk, read back after the transfer, not the bytes as they arrived: a
// partial file changed under the download fails the check and is deleted.
TEST_F(FaultDownload, TheFinishedFileIsReadBackForItsCheck) {
    world.load(prefix + "files/slow", bytes.size(), sha256_hex(bytes));
    std::thread spoiler([&] {
        // The deadline ends the loop even if the download fails before 16 KiB have arrived;
        // otherwise join would wait forever.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (world.entry().bytes < (16U << 10) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Opening for both reading and writing keeps the contents; output mode alone would
        // truncate the file.
        std::fstream part(world.part_path(), std::ios::in | std::ios::out | std::ios::binary);
        part.seekp(10);
        // Byte 10 has long arrived by then and the size does not change, so a digest taken over
        // the incoming bytes would still match.
        part.put(static_cast<char>(bytes[10] ^ 1));
    });
    const auto done = world.download();
    spoiler.join();
    EXPECT_EQ(kind(done), texts::kDigestMismatch.id());
    EXPECT_FALSE(std::filesystem::exists(world.final_path()));
    EXPECT_FALSE(std::filesystem::exists(world.part_path()));
    EXPECT_FALSE(world.entry().verified);
}

TEST_F(FaultDownload, ABrokenBodyKeepsWhatArrivedForTheNextAttempt) {
    EXPECT_EQ(message(fetch("/files/truncated")),
              "AI model download interrupted: models.localhost:" + port + "/files/truncated: the connection broke off");
    // The bytes that arrived stay on disk and in the count. The second download then asks from
    // 1000 and receives the remaining 261,144.
    EXPECT_EQ(read_file(world.part_path()), std::string_view(bytes).substr(0, 1000));
    EXPECT_EQ(world.entry().bytes, 1000U);
    world.load(prefix + "files/good", bytes.size(), sha256_hex(bytes));
    EXPECT_EQ(message(world.download()), "ok");
    EXPECT_EQ(read_file(world.final_path()), bytes);
}

}  // namespace download_test
}  // namespace quillpost::ai

namespace quillpost::ai {
namespace download_test {

// A FIFO, socket or folder where the partial file goes: the download is refused at once with the models folder's
// error, nothing is marked verified, and once the name is free the next attempt completes.
TEST_F(FaultDownload, SomethingPlantedAtThePartialFileIsRefusedAtOnce) {
    for (const auto planted : quillpost::testing::kPlantedKinds) {
        SCOPED_TRACE(::testing::PrintToString(planted));
        DownloadWorld fresh{prefix, port, certificates.ca_pem,
                            unique_tag() + std::string(quillpost::testing::planted_name(planted))};
        fresh.load(prefix + "files/good", bytes.size(), sha256_hex(bytes));
        quillpost::testing::plant(fresh.part_path(), planted);
        std::expected<void, contracts::CoreError> done;
        // The time limit is part of the check: opening a FIFO can block until its other end is
        // opened, and then the download would not return.
        ASSERT_TRUE(quillpost::testing::ends_within([&] { done = fresh.download(); },
                                                    quillpost::testing::kPlantedStepBound, {fresh.part_path()}));
        EXPECT_EQ(kind(done), texts::kModelFilesInaccessible.id());
        EXPECT_FALSE(std::filesystem::exists(fresh.final_path()));
        EXPECT_FALSE(fresh.entry().verified);
        // The planted thing may be a folder, so it is removed with its contents. After that the
        // same world, without a new load, must be able to complete.
        std::filesystem::remove_all(fresh.part_path());
        EXPECT_EQ(message(fresh.download()), "ok");
        EXPECT_EQ(read_file(fresh.final_path()), bytes);
    }
}

}  // namespace download_test
}  // namespace quillpost::ai
