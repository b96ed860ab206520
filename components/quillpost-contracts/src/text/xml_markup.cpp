/*
 * Counts start tags and their attributes in XML text without parsing it, and keeps the namespace
 * prefixes in scope. The counter is a state machine whose position is an offset into the text, so
 * a later call must pass the same text with more at its end. The namespace scopes keep a stack of
 * URIs for each prefix and a log of declarations, which closing a scope unwinds.
 */
#include "quillpost/contracts/text/xml_markup.hpp"

#include <algorithm>

namespace quillpost::contracts::text {
// False means not exceeded so far. Once a limit is passed the loop no longer runs and the answer
// stays true.
bool XmlMarkupCounter::exceeds(std::string_view text) {
    static constexpr std::string_view kComment = "<!--";
    static constexpr std::string_view kCdata = "<![CDATA[";
    while (!exceeded_ && at_ < text.size()) {
        switch (state_) {
            case State::Text: {
                const auto open = text.find('<', at_);
                if (open == std::string_view::npos) {
                    at_ = text.size();
                    break;
                }
                at_ = open;
                state_ = State::Open;
                break;
            }
            case State::Open: {
                const auto rest = text.substr(at_);
                // "<!" may still become a comment or a CDATA section: told apart once enough has come.
                const bool undecided = rest.size() < 2 || (rest.size() < kComment.size() && kComment.starts_with(rest)) ||
                                       (rest.size() < kCdata.size() && kCdata.starts_with(rest));
                // at_ still points at the '<', so a text ending in "<![CD" is looked at again from
                // there on the next call.
                if (undecided) return false;
                if (rest.starts_with(kComment)) {
                    // Moves past the whole opener, so the dashes in "<!-->" cannot also serve as
                    // the end.
                    at_ += kComment.size();
                    skip_end_ = "-->";
                    state_ = State::Skip;
                } else if (rest.starts_with(kCdata)) {
                    at_ += kCdata.size();
                    skip_end_ = "]]>";
                    state_ = State::Skip;
                } else if (rest.starts_with("<?")) {
                    at_ += 2;
                    skip_end_ = "?>";
                    state_ = State::Skip;
                } else if (rest.starts_with("<!") || rest.starts_with("</")) {
                    at_ += 2;
                    state_ = State::Text;
                } else {
                    exceeded_ = ++elements_ > limits_.elements;
                    ++at_;
                    quote_ = 0;
                    state_ = State::Tag;
                }
                break;
            }
            case State::Skip: {
                const auto end = text.find(skip_end_, at_);
                // With "-->" the last two bytes are searched again next time; the max keeps at_
                // from falling back into the opener.
                if (end == std::string_view::npos) {
                    // The end may have begun in the last bytes.
                    at_ = std::max(at_, text.size() - std::min(text.size(), skip_end_.size() - 1));
                    return false;
                }
                at_ = end + skip_end_.size();
                state_ = State::Text;
                break;
            }
            case State::Tag:
                // Up to the tag's end: a quoted value may hold '>' and '=', never '<'.
                for (; at_ < text.size() && state_ == State::Tag; ++at_) {
                    const char c = text[at_];
                    if (c == '<') {
                        // The break skips the ++at_, so the Text state finds this same '<' and the
                        // tag it opens is counted.
                        state_ = State::Text;
                        break;
                    }
                    if (quote_ != 0) {
                        if (c == quote_) quote_ = 0;
                    } else if (c == '"' || c == '\'') {
                        quote_ = c;
                    } else if (c == '=') {
                        // The count runs on from tag to tag; a new tag resets the quote but not
                        // this.
                        if (++attributes_ > limits_.attributes) {
                            exceeded_ = true;
                            break;
                        }
                    } else if (c == '>') {
                        state_ = State::Text;
                    }
                }
                break;
        }
    }
    return exceeded_;
}

bool xml_markup_exceeds(std::string_view text, XmlMarkupLimits limits) {
    XmlMarkupCounter counter(limits);
    return counter.exceeds(text);
}

// Sorts the caller's vector in place, so its order is lost; equal names then stand side by side.
bool names_repeat(std::vector<std::string_view>& names) {
    std::ranges::sort(names);
    return std::ranges::adjacent_find(names) != names.end();
}

// The new URI hides an outer one for the same prefix until close() pops it.
void XmlNamespaceScopes::declare(std::string_view prefix, std::string uri) {
    auto found = bound_.find(prefix);
    if (found == bound_.end()) found = bound_.emplace(std::string(prefix), std::vector<std::string>()).first;
    found->second.push_back(std::move(uri));
    declared_.emplace_back(prefix);
}

void XmlNamespaceScopes::close() {
    if (marks_.empty()) return;
    while (declared_.size() > marks_.back()) {
        // The find cannot miss: close() empties a prefix's stack but leaves its entry in place,
        // which is why lookup() also tests for an empty stack.
        bound_.find(declared_.back())->second.pop_back();
        declared_.pop_back();
    }
    marks_.pop_back();
}

// The view points into the stored string: closing the scope, or declaring the same prefix again,
// may end its life.
std::optional<std::string_view> XmlNamespaceScopes::lookup(std::string_view prefix) const {
    auto found = bound_.find(prefix);
    if (found == bound_.end() || found->second.empty()) return std::nullopt;
    return std::string_view(found->second.back());
}

}  // namespace quillpost::contracts::text
