// Compiled (never linked) by CTest once per QUILLPOST_CASE. Case 0 writes a record without a secret and must
// compile; every other case writes a secret, alone or inside something, and must fail with the writer's refusal.

#include <optional>
#include <string>
#include <vector>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/credentials.hpp"

namespace quillpost::contracts {

struct SignInRequest {
    std::string account_name;
    std::optional<Credentials> credentials;
};
QUILLPOST_RECORD(SignInRequest, (account_name, credentials))

struct PlainRequest {
    std::string account_name;
    std::vector<std::string> folders;
};
QUILLPOST_RECORD(PlainRequest, (account_name, folders))

std::string write_case() {
#if QUILLPOST_CASE == 0
    return json::write_json(PlainRequest{"home", {"INBOX"}});
#elif QUILLPOST_CASE == 1
    return json::write_json(Credentials{CredentialsPassword{"ann", "s3cret"}});
#elif QUILLPOST_CASE == 2
    return json::write_json(CredentialsBearer{"token"});
#elif QUILLPOST_CASE == 3
    return json::write_json(SignInRequest{"home", Credentials{CredentialsNone{}}});
#elif QUILLPOST_CASE == 4
    std::string out;
    json::write_json_to(out, std::vector<Credentials>{});
    return out;
#elif QUILLPOST_CASE == 5
    return json::write_json(json::to_json_value(CredentialsPassword{"ann", "s3cret"}));
#endif
}

}  // namespace quillpost::contracts
