#pragma once
// Readying folders on their account's server for a change of their messages that is about to come (a flag change
// being stored, or a whole folder's messages just chosen): MailProvider::prepare_flag_changes on the blocking pool,
// never waited for. It changes nothing on the server; the change itself opens whatever it still needs.

#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::core {

// Nothing is asked of an account without a live connection.
void ready_folders_for_change(const Core& core, contracts::LocalId account, std::vector<contracts::RemoteRef> folders);

// As ready_folders_for_change for one stored folder, read first; the Local Folders account and virtual folders have
// nothing to ready.
void ready_folder_for_change(const Core& core, contracts::LocalId folder);

}  // namespace quillpost::core
