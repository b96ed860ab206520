#pragma once
// What the engine tests share: a provider state kept in the store (so that it outlives a killed process, as the
// Google sign-in's does), and the mailbox the fake holds, folder by folder, as the store should show it.

#include <string>

#include "fakes/fake_google_api.hpp"
#include "mailbox_state.hpp"
#include "quillpost/gmail/gmail_provider.hpp"
#include "quillpost/store/accounts/provider_state.hpp"

namespace quillpost::gmail::sync_testing {

class StoreStateStore final : public GoogleProviderStateStore {
  public:
    StoreStateStore(std::shared_ptr<store::Store> store, contracts::LocalId account)
        : store_(std::move(store)), account_(account) {}
    contracts::ProviderResult<std::optional<contracts::JsonValue>> load_state(std::string_view key) override {
        auto value = store::read_google_provider_state(*store_, account_, key);
        if (!value) return std::unexpected(contracts::protocol_error("state read"));
        return std::move(*value);
    }
    contracts::ProviderResult<void> save_state(std::string_view key, const contracts::JsonValue& value) override {
        if (!store::save_google_provider_state(*store_, account_, key, value, false)) {
            return std::unexpected(contracts::protocol_error("state write"));
        }
        return {};
    }
    contracts::ProviderResult<bool> claim_state(std::string_view key, const contracts::JsonValue& value) override {
        auto saved = store::save_google_provider_state(*store_, account_, key, value, true);
        if (!saved) return std::unexpected(contracts::protocol_error("state write"));
        return *saved;
    }

  private:
    std::shared_ptr<store::Store> store_;
    contracts::LocalId account_;
};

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
