/*
 * Gives the texts as compile-time string views over string literals, so they can be passed around
 * and kept without a copy or a lifetime concern; being inline, each one is a single object across
 * all the sources that include the header.
 */
#pragma once
// Fixed texts of the Google calendar, contacts and tasks facets.

#include <string_view>

namespace quillpost::gmail::texts {

inline constexpr std::string_view kInvalidCalendarTimezone = "Invalid Google calendar timezone";
inline constexpr std::string_view kFreeBusyNotEnabled = "Google free/busy is not enabled";
inline constexpr std::string_view kExternalMeetingLinks = "Importing external meeting links into Google Calendar";
inline constexpr std::string_view kCalendarUidMismatch = "Calendar UID mismatch";
inline constexpr std::string_view kGoogleContactsBookName = "Google Contacts";
inline constexpr std::string_view kContactUidMismatch = "Contact UID mismatch";
inline constexpr std::string_view kTaskUidMismatch = "Task UID mismatch";
inline constexpr std::string_view kDirectorySearch = "Google directory search";

}  // namespace quillpost::gmail::texts
