#include "smtp/submission.hpp"

#include <cstdint>
#include <expected>
#include <utility>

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

// Where a failed mail transaction stopped. Until the final "." has gone out the server holds nothing it could
// deliver; from then on only its own reply says whether it took the message.
enum class TransactionStep : std::uint8_t { Envelope, EndOfData };

struct TransactionFailure {
    SmtpFailure failure;
    TransactionStep step = TransactionStep::Envelope;
};

// The outcome of a failed step of the mail transaction; the session is dropped without QUIT. A refusing reply,
// at any step, proves the message was not taken: it carries the server's own words, a 4xx one as a passing
// failure worth another attempt, any other as a refusal for good.
ProviderError transaction_error(const TransactionFailure& failed) {
    const SmtpFailure& failure = failed.failure;
    if (failure.kind == SmtpFailure::Kind::Refused) {
        if (is_sender_refusal(failure.description)) return ProviderError::SenderForbidden{};
        const auto words = contracts::UserText::verbatim(failure.description);
        if (failure.description.starts_with('4')) return ProviderError::Network{words};
        return contracts::protocol_error(words);
    }
    if (failed.step == TransactionStep::EndOfData) return unknown_status();
    return smtp_error_to_provider(failure);
}

TransactionFailure refused(const SmtpReply& reply, TransactionStep step = TransactionStep::Envelope) {
    return {SmtpFailure{SmtpFailure::Kind::Refused, reply.description(), {}}, step};
}

TransactionFailure lost(SmtpFailure failure, TransactionStep step = TransactionStep::Envelope) {
    return {std::move(failure), step};
}

// MAIL FROM, RCPT TO for each recipient, DATA and the message; the first refusal ends it.
[[nodiscard]] std::expected<void, TransactionFailure> mail_transaction(SmtpSession& session, std::string_view message,
                                                                       const contracts::SmtpEnvelope& envelope) {
    const bool receipt = envelope.request_delivery_receipt;
    auto reply = session.command("MAIL FROM:<" + envelope.from + ">" + (receipt ? " RET=HDRS" : ""));
    if (!reply) return std::unexpected(lost(std::move(reply.error())));
    if (!reply->positive()) return std::unexpected(refused(*reply));
    for (const auto& recipient : envelope.to) {
        reply = session.command("RCPT TO:<" + recipient + ">" + (receipt ? " NOTIFY=SUCCESS,FAILURE,DELAY" : ""));
        if (!reply) return std::unexpected(lost(std::move(reply.error())));
        if (!reply->positive()) return std::unexpected(refused(*reply));
    }
    reply = session.command("DATA");
    if (!reply) return std::unexpected(lost(std::move(reply.error())));
    if (reply->code != 354) return std::unexpected(refused(*reply));
    // A write that fails part-way may already have carried the final "." to the server.
    reply = session.transfer(message);
    if (!reply) return std::unexpected(lost(std::move(reply.error()), TransactionStep::EndOfData));
    if (!reply->positive()) return std::unexpected(refused(*reply, TransactionStep::EndOfData));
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
    auto session =
        open_smtp_session(record->smtp, credentials, account.mail_network(), account.limits(), account.clock(), cancel);
    if (!session) return std::unexpected(session.error());

    if (envelope.request_delivery_receipt) {
        auto ehlo = session->command("EHLO localhost");
        if (!ehlo || !ehlo->positive()) {
            return std::unexpected(ProviderError(ProviderError::Network{texts::kSmtpCapabilityCheckFailed}));
        }
        if (!ehlo->advertises("DSN")) {
            session->quit(session->exchange_limit());
            return std::unexpected(ProviderError(ProviderError::Unsupported{texts::kNoDeliveryReceipts}));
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
