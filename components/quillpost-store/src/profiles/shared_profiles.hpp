#pragma once
// Account profiles as records of the shared configuration: a profile's portable identity, publishing a local
// profile as its record, and bringing the local profiles in line with the records of a merged document. Every step
// runs on the caller's connection inside its write transaction and never commits.

#include <expected>
#include <string>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/shared_configuration.hpp"
#include "quillpost/store/sqlite.hpp"

namespace quillpost::store {

// The profile's portable identity, made and stored the first time it is asked for.
[[nodiscard]] std::expected<std::string, StoreError> ensure_configuration_profile_uuid(sqlite3& db,
                                                                                       contracts::LocalId profile_id);

// Writes the profile's record under a new revision when its value changed: name, icon, colour and the identities
// of its shared member accounts. A member that the current record names and that this device does not know yet
// (and that was not removed) is kept, so that an account still on its way from another device stays in the profile.
[[nodiscard]] std::expected<void, StoreError> publish_profile_record(sqlite3& db, contracts::LocalId profile_id);

// Applies the profile records of a merged document: removals first, then creations and updates of the live
// profiles with their known member accounts (Local Folders memberships stay as they are). True when a profile, a
// membership or the active-profile setting changed.
[[nodiscard]] std::expected<bool, StoreError> apply_shared_profile_records(sqlite3& db, const Snapshot& merged);

}  // namespace quillpost::store
