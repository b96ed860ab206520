#pragma once
// What the composing tests against the real Dovecot and SMTP submission server share: the sending account signed in
// on both servers with its capabilities, identity and folders, a reader signed in as the recipient, a subject of this
// run's own, and the wait for the sent message in the recipient's Inbox.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "peer/dovecot.hpp"
#include "peer/smtp.hpp"
#include "quillpost/contracts/provider/account_provider.hpp"
#include "quillpost/store/accounts/identities.hpp"
#include "quillpost/store/folders/folder_tree.hpp"
#include "replay_driver.hpp"
#include "support.hpp"

namespace quillpost::core::testing {

struct PeerMailAccounts {
    LocalId account;
    std::shared_ptr<contracts::AccountProvider> provider;  // the sender's
    std::shared_ptr<contracts::AccountProvider> reader;    // the recipient's
};

// A text that no earlier run put into the shared mailbox: the process and the clock.
inline std::string unique_tag(std::string_view kind) {
    return std::to_string(::getpid()) + std::string(kind) +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1'000'000'000);
}

// The sender's IMAP account in the store, with drafts and sent copies on the server and Alice Peer as its identity,
// and its folders; none when the servers are not running or a step fails (the failure is reported).
inline std::optional<PeerMailAccounts> sending_account_on_peers(store::Store& store) {
    const auto* dovecot = imap::testing::dovecot_peer();
    const auto* smtp = imap::testing::smtp_peer();
    if (dovecot == nullptr || smtp == nullptr) {
        ADD_FAILURE() << "no Dovecot or SMTP peer: run through ctest, whose fixture starts them";
        return std::nullopt;
    }
    using sync::testing::kRecipient;
    using sync::testing::kSender;
    PeerMailAccounts out;
    out.account = add_account(store, contracts::AccountKind::Imap, kSender);
    out.provider =
        sync::testing::signed_in(out.account, kSender, dovecot->imaps_port, smtp->smtps_port, dovecot->ca_pem);
    out.reader = sync::testing::signed_in(LocalId(out.account.value() + 1000), kRecipient, dovecot->imaps_port,
                                          smtp->smtps_port, dovecot->ca_pem);
    if (!out.provider || !out.reader) {
        ADD_FAILURE() << "signing in to the mail peers failed";
        return std::nullopt;
    }
    contracts::CapabilitySet caps;
    caps.mail = true;
    caps.drafts_on_server = true;
    caps.sent_on_server = true;
    contracts::Identity alice;
    alice.name = "Alice Peer";
    alice.email = std::string(kSender);
    alice.is_default = true;
    if (!store::record_account_capabilities(store, out.account, caps, std::vector{alice})) {
        ADD_FAILURE() << "the account's capabilities were not stored";
        return std::nullopt;
    }
    auto folders = out.provider->mail()->list_folders({});
    if (!folders) {
        ADD_FAILURE() << contracts::provider_error_message(folders.error());
        return std::nullopt;
    }
    if (!store::apply_remote_folder_tree(store, out.account, *folders)) {
        ADD_FAILURE() << "the account's folders were not stored";
        return std::nullopt;
    }
    return out;
}

// The recipient's Inbox as the reader names it.
inline contracts::RemoteRef recipient_inbox(const PeerMailAccounts& peers) {
    return contracts::RemoteRef{LocalId(peers.account.value() + 1000), "INBOX", std::nullopt};
}

// Every message with `subject` in the recipient's Inbox, once at least one has arrived or five seconds have passed.
inline std::vector<contracts::MessageSummary> wait_for_delivery(const PeerMailAccounts& peers,
                                                                std::string_view subject) {
    std::vector<contracts::MessageSummary> arrived;
    for (int attempt = 0; attempt < 50 && arrived.empty(); ++attempt) {
        auto delta =
            peers.reader->mail()->sync_folder(recipient_inbox(peers), std::nullopt, contracts::SyncWindowAll{}, {});
        if (delta) {
            for (const auto& message : delta->messages)
                if (message.subject == subject) arrived.push_back(message);
        }
        if (arrived.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return arrived;
}

}  // namespace quillpost::core::testing
