#pragma once
// The preferences this build knows, for those above the Core (the page's typed bindings): the store's own table.

#include "quillpost/store/preference_list.hpp"

namespace quillpost::core {

using store::message_sort_fields;
using store::preference_descriptions;
using store::PreferenceDescription;
using store::PreferenceKind;

}  // namespace quillpost::core
