#pragma once
// What the targets of a claimed flag change keep of their change keys: the Exchange server takes a flag change
// without one. Read once for the claimed change and the changes joined to it, by both claims of flag changes.

#include <sqlite3.h>

#include <expected>
#include <span>
#include <utility>

#include "lookups/accounts.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/error.hpp"

namespace quillpost::store {

class FlagChangeKeys {
  public:
    [[nodiscard]] static std::expected<FlagChangeKeys, StoreError> of_account(sqlite3& db,
                                                                              contracts::LocalId account_id) {
        auto ews = account_is_ews(db, account_id);
        if (!ews) return std::unexpected(StoreError(std::move(ews.error())));
        return FlagChangeKeys(!*ews);
    }

    void fit(std::span<contracts::RemoteRef> targets) const {
        if (keeps_) return;
        for (contracts::RemoteRef& target : targets) target.remote_rev.reset();
    }

  private:
    explicit FlagChangeKeys(bool keeps) : keeps_(keeps) {}
    bool keeps_ = true;
};

}  // namespace quillpost::store
