#pragma once
// The mail autoconfiguration document of a domain ("config-v1.1.xml"): its three locations on the domain's own web
// servers, the download (all three at once, the first proposal wins) and the reader that turns a document into the
// same settings proposal a probe gives. Nothing here reports an error: every failure means "no proposal", and the
// caller falls back to its other methods.

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "quillpost/contracts/host_lookup.hpp"
#include "quillpost/contracts/http/http_client.hpp"
#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/imap/discovery.hpp"

namespace quillpost::imap {

inline constexpr std::size_t kAutoconfigMaxBytes = 1048576;

// The domain of an address (the text after its last "@", unchanged), under the stricter rule of autoconfiguration:
// at most 320 bytes, no control character or white space anywhere, every domain label 1 to 63 letters, digits
// and "-". The caller trims the address.
[[nodiscard]] std::optional<std::string> split_autoconfig_address(std::string_view address);

// autoconfig.<domain>/mail/, <domain>/.well-known/autoconfig/mail/ and <domain>/mail/, in that order.
[[nodiscard]] std::array<std::string, 3> autoconfig_urls(std::string_view domain);

// The proposal of the first email provider whose servers give a usable incoming (IMAP before POP3, SSL before
// STARTTLS) and outgoing pair with one user name; nothing for an unreadable or hostile document. A document type
// or entity declaration is never processed: its presence alone makes the document unreadable.
[[nodiscard]] std::optional<SettingsProposal> read_autoconfig_xml(std::string_view address, std::string_view text,
                                                                  std::optional<contracts::AccountKind> wanted);

struct AutoconfigOptions {
    // Each request as a whole: connection, response and body.
    std::chrono::milliseconds request_limit{5000};
    // Tests only: every request goes to this loopback "host:port" (the names in the URLs stay, for TLS), and the
    // server certificate is checked against these PEM roots instead of the system's.
    std::optional<std::string> connect_to;
    std::optional<std::string> ca_pem;
    // Tests only: host names are looked up here and never by the system's resolver; a location whose host it does
    // not resolve is not asked.
    contracts::HostLookup lookup;
    // Each request that got no answer, with its URL and the failure the shared HTTP client reports for it (a
    // link-local address is never connected to, as there); called on the download's thread. For logs and tests.
    std::function<void(std::string_view url, const contracts::http::HttpFailure& failure)> on_failure;
};

// The three locations asked at once, with the address as the "emailaddress" query parameter. Blocking; a stop
// request abandons every request.
[[nodiscard]] std::optional<SettingsProposal> fetch_mail_autoconfig(std::string_view domain, std::string_view address,
                                                                    std::optional<contracts::AccountKind> wanted,
                                                                    const contracts::CancelToken& cancel,
                                                                    const AutoconfigOptions& options = {});

// A download running on a thread of its own while the caller probes endpoints. Destroying it abandons the
// requests still running and waits for the thread to notice (at most a fraction of a second).
class AutoconfigDownload {
  public:
    AutoconfigDownload(std::string domain, std::string address, std::optional<contracts::AccountKind> wanted,
                       AutoconfigOptions options = {});
    ~AutoconfigDownload();
    AutoconfigDownload(const AutoconfigDownload&) = delete;
    AutoconfigDownload& operator=(const AutoconfigDownload&) = delete;

    [[nodiscard]] bool finished() const;
    // Waits for the outcome.
    [[nodiscard]] std::optional<SettingsProposal> wait();

  private:
    struct State;
    std::shared_ptr<State> state_;
    std::jthread thread_;
};

// What the caller knows of the download: not finished, or finished with its outcome (a proposal or nothing).
using AutoconfigSlot = std::optional<std::optional<SettingsProposal>>;

}  // namespace quillpost::imap
