/*
 * Reads single tool arguments out of a JSON object and turns each into a checked C++ value or an
 * error for the caller to pass on. A reader looks only at its own field, so the test for unknown
 * names is a separate call. The numeric readers share whole_number, which only decides whether a
 * value is a usable integer, and then apply their own default and range.
 */
#include "tools/arguments.hpp"

#include <algorithm>
#include <cmath>

#include "access/handler.hpp"
#include "quillpost/agents/texts.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/fill.hpp"
#include "quillpost/contracts/text/utf8.hpp"

namespace quillpost::agents {

namespace {

using contracts::CoreError;
using contracts::JsonValue;

// Gives the bare unexpected wrapper, so a reader can return it whatever its value type is.
std::unexpected<CoreError> protocol(contracts::Text message) {
    return std::unexpected(contracts::protocol_core_error(message));
}

// A non-negative integer, as JSON Schema counts integers: written without a fraction (JsonNumber keeps those as
// unsigned) or as a number whose fraction is zero (1.0, 1e3), as the published schemas call both "integer".
std::optional<std::uint64_t> whole_number(const JsonValue* value) {
    // A null pointer stands for an absent argument, which lets read_draft_revision pass the result
    // of find straight in.
    if (value == nullptr) return std::nullopt;
    const auto* number = value->if_number();
    if (number == nullptr) return std::nullopt;
    // Taken from storage as it is, so a value above 2^53 loses no digits by way of a double.
    if (const auto* whole = std::get_if<std::uint64_t>(&number->storage())) return *whole;
    if (const auto* real = std::get_if<double>(&number->storage())) {
        // Below 2^64, where every integral double converts exactly.
        if (std::isfinite(*real) && std::floor(*real) == *real && *real >= 0 && *real < 18446744073709551616.0) {
            // The checks above keep this cast defined: 1e3 gives 1000, while 1.5, a negative value
            // or 2^64 gets no further.
            return static_cast<std::uint64_t>(*real);
        }
    }
    return std::nullopt;
}

}  // namespace

std::expected<void, CoreError> reject_unknown_arguments(const JsonValue& arguments,
                                                        std::span<const std::string_view> allowed) {
    const auto* object = arguments.if_object();
    if (object == nullptr) return protocol(texts::kArgumentsNotObject);
    for (const auto& [name, value] : *object) {
        // Accepted whether or not `allowed` lists it, so call sites need not name it.
        if (name == "request_id") continue;
        if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) return protocol(texts::kUnknownArgument);
    }
    return {};
}

// Lets a call site write the names in braces. The span only borrows the list, which lives until
// the forwarded call has returned.
std::expected<void, CoreError> reject_unknown_arguments(const JsonValue& arguments,
                                                        std::initializer_list<std::string_view> allowed) {
    return reject_unknown_arguments(arguments, std::span<const std::string_view>(allowed.begin(), allowed.size()));
}

std::expected<contracts::LocalId, CoreError> read_local_id_argument(const JsonValue& arguments, std::string_view name) {
    const JsonValue* value = arguments.find(name);
    if (value == nullptr) return protocol(texts::kRequiredIdMissing);
    // The refusal names the field, as the schema check's does.
    const auto refused = [&] {
        return std::unexpected(contracts::protocol_core_error(contracts::text::fill(texts::kRpcInvalidArgumentAt, name)));
    };
    const std::string* text = value->if_string();
    if (text == nullptr) return refused();
    // Only the string form gets this far: "12" is parsed, while the JSON number 12 was refused
    // above.
    auto id = contracts::parse_local_id(*text);
    if (!id) return refused();
    return *id;
}

std::expected<std::optional<std::string>, CoreError> read_string_argument(const JsonValue& arguments,
                                                                          std::string_view name, std::size_t limit) {
    const JsonValue* value = arguments.find(name);
    // Null counts as absent here, whereas read_local_id_argument refuses it.
    if (value == nullptr || value->is_null()) return std::optional<std::string>();
    auto text = check_string_limit(arguments, name, limit);
    if (!text) return std::unexpected(std::move(text.error()));
    return std::optional<std::string>(std::move(*text));
}

std::expected<std::uint32_t, CoreError> read_limit_argument(const JsonValue& arguments) {
    const JsonValue* value = arguments.find("limit");
    // Only a missing member takes the default. An explicit null goes on to whole_number and is
    // refused as an invalid limit.
    if (value == nullptr) return kDefaultPageLimit;
    const auto limit = whole_number(value);
    if (!limit) return protocol(texts::kInvalidLimit);
    if (*limit < 1 || *limit > kMaxPageLimit) return protocol(texts::kLimitRange);
    // The range was checked on all 64 bits, so the narrowing is exact: 4294967297 has been refused
    // and cannot wrap to 1.
    return static_cast<std::uint32_t>(*limit);
}

std::expected<std::uint32_t, CoreError> read_offset_argument(const JsonValue& arguments) {
    const JsonValue* value = arguments.find("offset");
    if (value == nullptr) return 0U;
    const auto offset = whole_number(value);
    if (!offset) return protocol(texts::kInvalidOffset);
    if (*offset > kMaxOffset) return protocol(texts::kOffsetTooLarge);
    return static_cast<std::uint32_t>(*offset);
}

std::expected<std::uint32_t, CoreError> read_draft_revision(const JsonValue& arguments) {
    const auto revision = whole_number(arguments.find("revision"));
    // An absent, null, negative or fractional revision gets this answer; 0 and values above 32
    // bits get the next one.
    if (!revision) return protocol(texts::kRevisionRequired);
    if (*revision == 0 || *revision > UINT32_MAX) return protocol(texts::kInvalidRevision);
    return static_cast<std::uint32_t>(*revision);
}

std::expected<std::uint64_t, CoreError> read_preparation_bound(const JsonValue& arguments, std::string_view name,
                                                               std::uint64_t fallback, std::uint64_t maximum) {
    std::uint64_t bound = fallback;
    if (const JsonValue* value = arguments.find(name)) {
        const auto given = whole_number(value);
        if (!given) return protocol(texts::kInvalidPreparationBound);
        bound = *given;
    }
    // The fallback goes through the same check, so a default above `maximum` is refused as well.
    if (bound < 1 || bound > maximum) return protocol(texts::kPreparationBoundTooLarge);
    return bound;
}

bool has_file_name_reserved_char(std::string_view text) noexcept {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // On success decode_utf8 has to move pos itself, since the loop steps only past a byte
        // that fails to decode. A malformed byte therefore does not end the scan, and a "/" after
        // it is still found.
        const auto cp = contracts::text::decode_utf8(text, pos);
        if (!cp) {
            ++pos;
            continue;
        }
        if (contracts::text::is_control(*cp) || *cp == '/' || *cp == ':' || *cp == '\\') return true;
    }
    return false;
}

}  // namespace quillpost::agents
