#pragma once
// A POP3 maildrop served over the scriptable fake server: greeting, USER, PASS, UIDL, LIST, TOP, RETR and QUIT as
// RFC 1939 has them, with switches for the odd servers a real one will not imitate. The maildrop is shared by
// every connection and may change between them, as a live maildrop does.

#include <functional>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/fake_imap_server.hpp"

namespace quillpost::imap::testing {

struct FakeMaildrop {
    struct Message {
        std::string unique_id;
        std::string text;               // CR LF line ends
        std::optional<std::uint64_t> listed_size;  // what LIST claims, when it is not the true size
    };

    std::mutex mutex;
    std::vector<Message> messages;  // message number = position + 1
    bool uidl_refused = false;
    bool top_refused = false;
    // Called once per connection after its inventory (LIST) was answered, under no lock.
    std::function<void(FakeMaildrop&)> after_listing;

    void add(std::string unique_id, std::string text) {
        std::lock_guard lock(mutex);
        messages.push_back({std::move(unique_id), std::move(text), std::nullopt});
    }
};

// A message whose only Received field dates it.
inline std::string fake_message(std::string_view subject, std::string_view received_date,
                                std::string_view body = "Body.\r\n") {
    return "Received: from a by b; " + std::string(received_date) + "\r\nFrom: a@example.test\r\nSubject: " +
           std::string(subject) + "\r\nDate: Mon, 1 Apr 2024 10:00:00 +0000\r\n\r\n" + std::string(body);
}

// Dot-stuffed data and the terminating line.
inline std::string multiline_data(std::string_view text) {
    std::string out;
    bool line_start = true;
    for (char c : text) {
        if (line_start && c == '.') out += '.';
        out += c;
        line_start = c == '\n';
    }
    if (!out.empty() && !out.ends_with("\r\n")) out += "\r\n";
    return out + ".\r\n";
}

// Serves one connection of the maildrop until QUIT or the client's close.
inline void serve_maildrop(FakeConnection& c, FakeMaildrop& drop) {
    c.send("+OK fake POP3 ready\r\n");
    std::vector<FakeMaildrop::Message> snapshot;
    {
        std::lock_guard lock(drop.mutex);
        snapshot = drop.messages;
    }
    for (;;) {
        const std::string line = c.read_line();
        if (c.closed()) return;
        const std::string verb = line.substr(0, line.find(' '));
        const std::string argument = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
        if (verb == "USER" || verb == "PASS") {
            c.send(argument == "wrong" ? "-ERR [AUTH] no\r\n" : "+OK\r\n");
        } else if (verb == "UIDL") {
            if (drop.uidl_refused) {
                c.send("-ERR unknown command\r\n");
                continue;
            }
            std::string reply = "+OK\r\n";
            for (std::size_t i = 0; i < snapshot.size(); ++i) {
                reply += std::to_string(i + 1) + " " + snapshot[i].unique_id + "\r\n";
            }
            c.send(reply + ".\r\n");
        } else if (verb == "LIST") {
            std::string reply = "+OK\r\n";
            for (std::size_t i = 0; i < snapshot.size(); ++i) {
                const auto size = snapshot[i].listed_size.value_or(snapshot[i].text.size());
                reply += std::to_string(i + 1) + " " + std::to_string(size) + "\r\n";
            }
            c.send(reply + ".\r\n");
            if (drop.after_listing) drop.after_listing(drop);
        } else if (verb == "TOP" || verb == "RETR") {
            const std::size_t number = std::stoul(argument);
            if ((verb == "TOP" && drop.top_refused) || number == 0 || number > snapshot.size()) {
                c.send("-ERR no such message\r\n");
                continue;
            }
            // The status line goes out first: a large message takes a while to prepare.
            c.send("+OK\r\n");
            std::string_view text = snapshot[number - 1].text;
            if (verb == "TOP" && text.find("\r\n\r\n") != std::string::npos) {
                text = text.substr(0, text.find("\r\n\r\n") + 4);
            }
            c.send(multiline_data(text));
        } else if (verb == "QUIT") {
            c.send("+OK bye\r\n");
            return;
        } else {
            c.send("-ERR unknown command\r\n");
        }
    }
}

// A fake server that serves the maildrop on each of `connections` connections.
inline std::unique_ptr<FakeImapServer> maildrop_server(std::shared_ptr<FakeMaildrop> drop, int connections = 64) {
    std::vector<FakeImapServer::Script> scripts(connections, [drop](FakeConnection& c) { serve_maildrop(c, *drop); });
    return std::make_unique<FakeImapServer>(std::move(scripts));
}

}  // namespace quillpost::imap::testing
