#include "markup_bounds.hpp"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <set>
#include <vector>

#include "quillpost/contracts/text/ascii.hpp"

namespace quillpost::mime::html::detail {

namespace text = contracts::text;

namespace {

bool is_tag_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
bool is_ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool in_list(std::string_view name, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// Elements that never hold others, or whose end the parser implies when a sibling starts: neither deepens the
// tree on its own. Ruby annotations and option groups are not among them: outside a ruby (or a select) each one
// opens inside the last; nor are list items, which close an open one only when no special element lies between.
bool deepens_tree(std::string_view name) {
    return !in_list(name, {"area",  "base",  "basefont", "bgsound", "br",     "col",     "embed",    "frame",
                           "hr",    "img",   "input",    "keygen",  "link",   "meta",    "param",    "source",
                           "track", "wbr",   "html",     "head",    "body",   "p",       "td",       "th",
                           "tr",    "tbody", "thead",    "tfoot",   "option", "caption", "colgroup", "image"});
}

bool is_raw_text(std::string_view name) {
    return in_list(name, {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes"});
}

// The end of the comment that starts at `at` ("<!--"), as the tokenizer finds it: after the first "-->" or "--!>".
// One forward search, never past that end, so that many comments cost their own length only.
std::size_t comment_end(std::string_view html, std::size_t at) {
    const std::size_t body = at + 4;
    if (html.substr(body, 1) == ">") return body + 1;
    if (html.substr(body, 2) == "->") return body + 2;
    for (std::size_t dashes = html.find("--", body); dashes != std::string_view::npos;
         dashes = html.find("--", dashes + 1)) {
        if (html.substr(dashes + 2, 1) == ">") return dashes + 3;
        if (html.substr(dashes + 2, 2) == "!>") return dashes + 4;
    }
    return html.size();
}

struct TagExtent {
    std::size_t end;                           // just after the ">", or the end of the text
    bool closed = false;                       // ended by its ">", not by the end of the text
    std::size_t cut = std::string_view::npos;  // where the first attribute past the cap begins
};

// The extent of the tag whose name ends at `at`, walking the attribute states as the tokenizer does: a quote opens a
// value only right after "=" that follows an attribute name (an "=" where a name begins is part of the name).
TagExtent tag_extent(std::string_view html, std::size_t at) {
    enum class State { BeforeName, Name, AfterName, BeforeValue, Unquoted } state = State::BeforeName;
    TagExtent extent{html.size()};
    std::size_t attributes = 0;
    auto start_name = [&] {
        state = State::Name;
        if (++attributes == kMaxAttributes + 1) extent.cut = at;
    };
    while (at < html.size()) {
        const char c = html[at];
        if (c == '>') {
            extent.end = at + 1;
            extent.closed = true;
            return extent;
        }
        switch (state) {
            case State::BeforeName:
                if (!is_tag_space(c) && c != '/') start_name();
                break;
            case State::Name:
                if (is_tag_space(c)) state = State::AfterName;
                if (c == '/') state = State::BeforeName;
                if (c == '=') state = State::BeforeValue;
                break;
            case State::AfterName:
                if (c == '/')
                    state = State::BeforeName;
                else if (c == '=')
                    state = State::BeforeValue;
                else if (!is_tag_space(c))
                    start_name();
                break;
            case State::BeforeValue:
                if (c == '"' || c == '\'') {
                    const std::size_t close = html.find(c, at + 1);
                    if (close == std::string_view::npos) return extent;
                    at = close;
                    state = State::BeforeName;
                } else if (!is_tag_space(c)) {
                    state = State::Unquoted;
                }
                break;
            case State::Unquoted:
                if (is_tag_space(c)) state = State::BeforeName;
                break;
        }
        ++at;
    }
    return extent;
}

// Whether `at` starts "<" or "</" (per `end`) and `name` followed by what ends a tag name.
bool tag_at(std::string_view html, std::size_t at, std::string_view name, bool end) {
    const std::size_t open = end ? 2 : 1;
    if (html.substr(at, open) != (end ? "</" : "<")) return false;
    if (!text::iequals_ascii(html.substr(at + open, name.size()), name)) return false;
    const std::size_t after = at + open + name.size();
    return after == html.size() || is_tag_space(html[after]) || html[after] == '/' || html[after] == '>';
}

// Where the raw text of `name` that starts at `at` ends: at its end tag, which a script's text hides inside
// "<!--" ... "<script>" ... "-->" just as the tokenizer does.
std::size_t raw_text_end(std::string_view html, std::size_t at, std::string_view name) {
    if (name != "script") {
        for (std::size_t i = html.find('<', at); i != std::string_view::npos; i = html.find('<', i + 1)) {
            if (tag_at(html, i, name, true)) return i;
        }
        return html.size();
    }
    enum class State { Data, Escaped, EscapedDash, EscapedDashDash, Double, DoubleDash, DoubleDashDash };
    State state = State::Data;
    for (std::size_t i = at; i < html.size(); ++i) {
        const char c = html[i];
        switch (state) {
            case State::Data:
                if (html.substr(i, 4) == "<!--") {
                    state = State::EscapedDashDash;
                    i += 3;
                } else if (tag_at(html, i, "script", true)) {
                    return i;
                }
                break;
            case State::Escaped:
            case State::EscapedDash:
            case State::EscapedDashDash:
                if (c == '-') {
                    state = state == State::Escaped ? State::EscapedDash : State::EscapedDashDash;
                } else if (c == '>' && state == State::EscapedDashDash) {
                    state = State::Data;
                } else if (c == '<' && tag_at(html, i, "script", true)) {
                    return i;
                } else if (c == '<' && tag_at(html, i, "script", false)) {
                    state = State::Double;
                    i += 6;
                } else {
                    state = State::Escaped;
                }
                break;
            case State::Double:
            case State::DoubleDash:
            case State::DoubleDashDash:
                if (c == '-') {
                    state = state == State::Double ? State::DoubleDash : State::DoubleDashDash;
                } else if (c == '>' && state == State::DoubleDashDash) {
                    state = State::Data;
                } else if (c == '<' && tag_at(html, i, "script", true)) {
                    state = State::Escaped;
                    i += 7;
                } else {
                    state = State::Double;
                }
                break;
        }
    }
    return html.size();
}

// The parser's "special" elements: an end tag of another element never closes one of them.
bool is_special(std::string_view name) {
    static const std::set<std::string_view> kSpecial = {
        "address",  "applet",   "area",     "article", "aside",   "base",     "basefont",   "bgsound", "blockquote",
        "body",     "br",       "button",   "caption", "center",  "col",      "colgroup",   "dd",      "details",
        "dir",      "div",      "dl",       "dt",      "embed",   "fieldset", "figcaption", "figure",  "footer",
        "form",     "frame",    "frameset", "h1",      "h2",      "h3",       "h4",         "h5",      "h6",
        "head",     "header",   "hgroup",   "hr",      "html",    "iframe",   "img",        "input",   "keygen",
        "li",       "link",     "listing",  "main",    "marquee", "menu",     "meta",       "nav",     "noembed",
        "noframes", "noscript", "object",   "ol",      "p",       "param",    "plaintext",  "pre",     "script",
        "search",   "section",  "select",   "source",  "style",   "summary",  "table",      "tbody",   "td",
        "template", "textarea", "tfoot",    "th",      "thead",   "title",    "tr",         "track",   "ul",
        "wbr",      "xmp"};
    return kSpecial.contains(name);
}

bool is_scope_boundary(std::string_view name) {
    return in_list(name, {"applet", "caption", "html", "table", "td", "th", "marquee", "object", "template"});
}

bool is_heading(std::string_view name) {
    return in_list(name, {"h1", "h2", "h3", "h4", "h5", "h6"});
}

// What an end tag closes, as the parser decides it: for the listed names an element of its own name in scope (a
// list item only within its list; any heading for a heading), for other names only above the nearest special
// element; a form closes alone. Closing less than the parser would only over-counts, which is safe; closing more is
// not.
void close_element(std::vector<std::string>& open, std::string_view name) {
    // The elements whose end tag closes whatever is open above them, as long as they are in scope.
    const bool scoped = is_heading(name) ||
                        in_list(name, {"address",  "applet",     "article", "aside",   "blockquote", "button", "center",
                                       "dd",       "details",    "dialog",  "dir",     "div",        "dl",     "dt",
                                       "fieldset", "figcaption", "figure",  "footer",  "form",       "header", "hgroup",
                                       "li",       "listing",    "main",    "marquee", "menu",       "nav",    "object",
                                       "ol",       "pre",        "search",  "section", "summary",    "ul"});
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
        const bool match = *it == name || (is_heading(name) && is_heading(*it));
        if (match && name == "form") {
            open.erase(std::prev(it.base()));
            return;
        }
        if (match) {
            open.erase(std::prev(it.base()), open.end());
            return;
        }
        if (is_scope_boundary(*it)) return;
        if (!scoped && is_special(*it)) return;
        if (name == "li" && (*it == "ul" || *it == "ol")) return;
    }
}

// A list item closes the open one of its kind unless a special element other than address, div and p lies
// between.
void close_list_item(std::vector<std::string>& open, std::string_view name) {
    const bool definition = name != "li";
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
        if (definition ? (*it == "dd" || *it == "dt") : *it == "li") {
            open.erase(std::prev(it.base()), open.end());
            return;
        }
        if (is_special(*it) && *it != "address" && *it != "div" && *it != "p") return;
    }
}

}  // namespace

std::string bound_markup(std::string_view html) {
    // Every element starts with a "<": a text with few of them cannot nest deeply whatever it says; nor can a short
    // one hold many attributes.
    const bool deep = static_cast<std::size_t>(std::count(html.begin(), html.end(), '<')) > kMaxNesting;
    if (!deep && html.size() <= 2 * kMaxAttributes) return std::string(html);
    std::string out;
    std::vector<std::string> open;
    // Set once a root is met inside which raw text may be markup: from there on raw text is searched for tags as
    // well, so that no tag the parser reads escapes the attribute cap.
    bool foreign = false;
    std::size_t copied = 0;
    auto drop = [&](std::size_t from, std::size_t to) {
        out.append(html.substr(copied, from - copied));
        copied = to;
    };
    std::size_t at = 0;
    while ((at = html.find('<', at)) != std::string_view::npos) {
        const std::size_t start = at;
        if (html.substr(at, 4) == "<!--") {
            at = comment_end(html, at);
            continue;
        }
        const bool end_tag = html.substr(at, 2) == "</";
        std::size_t name_start = at + (end_tag ? 2 : 1);
        if (name_start >= html.size() || !is_ascii_alpha(html[name_start])) {
            if (end_tag || html.substr(at, 2) == "<!" || html.substr(at, 2) == "<?") {
                std::size_t close = html.find('>', at + 1);
                at = close == std::string_view::npos ? html.size() : close + 1;
            } else {
                ++at;
            }
            continue;
        }
        std::size_t name_end = name_start;
        while (name_end < html.size() && !is_tag_space(html[name_end]) && html[name_end] != '/' &&
               html[name_end] != '>') {
            ++name_end;
        }
        std::string name = text::to_ascii_lower(html.substr(name_start, name_end - name_start));
        const TagExtent tag = tag_extent(html, name_end);
        at = tag.end;
        bool dropped = false;
        if (end_tag) {
            if (deep) close_element(open, name);
        } else if (name == "plaintext") {
            at = html.size();
        } else if (in_list(name, {"svg", "math", "select", "template", "frameset"})) {
            // Inside foreign content, a select, a frameset or a template's column group the same tags are read
            // differently (a style or title is no raw text there), which a scan of the text cannot follow; in a
            // document long enough to nest this deep these roots are dropped and their content read as ordinary HTML.
            dropped = deep;
            if (!deep) foreign = true;
        } else if (is_raw_text(name)) {
            if (!foreign) at = raw_text_end(html, at, name);
        } else if (deep && deepens_tree(name)) {
            if (name == "li" || name == "dd" || name == "dt") close_list_item(open, name);
            if (open.size() >= kMaxNesting) {
                dropped = true;
            } else {
                open.push_back(std::move(name));
            }
        }
        if (dropped) {
            drop(start, tag.end);
        } else if (tag.cut != std::string_view::npos) {
            drop(tag.cut, tag.closed ? tag.end - 1 : tag.end);
        }
    }
    if (copied == 0) return std::string(html);
    out.append(html.substr(copied));
    return out;
}

}  // namespace quillpost::mime::html::detail
