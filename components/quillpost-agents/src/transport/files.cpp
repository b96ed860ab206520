#include "quillpost/agents/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <span>

#include <openssl/evp.h>

#include "quillpost/agents/journal.hpp"
#include "quillpost/agents/texts.hpp"
#include "quillpost/contracts/file_descriptor.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/regular_file.hpp"
#include "quillpost/contracts/text/encodings.hpp"

namespace quillpost::agents {

namespace {

// Shared by the endpoint and every bridge: a proof over this label cannot be mistaken for a digest made for any
// other purpose from the same key.
constexpr std::string_view kProofLabel = "quillpost agent server proof v1";
static_assert(kProofLabel.size() + 1 == 32);
constexpr std::array<char, 32> kProofLabelBytes = [] {
    std::array<char, 32> bytes{};
    for (std::size_t i = 0; i < kProofLabel.size(); ++i) bytes[i] = kProofLabel[i];
    bytes[31] = '\n';
    return bytes;
}();

AgentFileError text_error(std::string_view message) {
    return AgentFileError{std::string(message), {}};
}

AgentFileError system_error(int error_number) {
    const std::error_code code(error_number, std::generic_category());
    return AgentFileError{code.message(), code};
}

// SHA-256 as this process fetched it once: EVP_sha256() fetches the algorithm from the provider again for every
// digest, a look-up through the library's tables that took more than the digest of a token or a proof.
const EVP_MD* sha256_digest() {
    static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
}

std::string hex_of(std::span<const unsigned char> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const unsigned char b : bytes) {
        out += digits[b >> 4U];
        out += digits[b & 0xFU];
    }
    return out;
}

[[nodiscard]] std::expected<void, AgentFileError> write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_error(errno));
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// A new file ".tmpXXXXXX" in the directory, created exclusively, never through a link, mode 0600.
[[nodiscard]] std::expected<std::pair<std::filesystem::path, int>, AgentFileError> create_temporary(
    const std::filesystem::path& directory, contracts::RandomSource& random) {
    static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::array<unsigned char, 6> draw{};
        random.fill(std::as_writable_bytes(std::span(draw)));
        std::string name = ".tmp";
        for (const unsigned char b : draw) name += alphabet[b % alphabet.size()];
        const auto path = directory / name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) return std::pair{path, fd};
        if (errno != EEXIST) return std::unexpected(system_error(errno));
    }
    return std::unexpected(system_error(EEXIST));
}

// Owned by the user the process runs as, and writable by no one else.
bool is_private_to_user(const struct stat& status) {
    return status.st_uid == ::geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

[[nodiscard]] std::expected<void, AgentFileError> check_owner(const struct stat& status) {
    if (status.st_uid != ::geteuid()) return std::unexpected(text_error(texts::kAgentFileOwner));
    return {};
}

[[nodiscard]] std::expected<void, AgentFileError> protect_agent_file(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::unexpected(system_error(errno));
    if (S_ISLNK(status.st_mode)) return std::unexpected(text_error(texts::kAgentFileIsLink));
    if (auto owner = check_owner(status); !owner) return owner;
    // Only this user can put a link in the file's place after the look above: the folder is theirs alone.
    if ((status.st_mode & 07777) != 0600 && ::chmod(path.c_str(), 0600) != 0) {
        return std::unexpected(system_error(errno));
    }
    return {};
}

}  // namespace

std::expected<std::string, AgentFileError> random_hex_key(contracts::RandomSource& random) {
    std::array<unsigned char, 32> bytes{};
    random.fill(std::as_writable_bytes(std::span(bytes)));
    return hex_of(bytes);
}

std::string agent_server_proof(std::string_view server_key, std::string_view challenge) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, sha256_digest(), nullptr);
    EVP_DigestUpdate(context, kProofLabelBytes.data(), kProofLabelBytes.size());
    EVP_DigestUpdate(context, server_key.data(), server_key.size());
    EVP_DigestUpdate(context, challenge.data(), challenge.size());
    EVP_DigestFinal_ex(context, digest.data(), &length);
    EVP_MD_CTX_free(context);
    return hex_of(std::span(digest.data(), length));
}

std::string sha256_hex(std::string_view text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // SHA-256 of an in-memory buffer cannot fail short of memory exhaustion.
    EVP_Digest(text.data(), text.size(), digest.data(), &length, sha256_digest(), nullptr);
    return hex_of(std::span(digest.data(), length));
}

bool equal_in_constant_time(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

std::string encode_discovery(const Discovery& discovery) {
    return contracts::json::write_json(discovery);
}

std::expected<Discovery, AgentFileError> read_agent_discovery(const std::filesystem::path& path) {
    std::optional<DiscoveryMemo> none;
    return read_agent_discovery(path, none);
}

std::expected<Discovery, AgentFileError> read_agent_discovery(const std::filesystem::path& path,
                                                              std::optional<DiscoveryMemo>& memo) {
    if (!path.is_absolute()) return std::unexpected(text_error(texts::kDiscoveryPathNotAbsolute));
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::unexpected(system_error(errno));
    if (!S_ISREG(status.st_mode) || static_cast<std::uintmax_t>(status.st_size) > kDiscoveryFileLimit) {
        return std::unexpected(text_error(texts::kInvalidDiscoveryFile));
    }
    // A pipe or link put in the file's place between the two looks is refused, never waited on or followed.
    auto file = contracts::open_regular_file(path, O_RDONLY);
    if (!file && file.error() == contracts::RegularFileError::NotARegularFile)
        return std::unexpected(text_error(texts::kInvalidDiscoveryFile));
    if (!file) return std::unexpected(system_error(file.error().value()));
    struct stat opened {};
    if (::fstat(file->get(), &opened) != 0) return std::unexpected(system_error(errno));
    // Only a file of this user that no one else may change names the server: another user could otherwise point
    // the bridge, and the token it sends, at a server of theirs. The folder holding it obeys the same rule, or the
    // file could be replaced.
    if (!is_private_to_user(opened)) return std::unexpected(text_error(texts::kDiscoveryNotPrivate));
    struct stat folder {};
    if (::stat(path.parent_path().c_str(), &folder) != 0) return std::unexpected(system_error(errno));
    if (!is_private_to_user(folder)) return std::unexpected(text_error(texts::kDiscoveryNotPrivate));
    const DiscoveryMemo identity{static_cast<std::uint64_t>(opened.st_dev),
                                 static_cast<std::uint64_t>(opened.st_ino),
                                 static_cast<std::int64_t>(opened.st_size),
                                 opened.st_mtim.tv_sec * 1'000'000'000LL + opened.st_mtim.tv_nsec,
                                 opened.st_ctim.tv_sec * 1'000'000'000LL + opened.st_ctim.tv_nsec,
                                 {}};
    if (memo && memo->device == identity.device && memo->inode == identity.inode && memo->size == identity.size &&
        memo->modified_ns == identity.modified_ns && memo->changed_ns == identity.changed_ns) {
        return memo->discovery;
    }
    // The file may have been replaced between the two looks: the bound holds for what is actually read.
    std::string text;
    std::array<char, 1024> chunk{};
    for (;;) {
        const ssize_t got = ::read(file->get(), chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_error(errno));
        }
        if (got == 0) break;
        text.append(chunk.data(), static_cast<std::size_t>(got));
        if (text.size() > kDiscoveryFileLimit) return std::unexpected(text_error(texts::kInvalidDiscoveryFile));
    }
    // Only the object form is a discovery file; the encoding would also read an array of the three values.
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || text[first] != '{') {
        return std::unexpected(text_error(texts::kInvalidDiscoveryFile));
    }
    auto record = contracts::json::read_json_text<Discovery>(text);
    if (!record) return std::unexpected(text_error(texts::kInvalidDiscoveryFile));
    if (record->version != 1 || record->port == 0 || !is_hex_key(record->server_key)) {
        return std::unexpected(text_error(texts::kUnsupportedDiscoveryFile));
    }
    memo = identity;
    memo->discovery = *record;
    return std::move(*record);
}

std::expected<void, AgentFileError> write_agent_discovery(const std::filesystem::path& path, const Discovery& discovery,
                                                          contracts::RandomSource& random) {
    const auto directory = path.parent_path();
    if (directory.empty() || !path.has_filename()) return std::unexpected(text_error(texts::kMissingAgentDirectory));
    auto created = create_temporary(directory, random);
    if (!created) return std::unexpected(std::move(created.error()));
    const auto& temporary = created->first;
    contracts::FileDescriptor file(created->second);
    auto written = [&]() -> std::expected<void, AgentFileError> {
        struct stat status {};
        if (::fstat(file.get(), &status) != 0) return std::unexpected(system_error(errno));
        if (!S_ISREG(status.st_mode)) return std::unexpected(text_error(texts::kAgentFileIsLink));
        if (auto owner = check_owner(status); !owner) return owner;
        // The creation mode is filtered through the umask; the file must end owner-only whatever that is.
        if (::fchmod(file.get(), 0600) != 0) return std::unexpected(system_error(errno));
        if (auto all = write_all(file.get(), encode_discovery(discovery)); !all) return all;
        if (::fsync(file.get()) != 0) return std::unexpected(system_error(errno));
        if (!file.close()) return std::unexpected(system_error(errno));
        if (::rename(temporary.c_str(), path.c_str()) != 0) return std::unexpected(system_error(errno));
        // The rename itself is durable only once the directory is.
        const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        return {};
    }();
    if (!written) ::unlink(temporary.c_str());
    return written;
}

std::expected<void, AgentFileError> protect_agent_path(const std::filesystem::path& path, bool directory) {
    if (!directory) return protect_agent_file(path);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_DIRECTORY);
    if (fd < 0) {
        if (errno == ELOOP) return std::unexpected(text_error(texts::kAgentDirectoryIsLink));
        return std::unexpected(system_error(errno));
    }
    const contracts::FileDescriptor handle(fd);
    struct stat status {};
    if (::fstat(handle.get(), &status) != 0) return std::unexpected(system_error(errno));
    if (auto owner = check_owner(status); !owner) return owner;
    if (::fchmod(handle.get(), 0700) != 0) return std::unexpected(system_error(errno));
    return {};
}

std::expected<void, AgentFileError> refuse_agent_file_link(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::unexpected(system_error(errno));
    if (S_ISLNK(status.st_mode) || S_ISDIR(status.st_mode)) return std::unexpected(text_error(texts::kAgentFileIsLink));
    return protect_agent_path(path, false);
}

std::expected<void, AgentFileError> refuse_agent_directory_link(const std::filesystem::path& directory) {
    struct stat status {};
    if (::lstat(directory.c_str(), &status) != 0) {
        if (errno != ENOENT) return std::unexpected(system_error(errno));
        std::error_code error;
        std::filesystem::create_directories(directory, error);
        if (error) return std::unexpected(AgentFileError{error.message(), error});
        if (::lstat(directory.c_str(), &status) != 0) return std::unexpected(system_error(errno));
    }
    if (S_ISLNK(status.st_mode) || !S_ISDIR(status.st_mode)) {
        return std::unexpected(text_error(texts::kAgentDirectoryIsLink));
    }
    return protect_agent_path(directory, true);
}

void remove_agent_discovery(const std::filesystem::path& path, std::string_view server_key) noexcept {
    try {
        auto discovery = read_agent_discovery(path);
        if (!discovery) return;
        if (!equal_in_constant_time(discovery->server_key, server_key)) return;
        ::unlink(path.c_str());
    } catch (...) {
        // Reading allocates; exit handling must not fail on that.
    }
}

bool is_hex_key(std::string_view key) noexcept {
    return key.size() == 64 &&
           std::ranges::all_of(key, [](char c) { return contracts::text::hex_digit_value(c) >= 0; });
}

}  // namespace quillpost::agents
