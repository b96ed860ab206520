/*
 * Converts mailbox names between UTF-8 and their wire form. Encoding gathers characters outside
 * printable ASCII as UTF-16 units and writes a run of them as one shift. Decoding takes the shifts
 * apart again and is strict, so a damaged name is refused instead of half read.
 */
#include "mail/folder_names.hpp"

#include <array>
#include <vector>

#include "mail/mailbox.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "texts.hpp"

namespace quillpost::imap {
namespace {

// Base64 with "," in place of "/", which is a common folder delimiter. sextet is the inverse of
// this table and has to change with it.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == ',') return 63;
    return -1;
}

// Writes the pending units as one shift and empties them; with nothing pending it adds nothing.
// "é" is 0x00E9: its 16 bits split into 000000, 001110 and 1001, the last is filled up to 100100,
// and "&AOk-" comes out.
void flush_shift(std::string& out, std::vector<char16_t>& units) {
    if (units.empty()) return;
    out += '&';
    std::uint32_t bits = 0;
    int count = 0;
    for (char16_t unit : units) {
        bits = (bits << 16) | unit;
        count += 16;
        while (count >= 6) {
            count -= 6;
            out += kAlphabet[(bits >> count) & 0x3F];
        }
        // At most 4 bits are left over here, so the shift by 16 for the next unit loses none.
        bits &= (1U << count) - 1;
    }
    if (count > 0) out += kAlphabet[(bits << (6 - count)) & 0x3F];
    out += '-';
    units.clear();
}

}  // namespace

std::string encode_folder_name(std::string_view name) {
    std::string out;
    std::vector<char16_t> pending;
    std::size_t pos = 0;
    while (pos < name.size()) {
        auto decoded = contracts::text::decode_utf8(name, pos);
        if (!decoded) ++pos;
        const char32_t cp = decoded.value_or(0xFFFD);
        if (cp >= 0x20 && cp <= 0x7E) {
            // An open shift has to be written out before a plain character, or the two would
            // change places.
            flush_shift(out, pending);
            out += cp == '&' ? std::string("&-") : std::string(1, static_cast<char>(cp));
            continue;
        }
        // Beyond 16 bits a character takes a surrogate pair: U+1F600 gives v = 0xF600, hence
        // 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            const char32_t v = cp - 0x10000;
            pending.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            pending.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            pending.push_back(static_cast<char16_t>(cp));
        }
    }
    flush_shift(out, pending);
    return out;
}

contracts::ProviderResult<std::string> decode_folder_name(std::string_view wire) {
    const auto refused = [] { return std::unexpected(contracts::protocol_error(texts::kInvalidFolderEncoding)); };
    std::string out;
    std::size_t pos = 0;
    while (pos < wire.size()) {
        const char c = wire[pos];
        if (c != '&') {
            out += c;
            ++pos;
            continue;
        }
        const auto end = wire.find('-', pos + 1);
        if (end == std::string_view::npos) return refused();
        const auto run = wire.substr(pos + 1, end - pos - 1);
        pos = end + 1;
        if (run.empty()) {
            out += '&';
            continue;
        }
        std::vector<std::uint8_t> bytes;
        std::uint32_t bits = 0;
        int count = 0;
        for (char r : run) {
            const int value = sextet(r);
            if (value < 0) return refused();
            bits = (bits << 6) | static_cast<std::uint32_t>(value);
            count += 6;
            if (count >= 8) {
                count -= 8;
                bytes.push_back(static_cast<std::uint8_t>((bits >> count) & 0xFF));
            }
            bits &= (1U << count) - 1;
        }
        // Leftover bits must be padding zeros of the last character, fewer than a whole byte.
        if (count >= 6 || bits != 0) return refused();
        // A UTF-16 unit takes two bytes; an even count also keeps bytes[i + 1] in range below.
        if (bytes.size() % 2 != 0) return refused();
        for (std::size_t i = 0; i < bytes.size(); i += 2) {
            char32_t unit = static_cast<char32_t>((bytes[i] << 8) | bytes[i + 1]);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                if (i + 3 >= bytes.size()) return refused();
                const char32_t low = static_cast<char32_t>((bytes[i + 2] << 8) | bytes[i + 3]);
                if (low < 0xDC00 || low > 0xDFFF) return refused();
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                return refused();
            }
            contracts::text::append_utf8(out, unit);
        }
    }
    // Tested after decoding, since a shift can carry a control character: "&AAo-" is a line feed.
    if (has_control_character(out)) return refused();
    return out;
}

}  // namespace quillpost::imap
