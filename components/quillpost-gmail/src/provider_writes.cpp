// The changing operations whose bodies are the Gmail write routines (deletion, flags, drafts, sending, import). Until
// those routines are wired in here, each operation refuses before any request, so nothing is half done.

#include "provider.hpp"

namespace quillpost::gmail {

using contracts::ProviderResult;

namespace {
constexpr std::string_view kProviderWritesPending = "Gmail changes";
}

ProviderResult<std::unique_ptr<contracts::PushStream>> GmailProvider::open_push(std::span<const contracts::RemoteRef>,
                                                                                const contracts::CancelToken&) {
    return std::unexpected(contracts::unsupported("Gmail push"));
}

ProviderResult<void> GmailProvider::set_flags(std::span<const contracts::RemoteRef>, const contracts::FlagsPatch&,
                                              const contracts::CancelToken&) {
    return std::unexpected(contracts::unsupported(kProviderWritesPending));
}

ProviderResult<void> GmailProvider::delete_messages(std::span<const contracts::RemoteRef>, bool,
                                                    const contracts::CancelToken&) {
    return std::unexpected(contracts::unsupported(kProviderWritesPending));
}

ProviderResult<contracts::RemoteRef> GmailProvider::save_draft(const contracts::RemoteRef&, const contracts::MessageBytes&,
                                                               const std::optional<contracts::RemoteRef>&,
                                                               const contracts::CancelToken&) {
    return std::unexpected(contracts::unsupported(kProviderWritesPending));
}

ProviderResult<contracts::SendReceipt> GmailProvider::send_message(const contracts::MessageBytes&,
                                                                   const contracts::SmtpEnvelope&, bool,
                                                                   const contracts::CancelToken&) {
    return std::unexpected(contracts::unsupported(kProviderWritesPending));
}

ProviderResult<contracts::ImportOutcome> GmailProvider::import_message(const contracts::RemoteRef&,
                                                                       const contracts::ImportRequest&,
                                                                       const contracts::CancelToken&) {
    return std::unexpected(contracts::unsupported(kProviderWritesPending));
}

}  // namespace quillpost::gmail
