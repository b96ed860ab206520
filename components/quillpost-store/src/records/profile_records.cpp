/*
 * Builds the keys and JSON texts of small settings records and checks the profiles and account
 * orders that arrive as JSON values. A creation token passes through two writes:
 * reserve_creation_token inserts a record without an id, and complete_creation_record later fills
 * the id in under the same key. Shared values are read in two stages, first the shape, which fails
 * as Json, then the rules on their contents, which fail as Invalid. Nothing here opens a
 * transaction, and no state is kept between calls.
 */
#include "records/profile_records.hpp"

#include <algorithm>
#include <set>

#include "json_columns.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/profile_catalogue.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/store/texts.hpp"

namespace quillpost::store::records {
namespace {

constexpr std::size_t kMaxProfileNameCharacters = 128;
constexpr std::size_t kMaxSharedAccounts = 256;

using contracts::text::is_control;
using contracts::text::is_white_space;

// The code points of a UTF-8 text; none when it is not UTF-8.
std::optional<std::u32string> code_points(std::string_view text) {
    // The first byte gives the length and its own low bits, and each following byte adds six more.
    // The bytes C3 A9 give length 2, start c at 3 and end as (3 << 6) | 0x29, which is 0xE9.
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
        // Length 0 marks a byte that cannot start a character, such as 0x80 to 0xBF. The size test
        // comes before the inner loop, which would otherwise read past the end of a cut-off text.
        if (len == 0 || i + len > text.size()) return std::nullopt;
        char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
        for (std::size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if ((b & 0xC0) != 0x80) return std::nullopt;
            c = (c << 6) | (b & 0x3F);
        }
        out += c;
        i += len;
    }
    return out;
}

bool is_valid_profile_name(std::string_view name) {
    const auto points = code_points(name);
    // The limit counts code points and not bytes, so 128 two-byte letters (256 bytes) still fit.
    // Emptiness is ruled out here because front() and back() below need at least one element.
    if (!points || points->empty() || points->size() > kMaxProfileNameCharacters) return false;
    if (is_white_space(points->front()) || is_white_space(points->back())) return false;
    return std::ranges::none_of(*points, is_control);
}

bool distinct_uuid_list(const std::vector<std::string>& ids) {
    if (ids.size() > kMaxSharedAccounts || any_breaks_uuid_v4_text(ids)) return false;
    // The UUID rule admits lower case only, so one id has one spelling and comparing bytes is
    // enough to find duplicates. An empty list passes. The set holds views into ids and copies no
    // text.
    return std::set<std::string_view>(ids.begin(), ids.end()).size() == ids.size();
}

}  // namespace

// The calendar is part of the key, so the same token can be reserved once in each calendar.
std::string creation_setting_key(LocalId calendar_id, std::string_view token) {
    return "internal.event_creation." + calendar_id.to_string() + "." + std::string(token);
}

std::string profile_setup_setting_key(std::string_view request_id) {
    return "internal.account_profile.setup." + std::string(request_id);
}

std::string portable_profile_key(std::string_view portable_identity) {
    return "profile/" + std::string(portable_identity);
}

std::string serialize_creation_record(const Creation& creation) {
    return encode_json_column(creation);
}

std::expected<Creation, StoreError> deserialize_creation_record(std::string_view text) {
    return decode_json_column<Creation>(text);
}

std::expected<void, StoreError> reserve_creation_token(sqlite3& db, std::string_view key, const DateTime& now) {
    // Dropping the fraction first means that the year is tested on exactly the value that is
    // stored.
    const DateTime stamp = DateTime::from_unix(now.unix_seconds());
    // The stamp must have the plain four-digit-year form that every reader of the record accepts.
    const std::int32_t year = stamp.civil().year;
    if (year < 0 || year > 9999) {
        return std::unexpected(StoreError::invalid(texts::kInvalidCreationTime));
    }
    const std::string value = serialize_creation_record(Creation{stamp, std::nullopt});
    auto inserted = run_statement(db, "INSERT INTO settings(key,value_json) VALUES(?1,?2)", {key, value});
    if (!inserted) return std::unexpected(StoreError(std::move(inserted.error())));
    return {};
}

// The read and the write are separate statements, so the caller's transaction has to span both for
// the id to be set only once.
std::expected<bool, StoreError> complete_creation_record(sqlite3& db, std::string_view key, LocalId event_id) {
    auto text = query_value<std::string>(db, "SELECT value_json FROM settings WHERE key=?1", {key});
    if (!text) return std::unexpected(StoreError(std::move(text.error())));
    auto creation = deserialize_creation_record(*text);
    if (!creation) return std::unexpected(std::move(creation.error()));
    // The first id wins: a repeated call leaves the record alone, even when event_id equals the
    // stored one.
    if (creation->id) return false;
    creation->id = event_id;
    const std::string value = serialize_creation_record(*creation);
    auto updated = run_statement(db, "UPDATE settings SET value_json=?1 WHERE key=?2", {value, key});
    if (!updated) return std::unexpected(StoreError(std::move(updated.error())));
    return true;
}

std::string serialize_profile_setup_record(LocalId account, LocalId profile, const NewAccountProfile& intent) {
    return encode_json_column(ProfileSetupRecord{account, profile, intent});
}

std::expected<ProfileSetupRecord, StoreError> deserialize_profile_setup_record(std::string_view text) {
    return decode_json_column<ProfileSetupRecord>(text);
}

std::expected<NewAccountProfile, StoreError> deserialize_new_account_profile(const contracts::JsonValue& value) {
    auto read = contracts::json::read_json_value<NewAccountProfile>(value);
    if (!read) return std::unexpected(StoreError::json(read.error().message()));
    return std::move(*read);
}

std::expected<LocalId, StoreError> reusable_setup_profile(const ProfileSetupRecord& record, LocalId account,
                                                          const NewAccountProfile& intent) {
    // The comparison covers the whole request, so a retry with edited choices is refused rather
    // than given the profile recorded for the earlier ones.
    if (record.account != account || record.intent != intent) {
        return std::unexpected(StoreError::conflict(texts::kProfileRequestChanged));
    }
    return record.profile;
}

std::string optional_local_id_to_json(std::optional<LocalId> id) {
    return encode_json_column(id);
}

contracts::JsonValue portable_profile_to_value(std::string_view name, std::string_view icon, std::string_view colour,
                                               std::vector<std::string> accounts) {
    // Writes the fields as given; the rules are applied by read_portable_profile when a value is
    // read.
    return contracts::json::to_json_value(
        PortableProfile{std::string(name), std::string(icon), std::string(colour), std::move(accounts)});
}

std::expected<PortableProfile, StoreError> read_portable_profile(const contracts::JsonValue& value) {
    auto read = contracts::json::read_json_value<PortableProfile>(value);
    if (!read) return std::unexpected(StoreError::json(read.error().message()));
    if (!is_valid_profile_name(read->name) || !contracts::is_profile_icon(read->icon) ||
        !contracts::is_palette_colour(read->colour) || !distinct_uuid_list(read->accounts)) {
        return std::unexpected(StoreError::invalid(texts::kInvalidSharedProfile));
    }
    return std::move(*read);
}

std::expected<std::vector<std::string>, StoreError> read_shared_account_order(const contracts::JsonValue& value) {
    auto read = contracts::json::read_json_value<std::vector<std::string>>(value);
    if (!read) return std::unexpected(StoreError::json(read.error().message()));
    if (!distinct_uuid_list(*read)) {
        return std::unexpected(StoreError::invalid(texts::kInvalidSharedAccountOrder));
    }
    return std::move(*read);
}

bool is_uuid_v4_text(std::string_view text) noexcept {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (i == 14) {
            if (c != '4') return false;
        } else if (i == 19) {
            // The upper two bits of this digit are fixed at binary 10, which leaves the values 8
            // to 11, written 8, 9, a and b.
            if (c != '8' && c != '9' && c != 'a' && c != 'b') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

bool any_breaks_uuid_v4_text(std::span<const std::string> texts) noexcept {
    for (const std::string& text : texts) {
        if (!is_uuid_v4_text(text)) return true;
    }
    return false;
}

}  // namespace quillpost::store::records
