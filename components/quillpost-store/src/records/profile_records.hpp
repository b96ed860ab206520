#pragma once
// Small records kept in settings and in the shared configuration: appointment creation tokens, the profile made
// while an account is added, the active profile, portable profiles and the shared account order.

#include <array>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/model/profile.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/query.hpp"

namespace quillpost::store::records {

using contracts::DateTime;
using contracts::LocalId;
using contracts::NewAccountProfile;

// An appointment creation token was used at `stamp`; `id` is the appointment it created, once it exists.
struct Creation {
    DateTime stamp;
    std::optional<LocalId> id;
    friend bool operator==(const Creation&, const Creation&) = default;
};
QUILLPOST_RECORD(Creation, (stamp, id))

// The profile created while an account is added, so that a retried addition reuses it.
struct ProfileSetupRecord {
    LocalId account;
    LocalId profile;
    NewAccountProfile intent;
    friend bool operator==(const ProfileSetupRecord&, const ProfileSetupRecord&) = default;
};
QUILLPOST_RECORD(ProfileSetupRecord, (account, profile, intent))

// An account profile as the user's devices exchange it.
struct PortableProfile {
    std::string name;
    std::string icon;
    std::string colour;
    std::vector<std::string> accounts;  // portable identities (UUID texts)
    friend bool operator==(const PortableProfile&, const PortableProfile&) = default;
};
QUILLPOST_RECORD(PortableProfile, (name, icon, colour, accounts))

std::string creation_setting_key(LocalId calendar_id, std::string_view token);
std::string profile_setup_setting_key(std::string_view request_id);
inline constexpr std::string_view kActiveProfileSettingKey = "internal.account_profile.active";
inline constexpr std::string_view kSharedAccountOrderKey = "order";
std::string portable_profile_key(std::string_view portable_identity);

std::string serialize_creation_record(const Creation& creation);
[[nodiscard]] std::expected<Creation, StoreError> deserialize_creation_record(std::string_view text);
// Reserves a token at `now` (to the whole second), inside the caller's write transaction; a second use of the
// same key fails on the settings table's key.
[[nodiscard]] std::expected<void, StoreError> reserve_creation_token(sqlite3& db, std::string_view key,
                                                                     const DateTime& now);
// Sets the created appointment once; false (and nothing written) when the record already names one.
[[nodiscard]] std::expected<bool, StoreError> complete_creation_record(sqlite3& db, std::string_view key,
                                                                       LocalId event_id);

std::string serialize_profile_setup_record(LocalId account, LocalId profile, const NewAccountProfile& intent);
[[nodiscard]] std::expected<ProfileSetupRecord, StoreError> deserialize_profile_setup_record(std::string_view text);
[[nodiscard]] std::expected<NewAccountProfile, StoreError> deserialize_new_account_profile(
    const contracts::JsonValue& value);
// The profile a retried addition reuses: the recorded one when it names the same account and an equal request;
// Conflict when it differs.
[[nodiscard]] std::expected<LocalId, StoreError> reusable_setup_profile(const ProfileSetupRecord& record,
                                                                        LocalId account,
                                                                        const NewAccountProfile& intent);

std::string optional_local_id_to_json(std::optional<LocalId> id);

contracts::JsonValue portable_profile_to_value(std::string_view name, std::string_view icon, std::string_view colour,
                                               std::vector<std::string> accounts);
// Json for a shape that does not read; Invalid "Invalid shared profile" for a rule that the values break.
[[nodiscard]] std::expected<PortableProfile, StoreError> read_portable_profile(const contracts::JsonValue& value);
// Invalid "Invalid shared account order" unless an array of at most 256 distinct UUID texts.
[[nodiscard]] std::expected<std::vector<std::string>, StoreError> read_shared_account_order(
    const contracts::JsonValue& value);

// 36 characters: lower-case hexadecimal digits with '-' at 8, 13, 18 and 23, '4' at 14 and one of 8, 9, a, b at 19.
bool is_uuid_v4_text(std::string_view text) noexcept;
// Whether one of the texts breaks that rule; the scan stops at the first that does.
bool any_breaks_uuid_v4_text(std::span<const std::string> texts) noexcept;

}  // namespace quillpost::store::records

namespace quillpost::contracts::json {

template <>
struct RecordTraits<store::records::PortableProfile> {
    static constexpr bool refuses_unknown_keys = true;
    static constexpr bool write_sorted = true;
    static constexpr std::array<std::string_view, 0> defaulted_fields{};
};

}  // namespace quillpost::contracts::json
