#include "html_to_text.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "html_named_references.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/mime/html_document.hpp"

namespace quillpost::mime::detail {

namespace {

template <std::size_t N>
bool one_of(const html::Node& element, const std::array<std::string_view, N>& names) {
    return std::any_of(names.begin(), names.end(), [&](std::string_view name) { return element.is_html(name); });
}

constexpr std::array<std::string_view, 8> kSkipped{"head",     "script",   "style",  "title",
                                                   "template", "noscript", "iframe", "object"};
// Blocks that stand apart from their neighbours by an empty line.
constexpr std::array<std::string_view, 14> kParagraphs{"p",          "h1",  "h2",    "h3", "h4", "h5", "h6",
                                                       "blockquote", "pre", "table", "ul", "ol", "dl", "hr"};
// Blocks that only start on a line of their own.
constexpr std::array<std::string_view, 20> kLineBlocks{
    "div",   "li",   "tr",      "dt",     "dd",         "section", "article",  "header",  "footer", "nav",
    "aside", "main", "address", "figure", "figcaption", "form",    "fieldset", "caption", "center", "body"};

bool is_html_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

class TextWriter {
  public:
    void text(std::string_view chunk, bool preformatted) {
        if (preformatted) {
            for (char c : chunk) {
                if (c == '\r') continue;
                if (c == '\n') {
                    line_break();
                } else {
                    put(c);
                }
            }
            return;
        }
        for (char c : chunk) {
            if (is_html_space(c)) {
                pending_space_ = true;
                continue;
            }
            if (pending_space_ && !at_line_start()) put_raw(' ');
            pending_space_ = false;
            put(c);
        }
    }

    // Ends the current line if something stands on it; `blank` asks for an empty line after it as well.
    void block_edge(bool blank) {
        pending_space_ = false;
        if (out_.empty()) return;
        wanted_breaks_ = std::max(wanted_breaks_, blank ? 2 : 1);
    }

    void line_break() {
        pending_space_ = false;
        flush_breaks();
        out_.push_back('\n');
    }

    void cell_separator() {
        if (!at_line_start()) pending_space_ = true;
    }

    std::string finish() {
        // Lines keep no trailing blanks; the text keeps no leading or trailing empty lines.
        std::string result;
        std::size_t start = 0;
        while (start <= out_.size()) {
            std::size_t end = out_.find('\n', start);
            if (end == std::string::npos) end = out_.size();
            std::string_view line(out_.data() + start, end - start);
            while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
            result.append(line);
            if (end < out_.size()) result.push_back('\n');
            start = end + 1;
        }
        while (!result.empty() && result.back() == '\n') result.pop_back();
        std::size_t first = result.find_first_not_of('\n');
        return first == std::string::npos ? std::string{} : result.substr(first);
    }

  private:
    bool at_line_start() const { return wanted_breaks_ > 0 || out_.empty() || out_.back() == '\n'; }

    void flush_breaks() {
        if (wanted_breaks_ == 0) return;
        int present = 0;
        for (auto it = out_.rbegin(); it != out_.rend() && *it == '\n' && present < 2; ++it) ++present;
        for (int i = present; i < wanted_breaks_; ++i) out_.push_back('\n');
        wanted_breaks_ = 0;
    }

    void put(char c) {
        flush_breaks();
        put_raw(c);
    }
    void put_raw(char c) { out_.push_back(c); }

    std::string out_;
    bool pending_space_ = false;
    int wanted_breaks_ = 0;
};

struct Frame {
    bool preformatted;
    bool line;
    bool paragraph;
};

class Walker {
  public:
    explicit Walker(TextWriter& writer) : writer_(writer) {}

    // Iterative over the sibling links, so that deeply nested mail cannot exhaust the stack.
    void walk(const html::Node& root) {
        const html::Node* node = root.first_child();
        while (node != nullptr) {
            bool entered = enter(*node);
            if (entered && node->first_child() != nullptr) {
                node = node->first_child();
                continue;
            }
            if (entered) leave();
            while (node != &root && node->next_sibling() == nullptr) {
                node = node->parent();
                if (node != &root) leave();
            }
            if (node == &root) break;
            node = node->next_sibling();
        }
    }

  private:
    bool preformatted() const { return !open_.empty() && open_.back().preformatted; }

    // True when the node is an element whose children are to be read; it is then open until leave().
    bool enter(const html::Node& node) {
        if (node.type() == html::NodeType::Text) {
            writer_.text(node.data(), preformatted());
            return false;
        }
        if (!node.is_element() || node.ns() != html::Namespace::Html || one_of(node, kSkipped)) return false;
        if (node.is_html("br")) {
            writer_.line_break();
            return false;
        }
        bool paragraph = one_of(node, kParagraphs);
        bool line = paragraph || one_of(node, kLineBlocks);
        if (line) writer_.block_edge(paragraph);
        if (node.is_html("td") || node.is_html("th")) writer_.cell_separator();
        if (node.is_html("li")) writer_.text("- ", true);
        open_.push_back({preformatted() || node.is_html("pre") || node.is_html("textarea"), line, paragraph});
        return true;
    }

    void leave() {
        if (open_.back().line) writer_.block_edge(open_.back().paragraph);
        open_.pop_back();
    }

    TextWriter& writer_;
    std::vector<Frame> open_;
};

bool is_ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr std::array<char32_t, 32> kWindows1252{
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

bool is_ascii_alnum(char c) {
    return is_ascii_alpha(c) || (c >= '0' && c <= '9');
}

// A numeric character reference at `at` ("&#233;", "&#xE9", the semicolon optional): the character, as the tree
// parser reads it, and where the reference ends; nothing without a digit.
std::optional<std::pair<std::string, std::size_t>> read_numeric_reference(std::string_view html, std::size_t at) {
    std::size_t pos = at + 2;
    const bool hex = pos < html.size() && (html[pos] == 'x' || html[pos] == 'X');
    if (hex) ++pos;
    const std::size_t digits = pos;
    std::uint32_t value = 0;
    for (; pos < html.size(); ++pos) {
        const char c = html[pos];
        const bool digit = c >= '0' && c <= '9';
        const bool hex_letter = hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
        if (!digit && !hex_letter) break;
        const std::uint32_t d =
            digit ? static_cast<std::uint32_t>(c - '0') : static_cast<std::uint32_t>((c | 0x20) - 'a' + 10);
        // Past the last code point the value no longer matters: it reads as U+FFFD however long it grows.
        value = value > 0x10FFFF ? value : value * (hex ? 16 : 10) + d;
    }
    if (pos == digits) return std::nullopt;
    if (pos < html.size() && html[pos] == ';') ++pos;
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) value = 0xFFFD;
    // HTML reads the references to 128-159 as the Windows-1252 characters of those bytes ("don&#146;t" is
    // "don’t"), as the tree parser does; the five bytes that code page leaves unassigned stay the controls.
    if (value >= 0x80 && value <= 0x9F && kWindows1252[value - 0x80] != 0) value = kWindows1252[value - 0x80];
    std::string text;
    contracts::text::append_utf8(text, static_cast<char32_t>(value));
    return std::pair(std::move(text), pos);
}

// A character reference at `at` ("&..."), read in text as the tree parser reads it: what it stands for and where it
// ends; nothing for one that stays as it stands. A name is the longest that HTML knows: the letters and digits with
// the semicolon after them, else the longest legacy name they begin with ("&copy 2026", "&notit;" as "¬it;").
std::optional<std::pair<std::string, std::size_t>> read_reference(std::string_view html, std::size_t at) {
    const std::size_t start = at + 1;
    if (start < html.size() && html[start] == '#') return read_numeric_reference(html, at);
    std::size_t end = start;
    while (end < html.size() && end - start < kMaxReferenceName && is_ascii_alnum(html[end])) ++end;
    if (end < html.size() && html[end] == ';') {
        if (const auto text = named_reference_text(html.substr(start, end + 1 - start))) {
            return std::pair(std::string(*text), end + 1);
        }
    }
    for (std::size_t length = end - start; length > 0; --length) {
        if (const auto text = named_reference_text(html.substr(start, length))) {
            return std::pair(std::string(*text), start + length);
        }
    }
    return std::nullopt;
}

// Where the tag that starts at `at` ends (just past its ">"), quoted attribute values passed over.
std::size_t tag_end(std::string_view html, std::size_t at) {
    char quote = 0;
    for (std::size_t i = at; i < html.size(); ++i) {
        const char c = html[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            if (i > 0 && html[i - 1] == '=') quote = c;
        } else if (c == '>') {
            return i + 1;
        }
    }
    return html.size();
}

// Just before the end tag of `name` from `at` on (ASCII case ignored), or the end of the text.
std::size_t end_tag_at(std::string_view html, std::size_t at, std::string_view name) {
    for (std::size_t i = html.find("</", at); i != std::string_view::npos; i = html.find("</", i + 2)) {
        const std::string_view candidate = html.substr(i + 2, name.size());
        const std::size_t after = i + 2 + name.size();
        if (contracts::text::iequals_ascii(candidate, name) && (after >= html.size() || !is_ascii_alpha(html[after]))) {
            return i;
        }
    }
    return html.size();
}

}  // namespace

std::string markup_to_text(std::string_view html) {
    TextWriter writer;
    std::size_t preformatted = 0;
    std::string text;  // the text read since the last tag
    auto flush = [&] {
        writer.text(text, preformatted > 0);
        text.clear();
    };
    std::size_t at = 0;
    while (at < html.size()) {
        const char c = html[at];
        if (c == '&') {
            if (auto reference = read_reference(html, at)) {
                text += reference->first;
                at = reference->second;
            } else {
                text.push_back(c);
                ++at;
            }
            continue;
        }
        const bool end = html.substr(at, 2) == "</";
        const std::size_t name_start = at + (end ? 2 : 1);
        if (c != '<' || (name_start < html.size() && !is_ascii_alpha(html[name_start]) && html[name_start] != '!' &&
                         html[name_start] != '?')) {
            if (c != '\0') text.push_back(c);
            ++at;
            continue;
        }
        flush();
        if (html.substr(at, 4) == "<!--") {
            const std::size_t close = html.find("-->", at + 4);
            at = close == std::string_view::npos ? html.size() : close + 3;
            continue;
        }
        std::size_t name_end = name_start;
        while (name_end < html.size() && is_ascii_alpha(html[name_end])) ++name_end;
        while (name_end < html.size() &&
               (is_ascii_alpha(html[name_end]) || (html[name_end] >= '0' && html[name_end] <= '9')))
            ++name_end;
        const std::string name = contracts::text::to_ascii_lower(html.substr(name_start, name_end - name_start));
        at = tag_end(html, name_end);
        if (name.empty()) continue;
        if (!end && std::find(kSkipped.begin(), kSkipped.end(), name) != kSkipped.end()) {
            at = end_tag_at(html, at, name);
            continue;
        }
        if (name == "br") {
            writer.line_break();
            continue;
        }
        const bool paragraph = std::find(kParagraphs.begin(), kParagraphs.end(), name) != kParagraphs.end();
        if (paragraph || std::find(kLineBlocks.begin(), kLineBlocks.end(), name) != kLineBlocks.end()) {
            writer.block_edge(paragraph);
        }
        if (name == "pre" || name == "textarea")
            preformatted = end ? (preformatted > 0 ? preformatted - 1 : 0) : preformatted + 1;
        if (!end && (name == "td" || name == "th")) writer.cell_separator();
        if (!end && name == "li") writer.text("- ", true);
    }
    flush();
    return writer.finish();
}

std::string html_to_text(std::string_view html) {
    if (html.size() > kMaxHtmlForText) {
        std::size_t end = kMaxHtmlForText;
        while (end > 0 && (static_cast<unsigned char>(html[end]) & 0xC0) == 0x80) --end;
        html = html.substr(0, end);
    }
    html::Document document = html::parse_document(html);
    TextWriter writer;
    Walker(writer).walk(document.root());
    return writer.finish();
}

}  // namespace quillpost::mime::detail
