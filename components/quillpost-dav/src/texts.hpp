/*
 * Holds the user-visible messages as compile-time pairs of a key and an English wording, which the
 * DAV code hands to error makers such as contracts::protocol_error. Each key is the constant's
 * name with "dav." in place of the leading k, so the two are renamed together. The provider tests
 * compare the English wording literally, so a reworded text needs its expectations changed as
 * well. The constants are inline, so that the header can be included from several sources and
 * still define each text once.
 */
#pragma once
// Every text of the CalDAV provider and of the DAV client that reaches a user, in one place. Server and library
// texts are never shown. The two stacks read the same documents but name their failures differently.

#include <string_view>

#include "quillpost/contracts/user_text.hpp"

namespace quillpost::dav::texts {

// Multistatus reader, shared by both stacks.
inline constexpr contracts::Text kInvalidXml{"dav.InvalidXml", "Invalid DAV XML"};
inline constexpr contracts::Text kInvalidAttribute{"dav.InvalidAttribute", "Invalid DAV attribute"};
inline constexpr contracts::Text kXmlExceedsLimits{"dav.XmlExceedsLimits", "DAV XML exceeds limits"};
inline constexpr contracts::Text kInvalidEntity{"dav.InvalidEntity", "Invalid DAV entity"};
inline constexpr contracts::Text kIncompleteXml{"dav.IncompleteXml", "Incomplete DAV XML"};
inline constexpr contracts::Text kExpectedMultistatus{"dav.ExpectedMultistatus", "Expected DAV multistatus"};

// Multistatus reader of the CalDAV provider.
inline constexpr contracts::Text kCalDavInvalidNamespace{"dav.CalDavInvalidNamespace", "Invalid DAV namespace"};
// The same refusal as kDavDtdNotPermitted below, worded for the other stack; the two have separate
// keys, so a change to one leaves the other as it is.
inline constexpr contracts::Text kCalDavDtdForbidden{"dav.CalDavDtdForbidden", "DAV DTDs are forbidden"};
inline constexpr contracts::Text kCalDavResponseLacksHref{"dav.CalDavResponseLacksHref", "DAV response lacks href"};

// Multistatus reader of the DAV client.
inline constexpr contracts::Text kDavUnknownNamespace{"dav.DavUnknownNamespace", "Unknown DAV namespace"};
inline constexpr contracts::Text kDavDtdNotPermitted{"dav.DavDtdNotPermitted", "DAV DTDs are not permitted"};
inline constexpr contracts::Text kDavInvalidNesting{"dav.DavInvalidNesting", "Invalid DAV XML nesting"};
inline constexpr contracts::Text kDavInvalidDocument{"dav.DavInvalidDocument", "Invalid DAV document"};
inline constexpr contracts::Text kDavMissingHref{"dav.DavMissingHref", "Missing DAV href"};

// URL rules.
inline constexpr contracts::Text kInvalidCalDavResourceUrl{"dav.InvalidCalDavResourceUrl",
                                                           "Invalid CalDAV resource URL"};
// Given by resolve_caldav_url for an address that parses but is not HTTPS, leaves the base's
// origin, carries a user name, password, query or fragment, or holds a refused escape in its path.
inline constexpr contracts::Text kCalDavUntrustedUrl{"dav.CalDavUntrustedUrl", "CalDAV returned an untrusted URL"};
// Given by resolve_dav_url when the href does not parse against the API URL; one that parses and
// then breaks a trust rule gets kUntrustedDavUrl.
inline constexpr contracts::Text kInvalidDavUrl{"dav.InvalidDavUrl", "Invalid DAV URL"};
inline constexpr contracts::Text kUntrustedDavUrl{"dav.UntrustedDavUrl", "Untrusted DAV URL"};

// CalDAV transport.
inline constexpr contracts::Text kCalDavLeftOrigin{"dav.CalDavLeftOrigin", "CalDAV request left configured origin"};
inline constexpr contracts::Text kCalDavTooManyRedirects{"dav.CalDavTooManyRedirects", "Too many CalDAV redirects"};
inline constexpr contracts::Text kCalDavRedirectLacksLocation{"dav.CalDavRedirectLacksLocation",
                                                              "CalDAV redirect lacks location"};
inline constexpr contracts::Text kCalDavInvalidRedirect{"dav.CalDavInvalidRedirect", "Invalid CalDAV redirect"};
inline constexpr contracts::Text kCalDavRejected{"dav.CalDavRejected", "CalDAV server rejected the request"};
inline constexpr contracts::Text kCalDavTimedOut{"dav.CalDavTimedOut", "CalDAV request timed out"};
inline constexpr contracts::Text kCalDavConnectionFailed{"dav.CalDavConnectionFailed", "CalDAV connection failed"};

// CalDAV account and discovery.
inline constexpr contracts::Text kExpectedCalDavAccount{"dav.ExpectedCalDavAccount", "Expected CalDAV account"};
// The connection check answers this for settings of the right account kind that have no CalDAV
// endpoint at all.
inline constexpr contracts::Text kCalDavUrlRequired{"dav.CalDavUrlRequired", "CalDAV URL is required"};
// For an endpoint that is no URL, such as "not a url"; one that parses but has a refused part gets
// kCalDavPlainHttpsUrl.
inline constexpr contracts::Text kInvalidCalDavUrl{"dav.InvalidCalDavUrl", "Invalid CalDAV URL"};
// Covers four cases with one text: plain HTTP, a query, a fragment (even an empty one after a bare
// #) and a user name or password in the URL.
inline constexpr contracts::Text kCalDavPlainHttpsUrl{"dav.CalDavPlainHttpsUrl",
                                                      "CalDAV needs a plain HTTPS URL without credentials"};
// The answer for a server whose collections hold tasks only; the connection check fails with it
// instead of signing in to an empty calendar list.
inline constexpr contracts::Text kNoVeventCalendars{"dav.NoVeventCalendars", "No VEVENT calendars at the CalDAV URL"};
inline constexpr contracts::Text kDefaultCalendarName{"dav.DefaultCalendarName", "Calendar"};
// Worded as the name of a capability and not as a sentence, because it names what the provider
// does not support; the free-busy text below follows the same form.
inline constexpr contracts::Text kCapabilityInvitationResponse{"dav.CapabilityInvitationResponse",
                                                               "CalDAV invitation response"};
inline constexpr contracts::Text kCapabilityFreeBusy{"dav.CapabilityFreeBusy", "CalDAV free-busy"};
// Answers a write or a delete that asks for scheduling; the same calls without that request go
// through to the server.
inline constexpr contracts::Text kCapabilityScheduling{"dav.CapabilityScheduling",
                                                       "CalDAV scheduling has not been verified"};

// CalDAV event sync.
inline constexpr contracts::Text kResourceOutsideCollection{"dav.ResourceOutsideCollection",
                                                            "CalDAV resource is outside its collection"};
// For a listed resource with no getetag property at all. It is attached to the skipped resource
// and does not end the synchronisation.
inline constexpr contracts::Text kResourceLacksEtag{"dav.ResourceLacksEtag", "CalDAV resource lacks ETag"};
// For a getetag that is present but that normalize_report_etag cannot turn into a tag to track;
// the resource is skipped just as one without a tag is.
inline constexpr contracts::Text kResourceLacksUsableEtag{"dav.ResourceLacksUsableEtag",
                                                          "CalDAV resource lacks a usable ETag"};
// One text for two cases, a URL that already has a tag in the plan and a listing longer than
// kMaxCalendarResources; unlike a missing tag, either ends the plan.
inline constexpr contracts::Text kDuplicateOrExcessiveResources{"dav.DuplicateOrExcessiveResources",
                                                                "Duplicate or excessive CalDAV resources"};
inline constexpr contracts::Text kCouldNotEncodeCheckpoint{"dav.CouldNotEncodeCheckpoint",
                                                           "Could not encode CalDAV checkpoint"};

// CalDAV event reads and writes.
inline constexpr contracts::Text kResourceLacksStrongEtag{"dav.ResourceLacksStrongEtag",
                                                          "CalDAV resource lacks a strong ETag"};
inline constexpr contracts::Text kResourceNotUtf8{"dav.ResourceNotUtf8", "Calendar resource is not UTF-8"};
// Reported for a stored resource that is cut off, which is then skipped, and also returned for a
// write whose body is no complete calendar.
inline constexpr contracts::Text kInvalidCalendarResource{"dav.InvalidCalendarResource", "Invalid calendar resource"};
inline constexpr contracts::Text kInvalidResourcePath{"dav.InvalidResourcePath", "Invalid calendar resource path"};

// DAV client of the maker's service.
inline constexpr contracts::Text kDavTooManyRedirects{"dav.DavTooManyRedirects", "Too many DAV discovery redirects"};
inline constexpr contracts::Text kDavRedirectNoDestination{"dav.DavRedirectNoDestination",
                                                           "DAV redirect has no destination"};
inline constexpr contracts::Text kDavInvalidRedirect{"dav.DavInvalidRedirect", "Invalid DAV redirect"};
inline constexpr contracts::Text kDavItemOutsideCollection{"dav.DavItemOutsideCollection",
                                                           "DAV query returned an item outside the collection"};
inline constexpr contracts::Text kDavMissingQueryEtag{"dav.DavMissingQueryEtag", "Missing DAV query ETag"};
inline constexpr contracts::Text kDavDuplicateOrExcessive{"dav.DavDuplicateOrExcessive",
                                                          "Duplicate or excessive DAV resources"};
// The limit is spelled out in the wording, so the text has to change together with the limit it
// names.
inline constexpr contracts::Text kDavSyncTooLarge{"dav.DavSyncTooLarge", "DAV synchronization exceeds 64 MiB"};
inline constexpr contracts::Text kDavCannotSerializeCheckpoint{"dav.DavCannotSerializeCheckpoint",
                                                               "Cannot serialize DAV checkpoint"};
inline constexpr contracts::Text kDavResourceLacksStrongEtag{"dav.DavResourceLacksStrongEtag",
                                                             "DAV resource lacks a strong ETag"};
inline constexpr contracts::Text kDavResourceNotUtf8{"dav.DavResourceNotUtf8", "DAV resource is not UTF-8"};
inline constexpr contracts::Text kDavRejected{"dav.DavRejected", "DAV server rejected the request"};
inline constexpr contracts::Text kDavTimedOut{"dav.DavTimedOut", "DAV request timed out"};
inline constexpr contracts::Text kDavConnectionFailed{"dav.DavConnectionFailed", "DAV connection failed"};

}  // namespace quillpost::dav::texts
