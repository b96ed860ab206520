#pragma once
// Readers of whole-table rows into shared records. Columns are addressed by name, since migrations appended some
// of them; the first failing column fails the row read as Sql.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "quillpost/contracts/model/calendar.hpp"
#include "quillpost/contracts/model/contact.hpp"
#include "quillpost/contracts/model/folder.hpp"
#include "quillpost/contracts/model/job.hpp"
#include "quillpost/contracts/model/mail_transfer.hpp"
#include "quillpost/contracts/model/profile.hpp"
#include "quillpost/store/configuration.hpp"
#include "quillpost/store/query.hpp"

namespace quillpost::store {

[[nodiscard]] std::expected<contracts::Folder, SqlError> map_folder_row(const Row& row);
[[nodiscard]] std::expected<contracts::Job, SqlError> map_job_row(const Row& row);
[[nodiscard]] std::expected<contracts::Calendar, SqlError> map_calendar_row(const Row& row);
// The calendar and whether it is shown in the calendar views.
[[nodiscard]] std::expected<std::pair<contracts::Calendar, bool>, SqlError> map_calendar_view_row(const Row& row);
// An address book of the account the query was bound with; the row's own account_id is not read.
[[nodiscard]] std::expected<contracts::AddressBook, SqlError> map_addressbook_row(const Row& row,
                                                                                  contracts::LocalId account_id);
// Columns id, name, icon, colour; the member list is left empty for the caller to fill.
[[nodiscard]] std::expected<contracts::AccountProfile, SqlError> map_account_profile_row(const Row& row);
// Columns key, counter, device, value_json.
[[nodiscard]] std::expected<std::pair<std::string, Register>, SqlError> map_configuration_record_row(const Row& row);

// The step a mail transfer item resumes from.
enum class JournalStep : std::uint8_t { Pending, Staged, Imported, Verified, SourceDeleted, Done };

// One item of a mail transfer's journal, joined with its source from the plan.
struct TransferJournalEntry {
    contracts::TransferSource source;
    JournalStep step = JournalStep::Pending;
    bool skipped = false;
    bool failed = false;
    std::optional<contracts::Fingerprint> destination_digest;
    std::optional<contracts::RemoteRef> destination;
    std::uint32_t attempts = 0;
    std::optional<std::string> last_error;
};

// Reads the rows of "SELECT seq,state,fingerprint,target_remote_id,attempts,last_error,reason FROM job_items
// WHERE job_id=?1 ORDER BY seq" against the plan's sources and the destination account.
struct TransferJournalReader {
    std::span<const contracts::TransferSource> sources;
    contracts::LocalId destination_account;

    [[nodiscard]] std::expected<TransferJournalEntry, SqlError> operator()(const Row& row) const;
};

// The journal reader of one transfer. The plan's sources must outlive the reader.
inline TransferJournalReader map_transfer_journal_row(std::span<const contracts::TransferSource> sources,
                                                      contracts::LocalId destination_account) {
    return TransferJournalReader{sources, destination_account};
}

}  // namespace quillpost::store
