#include "pop3/inventory.hpp"

#include <charconv>
#include <optional>
#include <ranges>
#include <set>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "texts.hpp"

namespace quillpost::imap {
namespace {

using contracts::ProviderResult;

[[nodiscard]] ProviderResult<Pop3Inventory> fail(contracts::Text text) {
    return std::unexpected(contracts::protocol_error(text));
}

// Calls `line` for each line of a reply's data (split at LF, one CR before it dropped; nothing after the last LF is
// a line unless it holds something) until it answers false. Nothing is collected: a listing of millions of empty
// lines costs no more than its own bytes.
template <class OnLine>
void for_each_line(std::string_view data, OnLine line) {
    std::size_t start = 0;
    while (start < data.size()) {
        auto end = data.find('\n', start);
        if (end == std::string_view::npos) end = data.size();
        std::string_view text = data.substr(start, end - start);
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        if (!line(text)) return;
        start = end + 1;
    }
}

// Fields between runs of Unicode white space. The text is valid UTF-8.
std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t pos = 0;
    std::size_t field_start = std::string_view::npos;
    while (pos < line.size()) {
        const std::size_t at = pos;
        const auto cp = contracts::text::decode_utf8(line, pos);
        if (!cp) ++pos;
        const bool space = cp && contracts::text::is_white_space(*cp);
        if (space && field_start != std::string_view::npos) {
            fields.push_back(line.substr(field_start, at - field_start));
            field_start = std::string_view::npos;
        } else if (!space && field_start == std::string_view::npos) {
            field_start = at;
        }
    }
    if (field_start != std::string_view::npos) fields.push_back(line.substr(field_start));
    return fields;
}

// Decimal digits after at most one plus sign, up to `max`.
template <class T>
std::optional<T> read_number(std::string_view text, T max) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value > max) return std::nullopt;
    return value;
}

std::optional<std::uint32_t> read_index(const std::vector<std::string_view>& fields) {
    if (fields.empty()) return std::nullopt;
    auto index = read_number<std::uint32_t>(fields[0], 4294967295U);
    if (!index || *index == 0) return std::nullopt;
    return index;
}

bool is_valid_unique_id(std::string_view id) {
    if (id.empty() || id.size() > kPop3UniqueIdLimit) return false;
    for (char c : id) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x21 || byte > 0x7e) return false;
    }
    return true;
}

std::string digest_of(auto&& ids) {
    std::string json = "[";
    bool first = true;
    for (std::string_view id : ids) {
        if (!first) json.push_back(',');
        first = false;
        append_json_string(json, id);
    }
    json.push_back(']');
    return contracts::fingerprint_to_hex(contracts::Fingerprint::of(json));
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[byte >> 4]);
                    out.push_back(kHex[byte & 0xf]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

ProviderResult<Pop3Inventory> parse_pop3_inventory(std::string_view uidl, std::string_view list) {
    if (!contracts::text::is_valid_utf8(list)) return fail(texts::kPop3InvalidInventory);
    std::map<std::uint32_t, std::uint64_t> sizes;
    std::size_t list_lines = 0;
    std::optional<contracts::Text> refusal;
    auto refuse = [&](contracts::Text text) {
        refusal = text;
        return false;
    };
    for_each_line(list, [&](std::string_view line) {
        ++list_lines;
        const auto fields = split_fields(line);
        const auto index = read_index(fields);
        if (!index) return refuse(texts::kPop3InvalidIndex);
        if (fields.size() < 2) return refuse(texts::kPop3InvalidSize);
        const auto size = read_number<std::uint64_t>(fields[1], UINT64_MAX);
        if (!size) return refuse(texts::kPop3InvalidSize);
        if (fields.size() > 2 || !sizes.emplace(*index, *size).second) {
            return refuse(texts::kPop3DuplicateEntry);
        }
        // More messages than an inventory may hold can never match it: stop before the sizes grow further.
        if (sizes.size() > kPop3InventoryLimit) return refuse(texts::kPop3InventoryTooLarge);
        return true;
    });
    if (refusal) return fail(*refusal);

    if (!contracts::text::is_valid_utf8(uidl)) return fail(texts::kPop3InvalidUidlInventory);
    Pop3Inventory inventory;
    std::set<std::uint32_t> indexes;
    for_each_line(uidl, [&](std::string_view line) {
        const auto fields = split_fields(line);
        const auto index = read_index(fields);
        if (!index) return refuse(texts::kPop3InvalidIndex);
        if (fields.size() < 2 || !is_valid_unique_id(fields[1])) return refuse(texts::kPop3InvalidUidl);
        const auto size = sizes.find(*index);
        if (size == sizes.end()) return refuse(texts::kPop3InventoryChanged);
        if (fields.size() > 2 || inventory.contains(fields[1]) || !indexes.insert(*index).second) {
            return refuse(texts::kPop3DuplicateUidl);
        }
        if (inventory.size() >= kPop3InventoryLimit) return refuse(texts::kPop3InventoryTooLarge);
        inventory.emplace(std::string(fields[1]), Pop3InventoryEntry{*index, size->second});
        return true;
    });
    if (refusal) return fail(*refusal);
    if (inventory.size() != list_lines) return fail(texts::kPop3InventoryChanged);
    return inventory;
}

ProviderResult<Pop3Inventory> pop3_inventory(Pop3Session& session) {
    auto uidl = pop3_multiline_command(session, "UIDL", kPop3ListingLimit);
    if (!uidl) return std::unexpected(uidl.error());
    auto list = pop3_multiline_command(session, "LIST", kPop3ListingLimit);
    if (!list) return std::unexpected(list.error());
    return parse_pop3_inventory(*uidl, *list);
}

ProviderResult<std::string> pop3_inventory_digest(const Pop3Inventory& inventory) {
    return digest_of(inventory | std::views::keys);
}

std::string pop3_prefix_digest(const Pop3Inventory& inventory, std::string_view last) {
    return digest_of(std::ranges::subrange(inventory.begin(), inventory.upper_bound(last)) | std::views::keys);
}

}  // namespace quillpost::imap
