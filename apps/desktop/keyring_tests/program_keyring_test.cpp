// The real program keeps passwords in the keyring across restarts: an IMAP account is added with its password on
// a data folder, then the program is started on that folder twice, under a private X server and with gnome-keyring
// on a private bus. Each time its scheduler reads the password and goes on to the account's server; with the entry
// gone from the keyring the same start stops short of the server and asks for a sign-in instead. Without a keyring
// it still runs; a signalled end is an orderly one; and FIFOs planted where it keeps its files hold neither its start
// nor its quit.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "keyring_peer.hpp"
#include "quillpost/core/accounts.hpp"
#include "quillpost/core/credential_vault.hpp"
#include "quillpost/store/open_store.hpp"
#include "quillpost/store/store.hpp"
#include "quillpost/testing/planted_files.hpp"
#include "support.hpp"

#ifndef QUILLPOST_PROGRAM
#error "the test target defines QUILLPOST_PROGRAM"
#endif

extern char** environ;

namespace quillpost::core::testing {
namespace {

// A loopback server that counts the connections made to it; it greets each with a line of plain text and hangs up
// (no TLS: a sign-in gets no further, and the program retries later).
class PlainTextServer {
  public:
    PlainTextServer() : acceptor_(io_, {boost::asio::ip::address_v4::loopback(), 0}) {
        thread_ = std::thread([this] {
            while (!stopping_) {
                boost::system::error_code failed;
                boost::asio::ip::tcp::socket socket(io_);
                acceptor_.accept(socket, failed);
                if (failed || stopping_) continue;
                ++accepted;
                boost::asio::write(socket, boost::asio::buffer(std::string_view("* OK not encrypted\r\n")), failed);
            }
        });
    }
    ~PlainTextServer() {
        stopping_ = true;
        boost::system::error_code ignored;
        boost::asio::ip::tcp::socket wake(io_);
        wake.connect(acceptor_.local_endpoint(), ignored);
        thread_.join();
    }
    int port() const { return acceptor_.local_endpoint().port(); }
    std::atomic<int> accepted{0};

  private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Child {
  public:
    Child(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
          posix_spawn_file_actions_t* files = nullptr) {
        std::vector<char*> argv;
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        // The given variables replace the inherited ones of the same name.
        std::vector<std::string> merged(environment);
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view inherited(*entry);
            const auto name = inherited.substr(0, inherited.find('=') + 1);
            if (std::none_of(environment.begin(), environment.end(),
                             [&](const std::string& given) { return given.starts_with(name); }))
                merged.emplace_back(inherited);
        }
        std::vector<char*> envp;
        for (auto& entry : merged) envp.push_back(entry.data());
        envp.push_back(nullptr);
        if (::posix_spawnp(&pid_, argv[0], files, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    }
    ~Child() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool started() const { return pid_ > 0; }
    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    void signal(int number) const {
        if (pid_ > 0) ::kill(pid_, number);
    }
    // True once the process has ended within `limit` (it is then reaped).
    bool ended_within(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

  private:
    pid_t pid_ = -1;
};

// A private X server; its display number is read from the pipe it writes it to.
class XServer {
  public:
    XServer() {
        int pipe_ends[2];
        if (::pipe(pipe_ends) != 0) return;
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addclose(&files, pipe_ends[0]);
        posix_spawn_file_actions_adddup2(&files, pipe_ends[1], 3);
        posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
        server_.emplace(
            std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
            std::vector<std::string>{}, &files);
        posix_spawn_file_actions_destroy(&files);
        ::close(pipe_ends[1]);
        std::string number;
        char c = 0;
        while (::read(pipe_ends[0], &c, 1) == 1 && c != '\n') number.push_back(c);
        ::close(pipe_ends[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    const std::optional<std::string>& display() const { return display_; }

  private:
    std::optional<Child> server_;
    std::optional<std::string> display_;
};

// The account's status as the program stored it ("error: <detail>", "auth_required", ...); none while it is still
// the "offline" it starts from. Read-only beside the program.
std::optional<std::string> stored_status(const std::filesystem::path& database, LocalId account) {
    sqlite3* db = nullptr;
    std::optional<std::string> detail;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(
                db,
                "SELECT status || coalesce(': ' || status_detail, '') FROM accounts WHERE id=?1 AND status<>'offline'",
                -1, &statement, nullptr) == SQLITE_OK) {
            sqlite3_bind_int64(statement, 1, account.value());
            if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_type(statement, 0) == SQLITE_TEXT)
                detail = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return detail;
}

class ProgramKeyring : public ::testing::Test {
  protected:
    // Starts the program on the data folder until it either opens a connection to the account's server (answered
    // as "connected") or stores a status for the account without one (answered as that status).
    std::optional<std::string> start_program_once(LocalId account, const std::string& bus_address = {}) {
        {
            auto store = store::open_store(profile());
            EXPECT_TRUE(store);
            if (!store) return std::nullopt;
            execute(**store, "UPDATE accounts SET status='offline', status_detail=NULL WHERE id=?1", {account.value()});
        }
        XServer x;
        if (!x.display()) {
            ADD_FAILURE() << "Xvfb did not start";
            return std::nullopt;
        }
        const auto home = data.path() / "home";
        std::filesystem::create_directories(home);
        Child program({QUILLPOST_PROGRAM},
                      {"DISPLAY=" + *x.display(), "QUILLPOST_DATA_DIR=" + data.path().string(), "HOME=" + home.string(),
                       "XDG_CONFIG_HOME=" + (home / "config").string(), "XDG_CACHE_HOME=" + (home / "cache").string(),
                       "NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory", "LANG=C.UTF-8",
                       "DBUS_SESSION_BUS_ADDRESS=" + (bus_address.empty() ? std::string(std::getenv("DBUS_SESSION_BUS_ADDRESS")) : bus_address)});
        EXPECT_TRUE(program.started());
        const auto database = profile() / store::kDatabaseFileName;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        const int connections = server.accepted.load();
        while (std::chrono::steady_clock::now() < end && program.running()) {
            if (server.accepted.load() > connections) return "connected";
            if (auto status = stored_status(database, account)) {
                // A status is stored while the program keeps running: nothing ended it.
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                if (!program.running()) ADD_FAILURE() << "the program ended after storing " << *status;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << (program.running() ? "the program stored no status for the account" : "the program ended");
        return std::nullopt;
    }
    // Ann's IMAP account on the counting server, added through the Core with `user`'s password kept in `vault`; its
    // id and the name of its credential entry.
    std::optional<std::pair<LocalId, std::string>> add_ann(std::shared_ptr<contracts::CredentialStore> vault,
                                                           const std::string& user,
                                                           std::optional<contracts::SyncWindow> window = {}) {
        Runtime runtime;
        const CoreRuntime where{runtime.pool.get_executor(), runtime.io.get_executor(), nullptr, nullptr};
        CoreServices services;
        services.vault = std::move(vault);
        auto core = await_on(runtime, start_core_services(profile(), where, std::move(services)));
        if (!core) {
            ADD_FAILURE() << core.error().message;
            return std::nullopt;
        }
        contracts::AccountSettings settings;
        settings.kind = contracts::AccountKind::Imap;
        settings.email = "ann@example.test";
        settings.display_name = "Ann";
        settings.colour = "#0078d4";
        if (window) settings.sync_window = *window;
        const auto port = std::to_string(server.port());
        settings.endpoints = {{"imap_url", "imaps://127.0.0.1:" + port}, {"smtp_url", "smtps://127.0.0.1:" + port}};
        auto added = await_on(runtime, add_account(*core, settings, contracts::CredentialsPassword{user, "secret"}));
        if (!added) {
            ADD_FAILURE() << added.error().message;
            return std::nullopt;
        }
        return std::pair{added->id, added->credential_ref.value_or("")};
    }
    std::filesystem::path profile() const { return data.path() / "profile-default"; }

    TempDir data;
    PlainTextServer server;
};

TEST_F(ProgramKeyring, PasswordsOutliveRestarts) {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "no Xvfb";
    auto vault = secret_service_vault();
    const auto added = add_ann(vault, "ann@example.test", contracts::SyncWindowDays{30});
    ASSERT_TRUE(added);
    const auto [account, entry] = *added;

    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        // The password was read: the program went on to the server.
        EXPECT_EQ(start_program_once(account), std::optional<std::string>("connected"));
        auto kept = vault->load(entry);
        ASSERT_TRUE(kept) << kept.error().message;
        EXPECT_EQ(*kept,
                  std::optional<std::string>(R"({"version":1,"username":"ann@example.test","password":"secret"})"));
    }

    // The same start without the entry: what the status shows depends on the password, not on the server alone.
    ASSERT_TRUE(vault->remove(entry));
    EXPECT_EQ(start_program_once(account), std::optional<std::string>("auth_required"));
}

// A desktop without a Secret Service: the program starts, stays up and tells, for the account whose password it
// cannot read, that the keychain refused; it never goes to the server without the password.
TEST_F(ProgramKeyring, WithoutAKeyringTheProgramRunsAndSaysItCannotReadPasswords) {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "no Xvfb";
    const auto added = add_ann(secret_service_vault(), "ann");
    ASSERT_TRUE(added);
    const LocalId account = added->first;
    // A second bus, without the keyring, for the program alone; this process keeps its own.
    const std::string own_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    KeyringPeer bus_only(false);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", own_bus.c_str(), 1);
    EXPECT_EQ(start_program_once(account, bus_only.bus_address()),
              std::optional<std::string>("error: Could not read credentials from the OS keychain"));
    EXPECT_EQ(server.accepted.load(), 0);
}

// However the program is asked to end (a kill, Ctrl+C, the terminal or session going away), it ends in order and
// takes the agent discovery file with it: no agent finds a "bridge.json" of a program that is gone.
TEST_F(ProgramKeyring, EverySignalledEndRemovesTheAgentDiscoveryFile) {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "no Xvfb";
    const auto discovery = profile() / "agent-access" / "bridge.json";
    for (const int ending : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(ending);
        XServer x;
        ASSERT_TRUE(x.display());
        const auto home = data.path() / "home";
        std::filesystem::create_directories(home);
        Child program({QUILLPOST_PROGRAM},
                      {"DISPLAY=" + *x.display(), "QUILLPOST_DATA_DIR=" + data.path().string(), "HOME=" + home.string(),
                       "XDG_CONFIG_HOME=" + (home / "config").string(), "XDG_CACHE_HOME=" + (home / "cache").string(),
                       "NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory", "LANG=C.UTF-8"});
        ASSERT_TRUE(program.started());
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end && program.running() && !std::filesystem::exists(discovery))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(std::filesystem::exists(discovery)) << "the program published no discovery file";
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // its main loop runs
        program.signal(ending);
        ASSERT_TRUE(program.ended_within(std::chrono::seconds(20)));
        EXPECT_FALSE(std::filesystem::exists(discovery));
    }
}


// FIFOs where the program keeps its log, its window size and its AI choices: it starts (its agent bridge publishes
// its discovery file) and a quit, which saves the window size, ends it at once, each FIFO left as it was. A FIFO
// where its database's log or rollback journal goes, or where its folder lock goes (without which a second program
// could run on the same folder), ends the start with an error instead of holding it.
TEST_F(ProgramKeyring, FifosWhereTheProgramKeepsItsFilesHoldNeitherItsStartNorItsQuit) {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "no Xvfb";
    const auto home = data.path() / "home";
    std::filesystem::create_directories(home);
    auto start = [&](const XServer& x) {
        return std::make_unique<Child>(
            std::vector<std::string>{QUILLPOST_PROGRAM},
            std::vector<std::string>{"DISPLAY=" + *x.display(), "QUILLPOST_DATA_DIR=" + data.path().string(),
                                     "HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                                     "XDG_CACHE_HOME=" + (home / "cache").string(), "NO_AT_BRIDGE=1",
                                     "GSETTINGS_BACKEND=memory", "LANG=C.UTF-8"});
    };
    const std::vector<std::filesystem::path> kept_going = {
        data.path() / "logs" / "quillpost.log", data.path() / "window-size.json",
        data.path() / "window-size.json.tmp",   profile() / "models" / "state.json",
        profile() / "models" / "state.json.tmp"};
    for (const auto& path : kept_going) quillpost::testing::plant(path, quillpost::testing::Planted::Fifo);
    {
        XServer x;
        ASSERT_TRUE(x.display());
        auto program = start(x);
        ASSERT_TRUE(program->started());
        const auto discovery = profile() / "agent-access" / "bridge.json";
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (std::chrono::steady_clock::now() < end && program->running() && !std::filesystem::exists(discovery))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(std::filesystem::exists(discovery)) << "the program never became ready";
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        program->signal(SIGTERM);
        ASSERT_TRUE(program->ended_within(std::chrono::seconds(20))) << "the quit was held";
    }
    for (const auto& path : kept_going) {
        EXPECT_EQ(std::filesystem::status(path).type(), std::filesystem::file_type::fifo) << path;
        std::filesystem::remove(path);
    }

    auto database = [&](const char* suffix) {
        auto path = profile() / store::kDatabaseFileName;
        path += suffix;
        return path;
    };
    for (const auto& path : {database("-wal"), database("-journal"), data.path() / "quillpost.lock"}) {
        SCOPED_TRACE(path.string());
        quillpost::testing::plant(path, quillpost::testing::Planted::Fifo);
        XServer x;
        ASSERT_TRUE(x.display());
        // The refusal is said on stderr (and in the window that stays until it is closed); the program opened
        // nothing on the folder, so its agents' server never published its discovery file.
        const auto said = data.path() / "stderr.txt";
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 2, said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        Child program({QUILLPOST_PROGRAM},
                      {"DISPLAY=" + *x.display(), "QUILLPOST_DATA_DIR=" + data.path().string(), "HOME=" + home.string(),
                       "XDG_CONFIG_HOME=" + (home / "config").string(), "XDG_CACHE_HOME=" + (home / "cache").string(),
                       "NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory", "LANG=C.UTF-8"},
                      &files);
        posix_spawn_file_actions_destroy(&files);
        ASSERT_TRUE(program.started());
        const auto refused = [&] {
            return read_file(said).find("Quillpost desktop could not build") != std::string::npos;
        };
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (std::chrono::steady_clock::now() < end && program.running() && !refused())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(refused()) << "the start was held: " << read_file(said);
        program.signal(SIGTERM);
        EXPECT_TRUE(program.ended_within(std::chrono::seconds(20))) << "the refusal's window held the quit";
        EXPECT_FALSE(std::filesystem::exists(profile() / "agent-access" / "bridge.json"));
        std::filesystem::remove(path);
    }
}

}  // namespace
}  // namespace quillpost::core::testing
