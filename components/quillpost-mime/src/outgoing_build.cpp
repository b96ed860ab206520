#include <algorithm>
#include <array>
#include <chrono>
#include <cinttypes>
#include <cstdio>

#include "errors.hpp"
#include "gmime_support.hpp"
#include "outgoing_ids.hpp"
#include "quillpost/contracts/clock.hpp"
#include "quillpost/mime/message.hpp"
#include "quillpost/mime/outgoing.hpp"

namespace quillpost::mime {

namespace detail {

namespace {
constexpr std::string_view kLocalHost = "quillpost.localhost";
}  // namespace

std::string generate_message_id(const contracts::Clock& clock, contracts::RandomSource& random) {
    const auto since_epoch = clock.now().time_since_epoch();
    const auto nanoseconds =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
    const std::uint64_t first = random.next_u64();
    const std::uint64_t second = random.next_u64();
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "%" PRIx64 ".%016" PRIx64 ".%016" PRIx64 "@", nanoseconds, first, second);
    return std::string(buffer) + std::string(kLocalHost);
}

std::string generate_boundary(contracts::RandomSource& random) {
    const std::uint64_t first = random.next_u64();
    const std::uint64_t second = random.next_u64();
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "=_%016" PRIx64 "%016" PRIx64, first, second);
    return buffer;
}

std::string format_date(std::chrono::sys_seconds when) {
    static constexpr std::array<std::string_view, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    auto day = std::chrono::floor<std::chrono::days>(when);
    std::chrono::year_month_day date{day};
    std::chrono::hh_mm_ss time{when - day};
    std::chrono::weekday weekday{day};
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s, %u %s %04d %02d:%02d:%02d +0000", kDays[weekday.c_encoding()].data(),
                  static_cast<unsigned>(date.day()), kMonths[static_cast<unsigned>(date.month()) - 1].data(),
                  static_cast<int>(date.year()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
    return buffer;
}

}  // namespace detail

namespace {

using detail::GPtr;

constexpr std::string_view kPriorityNames[] = {"low", "normal", "high"};
constexpr std::string_view kPriorityNumbers[] = {"5", "3", "1"};

void add_addresses(InternetAddressList* list, std::span<const Address> addresses) {
    for (const Address& address : addresses) {
        GPtr<InternetAddress> mailbox(
            internet_address_mailbox_new(address.name ? address.name->c_str() : nullptr, address.email.c_str()));
        internet_address_set_charset(mailbox.get(), "utf-8");
        internet_address_list_add(list, mailbox.get());
    }
}

void append(GMimeMessage* message, const char* name, std::string_view value) {
    std::string copy(value);
    g_mime_object_append_header(GMIME_OBJECT(message), name, copy.c_str(), "utf-8");
}

std::string angle(std::string_view id) {
    return "<" + std::string(id) + ">";
}

GPtr<GMimeObject> text_part(const char* subtype, const std::string& text) {
    GPtr<GMimePart> part(GMIME_PART(g_mime_text_part_new_with_subtype(subtype)));
    auto bytes = as_raw(text);
    GPtr<GMimeStream> stream = detail::make_span_stream(bytes);
    GPtr<GMimeDataWrapper> content(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(part.get(), content.get());
    g_mime_text_part_set_charset(GMIME_TEXT_PART(part.get()), "utf-8");
    g_mime_part_set_content_encoding(part.get(),
                                     g_mime_part_get_best_content_encoding(part.get(), GMIME_ENCODING_CONSTRAINT_7BIT));
    return GPtr<GMimeObject>(GMIME_OBJECT(part.release()));
}

GPtr<GMimeObject> attachment_part(const OutgoingAttachment& attachment) {
    std::size_t slash = attachment.mime_type.find('/');
    std::string type = attachment.mime_type.substr(0, slash);
    std::string subtype = attachment.mime_type.substr(slash + 1);
    GPtr<GMimePart> part(g_mime_part_new_with_type(type.c_str(), subtype.c_str()));
    GPtr<GMimeStream> stream = detail::make_span_stream(attachment.data);
    GPtr<GMimeDataWrapper> content(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(part.get(), content.get());
    GPtr<GMimeContentDisposition> disposition(g_mime_content_disposition_new());
    if (attachment.content_id) {
        g_mime_content_disposition_set_disposition(disposition.get(), GMIME_DISPOSITION_INLINE);
        g_mime_object_set_content_disposition(GMIME_OBJECT(part.get()), disposition.get());
        g_mime_object_set_content_id(GMIME_OBJECT(part.get()), attachment.content_id->c_str());
    } else {
        g_mime_content_disposition_set_disposition(disposition.get(), GMIME_DISPOSITION_ATTACHMENT);
        g_mime_content_disposition_set_parameter(disposition.get(), "filename", attachment.filename.c_str());
        GMimeParamList* parameters = g_mime_content_disposition_get_parameters(disposition.get());
        g_mime_param_set_charset(g_mime_param_list_get_parameter(parameters, "filename"), "utf-8");
        g_mime_object_set_content_disposition(GMIME_OBJECT(part.get()), disposition.get());
    }
    g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);
    return GPtr<GMimeObject>(GMIME_OBJECT(part.release()));
}

GPtr<GMimeObject> multipart(const char* subtype, contracts::RandomSource& random) {
    GMimeMultipart* container = g_mime_multipart_new_with_subtype(subtype);
    g_mime_multipart_set_boundary(container, detail::generate_boundary(random).c_str());
    return GPtr<GMimeObject>(GMIME_OBJECT(container));
}

GPtr<GMimeObject> body(const OutgoingMessage& message, contracts::RandomSource& random) {
    GPtr<GMimeObject> text = text_part("plain", message.text);
    GPtr<GMimeObject> readable;
    if (message.html) {
        readable = multipart("alternative", random);
        g_mime_multipart_add(GMIME_MULTIPART(readable.get()), text.get());
        g_mime_multipart_add(GMIME_MULTIPART(readable.get()), text_part("html", *message.html).get());
    } else {
        readable = std::move(text);
    }
    if (message.attachments.empty()) return readable;
    GPtr<GMimeObject> mixed = multipart("mixed", random);
    g_mime_multipart_add(GMIME_MULTIPART(mixed.get()), readable.get());
    for (const OutgoingAttachment& attachment : message.attachments) {
        g_mime_multipart_add(GMIME_MULTIPART(mixed.get()), attachment_part(attachment).get());
    }
    return mixed;
}

std::size_t estimated_size(const OutgoingMessage& message) {
    std::size_t size = message.text.size() + (message.html ? message.html->size() : 0) + 4096;
    for (const OutgoingAttachment& attachment : message.attachments) size += attachment.data.size() / 3 * 4 + 512;
    return size;
}

std::uint64_t effective_limit(std::uint64_t limit) {
    return std::min(limit, kMessageContentLimit);
}

bool same_recipient(std::string_view a, std::string_view b) {
    std::size_t at_a = a.rfind('@');
    std::size_t at_b = b.rfind('@');
    std::string_view local_a = a.substr(0, at_a), local_b = b.substr(0, at_b);
    std::string_view domain_a = at_a == std::string_view::npos ? std::string_view{} : a.substr(at_a + 1);
    std::string_view domain_b = at_b == std::string_view::npos ? std::string_view{} : b.substr(at_b + 1);
    return local_a == local_b && domain_a.size() == domain_b.size() &&
           g_ascii_strncasecmp(domain_a.data(), domain_b.data(), domain_a.size()) == 0;
}

}  // namespace

std::expected<MessageBytes, ProviderError> build_outgoing_message(const OutgoingMessage& message, bool private_headers,
                                                                  std::uint64_t size_limit,
                                                                  const contracts::Clock& clock,
                                                                  contracts::RandomSource& random) {
    detail::ensure_gmime();
    const ComposeOptions& options = message.options;
    GPtr<GMimeMessage> mime(g_mime_message_new(FALSE));
    GMimeMessage* out = mime.get();

    // A draft kept before any sending account exists has no sender yet: no From header rather than an empty one.
    if (!message.from.email.empty()) add_addresses(g_mime_message_get_from(out), std::span(&message.from, 1));
    g_mime_message_set_subject(out, message.subject.c_str(), "utf-8");
    if (message.sender && options.sender_mode == SenderMode::OnBehalf) {
        add_addresses(g_mime_message_get_sender(out), std::span(&*message.sender, 1));
    }
    if (private_headers && options.sender_mode != SenderMode::Own) {
        append(out, "X-Quillpost-Sender-Mode", options.sender_mode == SenderMode::OnBehalf ? "OnBehalf" : "SendAs");
        append(out, "X-Quillpost-Delegated-Owner", options.delegated_owner.value_or(""));
        append(out, "X-Quillpost-Delegated-Identity", options.delegated_identity.value_or(""));
    }
    auto priority = static_cast<std::size_t>(options.priority);
    append(out, "Importance", kPriorityNames[priority]);
    append(out, "X-Priority", kPriorityNumbers[priority]);
    if (options.request_read_receipt) {
        if (!is_valid_mailbox(message.from.email)) {
            return std::unexpected(detail::protocol(detail::texts::kReceiptSender));
        }
        append(out, "Disposition-Notification-To", message.from.email);
    }
    if (private_headers && options.request_delivery_receipt) append(out, "X-Quillpost-Delivery-Receipt", "true");
    add_addresses(g_mime_message_get_to(out), message.to);
    add_addresses(g_mime_message_get_cc(out), message.cc);
    if (private_headers) add_addresses(g_mime_message_get_bcc(out), message.bcc);
    add_addresses(g_mime_message_get_reply_to(out), message.reply_to);
    if (message.message_id) append(out, "Message-ID", angle(*message.message_id));
    if (message.in_reply_to) append(out, "In-Reply-To", angle(*message.in_reply_to));
    if (!message.references.empty()) {
        std::string references;
        for (const std::string& reference : message.references) {
            if (!references.empty()) references.push_back(' ');
            references += angle(reference);
        }
        append(out, "References", references);
    }
    if (!message.message_id) append(out, "Message-ID", angle(detail::generate_message_id(clock, random)));
    append(out, "Date",
           detail::format_date(std::chrono::floor<std::chrono::seconds>(clock.now())));
    append(out, "MIME-Version", "1.0");
    g_mime_message_set_mime_part(out, body(message, random).get());

    const std::uint64_t limit = size_limit;
    detail::LimitedSink sink;
    sink.limit = limit;
    sink.output.reserve(std::min<std::uint64_t>(estimated_size(message), limit));
    GPtr<GMimeStream> stream = detail::make_limited_stream(sink);
    GMimeFormatOptions* format = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(format, GMIME_NEWLINE_FORMAT_DOS);
    ssize_t written = g_mime_object_write_to_stream(GMIME_OBJECT(out), format, stream.get());
    g_mime_format_options_free(format);
    if (written < 0 || g_mime_stream_flush(stream.get()) < 0) {
        if (sink.exceeded) return std::unexpected(detail::too_large(limit));
        return std::unexpected(detail::protocol(detail::texts::kConstructionFailed));
    }
    return MessageBytes(std::move(sink.output));
}

std::expected<MessageBytes, ProviderError> build_draft_message(const OutgoingMessage& message,
                                                               std::uint64_t size_limit, const contracts::Clock& clock,
                                                               contracts::RandomSource& random) {
    if (auto valid = validate_outgoing_headers(message); !valid) return std::unexpected(valid.error());
    return build_outgoing_message(message, true, effective_limit(size_limit), clock, random);
}

std::expected<PreparedSubmission, ProviderError> prepare_submission(const OutgoingMessage& message,
                                                                    std::uint64_t size_limit,
                                                                    const contracts::Clock& clock,
                                                                    contracts::RandomSource& random) {
    if (auto valid = validate_outgoing_headers(message); !valid) return std::unexpected(valid.error());
    std::vector<const Address*> mailboxes{&message.from};
    if (message.sender) mailboxes.push_back(&*message.sender);
    for (const auto* list : {&message.to, &message.cc, &message.bcc, &message.reply_to}) {
        for (const Address& address : *list) mailboxes.push_back(&address);
    }
    for (const Address* address : mailboxes) {
        if (!is_valid_mailbox(address->email)) return std::unexpected(detail::protocol(detail::texts::kBadMailbox));
    }
    std::vector<std::string> recipients;
    for (const auto* list : {&message.to, &message.cc, &message.bcc}) {
        for (const Address& address : *list) {
            bool known = std::any_of(recipients.begin(), recipients.end(),
                                     [&](const std::string& seen) { return same_recipient(seen, address.email); });
            if (!known) recipients.push_back(address.email);
        }
    }
    if (recipients.empty()) return std::unexpected(detail::protocol(detail::texts::kNoRecipient));
    auto bytes = build_outgoing_message(message, false, effective_limit(size_limit), clock, random);
    if (!bytes) return std::unexpected(bytes.error());
    PreparedSubmission prepared;
    prepared.envelope.request_delivery_receipt = message.options.request_delivery_receipt;
    prepared.envelope.from = message.sender ? message.sender->email : message.from.email;
    prepared.envelope.to = std::move(recipients);
    prepared.message = *std::move(bytes);
    return prepared;
}

}  // namespace quillpost::mime
