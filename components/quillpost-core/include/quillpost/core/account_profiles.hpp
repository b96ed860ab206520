#pragma once
// Account profiles as the page edits them: each operation is one store operation on the storage worker and answers
// the whole profile state; saving and deleting a profile change the shared configuration, so the exchange is woken.
// Brings in Boost.Asio.

#include <expected>
#include <optional>
#include <vector>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/profile.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::core {

using ProfileAnswer = std::expected<contracts::AccountProfileState, contracts::CoreError>;

[[nodiscard]] contracts::runtime::Awaitable<ProfileAnswer> account_profiles(const Core& core);
[[nodiscard]] contracts::runtime::Awaitable<ProfileAnswer> save_profile(const Core& core,
                                                                       contracts::AccountProfileInput input);
[[nodiscard]] contracts::runtime::Awaitable<ProfileAnswer> reorder_profiles(const Core& core,
                                                                           std::vector<contracts::LocalId> ids);
[[nodiscard]] contracts::runtime::Awaitable<ProfileAnswer> select_profile(const Core& core,
                                                                         std::optional<contracts::LocalId> id);
[[nodiscard]] contracts::runtime::Awaitable<ProfileAnswer> delete_profile(const Core& core, contracts::LocalId id);

}  // namespace quillpost::core
