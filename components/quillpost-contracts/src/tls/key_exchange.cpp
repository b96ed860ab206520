/*
 * Builds a list of key exchange groups with the two fast ones first and sets it on a TLS client
 * context. What a context would offer is learned by starting a handshake into memory and reading
 * the supported_groups extension out of the ClientHello it writes. The list is worked out from a
 * fresh context on the first call and reused for later ones.
 */
#include "tls/key_exchange.hpp"

#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace quillpost::contracts::tls {
namespace {

constexpr std::uint16_t kSupportedGroups = 10;  // the ClientHello extension (RFC 8446 section 4.2.7)
constexpr std::array<std::uint16_t, 2> kFast{0x001d, 0x0017};  // x25519, secp256r1

// Big-endian; the caller must have checked that two bytes are there.
std::uint16_t read16(const unsigned char* at) { return static_cast<std::uint16_t>((at[0] << 8) | at[1]); }

// The groups of the supported_groups extension of a ClientHello record; nothing when the record is not one.
std::optional<std::vector<std::uint16_t>> hello_groups(const std::vector<unsigned char>& record) {
    // Record header (5), handshake header (4), version (2), random (32).
    std::size_t at = 5 + 4 + 2 + 32;
    // Steps over a field that starts with its own length. On false, at may lie past the record, so
    // parsing has to stop.
    auto skip = [&](std::size_t length_bytes) {
        if (at + length_bytes > record.size()) return false;
        const std::size_t length = length_bytes == 1 ? record[at] : read16(&record[at]);
        at += length_bytes + length;
        return at <= record.size();
    };
    // The size test comes first, as it makes the reads at 0 and 5 valid. 22 is the TLS handshake
    // record type and 1 the ClientHello message.
    if (record.size() < at || record[0] != 22 || record[5] != 1) return std::nullopt;
    if (!skip(1) || !skip(2) || !skip(1)) return std::nullopt;  // session id, cipher suites, compression
    if (at + 2 > record.size()) return std::nullopt;
    // A stated length beyond the record is cut to its end, so the loop's tests against end also
    // keep its reads inside the record.
    const std::size_t end = std::min(record.size(), at + 2 + read16(&record[at]));
    at += 2;
    while (at + 4 <= end) {
        const std::uint16_t type = read16(&record[at]);
        const std::size_t length = read16(&record[at + 2]);
        at += 4;
        if (at + length > end) return std::nullopt;
        if (type == kSupportedGroups && length >= 2) {
            std::vector<std::uint16_t> groups;
            // The list is held within its extension, and an odd last byte is not read as a group.
            const std::size_t list_end = std::min(at + 2 + read16(&record[at]), at + length);
            for (std::size_t i = at + 2; i + 1 < list_end; i += 2) groups.push_back(read16(&record[i]));
            return groups;
        }
        at += length;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> fast_first_groups(SSL_CTX* context) {
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context), &SSL_free);
    if (!ssl) return std::nullopt;
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    // The connection owns neither yet, so both are freed by hand; BIO_free accepts null.
    if (in == nullptr || out == nullptr) {
        BIO_free(in);
        BIO_free(out);
        return std::nullopt;
    }
    SSL_set_bio(ssl.get(), in, out);  // the connection owns both from here
    SSL_set_connect_state(ssl.get());
    (void)SSL_do_handshake(ssl.get());  // writes the ClientHello, then waits for an answer that never comes
    char* data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    if (size <= 0 || data == nullptr) return std::nullopt;
    const std::vector<unsigned char> record(data, data + size);
    auto groups = hello_groups(record);
    if (!groups || groups->empty()) return std::nullopt;

    std::vector<std::uint16_t> ordered;
    // Offered groups 0x0018, 0x001d, 0x0017 come out as 0x001d, 0x0017, 0x0018: the fast ones in
    // kFast's order, the others in their own.
    for (const auto fast : kFast) {
        if (std::ranges::find(*groups, fast) != groups->end()) ordered.push_back(fast);
    }
    for (const auto group : *groups) {
        if (std::ranges::find(ordered, group) == ordered.end()) ordered.push_back(group);
    }
    if (ordered == *groups) return std::nullopt;
    std::string list;
    for (const auto group : ordered) {
        // OpenSSL names a group by its NID, or by its TLS id marked as one.
        const char* name = SSL_group_to_name(ssl.get(), static_cast<int>(TLSEXT_nid_unknown | group));
        // One group without a name gives up the whole list, since leaving it out would take a
        // configured group away.
        if (name == nullptr) return std::nullopt;
        if (!list.empty()) list += ':';
        list += name;
    }
    return list;
}

bool prefer_fast_key_exchange(SSL_CTX* context) {
    static const std::optional<std::string> groups = [] {
        std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> fresh(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
        return fresh ? fast_first_groups(fresh.get()) : std::nullopt;
    }();
    // No list means that the order is already good or could not be told; the context is left alone
    // and that counts as success.
    if (!groups) return true;
    return SSL_CTX_set1_groups_list(context, groups->c_str()) == 1;
}

}  // namespace quillpost::contracts::tls
