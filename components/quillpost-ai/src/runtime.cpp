/*
 * Starts, checks, reuses and stops the local llama-server process. ensure_local_llm is the main
 * path: under the slot mutex it reuses a running server or starts one, then polls its health and
 * confirms with keyed requests that the answering process is the one it started. LocalServer owns
 * the process and its key file, and releasing it ends both. The slot and its failure count are
 * shared between callers, so they are touched only while the slot mutex is held. Processes are
 * forked by a single permanent thread.
 */
#include "quillpost/ai/runtime.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <cstring>
#include <thread>
#include <vector>

#include "quillpost/ai/texts.hpp"
#include "quillpost/contracts/file_descriptor.hpp"
#include "quillpost/contracts/mutex.hpp"

extern char** environ;

namespace quillpost::ai {

using contracts::CoreError;
using contracts::protocol_core_error;
namespace rt = contracts::runtime;

// ---- LocalServer -------------------------------------------------------------------------------------------------

LocalServer::LocalServer(pid_t pid, std::string api_key, std::filesystem::path key_file,
                         std::filesystem::path model_path, std::uint16_t port)
    : pid_(pid),
      api_key_(std::move(api_key)),
      key_file_(std::move(key_file)),
      model_path_(std::move(model_path)),
      port_(port) {}

// Taking the pid leaves the source with -1, which makes its release a no-op; otherwise its
// destructor would kill the server that now belongs here.
LocalServer::LocalServer(LocalServer&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(other.reaped_),
      api_key_(std::move(other.api_key_)),
      key_file_(std::move(other.key_file_)),
      model_path_(std::move(other.model_path_)),
      port_(other.port_) {}

LocalServer& LocalServer::operator=(LocalServer&& other) noexcept {
    if (this != &other) {
        // Ends the server held so far before its pid is overwritten. The self-assignment test
        // above keeps this from killing the very server being assigned.
        release();
        pid_ = std::exchange(other.pid_, -1);
        reaped_ = other.reaped_;
        api_key_ = std::move(other.api_key_);
        key_file_ = std::move(other.key_file_);
        model_path_ = std::move(other.model_path_);
        port_ = other.port_;
    }
    return *this;
}

LocalServer::~LocalServer() {
    release();
}

// Gives true while the child runs, false once it has ended and nullopt when waitpid fails, which
// leaves each caller to decide how to treat not knowing.
std::optional<bool> LocalServer::running() {
    if (pid_ <= 0 || reaped_) return false;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        // After a successful wait the kernel may give this pid to another process, so release must
        // no longer signal it.
        reaped_ = true;
        return false;
    }
    if (r < 0) return std::nullopt;
    return true;
}

// Can be called repeatedly, since the pid is cleared. It blocks until the killed child is reaped,
// and then removes the key file.
void LocalServer::release() noexcept {
    if (pid_ <= 0) return;
    if (!reaped_) {
        // The whole process group: the server and anything it started.
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        int status = 0;
        // An interrupted wait is repeated, because leaving early would leave a zombie behind.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = -1;
    std::error_code ec;
    std::filesystem::remove(key_file_, ec);
}

// ---- AiRuntime ---------------------------------------------------------------------------------------------------

AiRuntime::AiRuntime(AiRuntimeOptions options)
    : options_(std::move(options)), queue_(rt::FairSemaphore::create(1)), slot_mutex_(rt::FairSemaphore::create(1)) {}

// The slot's server, if any, is released with the runtime: no server outlives it.
AiRuntime::~AiRuntime() = default;

// The order is the order of preference: ensure_local_llm tries the Vulkan build before the CPU
// one.
std::array<std::filesystem::path, 2> llama_server_path(const std::filesystem::path& runtime_dir) {
    return {runtime_dir / "linux-x64-vulkan" / "llama-server", runtime_dir / "linux-x64-cpu" / "llama-server"};
}

bool is_local_runtime_available(const std::filesystem::path& runtime_dir) {
    std::error_code ec;
    for (const auto& candidate : llama_server_path(runtime_dir)) {
        if (std::filesystem::is_regular_file(candidate, ec)) return true;
    }
    return false;
}

// The result goes straight onto the command line, hence text. An unknown tier gets the smallest
// context.
std::string_view context_size_for_tier(std::string_view tier) noexcept {
    if (tier == "A") return "16384";
    if (tier == "B") return "8192";
    return "4096";
}

namespace {

// Binds to port 0 so that the kernel picks a free port, then reads the number back. The socket
// closes on return, which frees the port for the server to bind.
[[nodiscard]] std::expected<std::uint16_t, CoreError> free_loopback_port() {
    contracts::FileDescriptor sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock) return std::unexpected(protocol_core_error(texts::kPortNotAllocated));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(sock.get(), 1) != 0) {
        return std::unexpected(protocol_core_error(texts::kPortNotAllocated));
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0 || bound.sin_port == 0) {
        return std::unexpected(protocol_core_error(texts::kPortNotRead));
    }
    // The kernel reports the port in network byte order.
    return ntohs(bound.sin_port);
}

// Writes two lower-case digits per byte, high half first: 0x3f becomes "3f", and 32 bytes become
// 64 characters.
std::string hex(std::span<const std::byte> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::byte b : bytes) {
        out.push_back(kDigits[static_cast<unsigned>(b) >> 4]);
        out.push_back(kDigits[static_cast<unsigned>(b) & 0xF]);
    }
    return out;
}

// O_EXCL makes this fail when the path already exists, so an old file with other permissions is
// never reused.
bool write_key_file(const std::filesystem::path& path, std::string_view key) {
    // Only this user may read the key: the file hands it to the server and to nobody else.
    contracts::FileDescriptor file(::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file) return false;
    std::string content(key);
    content.push_back('\n');
    std::string_view rest = content;
    // write may take only part of the data, so the loop goes on with the remainder.
    while (!rest.empty()) {
        const ssize_t n = ::write(file.get(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // Closing can still report a failed write, so its result decides the outcome.
    return file.close();
}

// The server's process, started on a thread of its own that lives as long as the program: the kernel ends the
// server with SIGKILL when the thread that started it ends (PR_SET_PDEATHSIG follows the starting thread, not the
// process), so it ends however the program ends, killed included, and never when a caller's thread does.
class ServerSpawner {
  public:
    static ServerSpawner& instance() {
        static ServerSpawner* spawner = new ServerSpawner();  // never destroyed: its thread runs to the end
        return *spawner;
    }

    // Hands the job to the spawner thread and blocks until it is done. The job and its pointers
    // refer to this caller's stack and arguments, so returning earlier would leave the thread with
    // dangling pointers.
    std::optional<pid_t> spawn(const std::filesystem::path& program, const std::vector<std::string>& args) {
        Job job{&program, &args};
        contracts::MutexLock lock(mutex_);
        queue_.push_back(&job);
        wake_.notify_all();
        while (!job.done) lock.wait(done_);
        return job.pid;
    }

  private:
    // Fields are exchanged under the mutex; done is set together with pid, so a waiter that sees
    // done also sees the result.
    struct Job {
        const std::filesystem::path* program;
        const std::vector<std::string>* args;
        std::optional<pid_t> pid;
        bool done = false;
    };

    ServerSpawner() {
        std::thread([this] { run(); }).detach();
    }

    void run() {
        for (;;) {
            Job* job = nullptr;
            {
                contracts::MutexLock lock(mutex_);
                while (queue_.empty()) lock.wait(wake_);
                // Jobs are started one at a time, in the order they were queued.
                job = queue_.front();
                queue_.pop_front();
            }
            // Runs without the mutex, so other callers can queue their jobs during the fork and
            // exec.
            auto pid = start(*job->program, *job->args);
            contracts::MutexLock lock(mutex_);
            job->pid = pid;
            job->done = true;
            // Callers share one condition variable, so all are woken and each checks its own job.
            done_.notify_all();
        }
    }

    // fork and exec with the standard streams on /dev/null, no other descriptor inherited, its own process group,
    // default signal handling, and the environment plus HF_HUB_OFFLINE=1. Between the two only system calls run.
    static std::optional<pid_t> start(const std::filesystem::path& program, const std::vector<std::string>& args) {
        // All strings and pointer arrays are built before the fork. Another thread may hold the
        // allocator's lock at that moment, and a child that allocated memory could then hang.
        std::vector<std::string> env_storage;
        for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
            // An inherited setting is left out, so the variable appears once, with the value added
            // below.
            if (std::strncmp(*e, "HF_HUB_OFFLINE=", 15) != 0) env_storage.emplace_back(*e);
        }
        env_storage.emplace_back("HF_HUB_OFFLINE=1");
        std::vector<char*> envp;
        // Pointers are taken only when the storage is complete, since growing the vector could
        // move the strings.
        for (auto& e : env_storage) envp.push_back(e.data());
        envp.push_back(nullptr);

        std::string program_text = program.string();
        std::vector<std::string> argv_storage;
        // By convention the first argument is the program itself.
        argv_storage.push_back(program_text);
        argv_storage.insert(argv_storage.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_storage) argv.push_back(a.data());
        argv.push_back(nullptr);

        const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int null_out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null_in < 0 || null_out < 0) {
            if (null_in >= 0) ::close(null_in);
            if (null_out >= 0) ::close(null_out);
            return std::nullopt;
        }
        // The child writes why exec failed into this pipe, which closes by itself when exec succeeds.
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) {
            ::close(null_in);
            ::close(null_out);
            return std::nullopt;
        }
        // Read before the fork, so the child can notice that its parent ended before the death
        // signal was set up: getppid then returns something else.
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(report[0]);
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
            ::setpgid(0, 0);
            // The report pipe becomes descriptor 3, closed by a successful exec; every other one above 2 goes.
            if (::dup2(null_in, 0) < 0 || ::dup2(null_out, 1) < 0 || ::dup2(null_out, 2) < 0 ||
                (report[1] != 3 && ::dup2(report[1], 3) < 0) || ::fcntl(3, F_SETFD, FD_CLOEXEC) < 0) {
                ::_exit(127);
            }
            ::syscall(SYS_close_range, 4U, ~0U, 0U);
            struct sigaction plain {};
            plain.sa_handler = SIG_DFL;
            // Ignored signals stay ignored across exec, so each is set back to its default. The
            // call fails for SIGKILL and SIGSTOP, which cannot be changed anyway.
            for (int number = 1; number < NSIG; ++number) ::sigaction(number, &plain, nullptr);
            sigset_t none;
            // The signal mask also survives exec; without an empty one the server could inherit
            // blocked signals.
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execve(program_text.c_str(), argv.data(), envp.data());
            // Saved at once, before another call can overwrite errno.
            const int failure = errno;
            (void)!::write(3, &failure, sizeof failure);
            ::_exit(127);
        }
        ::close(null_in);
        ::close(null_out);
        ::close(report[1]);
        if (pid < 0) {
            ::close(report[0]);
            return std::nullopt;
        }
        int failure = 0;
        ssize_t got = 0;
        // Blocks until the child has replaced itself or given up. The parent's write end is
        // already closed; were it still open, the end of the pipe would never be seen.
        do {
            got = ::read(report[0], &failure, sizeof failure);
        } while (got < 0 && errno == EINTR);
        ::close(report[0]);
        // Bytes in the pipe are the errno of a failed exec. The child is exiting and is reaped
        // here, because the caller gets no pid to wait for.
        if (got > 0) {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            return std::nullopt;
        }
        ::setpgid(pid, pid);  // also here, so the group exists before anyone signals it
        return pid;
    }

    contracts::Mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<Job*> queue_ QUILLPOST_GUARDED_BY(mutex_);
};

std::optional<pid_t> spawn_server(const std::filesystem::path& program, const std::vector<std::string>& args) {
    return ServerSpawner::instance().spawn(program, args);
}

}  // namespace

// Picks a port, creates a key, saves it and starts the server. It returns as soon as the process
// exists; whether the model loads is for wait_until_ready to find out.
std::expected<LocalServer, CoreError> start_local_llm(const std::filesystem::path& program,
                                                      const std::filesystem::path& model_path, std::string_view tier,
                                                      const std::filesystem::path& key_folder,
                                                      contracts::RandomSource& random) {
    auto port = free_loopback_port();
    if (!port) return std::unexpected(port.error());

    std::array<std::byte, 32> raw{};
    // The random source may throw; here that becomes an ordinary error.
    try {
        random.fill(raw);
    } catch (...) {
        return std::unexpected(protocol_core_error(texts::kKeyNotGenerated));
    }
    std::string key = hex(raw);

    // The port in the name keeps servers on different ports apart, for example ai-key-40123.tmp.
    const auto key_file = key_folder / ("ai-key-" + std::to_string(*port) + ".tmp");
    if (!write_key_file(key_file, key)) return std::unexpected(protocol_core_error(texts::kKeyNotSaved));

    // The server receives the path of the key file rather than the key, because command lines can
    // be seen in the process list.
    const std::vector<std::string> args{
        "--model",
        model_path.string(),
        "--host",
        "127.0.0.1",
        "--port",
        std::to_string(*port),
        "--api-key-file",
        key_file.string(),
        "--ctx-size",
        std::string(context_size_for_tier(tier)),
        "--sleep-idle-seconds",
        "600",
        "--reasoning",
        "off",
        "--no-ui",
        "--no-agent",
    };
    auto pid = spawn_server(program, args);
    if (!pid) {
        // No LocalServer owns the key file yet, so it has to be removed by hand.
        std::error_code ec;
        std::filesystem::remove(key_file, ec);
        return std::unexpected(protocol_core_error(texts::kRuntimeNotStarted));
    }
    // From here on the returned object owns the process and the key file.
    return LocalServer(*pid, std::move(key), key_file, model_path, *port);
}

namespace {

// Compares text only, without touching the disk: "models/./a.gguf" equals "models/a.gguf", but
// symbolic links are not resolved.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return a.lexically_normal() == b.lexically_normal();
}

// Stops at 255, so the count fits the eight bits that local_llm_failures returns and cannot wrap
// back to zero.
void count_failure(ServerSlot& slot) {
    if (slot.failures < 255) ++slot.failures;
}

// The process on the port is the one we started: it refuses a request without the key and one with a wrong
// key, answers one with the key, and our child still runs. Between our port probe and the server's own bind
// another local program could have taken the port and answered the health probe.
rt::Awaitable<bool> server_is_ours(AiRuntime& runtime, LocalServer& server) {
    // Each question differs only in its bearer, so a difference in status comes from the key.
    auto ask = [&](std::optional<std::string> bearer) {
        LocalRequest request;
        request.method = "GET";
        request.port = server.port();
        request.path = "/props";
        request.bearer = std::move(bearer);
        request.timeout = kHealthTimeout;
        request.body_limit = 64 * 1024;
        return runtime.http().send(std::move(request));
    };
    auto unkeyed = co_await ask(std::nullopt);
    if (!unkeyed || unkeyed->status != 401) co_return false;
    // Not the key itself, so that a stranger that accepts any key never learns the real one.
    std::array<std::byte, 32> decoy_raw{};
    runtime.random().fill(decoy_raw);
    auto decoy_key = hex(decoy_raw);
    auto decoy = co_await ask(std::move(decoy_key));
    if (!decoy || decoy->status != 401) co_return false;
    // The real key is sent last, only after both refusals.
    auto keyed = co_await ask(server.api_key());
    if (!keyed || keyed->status < 200 || keyed->status > 299) co_return false;
    // Not knowing whether the child runs counts as no here, unlike in wait_until_ready.
    co_return server.running().value_or(false);
}

enum class Readiness { Ready, GaveUp };

// Polls until the server is ready, its process has ended or the time limit has passed. The limit
// is tested between rounds, so a probe already under way can run past it.
rt::Awaitable<Readiness> wait_until_ready(AiRuntime& runtime, LocalServer& server) {
    auto& timers = runtime.timers();
    const auto started = timers.clock().steady_now();
    for (;;) {
        const auto now = timers.clock().steady_now();
        if (now >= started && now - started >= kReadinessLimit) co_return Readiness::GaveUp;
        // A failed question about the process counts as running: the health probe decides.
        if (!server.running().value_or(true)) co_return Readiness::GaveUp;
        LocalRequest probe;
        probe.method = "GET";
        probe.port = server.port();
        probe.path = "/health";
        probe.timeout = kHealthTimeout;
        probe.body_limit = 64 * 1024;
        auto answer = co_await runtime.http().send(std::move(probe));
        if (answer && answer->status >= 200 && answer->status <= 299) {
            // A healthy answer from a process that fails the identity check ends the wait at once,
            // since asking again would reach the same stranger.
            co_return (co_await server_is_ours(runtime, server)) ? Readiness::Ready : Readiness::GaveUp;
        }
        // No answer, or a status outside 2xx, is normal while the model loads, so it leads to
        // another round.
        co_await timers.sleep_for(kHealthPause);
    }
}

}  // namespace

rt::Awaitable<std::expected<ServerEndpoint, CoreError>> ensure_local_llm(std::shared_ptr<AiRuntime> runtime,
                                                                         std::filesystem::path model_path,
                                                                         std::string tier) {
    // Held through the whole start, so a second caller waits and then finds the server running
    // instead of starting another.
    auto held = co_await runtime->slot_mutex()->acquire();
    ServerSlot& slot = runtime->slot_unguarded();
    if (slot.server) {
        if (slot.server->running().value_or(false)) {
            if (same_path(slot.server->model_path(), model_path)) {
                co_return ServerEndpoint{slot.server->port(), slot.server->api_key()};
            }
            // A different model needs a new server. This is an intended change and does not count
            // as a failure.
            slot.server.reset();
        } else {
            // The server ended by itself, or its state could not be read; either way it is
            // replaced and counted.
            slot.server.reset();
            count_failure(slot);
        }
    }
    // Tested after the reuse above, so a running server is still handed out when the limit has
    // been reached.
    if (slot.failures >= kMaxServerFailures) {
        co_return std::unexpected(protocol_core_error(texts::kRuntimeStoppedRepeatedly));
    }
    std::error_code ec;
    for (const auto& candidate : llama_server_path(runtime->runtime_dir())) {
        if (!std::filesystem::is_regular_file(candidate, ec)) continue;
        auto started = start_local_llm(candidate, model_path, tier, runtime->data_dir(), runtime->random());
        // A failed start ends the search; only a server that started but did not become ready
        // leads to the next candidate.
        if (!started) co_return std::unexpected(started.error());
        // Stored before the wait, so the slot already owns the process while this coroutine is
        // suspended.
        slot.server.emplace(std::move(*started));
        if (co_await wait_until_ready(*runtime, *slot.server) == Readiness::Ready) {
            co_return ServerEndpoint{slot.server->port(), slot.server->api_key()};
        }
        // Ends this server before the next candidate starts, so two do not hold the model in
        // memory together.
        slot.server.reset();
    }
    // One count for the whole round, whether both builds failed or neither file was found.
    count_failure(slot);
    co_return std::unexpected(protocol_core_error(texts::kRuntimeCouldNotLoad));
}

// Waits for a start in progress to finish, then ends the server. The failure count stays as it
// was, and a later ensure_local_llm can start a new one.
rt::Awaitable<void> stop_local_llm(std::shared_ptr<AiRuntime> runtime) {
    auto held = co_await runtime->slot_mutex()->acquire();
    runtime->slot_unguarded().server.reset();
}

rt::Awaitable<void> shutdown_local_llm(std::shared_ptr<AiRuntime> runtime) {
    auto held = co_await runtime->slot_mutex()->acquire();
    // The slot is emptied first, and the server is then ended while the mutex is still held.
    std::optional<LocalServer> taken = std::exchange(runtime->slot_unguarded().server, std::nullopt);
    taken.reset();
}

// Reads under the mutex, so it also waits while a server is being started.
rt::Awaitable<std::uint8_t> local_llm_failures(std::shared_ptr<AiRuntime> runtime) {
    auto held = co_await runtime->slot_mutex()->acquire();
    co_return runtime->slot_unguarded().failures;
}

}  // namespace quillpost::ai
