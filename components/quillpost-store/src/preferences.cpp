/*
 * Keeps the preferences of one store as a JSON object and checks each member against a built-in
 * table of keys, shapes, limits and defaults. A read starts from the defaults, applies the device
 * policy and lays the stored members that pass their check on top. A save validates its patch,
 * then goes through the PreferenceSaves of the store's writer queue, which may write several
 * callers' patches in one transaction. The writing code dereferences each patch as an object
 * without a test, so validation has to come before queueing.
 */
#include "quillpost/store/preferences.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/message_rows.hpp"
#include "preference_saves.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/store/configuration.hpp"
#include "quillpost/store/preference_list.hpp"
#include "quillpost/store/settings.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"

namespace quillpost::store {
namespace {

using contracts::JsonValue;

enum class Shape { Boolean, Integer, Text, Choice, Sort };

// The views must point at text that lives as long as the table; here they are string literals.
// Booleans, choices and sorts leave both bounds at 0, because accepts looks at them only for
// integers and texts.
struct Preference {
    std::string_view key;
    Shape shape;
    std::int64_t low = 0;   // integers: the smallest value
    std::int64_t high = 0;  // integers: the largest value; texts: the most bytes
    std::vector<std::string_view> choices;
    JsonValue fallback;
};

// Built on first use and unchanged from then on, so the pointers that find_preference returns into
// it stay valid while the program runs. load_preferences hands out a fallback without passing it
// through accepts, so each one has to fit the shape and limits of its own row.
const std::vector<Preference>& preference_table() {
    static const std::vector<Preference> table = [] {
        using enum Shape;
        std::vector<Preference> p;
        p.push_back({"appearance.theme", Choice, 0, 0, {"dark", "light", "system"}, "system"});
        p.push_back({"appearance.density", Choice, 0, 0, {"compact", "normal"}, "normal"});
        p.push_back({"appearance.language", Choice, 0, 0,
                     {"system", "bg", "hr", "cs", "da", "nl", "en", "et", "fi", "fr", "de", "el", "hu",
                      "ga", "it", "lv", "lt", "mt", "pl", "pt", "ro", "sk", "sl", "es", "sv"},
                     "system"});
        p.push_back({"mail.signature_text", Text, 0, 16384, {}, ""});
        p.push_back({"mail.notifications", Boolean, 0, 0, {}, true});
        p.push_back({"mail.notification_preview", Boolean, 0, 0, {}, true});
        p.push_back({"mail.mark_read_on_open", Boolean, 0, 0, {}, true});
        p.push_back({"mail.download_external_images", Boolean, 0, 0, {}, false});
        // Has no listed choices: parse_message_sort decides which texts pass, and
        // preference_descriptions reports an empty list for it.
        p.push_back({"mail.view_sort", Sort, 0, 0, {}, "received_desc"});
        p.push_back({"mail.view_unread", Boolean, 0, 0, {}, false});
        p.push_back({"mail.view_flagged", Boolean, 0, 0, {}, false});
        p.push_back({"mail.view_attachments", Boolean, 0, 0, {}, false});
        p.push_back({"mail.view_groups", Boolean, 0, 0, {}, true});
        p.push_back({"layout.calendar_overview", Boolean, 0, 0, {}, true});
        p.push_back({"layout.reading_pane", Choice, 0, 0, {"off", "right", "bottom"}, "right"});
        p.push_back({"layout.folder_width", Integer, 160, 420, {}, 208});
        p.push_back({"layout.list_width", Integer, 240, 900, {}, 320});
        p.push_back({"layout.list_height", Integer, 160, 1000, {}, 300});
        p.push_back({"ai.writing_language", Choice, 0, 0, {"auto", "nl", "en", "de", "fr", "es"}, "auto"});
        p.push_back({"ai.writing_tone", Choice, 0, 0, {"formal", "direct", "friendly", "natural"}, "natural"});
        p.push_back({"ai.writing_length", Integer, 1, 5, {}, 3});
        p.push_back({"ai.writing_instruction", Text, 0, 1000, {}, ""});
        p.push_back({"ai.writing_greeting", Text, 0, 160, {}, "auto"});
        p.push_back({"ai.writing_signoff", Text, 0, 160, {}, "auto"});
        p.push_back({"ai.mirror_reply_language", Boolean, 0, 0, {}, true});
        p.push_back({"ai.appointment_minutes", Integer, 15, 240, {}, 60});
        return p;
    }();
    return table;
}

// A linear search for the exact key. Null means an unknown preference, which validation refuses
// and load_preferences skips.
const Preference* find_preference(std::string_view key) {
    for (const auto& preference : preference_table()) {
        if (preference.key == key) return &preference;
    }
    return nullptr;
}

bool accepts(const Preference& preference, const JsonValue& value) {
    switch (preference.shape) {
        case Shape::Boolean:
            return value.if_bool() != nullptr;
        case Shape::Integer: {
            const auto* number = value.if_number();
            // Only a number held as an unsigned integer passes, so a negative or floating-point
            // one fails before the range is looked at. For layout.folder_width, 160 and 420 pass
            // while 159 and 421 do not. The casts need bounds of zero or more: a low of -1 would
            // become the largest unsigned value.
            const auto* whole = number ? std::get_if<std::uint64_t>(&number->storage()) : nullptr;
            return whole && *whole >= static_cast<std::uint64_t>(preference.low) &&
                   *whole <= static_cast<std::uint64_t>(preference.high);
        }
        case Shape::Text: {
            const auto* text = value.if_string();
            // The limit counts bytes, not characters: 80 two-byte letters fill the 160 of
            // ai.writing_greeting. An empty text passes, a text with a NUL byte does not.
            return text && text->size() <= static_cast<std::size_t>(preference.high) &&
                   text->find('\0') == std::string::npos;
        }
        case Shape::Choice: {
            const auto* text = value.if_string();
            return text && std::ranges::find(preference.choices, std::string_view(*text)) != preference.choices.end();
        }
        case Shape::Sort: {
            const auto* text = value.if_string();
            return text && parse_message_sort(*text).has_value();
        }
    }
    return false;
}

// Without a default case a compiler can warn when a new Shape has no kind here; the return after
// the switch is reached only by a value that is no enumerator.
PreferenceKind kind_of(Shape shape) {
    switch (shape) {
        case Shape::Boolean:
            return PreferenceKind::Boolean;
        case Shape::Integer:
            return PreferenceKind::Integer;
        case Shape::Text:
            return PreferenceKind::Text;
        case Shape::Choice:
            return PreferenceKind::Choice;
        case Shape::Sort:
            return PreferenceKind::Sort;
    }
    return PreferenceKind::Text;
}

}  // namespace

std::vector<PreferenceDescription> preference_descriptions() {
    std::vector<PreferenceDescription> described;
    for (const auto& preference : preference_table())
        described.push_back({preference.key, kind_of(preference.shape), preference.choices});
    return described;
}

// Stops at the first member that is unknown or out of range, so a patch is accepted whole or not
// at all. An empty object is valid.
std::expected<void, StoreError> validate_preferences(const JsonValue& patch) {
    const auto* members = patch.if_object();
    if (!members) return std::unexpected(StoreError::invalid(texts::kSettingsMustBeObject));
    for (const auto& [key, value] : *members) {
        const auto* preference = find_preference(key);
        if (!preference) return std::unexpected(StoreError::invalid(texts::kUnknownPreference));
        if (!accepts(*preference, value)) return std::unexpected(StoreError::invalid(texts::kInvalidPreference));
    }
    return {};
}

std::expected<void, StoreError> validate_shared_preferences(const JsonValue& patch) {
    if (auto valid = validate_preferences(patch); !valid) return valid;
    // The dereference relies on validate_preferences having just proved that the patch is an
    // object.
    for (const auto& [key, value] : *patch.if_object()) {
        if (!is_shareable_preference(key)) return std::unexpected(StoreError::invalid(texts::kDeviceLocalPreference));
    }
    return {};
}

// What is actually stored, without defaults and without the check against the table. No stored row
// gives an empty object, while text that is not JSON, or JSON that is not an object, is an error
// and not read as empty.
std::expected<JsonValue::Object, StoreError> load_stored_preferences(sqlite3& db) {
    auto stored = query_optional_row(load_ui_preferences_json(db));
    if (!stored) return std::unexpected(StoreError(std::move(stored.error())));
    if (!*stored) return JsonValue::Object{};
    auto value = contracts::json::parse_json_value(**stored);
    if (!value) return std::unexpected(StoreError::json(value.error().message()));
    auto* members = value->if_object();
    if (!members) return std::unexpected(StoreError::invalid(texts::kSettingsMustBeObject));
    return std::move(*members);
}

std::expected<JsonValue::Object, StoreError> load_preferences(sqlite3& db) {
    auto stored = load_stored_preferences(db);
    if (!stored) return std::unexpected(std::move(stored.error()));
    JsonValue::Object object;
    // Later steps overwrite earlier ones: table default, then device policy, then stored value. A
    // stored calendar overview of true therefore wins over the false that the mobile policy sets,
    // and a stored folder width of 500, above the limit of 420, leaves the default 208 in place.
    for (const auto& preference : preference_table()) object.insert_or_assign(std::string(preference.key), preference.fallback);
    auto mobile = query_value<bool>(db, "SELECT EXISTS(SELECT 1 FROM mobile_device_policy WHERE id=1)", {});
    if (!mobile) return std::unexpected(StoreError(std::move(mobile.error())));
    if (*mobile) object.insert_or_assign("layout.calendar_overview", JsonValue(false));
    // A member written by another build (a preference this one does not know, or a value outside this build's
    // range) reads as the default here and stays stored for the build that wrote it.
    for (auto& [key, member] : *stored) {
        const auto* preference = find_preference(key);
        if (preference && accepts(*preference, member)) object.insert_or_assign(key, std::move(member));
    }
    return object;
}

namespace {

// The patches in order, as if each were saved alone after the one before it.
[[nodiscard]] std::expected<void, StoreError> write_preference_patches(Store& store,
                                                                       std::span<const JsonValue* const> patches) {
    return write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>& changes) -> std::expected<void, StoreError> {
        // Two views of the same data: `current` has the defaults filled in and tells whether a
        // value really changes, `stored` has only the written members and is what goes back to the
        // database. Writing `current` instead would freeze every default.
        auto current = load_preferences(db);
        if (!current) return std::unexpected(std::move(current.error()));
        auto stored = load_stored_preferences(db);
        if (!stored) return std::unexpected(std::move(stored.error()));
        for (const JsonValue* patch : patches) {
            for (const auto& [key, value] : *patch->if_object()) {
                if (!is_shareable_preference(key)) continue;
                auto held = current->find(key);
                // A revision is taken only for a changed value. Since `current` is updated after
                // each patch, a shareable preference holding A gets one revision from the patches
                // B, B and two from B, A.
                if (held != current->end() && held->second == value) continue;
                if (auto revised = next_configuration_revision(db, "preference/" + key, value); !revised)
                    return revised;
            }
            // Only what was stored before and what the patch names: a default never written keeps following its
            // source (the device policy behind the calendar overview, a later build's default).
            for (const auto& [key, value] : *patch->if_object()) {
                // A value equal to its default is stored too, although it took no revision; from
                // then on it no longer follows a changed default.
                stored->insert_or_assign(key, value);
                current->insert_or_assign(key, value);
            }
        }
        // One write for all the patches, after the last one is merged. The change below is added
        // even when no value differed.
        auto written = put_setting(db, "ui.preferences", contracts::json::write_json(JsonValue(std::move(*stored))));
        if (!written) return std::unexpected(StoreError(std::move(written.error())));
        changes.push_back(settings_change());
        return {};
    });
}

}  // namespace

// Validating before queueing keeps a bad patch from failing the transaction it would share with
// others. The references to `store` and `patch` stay valid because save blocks until this patch
// has its answer.
std::expected<void, StoreError> save_setting(Store& store, const JsonValue& patch) {
    if (auto valid = validate_preferences(patch); !valid) return valid;
    return preference_saves_of(store.writer_queue())->save(patch, [&store](std::span<const JsonValue* const> patches) {
        return write_preference_patches(store, patches);
    });
}

void publish_settings_change(Store& store) {
    publish_store_change(store, settings_change());
}

}  // namespace quillpost::store
