/*
 * On desktop, a mobile budget is looked for first through read_device_cache_usage; if that read
 * fails, its error is returned and neither policy is written.
 */
#include "content_cache/device_policy.hpp"

#include "quillpost/store/content_cache/content_budget.hpp"
#include "quillpost/store/content_cache/device_mail_cache.hpp"

namespace quillpost::store {

std::expected<void, StoreError> apply_device_content_policy(Store& store, DeviceContentPolicy policy) {
    if (policy == DeviceContentPolicy::Mobile) return enable_mobile_device_policy(store);
    auto mobile = read_device_cache_usage(store);
    if (!mobile) return std::unexpected(std::move(mobile.error()));
    if (*mobile) return {};
    return enable_desktop_content_policy(store);
}

}  // namespace quillpost::store
