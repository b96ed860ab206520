#include "html_to_text.hpp"

#include <gumbo.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace quillpost::mime::detail {

namespace {

bool is_skipped(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_HEAD:
        case GUMBO_TAG_SCRIPT:
        case GUMBO_TAG_STYLE:
        case GUMBO_TAG_TITLE:
        case GUMBO_TAG_TEMPLATE:
        case GUMBO_TAG_NOSCRIPT:
        case GUMBO_TAG_IFRAME:
        case GUMBO_TAG_OBJECT:
        case GUMBO_TAG_SVG:
        case GUMBO_TAG_MATH:
            return true;
        default:
            return false;
    }
}

// Blocks that stand apart from their neighbours by an empty line.
bool is_paragraph(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_P:
        case GUMBO_TAG_H1:
        case GUMBO_TAG_H2:
        case GUMBO_TAG_H3:
        case GUMBO_TAG_H4:
        case GUMBO_TAG_H5:
        case GUMBO_TAG_H6:
        case GUMBO_TAG_BLOCKQUOTE:
        case GUMBO_TAG_PRE:
        case GUMBO_TAG_TABLE:
        case GUMBO_TAG_UL:
        case GUMBO_TAG_OL:
        case GUMBO_TAG_DL:
        case GUMBO_TAG_HR:
            return true;
        default:
            return false;
    }
}

// Blocks that only start on a line of their own.
bool is_line_block(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_DIV:
        case GUMBO_TAG_LI:
        case GUMBO_TAG_TR:
        case GUMBO_TAG_DT:
        case GUMBO_TAG_DD:
        case GUMBO_TAG_SECTION:
        case GUMBO_TAG_ARTICLE:
        case GUMBO_TAG_HEADER:
        case GUMBO_TAG_FOOTER:
        case GUMBO_TAG_NAV:
        case GUMBO_TAG_ASIDE:
        case GUMBO_TAG_MAIN:
        case GUMBO_TAG_ADDRESS:
        case GUMBO_TAG_FIGURE:
        case GUMBO_TAG_FIGCAPTION:
        case GUMBO_TAG_FORM:
        case GUMBO_TAG_FIELDSET:
        case GUMBO_TAG_CAPTION:
        case GUMBO_TAG_CENTER:
        case GUMBO_TAG_BODY:
            return true;
        default:
            return false;
    }
}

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
    const GumboNode* node;
    bool preformatted;
    unsigned next_child;
    bool line;
    bool paragraph;
};

// Iterative, so that deeply nested mail cannot exhaust the stack.
void walk(const GumboNode* root, TextWriter& writer) {
    std::vector<Frame> stack;
    auto enter = [&](const GumboNode* node, bool preformatted) {
        switch (node->type) {
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_CDATA:
            case GUMBO_NODE_WHITESPACE:
                writer.text(node->v.text.text, preformatted);
                return;
            case GUMBO_NODE_DOCUMENT:
                stack.push_back({node, false, 0, false, false});
                return;
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE:
                break;
            default:
                return;
        }
        GumboTag tag = node->v.element.tag;
        if (is_skipped(tag)) return;
        if (tag == GUMBO_TAG_BR) {
            writer.line_break();
            return;
        }
        bool paragraph = is_paragraph(tag);
        bool line = paragraph || is_line_block(tag);
        if (line) writer.block_edge(paragraph);
        if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) writer.cell_separator();
        if (tag == GUMBO_TAG_LI) writer.text("- ", true);
        bool inner_pre = preformatted || tag == GUMBO_TAG_PRE || tag == GUMBO_TAG_TEXTAREA;
        stack.push_back({node, inner_pre, 0, line, paragraph});
    };
    enter(root, false);
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const GumboVector& children =
            frame.node->type == GUMBO_NODE_DOCUMENT ? frame.node->v.document.children : frame.node->v.element.children;
        if (frame.next_child < children.length) {
            const auto* child = static_cast<const GumboNode*>(children.data[frame.next_child++]);
            enter(child, frame.preformatted);
            continue;
        }
        if (frame.line) writer.block_edge(frame.paragraph);
        stack.pop_back();
    }
}

struct GumboOutputFree {
    void operator()(GumboOutput* output) const noexcept { gumbo_destroy_output(&kGumboDefaultOptions, output); }
};

}  // namespace

std::string html_to_text(std::string_view html) {
    std::unique_ptr<GumboOutput, GumboOutputFree> output(
        gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size()));
    if (!output) return {};
    TextWriter writer;
    walk(output->document, writer);
    return writer.finish();
}

}  // namespace quillpost::mime::detail
