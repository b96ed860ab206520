#pragma once
// The program's own log: one line per event, "<UTC seconds> <area> <what>", in "quillpost.log" of the folder it is
// opened on (the data folder's "logs"), rotated at `kProgramLogRotation` bytes with one previous generation kept
// as "quillpost.previous.log". Until it is opened, and when the file cannot be written, events go nowhere: the log
// never fails its caller. Thread-safe.
//
// Callers write fixed texts, error codes and local identifiers only: never a secret, an address, a server's own
// words or any text of a message, so that a log attached to a report gives nothing of the user away.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "quillpost/contracts/clock.hpp"

namespace quillpost::contracts {

inline constexpr std::uintmax_t kProgramLogRotation = 262'144;
inline constexpr std::string_view kProgramLogName = "quillpost.log";
inline constexpr std::string_view kPreviousProgramLogName = "quillpost.previous.log";

// Starts writing into `folder` (created when missing), timed by `clock`, which must outlive the log's use.
void open_program_log(const std::filesystem::path& folder, const Clock& clock);
// Stops writing; later events go nowhere.
void close_program_log();
// One event. Line breaks and other control characters in either text become spaces.
void log_event(std::string_view area, std::string_view what);

// A log file of its own, kept like the program's: appended to, and renamed to `previous_name` (one generation
// kept) once it holds `rotation` bytes.
struct RotatedLog {
    std::string_view name;
    std::string_view previous_name;
    std::uintmax_t rotation = 0;
};

// Appends `line` to `log` in `folder` (made private when missing). Only a regular file is written: whatever else
// stands at the log's name is refused at once (`RegularFileError::NotARegularFile`), and the error is answered,
// never raised.
std::error_code append_rotated_line(const std::filesystem::path& folder, const RotatedLog& log, std::string_view line);

}  // namespace quillpost::contracts
