#include "quillpost/contracts/model/drive_options.hpp"

#include "quillpost/contracts/json/encoding.hpp"

namespace quillpost::contracts {

JsonValue drive_save_options_to_json(const DriveOptions& options) {
    // The writer's text of a record always parses.
    return *json::parse_json_value(json::write_json(options));
}

}  // namespace quillpost::contracts
