#pragma once
// An SMTP server's side of one connection, for the scripted server of fake_imap_server.hpp: each command is
// answered by the first rule whose text starts the command line, else by a default that lets everything pass.
// The message after DATA is read up to its end line, which is answered by the rule for ".".

#include <string>
#include <utility>
#include <vector>

#include "fakes/fake_imap_server.hpp"

namespace quillpost::imap::testing {

// A reply text with its CR LFs; kSilence sends nothing and waits for the client to leave, kHangUp closes.
inline const std::string kSilence = "<silence>";
inline const std::string kHangUp = "<hang up>";

using SmtpRules = std::vector<std::pair<std::string, std::string>>;

inline const SmtpRules& default_smtp_rules() {
    static const SmtpRules rules{
        {"EHLO", "250-fake.test\r\n250-AUTH PLAIN LOGIN\r\n250 8BITMIME\r\n"},
        {"AUTH", "235 2.7.0 Authentication successful\r\n"},
        {"MAIL", "250 2.1.0 Ok\r\n"},
        {"RCPT", "250 2.1.5 Ok\r\n"},
        {"DATA", "354 End data with <CR><LF>.<CR><LF>\r\n"},
        {".", "250 2.0.0 Ok: queued\r\n"},
        {"QUIT", "221 2.0.0 Bye\r\n"},
    };
    return rules;
}

inline void smtp_dialogue(FakeConnection& c, const SmtpRules& rules = {},
                          const std::string& greeting = "220 fake.test ESMTP\r\n") {
    const auto answer = [&](const std::string& line) -> const std::string& {
        for (const auto* list : {&rules, &default_smtp_rules()}) {
            for (const auto& [prefix, reply] : *list) {
                if (line.starts_with(prefix)) return reply;
            }
        }
        static const std::string unknown = "500 5.5.2 unknown command\r\n";
        return unknown;
    };
    const auto say = [&](const std::string& reply) {
        if (reply == kSilence) {
            c.wait_for_close();
            return false;
        }
        if (reply == kHangUp) return false;
        c.send(reply);
        return true;
    };
    if (!say(greeting)) return;
    for (;;) {
        std::string line = c.read_line();
        if (line.empty()) return;
        const std::string& reply = answer(line);
        if (!say(reply)) return;
        if (line.starts_with("DATA") && reply.starts_with("354")) {
            while (line != ".") {
                line = c.read_line();
                if (line.empty() && c.closed()) return;
            }
            if (!say(answer("."))) return;
        }
        if (line.starts_with("QUIT")) {
            c.wait_for_close();
            return;
        }
    }
}

}  // namespace quillpost::imap::testing
