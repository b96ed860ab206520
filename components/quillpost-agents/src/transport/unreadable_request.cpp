/*
 * Walks a line of JSON once to classify why it was unreadable and to recover the id an answer can
 * carry. document() alternates between values and separators; member_key(), scalar() and string()
 * advance the shared position and leave what they saw in fields that run() weighs at the end. The
 * reason and the id are judged separately, so a line that is too deep can still yield its id. Text
 * that is not valid UTF-8 or not valid JSON gets the default result. A scan object serves a single
 * run(), because its position and findings are not reset.
 */
#include "quillpost/agents/unreadable_request.hpp"

#include <charconv>
#include <string>
#include <vector>

#include "quillpost/contracts/text/utf8.hpp"

namespace quillpost::agents {

namespace {

using contracts::JsonValue;

// One pass over the text with an explicit stack of open containers: the JSON grammar checked, the deepest nesting
// and any lone surrogate noted, and the top-level object's "id" and "jsonrpc" kept.
class RequestScan {
  public:
    // Only a view is kept, so the text must outlive the scan.
    explicit RequestScan(std::string_view text) : text_(text) {}

    UnreadableRequest run() {
        UnreadableRequest out;
        // A grammar error anywhere discards everything, even an id already read before the failing
        // byte.
        if (!contracts::text::is_valid_utf8(text_) || !document()) return out;
        // Depth is tested first, so a text that is too deep and also has a lone surrogate reports
        // TooDeep.
        if (deepest_ > kReadableJsonDepth) {
            out.reason = UnreadableJson::TooDeep;
        } else if (lone_surrogate_) {
            out.reason = UnreadableJson::LoneSurrogate;
        } else {
            out.reason = UnreadableJson::Other;
        }
        // Two top-level ids make ids_ 2 and yield none, rather than the last one. id_ is also
        // empty when the sole id was a container, a literal, a fraction or out of range.
        if (top_object_ && ids_ == 1 && id_ && version_ok_) out.id = std::move(id_);
        return out;
    }

  private:
    struct Text {
        std::string value;
        bool lone_surrogate = false;
    };

    // For {"id":7} the brace is pushed, member_key() keeps the key, scalar() records 7 and the
    // closing brace pops the stack. The next turn finds the stack empty, so only the end of the
    // text is accepted.
    bool document() {
        bool expect_value = true;
        bool first_value = true;
        for (;;) {
            skip_space();
            if (expect_value) {
                if (at_end()) return false;
                const char c = text_[pos_];
                if (first_value) top_object_ = c == '{';
                first_value = false;
                if (c == '{' || c == '[') {
                    ++pos_;
                    // Tested before the push, while the stack still describes the parent: the
                    // container is then the value of the member named in key_.
                    if (top_level_member()) {
                        note_id_value(std::nullopt);
                        if (key_ == "jsonrpc") version_ok_ = false;
                    }
                    open_.push_back(c);
                    // [[1]] gives 2. The explicit stack makes deep nesting cost heap memory
                    // instead of call depth.
                    deepest_ = std::max(deepest_, open_.size());
                    skip_space();
                    // An empty container has to be closed here, because the loop would otherwise
                    // demand a key or value. After a comma there is no such exit, so [1,] fails in
                    // scalar() and {"a":1,} in member_key().
                    if (!at_end() && text_[pos_] == (c == '{' ? '}' : ']')) {
                        ++pos_;
                        open_.pop_back();
                        expect_value = false;
                        continue;
                    }
                    if (c == '{' && !member_key()) return false;
                    continue;
                }
                if (!scalar()) return false;
                expect_value = false;
                continue;
            }
            if (open_.empty()) return at_end();
            if (at_end()) return false;
            const char c = text_[pos_++];
            if (c == ',') {
                if (open_.back() == '{' && !member_key()) return false;
                expect_value = true;
            } else if ((c == '}' && open_.back() == '{') || (c == ']' && open_.back() == '[')) {
                open_.pop_back();
            } else {
                return false;
            }
        }
    }

    // A member's key and its colon; the key of a top-level member is kept.
    bool member_key() {
        skip_space();
        if (at_end() || text_[pos_] != '"') return false;
        auto key = string();
        if (!key) return false;
        skip_space();
        if (at_end() || text_[pos_] != ':') return false;
        ++pos_;
        if (open_.size() == 1) key_ = key->lone_surrogate ? std::string() : std::move(key->value);
        return true;
    }

    bool top_level_member() const { return open_.size() == 1 && open_.back() == '{'; }

    // An empty value still counts as an occurrence, so an unusable id next to a usable one also
    // prevents an answer id.
    void note_id_value(std::optional<JsonValue> value) {
        if (key_ == "id") {
            ++ids_;
            id_ = std::move(value);
        }
    }

    bool scalar() {
        const char c = text_[pos_];
        if (c == '"') {
            auto value = string();
            if (!value) return false;
            if (top_level_member()) {
                // The last jsonrpc member decides: 1 followed by "2.0" is accepted, the reverse is
                // not.
                if (key_ == "jsonrpc") version_ok_ = !value->lone_surrogate && value->value == "2.0";
                note_id_value(value->lone_surrogate ? std::nullopt : std::optional<JsonValue>(JsonValue(value->value)));
            }
            return true;
        }
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        for (const std::string_view literal : {"true", "false", "null"}) {
            // Only the prefix is compared. In truex the x is left for document(), which refuses it
            // as a separator or as trailing text.
            if (text_.substr(pos_).starts_with(literal)) {
                pos_ += literal.size();
                if (top_level_member()) {
                    note_id_value(std::nullopt);
                    if (key_ == "jsonrpc") version_ok_ = false;
                }
                return true;
            }
        }
        return false;
    }

    bool number() {
        const std::size_t start = pos_;
        if (text_[pos_] == '-') ++pos_;
        if (at_end()) return false;
        // A leading zero stands alone: in 01 the 1 remains unread and document() rejects it.
        if (text_[pos_] == '0') {
            ++pos_;
        } else if (text_[pos_] >= '1' && text_[pos_] <= '9') {
            skip_digits();
        } else {
            return false;
        }
        // A fraction or an exponent clears this, so 7.0 and 7e0 are valid numbers but give no id.
        bool whole = true;
        if (!at_end() && text_[pos_] == '.') {
            whole = false;
            ++pos_;
            if (!digit_here()) return false;
            skip_digits();
        }
        if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            whole = false;
            ++pos_;
            if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
            if (!digit_here()) return false;
            skip_digits();
        }
        if (top_level_member()) {
            if (key_ == "jsonrpc") version_ok_ = false;
            std::optional<JsonValue> id;
            const std::string_view written = text_.substr(start, pos_ - start);
            // Negative numbers are read as signed and the others as unsigned, so ids up to
            // 18446744073709551615 keep their exact value. Beyond either range from_chars reports
            // an error, and the id is counted but left empty.
            if (whole && written.front() == '-') {
                std::int64_t value = 0;
                const auto [end, error] = std::from_chars(written.data(), written.data() + written.size(), value);
                if (error == std::errc() && end == written.data() + written.size()) id = JsonValue(value);
            } else if (whole) {
                std::uint64_t value = 0;
                const auto [end, error] = std::from_chars(written.data(), written.data() + written.size(), value);
                if (error == std::errc() && end == written.data() + written.size()) id = JsonValue(value);
            }
            note_id_value(std::move(id));
        }
        return true;
    }

    // A string at the quote, decoded; a lone surrogate is noted rather than written.
    std::optional<Text> string() {
        Text out;
        ++pos_;
        for (;;) {
            if (at_end()) return std::nullopt;
            const char c = text_[pos_++];
            if (c == '"') return out;
            // The cast matters where char is signed: bytes of multi-byte UTF-8 sequences would be
            // negative there and be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
            if (c != '\\') {
                out.value.push_back(c);
                continue;
            }
            if (at_end()) return std::nullopt;
            const char e = text_[pos_++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out.value.push_back(e);
                    break;
                case 'b':
                    out.value.push_back('\b');
                    break;
                case 'f':
                    out.value.push_back('\f');
                    break;
                case 'n':
                    out.value.push_back('\n');
                    break;
                case 'r':
                    out.value.push_back('\r');
                    break;
                case 't':
                    out.value.push_back('\t');
                    break;
                case 'u': {
                    auto unit = hex4();
                    if (!unit) return std::nullopt;
                    std::uint32_t code = *unit;
                    if (code >= 0xD800 && code <= 0xDBFF && text_.substr(pos_).starts_with("\\u")) {
                        const std::size_t back = pos_;
                        pos_ += 2;
                        auto low = hex4();
                        if (!low) return std::nullopt;
                        if (*low >= 0xDC00 && *low <= 0xDFFF) {
                            code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
                        } else {
                            pos_ = back;
                        }
                    }
                    // Reached by a high half without its partner and by a low half that came
                    // first. The local flag marks this string, the member the whole text.
                    if (code >= 0xD800 && code <= 0xDFFF) {
                        out.lone_surrogate = true;
                        lone_surrogate_ = true;
                    } else {
                        contracts::text::append_utf8(out.value, static_cast<char32_t>(code));
                    }
                    break;
                }
                default:
                    return std::nullopt;
            }
        }
    }

    std::optional<std::uint32_t> hex4() {
        // pos_ never passes the end of the text, so the subtraction cannot wrap.
        if (text_.size() - pos_ < 4) return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = text_[pos_++];
            value <<= 4;
            if (h >= '0' && h <= '9') {
                value |= static_cast<std::uint32_t>(h - '0');
            } else if (h >= 'a' && h <= 'f') {
                value |= static_cast<std::uint32_t>(h - 'a' + 10);
            } else if (h >= 'A' && h <= 'F') {
                value |= static_cast<std::uint32_t>(h - 'A' + 10);
            } else {
                return std::nullopt;
            }
        }
        return value;
    }

    bool at_end() const { return pos_ >= text_.size(); }
    bool digit_here() const { return !at_end() && text_[pos_] >= '0' && text_[pos_] <= '9'; }
    void skip_digits() {
        while (digit_here()) ++pos_;
    }
    void skip_space() {
        while (!at_end() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::vector<char> open_;
    std::size_t deepest_ = 0;
    bool lone_surrogate_ = false;
    bool top_object_ = false;
    // The latest key of the outermost object, still valid while its value is scanned.
    std::string key_;
    int ids_ = 0;
    std::optional<JsonValue> id_;
    bool version_ok_ = false;
};

}  // namespace

UnreadableRequest inspect_unreadable_request(std::string_view line) {
    return RequestScan(line).run();
}

}  // namespace quillpost::agents
