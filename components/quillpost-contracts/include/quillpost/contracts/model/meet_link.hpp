#pragma once
#include <optional>
#include <string>

#include "quillpost/contracts/json/traits.hpp"

namespace quillpost::contracts {

enum class MeetProvider {
    Ruzuvir,  // the maker's own meeting service
    Other,
};
QUILLPOST_ENUM(MeetProvider, Ruzuvir, Other)
QUILLPOST_MODULE(MeetProvider, "quillpost_contracts::model")

// The online meeting attached to an event.
struct MeetLink {
    MeetProvider provider{};
    std::string url;
    std::optional<std::string> room_id;
    friend bool operator==(const MeetLink&, const MeetLink&) = default;
};
QUILLPOST_RECORD(MeetLink, (provider, url, room_id))
QUILLPOST_MODULE(MeetLink, "quillpost_contracts::model")

}  // namespace quillpost::contracts
