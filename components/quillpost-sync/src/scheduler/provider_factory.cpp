#include "quillpost/sync/scheduler/provider_factory.hpp"

#include <string>

#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/sync/texts.hpp"

namespace quillpost::sync {
namespace {

class BuildProviderFactory final : public ProviderFactory {
  public:
    explicit BuildProviderFactory(ProviderFactoryOptions options) : options_(std::move(options)) {}

    std::expected<std::shared_ptr<contracts::AccountProvider>, contracts::CoreError> build_basic_provider(
        contracts::LocalId account, contracts::AccountKind kind) const override {
        if (kind == contracts::AccountKind::Imap) return imap::make_imap_provider(account, options_.imap);
        if (kind == contracts::AccountKind::Pop3) return imap::make_pop3_provider(account, options_.pop3);
        if (kind == contracts::AccountKind::ExchangeEws) return ews::make_ews_provider(account, options_.ews);
        return std::unexpected(provider_not_implemented());
    }

  private:
    ProviderFactoryOptions options_;
};

}  // namespace

contracts::CoreError provider_not_implemented() {
    return contracts::core_error_from_provider(
        contracts::ProviderError(contracts::ProviderError::Unsupported{std::string(texts::kProviderNotImplemented)}));
}

std::shared_ptr<ProviderFactory> make_provider_factory(ProviderFactoryOptions options) {
    return std::make_shared<BuildProviderFactory>(std::move(options));
}

}  // namespace quillpost::sync
