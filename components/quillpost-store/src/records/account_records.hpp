#pragma once
// An account's settings and capabilities as its `accounts` row keeps them, and its offline download policy as a
// setting. AccountSettings, CapabilitySet and MailDownloadPolicy are the shared records of the same names.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/account_kind.hpp"
#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/contracts/model/capabilities.hpp"
#include "quillpost/contracts/model/download_policy.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/model/sync_window.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/mail/download_policy.hpp"
#include "row_mapping.hpp"

namespace quillpost::store::records {

using contracts::AccountSettings;
using contracts::CapabilitySet;
using contracts::LocalId;
using contracts::MailDownloadPolicy;

std::string serialize_account_settings(const AccountSettings& settings);
[[nodiscard]] std::expected<AccountSettings, StoreError> deserialize_account_settings(std::string_view text);
std::string serialize_capability_set(const CapabilitySet& capabilities);
// NULL is the set with every flag false and no limits; a text that does not decode fails the row read.
[[nodiscard]] std::expected<CapabilitySet, SqlError> decode_capability_column(const Row& row, ColumnRef column);

// Values already parsed into a JSON document, by the same rules as the column readers.
[[nodiscard]] std::expected<contracts::SyncWindow, StoreError> sync_window_from_value(
    const contracts::JsonValue& value);
[[nodiscard]] std::expected<contracts::AccountKind, StoreError> account_kind_from_value(
    const contracts::JsonValue& value);

// The settings key of an account's download policy.
std::string mail_download_policy_key(LocalId account_id);
std::string mail_download_policy_to_json(const MailDownloadPolicy& policy);
// Invalid "Invalid saved download policy" for any text that does not decode.
[[nodiscard]] std::expected<MailDownloadPolicy, StoreError> read_saved_download_policy(std::string_view text);
}  // namespace quillpost::store::records
