/*
 * Searches an account's server directory for a text typed by the user. The query is checked and
 * trimmed before anything is awaited, so a bad one costs no provider call; then the connected
 * provider must declare directory search and have a contacts service. The trimmed text goes to
 * that service with a fixed result limit.
 */
#include "quillpost/core/directory.hpp"

#include "folders/provider_calls.hpp"
#include "quillpost/contracts/provider/account_provider.hpp"
#include "quillpost/contracts/provider/contacts_provider.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/core/errors.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
namespace text = contracts::text;
using contracts::CoreError;
using contracts::LocalId;

// The result is an owned copy of the trimmed query, and every refusal carries the same rule text.
// The upper bound applies to the query as given, the lower bound to what is left after trimming.
std::expected<std::string, CoreError> check_directory_query(std::string_view query) {
    const auto refused = [] { return std::unexpected(contracts::protocol_core_error(texts::kDirectoryQueryRule)); };
    if (query.size() > kMaxDirectoryQueryBytes) return refused();
    // There is no increment because decoding moves the position past each code point. Control
    // characters are looked for before trimming, so one at either end refuses the query instead of
    // being stripped.
    for (std::size_t pos = 0; pos < query.size();) {
        const auto cp = text::decode_utf8(query, pos);
        if (!cp || text::is_control(*cp)) return refused();
    }
    // Each pass drops the white space found at one end, and a length of zero ends the loop; only
    // the view shrinks, not the query.
    std::string_view trimmed = query;
    while (const std::size_t n = text::leading_white_space_length(trimmed)) trimmed.remove_prefix(n);
    while (const std::size_t n = text::trailing_white_space_length(trimmed)) trimmed.remove_suffix(n);
    // The minimum counts UTF-8 bytes, not characters: a lone "é" counts as 2.
    if (trimmed.size() < kMinDirectoryQueryBytes) return refused();
    return std::string(trimmed);
}

rt::Awaitable<std::expected<std::vector<contracts::DirectoryEntry>, CoreError>> search_directory(const Core& core,
                                                                                                 LocalId account,
                                                                                                 std::string query) {
    auto checked = check_directory_query(query);
    if (!checked) co_return std::unexpected(std::move(checked.error()));
    auto provider = co_await require_connected_provider(core, account);
    if (!provider) co_return std::unexpected(std::move(provider.error()));
    std::shared_ptr<contracts::AccountProvider> live = std::move(*provider);

    auto asked = detail::call_provider(core, [live](std::stop_token cancel) { return live->capabilities(cancel); });
    auto capabilities = co_await std::move(asked);
    if (!capabilities) co_return std::unexpected(std::move(capabilities.error()));
    if (!capabilities->directory_search) co_return std::unexpected(unsupported_core_error(texts::kNoServerDirectory));
    if (live->contacts() == nullptr)
        co_return std::unexpected(unsupported_core_error(texts::kDirectorySearchCapability));

    // The checked text is moved into the closure, so it stays valid while the search runs; it must
    // not be read from the result after this.
    auto search = detail::call_provider(core, [live, trimmed = std::move(*checked)](std::stop_token cancel) {
        return live->contacts()->directory_search(trimmed, kDirectorySearchLimit, cancel);
    });
    co_return co_await std::move(search);
}

}  // namespace quillpost::core
