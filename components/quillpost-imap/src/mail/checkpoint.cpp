/*
 * Turns a checkpoint into its JSON text and back, choosing the form in which the UIDs are stored.
 * Encoding tries runs first and falls back to deltas when that text is too long. Reading checks
 * the size, parses the JSON and expands whichever form it finds, so that callers see the UIDs in
 * `uids` alone. Text that mixes forms or breaks the order of a compact form is refused as a whole.
 */
#include "mail/checkpoint.hpp"

#include <algorithm>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/text/encodings.hpp"
#include "texts.hpp"

namespace quillpost::imap {
namespace {

// Joins neighbouring UIDs into inclusive pairs: 3, 4, 5, 9 gives (3, 5) and (9, 9). The input must
// ascend without repeats, since a repeat opens a run that `expand_checkpoint_uids` refuses.
std::vector<std::vector<std::uint32_t>> runs_of(const std::vector<std::uint32_t>& uids) {
    std::vector<std::vector<std::uint32_t>> runs;
    for (std::uint32_t uid : uids) {
        // The highest UID is kept out of the addition, which would wrap to 0.
        if (!runs.empty() && runs.back()[1] != 0xFFFFFFFFU && runs.back()[1] + 1 == uid) {
            runs.back()[1] = uid;
        } else {
            runs.push_back({uid, uid});
        }
    }
    return runs;
}

}  // namespace

// UIDs 5 and 305 have the deltas 5 and 300 and become the bytes 05 AC 02: 300 leaves its low seven
// bits, 2C, with the continuation bit set, then 2. A repeated or descending UID gives bytes that
// `decode_uid_deltas` refuses.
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
    return contracts::text::encode_base64(bytes, contracts::text::Base64Form::Unpadded);
}

std::optional<std::vector<std::uint32_t>> decode_uid_deltas(std::string_view text, std::size_t limit) {
    if (text.size() > kCheckpointTextLimit) return std::nullopt;
    auto bytes = contracts::text::decode_base64(text, contracts::text::Base64Form::Unpadded);
    if (!bytes) return std::nullopt;
    std::vector<std::uint32_t> uids;
    std::uint64_t previous = 0;
    std::size_t pos = 0;
    while (pos < bytes->size()) {
        if (uids.size() >= limit) return std::nullopt;
        std::uint64_t value = 0;
        int length = 0;
        for (;;) {
            // Refuses a number cut off by the end of the bytes or running past five bytes, the
            // most a 32-bit delta needs.
            if (pos >= bytes->size() || length == 5) return std::nullopt;
            const auto byte = static_cast<std::uint8_t>((*bytes)[pos++]);
            value |= std::uint64_t(byte & 0x7F) << (7 * length);
            ++length;
            if ((byte & 0x80) == 0) {
                if (length > 1 && byte == 0) return std::nullopt;  // a padded, non-minimal form
                break;
            }
        }
        // Five groups of seven bits can hold 35 bits, hence the 64-bit value and this check. A
        // zero delta would mean UID 0 or a repeat.
        if (value == 0 || value > 0xFFFFFFFFULL) return std::nullopt;
        previous += value;
        if (previous > 0xFFFFFFFFULL) return std::nullopt;
        uids.push_back(static_cast<std::uint32_t>(previous));
    }
    return uids;
}

contracts::ProviderResult<std::string> encode_checkpoint(Checkpoint checkpoint) {
    // The runs must be built before the next line moves the UIDs away. That list is kept aside for
    // the delta form.
    checkpoint.uid_ranges = runs_of(checkpoint.uids);
    std::vector<std::uint32_t> uids = std::move(checkpoint.uids);
    checkpoint.uids.clear();
    checkpoint.uid_deltas.reset();
    std::string text = contracts::json::write_json(checkpoint);
    if (text.size() <= kCheckpointRangeFormLimit) return text;
    // The runs have to go before the deltas are set, because a text holding both forms is refused
    // on reading.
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
        // Starting at 0 makes the first comparison refuse UID 0 as well as runs that overlap or go
        // backwards.
        std::uint64_t previous_last = 0;
        std::vector<std::uint32_t> uids;
        for (const auto& pair : checkpoint.uid_ranges) {
            if (pair.size() != 2) return std::nullopt;
            const std::uint64_t first = pair[0];
            const std::uint64_t last = pair[1];
            // The count is checked before the run is expanded, so a pair such as (1, 4294967295)
            // is refused without filling memory.
            if (first <= previous_last || last < first || uids.size() + (last - first + 1) > limit) return std::nullopt;
            for (std::uint64_t uid = first; uid <= last; ++uid) uids.push_back(static_cast<std::uint32_t>(uid));
            previous_last = last;
        }
        checkpoint.uids = std::move(uids);
        checkpoint.uid_ranges.clear();
        return checkpoint;
    }
    // A plain list is put in order rather than refused: 7, 3, 7 becomes 3, 7. A checkpoint without
    // UIDs also ends here and stays empty.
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
