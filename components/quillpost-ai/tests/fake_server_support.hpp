/*
 * Builds a temporary profile in which symlinks to the fake server take the place of the real
 * builds, and an AiRuntime that starts and calls it over local HTTP. A test and the server process
 * communicate through files in the models folder: the test writes the control file, and the server
 * appends to the request log and pid file that the accessors read back. The server looks for these
 * files beside its model, so a model used with them must lie directly in that folder. Coroutines
 * run on the test runtime through await, which the destructor also uses to shut the server down.
 */
#pragma once
// The local inference server side of the tests: a runtime folder whose candidate builds are the fake server
// (tests/fakes/fake_llama_server.cpp), its control file and request log, and a way to await a coroutine.

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ai_test_support.hpp"
#include "fakes/test_runtime.hpp"
#include "quillpost/ai/http_local.hpp"
#include "quillpost/ai/runtime.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/runtime/timers.hpp"

namespace quillpost::ai::testing {

enum class Builds { CpuOnly, GpuAndCpu, None };

// Member order matters: the paths are built from the profile, and the runtime, whose HTTP client
// uses the executor of rt, is declared after rt and so released before it.
struct FakeServerWorld {
    TempDir profile;
    std::filesystem::path runtime_dir = profile.path() / "ai-runtime";
    std::filesystem::path models = profile.path() / "models";
    contracts::fakes::Runtime rt{4};
    std::shared_ptr<AiRuntime> runtime;

    explicit FakeServerWorld(Builds builds = Builds::CpuOnly) {
        std::filesystem::create_directories(models);
        const auto candidates = llama_server_path(runtime_dir);
        // Candidate 0 is the GPU build and candidate 1 the CPU build. A build that is not
        // installed simply has no file at its path.
        if (builds == Builds::GpuAndCpu) install(candidates[0]);
        if (builds != Builds::None) install(candidates[1]);
        AiRuntimeOptions options;
        options.runtime_dir = runtime_dir;
        options.data_dir = profile.path();
        options.http = make_local_http(make_local_server_client(), rt.pool.get_executor());
        options.timers = &contracts::runtime::system_timers();
        options.random = &contracts::system_random();
        runtime = std::make_shared<AiRuntime>(std::move(options));
    }
    ~FakeServerWorld();

    static void install(const std::filesystem::path& at) {
        std::filesystem::create_directories(at.parent_path());
        // create_symlink throws if the path already exists, so each candidate can be installed
        // once per profile.
        std::filesystem::create_symlink(QUILLPOST_AI_FAKE_SERVER, at);
    }

    std::filesystem::path model(const std::string& name = "m.gguf") {
        const auto path = models / name;
        // An existing file is kept, so bytes a test wrote itself are not replaced. The fake only
        // checks that the model is readable.
        if (!std::filesystem::exists(path)) write_file(path, "GGUF fake model");
        return path;
    }

    // Pass the whole configuration each time. The fake reads it again at every request, so changes
    // need no restart, except exit_if_program_contains, which is read only at start.
    void control(std::string_view json) { write_file(models / "fake-control.json", json); }

    // The requests the fake received, in order, each as a parsed JSON object.
    std::vector<contracts::JsonValue> requests() const {
        std::vector<contracts::JsonValue> out;
        std::istringstream lines(read_file(models / "fake-requests.jsonl"));
        std::string line;
        while (std::getline(lines, line)) {
            // Lines that do not parse are skipped, such as one the server is still writing. Health
            // checks and requests refused with 401 are in the log as well.
            if (auto v = contracts::json::parse_json_value(line)) out.push_back(std::move(*v));
        }
        return out;
    }
    // One entry per started process, in start order. The fake writes its id before it binds the
    // port, so a process that then fails to bind is counted too.
    std::vector<pid_t> pids() const {
        std::vector<pid_t> out;
        std::istringstream lines(read_file(models / "fake-pids"));
        pid_t pid = 0;
        while (lines >> pid) out.push_back(pid);
        return out;
    }

    // Runs the coroutine on the test runtime to its end.
    template <class Make>
    auto await(Make make, std::chrono::seconds limit = std::chrono::seconds(60)) {
        using A = decltype(make());
        using T = typename A::value_type;
        // The optional marks completion and spares the result type a default constructor. It
        // cannot hold void, so an awaited coroutine must return a value.
        std::optional<T> result;
        rt.spawn([&]() -> contracts::runtime::Awaitable<void> { result.emplace(co_await make()); });
        rt.run_until([&] { return result.has_value(); }, limit);
        return std::move(*result);
    }

    std::expected<ServerEndpoint, contracts::CoreError> ensure(const std::filesystem::path& model_path,
                                                               std::string tier = "C") {
        return await([&] { return ensure_local_llm(runtime, model_path, tier); });
    }
    std::uint8_t failures() {
        return await([&] { return local_llm_failures(runtime); });
    }
};

// No server may outlive a test.
inline FakeServerWorld::~FakeServerWorld() {
    if (!runtime) return;
    // Shutdown yields nothing to wait for, so the wrapper returns a dummy int for await to store.
    await([&]() -> contracts::runtime::Awaitable<int> {
        co_await shutdown_local_llm(runtime);
        co_return 0;
    });
}

inline bool process_alive(pid_t pid) {
    // Signal 0 only tests whether the process exists and may be signalled. A child that has exited
    // but has not been reaped still counts as alive.
    return ::kill(pid, 0) == 0;
}

// A missing key, a JSON null and a value that is not a string all give "<null>", so a request
// without an authorization header can be told from one with an empty header.
inline std::string text_of(const contracts::JsonValue& request, std::string_view key) {
    const auto* v = request.find(key);
    return v != nullptr && v->if_string() != nullptr ? *v->if_string() : std::string("<null>");
}

}  // namespace quillpost::ai::testing
