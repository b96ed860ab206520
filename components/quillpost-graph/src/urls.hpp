#pragma once
// Request URLs of the Graph provider: built from path segments under the base URL, with form-encoded query pairs,
// and the check of the continuation links that Graph returns in its pages.

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/contracts/url.hpp"

namespace quillpost::graph {

// Longest continuation link taken from a Graph page.
inline constexpr std::size_t kMaxContinuationLinkBytes = 32768;

// The base parsed and checked: an absolute hierarchical URL whose path ends in "/" (the Graph v1.0 endpoint).
[[nodiscard]] contracts::ProviderResult<contracts::Url> parse_graph_base(std::string_view text);

// The base URL with each segment appended, percent-encoded as one path segment; "." and ".." are skipped.
[[nodiscard]] contracts::ProviderResult<contracts::Url> graph_url(const contracts::Url& base,
                                                                  std::span<const std::string_view> segments);
[[nodiscard]] contracts::ProviderResult<contracts::Url> graph_url(const contracts::Url& base,
                                                                  std::initializer_list<std::string_view> segments);

using QueryPair = std::pair<std::string_view, std::string_view>;
// The URL with its query replaced by the pairs, application/x-www-form-urlencoded in the order given.
[[nodiscard]] contracts::ProviderResult<contracts::Url> with_query(const contracts::Url& url,
                                                                   std::initializer_list<QueryPair> pairs);

// A link from a Graph page ("@odata.nextLink", "@odata.deltaLink") accepted as the continuation of `request`: at
// most 32768 bytes, absolute, of the base's origin, on the request's path (or that path with its mail folder or
// calendar id in Graph's key form), without user name, password or fragment. The answer is the parsed link, query
// unchanged; every refusal is the invalid-response error.
[[nodiscard]] contracts::ProviderResult<contracts::Url> graph_continuation_url(const contracts::Url& base,
                                                                               std::string_view link,
                                                                               const contracts::Url& request);

// The request path with the id after its first "mailFolders" (else "calendars") segment in key form, as in
// /v1.0/me/mailFolders('ID')/messages/delta; none when neither word is followed by an id and a further segment.
struct KeyFormPath {
    std::string path;
    std::size_t word_at = 0;  // where the collection word starts in `path`
    std::size_t word_size = 0;

    // Graph's own links spell the collection word in lower case ("mailfolders('ID')"), and its paths ignore the
    // case of such names: the word is compared without ASCII case, the rest (the id above all) exactly.
    [[nodiscard]] bool matches(std::string_view link_path) const;
};
[[nodiscard]] std::optional<KeyFormPath> graph_key_form_path(std::string_view request_path);

}  // namespace quillpost::graph
