#pragma once
// Which private policy bounds the content this device downloads, chosen by the build and put in force at every
// start, right after the store is opened and before anything is downloaded.

#include <cstdint>
#include <expected>

#include "quillpost/store/error.hpp"
#include "quillpost/store/store.hpp"

namespace quillpost::store {

enum class DeviceContentPolicy : std::uint8_t {
    Desktop,  // a budget only
    Mobile,   // a budget and a mail period per account
};

// Mobile: the mobile device policy is ensured. Desktop: the desktop content policy is ensured, unless the store
// already has a mobile device policy (a store carried over from a mobile build), whose budget stays in force.
// Both are "ensure" operations: a later start repeats only what is missing.
[[nodiscard]] std::expected<void, StoreError> apply_device_content_policy(Store& store, DeviceContentPolicy policy);

}  // namespace quillpost::store
