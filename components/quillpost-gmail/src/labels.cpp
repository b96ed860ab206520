#include "labels.hpp"

#include <algorithm>
#include <chrono>
#include <map>

#include "paging.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "readers.hpp"
#include "texts.hpp"

namespace quillpost::gmail {
namespace {

using contracts::JsonValue;
using contracts::ProviderError;
using contracts::ProviderResult;

ProviderError labels_protocol(contracts::Text text) {
    return ProviderError::Protocol{text};
}

[[nodiscard]] ProviderResult<JsonValue> labels_send(const GmailProvider& provider, GoogleRequest request,
                                                    const contracts::CancelToken& cancel) {
    request.api = GoogleApi::Gmail;
    return google_send_request(provider.transport(), request, cancel);
}

// Without Unicode white space at both ends.
std::string_view labels_trimmed(std::string_view text) {
    while (const auto lead = contracts::text::leading_white_space_length(text)) text.remove_prefix(lead);
    while (const auto tail = contracts::text::trailing_white_space_length(text)) text.remove_suffix(tail);
    return text;
}

bool labels_is_user(const JsonValue& label) {
    return json_str_field(label, "type") == "user";
}

}  // namespace

std::int64_t gmail_unix_now(const GmailProvider& provider) {
    return contracts::DateTime::from_sys(
               std::chrono::time_point_cast<std::chrono::nanoseconds>(provider.transport().wall_clock().now()))
        .unix_seconds();
}

ProviderResult<std::vector<JsonValue>> gmail_list_labels(const GmailProvider& provider,
                                                         const contracts::CancelToken& cancel) {
    auto answer = labels_send(provider, {.method = "GET", .path = {"labels"}}, cancel);
    if (!answer) return std::unexpected(std::move(answer.error()));
    const auto items = json_array_member(*answer, "labels");
    std::map<std::string, std::string> names;
    for (const auto& label : items) {
        const auto* id = label.find("id");
        if (id == nullptr || id->if_string() == nullptr || id->if_string()->empty()) {
            return std::unexpected(labels_protocol(texts::kIncompleteResponse));
        }
        names.insert_or_assign(*id->if_string(), json_str_field(label, "name"));
    }
    auto replaced = provider.labels().replace(std::move(names));
    if (!replaced) return std::unexpected(std::move(replaced.error()));
    return std::vector<JsonValue>(items.begin(), items.end());
}

ProviderResult<JsonValue> gmail_get_label(const GmailProvider& provider, const contracts::RemoteRef& folder,
                                          bool for_change, const contracts::CancelToken& cancel) {
    if (auto checked = check_google_ref(provider, folder); !checked) return std::unexpected(checked.error());
    if (folder.remote_id == kGmailAllMail) {
        if (for_change) return std::unexpected(contracts::unsupported(texts::kChangingAllMail));
        return JsonValue::Object{{"id", std::string(kGmailAllMail)}, {"name", "All Mail"}, {"type", "system"}};
    }
    auto label = labels_send(provider, {.method = "GET", .path = {"labels", folder.remote_id}}, cancel);
    if (!label) return std::unexpected(std::move(label.error()));
    if (for_change && !labels_is_user(*label)) {
        return std::unexpected(contracts::unsupported(texts::kChangingSystemFolder));
    }
    return label;
}

ProviderResult<std::vector<std::string>> gmail_label_ids_for_names(const GmailProvider& provider,
                                                                   std::span<const std::string> names,
                                                                   bool create_missing,
                                                                   const contracts::CancelToken& cancel) {
    if (names.size() > kGmailMaxLabelNames) return std::unexpected(labels_protocol(texts::kTooManyLabels));
    auto labels = gmail_list_labels(provider, cancel);
    if (!labels) return std::unexpected(std::move(labels.error()));
    std::vector<std::string> ids;
    bool created_any = false;
    for (const auto& name : names) {
        const auto match = std::find_if(labels->begin(), labels->end(), [&](const JsonValue& label) {
            if (!labels_is_user(label)) return false;
            const auto* label_name = label.find("name");
            if (label_name != nullptr && label_name->if_string() != nullptr && *label_name->if_string() == name) {
                return true;
            }
            const auto* id = label.find("id");
            return id != nullptr && id->if_string() != nullptr && *id->if_string() == name;
        });
        if (match != labels->end()) {
            auto id = json_str_field(*match, "id");
            if (id.empty()) return std::unexpected(labels_protocol(texts::kIncompleteResponse));
            ids.push_back(std::move(id));
            continue;
        }
        if (!create_missing) continue;
        if (auto checked = check_gmail_label_name(name); !checked) return std::unexpected(checked.error());
        auto created = labels_send(provider,
                                   {.method = "POST",
                                    .path = {"labels"},
                                    .body = JsonValue::Object{{"name", name},
                                                              {"labelListVisibility", "labelShow"},
                                                              {"messageListVisibility", "show"}}},
                                   cancel);
        if (!created) return std::unexpected(std::move(created.error()));
        auto id = json_str_field(*created, "id");
        if (id.empty()) return std::unexpected(labels_protocol(texts::kIncompleteResponse));
        ids.push_back(std::move(id));
        labels->push_back(std::move(*created));
        created_any = true;
    }
    // The messages about to carry a new label are read with its name as their keyword (an answered mark, say) only
    // once the label-name cache knows it.
    if (created_any) {
        if (auto listed = gmail_list_labels(provider, cancel); !listed)
            return std::unexpected(std::move(listed.error()));
    }
    return ids;
}

ProviderResult<void> check_gmail_label_name(std::string_view name) {
    const auto refused = std::unexpected(labels_protocol(texts::kInvalidLabelName));
    if (name.size() > kGmailMaxLabelNameBytes || !contracts::text::is_valid_utf8(name)) return refused;
    if (labels_trimmed(name).empty()) return refused;
    for (std::size_t at = 0; at < name.size();) {
        const auto cp = contracts::text::decode_utf8(name, at);
        if (!cp || *cp < 32 || (*cp >= 127 && *cp <= 159)) return refused;
    }
    return {};
}

ProviderResult<void> gmail_batch_modify(const GmailProvider& provider, std::span<const contracts::RemoteRef> messages,
                                        std::span<const std::string> add, std::span<const std::string> remove,
                                        const contracts::CancelToken& cancel) {
    for (const auto& message : messages) {
        if (auto checked = check_google_ref(provider, message); !checked) return std::unexpected(checked.error());
    }
    const auto texts_array = [](std::span<const std::string> values) {
        JsonValue::Array array;
        for (const auto& value : values) array.emplace_back(value);
        return array;
    };
    for (std::size_t at = 0; at < messages.size(); at += kGmailBatchModifyChunk) {
        JsonValue::Array ids;
        for (const auto& message : messages.subspan(at, std::min(kGmailBatchModifyChunk, messages.size() - at))) {
            ids.emplace_back(message.remote_id);
        }
        // Google's words for a refusal (a move out of Spam, say) reach the user; its kind stays what the callers of
        // this shared change decide by.
        auto answer = labels_send(provider,
                                  {.method = "POST",
                                   .path = {"messages", "batchModify"},
                                   .body = JsonValue::Object{{"ids", std::move(ids)},
                                                             {"addLabelIds", texts_array(add)},
                                                             {"removeLabelIds", texts_array(remove)}},
                                   .rejected_in_server_words = true},
                                  cancel);
        if (!answer) return std::unexpected(std::move(answer.error()));
    }
    return {};
}

ProviderResult<JsonValue> gmail_get_message(const GmailProvider& provider, std::string_view id, std::string_view format,
                                            const contracts::CancelToken& cancel) {
    GoogleRequest request{
        .method = "GET", .path = {"messages", std::string(id)}, .query = {{"format", std::string(format)}}};
    if (format == "metadata") {
        for (const char* header : {"From", "Reply-To", "To", "Cc", "Bcc", "Subject", "Date", "Message-ID",
                                   "In-Reply-To", "References", "Content-Type", "Content-Disposition"}) {
            request.query.emplace_back("metadataHeaders", header);
        }
    }
    return labels_send(provider, std::move(request), cancel);
}

ProviderResult<JsonValue> gmail_get_metadata_under(const GmailProvider& provider, const std::string& history,
                                                   const std::string& id, const contracts::CancelToken& cancel) {
    if (auto kept = provider.metadata().find(history, id)) return std::move(*kept);
    auto read = gmail_get_message(provider, id, "metadata", cancel);
    if (read) provider.metadata().keep(history, id, *read);
    return read;
}

ProviderResult<std::vector<std::string>> gmail_list_message_ids(const GmailProvider& provider,
                                                                const contracts::RemoteRef& folder,
                                                                std::optional<std::string_view> extra_query,
                                                                const contracts::SyncWindow& window,
                                                                const contracts::CancelToken& cancel) {
    if (auto checked = check_google_ref(provider, folder); !checked) return std::unexpected(checked.error());
    const std::string& id = folder.remote_id;
    GoogleQuery query{{"maxResults", "500"}, {"includeSpamTrash", "true"}};
    if (id != kGmailAllMail && id != kGmailAnyLabel) query.emplace_back("labelIds", id);
    std::string text = id == "SPAM" || id == "TRASH" || id == kGmailAnyLabel ? "" : "-in:trash -in:spam";
    if (const auto days = contracts::sync_window_days_column(window)) {
        text += " after:" + std::to_string(gmail_unix_now(provider) - static_cast<std::int64_t>(*days) * 86400);
    }
    if (extra_query) {
        text += ' ';
        text += *extra_query;
    }
    if (const auto trimmed = labels_trimmed(text); !trimmed.empty()) query.emplace_back("q", std::string(trimmed));
    auto items =
        google_list_all(provider.transport(), GoogleApi::Gmail, {"messages"}, std::move(query), "messages", cancel);
    if (!items) return std::unexpected(std::move(items.error()));
    return json_item_ids(*items);
}

}  // namespace quillpost::gmail
