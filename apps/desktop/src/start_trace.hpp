#pragma once
// The start's steps, timed for the window bench: with QUILLPOST_START_TRACE set in the environment, each step is one
// line on the standard error stream, "quillpost-start <epoch ms> <step>"; without it nothing is written.

#include <string_view>

namespace quillpost::desktop {

// True when the start is traced; read once.
[[nodiscard]] bool start_traced();

// Writes the step's line when the start is traced.
void trace_start(std::string_view step);

// The first page requests and their answers, by command name: the commands the first screen waits on. Later
// requests are left out, so a long session does not fill the stream.
void trace_start_request(std::string_view what, std::string_view command);

}  // namespace quillpost::desktop
