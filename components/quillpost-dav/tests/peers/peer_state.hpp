/*
 * Loads the fixture's key/value state and CA certificate once, then hands tests base URLs and
 * plain HTTP requests with Basic authorisation. Readiness rests on the CA text alone, so a test
 * checks it before connecting. A client takes that CA text from the state object when it is built,
 * which lets it verify the local TLS servers.
 */
#pragma once
// The servers the dav_peers fixture started (tests/peer/dav-peer.sh): their ports, the test CA, and a second
// client that changes the servers' contents behind the provider's back, as another program would.

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "quillpost/contracts/http/http_client.hpp"
#include "quillpost/contracts/text/encodings.hpp"
#include "quillpost/testing/peer_state.hpp"

namespace quillpost::dav::testing {

class PeerState {
  public:
    // DAV_CA_PEM holds a path, so the values must be read first. A missing state or unreadable
    // certificate throws nothing here: the text stays empty and ready() returns false.
    PeerState() {
        if (auto state = quillpost::testing::read_peer_state(QUILLPOST_DAV_PEER_STATE)) values_ = std::move(*state);
        std::ifstream ca(value("DAV_CA_PEM"));
        std::stringstream pem;
        pem << ca.rdbuf();
        ca_pem_ = pem.str();
    }

    bool ready() const { return !ca_pem_.empty(); }
    // An unknown key gives an empty string, so a missing port yields a URL ending in a bare colon.
    std::string value(const std::string& key) const {
        auto found = values_.find(key);
        return found == values_.end() ? std::string() : found->second;
    }
    const std::string& ca_pem() const { return ca_pem_; }
    // No trailing slash: callers append a path such as "/alice/work/".
    std::string radicale() const { return "https://127.0.0.1:" + value("RADICALE_PORT"); }
    std::string xandikos() const { return "https://127.0.0.1:" + value("XANDIKOS_PORT"); }

  private:
    std::map<std::string, std::string> values_;
    std::string ca_pem_;
};

// Another client of the same account.
class SecondClient {
  public:
    explicit SecondClient(const PeerState& peers, std::string user = "alice")
        : client_(options(peers)), user_(std::move(user)) {}

    contracts::http::HttpResponse send(std::string method, std::string url, std::string body = {},
                                       std::vector<contracts::http::Header> headers = {}) {
        contracts::http::HttpRequest request;
        request.method = std::move(method);
        request.url = std::move(url);
        request.body = std::move(body);
        request.headers = std::move(headers);
        request.headers.emplace_back("Authorization", "Basic " + contracts::text::encode_base64(user_ + ":secret"));
        auto response = client_.perform(request);
        // A transport failure becomes a default response, and its error is dropped.
        return response ? *response : contracts::http::HttpResponse{};
    }
    int put_calendar(const std::string& url, const std::string& body) {
        return send("PUT", url, body, {{"Content-Type", "text/calendar; charset=utf-8"}}).status;
    }

  private:
    // Static because the constructor calls it while client_ is still being initialised.
    static contracts::http::HttpClientOptions options(const PeerState& peers) {
        contracts::http::HttpClientOptions o;
        o.extra_ca_pem = peers.ca_pem();
        return o;
    }
    contracts::http::HttpClient client_;
    std::string user_;
};

}  // namespace quillpost::dav::testing
