#pragma once
// The answers of commands whose records belong to the bridge alone: no lower layer hands them on. Light header.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/json/traits.hpp"

namespace quillpost::ipc {

// Where one part of a message was written as a local file ("messages.part").
struct PartPath {
    std::string path;
    friend bool operator==(const PartPath&, const PartPath&) = default;
};
QUILLPOST_RECORD(PartPath, (path))

// The state of the desktop's search index ("ossearch.status"). This build has no desktop-search integration, so
// the command always answers an error; the record is what the page's bindings are given.
struct OsSearchStatus {
    std::uint32_t indexed = 0;
    std::uint32_t pending = 0;
    std::optional<contracts::DateTime> last_run;
    friend bool operator==(const OsSearchStatus&, const OsSearchStatus&) = default;
};
QUILLPOST_RECORD(OsSearchStatus, (indexed, pending, last_run))

}  // namespace quillpost::ipc
