#include "quillpost/core/free_busy.hpp"

#include <memory>
#include <string>
#include <string_view>

#include "folders/provider_calls.hpp"
#include "quillpost/contracts/model/date_range.hpp"
#include "quillpost/contracts/provider/account_provider.hpp"
#include "quillpost/contracts/provider/calendar_provider.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/texts.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::DateTime;

namespace {

[[nodiscard]] bool usable_attendee_address(std::string_view email) {
    if (email.find('@') == std::string_view::npos) return false;
    for (std::size_t pos = 0; pos < email.size();) {
        const auto cp = contracts::text::decode_utf8(email, pos);
        // Not UTF-8 at all: the page's JSON reader lets no such text through, so this only guards other callers.
        if (!cp || contracts::text::is_control(*cp)) return false;
    }
    return true;
}

[[nodiscard]] bool free_busy_request_fits(const std::vector<contracts::Address>& attendees, const DateTime& from,
                                          const DateTime& to) {
    if (attendees.empty() || attendees.size() > kMaxFreeBusyAttendees) return false;
    if (!(from < to)) return false;
    if (to.to_sys() - from.to_sys() > kMaxFreeBusySpan) return false;
    for (const auto& attendee : attendees) {
        if (!usable_attendee_address(attendee.email)) return false;
    }
    return true;
}

}  // namespace

rt::Awaitable<std::expected<std::vector<contracts::FreeBusy>, CoreError>> query_free_busy(
    const Core& core, std::vector<contracts::Address> attendees, DateTime from, DateTime to) {
    if (!free_busy_request_fits(attendees, from, to))
        co_return std::unexpected(contracts::protocol_core_error(texts::kFreeBusyLimits));
    auto listing = list_accounts(core);
    auto accounts = co_await std::move(listing);
    if (!accounts) co_return std::unexpected(std::move(accounts.error()));
    std::shared_ptr<contracts::AccountProvider> provider;
    for (const auto& account : *accounts) {
        if (!account.capabilities.freebusy) continue;
        auto scheduled = core.account_sync().scheduled_provider(account.id);
        if (!scheduled) co_return std::unexpected(std::move(scheduled.error()));
        if (*scheduled) {
            provider = std::move(*scheduled);
            break;
        }
    }
    if (!provider) co_return std::unexpected(unsupported_core_error(texts::kConnectAvailabilityAccount));
    if (provider->calendar() == nullptr) co_return std::unexpected(unsupported_core_error(texts::kAvailability));
    std::vector<std::string> emails;
    emails.reserve(attendees.size());
    for (auto& attendee : attendees) emails.push_back(std::move(attendee.email));
    auto asking = detail::call_provider(
        core, [provider, emails = std::move(emails), window = contracts::DateRange{from, to}](std::stop_token cancel) {
            return provider->calendar()->free_busy(emails, window, cancel);
        });
    co_return co_await std::move(asking);
}

}  // namespace quillpost::core
