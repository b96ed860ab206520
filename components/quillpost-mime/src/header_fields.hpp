#pragma once
// Reading the values of header fields. Raw values are unfolded and repaired (see header_words.hpp) before GMime
// decodes them. Internal to the component.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gmime_support.hpp"
#include "shared_names.hpp"

namespace quillpost::mime::detail {

// Header lookup: names compare ignoring ASCII case, the last occurrence counts.
GMimeHeader* find_header(GMimeHeaderList* headers, std::string_view name);
// The decoded, unstructured value of a header, trimmed; empty when absent.
std::string header_text(GMimeHeaderList* headers, std::string_view name);
// Every message identifier of a header in order, without angle brackets.
std::vector<std::string> header_identifiers(GMimeHeaderList* headers, std::string_view name);
// The last identifier of a header, absent when the header yields none.
std::optional<std::string> header_last_identifier(GMimeHeaderList* headers, std::string_view name);
// Every mailbox of an address header, group members in place; mailboxes without an address are left out.
std::vector<Address> header_addresses(GMimeHeaderList* headers, std::string_view name);
// The instant of a date-time header; absent when it is missing or no date-time.
std::optional<DateTime> header_date(GMimeHeaderList* headers, std::string_view name);
// A parameter of a Content-Type or Content-Disposition header, decoded; absent when either is missing.
std::optional<std::string> header_parameter(GMimeHeaderList* headers, std::string_view name,
                                            std::string_view parameter);

// The identifiers of a message-id list such as References: those in angle brackets when there are any (comments
// and quoted words skipped), else the bare words that hold an "@", else a lone bare word.
std::vector<std::string> message_identifiers(std::string_view value);

// The words of a header value, split at ASCII white space.
std::vector<std::string_view> split_words(std::string_view text);

// A date with a 12-hour clock ("06:09:22 PM") rewritten to the 24-hour form that GMime reads; any other value
// unchanged.
std::string twenty_four_hour_date(std::string_view value);

}  // namespace quillpost::mime::detail
