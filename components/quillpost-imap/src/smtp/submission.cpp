#include "smtp/submission.hpp"

#include "smtp/smtp_session.hpp"
#include "texts.hpp"

namespace quillpost::imap {
namespace {

using contracts::ProviderError;

bool is_valid_address(std::string_view address) {
    if (address.find('@') == std::string_view::npos) return false;
    for (const char c : address) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == ' ' || c == '<' || c == '>') return false;
    }
    return true;
}

ProviderError unknown_status() { return contracts::protocol_error(texts::kSubmissionUnknown); }

// The outcome of a failed step of the mail transaction; the session is dropped without QUIT.
ProviderError transaction_error(const SmtpFailure& failure) {
    if (failure.kind == SmtpFailure::Kind::Refused && is_sender_refusal(failure.description)) {
        return ProviderError::SenderForbidden{};
    }
    return unknown_status();
}

SmtpFailure refused(const SmtpReply& reply) { return SmtpFailure{SmtpFailure::Kind::Refused, reply.description(), {}}; }

// MAIL FROM, RCPT TO for each recipient, DATA and the message; the first refusal ends it.
[[nodiscard]] SmtpResult<void> mail_transaction(SmtpSession& session, std::string_view message,
                                                const contracts::SmtpEnvelope& envelope) {
    const bool receipt = envelope.request_delivery_receipt;
    auto reply = session.command("MAIL FROM:<" + envelope.from + ">" + (receipt ? " RET=HDRS" : ""));
    if (!reply) return std::unexpected(reply.error());
    if (!reply->positive()) return std::unexpected(refused(*reply));
    for (const auto& recipient : envelope.to) {
        reply = session.command("RCPT TO:<" + recipient + ">" + (receipt ? " NOTIFY=SUCCESS,FAILURE,DELAY" : ""));
        if (!reply) return std::unexpected(reply.error());
        if (!reply->positive()) return std::unexpected(refused(*reply));
    }
    reply = session.command("DATA");
    if (!reply) return std::unexpected(reply.error());
    if (reply->code != 354) return std::unexpected(refused(*reply));
    reply = session.transfer(message);
    if (!reply) return std::unexpected(reply.error());
    if (!reply->positive()) return std::unexpected(refused(*reply));
    return {};
}

// The first own folder with the Sent role gets a seen copy; any failure leaves the send without a reference.
std::optional<contracts::RemoteRef> store_sent_copy(const ImapAccount& account, contracts::MailProvider& provider,
                                                    const contracts::MessageBytes& mime,
                                                    const contracts::CancelToken& cancel) {
    auto folders = provider.list_folders(cancel);
    if (!folders) return std::nullopt;
    const auto sent = std::ranges::find_if(*folders, [](const contracts::RemoteFolder& folder) {
        return folder.role == contracts::FolderRole::Sent;
    });
    if (sent == folders->end()) return std::nullopt;
    contracts::ImportRequest request;
    request.mime = mime;
    request.fingerprint = contracts::Fingerprint::of(mime.view());
    request.received_at = account.now();
    request.flags.seen = true;
    auto outcome = provider.import_message(sent->remote, request, cancel);
    if (!outcome) return std::nullopt;
    return outcome->remote();
}

}  // namespace

bool is_valid_envelope(const contracts::SmtpEnvelope& envelope) {
    return !envelope.to.empty() && is_valid_address(envelope.from) && std::ranges::all_of(envelope.to, is_valid_address);
}

bool is_sender_refusal(std::string_view description) {
    return description.find("5.5.3") != std::string_view::npos &&
           (description.find(texts::kSenderRefusalEnglish) != std::string_view::npos ||
            description.find(texts::kSenderRefusalDutch) != std::string_view::npos);
}

bool smtp_send_never_began(const ProviderError& error) {
    return error.kind() != contracts::ProviderErrorKind::SenderForbidden && error != unknown_status();
}

contracts::ProviderResult<contracts::SendReceipt> smtp_send_message(const ImapAccount& account,
                                                                    contracts::MailProvider& provider,
                                                                    const contracts::MessageBytes& mime,
                                                                    const contracts::SmtpEnvelope& envelope,
                                                                    bool save_to_sent,
                                                                    const contracts::CancelToken& cancel) {
    if (!is_valid_envelope(envelope)) return std::unexpected(contracts::protocol_error(texts::kInvalidEnvelope));
    auto record = account.read_connection_record();
    if (!record) return std::unexpected(record.error());
    const contracts::Credentials credentials{contracts::CredentialsPassword{record->user_name, record->password}};
    auto session = open_smtp_session(record->smtp, credentials, account.trust_roots(), account.limits(), account.clock(),
                                     cancel);
    if (!session) return std::unexpected(session.error());

    if (envelope.request_delivery_receipt) {
        auto ehlo = session->command("EHLO localhost");
        if (!ehlo || !ehlo->positive()) {
            return std::unexpected(ProviderError(ProviderError::Network{std::string(texts::kSmtpCapabilityCheckFailed)}));
        }
        if (!ehlo->advertises("DSN")) {
            session->quit(session->exchange_limit());
            return std::unexpected(ProviderError(ProviderError::Unsupported{std::string(texts::kNoDeliveryReceipts)}));
        }
    }
    if (auto sent = mail_transaction(*session, mime.view(), envelope); !sent) {
        return std::unexpected(transaction_error(sent.error()));
    }
    session->quit(session->exchange_limit());

    contracts::SendReceipt receipt;
    receipt.remote.account_id = account.id();
    if (save_to_sent) {
        if (auto copy = store_sent_copy(account, provider, mime, cancel)) receipt.remote = std::move(*copy);
    }
    return receipt;
}

}  // namespace quillpost::imap
