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

// The elements whose end tag the parser handles with its adoption agency: it closes the element alone and reopens
// every formatting element that was open inside it at the next text, and so do the end tags of other elements that
// close formatting elements in passing. Counting them as open until their own end tag is what keeps a repeated
// misnested pattern ("<a><b><i>x</a>" over and over, which nests a level deeper each time) within the bound.
bool is_formatting(std::string_view name) {
    return in_list(name,
                   {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"});
}

// Elements whose start puts a marker among the formatting elements: closing one forgets the formatting elements
// opened inside it, which are never reopened.
bool is_marker(std::string_view name) {
    return in_list(name, {"td", "th", "caption", "applet", "marquee", "object"});
}

// An element the model counts as open. A formatting element stays `reopenable` while the parser would still reopen
// it after something closed it: until a marker below it closes, or three newer copies of it (same name, same
// attribute text) push it off the parser's list.
struct OpenElement {
    explicit OpenElement(std::string element_name, std::string attribute_text = {}, bool formatting = false)
        : name(std::move(element_name)),
          attributes(std::move(attribute_text)),
          reopenable(formatting),
          marker(is_marker(name)),
          special(is_special(name)),
          boundary(is_scope_boundary(name)) {}

    std::string name;
    std::string attributes;
    bool reopenable;
    // What the walks below ask of every open element, worked out once.
    bool marker;
    bool special;
    bool boundary;
};
using OpenElements = std::vector<OpenElement>;

// Removes the open elements from `from` up; reopenable formatting elements stay, as the parser reopens them,
// unless a marker closes below them.
void close_from(OpenElements& open, OpenElements::iterator from) {
    bool forgotten = from->marker;
    auto kept = from;
    for (auto it = std::next(from); it != open.end(); ++it) {
        if (it->marker) forgotten = true;
        if (!forgotten && it->reopenable) *kept++ = std::move(*it);
    }
    open.erase(kept, open.end());
}

// What an end tag closes, as the parser decides it: for the listed names an element of its own name in scope (a
// list item only within its list; any heading for a heading), for other names only above the nearest special
// element; a form closes alone, and so does a formatting element. Closing less than the parser would only
// over-counts, which is safe; closing more is not.
void close_element(OpenElements& open, std::string_view name) {
    if (name == "table") {
        // A table's end closes the cells open in it.
        for (auto it = open.rbegin(); it != open.rend(); ++it) {
            if (it->name == "table") close_from(open, std::prev(it.base()));
            if (it->name == "table" || it->name == "html" || it->name == "template") return;
        }
        return;
    }
    // The elements whose end tag closes whatever is open above them, as long as they are in scope.
    const bool scoped = is_heading(name) ||
                        in_list(name, {"address",  "applet",     "article", "aside",   "blockquote", "button", "center",
                                       "dd",       "details",    "dialog",  "dir",     "div",        "dl",     "dt",
                                       "fieldset", "figcaption", "figure",  "footer",  "form",       "header", "hgroup",
                                       "li",       "listing",    "main",    "marquee", "menu",       "nav",    "object",
                                       "ol",       "pre",        "search",  "section", "summary",    "ul"});
    const bool formatting = is_formatting(name);
    // With a special element above it, a formatting element's copy takes its place below that element.
    bool special_above = false;
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
        const bool match = it->name == name || (is_heading(name) && is_heading(it->name));
        if (match && formatting) {
            if (special_above) {
                it->reopenable = false;
            } else {
                open.erase(std::prev(it.base()));
            }
            return;
        }
        if (match && name == "form") {
            open.erase(std::prev(it.base()));
            return;
        }
        if (match) {
            close_from(open, std::prev(it.base()));
            return;
        }
        if (it->boundary) return;
        special_above = special_above || it->special;
        if (!scoped && !formatting && it->special) return;
        if (name == "li" && (it->name == "ul" || it->name == "ol")) return;
    }
}

// A new cell, row or row group ends the cell open in the nearest table, as the parser does.
void close_cell(OpenElements& open) {
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
        if (it->name == "table") return;
        if (it->name == "td" || it->name == "th") {
            close_from(open, std::prev(it.base()));
            return;
        }
    }
}

// A list item closes the open one of its kind unless a special element other than address, div and p lies
// between.
void close_list_item(OpenElements& open, std::string_view name) {
    const bool definition = name != "li";
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
        if (definition ? (it->name == "dd" || it->name == "dt") : it->name == "li") {
            close_from(open, std::prev(it.base()));
            return;
        }
        if (it->special && it->name != "address" && it->name != "div" && it->name != "p") return;
    }
}

bool table_open(const OpenElements& open) {
    return std::any_of(open.begin(), open.end(), [](const OpenElement& element) { return element.name == "table"; });
}

// Opens a formatting element unless the parser would already reopen kMaxReopened of them after every block, which
// is work (and elements) at each piece of text; a fourth copy of one makes the parser forget the oldest.
bool open_formatting(OpenElements& open, std::string name, std::string attributes) {
    std::size_t reopenable = 0;
    std::size_t copies = 0;
    OpenElement* oldest = nullptr;
    for (auto it = open.rbegin(); it != open.rend() && !it->marker; ++it) {
        if (!it->reopenable) continue;
        ++reopenable;
        if (it->name == name && it->attributes == attributes) {
            ++copies;
            oldest = &*it;
        }
    }
    if (copies >= 3) {
        oldest->reopenable = false;
        --reopenable;
    }
    if (reopenable >= kMaxReopened || open.size() >= kMaxNesting) return false;
    open.emplace_back(std::move(name), std::move(attributes), true);
    return true;
}

}  // namespace

std::string bound_markup(std::string_view html, std::size_t enclosing) {
    // Every element starts with a "<": a text with few of them can neither nest deeply nor reopen many formatting
    // elements, whatever it says; nor can a short one hold many attributes. Every other text is bounded, however
    // short: the text written from a tree read without the bounds could be cut when read again inside more markup
    // (a quote's wrappers), and a second sanitise would change it.
    const bool deep =
        static_cast<std::size_t>(std::count(html.begin(), html.end(), '<')) > kMaxReopened || enclosing > 0;
    if (!deep && html.size() <= 2 * kMaxAttributes) return std::string(html);
    std::string out;
    // The elements the text is read inside: divs, which no tag of the text closes unless it closes them there too.
    OpenElements open(std::min(enclosing, kMaxNesting), OpenElement("div"));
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
        const bool cell = name == "td" || name == "th";
        const bool row = in_list(name, {"tr", "tbody", "thead", "tfoot"});
        if (end_tag) {
            if (deep && row) close_cell(open);
            if (deep && !row) close_element(open, name);
        } else if (deep && (cell || row || name == "caption")) {
            // Cells and captions count as open elements, markers as well; outside a table the parser ignores them.
            if (table_open(open)) {
                if (cell || row) close_cell(open);
                if (!row && open.size() >= kMaxNesting) dropped = true;
                if (!row && !dropped) open.emplace_back(std::move(name));
            }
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
            if (is_formatting(name)) {
                const std::size_t attributes_end = tag.closed ? tag.end - 1 : tag.end;
                dropped = !open_formatting(open, std::move(name),
                                           std::string(html.substr(name_end, attributes_end - name_end)));
            } else if (open.size() >= kMaxNesting) {
                dropped = true;
            } else {
                open.emplace_back(std::move(name));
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
