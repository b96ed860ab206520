#pragma once
// Google list resources answer one page at a time and name the next with "nextPageToken": the walk to the end,
// guarded against a listing that would not end or would grow without bound.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "transport.hpp"

namespace quillpost::gmail {

inline constexpr std::size_t kGoogleMaxListedItems = 50000;
inline constexpr std::size_t kGoogleMaxPageTokens = 1000;

struct GooglePages {
    std::vector<contracts::JsonValue> items;
    // The last value seen at the context member, when one was asked for and seen.
    std::optional<contracts::JsonValue> context;
};

struct GoogleListing {
    GoogleApi api = GoogleApi::Gmail;
    GooglePath path;
    GoogleQuery query;  // of the first page
    std::string items_key;
    // A member whose value must be the same on every page that has it (a calendar's "timeZone").
    std::optional<std::string> context_key;
};

[[nodiscard]] contracts::ProviderResult<GooglePages> google_paginate(GoogleTransport& transport,
                                                                     const GoogleListing& listing,
                                                                     const contracts::CancelToken& cancel);

// google_paginate without a context member; the items only.
[[nodiscard]] contracts::ProviderResult<std::vector<contracts::JsonValue>> google_list_all(
    GoogleTransport& transport, GoogleApi api, GooglePath path, GoogleQuery query, std::string items_key,
    const contracts::CancelToken& cancel);

}  // namespace quillpost::gmail
