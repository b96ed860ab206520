/*
 * Reads, writes, validates and merges snapshots of the shared configuration: a version and a map
 * of records, each with a counter, a device and a value. Text is scanned for its nesting depth,
 * parsed into strict forms and turned into registers; this alone does not check what the records
 * mean. Validation does that, and merging runs it on the incoming snapshot and again on the
 * result. Between two records of one key the higher counter wins, and the device decides a tie, so
 * the outcome does not depend on which side merges.
 */
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/store/preferences.hpp"
#include "quillpost/store/shared_configuration.hpp"
#include "shared_configuration/snapshot_records.hpp"
#include "quillpost/store/texts.hpp"
#include "records/profile_records.hpp"

namespace quillpost::store {
namespace {

using contracts::JsonValue;
using Result = std::expected<void, StoreError>;

// Whole numbers below this bound are exact in a double, so counters survive JSON readers that hold
// numbers that way.
constexpr std::int64_t kCounterBound = 9007199254740992;  // 2^53
constexpr std::string_view kAccountPrefix = "account/";
constexpr std::string_view kDeletedPrefix = "deleted/";
constexpr std::string_view kProfilePrefix = "profile/";
constexpr std::string_view kProfileDeletedPrefix = "profile_deleted/";
constexpr std::string_view kPreferencePrefix = "preference/";

// The UUID that ends a key of `prefix` exactly.
bool names_uuid(std::string_view key, std::string_view prefix) {
    // For "account/" the key must be 8 + 36 = 44 characters long. The length is tested first, so
    // nothing may follow the UUID.
    return key.size() == prefix.size() + 36 && key.starts_with(prefix) &&
           records::is_uuid_v4_text(key.substr(prefix.size()));
}

// Of two registers of one key: whether `a` is newer than `b`.
bool newer(const Register& a, const Register& b) {
    if (a.counter != b.counter) return a.counter > b.counter;
    // The device text is compared only to break a tie in the same way everywhere; it says nothing
    // about time. With equal counter and device neither register is newer, so callers handle that
    // case themselves.
    return a.device > b.device;
}

// Checks profiles and their removals together, since a profile counts as live only while the
// snapshot has no removal for the same UUID. Both kinds of record need version 2.
[[nodiscard]] Result validate_profiles(const Snapshot& snapshot) {
    std::size_t live = 0;
    for (const auto& [key, record] : snapshot.records) {
        // The two prefixes cannot be confused: they differ at the eighth character, '/' against
        // '_'.
        if (key.starts_with(kProfilePrefix)) {
            if (snapshot.version < 2 || !names_uuid(key, kProfilePrefix)) {
                return std::unexpected(StoreError::invalid(texts::kInvalidPortableProfileId));
            }
            if (auto profile = records::read_portable_profile(record.value); !profile) {
                return std::unexpected(std::move(profile.error()));
            }
            const std::string removal = std::string(kProfileDeletedPrefix) + key.substr(kProfilePrefix.size());
            if (!snapshot.records.contains(removal)) ++live;
        } else if (key.starts_with(kProfileDeletedPrefix)) {
            if (snapshot.version < 2 || !names_uuid(key, kProfileDeletedPrefix) || record.value != JsonValue(true)) {
                return std::unexpected(StoreError::invalid(texts::kInvalidSharedProfileRemoval));
            }
        }
    }
    // Removed profiles do not count towards this limit, though their records still count towards
    // the limit on all records.
    if (live > kMaxLiveSharedProfiles) return std::unexpected(StoreError::invalid(texts::kTooManyLiveProfiles));
    return {};
}

// Checks the revision first, then the value by the kind of key. A key of no known kind is refused,
// not ignored.
[[nodiscard]] Result validate_record(std::string_view key, const Register& record) {
    if (record.counter < 0 || record.counter >= kCounterBound || !records::is_uuid_v4_text(record.device)) {
        return std::unexpected(StoreError::invalid(texts::kInvalidConfigurationRevision));
    }
    if (key == records::kSharedAccountOrderKey) {
        auto order = contracts::json::read_json_value<std::vector<std::string>>(record.value);
        if (!order) return std::unexpected(StoreError::json(order.error().message()));
        if (auto valid = records::read_shared_account_order(record.value); !valid) {
            return std::unexpected(std::move(valid.error()));
        }
        return {};
    }
    if (key.size() == 5 || key.size() < 8) {
        return std::unexpected(StoreError::invalid(texts::kUnknownSharedConfigurationField));
    }
    if (key.starts_with(kAccountPrefix)) {
        if (!names_uuid(key, kAccountPrefix))
            return std::unexpected(StoreError::invalid(texts::kInvalidPortableAccountId));
        if (auto account = decode_shared_account(record.value); !account) {
            return std::unexpected(std::move(account.error()));
        }
        return {};
    }
    if (key.starts_with(kDeletedPrefix)) {
        if (!names_uuid(key, kDeletedPrefix) || record.value != JsonValue(true)) {
            return std::unexpected(StoreError::invalid(texts::kInvalidAccountRemovalRecord));
        }
        return {};
    }
    // These were already checked by validate_profiles, which validate_shared_configuration runs
    // before this function.
    if (key.starts_with(kProfilePrefix) || key.starts_with(kProfileDeletedPrefix)) return {};
    if (key.starts_with(kPreferencePrefix)) {
        JsonValue::Object preference;
        // The preference is wrapped in an object with one member, so that the check for a whole
        // set of preferences can judge it alone.
        preference.emplace(std::string(key.substr(kPreferencePrefix.size())), record.value);
        return validate_shared_preferences(JsonValue(std::move(preference)));
    }
    return std::unexpected(StoreError::invalid(texts::kUnknownSharedConfigurationField));
}

// The two forms a snapshot is read in: each declared once, read by the shared strict reader (objects with exactly
// these members, each once and in any order, or arrays of the values in this order).
struct RegisterForm {
    std::int64_t counter = 0;
    std::string device;
    JsonValue value;
};
struct SnapshotForm {
    std::uint32_t version = 0;
    std::map<std::string, RegisterForm> records;
};
// The member lists must match the structs above: they fix the accepted names and, for the array
// form, the order of the values.
QUILLPOST_RECORD(RegisterForm, (counter, device, value))
QUILLPOST_RECORD(SnapshotForm, (version, records))

}  // namespace
}  // namespace quillpost::store

// A specialisation has to be declared in a namespace that encloses the template, hence the break
// in the unnamed namespace. It also has to stand before the first read of the form further down.
template <>
struct quillpost::contracts::json::RecordTraits<quillpost::store::RegisterForm> {
    static constexpr bool refuses_unknown_keys = true;
};
template <>
struct quillpost::contracts::json::RecordTraits<quillpost::store::SnapshotForm> {
    static constexpr bool refuses_unknown_keys = true;
};

namespace quillpost::store {
namespace {

// Whether the document nests objects and arrays deeper than `limit` levels (the outermost counting as the first).
// Strings are skipped with their escapes; the text need not be valid JSON.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                // Skips the character after a backslash, so an escaped quote does not end the
                // string. A backslash at the very end just finishes the loop.
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            // With a limit of 2, [[1]] passes and [[[ is refused at its third bracket, without
            // reading on.
            if (++depth > limit) return true;
        } else if ((c == '}' || c == ']') && depth > 0) {
            // A stray closing bracket at depth 0 is ignored; counting it would wrap the unsigned
            // depth around to a huge number.
            --depth;
        }
    }
    return false;
}

// Moves the devices and values out of the forms, which are of no use afterwards. The keys are
// copied, since those of a map are const.
std::map<std::string, Register, std::less<>> registers_of(std::map<std::string, RegisterForm>&& forms) {
    std::map<std::string, Register, std::less<>> records;
    for (auto& [key, form] : forms)
        records.emplace(key, Register{form.counter, std::move(form.device), std::move(form.value)});
    return records;
}

}  // namespace

std::expected<std::map<std::string, Register, std::less<>>, StoreError> parse_configuration_snapshot(
    std::string_view records) {
    // This text is only the records object, which sits one level down in a full snapshot, so it
    // gets one level less. The scan runs before the parser, which therefore never sees text that
    // is too deep.
    if (nests_deeper_than(records, kMaxSnapshotDepth - 1)) return std::unexpected(StoreError::json("too deep"));
    auto read = contracts::json::read_json_text<std::map<std::string, RegisterForm>>(records);
    if (!read) return std::unexpected(StoreError::json(read.error().message()));
    return registers_of(std::move(*read));
}

std::expected<Snapshot, StoreError> decode_snapshot(std::string_view text) {
    if (nests_deeper_than(text, kMaxSnapshotDepth)) return std::unexpected(StoreError::json("too deep"));
    auto read = contracts::json::read_json_text<SnapshotForm>(text);
    if (!read) return std::unexpected(StoreError::json(read.error().message()));
    return Snapshot{read->version, registers_of(std::move(read->records))};
}

// The result also serves validation, which measures the size limit on exactly this text.
std::expected<std::string, StoreError> encode_snapshot(const Snapshot& snapshot) {
    JsonValue::Object records;
    for (const auto& [key, record] : snapshot.records) {
        JsonValue::Object entry;
        entry.emplace("counter", JsonValue(record.counter));
        entry.emplace("device", JsonValue(record.device));
        entry.emplace("value", record.value);
        records.emplace(key, JsonValue(std::move(entry)));
    }
    JsonValue::Object document;
    document.emplace("records", JsonValue(std::move(records)));
    document.emplace("version", JsonValue(snapshot.version));
    return contracts::json::write_json(JsonValue(std::move(document)));
}

// The cheap tests on version and number of records come first, so a snapshot with too many records
// is refused before it is encoded.
std::expected<void, StoreError> validate_shared_configuration(const Snapshot& snapshot) {
    if (snapshot.version != 1 && snapshot.version != 2) {
        return std::unexpected(StoreError::invalid(texts::kConfigurationNeedsNewerVersion));
    }
    std::size_t accounts = 0;
    // Accounts that also have a removal record are counted here, unlike removed profiles in the
    // limit on live ones.
    for (const auto& [key, record] : snapshot.records) accounts += key.starts_with(kAccountPrefix) ? 1 : 0;
    if (snapshot.records.size() > kMaxSharedRecords || accounts > kMaxSharedAccountRecords) {
        return std::unexpected(StoreError::invalid(texts::kSharedConfigurationTooLarge));
    }
    auto encoded = encode_snapshot(snapshot);
    if (!encoded) return std::unexpected(std::move(encoded.error()));
    if (encoded->size() > kMaxSharedDocumentBytes) {
        return std::unexpected(StoreError::invalid(texts::kSharedConfigurationTooLarge));
    }
    if (auto profiles = validate_profiles(snapshot); !profiles) return profiles;
    for (const auto& [key, record] : snapshot.records) {
        if (auto valid = validate_record(key, record); !valid) return valid;
    }
    return {};
}

// Either the whole merge takes effect or local stays as it was: all work happens on a copy that
// replaces local at the very end.
std::expected<void, StoreError> merge_configuration_records(Snapshot& local, const Snapshot& incoming) {
    if (auto valid = validate_shared_configuration(incoming); !valid) return valid;
    Snapshot merged = local;
    merged.version = std::max(local.version, incoming.version);
    for (const auto& [key, theirs] : incoming.records) {
        auto found = merged.records.find(key);
        if (found == merged.records.end()) {
            merged.records.emplace(key, theirs);
            continue;
        }
        Register& ours = found->second;
        // Tested before the revisions are compared, so a differing identity is a conflict even if
        // the incoming record is the older one and would have lost.
        if (key.starts_with(kAccountPrefix) && shared_account_identity(ours.value) != shared_account_identity(theirs.value)) {
            return std::unexpected(StoreError::conflict(texts::kSharedServerIdentityChanged));
        }
        // One device gives a counter value to one state of a key. The same revision with two
        // different values therefore has no winner and is an error.
        if (ours.counter == theirs.counter && ours.device == theirs.device) {
            if (ours.value != theirs.value) {
                return std::unexpected(StoreError::conflict(texts::kConflictingConfigurationRecords));
            }
            continue;
        }
        // Ours at counter 4 gives way to theirs at 5; ours at 6 stays.
        if (newer(theirs, ours)) ours = theirs;
    }
    // Two valid snapshots can still exceed a limit together, for instance when each brings
    // different accounts.
    if (auto valid = validate_shared_configuration(merged); !valid) return valid;
    local = std::move(merged);
    return {};
}

// True when the snapshot holds each given record in the same or a newer revision. Records found
// only in the snapshot do not matter, and an empty map is superseded by any snapshot. A missing
// key, an older revision, or the same revision with another value makes it false.
bool snapshot_supersedes(const Snapshot& a, const std::map<std::string, Register, std::less<>>& records) {
    for (const auto& [key, theirs] : records) {
        auto found = a.records.find(key);
        if (found == a.records.end()) return false;
        const Register& ours = found->second;
        if (ours.counter == theirs.counter && ours.device == theirs.device) {
            if (ours.value != theirs.value) return false;
            continue;
        }
        if (!newer(ours, theirs)) return false;
    }
    return true;
}

bool is_canonical_uuid_v4(std::string_view text) noexcept {
    return records::is_uuid_v4_text(text);
}

}  // namespace quillpost::store
