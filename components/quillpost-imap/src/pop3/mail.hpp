#pragma once
// The POP3 provider's operations that talk to the server: the connection check and verification, retrieval,
// synchronisation and the migration listing. Each opens its own session, lists the maildrop on it, and ends it;
// nothing on the server is ever changed.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pop3/checkpoint.hpp"
#include "pop3/inventory.hpp"
#include "pop3/pop3_provider.hpp"

namespace quillpost::imap {

inline constexpr std::uint64_t kPop3HeaderLimit = 262144;
inline constexpr std::size_t kPop3SyncBatch = 100;
inline constexpr std::size_t kPop3SummaryPage = 100;
inline constexpr std::size_t kPop3MigrationPage = 200;

// `bounds`: outer limits on the whole check (a verification's attempt).
[[nodiscard]] contracts::ProviderResult<contracts::ConnectionCheck> pop3_check_connection(
    Pop3Provider& provider, const contracts::Credentials& credentials, const contracts::AccountSettings& settings,
    const contracts::CancelToken& cancel, std::vector<TimeBound> bounds);
[[nodiscard]] contracts::ProviderResult<contracts::AccountSettings> pop3_verify_account(
    Pop3Provider& provider, const contracts::Credentials& credentials, const contracts::AccountSettings& settings,
    const contracts::CancelToken& cancel);

// The header summary of one listed message, with TOP on the given session (which stays open).
[[nodiscard]] contracts::ProviderResult<contracts::MessageSummary> pop3_header_summary(
    Pop3Session& session, const Pop3InventoryEntry& entry, const std::string& unique_id, contracts::LocalId account,
    contracts::DateTime now);

[[nodiscard]] contracts::ProviderResult<contracts::MessageBytes> pop3_fetch_raw_message(
    const Pop3Provider& provider, const contracts::RemoteRef& message, const contracts::CancelToken& cancel);
[[nodiscard]] contracts::ProviderResult<std::vector<contracts::MessageSummary>> pop3_fetch_summaries(
    const Pop3Provider& provider, const contracts::RemoteRef& folder, std::span<const std::string> unique_ids,
    const contracts::CancelToken& cancel);
[[nodiscard]] contracts::ProviderResult<contracts::MessageState> pop3_fetch_message_states(
    const Pop3Provider& provider, const contracts::RemoteRef& message, const contracts::CancelToken& cancel);

// Midnight UTC of the day `days` days before the UTC date of `now`.
[[nodiscard]] contracts::DateTime pop3_day_cutoff(contracts::DateTime now, std::uint16_t days);
[[nodiscard]] contracts::ProviderResult<contracts::MailDelta> pop3_sync_round(
    const Pop3Provider& provider, const contracts::RemoteRef& folder, const std::optional<std::string>& checkpoint,
    const Pop3SyncWindow& window, const contracts::CancelToken& cancel);

[[nodiscard]] contracts::ProviderResult<contracts::InventoryPage> pop3_migration_inventory(
    const Pop3Provider& provider, const contracts::RemoteRef& folder, const std::optional<std::string>& cursor,
    const contracts::CancelToken& cancel);

}  // namespace quillpost::imap
