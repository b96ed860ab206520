#include <arpa/inet.h>
#include <glib.h>

#include <algorithm>
#include <limits>

#include "errors.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/mime/message.hpp"
#include "quillpost/mime/outgoing.hpp"

namespace quillpost::mime {

namespace {

constexpr std::uint64_t kHeaderBudget = 65536;
constexpr std::size_t kMaxRecipients = 1000;
constexpr std::size_t kMaxReplyTo = 1000;
constexpr std::size_t kMaxReferences = 1000;
constexpr std::size_t kMaxAttachments = 256;
constexpr std::size_t kMaxIdentifier = 900;

bool is_alpha_digit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_atext(char c) {
    return is_alpha_digit(c) || std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

bool is_dot_atom(std::string_view text) {
    std::size_t start = 0;
    while (true) {
        std::size_t dot = text.find('.', start);
        std::string_view atom =
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (atom.empty() || !std::all_of(atom.begin(), atom.end(), is_atext)) return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

bool is_quoted_local(std::string_view text) {
    std::string_view inner = text.substr(1, text.size() - 2);
    for (std::size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] == '\\') {
            if (i + 1 == inner.size()) return false;
            ++i;
        } else if (inner[i] == '"') {
            return false;
        }
    }
    return true;
}

bool is_domain(std::string_view domain) {
    if (domain.size() >= 2 && domain.front() == '[' && domain.back() == ']') {
        std::string inside(domain.substr(1, domain.size() - 2));
        unsigned char buffer[16];
        if (inet_pton(AF_INET, inside.c_str(), buffer) == 1) return true;
        if (inside.starts_with("IPv6:")) return inet_pton(AF_INET6, inside.c_str() + 5, buffer) == 1;
        return false;
    }
    std::size_t start = 0;
    while (true) {
        std::size_t dot = domain.find('.', start);
        std::string_view label =
            domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        if (!std::all_of(label.begin(), label.end(), [](char c) { return is_alpha_digit(c) || c == '-'; }))
            return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

bool is_identifier(std::string_view id) {
    if (id.empty() || id.size() > kMaxIdentifier) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte >= 33 && byte <= 126 && c != '"' && c != '<' && c != '>' && c != '\\';
    });
}

bool is_media_token(std::string_view token) {
    return !token.empty() && std::all_of(token.begin(), token.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte >= 33 && byte <= 126 && std::string_view("()<>@,;:\"/[]?=\\").find(c) == std::string_view::npos;
    });
}

using contracts::text::iequals_ascii;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

[[nodiscard]] std::expected<void, ProviderError> check_address(std::uint64_t& total, const Address& address) {
    if (auto checked = check_header_value(total, address.email); !checked) return checked;
    if (address.name) return check_header_value(total, *address.name);
    return {};
}

[[nodiscard]] std::expected<void, ProviderError> check_identifier(std::uint64_t& total, std::string_view id) {
    if (auto checked = check_header_value(total, id); !checked) return checked;
    if (!is_identifier(id)) return std::unexpected(detail::protocol(detail::texts::kBadReference));
    return {};
}

}  // namespace

std::expected<void, ProviderError> check_header_value(std::uint64_t& total, std::string_view value) {
    total = saturating_add(total, value.size());
    bool control = false;
    for (std::size_t i = 0; i < value.size() && !control; ++i) {
        auto byte = static_cast<unsigned char>(value[i]);
        // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
        control = byte < 0x20 || byte == 0x7F ||
                  (byte == 0xC2 && i + 1 < value.size() && static_cast<unsigned char>(value[i + 1]) <= 0x9F &&
                   static_cast<unsigned char>(value[i + 1]) >= 0x80);
    }
    if (total > kHeaderBudget || control) return std::unexpected(detail::protocol(detail::texts::kBadHeader));
    return {};
}

bool is_valid_mailbox(std::string_view address) {
    if (address.size() > 254) return false;
    for (char c : address) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte >= 127) return false;
    }
    std::size_t at = address.rfind('@');
    if (at == std::string_view::npos) return false;
    std::string_view local = address.substr(0, at);
    std::string_view domain = address.substr(at + 1);
    if (local.empty() || local.size() > 64 || domain.empty()) return false;
    bool quoted = local.size() > 1 && local.front() == '"' && local.back() == '"';
    if (quoted ? !is_quoted_local(local) : !is_dot_atom(local)) return false;
    return is_domain(domain);
}

std::expected<void, ProviderError> validate_outgoing_headers(const OutgoingMessage& message) {
    const ComposeOptions& options = message.options;
    if (options.sender_mode == SenderMode::Own) {
        if (message.sender || options.delegated_owner || options.delegated_identity) {
            return std::unexpected(detail::protocol(detail::texts::kOwnWithDelegate));
        }
    } else {
        if (!message.sender) return std::unexpected(detail::protocol(detail::texts::kChooseIdentity));
        const std::string& sender = message.sender->email;
        bool matches = options.delegated_owner && *options.delegated_owner == message.from.email &&
                       options.delegated_identity && *options.delegated_identity == sender &&
                       !iequals_ascii(message.from.email, sender) && is_valid_mailbox(sender);
        if (!matches) return std::unexpected(detail::protocol(detail::texts::kDelegateMismatch));
    }

    if (message.to.size() + message.cc.size() + message.bcc.size() > kMaxRecipients ||
        message.reply_to.size() > kMaxReplyTo || message.attachments.size() > kMaxAttachments ||
        message.references.size() > kMaxReferences) {
        return std::unexpected(detail::protocol(detail::texts::kTooMany));
    }

    std::uint64_t total = 0;
    if (auto checked = check_header_value(total, message.subject); !checked) return checked;
    if (auto checked = check_address(total, message.from); !checked) return checked;
    // The sender is written into the Sender header and travels in the envelope: a display name that came from a
    // server must not be able to smuggle header lines in.
    if (message.sender) {
        if (auto checked = check_address(total, *message.sender); !checked) return checked;
    }
    for (const auto* list : {&message.to, &message.cc, &message.bcc, &message.reply_to}) {
        for (const Address& address : *list) {
            if (auto checked = check_address(total, address); !checked) return checked;
        }
    }
    if (message.message_id) {
        if (auto checked = check_identifier(total, *message.message_id); !checked) return checked;
    }
    if (message.in_reply_to) {
        if (auto checked = check_identifier(total, *message.in_reply_to); !checked) return checked;
    }
    for (const std::string& reference : message.references) {
        if (auto checked = check_identifier(total, reference); !checked) return checked;
    }

    for (const OutgoingAttachment& attachment : message.attachments) {
        if (auto checked = check_header_value(total, attachment.filename); !checked) return checked;
        if (auto checked = check_header_value(total, attachment.mime_type); !checked) return checked;
        std::size_t slash = attachment.mime_type.find('/');
        if (slash == std::string::npos) return std::unexpected(detail::protocol(detail::texts::kBadMediaType));
        std::string_view type = std::string_view(attachment.mime_type).substr(0, slash);
        std::string_view subtype = std::string_view(attachment.mime_type).substr(slash + 1);
        if (!is_media_token(type) || !is_media_token(subtype)) {
            return std::unexpected(detail::protocol(detail::texts::kMediaTypeParameters));
        }
        if (attachment.content_id) {
            if (auto checked = check_header_value(total, *attachment.content_id); !checked) return checked;
            if (!is_identifier(*attachment.content_id)) {
                return std::unexpected(detail::protocol(detail::texts::kBadContentId));
            }
        }
    }

    std::uint64_t content = message.text.size();
    if (message.html) content = saturating_add(content, message.html->size());
    for (const OutgoingAttachment& attachment : message.attachments) {
        content = saturating_add(content, attachment.data.size());
    }
    if (content > kMessageContentLimit) return std::unexpected(detail::too_large(kMessageContentLimit));
    return {};
}

}  // namespace quillpost::mime
