/*
 * Checks how a prepared message and its SMTP envelope become the bytes submitted to Gmail. The
 * envelope is compared with the sender and recipients visible in the headers, and recipients found
 * only in the envelope go into a Bcc header placed in front of the otherwise unchanged message. An
 * envelope that disagrees with the message, or a recipient that could not stand as one address in
 * a header, is refused with a specific error. The size limit applies to the result, Bcc header
 * included. Two sample messages, one with plain headers and one with a recipient group, serve as
 * input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "send.hpp"

namespace quillpost::gmail {
namespace {

using contracts::MessageBytes;
using contracts::ProviderError;
using contracts::SmtpEnvelope;

constexpr contracts::LocalId kSendAccount{7};

// RFC 5322 Appendix A.1.1.
constexpr std::string_view kSimpleMessage =
    "From: John Doe <jdoe@machine.example>\r\n"
    "To: Mary Smith <mary@example.net>\r\n"
    "Subject: Saying Hello\r\n"
    "Date: Fri, 21 Nov 1997 09:55:06 -0600\r\n"
    "Message-ID: <1234@local.machine.example>\r\n"
    "\r\n"
    "This is a message just to say hello.\r\n"
    "So, \"Hello\".\r\n";

// RFC 5322 Appendix A.1.3: visible recipients in a group, and an empty group in Cc.
constexpr std::string_view kGroupMessage =
    "From: Pete <pete@silly.example>\r\n"
    "To: A Group:Ed Jones <c@a.test>,joe@where.test,John <jdoe@one.test>;\r\n"
    "Cc: Undisclosed recipients:;\r\n"
    "Date: Thu, 13 Feb 1969 23:32:54 -0330\r\n"
    "Message-ID: <testabcd.1234@silly.example>\r\n"
    "\r\n"
    "Testing.\r\n";

// Leaves the other envelope fields at their defaults; the delivery receipt case sets its flag
// afterwards.
SmtpEnvelope send_envelope(std::string from, std::vector<std::string> to) {
    SmtpEnvelope envelope;
    envelope.from = std::move(from);
    envelope.to = std::move(to);
    return envelope;
}

// In the fourth case mary is already in To, so only boss, audit and the second boss are written.
// The group cases show that addresses inside a group count as visible and that the envelope may
// list them in another order.
TEST(GmailSubmissionBytes, WritesOnlyTheBlindRecipientsIntoOneFoldedBccHeader) {
    struct Case {
        std::string_view message;
        std::vector<std::string> to;
        // The text expected in front of the message; empty when nothing may be added.
        std::string header;
    };
    const Case cases[] = {
        // Every recipient visible: the prepared bytes as they are.
        {kSimpleMessage, {"mary@example.net"}, ""},
        // Letter case does not make a visible recipient blind, in the address or the sender.
        {kSimpleMessage, {"Mary@EXAMPLE.net"}, ""},
        {kGroupMessage, {"joe@where.test", "c@a.test", "jdoe@one.test"}, ""},
        // Blind recipients in envelope order, a repeated one written twice, each further one folded.
        {kSimpleMessage,
         {"boss@example.net", "mary@example.net", "audit@example.org", "boss@example.net"},
         "Bcc: <boss@example.net>,\r\n <audit@example.org>,\r\n <boss@example.net>\r\n"},
        {kGroupMessage,
         {"c@a.test", "joe@where.test", "jdoe@one.test", "hidden@else.test"},
         "Bcc: <hidden@else.test>\r\n"},
    };
    for (const auto& c : cases) {
        // The simple message is sent with a sender spelled in other letter case than its From
        // header, so each of its cases also covers that comparison.
        const auto from = c.message == kSimpleMessage ? "JDoe@Machine.Example" : "pete@silly.example";
        auto bytes =
            gmail_submission_bytes(MessageBytes(std::string(c.message)), send_envelope(from, c.to), kSendAccount);
        ASSERT_TRUE(bytes) << c.header;
        // Compares the whole result, so a change to a header or line ending of the prepared
        // message would fail here as well.
        EXPECT_EQ(*bytes, c.header + std::string(c.message));
    }
}

// Three refusals are told apart: the envelope as a whole does not fit, a visible recipient is
// missing from it, or a single recipient is malformed.
TEST(GmailSubmissionBytes, RefusesAnEnvelopeThatDoesNotDescribeTheMessage) {
    const auto envelope_error =
        ProviderError(ProviderError::Protocol{"Google submission envelope does not match the prepared message"});
    const auto recipients_error =
        ProviderError(ProviderError::Protocol{"Google submission recipients do not match the prepared message"});
    const auto recipient_error = ProviderError(ProviderError::Protocol{"Invalid Google recipient"});
    // A prepared message that already has a Bcc header is refused, even though sender and visible
    // recipient match.
    const std::string own_bcc = "Bcc: secret@example.org\r\n" + std::string(kSimpleMessage);
    // Swaps only the From line: the text from "To:" onwards is taken over, so the second sender is
    // the one difference.
    const std::string two_senders = "From: John Doe <jdoe@machine.example>, Mary Smith <mary@example.net>\r\n" +
                                    std::string(kSimpleMessage.substr(kSimpleMessage.find("To:")));
    struct Case {
        std::string message;
        std::string from;
        std::vector<std::string> to;
        ProviderError error;
    };
    // A trailing dot is enough to make the sender differ. In the malformed recipient cases mary
    // comes first and satisfies the visible recipients, so the refusal can only come from the
    // second address. The long one has 243 letters plus the 12 characters of "@example.org", 255
    // in all.
    const std::vector<Case> cases = {
        {own_bcc, "jdoe@machine.example", {"mary@example.net"}, envelope_error},
        {two_senders, "jdoe@machine.example", {"mary@example.net"}, envelope_error},
        {std::string(kSimpleMessage), "jdoe@machine.example", {}, envelope_error},
        {std::string(kSimpleMessage), "jdoe@machine.example.", {"mary@example.net"}, envelope_error},
        {std::string(kSimpleMessage), "other@machine.example", {"mary@example.net"}, envelope_error},
        // A visible recipient the envelope leaves out would be shown but never get the message.
        {std::string(kGroupMessage), "pete@silly.example", {"c@a.test", "joe@where.test"}, recipients_error},
        // A recipient must stay one address inside the header: no line breaks, no lists, nothing outside ASCII.
        {std::string(kSimpleMessage),
         "jdoe@machine.example",
         {"mary@example.net", "x@example.org>\r\nSubject: forged\r\nBcc: <y@example.org"},
         recipient_error},
        {std::string(kSimpleMessage),
         "jdoe@machine.example",
         {"mary@example.net", "a@example.org, b@example.org"},
         recipient_error},
        {std::string(kSimpleMessage),
         "jdoe@machine.example",
         {"mary@example.net", "j\xC3\xBCrgen@example.org"},
         recipient_error},
        {std::string(kSimpleMessage),
         "jdoe@machine.example",
         {"mary@example.net", std::string(243, 'a') + "@example.org"},
         recipient_error},
        {std::string(kSimpleMessage),
         "jdoe@machine.example",
         {"mary@example.net", "x\x7F@example.org"},
         recipient_error},
    };
    for (const auto& c : cases) {
        auto bytes = gmail_submission_bytes(MessageBytes(c.message), send_envelope(c.from, c.to), kSendAccount);
        ASSERT_FALSE(bytes) << c.from;
        EXPECT_EQ(bytes.error(), c.error) << c.from;
    }

    // Sender and recipient match the message, so the receipt flag alone causes the refusal, and it
    // is reported as Unsupported, not as a Protocol error.
    auto receipt = send_envelope("jdoe@machine.example", {"mary@example.net"});
    receipt.request_delivery_receipt = true;
    EXPECT_EQ(gmail_submission_bytes(MessageBytes(std::string(kSimpleMessage)), receipt, kSendAccount).error(),
              ProviderError(ProviderError::Unsupported{"Gmail delivery receipt requests"}));
}

TEST(GmailSubmissionBytes, CountsTheLimitAfterTheBccHeaderIsAdded) {
    const std::string header = "Bcc: <boss@example.net>\r\n";
    std::string message(kSimpleMessage);
    // Pads the body after its last line, which leaves the headers as they were. The added Bcc
    // header takes 25 bytes, so the message is made 25 bytes shorter than the limit.
    message.append(kGmailMaxMessageSize - header.size() - message.size(), 'x');
    const auto envelope = send_envelope("jdoe@machine.example", {"mary@example.net", "boss@example.net"});
    auto exact = gmail_submission_bytes(MessageBytes(message), envelope, kSendAccount);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->size(), kGmailMaxMessageSize);
    // The message alone is still 24 bytes under the limit; only together with the header is it one
    // byte over. A check made before adding the header would let it through.
    message += 'x';
    EXPECT_EQ(gmail_submission_bytes(MessageBytes(message), envelope, kSendAccount).error(),
              ProviderError(ProviderError::TooLarge{kGmailMaxMessageSize}));
}

}  // namespace
}  // namespace quillpost::gmail
