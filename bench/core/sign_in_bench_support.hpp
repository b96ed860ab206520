#pragma once
// What the sign-in benchmarks share: the wait of a valid callback behind silent connections to the loopback
// listener.

#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/test_runtime.hpp"
#include "sign_in/loopback_callback.hpp"

namespace quillpost::bench {

inline int connect_to_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) std::abort();
    return fd;
}

// Seconds from the browser's connection until the listener has judged its redirect to `path` with `query`, behind
// `idle` connections that send nothing. `host` is what the redirect names before ":<port>"; `judge` the provider's
// verdict on the query. Aborts unless the verdict is a code.
template <class Judge>
double callback_behind_idle_connections(std::string_view host, std::string_view path, std::string_view query,
                                        Judge judge, int idle) {
    contracts::fakes::Runtime runtime;
    auto listener = core::sign_in::LoopbackListener::open(runtime.io.get_executor());
    const auto port = listener->port();
    const std::string authority = std::string(host) + ":" + std::to_string(port);
    core::sign_in::CallbackRules rules{authority, "http://" + authority + std::string(path), judge, "ok"};
    std::optional<std::optional<core::sign_in::CallbackOutcome>> outcome;
    runtime.spawn([&]() -> contracts::runtime::Awaitable<void> {
        auto waiting = listener->wait_for_callback(rules, contracts::runtime::system_timers());
        outcome = co_await std::move(waiting);
    });
    std::vector<int> silent;
    for (int i = 0; i < idle; ++i) silent.push_back(connect_to_loopback(port));
    const auto start = std::chrono::steady_clock::now();
    const int valid = connect_to_loopback(port);
    const std::string request =
        "GET " + std::string(path) + "?" + std::string(query) + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
    (void)::send(valid, request.data(), request.size(), MSG_NOSIGNAL);
    if (!runtime.run_until([&] { return outcome.has_value(); }, std::chrono::seconds(60))) std::abort();
    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
    if (!*outcome || (*outcome)->verdict != core::sign_in::CallbackVerdict::Code) std::abort();
    for (int fd : silent) ::close(fd);
    ::close(valid);
    return waited.count();
}

}  // namespace quillpost::bench
