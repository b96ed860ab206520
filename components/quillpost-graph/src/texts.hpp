#pragma once
// The user-facing texts of the Microsoft Graph provider, each once.

#include <string_view>

namespace quillpost::graph::texts {

// The one text of every structural check of a Graph answer, link or stored cursor.
inline constexpr std::string_view kInvalidGraphResponse = "Invalid Microsoft Graph response or continuation";
// The capability text of every operation that Graph mail does not offer here, in both modes.
inline constexpr std::string_view kReadOnlyMigrationSource = "Read-only Microsoft migration source";

inline constexpr std::string_view kRequestFailed = "Microsoft request failed";
inline constexpr std::string_view kResponseInterrupted = "Microsoft response interrupted";
inline constexpr std::string_view kTemporarilyUnavailable = "Microsoft is temporarily unavailable";
// Followed by the status number, then ", " and Graph's error code when it sent a readable one, then ")".
inline constexpr std::string_view kRejectedRequest = "Microsoft Graph rejected the request (HTTP ";

}  // namespace quillpost::graph::texts
