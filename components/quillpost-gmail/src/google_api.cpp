/*
 * Maps each Google service to the base path its requests start from, with "/" for a value outside
 * the enum.
 */
#include "google_api.hpp"

namespace quillpost::gmail {

std::string_view google_api_base_path(GoogleApi api) noexcept {
    switch (api) {
        case GoogleApi::Gmail: return "/gmail/v1/users/me/";
        case GoogleApi::Calendar: return "/calendar/v3/";
        case GoogleApi::People: return "/v1/";
        case GoogleApi::Tasks: return "/tasks/v1/";
    }
    return "/";
}

}  // namespace quillpost::gmail
