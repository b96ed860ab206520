/*
 * Turns a message's HTML into markup for display and lists the remote pictures it asks for.
 * sanitize_message_html refuses text past the size and tag limits, parses the rest once, takes the
 * filtered CSS from it and runs the sanitiser with a filter that decides on attribute values. A
 * remote picture is shown only from bytes the caller passed in. The filter and the result share
 * one DisplayState: the filter looks images up in it and records what it met, so the result can be
 * filled only after the sanitiser has run.
 */
#include "quillpost/mime/message_html.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/text/encodings.hpp"
#include "css_filter.hpp"
#include "quillpost/mime/html_document.hpp"
#include "url_policy.hpp"

namespace quillpost::mime {

namespace {

// "style" is left out on purpose of this list: a message's style sheets reach the result only as
// the filtered CSS that sanitize_message_html puts in front of the body.
constexpr std::string_view kDisplayElements[] = {
    "a",       "abbr",   "acronym", "area",   "article",    "aside",    "b",    "bdi",     "bdo", "blockquote", "br",
    "caption", "center", "cite",    "code",   "col",        "colgroup", "data", "dd",      "del", "details",    "dfn",
    "div",     "dl",     "dt",      "em",     "figcaption", "figure",   "font", "footer",  "h1",  "h2",         "h3",
    "h4",      "h5",     "h6",      "header", "hgroup",     "hr",       "i",    "img",     "ins", "kbd",        "li",
    "map",     "mark",   "nav",     "ol",     "p",          "pre",      "q",    "rp",      "rt",  "rtc",        "ruby",
    "s",       "samp",   "small",   "span",   "strike",     "strong",   "sub",  "summary", "sup", "table",      "tbody",
    "td",      "th",     "thead",   "time",   "tr",         "tt",       "u",    "ul",      "var", "wbr"};
// Adding or removing a name means changing this number too, so an entry lost by accident stops the
// build.
static_assert(std::size(kDisplayElements) == 76);

constexpr std::string_view kActiveContent[] = {"svg",    "math",   "video", "audio", "source", "picture",
                                               "iframe", "object", "embed", "form",  "input",  "button"};

constexpr std::string_view kTableLayoutElements[] = {"table", "td",    "th",  "tr",      "tbody",
                                                     "thead", "tfoot", "col", "colgroup"};

// The transparent comparator std::less<> lets callers look a std::string_view up without building
// a std::string first.
std::set<std::string, std::less<>> set_of(std::initializer_list<std::string_view> names) {
    std::set<std::string, std::less<>> out;
    for (std::string_view name : names) out.emplace(name);
    return out;
}

// Accepts images in the order given under the count, type and size limits; later entries with the same key
// replace earlier ones.
template <typename Image, typename Key, typename KeyOf>
std::map<Key, std::string> image_table(const std::vector<Image>& images, KeyOf key_of) {
    std::map<Key, std::string> table;
    std::size_t total = 0;
    // Entries refused below use up this allowance too, so a long list of unusable images costs no
    // more than a list of good ones.
    const std::size_t examined = std::min(images.size(), kMaxImagesExamined);
    for (std::size_t i = 0; i < examined; ++i) {
        const Image& image = images[i];
        const std::string& type = image.media_type;
        if (type != "image/png" && type != "image/gif" && type != "image/jpeg" && type != "image/webp") continue;
        // The single-image limit is tested first, which keeps the sum beside it small. An image
        // that does not fit is passed over without being counted, so a smaller one after it can
        // still be taken.
        if (image.bytes.size() > kMaxImageBytes || total + image.bytes.size() > kMaxImageListBytes) continue;
        total += image.bytes.size();
        // When a key comes twice, the later image is kept but the bytes of both stay in the total.
        table[key_of(image)] = image_data_url(type, image.bytes);
    }
    return table;
}

// Lives for one call of sanitize_message_html. The two image tables are filled before the
// sanitiser runs; the other fields grow while the filter is called and are read afterwards.
struct DisplayState {
    std::map<std::string, std::string, std::less<>> inline_images;
    std::map<contracts::Fingerprint, std::string> cached_images;
    // Characters of data URLs handed out so far, base64 included, so about four for every three
    // bytes of image.
    std::size_t emitted = 0;
    std::map<contracts::Fingerprint, std::string> remote_met;
    std::set<contracts::Fingerprint> cached_found;
    std::set<std::string, std::less<>> inline_shown;

    // Charges the whole URL on every call, so a picture used twice counts twice. One that would
    // pass the limit is refused without being charged, and a shorter one later may still fit.
    std::optional<std::string> emit(const std::string& data_url) {
        if (emitted + data_url.size() > kMaxEmbeddedDataUrlBytes) return std::nullopt;
        emitted += data_url.size();
        return data_url;
    }
};

// A picture the message carries in its own markup as a base64 data URL of a raster type: shown as it is, since
// the frame's policy loads data images and nothing else. Any other data URL (an SVG document above all) is dropped.
std::optional<std::string> embedded_raster_image(std::string_view value) {
    static constexpr std::string_view kTypes[] = {"image/png", "image/jpeg", "image/gif", "image/webp"};
    if (value.size() < 5 || !contracts::text::iequals_ascii(value.substr(0, 5), "data:")) return std::nullopt;
    // The first five characters are known to be "data:", so the comma is at 5 or later and the
    // subtraction below cannot wrap.
    const auto comma = value.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    std::string header = contracts::text::to_ascii_lower(std::string(value.substr(5, comma - 5)));
    constexpr std::string_view kBase64 = ";base64";
    if (!header.ends_with(kBase64)) return std::nullopt;
    // "data:Image/PNG;base64,iVBO" gives the header "image/png;base64", cut here to "image/png".
    // The match that follows is exact, so a header with further parameters, such as
    // "image/png;x=1;base64", is refused.
    header.resize(header.size() - kBase64.size());
    if (std::find(std::begin(kTypes), std::end(kTypes), header) == std::end(kTypes)) return std::nullopt;
    const std::string_view payload = value.substr(comma + 1);
    // White space, percent escapes and quotes all fail this test, so nothing in the payload can
    // end the attribute it is written into. Length and padding are not checked.
    const bool plain = std::all_of(payload.begin(), payload.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
               c == '=';
    });
    if (payload.empty() || !plain) return std::nullopt;
    return "data:" + header + ";base64," + std::string(payload);
}

}  // namespace

std::string image_data_url(std::string_view media_type, std::string_view bytes) {
    return "data:" + std::string(media_type) + ";base64," + contracts::text::encode_base64(bytes);
}

std::string image_data_url(std::string_view media_type, std::span<const std::byte> bytes) {
    return image_data_url(media_type, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void font_attribute_allowlist(SanitizerConfig& config) {
    auto& font = config.element_attributes["font"];
    font.insert({"color", "face", "size"});
}

// Adds to what the element already has: "td" keeps "colspan" and gains "width". An element without
// an entry gets one.
void table_attribute_allowlist(SanitizerConfig& config, std::string_view element) {
    auto& attributes = config.element_attributes[std::string(element)];
    attributes.insert({"width", "height", "bgcolor", "valign", "border", "cellpadding", "cellspacing"});
}

// Must run after the elements are filled in, so that a name later added to kDisplayElements is
// still taken out when it also stands in kActiveContent.
void active_content_denylist(SanitizerConfig& config) {
    for (std::string_view element : kActiveContent) {
        if (auto found = config.elements.find(element); found != config.elements.end()) config.elements.erase(found);
    }
}

SanitizerConfig display_sanitizer_config() {
    SanitizerConfig config;
    for (std::string_view element : kDisplayElements) config.elements.emplace(element);
    config.generic_attributes = set_of({"lang", "title", "style", "class", "id", "dir"});
    // This assignment replaces the whole map, so the helpers that add font and table attributes
    // have to come after it.
    config.element_attributes = {
        {"a", set_of({"href", "hreflang", "target"})},
        {"bdo", set_of({"dir"})},
        {"blockquote", set_of({"cite"})},
        {"col", set_of({"align", "char", "charoff", "span"})},
        {"colgroup", set_of({"align", "char", "charoff", "span"})},
        {"del", set_of({"cite", "datetime"})},
        {"ins", set_of({"cite", "datetime"})},
        {"hr", set_of({"align", "size", "width"})},
        {"img", set_of({"align", "alt", "height", "src", "width"})},
        {"ol", set_of({"start"})},
        {"q", set_of({"cite"})},
        {"table", set_of({"align", "char", "charoff", "summary"})},
        {"tbody", set_of({"align", "char", "charoff"})},
        {"tfoot", set_of({"align", "char", "charoff"})},
        {"thead", set_of({"align", "char", "charoff"})},
        {"tr", set_of({"align", "char", "charoff"})},
        {"td", set_of({"align", "char", "charoff", "colspan", "headers", "rowspan"})},
        {"th", set_of({"align", "char", "charoff", "colspan", "headers", "rowspan", "scope"})},
    };
    font_attribute_allowlist(config);
    for (std::string_view element : kTableLayoutElements) table_attribute_allowlist(config, element);
    active_content_denylist(config);
    config.url_schemes = set_of({"https", "http", "mailto", "cid"});
    config.data_image_sources = true;
    config.link_attributes = {{"rel", "noopener noreferrer"}, {"target", "_self"}};
    config.generic_attributes.erase("background");
    return config;
}

bool within_sanitize_bounds(std::string_view html) {
    // Every tag needs a "<", so counting them gives an upper bound on tags without parsing; a "<"
    // in plain text counts as well. The size is compared first, so oversized text is never
    // scanned. Both limits are inclusive.
    return html.size() <= kMaxSanitizedHtmlBytes &&
           static_cast<std::size_t>(std::count(html.begin(), html.end(), '<')) <= kMaxSanitizedHtmlTags;
}

SanitizedHtml sanitize_message_html(std::string_view html, std::vector<CachedRemoteImage> cached_images,
                                    std::vector<InlineImage> inline_images) {
    if (!within_sanitize_bounds(html)) return SanitizedHtml{.shown_as_text = true};
    DisplayState state;
    for (auto& [id, url] : image_table<InlineImage, std::string>(
             inline_images, [](const InlineImage& image) { return image.content_id; })) {
        // Moved into a map with a transparent comparator, so the filter can look up the part of a
        // "cid:" value behind the prefix without copying it.
        state.inline_images.emplace(id, std::move(url));
    }
    // One parse serves the style pass and the sanitiser.
    html::Document document = html::parse_document(html);
    const std::string css = filter_document_styles(document);
    state.cached_images = image_table<CachedRemoteImage, contracts::Fingerprint>(
        cached_images, [](const CachedRemoteImage& image) { return image.source_hash; });

    // Returns the value to write, or nothing when the attribute has no acceptable value. It holds
    // a reference to the local state, so it must not be kept beyond this call.
    AttributeFilter resolve_cid_image = [&state](std::string_view element, std::string_view attribute,
                                                 std::string_view value) -> std::optional<std::string> {
        if (attribute == "style") return filter_style_declarations(value);
        if (attribute == "href" || attribute == "cite") {
            // A message has no address of its own against which a relative link could be resolved.
            if (!detail::is_absolute_url(value)) return std::nullopt;
            return std::string(value);
        }
        if (attribute == "src" && element == "img") {
            if (value.starts_with("cid:")) {
                // "cid:logo@mail" is looked up as "logo@mail", which has to equal the content_id
                // the caller gave.
                auto found = state.inline_images.find(value.substr(4));
                if (found == state.inline_images.end()) return std::nullopt;
                std::optional<std::string> shown = state.emit(found->second);
                // Recorded only once the size limit has let the picture through, so the list names
                // images that were really given out.
                if (shown) state.inline_shown.insert(found->first);
                return shown;
            }
            if (auto embedded = embedded_raster_image(value)) return state.emit(*embedded);
            std::optional<std::string> url = detail::normalise_remote_image_url(value);
            if (!url) return std::nullopt;
            contracts::Fingerprint hash = contracts::Fingerprint::of(*url);
            // Noted before the cache is searched, so the caller learns of pictures that are
            // missing as well as those found. The hash as key lists a repeated URL once.
            state.remote_met.emplace(hash, *url);
            auto cached = state.cached_images.find(hash);
            if (cached == state.cached_images.end()) return std::nullopt;
            // Noted before the size limit is applied, unlike inline_shown: this counts distinct
            // cached pictures that were matched, including one that emit then refuses.
            state.cached_found.insert(hash);
            return state.emit(cached->second);
        }
        return std::string(value);
    };
    // Built on the first call and shared by later ones; it is const, so calls on several threads
    // can read it together.
    static const SanitizerConfig config = display_sanitizer_config();
    html::Node* body_element = document.body();
    // A document without a body gives an empty string, which is a valid empty result; an absent
    // value is kept for markup that would not settle.
    std::optional<std::string> settled =
        body_element != nullptr ? sanitize_children(*body_element, config, resolve_cid_image) : std::string();
    // Markup that no number of readings within bounds brings to rest is shown as the message's text, as HTML past
    // the bounds is.
    if (!settled) return SanitizedHtml{.shown_as_text = true};
    std::string body = std::move(*settled);

    SanitizedHtml result;
    // The style element is added after sanitising, since the configuration does not list it.
    // Nothing filters the CSS after this point.
    result.html = css.empty() ? std::move(body) : "<style>" + css + "</style>" + body;
    // Comes out in the order of the hashes, not in the order the pictures have in the message.
    for (auto& [hash, url] : state.remote_met) result.remote_images.push_back(RemoteImageRef{std::move(url), hash});
    result.cached_image_count = static_cast<std::uint32_t>(state.cached_found.size());
    result.inline_images_shown.assign(state.inline_shown.begin(), state.inline_shown.end());
    return result;
}

}  // namespace quillpost::mime
