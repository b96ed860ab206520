#pragma once
// Every text of the CalDAV provider and of the DAV client that reaches a user, in one place. Server and library
// texts are never shown. The two stacks read the same documents but name their failures differently.

#include <string_view>

namespace quillpost::dav::texts {

// Multistatus reader, shared by both stacks.
inline constexpr std::string_view kInvalidXml = "Invalid DAV XML";
inline constexpr std::string_view kInvalidAttribute = "Invalid DAV attribute";
inline constexpr std::string_view kXmlExceedsLimits = "DAV XML exceeds limits";
inline constexpr std::string_view kInvalidEntity = "Invalid DAV entity";
inline constexpr std::string_view kIncompleteXml = "Incomplete DAV XML";
inline constexpr std::string_view kExpectedMultistatus = "Expected DAV multistatus";

// Multistatus reader of the CalDAV provider.
inline constexpr std::string_view kCalDavInvalidNamespace = "Invalid DAV namespace";
inline constexpr std::string_view kCalDavDtdForbidden = "DAV DTDs are forbidden";
inline constexpr std::string_view kCalDavResponseLacksHref = "DAV response lacks href";

// Multistatus reader of the DAV client.
inline constexpr std::string_view kDavUnknownNamespace = "Unknown DAV namespace";
inline constexpr std::string_view kDavDtdNotPermitted = "DAV DTDs are not permitted";
inline constexpr std::string_view kDavInvalidNesting = "Invalid DAV XML nesting";
inline constexpr std::string_view kDavInvalidDocument = "Invalid DAV document";
inline constexpr std::string_view kDavMissingHref = "Missing DAV href";

// URL rules.
inline constexpr std::string_view kInvalidCalDavResourceUrl = "Invalid CalDAV resource URL";
inline constexpr std::string_view kCalDavUntrustedUrl = "CalDAV returned an untrusted URL";
inline constexpr std::string_view kInvalidDavUrl = "Invalid DAV URL";
inline constexpr std::string_view kUntrustedDavUrl = "Untrusted DAV URL";

// CalDAV transport.
inline constexpr std::string_view kCalDavLeftOrigin = "CalDAV request left configured origin";
inline constexpr std::string_view kCalDavTooManyRedirects = "Too many CalDAV redirects";
inline constexpr std::string_view kCalDavRedirectLacksLocation = "CalDAV redirect lacks location";
inline constexpr std::string_view kCalDavInvalidRedirect = "Invalid CalDAV redirect";
inline constexpr std::string_view kCalDavRejected = "CalDAV server rejected the request";
inline constexpr std::string_view kCalDavTimedOut = "CalDAV request timed out";
inline constexpr std::string_view kCalDavConnectionFailed = "CalDAV connection failed";

// CalDAV account and discovery.
inline constexpr std::string_view kExpectedCalDavAccount = "Expected CalDAV account";
inline constexpr std::string_view kCalDavUrlRequired = "CalDAV URL is required";
inline constexpr std::string_view kInvalidCalDavUrl = "Invalid CalDAV URL";
inline constexpr std::string_view kCalDavPlainHttpsUrl = "CalDAV needs a plain HTTPS URL without credentials";
inline constexpr std::string_view kNoVeventCalendars = "No VEVENT calendars at the CalDAV URL";
inline constexpr std::string_view kDefaultCalendarName = "Calendar";
inline constexpr std::string_view kCapabilityInvitationResponse = "CalDAV invitation response";
inline constexpr std::string_view kCapabilityFreeBusy = "CalDAV free-busy";
inline constexpr std::string_view kCapabilityScheduling = "CalDAV scheduling has not been verified";

// CalDAV event sync.
inline constexpr std::string_view kResourceOutsideCollection = "CalDAV resource is outside its collection";
inline constexpr std::string_view kResourceLacksEtag = "CalDAV resource lacks ETag";
inline constexpr std::string_view kResourceLacksUsableEtag = "CalDAV resource lacks a usable ETag";
inline constexpr std::string_view kDuplicateOrExcessiveResources = "Duplicate or excessive CalDAV resources";
inline constexpr std::string_view kCouldNotEncodeCheckpoint = "Could not encode CalDAV checkpoint";

// CalDAV event reads and writes.
inline constexpr std::string_view kResourceLacksStrongEtag = "CalDAV resource lacks a strong ETag";
inline constexpr std::string_view kResourceNotUtf8 = "Calendar resource is not UTF-8";
inline constexpr std::string_view kInvalidCalendarResource = "Invalid calendar resource";
inline constexpr std::string_view kResourceHasNoEvent = "Calendar resource has no event";
inline constexpr std::string_view kResourceMixedUids = "Calendar resource contains mixed UIDs";
inline constexpr std::string_view kCalendarUidMismatch = "Calendar UID mismatch";
inline constexpr std::string_view kInvalidResourcePath = "Invalid calendar resource path";

// DAV client of the maker's service.
inline constexpr std::string_view kDavTooManyRedirects = "Too many DAV discovery redirects";
inline constexpr std::string_view kDavRedirectNoDestination = "DAV redirect has no destination";
inline constexpr std::string_view kDavInvalidRedirect = "Invalid DAV redirect";
inline constexpr std::string_view kDavInvalidCollectionPath = "Invalid DAV collection path";
inline constexpr std::string_view kDavUnnamedCollection = "Unnamed collection";
inline constexpr std::string_view kDavItemOutsideCollection = "DAV query returned an item outside the collection";
inline constexpr std::string_view kDavMissingQueryEtag = "Missing DAV query ETag";
inline constexpr std::string_view kDavDuplicateOrExcessive = "Duplicate or excessive DAV resources";
inline constexpr std::string_view kDavSyncTooLarge = "DAV synchronization exceeds 64 MiB";
inline constexpr std::string_view kDavCannotSerializeCheckpoint = "Cannot serialize DAV checkpoint";
inline constexpr std::string_view kDavResourceLacksStrongEtag = "DAV resource lacks a strong ETag";
inline constexpr std::string_view kDavResourceNotUtf8 = "DAV resource is not UTF-8";
inline constexpr std::string_view kDavRejected = "DAV server rejected the request";
inline constexpr std::string_view kDavTimedOut = "DAV request timed out";
inline constexpr std::string_view kDavConnectionFailed = "DAV connection failed";

}  // namespace quillpost::dav::texts
