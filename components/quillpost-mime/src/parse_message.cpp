/*
 * Turns the raw bytes of a mail message into a full ParsedMessage, a MessageSummary alone, or the
 * body text with its attachments. MimeMessage::parse builds a MimeTree and keeps it, and the const
 * readers then work from that tree. The text and HTML bodies are both assembled from one map of
 * decoded parts, which body_texts has to fill before text_body or html_body looks anything up in
 * it. The text body comes before the summary, because the snippet is cut from it.
 * parse_mime_summary tries detail::read_header_summary first and builds a tree just when that
 * gives nothing.
 */
#include <algorithm>
#include <map>
#include <memory>

#include "errors.hpp"
#include "header_summary.hpp"
#include "html_to_text.hpp"
#include "mime_tree.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/mime/html_document.hpp"
#include "quillpost/mime/message.hpp"
#include "quillpost/mime/message_summary.hpp"

namespace quillpost::mime {

namespace {

using detail::BodyKind;
using detail::MimeTree;

// Counted in scalar values, not bytes: a snippet of valid UTF-8 can take up to 800 bytes.
constexpr std::size_t kSnippetCharacters = 200;

// A value of blanks alone comes back empty, and " High\r\n" comes back as "high".
std::string ascii_lower_trimmed(std::string_view text) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return contracts::text::to_ascii_lower(text);
}

// The first characters of a UTF-8 text, counted as Unicode scalar values.
std::string leading_characters(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    while (pos < text.size() && count > 0) {
        // Takes one lead byte, then the continuation bytes (10xxxxxx) behind it, so the cut falls
        // between characters. For "éa" and a count of 1, pos goes to 1, then to 2 over the second
        // byte of "é", and those two bytes are returned. A text shorter than the count is returned
        // whole.
        ++pos;
        while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
        --count;
    }
    return std::string(text.substr(0, pos));
}

// An unrecognised value is no error: it falls back to Normal, false or Own. The comparisons differ
// in strictness. Importance is trimmed and lowercased first, the delivery receipt ignores case but
// is not trimmed here, and the sender mode must match letter for letter, so "sendas" reads as Own.
ComposeOptions read_options(GMimeHeaderList* headers) {
    ComposeOptions options;
    std::string importance = ascii_lower_trimmed(detail::header_text(headers, "Importance"));
    options.priority = importance == "high"  ? Importance::High
                       : importance == "low" ? Importance::Low
                                             : Importance::Normal;
    // Any non-empty value asks for a receipt; the address in it is not kept in the options.
    options.request_read_receipt = !detail::header_text(headers, "Disposition-Notification-To").empty();
    options.request_delivery_receipt =
        g_ascii_strcasecmp(detail::header_text(headers, "X-Quillpost-Delivery-Receipt").c_str(), "true") == 0;
    std::string mode = detail::header_text(headers, "X-Quillpost-Sender-Mode");
    options.sender_mode = mode == "OnBehalf" ? SenderMode::OnBehalf
                          : mode == "SendAs" ? SenderMode::SendAs
                                             : SenderMode::Own;
    // Maps an empty value to nullopt, so an optional that is set holds some text.
    auto optional_text = [&](std::string_view name) -> std::optional<std::string> {
        std::string value = detail::header_text(headers, name);
        if (value.empty()) return std::nullopt;
        return value;
    };
    options.delegated_owner = optional_text("X-Quillpost-Delegated-Owner");
    options.delegated_identity = optional_text("X-Quillpost-Delegated-Identity");
    return options;
}

// The decoded text of every text and HTML body part, each decoded once although most appear in both lists.
using BodyTexts = std::map<std::size_t, std::string>;

// The keys are indexes into tree.parts(). text_body and html_body fetch with at(), which throws on
// a missing key, so the kinds stored here must cover the kinds those two look up.
BodyTexts body_texts(const MimeTree& tree) {
    BodyTexts texts;
    for (const auto* list : {&tree.text_bodies(), &tree.html_bodies()}) {
        for (std::size_t index : *list) {
            const BodyKind kind = tree.parts()[index].kind;
            // The lookup has to come before tree.text: emplace would keep the first entry anyway,
            // but its argument would already have been decoded a second time.
            if ((kind == BodyKind::Text || kind == BodyKind::Html) && !texts.contains(index)) {
                texts.emplace(index, tree.text(index));
            }
        }
    }
    return texts;
}

// Bodies shown one after the other, each starting on a line of its own.
void append_body(std::string& body, std::string_view next) {
    // Returning early keeps an empty part from adding a line break. "a" then "b" gives "a\nb", and
    // so does "a\n" then "b".
    if (next.empty()) return;
    if (!body.empty() && body.back() != '\n') body += '\n';
    body += next;
}

// Every inline text of the message in order: a mailing list's footer or a "PS" sent as a second text part is part
// of what the sender wrote. HTML parts are converted, other inline parts (images) have no text.
std::string text_body(const MimeTree& tree, const BodyTexts& texts) {
    std::string text;
    for (std::size_t index : tree.text_bodies()) {
        switch (tree.parts()[index].kind) {
            case BodyKind::Text:
                append_body(text, texts.at(index));
                break;
            case BodyKind::Html:
                append_body(text, detail::html_to_text(texts.at(index)));
                break;
            default:
                break;
        }
    }
    return text;
}

// Plain text shown among HTML keeps its line breaks and reads as the text it is.
std::string text_as_html(std::string text) {
    std::unique_ptr<html::Node> block = html::Node::make_element("div");
    // With pre-wrap, newlines and runs of spaces survive where HTML would collapse them, while
    // long lines still wrap.
    block->set_attribute("style", "white-space:pre-wrap");
    block->append_child(html::Node::make_text(std::move(text)));
    return html::serialize_node(*block);
}

// The HTML parts and the inline text parts beside them, in order; absent when no part is HTML (a plain-text
// message has no HTML body even though its text parts are listed among the HTML bodies).
std::optional<std::string> html_body(const MimeTree& tree, const BodyTexts& texts) {
    const auto& bodies = tree.html_bodies();
    // none_of is true for an empty list, so a message without body parts has no HTML body either.
    // Once an HTML part is listed the result is present, even if its text is empty.
    if (std::none_of(bodies.begin(), bodies.end(),
                     [&](std::size_t index) { return tree.parts()[index].kind == BodyKind::Html; })) {
        return std::nullopt;
    }
    std::string html;
    for (std::size_t index : bodies) {
        switch (tree.parts()[index].kind) {
            case BodyKind::Html:
                append_body(html, texts.at(index));
                break;
            case BodyKind::Text:
                append_body(html, text_as_html(texts.at(index)));
                break;
            default:
                break;
        }
    }
    return html;
}

std::vector<AttachmentMeta> attachment_list(const MimeTree& tree) {
    std::vector<AttachmentMeta> attachments;
    for (std::size_t index : tree.attachments()) {
        AttachmentMeta meta;
        // The id is the part's index in decimal, the form MimeMessage::part and
        // MimeMessage::attachments look up again. It therefore holds for this message's tree
        // alone.
        meta.part_id = std::to_string(index);
        meta.filename = detail::part_filename(tree, index);
        meta.mime_type = detail::part_mime_type(tree, index);
        // Measured on tree.bytes, the same content MimeMessage::part returns, so the size matches
        // what a reader of the part receives.
        meta.size = tree.bytes(index).size();
        meta.content_id = detail::part_content_id(tree.parts()[index]);
        attachments.push_back(std::move(meta));
    }
    return attachments;
}

}  // namespace

MimeMessage::MimeMessage(RawBytes raw, std::unique_ptr<detail::MimeTree> tree) : raw_(raw), tree_(std::move(tree)) {}
// The move operations and destructor are defaulted here, where mime_tree.hpp makes MimeTree a
// complete type, as unique_ptr needs to delete it. A moved-from message holds a null tree_, and
// its readers dereference that pointer unchecked, so they must not be called on it.
MimeMessage::MimeMessage(MimeMessage&&) noexcept = default;
MimeMessage& MimeMessage::operator=(MimeMessage&&) noexcept = default;
MimeMessage::~MimeMessage() = default;

std::expected<MimeMessage, ProviderError> MimeMessage::parse(RawBytes raw) {
    std::optional<MimeTree> tree = MimeTree::parse(raw);
    if (!tree) return std::unexpected(detail::protocol(detail::texts::kInvalidMime));
    return MimeMessage(raw, std::make_unique<MimeTree>(*std::move(tree)));
}

namespace {

// The summary of a parsed message, whose text is `text` and whose headers ask for `importance`.
MessageSummary summary_of(const MimeTree& tree, RawBytes raw, const std::string& text, Importance importance,
                          RemoteRef folder, const MessageState& state) {
    // The first part's headers serve as the message's own; front() relies on the tree having at
    // least one part.
    GMimeHeaderList* root = tree.parts().front().headers;
    MessageSummary summary;
    summary.attachments = attachment_list(tree);
    summary.message_id = detail::header_last_identifier(root, "Message-ID");
    summary.sent_at = detail::header_date(root, "Date");
    summary.from = detail::header_addresses(root, "From");
    summary.to = detail::header_addresses(root, "To");
    summary.cc = detail::header_addresses(root, "Cc");
    summary.bcc = detail::header_addresses(root, "Bcc");
    summary.reply_to = detail::header_addresses(root, "Reply-To");
    summary.subject = detail::header_text(root, "Subject");
    summary.snippet = leading_characters(text, kSnippetCharacters);

    // The copy must come before the move on the next line, which leaves folder in an unspecified
    // state.
    summary.remote = folder;
    summary.folder = std::move(folder);
    summary.size = raw.size();
    summary.received_at = state.received_at;
    summary.flags = state.flags;
    summary.keywords = state.keywords;
    summary.importance = importance;
    summary.has_attachments = !summary.attachments.empty();
    return summary;
}

}  // namespace

ParsedMessage MimeMessage::read(RemoteRef folder, const MessageState& state) const {
    const MimeTree& tree = *tree_;
    GMimeHeaderList* root = tree.parts().front().headers;

    ParsedMessage parsed;
    const BodyTexts texts = body_texts(tree);
    parsed.text = text_body(tree, texts);
    parsed.html = html_body(tree, texts);
    parsed.options = read_options(root);
    // Reads parsed.text for the snippet and parsed.options for the importance, so both must be
    // filled by now.
    parsed.summary = summary_of(tree, raw_, parsed.text, parsed.options.priority, std::move(folder), state);
    parsed.in_reply_to = detail::header_last_identifier(root, "In-Reply-To");
    parsed.references = detail::header_identifiers(root, "References");
    parsed.fingerprint = Fingerprint::of(raw_);
    return parsed;
}

MessageBodyText MimeMessage::read_body_text() const {
    const MimeTree& tree = *tree_;
    MessageBodyText body;
    body.text = text_body(tree, body_texts(tree));
    body.attachments = attachment_list(tree);
    return body;
}

std::expected<ParsedMessage, ProviderError> parse_mime_message(RawBytes raw, RemoteRef folder,
                                                               const MessageState& state) {
    auto message = MimeMessage::parse(raw);
    // Replaces the kInvalidMime text set by MimeMessage::parse with kNotAMessage, the text
    // parse_mime_summary reports as well.
    if (!message) return std::unexpected(detail::protocol(detail::texts::kNotAMessage));
    return message->read(std::move(folder), state);
}

std::expected<MessageSummary, ProviderError> parse_mime_summary(RawBytes raw, RemoteRef folder,
                                                                const MessageState& state) {
    // folder is passed without a move because the tree path below still needs it when this reader
    // returns nothing.
    if (auto plain = detail::read_header_summary(raw, folder, state)) return std::move(*plain);
    std::optional<MimeTree> tree = MimeTree::parse(raw);
    if (!tree) return std::unexpected(detail::protocol(detail::texts::kNotAMessage));
    const std::string text = text_body(*tree, body_texts(*tree));
    return summary_of(*tree, raw, text, read_options(tree->parts().front().headers).priority, std::move(folder),
                      state);
}

}  // namespace quillpost::mime
