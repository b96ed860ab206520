// The Graph provider's durable state of a Microsoft account, kept in the store's provider-state table beside the
// Google provider's under keys of its own ("graph:" + the provider's key).

#include "quillpost/store/accounts/provider_state.hpp"
#include "microsoft/microsoft_tokens.hpp"
#include "quillpost/contracts/provider_error.hpp"

namespace quillpost::core::microsoft {

namespace {

constexpr std::string_view kKeyPrefix = "graph:";
constexpr std::string_view kCouldNotRead = "Could not read Microsoft state";
constexpr std::string_view kCouldNotSave = "Could not save Microsoft state";

// Called by the provider on the blocking pool; each call runs its one store statement there at once. A hand-off to
// that same pool and a wait for it would stall every Graph call once as many wait as the pool has threads.
class MicrosoftProviderStateStore final : public graph::GraphStateStore {
  public:
    MicrosoftProviderStateStore(std::shared_ptr<store::Store> store, contracts::LocalId account)
        : store_(std::move(store)), account_(account) {}

    [[nodiscard]] contracts::ProviderResult<std::optional<contracts::JsonValue>> get(std::string_view key) override {
        auto read = store::read_google_provider_state(*store_, account_, stored_key(key));
        if (!read) return std::unexpected(contracts::protocol_error(kCouldNotRead));
        return std::move(*read);
    }
    [[nodiscard]] contracts::ProviderResult<void> put(std::string_view key,
                                                      const contracts::JsonValue& value) override {
        auto saved = store::save_google_provider_state(*store_, account_, stored_key(key), value, false);
        if (!saved) return std::unexpected(contracts::protocol_error(kCouldNotSave));
        return {};
    }
    [[nodiscard]] contracts::ProviderResult<bool> put_if_absent(std::string_view key,
                                                                const contracts::JsonValue& value) override {
        auto saved = store::save_google_provider_state(*store_, account_, stored_key(key), value, true);
        if (!saved) return std::unexpected(contracts::protocol_error(kCouldNotSave));
        return *saved;
    }

  private:
    static std::string stored_key(std::string_view key) { return std::string(kKeyPrefix) + std::string(key); }

    std::shared_ptr<store::Store> store_;
    contracts::LocalId account_;
};

}  // namespace

std::shared_ptr<graph::GraphStateStore> microsoft_provider_state(std::shared_ptr<store::Store> store,
                                                                 contracts::LocalId account) {
    return std::make_shared<MicrosoftProviderStateStore>(std::move(store), account);
}

}  // namespace quillpost::core::microsoft
