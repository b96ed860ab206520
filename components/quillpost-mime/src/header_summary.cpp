// A sync round reads the header section of every new message for its summary, and the parse (GMime's objects, its
// decoding of every field, their freeing) cost it more than storing the message. The reader here takes the fields
// from the bytes and answers only where the parse's reading is certain: anything unusual is declined whole (a byte
// outside printable US-ASCII, a line that is no field, a field name the parse reads differently, anything after the
// header section, an address that is more than a plain mailbox, a date of another form, a Content-Type or
// disposition that may make the empty body an attachment), and the parse reads it as before.

#include "header_summary.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "header_fields.hpp"
#include "header_words.hpp"
#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/text/ascii.hpp"

namespace quillpost::mime::detail {

namespace {

using contracts::text::iequals_ascii;

// Longer lines are rare, and the parse treats a very long Subject in its own way.
constexpr std::size_t kLongestLine = 998;

bool is_fold_space(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim_spaces(std::string_view text) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// The raw values of the fields a summary reads (a name read twice is left to the parse).
struct SummaryFields {
    std::optional<std::string> message_id;
    std::optional<std::string> date;
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::optional<std::string> cc;
    std::optional<std::string> bcc;
    std::optional<std::string> reply_to;
    std::optional<std::string> subject;
    std::optional<std::string> importance;
    std::optional<std::string> content_type;
};

// Where the field named `name` goes; null for a field the summary does not read. `declined` is set for a field
// whose presence alone leaves the header to the parse.
std::optional<std::string>* field_slot(SummaryFields& fields, std::string_view name, bool& declined) {
    struct Slot {
        std::string_view name;
        std::optional<std::string> SummaryFields::*member;
    };
    static constexpr std::array<Slot, 10> kSlots{{{"Message-ID", &SummaryFields::message_id},
                                                  {"Date", &SummaryFields::date},
                                                  {"From", &SummaryFields::from},
                                                  {"To", &SummaryFields::to},
                                                  {"Cc", &SummaryFields::cc},
                                                  {"Bcc", &SummaryFields::bcc},
                                                  {"Reply-To", &SummaryFields::reply_to},
                                                  {"Subject", &SummaryFields::subject},
                                                  {"Importance", &SummaryFields::importance},
                                                  {"Content-Type", &SummaryFields::content_type}}};
    for (const auto& slot : kSlots) {
        if (iequals_ascii(name, slot.name)) return &(fields.*slot.member);
    }
    // The parse reads a field under the long Subject's stand-in name as the Subject.
    if (iequals_ascii(name, "Content-Disposition") || iequals_ascii(name, kLongSubjectName)) declined = true;
    return nullptr;
}

// The fields of a header section with nothing after it; absent for any other bytes.
std::optional<SummaryFields> read_fields(std::string_view text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x7F || (byte < ' ' && c != '\t' && c != '\r' && c != '\n')) return std::nullopt;
    }
    SummaryFields fields;
    std::optional<std::string>* open = nullptr;  // the field whose continuation lines follow, if one read here
    bool any_field = false;
    std::size_t line = 0;
    while (true) {
        const std::size_t newline = text.find('\n', line);
        if (newline == std::string_view::npos) return std::nullopt;
        std::string_view content = text.substr(line, newline - line);
        if (content.ends_with('\r')) content.remove_suffix(1);
        if (content.find('\r') != std::string_view::npos || content.size() > kLongestLine) return std::nullopt;
        line = newline + 1;
        if (content.empty()) break;
        if (is_fold_space(content.front())) {
            if (!any_field) return std::nullopt;
            if (open != nullptr) {
                **open += "\r\n";
                **open += content;
            }
            continue;
        }
        std::size_t colon = 0;
        while (colon < content.size() && content[colon] > ' ' && content[colon] != ':') ++colon;
        if (colon == 0 || colon >= content.size() || content[colon] != ':') return std::nullopt;
        any_field = true;
        bool declined = false;
        open = field_slot(fields, content.substr(0, colon), declined);
        // A second field of a name read here is left to the parse, as is one whose presence alone decides.
        if (declined || (open != nullptr && open->has_value())) return std::nullopt;
        if (open != nullptr) *open = std::string(content.substr(colon + 1));
    }
    if (!any_field || line != text.size()) return std::nullopt;
    return fields;
}

bool is_parameter_char(char c) {
    return c > ' ' && c < 127 && std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

// A Content-Type under which the empty body of a header section is no attachment: text or multipart, with
// parameters that name no file.
bool is_bodiless_type(std::string_view value) {
    value = trim_spaces(value);
    const std::size_t end = value.find(';');
    const std::string_view type = trim_spaces(value.substr(0, end));
    const std::size_t slash = type.find('/');
    if (slash == std::string_view::npos) return false;
    const std::string_view major = type.substr(0, slash);
    const std::string_view minor = type.substr(slash + 1);
    if (minor.empty() || !std::ranges::all_of(minor, is_parameter_char)) return false;
    if (!iequals_ascii(major, "text") && !iequals_ascii(major, "multipart")) return false;
    std::string_view rest = end == std::string_view::npos ? std::string_view{} : value.substr(end + 1);
    while (!trim_spaces(rest).empty()) {
        const std::size_t next = rest.find(';');
        const std::string_view parameter = trim_spaces(rest.substr(0, next));
        rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
        const std::size_t equals = parameter.find('=');
        if (equals == std::string_view::npos) return false;
        const std::string_view name = trim_spaces(parameter.substr(0, equals));
        std::string_view argument = trim_spaces(parameter.substr(equals + 1));
        if (argument.size() >= 2 && argument.front() == '"' && argument.back() == '"') {
            // A quoted string of printable characters with nothing to unquote.
            argument = argument.substr(1, argument.size() - 2);
            if (argument.empty() || argument.find_first_of("\"\\") != std::string_view::npos) return false;
        } else if (argument.empty() || !std::ranges::all_of(argument, is_parameter_char)) {
            return false;
        }
        if (!iequals_ascii(name, "charset") && !iequals_ascii(name, "boundary") && !iequals_ascii(name, "format") &&
            !iequals_ascii(name, "delsp") && !iequals_ascii(name, "type")) {
            return false;
        }
    }
    return true;
}

bool is_atom_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+/=?^_`{|}~-").find(c) != std::string_view::npos;
}

// Atoms joined by single dots.
bool is_dot_atom_text(std::string_view text) {
    if (text.empty() || text.front() == '.' || text.back() == '.') return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '.') {
            if (text[i - 1] == '.') return false;
        } else if (!is_atom_char(text[i])) {
            return false;
        }
    }
    return true;
}

// local@domain of plain atoms, the domain of letters, digits and hyphens in labels (no internationalised name).
bool is_plain_address(std::string_view address) {
    const std::size_t at = address.find('@');
    if (at == std::string_view::npos || !is_dot_atom_text(address.substr(0, at))) return false;
    const std::string_view domain = address.substr(at + 1);
    if (!is_dot_atom_text(domain) || domain.find("xn--") != std::string_view::npos ||
        domain.find("XN--") != std::string_view::npos) {
        return false;
    }
    return std::ranges::all_of(domain, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
}

// A display name of words of letters, digits and a few marks, one space between words.
bool is_plain_name(std::string_view name) {
    if (name.empty() || name.front() == ' ' || name.back() == ' ') return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == ' ') {
            if (name[i - 1] == ' ') return false;
        } else if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                     c == '\'' || c == '-' || c == '_')) {
            return false;
        }
    }
    return true;
}

// The mailboxes of an address field, each "address", "<address>" or "Name <address>", separated by commas; absent
// for any other value.
std::optional<std::vector<Address>> read_mailboxes(const std::optional<std::string>& raw) {
    std::vector<Address> mailboxes;
    if (!raw) return mailboxes;
    const std::string value = unfold_header(*raw);
    std::string_view rest = value;
    if (trim_spaces(rest).empty()) return mailboxes;
    while (true) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = trim_spaces(rest.substr(0, comma));
        Address mailbox;
        if (item.ends_with('>')) {
            const std::size_t open = item.find('<');
            if (open == std::string_view::npos) return std::nullopt;
            const std::string_view name = trim_spaces(item.substr(0, open));
            const std::string_view address = item.substr(open + 1, item.size() - open - 2);
            if (!is_plain_address(address) || (!name.empty() && !is_plain_name(name))) return std::nullopt;
            // "Name   <a@b>": the name's own spaces are single; the ones before the bracket go.
            if (!name.empty()) mailbox.name = std::string(name);
            mailbox.email = std::string(address);
        } else {
            if (!is_plain_address(item)) return std::nullopt;
            mailbox.email = std::string(item);
        }
        mailboxes.push_back(std::move(mailbox));
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
    }
    return mailboxes;
}

// The digits of a field of exactly `width` digits.
std::optional<int> fixed_digits(std::string_view text, std::size_t width) {
    if (text.size() != width) return std::nullopt;
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.front() == '-' || text.front() == '+') {
        return std::nullopt;
    }
    return value;
}

// An RFC 5322 date-time as most mail writes it: "[Day, ]D Mon YYYY HH:MM:SS +hhmm", with an optional comment of
// letters after the zone; absent for any other form (2-digit years, zone names, a 12-hour clock, ...).
struct DateReading {
    std::optional<DateTime> date;  // none when the field is absent
};
std::optional<DateReading> read_date(const std::optional<std::string>& raw) {
    if (!raw) return DateReading{};
    const std::string value = unfold_header(*raw);
    std::vector<std::string_view> words = split_words(value);
    if (words.empty()) return std::nullopt;
    static constexpr std::array<std::string_view, 7> kDays{"Mon,", "Tue,", "Wed,", "Thu,", "Fri,", "Sat,", "Sun,"};
    if (std::ranges::find(kDays, words.front()) != kDays.end()) words.erase(words.begin());
    if (words.size() == 6) {
        const std::string_view comment = words.back();
        if (comment.size() < 3 || comment.front() != '(' || comment.back() != ')' ||
            !std::ranges::all_of(comment.substr(1, comment.size() - 2),
                                 [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); })) {
            return std::nullopt;
        }
        words.pop_back();
    }
    if (words.size() != 5) return std::nullopt;
    static constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto month = std::ranges::find(kMonths, words[1]);
    auto day = fixed_digits(words[0], words[0].size() == 1 ? 1 : 2);
    auto year = fixed_digits(words[2], 4);
    const std::string_view clock = words[3];
    const std::string_view zone = words[4];
    if (month == kMonths.end() || !day || !year || *year < 1970 || clock.size() != 8 || clock[2] != ':' ||
        clock[5] != ':' || zone.size() != 5 || (zone[0] != '+' && zone[0] != '-')) {
        return std::nullopt;
    }
    auto hour = fixed_digits(clock.substr(0, 2), 2);
    auto minute = fixed_digits(clock.substr(3, 2), 2);
    auto second = fixed_digits(clock.substr(6, 2), 2);
    auto zone_hours = fixed_digits(zone.substr(1, 2), 2);
    auto zone_minutes = fixed_digits(zone.substr(3, 2), 2);
    if (!hour || !minute || !second || !zone_hours || !zone_minutes || *hour > 23 || *minute > 59 || *second > 59 ||
        *zone_hours > 14 || *zone_minutes > 59) {
        return std::nullopt;
    }
    const auto date = contracts::CalendarDate::from_ymd(*year, static_cast<unsigned>(month - kMonths.begin() + 1),
                                                        static_cast<unsigned>(*day));
    if (!date) return std::nullopt;
    const std::int64_t offset = (zone[0] == '-' ? -1 : 1) * (*zone_hours * 3600 + *zone_minutes * 60);
    const std::int64_t seconds = date->days_since_epoch() * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
    return DateReading{DateTime::from_unix(seconds)};
}

// The decoded, trimmed text of an unstructured field, as the parse's header_text reads it.
std::string field_text(const std::optional<std::string>& raw) {
    if (!raw) return {};
    const std::string value = unfold_header(*raw);
    return std::string(trim_spaces(decode_header_text(trim_spaces(value))));
}

}  // namespace

std::optional<MessageSummary> read_header_summary(RawBytes raw, const RemoteRef& folder, const MessageState& state) {
    const std::string_view text(reinterpret_cast<const char*>(raw.data()), raw.size());
    auto fields = read_fields(text);
    if (!fields) return std::nullopt;
    if (fields->content_type && !is_bodiless_type(unfold_header(*fields->content_type))) return std::nullopt;
    auto sent = read_date(fields->date);
    if (!sent) return std::nullopt;
    MessageSummary summary;
    for (auto [raw_field, into] : {std::pair{&fields->from, &summary.from}, std::pair{&fields->to, &summary.to},
                                   std::pair{&fields->cc, &summary.cc}, std::pair{&fields->bcc, &summary.bcc},
                                   std::pair{&fields->reply_to, &summary.reply_to}}) {
        auto mailboxes = read_mailboxes(*raw_field);
        if (!mailboxes) return std::nullopt;
        *into = std::move(*mailboxes);
    }
    if (fields->message_id) {
        std::vector<std::string> ids = message_identifiers(unfold_header(*fields->message_id));
        if (!ids.empty()) summary.message_id = std::move(ids.back());
    }
    summary.sent_at = sent->date;
    summary.subject = field_text(fields->subject);
    const std::string importance = contracts::text::to_ascii_lower(field_text(fields->importance));
    summary.importance = importance == "high"  ? Importance::High
                         : importance == "low" ? Importance::Low
                                               : Importance::Normal;
    summary.remote = folder;
    summary.folder = folder;
    summary.size = raw.size();
    summary.received_at = state.received_at;
    summary.flags = state.flags;
    summary.keywords = state.keywords;
    return summary;
}

}  // namespace quillpost::mime::detail
