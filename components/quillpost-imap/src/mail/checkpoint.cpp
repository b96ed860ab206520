#include "mail/checkpoint.hpp"

#include <algorithm>

#include "quillpost/contracts/json/encoding.hpp"
#include "texts.hpp"

namespace quillpost::imap {
namespace {

constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::string base64_unpadded(const std::string& bytes) {
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                                (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) | std::uint8_t(bytes[i + 2]);
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += kBase64[(v >> 6) & 63];
        out += kBase64[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
    } else if (rest == 2) {
        const std::uint32_t v = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8);
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += kBase64[(v >> 6) & 63];
    }
    return out;
}

// Strict: no padding, nothing outside the alphabet, zero bits after the last byte.
std::optional<std::string> base64_decode_strict(std::string_view text) {
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const int v = base64_value(c);
        if (v < 0) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
        bits &= (1U << count) - 1;
    }
    if (bits != 0) return std::nullopt;
    return out;
}

std::vector<std::vector<std::uint32_t>> runs_of(const std::vector<std::uint32_t>& uids) {
    std::vector<std::vector<std::uint32_t>> runs;
    for (std::uint32_t uid : uids) {
        if (!runs.empty() && runs.back()[1] != 0xFFFFFFFFU && runs.back()[1] + 1 == uid) {
            runs.back()[1] = uid;
        } else {
            runs.push_back({uid, uid});
        }
    }
    return runs;
}

}  // namespace

std::string encode_uid_deltas(const std::vector<std::uint32_t>& uids) {
    std::string bytes;
    bytes.reserve(uids.size());
    std::uint32_t previous = 0;
    for (std::uint32_t uid : uids) {
        std::uint32_t delta = uid - previous;
        previous = uid;
        do {
            std::uint8_t byte = delta & 0x7F;
            delta >>= 7;
            if (delta != 0) byte |= 0x80;
            bytes += static_cast<char>(byte);
        } while (delta != 0);
    }
    return base64_unpadded(bytes);
}

std::optional<std::vector<std::uint32_t>> decode_uid_deltas(std::string_view text, std::size_t limit) {
    if (text.size() > kCheckpointTextLimit) return std::nullopt;
    auto bytes = base64_decode_strict(text);
    if (!bytes) return std::nullopt;
    std::vector<std::uint32_t> uids;
    std::uint64_t previous = 0;
    std::size_t pos = 0;
    while (pos < bytes->size()) {
        if (uids.size() >= limit) return std::nullopt;
        std::uint64_t value = 0;
        int length = 0;
        for (;;) {
            if (pos >= bytes->size() || length == 5) return std::nullopt;
            const auto byte = static_cast<std::uint8_t>((*bytes)[pos++]);
            value |= std::uint64_t(byte & 0x7F) << (7 * length);
            ++length;
            if ((byte & 0x80) == 0) {
                if (length > 1 && byte == 0) return std::nullopt;  // a padded, non-minimal form
                break;
            }
        }
        if (value == 0 || value > 0xFFFFFFFFULL) return std::nullopt;
        previous += value;
        if (previous > 0xFFFFFFFFULL) return std::nullopt;
        uids.push_back(static_cast<std::uint32_t>(previous));
    }
    return uids;
}

contracts::ProviderResult<std::string> encode_checkpoint(Checkpoint checkpoint) {
    checkpoint.uid_ranges = runs_of(checkpoint.uids);
    std::vector<std::uint32_t> uids = std::move(checkpoint.uids);
    checkpoint.uids.clear();
    checkpoint.uid_deltas.reset();
    std::string text = contracts::json::write_json(checkpoint);
    if (text.size() <= kCheckpointRangeFormLimit) return text;
    checkpoint.uid_ranges.clear();
    checkpoint.uid_deltas = encode_uid_deltas(uids);
    text = contracts::json::write_json(checkpoint);
    if (text.size() > kCheckpointTextLimit) {
        return std::unexpected(contracts::protocol_error(texts::kCheckpointTooLarge));
    }
    return text;
}

std::optional<Checkpoint> expand_checkpoint_uids(Checkpoint checkpoint) {
    const std::size_t limit = checkpoint.days ? kBoundedUidLimit : kUnboundedUidLimit;
    if (checkpoint.uid_deltas) {
        if (!checkpoint.uids.empty() || !checkpoint.uid_ranges.empty()) return std::nullopt;
        auto uids = decode_uid_deltas(*checkpoint.uid_deltas, limit);
        if (!uids) return std::nullopt;
        checkpoint.uids = std::move(*uids);
        checkpoint.uid_deltas.reset();
        return checkpoint;
    }
    if (!checkpoint.uid_ranges.empty()) {
        if (!checkpoint.uids.empty()) return std::nullopt;
        std::uint64_t previous_last = 0;
        std::vector<std::uint32_t> uids;
        for (const auto& pair : checkpoint.uid_ranges) {
            if (pair.size() != 2) return std::nullopt;
            const std::uint64_t first = pair[0];
            const std::uint64_t last = pair[1];
            if (first <= previous_last || last < first || uids.size() + (last - first + 1) > limit) return std::nullopt;
            for (std::uint64_t uid = first; uid <= last; ++uid) uids.push_back(static_cast<std::uint32_t>(uid));
            previous_last = last;
        }
        checkpoint.uids = std::move(uids);
        checkpoint.uid_ranges.clear();
        return checkpoint;
    }
    std::ranges::sort(checkpoint.uids);
    checkpoint.uids.erase(std::ranges::unique(checkpoint.uids).begin(), checkpoint.uids.end());
    return checkpoint;
}

std::optional<Checkpoint> read_checkpoint(std::string_view text) {
    if (text.size() > kCheckpointTextLimit) return std::nullopt;
    auto checkpoint = contracts::json::read_json_text<Checkpoint>(text);
    if (!checkpoint) return std::nullopt;
    return expand_checkpoint_uids(std::move(*checkpoint));
}

}  // namespace quillpost::imap
