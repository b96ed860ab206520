#pragma once
// The SMTP submission service that the CTest fixture started in front of the test Dovecot (tests/peer/smtp-peer.sh).

#include <cstdint>
#include <optional>

#include "peer/dovecot.hpp"

#ifndef QUILLPOST_SMTP_PEER_STATE
#error "the test target defines QUILLPOST_SMTP_PEER_STATE"
#endif

namespace quillpost::imap::testing {

struct SmtpPeer {
    std::uint16_t submission_port = 0;  // STARTTLS
    std::uint16_t smtps_port = 0;       // implicit TLS
};

// Null when the fixture did not run.
inline const SmtpPeer* smtp_peer() {
    static const std::optional<SmtpPeer> peer = []() -> std::optional<SmtpPeer> {
        auto state = read_peer_state(QUILLPOST_SMTP_PEER_STATE);
        if (!state) return std::nullopt;
        auto& values = *state;
        SmtpPeer p;
        p.submission_port = static_cast<std::uint16_t>(std::stoi(values["SUBMISSION_PORT"]));
        p.smtps_port = static_cast<std::uint16_t>(std::stoi(values["SMTPS_PORT"]));
        return p;
    }();
    return peer ? &*peer : nullptr;
}

}  // namespace quillpost::imap::testing
