#pragma once
// The agent directory and its files, the per-run server key and the server identity proof.
//
// The desktop application and every stdio bridge find each other through "bridge.json" in the agent directory; a
// bridge checks, before it hands a token over, that the process behind the advertised port holds this run's key.
//
// File rules (POSIX): the directory is mode 0700, every file the server writes is created O_EXCL|O_NOFOLLOW with
// mode 0600, owner and type are read with lstat and must be this user's own regular file (or directory); a
// symbolic link in place of a directory or file is refused, never followed.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/json/traits.hpp"

namespace quillpost::agents {

// A failure of the agent files: one of the texts below, or the system's error of the call that failed.
struct AgentFileError {
    std::string message;
    std::error_code code;  // the system's error where one caused it, else empty
    friend bool operator==(const AgentFileError&, const AgentFileError&) = default;
};

inline constexpr std::string_view kDiscoveryFileName = "bridge.json";
inline constexpr std::string_view kAgentDirectoryName = "agent-access";
// The largest discovery file read.
inline constexpr std::uintmax_t kDiscoveryFileLimit = 4096;

// The content of "bridge.json".
struct Discovery {
    std::uint8_t version = 1;
    std::uint16_t port = 0;
    std::string server_key;
    friend bool operator==(const Discovery&, const Discovery&) = default;
};
QUILLPOST_RECORD(Discovery, (version, port, server_key))

// 32 bytes of the random source as 64 lower-case hexadecimal characters; the server key, the bridge's challenges,
// grant ids and connection tokens. Does not fail: the system source stops the process when the kernel has no
// randomness to give, as nothing secure could be made without it.
[[nodiscard]] std::expected<std::string, AgentFileError> random_hex_key(
    contracts::RandomSource& random = contracts::system_random());

// SHA-256 over the fixed proof label, the key text and the challenge text, as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string agent_server_proof(std::string_view server_key, std::string_view challenge);

// True when both texts are equal; the time taken depends on their lengths only.
[[nodiscard]] bool equal_in_constant_time(std::string_view a, std::string_view b) noexcept;

// Keys and tokens: exactly 64 hexadecimal digits, either case.
[[nodiscard]] bool is_hex_key(std::string_view key) noexcept;

// The discovery file's exact text: {"version":1,"port":N,"server_key":"..."} without any whitespace.
[[nodiscard]] std::string encode_discovery(const Discovery& discovery);

// Reads "bridge.json" strictly: absolute path, not a link, a regular file of at most 4096 bytes, exactly the
// three members once each, version 1, port not 0, a key of 64 hexadecimal digits.
[[nodiscard]] std::expected<Discovery, AgentFileError> read_agent_discovery(const std::filesystem::path& path);

// The last discovery file a reader took and the identity of the file it came from (device, inode, size, times of
// modification and of change, to the nanosecond).
struct DiscoveryMemo {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = -1;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    Discovery discovery;
};
// As above, every look at the path, the file and its folder made again, but the values of a file of the memo's
// identity taken from the memo rather than read and parsed again; a file of any other identity is read, and when
// it is a discovery file the memo is set to it. The program replaces the file by a rename, never in place, so that
// every new file has a new identity.
[[nodiscard]] std::expected<Discovery, AgentFileError> read_agent_discovery(const std::filesystem::path& path,
                                                                          std::optional<DiscoveryMemo>& memo);

// Replaces the file in one rename: a new owner-only temporary file in the same directory, written and synced,
// renamed over the path, then the directory synced. On failure the previous file is untouched. The temporary's
// name is drawn from `random`; a name already taken (a crashed run's leftover) is passed over for another.
[[nodiscard]] std::expected<void, AgentFileError> write_agent_discovery(
    const std::filesystem::path& path, const Discovery& discovery,
    contracts::RandomSource& random = contracts::system_random());

// Creates the directory (and its parents) when missing; refuses a link or non-directory; makes it 0700.
[[nodiscard]] std::expected<void, AgentFileError> refuse_agent_directory_link(const std::filesystem::path& directory);

// The file must exist, be no link and no directory; it is made owner-only.
[[nodiscard]] std::expected<void, AgentFileError> refuse_agent_file_link(const std::filesystem::path& path);

// Owner-only: the path must belong to this user; a directory becomes 0700, a file 0600. Never follows a link. A file
// is changed through its name alone, no descriptor of it opened: closing any descriptor of a file drops every lock
// the process holds on it, so a descriptor of the journal or of a file SQLite keeps beside it would take SQLite's.
[[nodiscard]] std::expected<void, AgentFileError> protect_agent_path(const std::filesystem::path& path,
                                                                     bool directory);

// Deletes the discovery file only when it can be read and holds this run's key; never fails.
void remove_agent_discovery(const std::filesystem::path& path, std::string_view server_key) noexcept;

}  // namespace quillpost::agents

template <>
struct quillpost::contracts::json::RecordTraits<quillpost::agents::Discovery> {
    static constexpr bool refuses_unknown_keys = true;
};
