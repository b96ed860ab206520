// The IMAP response reader on arbitrary server bytes. Beyond "no crash, no leak, no undefined behaviour" the
// target checks two properties of every input: the responses (and the error, if any) do not depend on how the
// bytes were split across reads, and no response read weighs more than its bound.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "protocol/response.hpp"

namespace {

using quillpost::imap::ParseError;
using quillpost::imap::ParserLimits;
using quillpost::imap::Response;
using quillpost::imap::ResponseParser;
using quillpost::imap::Token;

// Small bounds, so that the fuzzer reaches them with short inputs.
constexpr ParserLimits kLimits{4096, 2048, 16, 16384};

bool same(const Token& a, const Token& b) {
    if (a.kind != b.kind || a.text != b.text || a.items.size() != b.items.size()) return false;
    for (std::size_t i = 0; i < a.items.size(); ++i) {
        if (!same(a.items[i], b.items[i])) return false;
    }
    return true;
}

bool same(const Response& a, const Response& b) {
    if (a.kind != b.kind || a.tag != b.tag || a.status != b.status || a.text != b.text) return false;
    if (a.tokens.size() != b.tokens.size()) return false;
    for (std::size_t i = 0; i < a.tokens.size(); ++i) {
        if (!same(a.tokens[i], b.tokens[i])) return false;
    }
    return true;
}

struct Outcome {
    std::vector<Response> responses;
    std::optional<ParseError> error;
};

Outcome read_in_steps(std::string_view bytes, std::size_t step) {
    ResponseParser parser(kLimits);
    Outcome out;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        std::string_view piece = bytes.substr(at, step);
        while (!piece.empty()) {
            auto next = parser.next(piece);
            if (!next) {
                out.error = next.error();
                return out;
            }
            if (!*next) continue;
            if (parser.last_weight() > kLimits.response_bytes) __builtin_trap();
            // The response code reader takes any status text.
            if ((*next)->status) (void)quillpost::imap::response_code((*next)->text);
            out.responses.push_back(std::move(**next));
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const Outcome whole = read_in_steps(bytes, bytes.size() + 1);
    for (std::size_t step : {std::size_t{1}, std::size_t{7}}) {
        const Outcome split = read_in_steps(bytes, step);
        if (split.error != whole.error || split.responses.size() != whole.responses.size()) __builtin_trap();
        for (std::size_t i = 0; i < whole.responses.size(); ++i) {
            if (!same(split.responses[i], whole.responses[i])) __builtin_trap();
        }
    }
    return 0;
}
