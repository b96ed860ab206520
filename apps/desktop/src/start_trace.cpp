#include "start_trace.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "quillpost/contracts/clock.hpp"

namespace quillpost::desktop {

namespace {

// Requests and answers traced in all: the first screen asks for a dozen or so.
constexpr int kTracedRequestLines = 80;
std::atomic<int> traced_request_lines{0};

}  // namespace

bool start_traced() {
    static const bool traced = [] {
        const char* value = std::getenv("QUILLPOST_START_TRACE");
        return value != nullptr && *value != '\0';
    }();
    return traced;
}

void trace_start(std::string_view step) {
    if (!start_traced()) return;
    const auto since_epoch = contracts::system_clock().now().time_since_epoch();
    const double ms = std::chrono::duration<double, std::milli>(since_epoch).count();
    // One write per line, so lines of two threads never interleave.
    std::fprintf(stderr, "quillpost-start %.3f %.*s\n", ms, static_cast<int>(step.size()), step.data());
}

void trace_start_request(std::string_view what, std::string_view command) {
    if (!start_traced() || traced_request_lines.fetch_add(1) >= kTracedRequestLines) return;
    std::string step(what);
    step += ' ';
    step += command;
    trace_start(step);
}

}  // namespace quillpost::desktop
