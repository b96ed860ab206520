#include "html_to_text.hpp"

#include <algorithm>
#include <array>
#include <vector>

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

}  // namespace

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
