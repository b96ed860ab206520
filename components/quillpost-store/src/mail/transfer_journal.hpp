#pragma once
// Reading a mail transfer's journal as its runner resumes it.

#include <expected>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/error.hpp"
#include "record_readers.hpp"

namespace quillpost::store {

class Store;

// Every item of a message transfer with its plan source, ascending by seq; Invalid when rows are missing.
[[nodiscard]] std::expected<std::vector<TransferJournalEntry>, StoreError> read_transfer_journal(
    Store& store, contracts::LocalId job_id);

}  // namespace quillpost::store
