#include "records/account_records.hpp"

#include <cstdint>
#include <limits>

#include "json_columns.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/store/texts.hpp"
#include "records/json_column_readers.hpp"

namespace quillpost::store::records {
namespace {

constexpr std::string_view kMailDownloadPolicyPrefix = "internal.mail_download.v1.";

template <class T>
[[nodiscard]] std::expected<T, StoreError> from_value(const contracts::JsonValue& value) {
    auto read = contracts::json::read_json_value<T>(value);
    if (!read) return std::unexpected(StoreError::json(read.error().message()));
    return std::move(*read);
}

bool is_zero_day_window(const contracts::SyncWindow& window) {
    const auto* days = std::get_if<contracts::SyncWindowDays>(&window);
    return days && days->value == 0;
}

// The mail period of the device policy when the account has no row of its own.
constexpr std::uint16_t kDefaultMobileMailDays = 30;

struct DownloadPolicyAccount {
    std::string kind;
    std::optional<std::int64_t> sync_window_days;
};

// An account that may have a download policy: NotFound when missing, Invalid for calendar-only and local ones.
[[nodiscard]] std::expected<DownloadPolicyAccount, StoreError> download_policy_account(sqlite3& db,
                                                                                       LocalId account_id) {
    auto account =
        query_optional_row(query_first_row(db, "SELECT kind,sync_window_days FROM accounts WHERE id=?1", {account_id},
                                           [](const Row& row) -> std::expected<DownloadPolicyAccount, SqlError> {
                                               auto kind = row.get<std::string>(0);
                                               if (!kind) return std::unexpected(std::move(kind.error()));
                                               auto days = row.get<std::optional<std::int64_t>>(1);
                                               if (!days) return std::unexpected(std::move(days.error()));
                                               return DownloadPolicyAccount{std::move(*kind), *days};
                                           }));
    if (!account) return std::unexpected(StoreError(std::move(account.error())));
    if (!*account) return std::unexpected(StoreError(store_error::NotFound{}));
    if ((*account)->kind == "caldav" || (*account)->kind == "local") {
        return std::unexpected(StoreError::invalid(texts::kNoMailDownloadPolicy));
    }
    return std::move(**account);
}

}  // namespace

std::string serialize_account_settings(const AccountSettings& settings) {
    return encode_json_column(settings);
}

std::expected<AccountSettings, StoreError> deserialize_account_settings(std::string_view text) {
    return decode_json_column<AccountSettings>(text);
}

std::string serialize_capability_set(const CapabilitySet& capabilities) {
    return encode_json_column(capabilities);
}

std::expected<CapabilitySet, SqlError> decode_capability_column(const Row& row, ColumnRef column) {
    auto set = read_optional_json_column<CapabilitySet>(row, column);
    if (!set) return std::unexpected(std::move(set.error()));
    return set->value_or(CapabilitySet{});
}

std::expected<contracts::SyncWindow, StoreError> sync_window_from_value(const contracts::JsonValue& value) {
    return from_value<contracts::SyncWindow>(value);
}

std::expected<contracts::AccountKind, StoreError> account_kind_from_value(const contracts::JsonValue& value) {
    return from_value<contracts::AccountKind>(value);
}

std::string mail_download_policy_key(LocalId account_id) {
    return std::string(kMailDownloadPolicyPrefix) + account_id.to_string();
}

std::string mail_download_policy_to_json(const MailDownloadPolicy& policy) {
    return encode_json_column(policy);
}

std::expected<MailDownloadPolicy, StoreError> read_saved_download_policy(std::string_view text) {
    auto policy = decode_json_column<MailDownloadPolicy>(text);
    if (!policy) return std::unexpected(StoreError::invalid(texts::kInvalidSavedDownloadPolicy));
    return std::move(*policy);
}

std::expected<void, StoreError> save_mail_download_policy(sqlite3& db, LocalId account_id,
                                                          const MailDownloadPolicy& policy) {
    if (is_zero_day_window(policy.window)) return std::unexpected(StoreError::invalid(texts::kPositiveDownloadPeriod));
    // The policy in force is not read: an unreadable saved one must stay replaceable.
    if (auto account = download_policy_account(db, account_id); !account) {
        return std::unexpected(std::move(account.error()));
    }
    const std::string key = mail_download_policy_key(account_id);
    const std::string value = mail_download_policy_to_json(policy);
    auto saved = run_statement(db,
                               "INSERT INTO settings(key,value_json) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET "
                               "value_json=excluded.value_json",
                               {key, value});
    if (!saved) return std::unexpected(StoreError(std::move(saved.error())));
    return {};
}

std::expected<std::optional<MailDownloadPolicy>, StoreError> load_mail_download_policy(sqlite3& db,
                                                                                       LocalId account_id) {
    const std::string key = mail_download_policy_key(account_id);
    auto text = query_optional_row(query_value<std::string>(db, "SELECT value_json FROM settings WHERE key=?1", {key}));
    if (!text) return std::unexpected(StoreError(std::move(text.error())));
    if (!*text) return std::optional<MailDownloadPolicy>();
    auto policy = read_saved_download_policy(**text);
    if (!policy) return std::unexpected(std::move(policy.error()));
    return std::optional<MailDownloadPolicy>(std::move(*policy));
}

std::expected<MailDownloadPolicy, StoreError> read_mail_download_policy(sqlite3& db, LocalId account_id) {
    auto account = download_policy_account(db, account_id);
    if (!account) return std::unexpected(std::move(account.error()));
    auto saved = load_mail_download_policy(db, account_id);
    if (!saved) return std::unexpected(std::move(saved.error()));
    MailDownloadPolicy policy;
    if (*saved) {
        policy = std::move(**saved);
    } else {
        auto device_policy =
            query_optional_row(query_value<std::int64_t>(db, "SELECT 1 FROM mobile_device_policy WHERE id=1", {}));
        if (!device_policy) return std::unexpected(StoreError(std::move(device_policy.error())));
        policy.download_on_open = true;
        if (*device_policy) {
            auto mail_days = query_optional_row(query_value<std::int64_t>(
                db, "SELECT mail_days FROM mobile_account_policy WHERE account_id=?1", {account_id}));
            if (!mail_days) return std::unexpected(StoreError(std::move(mail_days.error())));
            const std::int64_t days = mail_days->value_or(kDefaultMobileMailDays);
            if (days < 0 || days > std::numeric_limits<std::uint16_t>::max()) {
                return std::unexpected(StoreError::invalid(texts::kPositiveDownloadPeriod));
            }
            policy.window = contracts::SyncWindowDays{static_cast<std::uint16_t>(days)};
        } else if (const auto days = account->sync_window_days) {
            if (*days < 0 || *days > std::numeric_limits<std::uint16_t>::max()) {
                return std::unexpected(StoreError::invalid(texts::kPositiveDownloadPeriod));
            }
            policy.window = contracts::SyncWindowDays{static_cast<std::uint16_t>(*days)};
        } else {
            policy.window = contracts::SyncWindowAll{};
        }
    }
    if (is_zero_day_window(policy.window)) return std::unexpected(StoreError::invalid(texts::kPositiveDownloadPeriod));
    return policy;
}

}  // namespace quillpost::store::records
