/*
 * Exercises self-updating from version comparison, feed parsing and signature checks up to the
 * complete flow. The first tests call single functions with tables of cases; the later ones share
 * a fixture that signs a release with a fresh key and serves it from a loopback HTTPS server.
 * There the flow uses the real HTTP client and really replaces a file in a temporary folder, while
 * dialogs are answered from a script and restarts are counted. The server's handler and the test
 * bodies share the published release under one mutex, which a test must release before it starts a
 * run.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "localization.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/testing/https_server.hpp"
#include "quillpost/testing/inherited_connections.hpp"
#include "updater/http_client.hpp"
#include "updater/installer.hpp"
#include "updater/release.hpp"
#include "updater/signature.hpp"
#include "updater/update_flow.hpp"
#include "updater/version.hpp"

namespace quillpost::desktop::updater {
namespace {

using quillpost::testing::http_response;
using quillpost::testing::HttpsTestServer;

// The test certificate, the client's address mapping and the published URLs are all built from
// this name, so they stay in step. The address table of the DownloadAddresses test and several
// expected messages spell it out and must change with it.
constexpr std::string_view kHost = "updates.quillpost.test";

TEST(UpdaterVersions, OnlyAStrictlyNewerReleaseIsAnUpdate) {
    struct Case {
        std::string_view running;
        std::string_view release;
        bool update;
    };
    // A version that does not parse, on either side, means no update and not an error. Build
    // metadata does not count in the comparison: 1.2.3 and 1.2.3+build.7 are equal in both
    // directions. Pre-release parts compare as numbers where they are numeric, so rc.10 is above
    // rc.2.
    const Case cases[] = {
        {"1.2.3", "1.2.4", true},
        {"1.2.3", "1.3.0", true},
        {"1.2.3", "2.0.0", true},
        {"1.2.3", "1.2.3", false},
        {"1.2.3", "1.2.2", false},  // a downgrade is never offered
        {"1.10.0", "1.9.9", false},
        {"1.9.0", "1.10.0", true},  // numbers, not text
        {"1.2.3", "1.2.3+build.7", false},
        {"1.2.3+build.7", "1.2.3", false},
        {"1.2.3-rc.1", "1.2.3", true},
        {"1.2.3", "1.2.3-rc.9", false},
        {"1.2.3-rc.2", "1.2.3-rc.10", true},
        {"1.2.3-alpha", "1.2.3-alpha.1", true},
        {"1.2.3-alpha.beta", "1.2.3-alpha.1", false},  // numeric identifiers rank below alphanumeric ones
        {"1.2.3-beta", "1.2.3-alpha", false},
        {"1.2.3", "v1.2.4", false},
        {"1.2.3", "1.2", false},
        {"1.2.3", "01.2.4", false},
        {"1.2.3", "1.2.4-01", false},
        {"1.2.3", "1.2.4-", false},
        {"1.2.3", "", false},
        {"garbage", "9.9.9", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_newer_release(c.running, c.release), c.update) << c.running << " -> " << c.release;
    }
}

TEST(UpdaterRelease, DownloadAddresses) {
    const std::string folder = "https://updates.quillpost.test/quillpost/updates/linux/releases/1.4.0/";
    struct Case {
        std::string url;
        bool accepted;
    };
    // An explicit default port and a host in capitals still match. The host must match as a whole,
    // so one that merely begins with the expected name is refused. A bare question mark with no
    // query after it is enough for refusal, as is a dot segment that leads out of the version's
    // folder.
    const Case cases[] = {
        {folder + "quillpost", true},
        {"https://updates.quillpost.test:443/quillpost/updates/linux/releases/1.4.0/quillpost", true},
        {"https://UPDATES.quillpost.test/quillpost/updates/linux/releases/1.4.0/quillpost", true},
        {"http://updates.quillpost.test/quillpost/updates/linux/releases/1.4.0/quillpost", false},
        {"https://evil.test/quillpost/updates/linux/releases/1.4.0/quillpost", false},
        {"https://updates.quillpost.test.evil.test/quillpost/updates/linux/releases/1.4.0/q", false},
        {"https://updates.quillpost.test:8443/quillpost/updates/linux/releases/1.4.0/quillpost", false},
        {"https://user@updates.quillpost.test/quillpost/updates/linux/releases/1.4.0/quillpost", false},
        {"https://:pw@updates.quillpost.test/quillpost/updates/linux/releases/1.4.0/quillpost", false},
        {folder + "quillpost?x=1", false},
        {folder + "quillpost?", false},
        {folder + "quillpost#top", false},
        {"https://updates.quillpost.test/quillpost/updates/linux/releases/1.3.0/quillpost", false},
        {"https://updates.quillpost.test/quillpost/updates/linux/releases/1.4.0", false},
        {"https://updates.quillpost.test/quillpost/updates/linux/releases/1.4.0/../1.3.0/quillpost", false},
        {"https://127.0.0.1/quillpost/updates/linux/releases/1.4.0/quillpost", false},
        {"not a url", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_expected_download_address(c.url, kHost, "1.4.0"), c.accepted) << c.url;
    }
}

TEST(UpdaterRelease, NotesAreCutAtCharactersNotBytes) {
    EXPECT_EQ(notes_as_shown(""), "");
    EXPECT_EQ(notes_as_shown(std::string(5000, 'a')), std::string(3000, 'a'));
    std::string wide;
    for (int i = 0; i < 5000; ++i) wide += "\xC3\xA9";  // é
    const std::string shown = notes_as_shown(wide);
    // 3000 characters of two bytes each.
    EXPECT_EQ(shown.size(), 6000u);
    EXPECT_EQ(shown, wide.substr(0, 6000));
    // The four-byte character is the 3000th, so it is kept whole and the cut falls right after it:
    // 2999 + 4 = 3003 bytes remain.
    const std::string mixed = std::string(2999, 'x') + "\xF0\x9F\x93\xAC" + "tail";
    EXPECT_EQ(notes_as_shown(mixed), std::string(2999, 'x') + "\xF0\x9F\x93\xAC");
}

TEST(UpdaterRelease, FeedDocuments) {
    // The feed is put together around the key of the platform the test runs on, so the lookup
    // succeeds whatever that key is.
    const std::string key(platform_key());
    // The second platform entry is an empty object: an incomplete entry for another platform must
    // not spoil the one that is needed.
    auto release = parse_release_feed(R"({"version":"1.4.0","notes":"Fixes","platforms":{")" + key +
                                      R"(":{"url":"https://h/p","signature":"c2ln"},"other":{}}})");
    ASSERT_TRUE(release);
    EXPECT_EQ(release->version, "1.4.0");
    EXPECT_EQ(release->notes, "Fixes");
    EXPECT_EQ(release->url, "https://h/p");
    EXPECT_EQ(release->signature, "c2ln");
    // Notes are optional and read as empty when left out, unlike the version, URL and signature.
    EXPECT_EQ(
        parse_release_feed(R"({"version":"1.4.0","platforms":{")" + key + R"(":{"url":"u","signature":"s"}}})")->notes,
        "");
    // Covers text that is not JSON, the wrong top-level type, a version that is not a string, no
    // platforms, no entry for this platform, and an entry without a signature.
    for (const std::string& bad :
         std::vector<std::string>{"", "[]", "{}", R"({"version":1})", R"({"version":"1.4.0"})",
                                  R"({"version":"1.4.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
                                  R"({"version":"1.4.0","platforms":{")" + key + R"(":{"url":"u"}}})"}) {
        EXPECT_FALSE(parse_release_feed(bad)) << bad;
    }
}

// An Ed25519 key pair made for the test.
struct SigningKey {
    // Key generation allocates the key because the pointer starts out null. The context is only
    // needed while generating and can go before the key does.
    SigningKey() {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(context);
        EVP_PKEY_keygen(context, &key);
        EVP_PKEY_CTX_free(context);
    }
    // The object owns the key. Instances are used in place and never copied, since a copy would
    // hold the same pointer and free it again.
    ~SigningKey() { EVP_PKEY_free(key); }
    std::string public_base64() const {
        // A raw Ed25519 public key is 32 bytes. The length goes in as the room available and comes
        // back as the bytes written.
        std::array<unsigned char, 32> raw{};
        std::size_t length = raw.size();
        EVP_PKEY_get_raw_public_key(key, raw.data(), &length);
        return base64(raw.data(), length);
    }
    std::string sign(std::string_view version, std::string_view package) const {
        // What is signed is a text made from version and package together, not the package alone.
        // That is why a valid signature stops matching when the same bytes are announced under
        // another version.
        const std::string message = signed_release_text(version, std::as_bytes(std::span(package)));
        std::array<unsigned char, 64> signature{};
        std::size_t length = signature.size();
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        // No digest is named because Ed25519 does its own hashing. For the same reason the message
        // is signed in one call and not fed in pieces.
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key);
        EVP_DigestSign(context, signature.data(), &length, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size());
        EVP_MD_CTX_free(context);
        return base64(signature.data(), length);
    }
    static std::string base64(const unsigned char* data, std::size_t length) {
        // Base64 gives 4 characters for each started group of 3 bytes: 44 for a 32-byte key, 88
        // for a 64-byte signature. The extra byte is for the terminating NUL that EVP_EncodeBlock
        // writes; the resize below drops it, as the returned count leaves it out.
        std::string out(4 * ((length + 2) / 3) + 1, '\0');
        const int written =
            EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(length));
        out.resize(static_cast<std::size_t>(written));
        return out;
    }
    EVP_PKEY* key = nullptr;
};

TEST(UpdaterSignature, VerifiesVersionAndPackageTogether) {
    const SigningKey key;
    const SigningKey other;
    const std::string package = "new program bytes";
    // Only a view of package, which must stay alive and unchanged for the checks below.
    const auto bytes = std::as_bytes(std::span(package));
    const std::string signature = key.sign("1.4.0", package);
    EXPECT_TRUE(is_valid_public_key(key.public_base64()));
    EXPECT_TRUE(verify_release_signature(key.public_base64(), signature, "1.4.0", bytes));
    // The same package and signature announced as another version, a changed package, another key.
    EXPECT_EQ(verify_release_signature(key.public_base64(), signature, "1.5.0", bytes).error(),
              SignatureError::BadSignature);
    const std::string changed = "new program bytez";
    EXPECT_EQ(
        verify_release_signature(key.public_base64(), signature, "1.4.0", std::as_bytes(std::span(changed))).error(),
        SignatureError::BadSignature);
    EXPECT_EQ(verify_release_signature(other.public_base64(), signature, "1.4.0", bytes).error(),
              SignatureError::BadSignature);
    // A signature that cannot even be decoded gives the same error as a wrong one, so callers have
    // a single case to handle.
    for (const std::string_view malformed : {"", "not base64!", "c2ln", "c2lnbmF0dXJl==="}) {
        EXPECT_EQ(verify_release_signature(key.public_base64(), malformed, "1.4.0", bytes).error(),
                  SignatureError::BadSignature)
            << malformed;
    }
    EXPECT_FALSE(is_valid_public_key(""));
    EXPECT_FALSE(is_valid_public_key("c2hvcnQ="));
    // An unusable key is told apart from a bad signature. Eight Base64 characters hold at most 6
    // bytes, too few for a key of 32.
    EXPECT_EQ(verify_release_signature("c2hvcnQ=", signature, "1.4.0", bytes).error(), SignatureError::BadKey);
}

// A uniquely named folder that lives as long as the object and is then removed with its contents.
class TempFolder {
  public:
    TempFolder() {
        // A modifiable string is needed because mkdtemp writes the generated name over the X
        // characters in place.
        std::string pattern = (std::filesystem::temp_directory_path() / "quillpost-updater-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ignored;
        // Owner rights are put back first, so the removal also works if a test took them away.
        // Both calls take an error code because an exception must not leave a destructor.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// A file that is missing or cannot be opened reads as an empty string, so a comparison with
// expected content fails instead of throwing.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The stream is a temporary, closed at the end of the statement, so the text is in the file before
// the caller goes on. Existing content is replaced.
void write_file(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(UpdaterInstaller, ReplacesTheBundleWholeAndExecutable) {
    const TempFolder folder;
    const auto bundle = folder.path() / "quillpost";
    write_file(bundle, "old program");
    BundleInstaller installer(bundle, {});
    const std::string package = "new program";
    ASSERT_TRUE(installer.install(std::as_bytes(std::span(package)), "1.4.0"));
    EXPECT_EQ(read_file(bundle), "new program");
    struct stat info {};
    ASSERT_EQ(::stat(bundle.c_str(), &info), 0);
    // The old file was created without execute bits, so 0755 has to come from the installer. The
    // mask drops the file type bits that stat also reports.
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);

    // A program that cannot be replaced (here a folder stands where it is): it stays, and nothing is left behind.
    const auto blocked = folder.path() / "blocked";
    // The inner folder makes the obstacle non-empty and gives the test something whose survival it
    // can check.
    std::filesystem::create_directories(blocked / "inside");
    EXPECT_FALSE(BundleInstaller(blocked, {}).install(std::as_bytes(std::span(package)), "1.5.0"));
    EXPECT_TRUE(std::filesystem::is_directory(blocked / "inside"));
    // The two entries are the bundle from the first half and the blocked folder; a leftover
    // working file would be a third.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 2);
    EXPECT_FALSE(BundleInstaller(folder.path() / "missing" / "quillpost", {})
                     .install(std::as_bytes(std::span(package)), "1.5.0"));
}

// The restart runs a checker in place of the program, from a child holding descriptors without close-on-exec (a
// pipe, a file, one high up): the checker, through the very restart a confirmed update takes, sees only 0, 1 and 2.
TEST(UpdaterInstaller, TheRestartedProgramIsGivenOnlyTheStandardDescriptors) {
    // Declared before the fork, but only the parent ever runs its destructor: the child leaves
    // through exec or _exit, neither of which unwinds the stack. Otherwise the child could delete
    // the folder while the parent still needs it.
    const TempFolder folder;
    const auto seen = folder.path() / "seen";
    // The shell looks at each descriptor by its name in /proc and opens none while it looks.
    const std::string checker =
        "found=''; n=0; while [ $n -lt 1024 ]; do [ -e /proc/$$/fd/$n ] && found=\"$found $n\"; n=$((n+1)); done; "
        "printf '%s\\n' \"$found\" > \"$0\"";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int ends[2];
        // Exit codes tell the outcomes apart: 3 when the preparation failed, 4 when restart
        // returned instead of replacing the process, and 0 when the shell script ran to its end.
        if (::pipe(ends) != 0) ::_exit(3);
        const int file = ::open(seen.c_str(), O_WRONLY | O_CREAT, 0600);
        // dup2 leaves close-on-exec off on the copy, and 200 lies inside the range of 0 to 1023
        // that the script scans.
        if (file < 0 || ::dup2(file, 200) != 200) ::_exit(3);
        // With -c, the shell takes the argument after the script as $0, which is how the script
        // learns where to write its result.
        BundleInstaller installer("/bin/sh", {"-c", checker, seen.string()});
        (void)installer.restart();
        ::_exit(4);
    }
    int status = 0;
    // The shell runs under the child's process id, so waiting for the child also waits for the
    // script to finish writing.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The script puts a space before each number it finds, hence the leading one. The file was
    // created empty earlier, so this text can only come from the script.
    EXPECT_EQ(read_file(seen), " 0 1 2\n");
}

// The windowing side as a test sees it: dialogs answered from a script, menu texts and error lines recorded.
class RecordingUi final : public UpdateUi {
  public:
    // Without a confirm label the dialog is a plain notice: it is recorded with "OK", returns
    // false and uses up no answer. A question takes the next scripted answer, and once the script
    // is empty the answer is no.
    bool show_update_dialog(const std::string& message, const std::optional<std::string>& confirm) override {
        std::lock_guard lock(mutex);
        dialogs.push_back(message);
        confirms.push_back(confirm.value_or("OK"));
        if (!confirm || answers.empty()) return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    // A disabled item is recorded with " [off]" after its text, so one list of strings checks both
    // wording and state.
    void set_update_menu_item(const std::string& text, bool enabled) override {
        std::lock_guard lock(mutex);
        menu.push_back(text + (enabled ? "" : " [off]"));
    }
    void before_install() override {
        std::lock_guard lock(mutex);
        ++prepared;
    }
    void write_error_line(const std::string& line) override {
        std::lock_guard lock(mutex);
        errors.push_back(line);
    }
    // Guards the recordings while callbacks write them. The tests read the fields without it,
    // after the run has returned.
    std::mutex mutex;
    std::deque<bool> answers;
    std::vector<std::string> dialogs;
    std::vector<std::string> confirms;
    std::vector<std::string> menu;
    std::vector<std::string> errors;
    int prepared = 0;
};

// Installs for real into a temporary bundle; a restart is only counted.
class TestInstaller final : public Installer {
  public:
    explicit TestInstaller(std::filesystem::path bundle) : bundle_(std::move(bundle), {}) {}
    std::expected<void, std::string> install(std::span<const std::byte> package, std::string_view version) override {
        return bundle_.install(package, version);
    }
    // Not passed on to bundle_, whose restart would replace the test process itself.
    std::expected<void, std::string> restart() override {
        ++restarts;
        return {};
    }
    int restarts = 0;

  private:
    BundleInstaller bundle_;
};

// A loopback HTTPS update host with its own CA, reached as updates.quillpost.test:443.
class UpdateFlowTest : public ::testing::Test {
  protected:
    // The initializers depend on declaration order: the client's address mapping asks server_ for
    // its port, and the installer needs the folder. The handler captures this but is not called
    // before a test sends its first request, so the release can still be published in the body.
    UpdateFlowTest()
        : certificates_(quillpost::testing::make_test_certificates({std::string(kHost)})),
          server_(certificates_,
                  [this](const quillpost::testing::TestRequest& request) { return reply(request.target); }),
          http_(HttpTestPeer{certificates_.ca_pem,
                             std::string(kHost) + ":443:127.0.0.1:" + std::to_string(server_.port())}),
          installer_(folder_.path() / "quillpost") {
        write_file(folder_.path() / "quillpost", "old program");
        publish("1.4.0", "Faster search.");
    }

    // Both the announced URL and the path the server answers come from here, so the two cannot
    // drift apart.
    static std::string package_path(std::string_view version) { return release_folder(version) + "quillpost"; }

    // Changes the release as a whole under the lock, so the server cannot serve a new version with
    // an old signature. The lock is not recursive: call this without holding mutex_. Redirects set
    // by a test stay in place. For 1.4.0 the package is the text "program 1.4.0".
    void publish(std::string version, std::string notes) {
        std::lock_guard lock(mutex_);
        version_ = version;
        package_ = "program " + version;
        signature_ = key_.sign(version, package_);
        url_ = "https://" + std::string(kHost) + package_path(version);
        notes_ = std::move(notes);
    }

    quillpost::testing::TestReply reply(const std::string& path) {
        if (path == "/probe") {
            // Looked at while the client's connection is open, before it has its answer.
            auto seen = quillpost::testing::connections_seen_by_a_started_program(server_.port());
            // Taken only to store the result, so the mutex is not held during the probe above.
            std::lock_guard lock(mutex_);
            probed_ = std::move(seen);
            return {.raw = http_response(200, {}, "seen")};
        }
        std::lock_guard lock(mutex_);
        // Looked up before the ordinary paths, so an entry here overrides the feed or the package
        // at that path.
        if (auto found = redirects_.find(path); found != redirects_.end())
            return {.raw = http_response(302, {{"Location", found->second}}, "")};
        if (path == "/quillpost/updates/linux/latest.json") {
            // Built anew for each request, so a field changed by a test shows up in the next run.
            // The notes are pasted in without JSON escaping and must therefore contain no quotes,
            // backslashes or line breaks.
            const std::string feed = R"({"version":")" + version_ + R"(","notes":")" + notes_ + R"(","platforms":{")" +
                                     std::string(platform_key()) + R"(":{"url":")" + url_ + R"(","signature":")" +
                                     signature_ + R"("}}})";
            return {.raw = http_response(200, {{"Content-Type", "application/json"}}, feed)};
        }
        // Only the currently published version has a package; the path of another one gets a 404.
        if (path == package_path(version_))
            return {.raw = http_response(200, {{"Content-Type", "application/octet-stream"}}, package_)};
        return {.raw = http_response(404, {}, "")};
    }

    // Runs one complete check on the calling thread, posing as the given version. No value means
    // nothing went wrong, which includes a cancelled update and no update at all; otherwise the
    // result is the message for the user.
    std::optional<std::string> run(bool automatic, std::string running = "1.3.0") {
        return run_update_flow(UpdateConfig{std::string(kHost), key_.public_base64(), std::move(running)}, http_,
                               installer_, ui_, automatic);
    }

    std::string installed() const { return read_file(folder_.path() / "quillpost"); }
    // Takes mutex_ to read the version, so the caller must not hold it. The count covers the whole
    // test, not just the last run.
    std::size_t package_requests() {
        std::lock_guard lock(mutex_);
        return server_.requests(package_path(version_));
    }

    // Members are destroyed in reverse order, so the server goes before the mutex, the release
    // fields and the key that its handler uses. Keep it declared after them, and the client after
    // the server whose port it needs.
    TempFolder folder_;
    SigningKey key_;
    quillpost::testing::TestCertificates certificates_;
    std::mutex mutex_;
    std::string version_, package_, signature_, url_, notes_;
    std::map<std::string, std::string> redirects_;
    std::optional<quillpost::testing::ConnectionsSeen> probed_;
    HttpsTestServer server_;
    CurlUpdateClient http_;
    TestInstaller installer_;
    RecordingUi ui_;
};

TEST_F(UpdateFlowTest, ANewerSignedReleaseInstallsAfterBothConfirmations) {
    ui_.answers = {true, true};
    EXPECT_EQ(run(false), std::nullopt);
    EXPECT_EQ(installed(), "program 1.4.0");
    EXPECT_EQ(installer_.restarts, 1);
    EXPECT_EQ(ui_.prepared, 1);
    ASSERT_EQ(ui_.dialogs.size(), 2u);
    EXPECT_EQ(ui_.dialogs[0], "Quillpost 1.4.0 is available. You have 1.3.0.\n\nFaster search.");
    EXPECT_EQ(ui_.confirms[0], "Download Update");
    EXPECT_EQ(ui_.dialogs[1],
              "Quillpost 1.4.0 is ready to install.\n\nFaster search.\n\nSave any open work before continuing. "
              "Quillpost will close and restart. Your accounts and local data will be kept.");
    EXPECT_EQ(ui_.confirms[1], "Install and Restart");
    // The flow leaves the item disabled at its last step. Putting back the normal, enabled text is
    // the work of UpdateChecker, as the test of its menu texts shows.
    const std::vector<std::string> menu{"Downloading Update\u2026 [off]", "Downloading Update\u2026 100% [off]",
                                        "Update Ready to Install\u2026 [off]", "Installing Update\u2026 [off]"};
    EXPECT_EQ(ui_.menu, menu);
}

TEST_F(UpdateFlowTest, CancelLeavesTheProgramAlone) {
    ui_.answers = {false};
    EXPECT_EQ(run(false), std::nullopt);
    // The download was declined, so the feed was read but the package never asked for.
    EXPECT_EQ(package_requests(), 0u);
    // Now the download is accepted and the installation declined: the package is fetched once, and
    // the file on disk stays as it was.
    ui_.answers = {true, false};
    EXPECT_EQ(run(false), std::nullopt);
    EXPECT_EQ(package_requests(), 1u);
    EXPECT_EQ(installed(), "old program");
    EXPECT_EQ(installer_.restarts, 0);
}

TEST_F(UpdateFlowTest, AnAutomaticCheckDownloadsUnaskedButAsksBeforeInstalling) {
    // One answer is enough because an automatic check skips the download question; it goes
    // straight to the question about installing.
    ui_.answers = {false};
    EXPECT_EQ(run(true), std::nullopt);
    ASSERT_EQ(ui_.dialogs.size(), 1u);
    EXPECT_TRUE(ui_.dialogs[0].starts_with("Quillpost 1.4.0 is ready to install."));
    EXPECT_EQ(installed(), "old program");
    ui_.answers = {true};
    EXPECT_EQ(run(true), std::nullopt);
    EXPECT_EQ(installed(), "program 1.4.0");
}

TEST_F(UpdateFlowTest, TheSameOrALowerVersionIsNoUpdate) {
    EXPECT_EQ(run(false, "1.4.0"), std::nullopt);
    EXPECT_EQ(run(false, "1.5.0"), std::nullopt);
    EXPECT_EQ(run(true, "1.5.0"), std::nullopt);
    // Three runs but two dialogs: an automatic check that finds nothing stays silent. The text
    // names the running version, so 1.5.0 is reported even though the feed offers 1.4.0.
    const std::vector<std::string> dialogs{"Quillpost 1.4.0 is up to date.", "Quillpost 1.5.0 is up to date."};
    EXPECT_EQ(ui_.dialogs, dialogs);
    EXPECT_EQ(package_requests(), 0u);
    EXPECT_EQ(installed(), "old program");
}

TEST_F(UpdateFlowTest, RefusalsNameTheirCause) {
    const std::string unreachable =
        "Could not check for updates on updates.quillpost.test. Check your internet connection and try again. The "
        "update feed may not be available yet.";
    // More answers than needed, because an empty script means no, and a run that ends as a
    // cancellation would return no message to compare.
    ui_.answers = {true, true, true, true, true, true, true, true};

    // A signature made for another package.
    {
        // The inner block ends the lock before the run starts. Held any longer, it would block the
        // server's handler, which needs the same mutex to answer.
        std::lock_guard lock(mutex_);
        signature_ = key_.sign(version_, "something else");
    }
    EXPECT_EQ(run(false), "The update's signature or version could not be verified. Nothing was installed.");
    // A signed older package announced as the new version.
    {
        std::lock_guard lock(mutex_);
        // A genuine signature over these very bytes, but for 1.2.0. The feed announces 1.4.0, so
        // the signed text differs and the check fails.
        signature_ = key_.sign("1.2.0", package_);
    }
    EXPECT_EQ(run(true), "The update's signature or version could not be verified. Nothing was installed.");
    // Publishing again restores a matching signature, so the next refusal can only come from the
    // address.
    publish("1.4.0", "");

    // The package elsewhere.
    {
        std::lock_guard lock(mutex_);
        url_ = "https://elsewhere.test" + package_path("1.4.0");
    }
    EXPECT_EQ(run(false), "The update has an unexpected download address. Nothing was installed.");
    publish("1.4.0", "");

    // Redirects are not followed, neither for the package nor for the feed.
    const std::size_t downloads = package_requests();
    {
        std::lock_guard lock(mutex_);
        // The target is on the expected host, so what fails here is the redirect as such and not a
        // foreign address.
        redirects_[package_path("1.4.0")] = "https://updates.quillpost.test/quillpost/updates/linux/latest.json";
    }
    EXPECT_EQ(run(false), "The update could not be downloaded or verified. Nothing was installed. Please try again.");
    {
        std::lock_guard lock(mutex_);
        redirects_["/quillpost/updates/linux/latest.json"] = "https://updates.quillpost.test" + package_path("1.4.0");
    }
    EXPECT_EQ(run(false), unreachable);
    // The package path was requested once, by the run that got the redirect. Had the client
    // followed the feed's redirect, which points at the package, the count would have risen again.
    EXPECT_EQ(package_requests(), downloads + 1);  // only the refused redirect itself
    EXPECT_EQ(installed(), "old program");
    EXPECT_EQ(installer_.restarts, 0);
}

TEST_F(UpdateFlowTest, SettingsThatCannotWork) {
    // Each unusable setting has its own message: an empty host, a host that cannot form an
    // address, and an empty public key.
    EXPECT_EQ(run_update_flow(UpdateConfig{"", key_.public_base64(), "1.0.0"}, http_, installer_, ui_, false),
              "The updater could not be configured.");
    EXPECT_EQ(run_update_flow(UpdateConfig{"a b", key_.public_base64(), "1.0.0"}, http_, installer_, ui_, false),
              "Invalid update address.");
    EXPECT_EQ(run_update_flow(UpdateConfig{std::string(kHost), "", "1.0.0"}, http_, installer_, ui_, false),
              "The updater could not be started.");
    // A host nobody answers for.
    CurlUpdateClient nowhere(HttpTestPeer{certificates_.ca_pem, std::string(kHost) + ":443:127.0.0.1:1"});
    EXPECT_EQ(run_update_flow(UpdateConfig{std::string(kHost), key_.public_base64(), "1.0.0"}, nowhere, installer_, ui_,
                              false),
              "Could not check for updates on updates.quillpost.test. Check your internet connection and try again. "
              "The update feed may not be available yet.");
    // Our own CA is the only trust root: the system's roots do not vouch for the test server, and the test roots
    // do not vouch for another name.
    CurlUpdateClient system_roots;
    EXPECT_FALSE(system_roots.get(
        HttpGet{"https://127.0.0.1:" + std::to_string(server_.port()) + "/quillpost/updates/linux/latest.json",
                "application/json", std::chrono::seconds(5), 1024, nullptr}));
    // This client trusts the test CA and is led to the same server, but the certificate was issued
    // for the update host only, so the name check is what refuses the connection.
    CurlUpdateClient wrong_name(
        HttpTestPeer{certificates_.ca_pem, "other.test:443:127.0.0.1:" + std::to_string(server_.port())});
    EXPECT_FALSE(wrong_name.get(HttpGet{"https://other.test/quillpost/updates/linux/latest.json", "application/json",
                                        std::chrono::seconds(5), 1024, nullptr}));
}

TEST_F(UpdateFlowTest, OneCheckAtATimeAndHowFailuresAreTold) {
    std::mutex gate_mutex;
    std::condition_variable gate;
    std::vector<std::function<void()>> queued;
    auto ui = std::make_shared<RecordingUi>();
    // The client and installer belong to the fixture, so their shared pointers get deleters that
    // do nothing. Jobs are queued instead of started, which lets the test look at the checker
    // between accepting a request and doing the work.
    UpdateChecker checker(UpdateConfig{std::string(kHost), key_.public_base64(), "1.3.0"},
                          std::shared_ptr<UpdateHttpClient>(&http_, [](auto*) {}),
                          std::shared_ptr<Installer>(&installer_, [](auto*) {}), ui,
                          [&](std::function<void()> job) { queued.push_back(std::move(job)); });
    {
        std::lock_guard lock(mutex_);
        url_ = "https://elsewhere.test/x";
    }
    EXPECT_TRUE(checker.request_update_check(true));
    EXPECT_FALSE(checker.request_update_check(false));  // a manual check while the automatic one runs
    // The refused request queued nothing; a check counts as running from its acceptance, before
    // its job has started.
    ASSERT_EQ(queued.size(), 1u);
    queued[0]();
    EXPECT_FALSE(checker.running());
    // A failed automatic check goes to the error output with a prefix and opens no dialog, whereas
    // the manual one below shows the bare message.
    EXPECT_EQ(ui->errors, std::vector<std::string>{"Automatic Quillpost update check failed: The update has an "
                                                   "unexpected download address. Nothing was installed."});
    EXPECT_TRUE(ui->dialogs.empty());

    // Accepted again, since the finished job cleared the running state even though it failed.
    EXPECT_TRUE(checker.request_update_check(false));
    ASSERT_EQ(queued.size(), 2u);
    queued[1]();
    EXPECT_EQ(ui->dialogs,
              std::vector<std::string>{"The update has an unexpected download address. Nothing was installed."});
    EXPECT_EQ(ui->confirms, std::vector<std::string>{"OK"});
    // Each accepted request switches the item off and its end switches it back on, failure or not.
    // The refused request in between leaves no trace.
    const std::vector<std::string> menu{"Checking for Updates\u2026 [off]", "Check for Updates\u2026",
                                        "Checking for Updates\u2026 [off]", "Check for Updates\u2026"};
    EXPECT_EQ(ui->menu, menu);
}

// The update client's connection is close-on-exec: a program started while an update downloads inherits no
// connection to the update host.
TEST_F(UpdateFlowTest, AProgramStartedDuringADownloadInheritsNoConnection) {
    // The probe is stored before the server answers, so its result is there once this call
    // returns.
    auto got = http_.get(HttpGet{.url = "https://" + std::string(kHost) + "/probe", .body_limit = 100});
    ASSERT_TRUE(got) << got.error().detail;
    EXPECT_EQ(*got, "seen");
    std::lock_guard lock(mutex_);
    ASSERT_TRUE(probed_.has_value());
    // Without exactly one open connection in view, the empty list checked next would prove
    // nothing.
    ASSERT_EQ(probed_->open.size(), 1u) << "the client's connection";
    EXPECT_TRUE(probed_->inherited.empty()) << "descriptor " << probed_->open[0] << " was inherited";
}

TEST_F(UpdateFlowTest, AnUnreachableFeedIsToldInTheInterfaceLanguageWithItsHost) {
    std::vector<std::function<void()>> queued;
    auto ui = std::make_shared<RecordingUi>();
    auto nowhere =
        std::make_shared<CurlUpdateClient>(HttpTestPeer{certificates_.ca_pem, std::string(kHost) + ":443:127.0.0.1:1"});
    // The client here is mapped to a loopback port other than the server's, so the feed request
    // fails and the message about the connection is produced.
    UpdateChecker checker(UpdateConfig{std::string(kHost), key_.public_base64(), "1.3.0"}, nowhere,
                          std::shared_ptr<Installer>(&installer_, [](auto*) {}), ui,
                          [&](std::function<void()> job) { queued.push_back(std::move(job)); });
    (void)apply_language_preference(*contracts::json::parse_json_value(R"({"appearance.language":"de"})"), "en");
    EXPECT_TRUE(checker.request_update_check(false));
    ASSERT_EQ(queued.size(), 1u);
    // Run while German is set. The language is not tied to the checker but shared by the process,
    // so it is set back to English straight after, before the comparison, and later tests find the
    // texts they expect.
    queued[0]();
    (void)apply_language_preference(*contracts::json::parse_json_value(R"({"appearance.language":"en"})"), "en");
    EXPECT_EQ(ui->dialogs, std::vector<std::string>{
                               "Auf updates.quillpost.test konnte nicht nach Updates gesucht werden. Prüfen Sie Ihre "
                               "Internetverbindung und versuchen Sie es erneut. Die Update-Quelle ist möglicherweise "
                               "noch nicht verfügbar."});
}

}  // namespace
}  // namespace quillpost::desktop::updater
