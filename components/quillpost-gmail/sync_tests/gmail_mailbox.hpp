#pragma once
// What the engine tests share: their Gmail account and its provider on the fake with a provider state kept in the
// store (so that it outlives a killed process, as the Google sign-in's does), and the mailbox the fake holds, folder
// by folder, as the store should show it.

#include <string>

#include "fakes/fake_google_api.hpp"
#include "mailbox_state.hpp"
#include "quillpost/gmail/gmail_provider.hpp"
#include "quillpost/store/accounts/provider_state.hpp"
#include "store_rows.hpp"
#include "store_state_store.hpp"
#include "support/test_tokens.hpp"

namespace quillpost::gmail::sync_testing {

// The Gmail account of the engine tests, stored as the accounts window stores one.
inline contracts::LocalId add_gmail_account(store::Store& store) {
    return contracts::LocalId(sync::testing::write_row(
        store,
        "INSERT INTO accounts(kind,display_name,email,colour,settings_json,created_at) VALUES('gmail','A',"
        "'ada.lovelace@gmail.com','#123456','{\"kind\":\"Gmail\",\"email\":\"ada.lovelace@gmail.com\","
        "\"display_name\":\"A\",\"colour\":\"#123456\",\"sync_window\":\"All\",\"endpoints\":{}}',0)"));
}

// The account's provider against the fake, its state in the store and its pacing on `pacing`.
inline auto gmail_provider_on_fake(fakes::FakeGoogleApi& fake, const std::shared_ptr<store::Store>& store,
                                   contracts::LocalId account, test_support::InstantPacingClock& pacing,
                                   bool task_access) {
    GoogleTransportOptions options;
    options.endpoints = {fake.origin(), fake.origin(), fake.origin(), fake.origin()};
    options.extra_ca_pem = fake.ca_pem();
    options.clock = &pacing;
    return make_gmail_provider(GmailSignIn{.account = account,
                                           .tokens = std::make_shared<test_support::TestTokenSource>(),
                                           .state = std::make_shared<StoreStateStore>(store, account),
                                           .task_access = task_access},
                               options);
}

inline std::string mailbox_subject(const std::string& raw) {
    const auto at = raw.find("Subject: ");
    return raw.substr(at + 9, raw.find("\r\n", at) - at - 9);
}

// The folders Gmail shows for the labels: each user and system label (Trash and Spam hold only theirs, the others
// leave those out), and All Mail with every message outside Trash and Spam.
inline sync::testing::MailboxState fake_mailbox(const fakes::FakeGoogleApi& fake) {
    sync::testing::MailboxState state;
    for (const auto& id : fake.message_ids()) {
        const auto message = *fake.message(id);
        const auto has = [&](std::string_view label) {
            return std::find(message.label_ids.begin(), message.label_ids.end(), label) != message.label_ids.end();
        };
        const bool hidden = has("TRASH") || has("SPAM");
        const auto entry = sync::testing::message_entry(mailbox_subject(message.raw), !has("UNREAD"), has("STARRED"));
        for (const auto& label : message.label_ids) {
            if (label == "UNREAD" || label.starts_with("CATEGORY_")) continue;
            if (label == "TRASH" || label == "SPAM" || !hidden) state[label].push_back(entry);
        }
        if (!hidden) state["quillpost:all"].push_back(entry);
    }
    sync::testing::sort_entries(state);
    return state;
}

inline std::string mailbox_raw(const std::string& subject) {
    return "From: Grace <grace@example.com>\r\nTo: ada.lovelace@gmail.com\r\nSubject: " + subject +
           "\r\nDate: Fri, 15 Jan 2027 08:00:00 +0000\r\nMessage-ID: <" + subject + "@example.com>\r\n\r\nHello\r\n";
}

}  // namespace quillpost::gmail::sync_testing
