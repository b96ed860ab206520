// Local Folders through the provider of the local account: the account is set up the way the provider sets it up
// (its capabilities included), and jobs that copy or move mail reach it through a LocalProvider like any other
// account's provider.

#include <memory>
#include <vector>

#include "quillpost/core/errors.hpp"
#include "quillpost/core/services.hpp"
#include "quillpost/local/local_provider.hpp"
#include "quillpost/store/folders/local_folders.hpp"
#include "quillpost/store/mail/local_messages.hpp"
#include "quillpost/store/mail/message_lookups.hpp"

namespace quillpost::core {
namespace {

class ProviderLocalFolders final : public LocalFolders {
  public:
    std::expected<contracts::LocalId, contracts::CoreError> open(store::Store& store) override {
        auto id = store::ensure_local_account(store, local::local_capabilities());
        if (!id) return std::unexpected(storage_error_to_core(id.error()));
        return *id;
    }

    std::expected<void, contracts::CoreError> delete_messages(store::Store& store, contracts::LocalId local_account,
                                                              std::span<const contracts::RemoteRef> messages) override {
        std::vector<contracts::LocalId> ids;
        ids.reserve(messages.size());
        for (const auto& reference : messages) {
            if (reference.account_id != local_account) return std::unexpected(not_found_core_error());
            auto message = store::get_message_by_remote_id(store, local_account, reference.remote_id);
            if (!message) return std::unexpected(storage_error_to_core(message.error()));
            ids.push_back(message->id);
        }
        auto deleted = store::delete_local_messages(store, ids);
        if (!deleted) return std::unexpected(storage_error_to_core(deleted.error()));
        return {};
    }

    std::shared_ptr<contracts::AccountProvider> provider(std::shared_ptr<store::Store> store,
                                                         contracts::LocalId local_account,
                                                         const contracts::Clock& clock) override {
        return std::make_shared<local::LocalProvider>(std::move(store), local_account, clock);
    }
};

}  // namespace

std::shared_ptr<LocalFolders> provider_local_folders() {
    return std::make_shared<ProviderLocalFolders>();
}

}  // namespace quillpost::core
