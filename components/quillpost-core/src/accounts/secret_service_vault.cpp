/*
 * Stores, loads and removes credentials through libsecret's blocking calls, behind the
 * CredentialStore interface. An entry is found by two attributes, the fixed service and the
 * caller's name as account, so the three methods must pass the same pair. Library errors are
 * turned into fixed protocol errors, and the library's own message is dropped. A missing entry is
 * no failure: load answers nothing and remove succeeds.
 */
#include "quillpost/core/credential_vault.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "quillpost/core/texts.hpp"

namespace quillpost::core {
namespace {

using contracts::CoreError;

constexpr const char* kService = "quillpost";

const SecretSchema* credential_schema() {
    // Static, so the pointer handed to libsecret stays valid after the function returns. The entry
    // with a null name ends the attribute list.
    static const SecretSchema schema = {"app.quillpost.Credential",
                                        SECRET_SCHEMA_NONE,
                                        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

// These deleters let unique_ptr own GLib and libsecret objects, which must go back through their
// own release functions and not through delete.
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ErrorHandle = std::unique_ptr<GError, ErrorFree>;
using ValueHandle = std::unique_ptr<SecretValue, ValueUnref>;

std::unexpected<CoreError> refused(contracts::Text message) {
    return std::unexpected(contracts::protocol_core_error(message));
}

class SecretServiceVault final : public contracts::CredentialStore {
  public:
    [[nodiscard]] std::expected<void, CoreError> store(std::string_view name, std::string_view secret) override {
        const std::string account(name);
        const std::string label = "Quillpost " + account;
        // The length is passed explicitly because a string_view need not end in a zero byte.
        ValueHandle value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
        GError* raw = nullptr;
        // The attributes are variadic name and value pairs; the last nullptr ends them, and
        // without it the call would read past its arguments.
        const gboolean stored = secret_password_store_binary_sync(credential_schema(), SECRET_COLLECTION_DEFAULT,
                                                                  label.c_str(), value.get(), nullptr, &raw, "service",
                                                                  kService, "account", account.c_str(), nullptr);
        // Ownership is taken before the first return, so the error is freed on both paths.
        ErrorHandle error(raw);
        // A dismissed unlock prompt answers false without an error.
        if (!stored || error) return refused(texts::kCouldNotStoreCredentials);
        return {};
    }

    [[nodiscard]] std::expected<std::optional<std::string>, CoreError> load(std::string_view name) override {
        const std::string account(name);
        GError* raw = nullptr;
        ValueHandle value(secret_password_lookup_binary_sync(credential_schema(), nullptr, &raw, "service", kService,
                                                             "account", account.c_str(), nullptr));
        ErrorHandle error(raw);
        // A null value means either failure or no entry, so the error has to be checked first.
        if (error) return refused(texts::kCouldNotReadCredentials);
        if (!value) return std::optional<std::string>();
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        if (bytes == nullptr && length != 0) return refused(texts::kCouldNotReadCredentials);
        // The check also fails on a zero byte inside the length, so such a value is refused, not
        // cut short.
        if (length != 0 && !g_utf8_validate_len(bytes, length, nullptr))
            return refused(texts::kCouldNotReadCredentials);
        // An entry of length zero gives a present, empty string, distinct from the nullopt for no
        // entry. The fallback keeps a null pointer away from the string constructor.
        return std::optional<std::string>(std::string(bytes == nullptr ? "" : bytes, length));
    }

    [[nodiscard]] std::expected<void, CoreError> remove(std::string_view name) override {
        const std::string account(name);
        GError* raw = nullptr;
        // False without an error: nothing matched, which counts as removed.
        (void)secret_password_clear_sync(credential_schema(), nullptr, &raw, "service", kService, "account",
                                         account.c_str(), nullptr);
        ErrorHandle error(raw);
        if (error) return refused(texts::kCouldNotRemoveCredentials);
        return {};
    }
};

}  // namespace

std::shared_ptr<contracts::CredentialStore> secret_service_vault() {
    return std::make_shared<SecretServiceVault>();
}

}  // namespace quillpost::core
