#pragma once
// The errors the message formats build; their texts are in texts.hpp.

#include <cstdint>
#include <string>
#include <string_view>

#include "shared_names.hpp"
#include "texts.hpp"

namespace quillpost::mime::detail {

inline ProviderError protocol(contracts::UserText detail) {
    return contracts::protocol_error(std::move(detail));
}
inline ProviderError not_found() {
    return ProviderError::NotFound{};
}
inline ProviderError too_large(std::uint64_t limit) {
    return ProviderError::TooLarge{limit};
}

}  // namespace quillpost::mime::detail
