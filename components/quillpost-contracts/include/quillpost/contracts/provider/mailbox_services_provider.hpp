#pragma once
// The mailbox-services facet of a provider (automatic replies, server rules, meeting links). See result.hpp for
// how operations run and fail.

#include <string>
#include <string_view>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/model/meet_link.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/contracts/support/collab_requests.hpp"

namespace quillpost::contracts {

// Operations in contract order; every implementation lists them in this order too.
class MailboxServicesProvider {
  public:
    virtual ~MailboxServicesProvider() = default;

    [[nodiscard]] virtual ProviderResult<OofSettings> get_out_of_office(const CancelToken& cancel) = 0;
    [[nodiscard]] virtual ProviderResult<void> set_out_of_office(const OofSettings& settings,
                                                                 const CancelToken& cancel) = 0;
    // The server's mail rules as a Sieve script.
    [[nodiscard]] virtual ProviderResult<std::string> get_rules(const CancelToken& cancel) = 0;
    [[nodiscard]] virtual ProviderResult<void> set_rules(std::string_view rules, const CancelToken& cancel) = 0;
    // What the text and the instant mean is up to an implementation that offers meeting links.
    [[nodiscard]] virtual ProviderResult<MeetLink> create_meet_link(std::string_view text, const DateTime& at,
                                                                    const CancelToken& cancel) = 0;
};

}  // namespace quillpost::contracts
