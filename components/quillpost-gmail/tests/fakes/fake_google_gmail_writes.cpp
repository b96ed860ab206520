// Gmail v1 writes: labels, label changes, trash, deletion, and the message uploads (send, import, insert, drafts)
// in their three forms: a JSON body with "raw", uploadType=media and uploadType=multipart on the /upload path.

#include <algorithm>
#include <chrono>
#include <variant>

#include "fakes/fake_google_state.hpp"
#include "quillpost/contracts/text/encodings.hpp"

namespace quillpost::gmail::fakes {

using namespace detail;
using testing::TestReply;
using testing::TestRequest;
using Message = FakeGoogleData::Message;
using Label = FakeGoogleData::Label;

namespace {

// Largest id list a batch call accepts: 1000 ids pass, 1001 are refused before a message is
// touched.
constexpr std::size_t kFakeGmailBatchLimit = 1000;

// Lowers byte by byte. The lambda takes unsigned char because std::tolower is undefined for a
// negative char, which a non-ASCII byte can be.
std::string gwrite_lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool gwrite_has(const std::vector<std::string>& labels, std::string_view label) {
    return std::ranges::find(labels, label) != labels.end();
}

JsonValue gwrite_label_ids(const std::vector<std::string>& labels) {
    Array out;
    for (const auto& label : labels) out.emplace_back(label);
    return JsonValue(std::move(out));
}

// The reply to a write that returns a message: its id, thread and labels.
JsonValue gwrite_message_summary(const Message& message) {
    Object out{{"id", message.id}, {"threadId", message.thread_id}};
    // A message without labels gets no "labelIds" member at all, rather than an empty array.
    if (!message.labels.empty()) out["labelIds"] = gwrite_label_ids(message.labels);
    return JsonValue(std::move(out));
}

// base64url as Google reads a bytes field: padding optional, the standard alphabet accepted too.
std::optional<std::string> gwrite_decode_raw(std::string_view text) {
    // Folds both alphabets and both padding styles into one form, so a single unpadded decode
    // handles them: "SGk=" and "SGk" both give "Hi", and "-_8=" is decoded as "+/8". Text that
    // fails to decode comes back as nullopt, which the caller turns into an error reply.
    std::string normal(text);
    std::ranges::replace(normal, '-', '+');
    std::ranges::replace(normal, '_', '/');
    while (normal.ends_with('=')) normal.pop_back();
    return contracts::text::decode_base64(normal, contracts::text::Base64Form::Unpadded);
}

JsonValue gwrite_label_json(const Label& label) {
    Object out{{"id", label.id}, {"name", label.name}, {"type", label.type}};
    // An empty visibility or an absent color counts as unset, and its member is left out of the
    // JSON.
    if (!label.message_list_visibility.empty()) out["messageListVisibility"] = label.message_list_visibility;
    if (!label.label_list_visibility.empty()) out["labelListVisibility"] = label.label_list_visibility;
    if (label.color) out["color"] = *label.color;
    return JsonValue(std::move(out));
}

// The trace field Gmail writes in front of a message put into the mailbox through the API (import and insert), dated
// in Google's Pacific time.
std::string gwrite_received_line(std::chrono::system_clock::time_point at) {
    // Moves the clock back eight hours and then swaps the three-letter zone at the end for the
    // matching offset, so the instant stays the same: 20:00 GMT is written as 12:00 -0800. The
    // offset is fixed, with no daylight saving. The closing CRLF lets the line be put directly in
    // front of a message's headers.
    std::string date = fake_google_http_date(at - std::chrono::hours(8));
    date.replace(date.size() - 3, 3, "-0800");
    return "Received: from 861517936145 named unknown by gmailapi.google.com with HTTPREST; " + date + "\r\n";
}

// A message a request carries, with the JSON metadata beside it.
struct FakeGmailUpload {
    // The message itself, already decoded, whichever form it came in. It stays empty when the
    // caller allows a request without a message.
    std::string raw;
    Object metadata;  // the whole JSON (for drafts, the draft resource)
};

const std::string_view kFakeGmailRawRequired =
    "'raw' RFC822 payload message string or uploading message via /upload/* URL required";

// `nested`: the message sits under "message" of the JSON (drafts); otherwise at the top.
std::variant<FakeGmailUpload, TestReply> gwrite_read_upload(const TestRequest& request, bool upload, bool nested,
                                                            bool raw_optional = false) {
    // Turns each of the three forms into one FakeGmailUpload, or returns the finished error reply
    // in its place, so callers test for TestReply before they touch the upload. `upload` picks the
    // branch: without it the body is JSON, with it the uploadType parameter decides.
    FakeGmailUpload out;
    if (!upload) {
        auto object = fake_json_object(request.body);
        if (!object) return fake_bad_request("Invalid JSON payload received.");
        out.metadata = std::move(*object);
        // Points into out.metadata, so it is set only after the JSON has been moved there. It
        // turns null when "message" is missing or is not an object, and that case then counts as a
        // missing "raw".
        const Object* holder = &out.metadata;
        if (nested) {
            const auto message = out.metadata.find("message");
            holder = message != out.metadata.end() ? message->second.if_object() : nullptr;
        }
        const std::string* raw = holder ? fake_string_member(*holder, "raw") : nullptr;
        if (!raw) {
            // Keeps the metadata and leaves the message empty, which lets a draft be sent with
            // nothing but its id.
            if (raw_optional) return out;
            return fake_bad_request(kFakeGmailRawRequired);
        }
        auto decoded = gwrite_decode_raw(*raw);
        // Quotes at most the first 40 characters, so a large message does not fill the error text.
        if (!decoded) return fake_bad_request("Invalid value for ByteString: " + raw->substr(0, 40));
        out.raw = std::move(*decoded);
        return out;
    }
    const FakeQuery query(request.target);
    const std::string type = query.first("uploadType").value_or("");
    const std::string content_type(request.header("content-type").value_or(""));
    if (type == "media") {
        // Only the start of the lowered type is compared, so parameters and letter case do not
        // matter: "Message/RFC822; charset=utf-8" passes. The reply quotes the header as it was
        // sent.
        if (!gwrite_lower(content_type).starts_with("message/")) {
            return fake_bad_request("Media type '" + content_type +
                                    "' is not supported. Valid media types: [message/*]");
        }
        // This form has no room for JSON, so metadata stays empty: no labels and no thread can be
        // named, and sending a draft this way ends at the missing draft id.
        out.raw = request.body;
        return out;
    }
    if (type == "multipart") {
        if (!gwrite_lower(content_type).starts_with("multipart/related")) {
            return fake_bad_request("Invalid multipart request with 0 mime parts.");
        }
        const auto parts = fake_multipart_parts(content_type, request.body);
        // Exactly two parts are needed, the JSON first and the message second. A body that cannot
        // be split is reported as having 0 parts.
        if (!parts || parts->size() != 2) {
            return fake_bad_request(
                fake_printf("Invalid multipart request with %zu mime parts.", parts ? parts->size() : 0));
        }
        // A part without a Content-Type gives an empty string, which fails the prefix check below.
        const auto meta_type = gwrite_lower(fake_header_value((*parts)[0].first, "Content-Type").value_or(""));
        const auto media_type = gwrite_lower(fake_header_value((*parts)[1].first, "Content-Type").value_or(""));
        if (!meta_type.starts_with("application/json")) return fake_bad_request("Metadata part must be JSON.");
        if (!media_type.starts_with("message/")) {
            return fake_bad_request("Media type '" + media_type + "' is not supported. Valid media types: [message/*]");
        }
        auto object = fake_json_object((*parts)[0].second);
        if (!object) return fake_bad_request("Invalid JSON payload received.");
        out.metadata = std::move(*object);
        // The message comes from the second part alone. `nested` has no effect here, and a "raw"
        // inside the JSON part is not read.
        out.raw = (*parts)[1].second;
        return out;
    }
    // A missing uploadType also ends here, as does any value other than media and multipart.
    return fake_bad_request("Upload type '" + type + "' is not supported here.");
}

// Gmail fills the fields a submitted message lacks.
std::string gwrite_complete_for_sending(std::string raw, std::string_view email, std::uint64_t serial) {
    // Parses the headers once and puts the missing fields in front, leaving the submitted bytes
    // unchanged behind them. The serial is written as at least eight hex digits: 26 gives
    // CAFake0000001a. A message that has both fields comes back as it was.
    const auto headers = fake_mime_headers(raw);
    std::string added;
    if (!fake_header_value(headers, "Message-ID")) {
        added += fake_printf("Message-ID: <CAFake%08llx@mail.gmail.com>\r\n", static_cast<unsigned long long>(serial));
    }
    if (!fake_header_value(headers, "From")) added += "From: " + std::string(email) + "\r\n";
    return added + raw;
}

// Lists the To and Cc addresses in header order, followed by the Bcc ones, hence the two passes.
// Duplicates stay, so an address in both To and Bcc appears twice. Bcc is found only while the
// field is still in the message, so call this before stripping it.
std::vector<std::string> gwrite_recipients(std::string_view raw) {
    const auto headers = fake_mime_headers(raw);
    std::vector<std::string> out;
    for (const auto& header : headers) {
        const std::string name = gwrite_lower(header.name);
        if (name != "to" && name != "cc") continue;
        for (auto& address : fake_addresses(header.value)) out.push_back(std::move(address));
    }
    for (const auto& header : headers) {
        if (gwrite_lower(header.name) != "bcc") continue;
        for (auto& address : fake_addresses(header.value)) out.push_back(std::move(address));
    }
    return out;
}

}  // namespace

// Routes a write by collection, number of path segments, method and `upload`; the first block that
// matches answers, and what no block takes falls to the error replies at the end. segments[1] is
// read without a check, so the caller must pass at least two segments. Requests are mostly checked
// before state changes, so a refusal generally leaves the mailbox as it was.
TestReply FakeGoogleData::gmail_write(const TestRequest& request, const std::vector<std::string>& segments,
                                      bool upload) {
    const std::string& method = request.method;
    const std::string& collection = segments[1];
    const FakeQuery query(request.target);

    // Checks label ids a request names; the reply for the first unknown one.
    const auto unknown_label = [&](const std::vector<std::string>& ids) -> std::optional<TestReply> {
        // Callers run this before they change or store a message, so one unknown id refuses the
        // whole request.
        for (const auto& id : ids) {
            if (!label_by_id(id)) return fake_bad_request("Invalid label: " + id);
        }
        return std::nullopt;
    };
    // Names clash regardless of case: "work" is taken once "Work" exists. `except_id` leaves out
    // the label being renamed, so it can change the case of its own name.
    const auto name_taken = [&](std::string_view name, std::string_view except_id) {
        return std::ranges::any_of(labels, [&](const Label& label) {
            return label.id != except_id && gwrite_lower(label.name) == gwrite_lower(name);
        });
    };

    // Sends a message the mailbox holds (a draft's, or one just stored): Bcc leaves the stored copy, the
    // recipients get what is stored.
    const auto deliver = [&](Message& message) {
        // Recipients and the submitted text are taken first, because the next step removes Bcc
        // from the message. The delivery record keeps both texts, the stored one and the submitted
        // one.
        const auto recipients = gwrite_recipients(message.raw);
        std::string submitted = message.raw;
        message.raw = fake_strip_bcc(message.raw);
        deliveries.push_back(FakeGmailDelivery{message.id, recipients, message.raw, std::move(submitted)});
        std::vector<std::string> add{"SENT"};
        // Mail to the mailbox's own address also lands in the inbox. Only the own address is
        // lowered here, so a match needs the recipient to be in lower case.
        if (gwrite_has(recipients, gwrite_lower(email))) add.push_back("INBOX");
        // Removing DRAFT matters for a sent draft; a message sent directly was stored without
        // labels.
        change_labels(message, add, {"DRAFT"});
    };

    // ---- labels ----
    if (collection == "labels" && segments.size() == 2 && !upload) {
        if (method != "POST") return fake_google_error(405, "METHOD_NOT_ALLOWED", "notAllowed", "Method not allowed.");
        const auto body = fake_json_object(request.body);
        if (!body) return fake_bad_request("Invalid JSON payload received.");
        const std::string* name = fake_string_member(*body, "name");
        if (!name || name->empty()) return fake_bad_request("Invalid label name");
        if (name_taken(*name, "")) {
            return fake_google_error(409, "ABORTED", "aborted", "Label name exists or conflicts");
        }
        // The number is taken only after the checks, so a refused request uses none up. With
        // next_label at 7 the id is "Label_7" and the next label gets 8. The visibility defaults
        // hold unless the body names others.
        Label label{"Label_" + std::to_string(next_label++), *name, "user", "show", "labelShow", std::nullopt};
        if (const auto* value = fake_string_member(*body, "messageListVisibility"))
            label.message_list_visibility = *value;
        if (const auto* value = fake_string_member(*body, "labelListVisibility")) label.label_list_visibility = *value;
        if (const auto color = body->find("color"); color != body->end()) label.color = color->second;
        labels.push_back(label);
        return fake_json_reply(200, gwrite_label_json(label));
    }
    if (collection == "labels" && segments.size() == 3 && !upload) {
        const auto found = std::ranges::find(labels, segments[2], &Label::id);
        if (found == labels.end()) return fake_not_found();
        if (method == "DELETE") {
            if (found->type == "system") return fake_bad_request("Invalid delete request");
            // Copied because the erase invalidates `found`, while the id is still needed to take
            // the label off the messages.
            const std::string id = found->id;
            labels.erase(found);
            for (auto& [message_id, message] : messages) change_labels(message, {}, {id});
            return fake_empty_reply(204);
        }
        if (method != "PATCH" && method != "PUT") {
            return fake_google_error(405, "METHOD_NOT_ALLOWED", "notAllowed", "Method not allowed.");
        }
        if (found->type == "system") return fake_bad_request("Invalid update request");
        const auto body = fake_json_object(request.body);
        if (!body) return fake_bad_request("Invalid JSON payload received.");
        const std::string* name = fake_string_member(*body, "name");
        // PUT must carry a name; PATCH may leave it out and keep the old one. Under both methods,
        // visibility and color members missing from the body keep their values.
        if (method == "PUT" && !name) return fake_bad_request("Invalid label name");
        if (name) {
            if (name->empty()) return fake_bad_request("Invalid label name");
            if (name_taken(*name, found->id)) {
                return fake_google_error(409, "ABORTED", "aborted", "Label name exists or conflicts");
            }
            // The last check lies behind this point, so an update is never applied in part.
            found->name = *name;
        }
        if (const auto* value = fake_string_member(*body, "messageListVisibility"))
            found->message_list_visibility = *value;
        if (const auto* value = fake_string_member(*body, "labelListVisibility")) found->label_list_visibility = *value;
        if (const auto color = body->find("color"); color != body->end()) found->color = color->second;
        return fake_json_reply(200, gwrite_label_json(*found));
    }

    // ---- label changes, trash, deletion ----
    if (collection == "messages" && !upload && segments.size() == 3 && method == "POST" &&
        (segments[2] == "batchModify" || segments[2] == "batchDelete")) {
        const auto body = fake_json_object(request.body);
        if (!body) return fake_bad_request("Invalid JSON payload received.");
        const auto ids = fake_string_array(*body, "ids");
        if (ids.empty()) return fake_bad_request("ids must be specified", "required");
        if (ids.size() > kFakeGmailBatchLimit)
            return fake_bad_request("Too many ids specified: " + std::to_string(ids.size()));
        if (segments[2] == "batchDelete") {
            // The reply does not tell what happened to single ids; it is the same 204 for the
            // whole list.
            for (const auto& id : ids) erase_message(id);
            return fake_empty_reply(204);
        }
        const auto add = fake_string_array(*body, "addLabelIds");
        const auto remove = fake_string_array(*body, "removeLabelIds");
        // Both lists are checked before the loop, so a bad label cannot leave half the batch
        // changed. DRAFT may be removed but not added.
        if (auto bad = unknown_label(add)) return *bad;
        if (auto bad = unknown_label(remove)) return *bad;
        if (gwrite_has(add, "DRAFT")) return fake_bad_request("Invalid label: DRAFT");
        for (const auto& id : ids) {
            const auto found = messages.find(id);
            // Ids with no message are skipped silently, unlike the single modify, which answers
            // not found.
            if (found != messages.end()) change_labels(found->second, add, remove);
        }
        return fake_empty_reply(204);
    }
    if (collection == "messages" && !upload && segments.size() == 3 && method == "DELETE") {
        // Deletion removes the message outright, whereas trash only adds a label. Deleting the
        // same id twice gives not found the second time.
        if (!messages.contains(segments[2])) return fake_not_found();
        erase_message(segments[2]);
        return fake_empty_reply(204);
    }
    if (collection == "messages" && !upload && segments.size() == 4 && method == "POST" &&
        (segments[3] == "modify" || segments[3] == "trash" || segments[3] == "untrash")) {
        const auto found = messages.find(segments[2]);
        if (found == messages.end()) return fake_not_found();
        Message& message = found->second;
        if (segments[3] == "trash") {
            // The other labels are not named in this change, and untrash likewise names only
            // TRASH.
            change_labels(message, {"TRASH"}, {});
        } else if (segments[3] == "untrash") {
            change_labels(message, {}, {"TRASH"});
        } else {
            const auto body = fake_json_object(request.body);
            if (!body) return fake_bad_request("Invalid JSON payload received.");
            const auto add = fake_string_array(*body, "addLabelIds");
            const auto remove = fake_string_array(*body, "removeLabelIds");
            if (auto bad = unknown_label(add)) return *bad;
            if (auto bad = unknown_label(remove)) return *bad;
            if (gwrite_has(add, "DRAFT")) return fake_bad_request("Invalid label: DRAFT");
            change_labels(message, add, remove);
        }
        return fake_json_reply(200, gwrite_message_summary(message));
    }

    // ---- messages that arrive: send, import, insert ----
    if (collection == "messages" && method == "POST" &&
        (segments.size() == 2 || (segments.size() == 3 && (segments[2] == "send" || segments[2] == "import")))) {
        auto read = gwrite_read_upload(request, upload, false);
        if (auto* reply = std::get_if<TestReply>(&read)) return *reply;
        auto& carried = std::get<FakeGmailUpload>(read);
        auto label_ids = fake_string_array(carried.metadata, "labelIds");
        // Labels are checked for all three verbs, but only import and insert apply them; send
        // stores the message with none and lets deliver set them.
        if (auto bad = unknown_label(label_ids)) return *bad;
        std::string thread_id;
        if (const auto* thread = fake_string_member(carried.metadata, "threadId")) {
            const bool known =
                std::ranges::any_of(messages, [&](const auto& m) { return m.second.thread_id == *thread; });
            // An unknown thread is no error: thread_id stays empty and store_message gets it that
            // way.
            if (known) thread_id = *thread;
        }
        const std::string verb = segments.size() == 2 ? "insert" : segments[2];
        if (verb == "send") {
            // Checked before a serial is drawn or anything is stored, so a message without
            // recipients leaves no trace.
            if (gwrite_recipients(carried.raw).empty()) return fake_bad_request("Recipient address required");
            std::string raw = gwrite_complete_for_sending(std::move(carried.raw), email, next_serial());
            const std::string id = store_message(std::move(raw), {}, thread_id, std::nullopt);
            Message& message = messages.at(id);
            // Works on the stored message in place, so the summary below already shows SENT, and
            // INBOX for mail to oneself.
            deliver(message);
            return fake_json_reply(200, gwrite_message_summary(message));
        }
        // Import takes the Date field's instant unless told otherwise; insert the time of arrival.
        const std::string source =
            query.first("internalDateSource").value_or(verb == "import" ? "dateHeader" : "receivedTime");
        if (source != "dateHeader" && source != "receivedTime") {
            return fake_bad_request("Invalid value at 'internal_date_source' (" + source + ")");
        }
        // Stays empty for dateHeader, so store_message receives no instant. For receivedTime it
        // holds milliseconds since the epoch.
        std::optional<std::int64_t> internal_date;
        if (source == "receivedTime") {
            internal_date = std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
        }
        // Applies to import only. The marker must be set, since a search for an empty one would
        // match every message. Labels INBOX and UNREAD become UNREAD and SPAM.
        if (verb == "import" && !spam_marker.empty() && !query.flag("neverMarkSpam") &&
            carried.raw.find(spam_marker) != std::string::npos) {
            std::erase(label_ids, "INBOX");
            label_ids.push_back("SPAM");
        }
        // The trace line is added after the spam check, so the marker is looked for only in what
        // the client submitted.
        const std::string id =
            store_message(gwrite_received_line(now()) + carried.raw, std::move(label_ids), thread_id, internal_date);
        return fake_json_reply(200, gwrite_message_summary(messages.at(id)));
    }

    // ---- drafts ----
    if (collection == "drafts") {
        // messages.at throws for an unknown id, so a draft must name a stored message before it is
        // passed here.
        const auto draft_json = [&](const Draft& draft) {
            return JsonValue(
                Object{{"id", draft.id}, {"message", gwrite_message_summary(messages.at(draft.message_id))}});
        };
        // A draft's message, stored anew with the DRAFT label; the old one (if any) goes.
        const auto store_draft_message = [&](FakeGmailUpload& carried, std::optional<std::string> old_message) {
            std::string thread_id;
            const auto message_member = carried.metadata.find("message");
            const Object* message_json =
                message_member != carried.metadata.end() ? message_member->second.if_object() : nullptr;
            if (const auto* thread = message_json ? fake_string_member(*message_json, "threadId") : nullptr) {
                const bool known =
                    std::ranges::any_of(messages, [&](const auto& m) { return m.second.thread_id == *thread; });
                if (known) thread_id = *thread;
            }
            // A known thread named in the request wins; otherwise the new message stays in the old
            // one's thread. This must be read before the erase below, which takes the old message
            // away.
            if (old_message && thread_id.empty()) thread_id = messages.at(*old_message).thread_id;
            if (old_message) erase_message(*old_message);
            const auto received =
                std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
            return store_message(std::move(carried.raw), {"DRAFT"}, thread_id, received);
        };

        if (segments.size() == 2 && method == "POST") {
            auto read = gwrite_read_upload(request, upload, true);
            if (auto* reply = std::get_if<TestReply>(&read)) return *reply;
            auto& carried = std::get<FakeGmailUpload>(read);
            // The serial is added to a fixed base, so serial 5 gives "r5184371902466000005". The
            // message is stored next and the draft is entered last, once it has a message id.
            Draft draft{"r" + std::to_string(5184371902466000000ULL + next_serial()), {}};
            draft.message_id = store_draft_message(carried, std::nullopt);
            drafts.emplace(draft.id, draft);
            return fake_json_reply(200, draft_json(draft));
        }
        if (segments.size() == 3 && segments[2] == "send" && method == "POST") {
            // The last argument makes the message optional: with an id alone the stored draft goes
            // out, with a message the draft's content is replaced first.
            auto read = gwrite_read_upload(request, upload, true, true);
            if (auto* reply = std::get_if<TestReply>(&read)) return *reply;
            auto& carried = std::get<FakeGmailUpload>(read);
            const std::string* id = fake_string_member(carried.metadata, "id");
            if (!id) return fake_bad_request("Draft id required", "required");
            const auto found = drafts.find(*id);
            if (found == drafts.end()) return fake_not_found();
            // A copy, because replacing the message drops the map entry and `found` with it.
            Draft draft = found->second;
            if (!carried.raw.empty()) {
                draft.message_id = store_draft_message(carried, found->second.message_id);
                drafts[draft.id] = draft;  // erase_message dropped the entry with its old message
            }
            Message& message = messages.at(draft.message_id);
            // Comes after the replacement, so a refusal here keeps the draft, with its new
            // content.
            if (gwrite_recipients(message.raw).empty()) return fake_bad_request("Recipient address required");
            // Completes the stored message in place, so it keeps its id and thread when it turns
            // from draft into sent mail.
            message.raw = gwrite_complete_for_sending(std::move(message.raw), email, next_serial());
            // Removes only the draft entry; the message stays in the mailbox and deliver changes
            // its labels.
            drafts.erase(draft.id);
            deliver(message);
            return fake_json_reply(200, gwrite_message_summary(message));
        }
        if (segments.size() == 3 && segments[2] != "send") {
            const auto found = drafts.find(segments[2]);
            if (found == drafts.end()) return fake_not_found();
            if (method == "DELETE" && !upload) {
                // Copied because erasing the entry invalidates `found`, and the message still has
                // to go.
                const std::string message_id = found->second.message_id;
                drafts.erase(found);
                erase_message(message_id);
                return fake_empty_reply(204);
            }
            if (method == "PUT") {
                auto read = gwrite_read_upload(request, upload, true);
                if (auto* reply = std::get_if<TestReply>(&read)) return *reply;
                auto& carried = std::get<FakeGmailUpload>(read);
                Draft draft = found->second;
                // Reached only after the upload was read, so a bad request leaves the old draft
                // alone. The draft keeps its id but gets a new message id, and the entry is
                // written again because erasing the old message dropped it.
                draft.message_id = store_draft_message(carried, found->second.message_id);
                drafts[draft.id] = draft;
                return fake_json_reply(200, draft_json(draft));
            }
        }
        return fake_google_error(405, "METHOD_NOT_ALLOWED", "notAllowed", "Method not allowed.");
    }

    // A known collection that no block answered gets method not allowed, for instance a label
    // request on the upload path. Other collections are not found.
    if (collection == "messages" || collection == "labels") {
        return fake_google_error(405, "METHOD_NOT_ALLOWED", "notAllowed", "Method not allowed.");
    }
    return fake_not_found();
}

}  // namespace quillpost::gmail::fakes
