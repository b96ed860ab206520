#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/json_value.hpp"

namespace quillpost::contracts {

// The options and progress of a job that saves messages to a drive folder, kept as the job's JSON options and
// rewritten as the job advances. Stored with its keys in ascending order; all five are required on reading.
struct DriveOptions {
    std::vector<LocalId> ids;  // the messages to save
    std::string folder_id;     // the drive service's identifier of the target folder, not a LocalId
    std::uint64_t completed = 0;
    std::uint32_t duplicates = 0;
    std::vector<std::optional<std::string>> errors;  // an entry may be none
    friend bool operator==(const DriveOptions&, const DriveOptions&) = default;
};
QUILLPOST_RECORD(DriveOptions, (ids, folder_id, completed, duplicates, errors))

// The job's options as a JSON value object, whose members are kept in ascending key order.
[[nodiscard]] JsonValue drive_save_options_to_json(const DriveOptions& options);

}  // namespace quillpost::contracts

template <>
struct quillpost::contracts::json::RecordTraits<quillpost::contracts::DriveOptions> {
    static constexpr bool refuses_unknown_keys = false;
    static constexpr bool write_sorted = true;
    static constexpr std::array<std::string_view, 0> defaulted_fields{};
};
