#pragma once
// The small pieces of an installed application's OAuth 2.0 flow: random values in unpadded base64url, the PKCE
// S256 challenge (RFC 7636) and the form encoding of request bodies and query strings.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillpost/contracts/clock.hpp"

namespace quillpost::core::sign_in {

// `bytes` random bytes from the source, as unpadded base64url (16 bytes give 22 characters, 32 give 43).
[[nodiscard]] std::string random_base64url(contracts::RandomSource& random, std::size_t bytes);
// Unpadded base64url of the bytes.
[[nodiscard]] std::string base64url(std::string_view bytes);
// BASE64URL(SHA256(ASCII(verifier))).
[[nodiscard]] std::string s256_challenge(std::string_view verifier);

using FormPairs = std::vector<std::pair<std::string, std::string>>;
// application/x-www-form-urlencoded: pairs joined by "&", name and value by "=", a space as "+", every byte but
// letters, digits and "*-._" percent-encoded in upper case.
[[nodiscard]] std::string form_encode(const FormPairs& pairs);

}  // namespace quillpost::core::sign_in
