// The stand-ins of this build for the subsystems that are not part of it yet (see services.hpp).

#include <memory>

#include "quillpost/contracts/model/capabilities.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/services.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/store/folders/local_folders.hpp"
#include "quillpost/store/mail/local_messages.hpp"
#include "quillpost/store/mail/message_lookups.hpp"
#include "quillpost/sync/core_errors.hpp"

namespace quillpost::core {
namespace {

// Accepts each request and runs nothing: wake and unschedule report success, so a caller cannot
// tell from the answer that no round will follow.
class IdleAccountSync final : public AccountSync {
  public:
    std::expected<void, contracts::CoreError> wake_account_sync(contracts::LocalId, bool) override { return {}; }
    std::expected<std::shared_ptr<contracts::AccountProvider>, contracts::CoreError> scheduled_provider(
        contracts::LocalId) override {
        // Null inside a success, so callers must test the pointer too: paced_requests_waiting
        // answers nullopt for it, and request_sync_for_job_accounts goes on to ask for a sync.
        return nullptr;
    }
    std::expected<void, contracts::CoreError> unschedule_account(contracts::LocalId) override { return {}; }
};

class StoreLocalFolders final : public LocalFolders {
  public:
    std::expected<contracts::LocalId, contracts::CoreError> open(store::Store& store) override {
        auto id = store::ensure_local_account(store, contracts::CapabilitySet{});
        if (!id) return std::unexpected(sync::storage_error_to_core(id.error()));
        return *id;
    }

    // Handles the references in order and stops at the first failure, without undoing earlier
    // deletions itself. Of three references with the second from another account, the first is
    // deleted, the second is refused and the third is not looked at. An empty span succeeds.
    std::expected<void, contracts::CoreError> delete_messages(store::Store& store, contracts::LocalId local_account,
                                                              std::span<const contracts::RemoteRef> messages) override {
        for (const auto& reference : messages) {
            if (reference.account_id != local_account) return std::unexpected(not_found_core_error());
            // The deletion goes by the store's own message id, so the remote id has to be resolved
            // first.
            auto message = store::get_message_by_remote_id(store, local_account, reference.remote_id);
            if (!message) return std::unexpected(sync::storage_error_to_core(message.error()));
            auto deleted = store::delete_moved_source_message(store, message->id, std::nullopt);
            if (!deleted) return std::unexpected(sync::storage_error_to_core(deleted.error()));
        }
        return {};
    }
};

class IdleJobRunner final : public JobRunner {
  public:
    // Starts no worker, so a job handed to this runner is not run by it and keeps its recorded
    // state.
    void start_job(const Core&, contracts::LocalId) override {}
};

class IdleAccountCleanup final : public AccountCleanup {
  public:
    void resume(const Core&) override {}
};

class UnavailableGoogleDeletion final : public GoogleDeletionAccess {
  public:
    // Refuses whatever the account, without looking at the store.
    std::expected<void, contracts::CoreError> check(store::Store&, contracts::LocalId) override {
        return std::unexpected(contracts::protocol_core_error(texts::kGoogleSignInNotConfigured));
    }
};

}  // namespace

std::shared_ptr<AccountSync> idle_account_sync() {
    return std::make_shared<IdleAccountSync>();
}
std::shared_ptr<LocalFolders> store_local_folders() {
    return std::make_shared<StoreLocalFolders>();
}
std::shared_ptr<JobRunner> idle_job_runner() {
    return std::make_shared<IdleJobRunner>();
}
std::shared_ptr<AccountCleanup> idle_account_cleanup() {
    return std::make_shared<IdleAccountCleanup>();
}
std::shared_ptr<GoogleDeletionAccess> unavailable_google_deletion_access() {
    return std::make_shared<UnavailableGoogleDeletion>();
}

}  // namespace quillpost::core
