#pragma once
// The items of FETCH responses that the provider reads, and the readings of flags and INTERNALDATE.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/response.hpp"
#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/model/flags.hpp"
#include "quillpost/contracts/provider/result.hpp"

namespace quillpost::imap {

// The English month abbreviations of IMAP dates (INTERNALDATE, SEARCH SINCE).
inline constexpr std::array<std::string_view, 12> kMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct FetchItems {
    std::optional<std::uint32_t> uid;
    std::optional<std::vector<std::string>> flags;  // the FLAGS list as sent
    std::optional<std::string> internal_date;       // the first INTERNALDATE
    std::optional<std::uint64_t> size;              // RFC822.SIZE
    std::optional<std::string> header;              // the first BODY[HEADER] or RFC822.HEADER with data
    std::optional<std::string> body;                // the first BODY[] or RFC822 with data
    std::optional<std::uint64_t> modseq;            // MODSEQ (CONDSTORE), the message's mod-sequence

    // Takes what this response lacks from `later`; a later FLAGS list replaces an earlier one, since it is the
    // newer state of the message.
    void merge(FetchItems later);
};

// The items of an untagged FETCH response; none for any other response.
[[nodiscard]] std::optional<FetchItems> read_fetch(Response& response);

// "17-Jul-1996 02:44:25 -0700" (day may be space-padded) in UTC; none when it does not match.
[[nodiscard]] std::optional<contracts::DateTime> parse_internal_date(std::string_view text);

struct FlagReading {
    contracts::Flags flags;
    std::vector<std::string> keywords;  // in the order received, without $junk and $forwarded
};
[[nodiscard]] FlagReading read_flags(const std::optional<std::vector<std::string>>& flags);

// The UIDs of SEARCH responses and of the ALL sets of ESEARCH ones, ascending and without repeats. A UID that is no
// number from 1 to 4294967295 makes the whole answer a protocol error: a result with a UID left out would read as a
// message gone. So does an ESEARCH result in message numbers, and sets that name more than `limit` UIDs (ranges
// are short to send and long to hold).
[[nodiscard]] contracts::ProviderResult<std::vector<std::uint32_t>> read_search(
    const std::vector<Response>& untagged, std::uint64_t limit = 2'000'000);

// A UID set as a server writes it ("3:5,9"), each range in the order written (a range "5:3" is 3, 4, 5); none when
// it does not read, is empty or names more than `at_most` UIDs.
[[nodiscard]] std::optional<std::vector<std::uint32_t>> expand_uid_set(std::string_view set, std::size_t at_most);

// "1,2,5": decimal UIDs joined by commas, no ranges.
[[nodiscard]] std::string uid_set(std::span<const std::uint32_t> uids);

// The longest UID set one command carries: servers are asked to take command lines of 8,192 octets at least, and
// the rest of the command fits in what is left.
inline constexpr std::size_t kMaxUidSetBytes = 8000;

// Sets that together name exactly `uids` (ascending, without repeats), each at most `max_bytes` long, consecutive
// UIDs written as ranges ("1:500,502,504:510"): a look-up of many messages costs a command per set, and a set per
// run of messages that another client left alone, not one per message.
[[nodiscard]] std::vector<std::string> compact_uid_sets(std::span<const std::uint32_t> uids,
                                                        std::size_t max_bytes = kMaxUidSetBytes);

}  // namespace quillpost::imap
