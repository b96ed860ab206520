#pragma once
// The back end's fixed user-facing texts by identifier, written at build time from every component's texts.hpp.

#include <span>
#include <string_view>

namespace quillpost::ipc {

struct CataloguedText {
    std::string_view id;
    std::string_view text;
};

// Sorted by id.
[[nodiscard]] std::span<const CataloguedText> catalogued_texts() noexcept;

}  // namespace quillpost::ipc
