// The check that a text is already in the form the writer gives: a strict scanner of that one form, far cheaper
// than reading the text into a value and writing it again. It accepts only what it fully understands and answers
// false for anything else (a key with an escape, deep nesting), which the caller then reads and writes the slow way.

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "quillpost/contracts/json/detail/write.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/text/utf8.hpp"

namespace quillpost::contracts::json {

namespace {

// Far below the reader's own bound, so that every text accepted here also reads.
constexpr std::size_t kWrittenDepth = 64;

class WrittenForm {
  public:
    explicit WrittenForm(std::string_view text) noexcept : text_(text) {}

    bool whole() {
        if (!value(0)) return false;
        return pos_ == text_.size();
    }

  private:
    [[nodiscard]] bool at_end() const noexcept { return pos_ >= text_.size(); }
    [[nodiscard]] char peek() const noexcept { return text_[pos_]; }

    bool literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    bool value(std::size_t depth) {
        if (at_end()) return false;
        switch (peek()) {
            case 'n':
                return literal("null");
            case 't':
                return literal("true");
            case 'f':
                return literal("false");
            case '"':
                return string(nullptr);
            case '[':
                return array(depth + 1);
            case '{':
                return object(depth + 1);
            default:
                return number();
        }
    }

    bool array(std::size_t depth) {
        if (depth > kWrittenDepth) return false;
        ++pos_;
        if (!at_end() && peek() == ']') {
            ++pos_;
            return true;
        }
        for (;;) {
            if (!value(depth)) return false;
            if (at_end()) return false;
            const char c = text_[pos_++];
            if (c == ']') return true;
            if (c != ',') return false;
        }
    }

    bool object(std::size_t depth) {
        if (depth > kWrittenDepth) return false;
        ++pos_;
        if (!at_end() && peek() == '}') {
            ++pos_;
            return true;
        }
        std::string_view previous;
        bool first = true;
        for (;;) {
            if (at_end() || peek() != '"') return false;
            std::string_view key;
            if (!string(&key)) return false;
            // Members go out in ascending byte order of their keys, each key once.
            if (!first && !(previous < key)) return false;
            first = false;
            previous = key;
            if (at_end() || text_[pos_++] != ':') return false;
            if (!value(depth)) return false;
            if (at_end()) return false;
            const char c = text_[pos_++];
            if (c == '}') return true;
            if (c != ',') return false;
        }
    }

    // A string as write_string writes it. `key`, when given, receives the raw text, and a key holding an escape is
    // not judged here (its order is that of what the escape stands for).
    bool string(std::string_view* key) {
        ++pos_;
        const std::size_t start = pos_;
        const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
        while (pos_ < text_.size()) {
            const unsigned char c = p[pos_];
            if (c == '"') {
                if (key != nullptr) *key = text_.substr(start, pos_ - start);
                ++pos_;
                return true;
            }
            if (c < 0x20U) return false;
            if (c < 0x80U && c != '\\') {
                ++pos_;
                continue;
            }
            if (c >= 0x80U) {
                const std::size_t length = text::utf8_sequence_length(text_, pos_);
                if (length == 0) return false;
                pos_ += length;
                continue;
            }
            if (key != nullptr || !escape()) return false;
        }
        return false;
    }

    // The escapes the writer uses: the short forms, and \u00 with two lower-case digits for the other controls.
    bool escape() {
        if (pos_ + 1 >= text_.size()) return false;
        switch (text_[pos_ + 1]) {
            case '"':
            case '\\':
            case 'b':
            case 't':
            case 'n':
            case 'f':
            case 'r':
                pos_ += 2;
                return true;
            case 'u':
                break;
            default:
                return false;
        }
        const std::string_view digits = text_.substr(pos_ + 2, 4);
        if (digits.size() != 4 || digits[0] != '0' || digits[1] != '0') return false;
        const auto digit = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            return -1;
        };
        const int high = digit(digits[2]);
        const int low = digit(digits[3]);
        if (high < 0 || high > 1 || low < 0) return false;
        const int code = high * 16 + low;
        if (code == '\b' || code == '\t' || code == '\n' || code == '\f' || code == '\r') return false;
        pos_ += 6;
        return true;
    }

    bool number() {
        const std::size_t start = pos_;
        if (peek() == '-') ++pos_;
        while (pos_ < text_.size() && ((peek() >= '0' && peek() <= '9') || peek() == '.' || peek() == 'e' ||
                                       peek() == 'E' || peek() == '+' || peek() == '-')) {
            ++pos_;
        }
        const std::string_view token = text_.substr(start, pos_ - start);
        if (token.empty() || token == "-") return false;
        const bool negative = token.front() == '-';
        const std::string_view digits = negative ? token.substr(1) : token;
        if (digits.find_first_not_of("0123456789") == std::string_view::npos) {
            // An integer: no sign but a minus, no leading zero, no negative zero, and within the 64-bit ranges.
            if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return false;
            if (negative) {
                std::int64_t value = 0;
                const auto read = std::from_chars(token.data(), token.data() + token.size(), value);
                return read.ec == std::errc() && read.ptr == token.data() + token.size() && value < 0;
            }
            std::uint64_t value = 0;
            const auto read = std::from_chars(token.data(), token.data() + token.size(), value);
            return read.ec == std::errc() && read.ptr == token.data() + token.size();
        }
        // A float: the writer's text of the double it reads as.
        if (digits.empty() || digits.front() < '0' || digits.front() > '9') return false;
        double value = 0;
        const auto read = std::from_chars(token.data(), token.data() + token.size(), value);
        if (read.ec != std::errc() || read.ptr != token.data() + token.size()) return false;
        std::string written;
        detail::write_double(written, value);
        return written == token;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

bool is_written_json(std::string_view text) noexcept {
    try {
        return WrittenForm(text).whole();
    } catch (...) {
        return false;
    }
}

}  // namespace quillpost::contracts::json
