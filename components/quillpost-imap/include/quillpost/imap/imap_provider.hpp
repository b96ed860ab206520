#pragma once
// The provider of IMAP accounts: mail over IMAP, submission over SMTP. The rest of the system
// sees it only through the provider interfaces.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/host_lookup.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/provider/account_provider.hpp"

namespace quillpost::imap {

// How long each step of a mail connection may take. The defaults are the product's; tests shorten them.
struct ImapTimeLimits {
    std::chrono::steady_clock::duration connect = std::chrono::seconds(15);  // name lookup and TCP connect
    std::chrono::steady_clock::duration tls_handshake = std::chrono::seconds(15);
    std::chrono::steady_clock::duration starttls = std::chrono::seconds(15);
    std::chrono::steady_clock::duration login = std::chrono::seconds(20);
    std::chrono::steady_clock::duration capability = std::chrono::seconds(8);
    std::chrono::steady_clock::duration logout = std::chrono::seconds(2);
    // The longest silence of the server while a command of a signed-in session waits for its answer.
    std::chrono::steady_clock::duration command_inactivity = std::chrono::seconds(60);
    // The whole of a command of a signed-in session that has no limit above: this, plus the time the bytes it is
    // expected to move take at `command_bytes_per_second` (a slow link's rate).
    std::chrono::steady_clock::duration command = std::chrono::minutes(2);
    std::uint64_t command_bytes_per_second = 32 * 1024;
    // SMTP: the whole sign-in (connect, TLS, greeting, EHLO, STARTTLS, AUTH), each later exchange, and the QUIT
    // that ends a check.
    std::chrono::steady_clock::duration smtp_sign_in = std::chrono::seconds(8);
    std::chrono::steady_clock::duration smtp_exchange = std::chrono::seconds(30);
    std::chrono::steady_clock::duration smtp_check_quit = std::chrono::seconds(2);
    // Each endpoint tried by a check or a verification.
    std::chrono::steady_clock::duration attempt = std::chrono::seconds(8);
    // A kept session is used again only if it answers NOOP within this, and only if it waited at most
    // `idle_session`; otherwise a new one signs in.
    std::chrono::steady_clock::duration idle_check = std::chrono::seconds(10);
    std::chrono::steady_clock::duration idle_session = std::chrono::minutes(5);
};

// The largest message (or other literal) taken from a server; a larger one ends the operation with TooLarge.
inline constexpr std::uint64_t kMessageSizeLimit = 104857600;

struct ImapProviderOptions {
    // Certificate authorities trusted beside the system's roots, as PEM texts. Only the code that builds the
    // provider can give them (tests give their own CA); no setting reaches this.
    std::vector<std::string> extra_trust_anchors_pem;
    ImapTimeLimits limits;
    // The wall clock for received times the server leaves out and for the sync window's cut-off; the system clock
    // when null. Must outlive the provider.
    contracts::Clock* clock = nullptr;
    // Draws the unique names of folders moved into the Trash; the system's source when null. Must outlive the
    // provider.
    contracts::RandomSource* random = nullptr;
    // Signed-in sessions kept open between operations for the next ones; 0 signs in anew for every operation.
    std::size_t idle_sessions = 2;
    // New messages that one synchronisation step reports at least before it leaves the rest to the next steps, the
    // newest first, so that a first read of a large folder cut short goes on where it stopped; a large folder's
    // steps are larger, a sixteenth of the folder each (up to 25,000), so that their number does not grow with it.
    std::size_t new_messages_per_step = 2000;
    // "HOST:PORT:CONNECT-HOST:CONNECT-PORT": the IMAP and SMTP connections for a named server go elsewhere (tests:
    // to loopback), its certificate still checked for the name; and a name service asked instead of the system's
    // resolver. Only code sets them, as the trusted authorities.
    std::vector<std::string> connect_to;
    contracts::HostLookup lookup;
};

[[nodiscard]] std::shared_ptr<contracts::AccountProvider> make_imap_provider(contracts::LocalId account,
                                                                            ImapProviderOptions options = {});

}  // namespace quillpost::imap
