#pragma once
// The writes driven against the fake Google server: a transport to it, provider state in memory with the store's
// claim rule, and the label and message reads the writes lean on, done here in the plainest way the Gmail API
// offers so that each test sees only the write it is about.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_google_api.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/text/encodings.hpp"
#include "quillpost/mime/message.hpp"
#include "support/test_tokens.hpp"
#include "transport.hpp"
#include "writes_context.hpp"

namespace quillpost::gmail::writes_test {

using contracts::JsonValue;
using contracts::ProviderResult;
using contracts::RemoteRef;

inline constexpr contracts::LocalId kWritesAccount{42};

class GmailWritesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_.accept_token("token-1");
        fake_.accept_token("token-2");
        fake_.accept_token("token-3");
        GoogleTransportOptions options;
        options.endpoints = {fake_.origin(), fake_.origin(), fake_.origin(), fake_.origin()};
        options.extra_ca_pem = fake_.ca_pem();
        options.clock = &clock_;
        auto transport = GoogleTransport::create(tokens_, options);
        ASSERT_TRUE(transport);
        transport_ = std::move(*transport);
    }

    GmailWriteContext context() {
        GmailWriteContext context{kWritesAccount, *transport_, *state_};
        context.hold_operations = [this](const contracts::CancelToken&) -> ProviderResult<std::shared_ptr<void>> {
            operations_.lock();
            return std::shared_ptr<void>(nullptr, [this](void*) { operations_.unlock(); });
        };
        context.label_ids_for_names = [this](std::span<const std::string> names, bool create,
                                             const contracts::CancelToken& cancel) {
            return label_ids(names, create, cancel);
        };
        context.batch_modify = [this](std::span<const RemoteRef> messages, std::span<const std::string> add,
                                      std::span<const std::string> remove, const contracts::CancelToken& cancel) {
            return batch_modify(messages, add, remove, cancel);
        };
        context.get_message_metadata = [this](std::string_view id, const contracts::CancelToken& cancel) {
            return send("GET", {"messages", std::string(id)}, {{"format", "metadata"}}, std::nullopt, cancel);
        };
        context.fetch_raw_message = [this](const RemoteRef& message, const contracts::CancelToken& cancel) {
            return fetch_raw(message.remote_id, cancel);
        };
        context.find_existing_copy = [this](const contracts::MessageBytes& raw, const RemoteRef& folder,
                                            const contracts::CancelToken& cancel) {
            return find_copy(raw, folder, cancel);
        };
        return context;
    }

    ProviderResult<JsonValue> send(std::string method, GooglePath path, GoogleQuery query,
                                   std::optional<JsonValue> body, const contracts::CancelToken& cancel = {}) {
        GoogleRequest request;
        request.method = std::move(method);
        request.path = std::move(path);
        request.query = std::move(query);
        request.body = std::move(body);
        return google_send_request(*transport_, request, cancel);
    }

    ProviderResult<std::vector<std::string>> label_ids(std::span<const std::string> names, bool create,
                                                       const contracts::CancelToken& cancel) {
        std::vector<std::string> ids;
        for (const auto& name : names) {
            auto labels = send("GET", {"labels"}, {}, std::nullopt, cancel);
            if (!labels) return std::unexpected(labels.error());
            std::optional<std::string> id;
            if (const auto* list = labels->find("labels"); list != nullptr && list->if_array() != nullptr) {
                for (const auto& label : *list->if_array()) {
                    if (label.find("name") != nullptr && label.find("name")->if_string() != nullptr &&
                        *label.find("name")->if_string() == name) {
                        id = *label.find("id")->if_string();
                    }
                }
            }
            if (!id && create) {
                auto made = send("POST", {"labels"}, {}, JsonValue(JsonValue::Object{{"name", name}}), cancel);
                if (!made) return std::unexpected(made.error());
                id = *made->find("id")->if_string();
            }
            if (id) ids.push_back(*id);
        }
        return ids;
    }

    ProviderResult<void> batch_modify(std::span<const RemoteRef> messages, std::span<const std::string> add,
                                      std::span<const std::string> remove, const contracts::CancelToken& cancel) {
        JsonValue::Array ids, adds, removes;
        for (const auto& message : messages) ids.emplace_back(message.remote_id);
        for (const auto& label : add) adds.emplace_back(label);
        for (const auto& label : remove) removes.emplace_back(label);
        batch_changes_.push_back({std::vector<std::string>(add.begin(), add.end()),
                                  std::vector<std::string>(remove.begin(), remove.end())});
        auto answer = send("POST", {"messages", "batchModify"}, {},
                           JsonValue(JsonValue::Object{{"addLabelIds", std::move(adds)},
                                                       {"ids", std::move(ids)},
                                                       {"removeLabelIds", std::move(removes)}}),
                           cancel);
        if (!answer) return std::unexpected(answer.error());
        return {};
    }

    ProviderResult<contracts::MessageBytes> fetch_raw(const std::string& id, const contracts::CancelToken& cancel) {
        auto answer = send("GET", {"messages", id}, {{"format", "raw"}}, std::nullopt, cancel);
        if (!answer) return std::unexpected(answer.error());
        std::string_view text = *answer->find("raw")->if_string();
        while (text.ends_with('=')) text.remove_suffix(1);  // Gmail may pad
        auto bytes = contracts::text::decode_base64(text, contracts::text::Base64Form::Unpadded,
                                                    contracts::text::Base64Alphabet::Url);
        if (!bytes) return std::unexpected(contracts::protocol_error("bad raw"));
        return contracts::MessageBytes(std::move(*bytes));
    }

    ProviderResult<std::optional<RemoteRef>> find_copy(const contracts::MessageBytes& raw, const RemoteRef& folder,
                                                       const contracts::CancelToken& cancel) {
        auto parsed = mime::parse_mime_message(raw.bytes(), folder, {});
        if (!parsed) return std::unexpected(parsed.error());
        GoogleQuery query;
        if (folder.remote_id != "quillpost:any" && folder.remote_id != "quillpost:all") {
            query.emplace_back("labelIds", folder.remote_id);
        }
        if (parsed->summary.message_id) query.emplace_back("q", "rfc822msgid:" + *parsed->summary.message_id);
        auto listed = send("GET", {"messages"}, query, std::nullopt, cancel);
        if (!listed) return std::unexpected(listed.error());
        const auto* items = listed->find("messages");
        if (items == nullptr || items->if_array() == nullptr) return std::optional<RemoteRef>();
        for (const auto& item : *items->if_array()) {
            const auto id = *item.find("id")->if_string();
            auto copy = fetch_raw(id, cancel);
            if (!copy) return std::unexpected(copy.error());
            if (mime::is_gmail_api_received_header(raw.bytes(), copy->bytes())) {
                return std::optional<RemoteRef>(RemoteRef{kWritesAccount, id, std::nullopt});
            }
        }
        return std::optional<RemoteRef>();
    }

    // Message uploads (imports), told apart from the other POSTs below "messages".
    std::size_t uploads() const {
        std::size_t count = 0;
        for (const auto& request : fake_.requests()) {
            const auto path = request.target.substr(0, request.target.find('?'));
            if (request.method == "POST" && path.ends_with("/messages")) ++count;
        }
        return count;
    }

    RemoteRef ref(std::string id) const { return RemoteRef{kWritesAccount, std::move(id), std::nullopt}; }

    struct LabelChange {
        std::vector<std::string> add;
        std::vector<std::string> remove;
    };

    fakes::FakeGoogleApi fake_;
    std::shared_ptr<testing::TestTokenSource> tokens_ = std::make_shared<testing::TestTokenSource>();
    testing::InstantPacingClock clock_;
    std::shared_ptr<testing::MemoryStateStore> state_ = std::make_shared<testing::MemoryStateStore>();
    std::shared_ptr<GoogleTransport> transport_;
    std::mutex operations_;
    std::vector<LabelChange> batch_changes_;
};

}  // namespace quillpost::gmail::writes_test
