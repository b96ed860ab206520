// The registrations, their permission sets, the token answers and the stored grant.

#include <algorithm>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "microsoft/microsoft_tokens.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/account.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/store/shared_configuration.hpp"
#include "sign_in/sign_in_texts.hpp"

namespace quillpost::core::microsoft {

namespace {

// Reads and writes the texts the Microsoft sign-in depends on: the registration's client id, the
// permission list, the token endpoint's answer and the stored grant. Input that breaks a rule is
// refused whole, mostly with the one invalid-response error, while missing permissions get their
// own and an unreadable grant reads as none. The mode in the options picks the registration, the
// permissions asked for and the check on those granted, so these three must change together.
contracts::CoreError invalid_answer() {
    return contracts::protocol_core_error(texts::kMicrosoftInvalidResponse);
}


// A JSON text of 1..65535 bytes without C0, DEL or C1 controls.
bool token_text(const boost::json::value* value) {
    if (value == nullptr || !value->is_string()) return false;
    const std::string_view text = value->get_string();
    if (text.empty() || text.size() > 65535) return false;
    // decode_utf8 moves pos past the character it read, so the loop has no step of its own.
    for (std::size_t pos = 0; pos < text.size();) {
        auto cp = contracts::text::decode_utf8(text, pos);
        if (!cp || contracts::text::is_control(*cp)) return false;
    }
    return true;
}

// The pieces are views into text, which must outlive them. In "Mail.Read  User.Read" the first
// space closes the piece at 0..9 and sets start to 10; the second finds pos equal to start, adds
// nothing and sets start to 11, so doubled spaces give no empty piece.
std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        auto cp = contracts::text::decode_utf8(text, next);
        if (!cp) {
            // A byte that does not decode stays in its piece. Without this step the loop would
            // stand still on it.
            ++pos;
            continue;
        }
        if (contracts::text::is_white_space(*cp)) {
            if (pos > start) pieces.push_back(text.substr(start, pos - start));
            start = next;
        }
        pos = next;
    }
    if (start < text.size()) pieces.push_back(text.substr(start));
    return pieces;
}

bool permissions_granted(std::string_view scope, const MicrosoftSignInOptions& options) {
    std::vector<std::string> granted;
    for (auto piece : split_white_space(scope)) granted.emplace_back(piece);
    return options.full_client_mode ? contracts::microsoft_full_grant_passes(granted)
                                    : contracts::microsoft_read_only_grant_passes(granted);
}

}  // namespace

std::expected<std::string, contracts::CoreError> microsoft_client_id(const MicrosoftSignInOptions& options) {
    const std::string& text = options.full_client_mode ? options.full_registration : options.migration_registration;
    boost::system::error_code error;
    auto parsed = boost::json::parse(text, error);
    if (error || !parsed.is_object()) return std::unexpected(invalid_answer());
    const auto& object = parsed.get_object();
    // The parser keeps the later of two equal keys, so a repeated "client_id" shows in the source text only.
    std::size_t mentions = 0;
    // For {"client_id":"a","client_id":"b"} the parsed object has one member but the count is 2,
    // so it is refused. A key spelled with a JSON escape counts 0 and is refused as well.
    for (std::size_t pos = text.find("\"client_id\""); pos != std::string::npos;
         pos = text.find("\"client_id\"", pos + 1)) {
        ++mentions;
    }
    if (object.size() != 1 || mentions != 1) return std::unexpected(invalid_answer());
    const auto* id = object.if_contains("client_id");
    if (id == nullptr || !id->is_string() || !store::is_canonical_uuid_v4(id->get_string())) {
        return std::unexpected(invalid_answer());
    }
    return std::string(id->get_string());
}

std::string microsoft_scopes(const MicrosoftSignInOptions& options) {
    const std::string prefix(kGraphResource);
    // offline_access asks for a refresh token and is not a Graph permission, so it carries no
    // resource prefix.
    if (options.full_client_mode) {
        return prefix + "Mail.ReadWrite " + prefix + "Mail.Send " + prefix + "Calendars.ReadWrite " + prefix +
               "User.Read offline_access";
    }
    return prefix + "Mail.Read " + prefix + "User.Read offline_access";
}

std::expected<MicrosoftTokenResponse, contracts::CoreError> parse_microsoft_token_response(
    std::string_view body, const MicrosoftSignInOptions& options) {
    boost::system::error_code error;
    auto parsed = boost::json::parse(body, error);
    if (error || !parsed.is_object()) return std::unexpected(invalid_answer());
    const auto& object = parsed.get_object();
    const auto* type = object.if_contains("token_type");
    if (type == nullptr || !type->is_string()) return std::unexpected(invalid_answer());
    // The token type is compared without regard to ASCII case, so "Bearer" and "bearer" both pass.
    std::string lowered(type->get_string());
    for (auto& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lowered != "bearer") return std::unexpected(invalid_answer());
    const auto* scope = object.if_contains("scope");
    if (scope == nullptr || !scope->is_string()) return std::unexpected(invalid_answer());
    // Checked before the tokens are looked at, so an answer that grants too little reports
    // PermissionDenied even when its access token is unusable too.
    if (!permissions_granted(scope->get_string(), options)) {
        return std::unexpected(
            contracts::CoreError{"PermissionDenied", contracts::kMicrosoftPermissionsNotGranted, false});
    }
    const auto* access = object.if_contains("access_token");
    if (!token_text(access)) return std::unexpected(invalid_answer());
    MicrosoftTokenResponse response;
    response.access_token = std::string(access->get_string());
    // A missing refresh token is accepted here and left to the caller; one that is present but
    // malformed refuses the whole answer.
    if (const auto* refresh = object.if_contains("refresh_token")) {
        if (!token_text(refresh)) return std::unexpected(invalid_answer());
        response.refresh_token = std::string(refresh->get_string());
    }
    const auto* expires = object.if_contains("expires_in");
    if (expires == nullptr) return std::unexpected(invalid_answer());
    std::int64_t seconds = 0;
    // The lifetime must be a JSON integer: 3600 passes, while "3600" and 3600.0 are refused.
    if (expires->is_int64()) {
        seconds = expires->get_int64();
    } else if (expires->is_uint64() && expires->get_uint64() <= 86400) {
        seconds = static_cast<std::int64_t>(expires->get_uint64());
    } else {
        return std::unexpected(invalid_answer());
    }
    // The range check comes before the cast, so a negative or huge number cannot wrap into a
    // plausible lifetime.
    if (seconds < 1 || seconds > 86400) return std::unexpected(invalid_answer());
    response.expires_in = static_cast<std::uint32_t>(seconds);
    return response;
}

std::string write_microsoft_grant(const MicrosoftGrant& grant) {
    return contracts::json::write_json(grant);
}

std::optional<MicrosoftGrant> read_microsoft_grant(std::string_view stored) {
    auto text = stored;
    // JSON white space is skipped just to see the first character; the reader below still gets the
    // stored text unchanged.
    while (!text.empty() &&
           (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r')) {
        text.remove_prefix(1);
    }
    // Only the object form is a grant.
    if (!text.starts_with('{')) return std::nullopt;
    auto grant = contracts::json::read_json_text<MicrosoftGrant>(stored);
    if (!grant) return std::nullopt;
    return std::move(*grant);
}

std::string microsoft_keychain_entry(std::string_view profile_key, std::string_view client_id,
                                     std::string_view user_id) {
    // Client "c" and user "u" are hashed as "c:u". Saving and renewing both build the name here,
    // so a change to it would leave grants already stored under names no longer looked up.
    std::string identity(client_id);
    identity += ':';
    identity += user_id;
    return "quillpost/profile-" + std::string(profile_key) + "/microsoft-" +
           contracts::fingerprint_to_hex(contracts::Fingerprint::of(identity)) + "/oauth-v1";
}

}  // namespace quillpost::core::microsoft
