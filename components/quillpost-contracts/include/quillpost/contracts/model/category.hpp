#pragma once
#include <map>
#include <optional>
#include <string>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/traits.hpp"

namespace quillpost::contracts {

// One of the user's categories, labels that can be given to messages.
struct Category {
    LocalId id;
    std::string name;  // unique among categories
    std::string colour;
    std::optional<std::string> shortcut;  // keyboard shortcut
    // The keyword that stands for the category, per id; written in ascending numeric order of the ids.
    std::map<LocalId, std::string> keyword_mappings;
    friend bool operator==(const Category&, const Category&) = default;
};
QUILLPOST_RECORD(Category, (id, name, colour, shortcut, keyword_mappings))
QUILLPOST_MODULE(Category, "quillpost_contracts::model")

}  // namespace quillpost::contracts
