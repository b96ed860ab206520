// Gmail v1 reads: profile, labels, messages (list, get, attachments), drafts (list, get) and history.

#include <algorithm>
#include <charconv>

#include "fakes/fake_google_state.hpp"
#include "quillpost/contracts/text/encodings.hpp"

namespace quillpost::gmail::fakes {

using namespace detail;
using testing::TestReply;
using testing::TestRequest;
using Message = FakeGoogleData::Message;
using Label = FakeGoogleData::Label;

namespace {

// The cast to unsigned char matters: std::tolower has undefined behaviour for a negative char, and
// raw mail may hold bytes above 127.
std::string gfmail_lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Swaps the two characters that differ between the standard and URL-safe alphabets and leaves the
// rest of the encoder's output as it is. The bytes FB FF FE encode as "+//+" and come out as
// "-__-".
std::string gfmail_base64url(std::string_view bytes) {
    std::string out = contracts::text::encode_base64(bytes);
    std::ranges::replace(out, '+', '-');
    std::ranges::replace(out, '/', '_');
    return out;
}

// Exact and case-sensitive, so callers pass label ids as stored, such as "UNREAD", and not a name
// taken from a search.
bool gfmail_has(const std::vector<std::string>& labels, std::string_view label) {
    return std::ranges::find(labels, label) != labels.end();
}

JsonValue gfmail_label_array(const std::vector<std::string>& labels) {
    Array out;
    for (const auto& label : labels) out.emplace_back(label);
    return JsonValue(std::move(out));
}

// The label's name as Gmail's search writes it: lower case, spaces and slashes as dashes.
std::string gfmail_search_name(std::string_view name) {
    std::string out = gfmail_lower(name);
    // Space and slash fold to the same dash, so "Work/To Do" and "work to-do" both give
    // "work-to-do". Stored names and query values both go through here, which is what makes them
    // comparable.
    std::ranges::replace(out, ' ', '-');
    std::ranges::replace(out, '/', '-');
    return out;
}

std::optional<std::int64_t> gfmail_search_date_ms(std::string_view text) {
    // "2026/12/18", "2026-12-18" or seconds since the epoch.
    if (text.find('/') == std::string_view::npos && text.find('-') == std::string_view::npos) {
        // Text with neither a slash nor a dash has to be a number to its last character.
        // "1700000000" gives 1700000000000 ms, while "17x" gives nullopt.
        std::int64_t seconds = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
        if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
        return seconds * 1000;
    }
    std::string dashed(text);
    // Both date spellings are brought to the dashed one, so a single parser handles them.
    std::ranges::replace(dashed, '/', '-');
    const auto at = fake_parse_rfc3339(dashed);
    if (!at) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(at->time_since_epoch()).count();
}

// Gmail's search, for the operators the tests use: rfc822msgid:, label:, in:, is:, from:, to:, subject:, after:,
// before:, and free words matched anywhere in the message. Terms are ANDed; a leading "-" negates one.
class FakeGmailSearch {
  public:
    // Splits the query at spaces outside double quotes, then drops the quotes. The input
    // subject:"status report" from:ann gives the terms "subject:status report" and "from:ann". An
    // unclosed quote runs to the end of the query. Terms are copied, so q need not outlive the
    // constructor, but the label list is held by reference and must.
    FakeGmailSearch(std::string_view q, const std::vector<Label>& labels) : labels_(labels) {
        std::size_t at = 0;
        while (at < q.size()) {
            while (at < q.size() && q[at] == ' ') ++at;
            if (at >= q.size()) break;
            std::size_t end = at;
            bool quoted = false;
            while (end < q.size() && (quoted || q[end] != ' ')) {
                if (q[end] == '"') quoted = !quoted;
                ++end;
            }
            std::string term(q.substr(at, end - at));
            std::erase(term, '"');
            // A bare pair of quotes leaves nothing after the erase. Kept as a term, it would be an
            // empty free word that is found in any message.
            if (!term.empty()) terms_.push_back(std::move(term));
            at = end;
        }
    }

    // Whether the query names trash or spam itself, which lists them whatever includeSpamTrash says.
    bool reaches_spam_trash() const {
        // Compares whole terms, so a negated one such as "-in:trash" does not count as reaching
        // into the trash. The message listing uses this to decide whether its spam and trash
        // filter applies, before matches() is asked.
        return std::ranges::any_of(terms_, [](const std::string& t) {
            const std::string lower = gfmail_lower(t);
            return lower == "in:trash" || lower == "in:spam" || lower == "in:anywhere" || lower == "label:trash" ||
                   lower == "label:spam";
        });
    }

    // With no terms, all_of is true, so an empty query selects every message.
    bool matches(const Message& message) const {
        return std::ranges::all_of(terms_, [&](const std::string& term) {
            // The size check keeps a lone "-" as a free word; stripped, it would become an empty
            // term.
            if (term.starts_with('-') && term.size() > 1) return !matches_term(message, term.substr(1));
            return matches_term(message, term);
        });
    }

  private:
    // Accepts a label by its id or by its display name. A label with id "Label_7" and name
    // "Work/To Do" is found by label:label_7, label:work-to-do and label:"Work/To Do". An id on
    // the message that has no entry in the label list can still match by id.
    bool has_label_named(const Message& message, std::string_view name) const {
        const std::string wanted = gfmail_search_name(name);
        return std::ranges::any_of(message.labels, [&](const std::string& id) {
            if (gfmail_lower(id) == wanted) return true;
            const auto label = std::ranges::find(labels_, id, &Label::id);
            return label != labels_.end() && gfmail_search_name(label->name) == wanted;
        });
    }

    // A case-insensitive substring test on one header's value. A message without the header fails
    // even for an empty needle, whereas a present header contains the empty string and passes.
    static bool header_contains(const Message& message, std::string_view header, std::string_view needle) {
        const auto value = fake_header_value(fake_mime_headers(message.raw), header);
        return value && gfmail_lower(*value).find(gfmail_lower(needle)) != std::string::npos;
    }

    bool matches_term(const Message& message, const std::string& term) const {
        // Only the first colon splits the term, so a value may contain colons itself. The operator
        // is lowercased here, while the value keeps its case for the branches that need it.
        const auto colon = term.find(':');
        const std::string op = colon == std::string::npos ? std::string() : gfmail_lower(term.substr(0, colon));
        const std::string value = colon == std::string::npos ? term : term.substr(colon + 1);
        if (op == "rfc822msgid") {
            std::string id = value;
            // store_message keeps Message-ID without its angle brackets, so they are taken off
            // here too. The comparison that follows is exact, including case.
            if (id.starts_with('<') && id.ends_with('>')) id = id.substr(1, id.size() - 2);
            return message.rfc822_id == id;
        }
        if (op == "label") return has_label_named(message, value);
        if (op == "in") {
            const std::string lower = gfmail_lower(value);
            if (lower == "anywhere") return true;
            // The search word is plural but the label id is "DRAFT", so the general label lookup
            // would not find it.
            if (lower == "drafts") return gfmail_has(message.labels, "DRAFT");
            return has_label_named(message, lower);
        }
        if (op == "is") {
            const std::string lower = gfmail_lower(value);
            // Being read is the absence of the UNREAD label, so there is no label to look up.
            // is:unread and is:starred take the general path, where the word matches the label id
            // once both are lowercased.
            if (lower == "read") return !gfmail_has(message.labels, "UNREAD");
            return has_label_named(message, lower);
        }
        if (op == "from" || op == "to" || op == "cc" || op == "subject") return header_contains(message, op, value);
        if (op == "after" || op == "before") {
            const auto at = gfmail_search_date_ms(value);
            if (!at) return false;
            // The lower bound is inclusive and the upper exclusive, so a message dated exactly at
            // the boundary belongs to after: and not to before:. Two adjoining ranges therefore
            // neither overlap nor leave a gap.
            return op == "after" ? message.internal_date_ms >= *at : message.internal_date_ms < *at;
        }
        // Free words end up here, and so do terms with an operator not handled above, which are
        // searched whole, colon included. The search runs over the raw text as stored, headers and
        // all, without undoing any transfer encoding.
        return gfmail_lower(message.raw).find(gfmail_lower(term)) != std::string::npos;
    }

    // A reference, so the label list must outlive the search object and label names are read as
    // they stand when a match is tested.
    const std::vector<Label>& labels_;
    std::vector<std::string> terms_;
};

// The message in the format asked: "minimal", "metadata", "raw" or "full".
JsonValue gfmail_message_json(const Message& message, std::string_view format,
                              const std::vector<std::string>& metadata_headers) {
    // The history id and internal date are written as strings, as Gmail does with 64-bit integers,
    // because many JSON readers lose precision above 2^53. These common members are the whole
    // answer for "minimal", which has no branch below.
    Object out{{"id", message.id},
               {"threadId", message.thread_id},
               {"snippet", fake_snippet(message.raw)},
               {"sizeEstimate", message.raw.size()},
               {"historyId", std::to_string(message.history_id)},
               {"internalDate", std::to_string(message.internal_date_ms)}};
    // Gmail leaves the member out for a message without labels.
    if (!message.labels.empty()) out["labelIds"] = gfmail_label_array(message.labels);
    if (format == "raw") {
        out["raw"] = gfmail_base64url(message.raw);
    } else if (format == "metadata") {
        // The header list narrows only the metadata form; the full form passes an empty list
        // instead.
        out["payload"] = fake_message_payload(message.raw, message.id, false, metadata_headers);
    } else if (format == "full") {
        out["payload"] = fake_message_payload(message.raw, message.id, true, {});
    }
    return JsonValue(std::move(out));
}

JsonValue gfmail_message_ref(const Message& message) {
    return JsonValue(Object{{"id", message.id}, {"threadId", message.thread_id}});
}

// Sorts pointers rather than copies, so the result is valid only while the given map keeps those
// messages. Map nodes do not move on insertion, but erasing a message leaves its pointer dangling.
std::vector<const Message*> gfmail_newest_first(const std::map<std::string, Message>& messages) {
    std::vector<const Message*> out;
    out.reserve(messages.size());
    for (const auto& [id, message] : messages) out.push_back(&message);
    std::ranges::sort(out, [](const Message* a, const Message* b) {
        if (a->internal_date_ms != b->internal_date_ms) return a->internal_date_ms > b->internal_date_ms;
        // Messages with the same date need a fixed order, or an entry could move between pages
        // from one request to the next. The ids are unique, so this settles each tie.
        return a->id > b->id;
    });
    return out;
}

// Returns 0 when the parameter is absent, is not a number, has trailing text such as "50x", or
// does not fit. Callers pass the result to page_size together with the values 100 and 500.
std::size_t gfmail_max_results(const FakeQuery& query) {
    const auto text = query.first("maxResults");
    if (!text) return 0;
    std::size_t value = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    return ec == std::errc{} && end == text->data() + text->size() ? value : 0;
}

TestReply gfmail_method_not_allowed() {
    return fake_google_error(405, "METHOD_NOT_ALLOWED", "notAllowed", "Method not allowed.");
}

}  // namespace

// Returns a pointer into the labels vector, or nullptr for an unknown id. Adding a label may
// reallocate the vector, so the pointer must not be kept across such a change.
const Label* FakeGoogleData::label_by_id(std::string_view id) const {
    const auto found = std::ranges::find(labels, id, &Label::id);
    return found == labels.end() ? nullptr : &*found;
}

TestReply FakeGoogleData::gmail(const TestRequest& request, const std::vector<std::string>& segments, bool upload) {
    // Both the user segment and the collection segment are read below, so shorter paths have to
    // leave here.
    if (segments.size() < 2) return fake_not_found();
    // The mailbox is named by "me" or by the account's own address in any letter case. Another
    // address gets 403, before the code looks at the method or the collection.
    if (segments[0] != "me" && gfmail_lower(segments[0]) != gfmail_lower(email)) {
        return fake_google_error(403, "PERMISSION_DENIED", "forbidden", "Delegation denied for " + email);
    }
    // Uploads and methods other than GET branch off here, so everything after this line answers a
    // read.
    if (upload || request.method != "GET") return gmail_write(request, segments, upload);

    const FakeQuery query(request.target);
    const std::string& collection = segments[1];

    if (collection == "profile" && segments.size() == 2) {
        // Threads have no store of their own; their number is the count of distinct thread ids
        // among the messages.
        std::set<std::string> threads;
        for (const auto& [id, message] : messages) threads.insert(message.thread_id);
        return fake_json_reply(200, JsonValue(Object{{"emailAddress", email},
                                                     {"messagesTotal", messages.size()},
                                                     {"threadsTotal", threads.size()},
                                                     {"historyId", std::to_string(history_id)}}));
    }

    if (collection == "labels") {
        // Shared by the list and the single get. Only the get asks for counts, which cost a pass
        // over the messages for each label, so list entries come without them.
        const auto label_json = [&](const Label& label, bool counts) {
            Object out{{"id", label.id}, {"name", label.name}, {"type", label.type}};
            if (!label.message_list_visibility.empty()) out["messageListVisibility"] = label.message_list_visibility;
            if (!label.label_list_visibility.empty()) out["labelListVisibility"] = label.label_list_visibility;
            if (label.color) out["color"] = *label.color;
            if (counts) {
                std::size_t total = 0, unread = 0;
                std::set<std::string> threads, unread_threads;
                for (const auto& [id, message] : messages) {
                    if (!gfmail_has(message.labels, label.id)) continue;
                    ++total;
                    threads.insert(message.thread_id);
                    if (gfmail_has(message.labels, "UNREAD")) {
                        ++unread;
                        // A thread counts as unread for this label if at least one message
                        // carrying the label is unread. Unread messages elsewhere in the thread do
                        // not count.
                        unread_threads.insert(message.thread_id);
                    }
                }
                out["messagesTotal"] = total;
                out["messagesUnread"] = unread;
                out["threadsTotal"] = threads.size();
                out["threadsUnread"] = unread_threads.size();
            }
            return JsonValue(std::move(out));
        };
        if (segments.size() == 2) {
            Array list;
            for (const auto& label : labels) list.push_back(label_json(label, false));
            return fake_json_reply(200, JsonValue(Object{{"labels", JsonValue(std::move(list))}}));
        }
        if (segments.size() == 3) {
            const Label* label = label_by_id(segments[2]);
            if (!label) return fake_not_found();
            return fake_json_reply(200, label_json(*label, true));
        }
        return fake_not_found();
    }

    if (collection == "messages" && segments.size() == 2) {
        const auto q = query.first("q").value_or("");
        const FakeGmailSearch search(q, labels);
        const bool spam_trash = query.flag("includeSpamTrash") || search.reaches_spam_trash();
        const auto wanted_labels = query.all("labelIds");
        for (const auto& label : wanted_labels) {
            // An unknown label id fails the request instead of giving an empty list, so a wrong id
            // does not pass for an empty mailbox.
            if (!label_by_id(label)) return fake_bad_request("Invalid label: " + label);
        }
        std::vector<const Message*> matching;
        // While a listing is frozen, ids and labels come from the snapshot, whereas the single get
        // reads the live messages. A client can thus be given an id here that answers 404 when
        // fetched.
        for (const Message* message : gfmail_newest_first(frozen_listing ? *frozen_listing : messages)) {
            if (!spam_trash && (gfmail_has(message->labels, "SPAM") || gfmail_has(message->labels, "TRASH"))) {
                // A label asked for by id reaches them too, as Gmail's labelIds=TRASH does.
                const bool asked = std::ranges::any_of(
                    wanted_labels, [](const std::string& l) { return l == "SPAM" || l == "TRASH"; });
                if (!asked) continue;
            }
            // Several labelIds are ANDed: asking for INBOX and UNREAD returns messages that carry
            // both.
            if (!std::ranges::all_of(wanted_labels, [&](const auto& l) { return gfmail_has(message->labels, l); })) {
                continue;
            }
            if (!search.matches(*message)) continue;
            matching.push_back(message);
        }
        std::size_t offset = 0;
        // An empty pageToken means the first page, the same as no token. Otherwise the token must
        // decode under the "messages" kind it was issued with.
        if (const auto token = query.first("pageToken"); token && !token->empty()) {
            const auto decoded = fake_page_offset("messages", *token);
            if (!decoded) return fake_bad_request("Invalid pageToken");
            offset = *decoded;
        }
        const std::size_t size = page_size(gfmail_max_results(query), 100, 500);
        Object out;
        Array page;
        for (std::size_t i = offset; i < matching.size() && page.size() < size; ++i) {
            page.push_back(gfmail_message_ref(*matching[i]));
        }
        // An empty result carries no "messages" member at all.
        if (!page.empty()) out["messages"] = JsonValue(std::move(page));
        // A token is issued only if something remains past this page. With 250 matches and size
        // 100, the offsets are 0, 100 and 200, and the last page of 50 has no token. With exactly
        // 200, the second page ends the listing and no empty third page follows.
        if (offset + size < matching.size()) out["nextPageToken"] = fake_page_token("messages", offset + size);
        // Counted over the whole filtered list, so the number is the same on each page as long as
        // the messages do not change.
        out["resultSizeEstimate"] = matching.size();
        return fake_json_reply(200, JsonValue(std::move(out)));
    }

    if (collection == "messages" && segments.size() == 3) {
        const bool hex =
            !segments[2].empty() && segments[2].size() <= 32 &&
            std::ranges::all_of(segments[2], [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
        // A malformed id is a 400 and a well-formed unknown one a 404, so the shape is tested
        // before the lookup. The limit of 32 hex digits leaves room for the 16-digit ids
        // store_message makes.
        if (!hex) return fake_bad_request("Invalid id value");
        auto found = messages.find(segments[2]);
        if (found == messages.end()) return fake_not_found();
        // When read_answer names a stored message, that message is served in place of the
        // requested one, and the id in the reply differs from the id in the path. The requested id
        // must still exist, as its 404 comes first. A read_answer that names no message has no
        // effect.
        if (auto other = messages.find(read_answer); other != messages.end()) found = other;
        const std::string format = query.first("format").value_or("full");
        if (format != "minimal" && format != "metadata" && format != "raw" && format != "full") {
            return fake_bad_request("Invalid value at 'format' (" + format + ")");
        }
        return fake_json_reply(200, gfmail_message_json(found->second, format, query.all("metadataHeaders")));
    }

    if (collection == "messages" && segments.size() == 5 && segments[3] == "attachments") {
        const auto found = messages.find(segments[2]);
        if (found == messages.end()) return fake_not_found();
        const auto bytes = fake_attachment(found->second.raw, segments[4]);
        // An attachment id embeds the id of the message it belongs to, so one taken from a
        // different message is answered with 404.
        if (!bytes || !segments[4].starts_with("ANGjdJ_" + found->second.id + "_")) return fake_not_found();
        return fake_json_reply(200, JsonValue(Object{{"size", bytes->size()}, {"data", gfmail_base64url(*bytes)}}));
    }

    if (collection == "drafts") {
        if (segments.size() == 2) {
            std::vector<std::pair<const Message*, std::string>> listed;
            for (const auto& [id, draft] : drafts) {
                const auto message = messages.find(draft.message_id);
                // A draft whose message is gone is left out of the list, and the get below answers
                // 404 for it, so the two agree.
                if (message != messages.end()) listed.emplace_back(&message->second, draft.id);
            }
            std::ranges::sort(listed, [](const auto& a, const auto& b) {
                if (a.first->internal_date_ms != b.first->internal_date_ms) {
                    return a.first->internal_date_ms > b.first->internal_date_ms;
                }
                // Ties on date are settled by the draft id, which keeps the pages stable between
                // requests.
                return a.second > b.second;
            });
            std::size_t offset = 0;
            if (const auto token = query.first("pageToken"); token && !token->empty()) {
                const auto decoded = fake_page_offset("drafts", *token);
                if (!decoded) return fake_bad_request("Invalid pageToken");
                offset = *decoded;
            }
            const std::size_t size = page_size(gfmail_max_results(query), 100, 500);
            Array page;
            for (std::size_t i = offset; i < listed.size() && page.size() < size; ++i) {
                page.emplace_back(Object{{"id", listed[i].second}, {"message", gfmail_message_ref(*listed[i].first)}});
            }
            Object out;
            if (!page.empty()) out["drafts"] = JsonValue(std::move(page));
            if (offset + size < listed.size()) out["nextPageToken"] = fake_page_token("drafts", offset + size);
            out["resultSizeEstimate"] = listed.size();
            return fake_json_reply(200, JsonValue(std::move(out)));
        }
        if (segments.size() == 3) {
            const auto draft = drafts.find(segments[2]);
            if (draft == drafts.end()) return fake_not_found();
            const auto message = messages.find(draft->second.message_id);
            if (message == messages.end()) return fake_not_found();
            const std::string format = query.first("format").value_or("full");
            return fake_json_reply(200,
                                   JsonValue(Object{{"id", draft->second.id},
                                                    {"message", gfmail_message_json(message->second, format, {})}}));
        }
        return fake_not_found();
    }

    if (collection == "history" && segments.size() == 2) {
        const auto start_text = query.first("startHistoryId");
        if (!start_text) {
            return fake_bad_request("Required parameter: startHistoryId", "required");
        }
        std::uint64_t start = 0;
        const auto [end, ec] = std::from_chars(start_text->data(), start_text->data() + start_text->size(), start);
        // The number must take up the whole parameter; "12abc" is a bad request and is not read as
        // 12.
        if (ec != std::errc{} || end != start_text->data() + start_text->size()) {
            return fake_bad_request("Invalid startHistoryId");
        }
        // Gmail keeps a limited stretch of history; an id from before it is answered as unknown.
        if (start < oldest_kept_history) return fake_not_found();
        auto types = query.all("historyTypes");
        const auto label_filter = query.first("labelId");
        std::vector<const HistoryRecord*> selected;
        for (const auto& record : history) {
            // The start id is exclusive: with records 40, 41 and 42, a start of 40 returns 41 and
            // 42. A client can therefore send back the last history id it saw without getting that
            // record again.
            if (record.id <= start) continue;
            if (!types.empty() && std::ranges::find(types, record.type) == types.end()) continue;
            // A record passes if the label is on the message after the change or is itself what
            // changed. Without the second test, removing INBOX would be invisible to a client that
            // filters on INBOX. The deletion records written by erase_message carry no labels, so
            // a label filter drops them.
            if (label_filter && !gfmail_has(record.message_labels, *label_filter) &&
                !gfmail_has(record.changed_labels, *label_filter)) {
                continue;
            }
            selected.push_back(&record);
        }
        std::size_t offset = 0;
        if (const auto token = query.first("pageToken"); token && !token->empty()) {
            // The start id is part of the token's kind, which ties the offset to the record list
            // it was counted in. An offset counted from one start would point at a different
            // record under another.
            const auto decoded = fake_page_offset("history" + std::to_string(start), *token);
            if (!decoded) return fake_bad_request("Invalid pageToken");
            offset = *decoded;
        }
        const std::size_t size = page_size(gfmail_max_results(query), 100, 500);
        Array page;
        for (std::size_t i = offset; i < selected.size() && page.size() < size; ++i) {
            const HistoryRecord& record = *selected[i];
            const JsonValue ref(Object{{"id", record.message_id}, {"threadId", record.thread_id}});
            Object with_labels{{"id", record.message_id}, {"threadId", record.thread_id}};
            if (!record.message_labels.empty()) with_labels["labelIds"] = gfmail_label_array(record.message_labels);
            // Each record becomes its own entry with a single message, even when neighbouring
            // records concern the same one.
            Object entry{{"id", std::to_string(record.id)}, {"messages", JsonValue(Array{ref})}};
            if (record.type == "messageAdded") {
                entry["messagesAdded"] = JsonValue(Array{JsonValue(Object{{"message", JsonValue(with_labels)}})});
            } else if (record.type == "messageDeleted") {
                // A deleted message is given by id and thread only, while the other kinds also
                // show its labels.
                entry["messagesDeleted"] = JsonValue(Array{JsonValue(Object{{"message", ref}})});
            } else {
                const JsonValue change(Object{{"message", JsonValue(with_labels)},
                                              {"labelIds", gfmail_label_array(record.changed_labels)}});
                entry[record.type == "labelAdded" ? "labelsAdded" : "labelsRemoved"] = JsonValue(Array{change});
            }
            page.emplace_back(std::move(entry));
        }
        Object out;
        if (!page.empty()) out["history"] = JsonValue(std::move(page));
        if (offset + size < selected.size()) {
            out["nextPageToken"] = fake_page_token("history" + std::to_string(start), offset + size);
        }
        // This is the mailbox's current id, not that of the last record on the page. After reading
        // the final page, a client can use it as its next start.
        out["historyId"] = std::to_string(history_id);
        return fake_json_reply(200, JsonValue(std::move(out)));
    }

    if (collection == "messages" || collection == "labels" || collection == "drafts" || collection == "history") {
        // Reached by known collections with a path shape not handled above, such as
        // messages/{id}/attachments without an attachment id.
        return gfmail_method_not_allowed();
    }
    return fake_not_found();
}

std::string FakeGoogleData::store_message(std::string raw, std::vector<std::string> label_ids, std::string thread_id,
                                          std::optional<std::int64_t> internal_date_ms) {
    Message message;
    // Yields 16 lowercase hex digits, which the id check of the message get accepts. Serial 1
    // gives "18c9a0e2f00001d3". The equal width makes string order agree with numeric order, which
    // the tie-break in gfmail_newest_first relies on to put higher serials first.
    message.id = fake_printf("%016llx", 0x18c9a0e2f0000000ULL + next_serial() * 0x1d3ULL);
    const auto headers = fake_mime_headers(raw);
    if (auto id = fake_header_value(headers, "Message-ID")) {
        std::string trimmed = *id;
        if (trimmed.starts_with('<') && trimmed.ends_with('>')) trimmed = trimmed.substr(1, trimmed.size() - 2);
        message.rfc822_id = trimmed;
    }
    // A thread id given by the caller wins, and the reply headers are then not consulted.
    if (thread_id.empty()) {
        // A reply joins the thread of the message it names.
        std::vector<std::string> named;
        // In-Reply-To comes first because the first known id decides the thread, so the direct
        // parent is preferred over older ancestors in References.
        for (const char* field : {"In-Reply-To", "References"}) {
            const auto value = fake_header_value(headers, field);
            if (!value) continue;
            std::size_t at = 0;
            // Collects each id between angle brackets: "<a@x> <b@x>" gives a@x and b@x. An opening
            // bracket with no closing one ends the scan of that header.
            while ((at = value->find('<', at)) != std::string::npos) {
                const auto close = value->find('>', at);
                if (close == std::string::npos) break;
                named.push_back(value->substr(at + 1, close - at - 1));
                at = close;
            }
        }
        for (const auto& referenced : named) {
            const auto thread = thread_of_rfc822_id.find(referenced);
            if (thread != thread_of_rfc822_id.end()) {
                thread_id = thread->second;
                break;
            }
        }
    }
    // A message that joins no thread starts one under its own id, so the thread id is not empty.
    message.thread_id = thread_id.empty() ? message.id : thread_id;
    // emplace keeps an existing entry, so when a Message-ID is stored twice, replies go on joining
    // the thread of the first copy. This has to come after the thread is settled, since that is
    // the value recorded.
    if (!message.rfc822_id.empty()) thread_of_rfc822_id.emplace(message.rfc822_id, message.thread_id);
    // The date is taken from the caller first, then from the Date header, and last from the fake's
    // clock.
    if (!internal_date_ms) {
        if (const auto date = fake_header_value(headers, "Date")) internal_date_ms = fake_rfc5322_date_ms(*date);
    }
    message.internal_date_ms = internal_date_ms.value_or(
        std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count());
    std::vector<std::string> unique;
    for (auto& label : label_ids) {
        // Duplicates are dropped and the first occurrence keeps its place. The rest of the code
        // treats the list as a set: change_labels, for one, does not add a label that is already
        // there.
        if (!gfmail_has(unique, label)) unique.push_back(std::move(label));
    }
    message.labels = std::move(unique);
    message.raw = std::move(raw);
    // The message and its history record share this id, so it is taken before either is stored.
    message.history_id = bump_history();
    history.push_back(
        HistoryRecord{message.history_id, "messageAdded", message.id, message.thread_id, {}, message.labels});
    // Copied first because the message is moved into the map on the next line, and the id is
    // needed there as the key and afterwards as the return value.
    const std::string id = message.id;
    messages.emplace(id, std::move(message));
    return id;
}

void FakeGoogleData::change_labels(Message& message, const std::vector<std::string>& add,
                                   const std::vector<std::string>& remove) {
    std::vector<std::string> added;
    std::vector<std::string> removed;
    for (const auto& label : add) {
        // Labels the message already has, and repeats within the request, are skipped, so the list
        // holds only what will really change.
        if (!gfmail_has(message.labels, label) && !gfmail_has(added, label)) added.push_back(label);
    }
    for (const auto& label : remove) {
        // For a label in both lists, the outcome depends on the message: if it lacks the label,
        // the label is added and stays; if it has the label, the label is removed. Both lists are
        // worked out before the message is touched, so the tests see its original labels.
        if (gfmail_has(message.labels, label) && !gfmail_has(added, label) && !gfmail_has(removed, label)) {
            removed.push_back(label);
        }
    }
    for (const auto& label : added) message.labels.push_back(label);
    std::erase_if(message.labels, [&](const std::string& label) { return gfmail_has(removed, label); });
    // Only a real change is history.
    if (!added.empty()) {
        // A call that both adds and removes writes two records with separate ids, and the message
        // ends up with the later one. Both records show the final label set, because the labels
        // were already updated above.
        message.history_id = bump_history();
        history.push_back(
            HistoryRecord{message.history_id, "labelAdded", message.id, message.thread_id, added, message.labels});
    }
    if (!removed.empty()) {
        message.history_id = bump_history();
        history.push_back(
            HistoryRecord{message.history_id, "labelRemoved", message.id, message.thread_id, removed, message.labels});
    }
}

void FakeGoogleData::erase_message(const std::string& id) {
    const auto found = messages.find(id);
    // An unknown id changes nothing and leaves no history record, so deleting twice is recorded
    // once.
    if (found == messages.end()) return;
    // The record is written before the erase because it reads the ids from the stored message. The
    // message's entry in thread_of_rfc822_id stays, so a later reply to it still joins the same
    // thread.
    history.push_back(
        HistoryRecord{bump_history(), "messageDeleted", found->second.id, found->second.thread_id, {}, {}});
    // Drafts refer to their message by id, so those that point at this one go with it.
    std::erase_if(drafts, [&](const auto& entry) { return entry.second.message_id == id; });
    messages.erase(found);
}

// ---- the test's side ----

std::string FakeGoogleApi::add_label(const std::string& name) {
    contracts::MutexLock lock(state_->mutex);
    // The counter is advanced under the lock, so concurrent calls get different ids. A repeated
    // name is not rejected and simply makes a second label.
    const std::string id = "Label_" + std::to_string(state_->data.next_label++);
    state_->data.labels.push_back(FakeGoogleData::Label{id, name, "user", "show", "labelShow", std::nullopt});
    return id;
}

std::vector<FakeGmailLabel> FakeGoogleApi::labels() const {
    // Copies are returned, so the caller holds nothing that points into the shared state once the
    // lock is released.
    contracts::MutexLock lock(state_->mutex);
    std::vector<FakeGmailLabel> out;
    for (const auto& label : state_->data.labels) out.push_back(FakeGmailLabel{label.id, label.name, label.type});
    return out;
}

std::string FakeGoogleApi::add_message(FakeGmailMessage message) {
    contracts::MutexLock lock(state_->mutex);
    // Takes the path through store_message, so a message added by a test gets its thread, date and
    // history record by the same rules as described there.
    return state_->data.store_message(std::move(message.raw), std::move(message.label_ids),
                                      std::move(message.thread_id), message.internal_date_ms);
}

void FakeGoogleApi::modify_message(const std::string& id, const std::vector<std::string>& add,
                                   const std::vector<std::string>& remove) {
    contracts::MutexLock lock(state_->mutex);
    const auto found = state_->data.messages.find(id);
    // An unknown id is ignored without a sign to the caller.
    if (found != state_->data.messages.end()) state_->data.change_labels(found->second, add, remove);
}

void FakeGoogleApi::delete_message(const std::string& id) {
    contracts::MutexLock lock(state_->mutex);
    state_->data.erase_message(id);
}

std::optional<FakeGmailStored> FakeGoogleApi::message(const std::string& id) const {
    contracts::MutexLock lock(state_->mutex);
    const auto found = state_->data.messages.find(id);
    if (found == state_->data.messages.end()) return std::nullopt;
    const auto& m = found->second;
    // A snapshot taken under the lock; later label changes do not show in it.
    return FakeGmailStored{m.id, m.thread_id, m.labels, m.raw, m.internal_date_ms, m.history_id};
}

std::vector<std::string> FakeGoogleApi::message_ids() const {
    contracts::MutexLock lock(state_->mutex);
    std::vector<std::string> out;
    // The order is that of the message listing, newest first, but spam and trash are included and
    // a frozen listing is not consulted.
    for (const Message* message : gfmail_newest_first(state_->data.messages)) out.push_back(message->id);
    return out;
}

// The id may be given with or without angle brackets. More than one result means that copies with
// the same Message-ID were stored, which lets a test detect a duplicate.
std::vector<std::string> FakeGoogleApi::messages_with_message_id(const std::string& rfc822_message_id) const {
    std::string id = rfc822_message_id;
    if (id.starts_with('<') && id.ends_with('>')) id = id.substr(1, id.size() - 2);
    contracts::MutexLock lock(state_->mutex);
    std::vector<std::string> out;
    for (const Message* message : gfmail_newest_first(state_->data.messages)) {
        if (message->rfc822_id == id) out.push_back(message->id);
    }
    return out;
}

std::uint64_t FakeGoogleApi::history_id() const {
    contracts::MutexLock lock(state_->mutex);
    return state_->data.history_id;
}

void FakeGoogleApi::expire_history() {
    contracts::MutexLock lock(state_->mutex);
    state_->data.history.clear();
    // Moves the limit up to the present. With the current id at 57, a start of 56 is now answered
    // 404, while 57 is still accepted and returns an empty list until something changes.
    state_->data.oldest_kept_history = state_->data.history_id;
}

std::vector<FakeGmailDelivery> FakeGoogleApi::deliveries() const {
    contracts::MutexLock lock(state_->mutex);
    // Returns a copy, so deliveries recorded later do not appear in it and a test has to call
    // again to see them.
    return state_->data.deliveries;
}

std::vector<std::string> FakeGoogleApi::draft_ids() const {
    contracts::MutexLock lock(state_->mutex);
    std::vector<std::string> out;
    for (const auto& [id, draft] : state_->data.drafts) out.push_back(id);
    return out;
}

void FakeGoogleApi::set_spam_marker(const std::string& text) {
    contracts::MutexLock lock(state_->mutex);
    state_->data.spam_marker = text;
}

void FakeGoogleApi::freeze_listing() {
    contracts::MutexLock lock(state_->mutex);
    // Copies the messages as they are now, labels included. Only the message listing reads the
    // copy; single gets, the profile, drafts and history go on showing live data. Freezing again
    // replaces the earlier snapshot.
    state_->data.frozen_listing = state_->data.messages;
}

void FakeGoogleApi::thaw_listing() {
    contracts::MutexLock lock(state_->mutex);
    // The listing returns to the live messages, so changes made during the freeze appear at once.
    // Without a snapshot this does nothing.
    state_->data.frozen_listing.reset();
}

}  // namespace quillpost::gmail::fakes
