#pragma once
// The provider of POP3 accounts: the maildrop is read (never changed) into one Inbox, and mail is sent through the
// account's SMTP server. The rest of the system sees it only through the provider interfaces.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/provider/account_provider.hpp"
#include "quillpost/imap/imap_provider.hpp"

namespace quillpost::imap {

// How long each step of a POP3 connection may take. The defaults are the product's; tests shorten them.
struct Pop3TimeLimits {
    std::chrono::steady_clock::duration connect = std::chrono::seconds(15);  // name lookup and TCP connect
    std::chrono::steady_clock::duration tls_handshake = std::chrono::seconds(15);
    // From the first connection attempt to the answer to PASS.
    std::chrono::steady_clock::duration sign_in = std::chrono::seconds(20);
    // One command: writing it and reading its status line.
    std::chrono::steady_clock::duration command = std::chrono::seconds(8);
    std::chrono::steady_clock::duration quit = std::chrono::seconds(2);
    // A whole multi-line reply (UIDL, LIST, TOP, RETR), status line included.
    std::chrono::steady_clock::duration reply = std::chrono::seconds(30);
    // UIDL and LIST together during a connection check.
    std::chrono::steady_clock::duration check_inventory = std::chrono::seconds(8);
    // Each incoming endpoint tried by a verification, its whole connection check included.
    std::chrono::steady_clock::duration attempt = std::chrono::seconds(8);
};

struct Pop3ProviderOptions {
    // Certificate authorities trusted beside the system's roots, as PEM texts. Only the code that builds the
    // provider can give them (tests give their own CA); no setting reaches this.
    std::vector<std::string> extra_trust_anchors_pem;
    Pop3TimeLimits limits;
    // The SMTP sign-in, check and submission, which POP3 accounts share with IMAP accounts.
    ImapTimeLimits smtp_limits;
    // The wall clock for the sync window's cut-off and for received times no header gives; the system clock when
    // null. Must outlive the provider.
    contracts::Clock* clock = nullptr;
    // Where the POP3 and SMTP connections really go, as ImapProviderOptions says.
    std::vector<std::string> connect_to;
    contracts::HostLookup lookup;
};

[[nodiscard]] std::shared_ptr<contracts::AccountProvider> make_pop3_provider(contracts::LocalId account,
                                                                            Pop3ProviderOptions options = {});

}  // namespace quillpost::imap
