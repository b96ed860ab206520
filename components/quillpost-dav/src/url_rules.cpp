/*
 * Resolves addresses that a DAV server names against the configured base URL and refuses those
 * that break the trust rules. Both public functions share one path, parse first and then trust,
 * and differ only in the texts they fail with.
 */
#include "quillpost/dav/url_rules.hpp"

#include <array>

#include "quillpost/contracts/text/ascii.hpp"
#include "texts.hpp"

namespace quillpost::dav {
namespace {

using contracts::ProviderResult;
using contracts::Url;

// Escapes that would let a path name another folder or end a header line once a server decodes them.
constexpr std::array<std::string_view, 5> kRefusedEscapes{"%2f", "%5c", "%00", "%0a", "%0d"};

bool is_trusted(const Url& base, const Url& url) {
    // The origin is compared after resolving, so a relative href passes and an absolute one to
    // another host or port does not.
    if (url.scheme() != "https" || !url.same_origin(base)) return false;
    if (!url.username().empty() || !url.password().empty()) return false;
    if (url.query() || url.fragment()) return false;
    // Lowered first, so that one lower-case entry matches %2F and %2f alike.
    auto path = contracts::text::to_ascii_lower(url.path());
    for (auto escape : kRefusedEscapes) {
        if (path.find(escape) != std::string::npos) return false;
    }
    return true;
}

// Gives `invalid` when the href does not parse and `untrusted` when it parses but breaks a rule,
// so callers can tell the two apart.
[[nodiscard]] ProviderResult<Url> resolve(const Url& base, std::string_view href, contracts::Text invalid,
                                          contracts::Text untrusted) {
    auto url = Url::parse(href, base);
    if (!url) return std::unexpected(contracts::protocol_error(invalid));
    if (!is_trusted(base, *url)) return std::unexpected(contracts::protocol_error(untrusted));
    return std::move(*url);
}

}  // namespace

ProviderResult<Url> resolve_caldav_url(const Url& base, std::string_view href) {
    return resolve(base, href, texts::kInvalidCalDavResourceUrl, texts::kCalDavUntrustedUrl);
}

ProviderResult<Url> resolve_dav_url(const Url& api_url, std::string_view href) {
    return resolve(api_url, href, texts::kInvalidDavUrl, texts::kUntrustedDavUrl);
}

}  // namespace quillpost::dav
