/*
 * Turns Exchange answers into success or a ProviderError whose kind tells the caller how to react.
 * The checks that parse an answer find its response message and pass the code to code_result, the
 * single table from codes to error kinds; codes it does not list become Protocol errors. Read
 * checks return the message element, write checks return just success or failure, and
 * ews_folder_refusal_in_words can replace a general Protocol error with the server's own text.
 * answers_every_item_done works on raw text instead, as a shortcut before parsing.
 */
#include "response.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/text/fill.hpp"
#include "texts.hpp"

namespace quillpost::ews {
namespace {

using contracts::ProviderError;
using contracts::protocol_error;

constexpr std::chrono::milliseconds kDefaultBackOff{30'000};
constexpr std::chrono::milliseconds kMinimumBackOff{100};
// Capping before the conversion matters: a milliseconds count is signed, and a huge unsigned value
// could otherwise turn negative.
constexpr std::uint64_t kMaximumBackOffMs = 4'294'967'295'000ULL;

// Accepts digits with at most one leading plus: "+250" gives 250, while "+", "-1" and " 5" give
// nullopt.
std::optional<std::uint64_t> unsigned_decimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. With 1844674407370955161 read so far, a next
        // digit 5 still fits the 64-bit maximum and a 6 is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The 30 s default stands unless the first Value named BackOffMilliseconds holds a readable
// number. A server value of 50 is raised to 100 ms, and 5000 is kept.
ProviderError throttled(const EwsElement& message) {
    contracts::ProviderError::Throttled error;
    error.retry_after = kDefaultBackOff;
    for (const auto* value : xml_find_descendants(message, "Value")) {
        const EwsAttribute* name = nullptr;
        for (const auto& attribute : value->attributes)
            if (attribute.name == "Name") {
                name = &attribute;
                break;
            }
        if (!name || name->value != "BackOffMilliseconds") continue;
        if (auto ms = unsigned_decimal(value->text)) {
            error.retry_after = std::chrono::milliseconds(std::clamp<std::uint64_t>(
                *ms, static_cast<std::uint64_t>(kMinimumBackOff.count()), kMaximumBackOffMs));
            error.retry_after_from_server = true;
        }
        // Stops at the first matching name even when its number was unreadable; later entries are
        // not tried.
        break;
    }
    return error;
}

ProviderError rejected(std::string_view detail) {
    return protocol_error(contracts::text::fill(texts::kRejected, detail));
}

// Limits which server text may be quoted in an error: up to 96 ASCII letters and digits. An empty
// code would pass, but code_result has already refused it.
bool code_is_plain(std::string_view code) {
    return code.size() <= 96 && std::all_of(code.begin(), code.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
           });
}

// `message` is where a throttling code's back-off is looked for.
[[nodiscard]] std::expected<void, ProviderError> code_result(std::string_view code, const EwsElement& message) {
    if (code.empty()) return std::unexpected(rejected(texts::kMissingResponseCode));
    // Codes are compared exactly, so surrounding blanks would make even NoError a refusal.
    if (code == "NoError") return {};
    if (code == "ErrorServerBusy" || code == "ErrorExceededConnectionCount" ||
        code == "ErrorInternalServerTransientError")
        return std::unexpected(throttled(message));
    if (code == "ErrorItemNotFound" || code == "ErrorFolderNotFound")
        return std::unexpected(ProviderError::NotFound{});
    if (code == "ErrorAccessDenied" || code == "ErrorNonExistentMailbox")
        return std::unexpected(ProviderError::Auth{contracts::AuthReason::PermissionDenied});
    if (code == "ErrorInvalidChangeKey" || code == "ErrorIrresolvableConflict" || code == "ErrorInvalidSyncStateData" ||
        code == "ErrorChangeKeyRequiredForWriteOperations")
        return std::unexpected(ProviderError::Conflict{});
    // Reached by codes with no kind of their own. A plain one is named in the Protocol error; any
    // other is replaced by a fixed text.
    if (!code_is_plain(code)) return std::unexpected(rejected(texts::kInvalidResponseCode));
    return std::unexpected(rejected(code));
}

}  // namespace

std::expected<void, ProviderError> ews_response_code(const EwsElement& message) {
    const auto* child = xml_find_child(message, "ResponseCode");
    // A missing ResponseCode and an empty one are treated alike: both reach code_result as an
    // empty code and are refused.
    return code_result(child ? std::string_view(child->text) : std::string_view(), message);
}

std::expected<EwsElement, ProviderError> ews_check_response(std::string body, std::string_view operation) {
    auto envelope = parse_soap_response(std::move(body));
    if (!envelope) return std::unexpected(envelope.error());
    const std::string name = std::string(operation) + "ResponseMessage";
    auto messages = xml_find_descendants(*envelope, name);
    // Zero or several messages are an error, so answers to batched requests cannot be checked
    // here.
    if (messages.size() != 1)
        return std::unexpected(protocol_error(contracts::text::fill(texts::kExpectedOne, operation)));
    const EwsElement& message = *messages.front();
    // An ambiguous name comes back as a warning that still carries the candidates. Without this
    // exception code_result would refuse it as an unlisted code.
    if (operation == "ResolveNames") {
        const auto* response_class = message.attribute("ResponseClass");
        const auto* code = xml_find_child(message, "ResponseCode");
        if (response_class && *response_class == "Warning" && code &&
            code->text == "ErrorNameResolutionMultipleResults")
            return message;
    }
    if (auto checked = ews_response_code(message); !checked) return std::unexpected(checked.error());
    // Returns a copy, since the message belongs to the local envelope, which ends with this call.
    return message;
}

std::expected<void, ProviderError> ews_check_write_response(const EwsElement& document,
                                                            std::string_view message_name) {
    auto messages = xml_find_local_descendants(document, message_name);
    std::string code;
    // Joins every code found, so a single message holding two NoError codes yields
    // "NoErrorNoError" and is not taken as success.
    for (const auto* message : messages)
        for (const auto* response_code : xml_find_local_descendants(*message, "ResponseCode"))
            if (response_code != message) code += response_code->text;
    if (messages.size() == 1 && code == "NoError") return {};
    if (messages.size() == 1) {
        // A write refused for a reason the sync engine can act on (a busy server, a vanished item, a stale
        // change key) says so in the error's kind rather than in a sentence.
        if (code != "NoError") {
            auto mapped = code_result(code, *messages.front());
            // Only kinds other than Protocol leave here: ErrorItemNotFound returns NotFound, while
            // an unlisted or empty code falls through to the text below, which names the message.
            if (!mapped && mapped.error().kind() != contracts::ProviderErrorKind::Protocol)
                return std::unexpected(mapped.error());
        }
    }
    return std::unexpected(protocol_error(contracts::text::fill(
        texts::kWriteFailed, message_name,
        code.empty() ? contracts::UserText(texts::kMissingResponse) : contracts::UserText(code))));
}

std::optional<ProviderError> ews_folder_refusal_in_words(std::string body, std::string_view operation) {
    auto envelope = parse_soap_response(std::move(body));
    if (!envelope) return std::nullopt;
    auto messages = xml_find_local_descendants(*envelope, std::string(operation) + "ResponseMessage");
    if (messages.size() != 1) return std::nullopt;
    const auto* code = xml_find_child(*messages.front(), "ResponseCode");
    const auto* words = xml_find_child(*messages.front(), "MessageText");
    if (code == nullptr || words == nullptr) return std::nullopt;
    auto mapped = code_result(code->text, *messages.front());
    // Success and codes with a kind of their own give nullopt, so that kind is not hidden behind a
    // sentence.
    if (mapped || mapped.error().kind() != contracts::ProviderErrorKind::Protocol) return std::nullopt;
    // Trimming serves the emptiness test alone; the words are passed on as received.
    if (contracts::text::trim_ascii_whitespace(words->text).empty()) return std::nullopt;
    return protocol_error(contracts::UserText::verbatim(words->text));
}

std::expected<void, ProviderError> ews_check_write_response(std::string body, std::string_view message_name) {
    auto document = read_xml_document(std::move(body), single_read_text(texts::kInvalidXmlResponse));
    if (!document) return std::unexpected(document.error());
    return ews_check_write_response(*document, message_name);
}

// False does not mean failure, only that the text alone cannot prove success and the answer has to
// be parsed.
bool answers_every_item_done(std::string_view text) {
    constexpr std::string_view kCode = "ResponseCode";
    const auto name_char = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '.';
    };
    std::size_t starts = 0;
    std::size_t ends = 0;
    for (auto at = text.find(kCode); at != std::string_view::npos; at = text.find(kCode, at + kCode.size())) {
        // The tag's prefix, if any, back to its '<' (or "</"); elsewhere (in an attribute or a text) it names no code.
        std::size_t before = at;
        // For "<m:ResponseCode" the match is at 3; stepping over the colon and the "m" leaves
        // before at 1, just after the "<".
        if (before > 0 && text[before - 1] == ':') {
            --before;
            while (before > 0 && name_char(text[before - 1])) --before;
        }
        const bool end_tag = before >= 2 && text[before - 1] == '/' && text[before - 2] == '<';
        if (!end_tag && (before == 0 || text[before - 1] != '<')) continue;
        const auto after = at + kCode.size();
        if (after < text.size() && name_char(text[after])) continue;  // another element's name
        if (end_tag) {
            ++ends;
            continue;
        }
        // Told only in the plain form Exchange writes; any other (attributes, blanks, an empty element) is read first.
        if (text.substr(after, 10) != ">NoError</") return false;
        ++starts;
    }
    // Requiring one start rules out a fault with no codes, and equal counts rule out a text cut
    // off inside a code element.
    return starts > 0 && starts == ends;
}

}  // namespace quillpost::ews
