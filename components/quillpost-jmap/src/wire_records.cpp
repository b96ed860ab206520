#include "wire_records.hpp"

#include <algorithm>
#include <functional>

#include "errors.hpp"
#include "quillpost/contracts/text/fill.hpp"
#include "texts.hpp"

namespace quillpost::jmap {

using contracts::JsonValue;

WirePath WirePath::index(std::size_t i) const {
    WirePath next = *this;
    next.segments_.emplace_back(i);
    return next;
}

WirePath WirePath::name(std::string_view member) const {
    WirePath next = *this;
    next.segments_.emplace_back(std::string(member));
    return next;
}

std::string WirePath::text() const {
    if (segments_.empty()) return ".";
    std::string out;
    for (const auto& segment : segments_) {
        if (const auto* i = std::get_if<std::size_t>(&segment)) {
            out += '[';
            out += std::to_string(*i);
            out += ']';
        } else {
            if (!out.empty()) out += '.';
            out += std::get<std::string>(segment);
        }
    }
    return out;
}

bool WireEmail::in_mailbox(std::string_view mailbox_id) const {
    auto found = mailbox_ids.find(mailbox_id);
    return found != mailbox_ids.end() && found->second;
}

namespace {

constexpr std::string_view kMissingPrefix = "missing field `";

// Where a value being read stands: a chain of the places around it, held on the stack by the readers that enclose
// it, and written out as a WirePath only for a refusal. Reading a record builds no path for its members.
class Where {
  public:
    explicit Where(const WirePath& base) : base_(&base) {}
    Where(const Where& parent, std::string_view member) : parent_(&parent), member_(member) {}
    Where(const Where& parent, std::size_t index) : parent_(&parent), index_(index), is_index_(true) {}

    [[nodiscard]] WirePath path() const {
        if (base_ != nullptr) return *base_;
        const WirePath outer = parent_->path();
        return is_index_ ? outer.index(index_) : outer.name(member_);
    }

  private:
    const WirePath* base_ = nullptr;
    const Where* parent_ = nullptr;
    std::string_view member_;
    std::size_t index_ = 0;
    bool is_index_ = false;
};

WireReadError refuse(const Where& at, std::string message) { return WireReadError{std::move(message), at.path()}; }

using Failure = std::optional<WireReadError>;
enum class Presence { Required, Optional, Defaulted };

struct Field {
    std::string_view name;
    Presence presence;
    std::function<Failure(const JsonValue&, const Where&)> read;
};

// Members in ascending byte order of their names (the order the object holds them); then the first missing
// required member in declared order.
Failure read_fields(const JsonValue& value, const Where& at, const std::vector<Field>& fields) {
    const auto* object = value.if_object();
    if (object == nullptr) return refuse(at, "expected an object");
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, member] : *object) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].name != key) continue;
            seen[i] = true;
            if (fields[i].presence == Presence::Optional && member.is_null()) break;
            if (auto failed = fields[i].read(member, Where(at, key))) return failed;
            break;
        }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!seen[i] && fields[i].presence == Presence::Required) {
            return refuse(at, std::string(kMissingPrefix) + std::string(fields[i].name) + "`");
        }
    }
    return std::nullopt;
}

auto text_into(std::string& target) {
    return [&target](const JsonValue& v, const Where& at) -> Failure {
        const auto* s = v.if_string();
        if (s == nullptr) return refuse(at, "expected a string");
        target = *s;
        return std::nullopt;
    };
}
auto text_into(std::optional<std::string>& target) {
    return [&target](const JsonValue& v, const Where& at) -> Failure {
        const auto* s = v.if_string();
        if (s == nullptr) return refuse(at, "expected a string");
        target = *s;
        return std::nullopt;
    };
}
auto bool_into(bool& target) {
    return [&target](const JsonValue& v, const Where& at) -> Failure {
        const auto* b = v.if_bool();
        if (b == nullptr) return refuse(at, "expected a boolean");
        target = *b;
        return std::nullopt;
    };
}

// Only a literal non-negative integer: no sign, fraction or exponent.
Failure read_unsigned(const JsonValue& v, const Where& at, std::uint64_t max, std::uint64_t& out) {
    const auto* number = v.if_number();
    const auto* u = number == nullptr ? nullptr : std::get_if<std::uint64_t>(&number->storage());
    if (u == nullptr) return refuse(at, "expected an unsigned integer");
    if (*u > max) return refuse(at, "number out of range");
    out = *u;
    return std::nullopt;
}
auto u64_into(std::uint64_t& target) {
    return [&target](const JsonValue& v, const Where& at) -> Failure {
        return read_unsigned(v, at, UINT64_MAX, target);
    };
}
auto u32_into(std::uint32_t& target) {
    return [&target](const JsonValue& v, const Where& at) -> Failure {
        std::uint64_t wide = 0;
        if (auto failed = read_unsigned(v, at, UINT32_MAX, wide)) return failed;
        target = static_cast<std::uint32_t>(wide);
        return std::nullopt;
    };
}

Failure read_date(const JsonValue& v, const Where& at, contracts::DateTime& out) {
    const auto* s = v.if_string();
    if (s == nullptr) return refuse(at, "expected a date-time string");
    auto parsed = contracts::parse_relaxed_rfc3339(*s);
    if (!parsed) return refuse(at, "invalid date-time: " + std::string(contracts::datetime_error_message(parsed.error())));
    out = *parsed;
    return std::nullopt;
}
template <class Target>
auto date_into(Target& target) {
    return [&target](const JsonValue& v, const Where& at) -> Failure {
        contracts::DateTime time;
        if (auto failed = read_date(v, at, time)) return failed;
        target = time;
        return std::nullopt;
    };
}

auto map_into(BooleanMap& target) {
    return [&target](const JsonValue& v, const Where& at) -> Failure {
        const auto* object = v.if_object();
        if (object == nullptr) return refuse(at, "expected an object of booleans");
        for (const auto& [key, entry] : *object) {
            const auto* b = entry.if_bool();
            if (b == nullptr) return refuse(Where(at, key), "expected a boolean");
            target.emplace(key, *b);
        }
        return std::nullopt;
    };
}

template <class T, class Reader>
auto list_into(std::optional<std::vector<T>>& target, Reader reader) {
    return [&target, reader](const JsonValue& v, const Where& at) -> Failure {
        const auto* array = v.if_array();
        if (array == nullptr) return refuse(at, "expected an array");
        std::vector<T> items;
        items.reserve(array->size());
        for (std::size_t i = 0; i < array->size(); ++i) {
            auto item = reader((*array)[i], Where(at, i));
            if (!item) return std::move(item.error());
            items.push_back(std::move(*item));
        }
        target = std::move(items);
        return std::nullopt;
    };
}

[[nodiscard]] WireResult<std::string> read_text(const JsonValue& v, const Where& at) {
    const auto* s = v.if_string();
    if (s == nullptr) return std::unexpected(refuse(at, "expected a string"));
    return *s;
}

template <class T>
[[nodiscard]] WireResult<T> finish(Failure failed, T record) {
    if (failed) return std::unexpected(std::move(*failed));
    return record;
}

[[nodiscard]] WireResult<contracts::Address> read_address_at(const JsonValue& value, const Where& at) {
    contracts::Address address;
    auto failed = read_fields(value, at,
                              {{"name", Presence::Optional, text_into(address.name)},
                               {"email", Presence::Required, text_into(address.email)}});
    return finish(std::move(failed), std::move(address));
}

[[nodiscard]] WireResult<WirePart> read_part_at(const JsonValue& value, const Where& at) {
    WirePart part;
    auto failed = read_fields(value, at,
                              {{"partId", Presence::Optional, text_into(part.part_id)},
                               {"blobId", Presence::Optional, text_into(part.blob_id)},
                               {"size", Presence::Required, u64_into(part.size)},
                               {"name", Presence::Optional, text_into(part.name)},
                               {"type", Presence::Required, text_into(part.type)},
                               {"cid", Presence::Optional, text_into(part.cid)}});
    return finish(std::move(failed), std::move(part));
}

[[nodiscard]] WireResult<MailboxRights> read_rights_at(const JsonValue& value, const Where& at) {
    MailboxRights r;
    auto failed = read_fields(value, at,
                              {{"mayReadItems", Presence::Defaulted, bool_into(r.may_read_items)},
                               {"mayAddItems", Presence::Defaulted, bool_into(r.may_add_items)},
                               {"maySubmit", Presence::Defaulted, bool_into(r.may_submit)},
                               {"mayRemoveItems", Presence::Defaulted, bool_into(r.may_remove_items)},
                               {"maySetSeen", Presence::Defaulted, bool_into(r.may_set_seen)},
                               {"maySetKeywords", Presence::Defaulted, bool_into(r.may_set_keywords)},
                               {"mayCreateChild", Presence::Defaulted, bool_into(r.may_create_child)},
                               {"mayRename", Presence::Defaulted, bool_into(r.may_rename)},
                               {"mayDelete", Presence::Defaulted, bool_into(r.may_delete)}});
    return finish(std::move(failed), r);
}

}  // namespace

WireResult<contracts::Address> read_wire_address(const JsonValue& value, const WirePath& at) {
    return read_address_at(value, Where(at));
}

WireResult<WirePart> read_wire_part(const JsonValue& value, const WirePath& at) {
    return read_part_at(value, Where(at));
}

WireResult<WireEmail> read_wire_email(const JsonValue& value, const WirePath& at) {
    WireEmail e;
    auto failed = read_fields(value, Where(at),
                              {{"id", Presence::Required, text_into(e.id)},
                               {"blobId", Presence::Required, text_into(e.blob_id)},
                               {"threadId", Presence::Required, text_into(e.thread_id)},
                               {"mailboxIds", Presence::Required, map_into(e.mailbox_ids)},
                               {"keywords", Presence::Required, map_into(e.keywords)},
                               {"size", Presence::Required, u64_into(e.size)},
                               {"receivedAt", Presence::Required, date_into(e.received_at)},
                               {"messageId", Presence::Optional, list_into(e.message_id, read_text)},
                               {"from", Presence::Optional, list_into(e.from, read_address_at)},
                               {"to", Presence::Optional, list_into(e.to, read_address_at)},
                               {"cc", Presence::Optional, list_into(e.cc, read_address_at)},
                               {"bcc", Presence::Optional, list_into(e.bcc, read_address_at)},
                               {"replyTo", Presence::Optional, list_into(e.reply_to, read_address_at)},
                               {"subject", Presence::Optional, text_into(e.subject)},
                               {"sentAt", Presence::Optional, date_into(e.sent_at)},
                               {"hasAttachment", Presence::Required, bool_into(e.has_attachment)},
                               {"preview", Presence::Defaulted, text_into(e.preview)},
                               {"attachments", Presence::Optional, list_into(e.attachments, read_part_at)}});
    return finish(std::move(failed), std::move(e));
}

WireResult<WireEmailBlob> read_wire_email_blob(const JsonValue& value, const WirePath& at) {
    WireEmailBlob e;
    auto failed = read_fields(value, Where(at),
                              {{"id", Presence::Required, text_into(e.id)},
                               {"blobId", Presence::Required, text_into(e.blob_id)},
                               {"size", Presence::Required, u64_into(e.size)}});
    return finish(std::move(failed), std::move(e));
}

WireResult<WireEmailPlacement> read_wire_email_placement(const JsonValue& value, const WirePath& at) {
    WireEmailPlacement e;
    auto failed = read_fields(value, Where(at),
                              {{"id", Presence::Required, text_into(e.id)},
                               {"mailboxIds", Presence::Required, map_into(e.mailbox_ids)},
                               {"size", Presence::Required, u64_into(e.size)},
                               {"messageId", Presence::Optional, list_into(e.message_id, read_text)}});
    return finish(std::move(failed), std::move(e));
}

WireResult<MailboxRights> read_mailbox_rights(const JsonValue& value, const WirePath& at) {
    return read_rights_at(value, Where(at));
}

WireResult<WireMailbox> read_wire_mailbox(const JsonValue& value, const WirePath& at) {
    WireMailbox m;
    auto rights = [&m](const JsonValue& v, const Where& where) -> Failure {
        auto read = read_rights_at(v, where);
        if (!read) return std::move(read.error());
        m.my_rights = *read;
        return std::nullopt;
    };
    auto failed = read_fields(value, Where(at),
                              {{"id", Presence::Required, text_into(m.id)},
                               {"name", Presence::Required, text_into(m.name)},
                               {"parentId", Presence::Optional, text_into(m.parent_id)},
                               {"role", Presence::Optional, text_into(m.role)},
                               {"totalEmails", Presence::Required, u32_into(m.total_emails)},
                               {"unreadEmails", Presence::Required, u32_into(m.unread_emails)},
                               {"isSubscribed", Presence::Required, bool_into(m.is_subscribed)},
                               {"myRights", Presence::Defaulted, rights}});
    return finish(std::move(failed), std::move(m));
}

WireResult<WireIdentity> read_wire_identity(const JsonValue& value, const WirePath& at) {
    WireIdentity identity;
    std::optional<std::vector<contracts::Address>> reply_to;
    auto failed = read_fields(value, Where(at),
                              {{"id", Presence::Required, text_into(identity.id)},
                               {"name", Presence::Required, text_into(identity.name)},
                               {"email", Presence::Required, text_into(identity.email)},
                               {"textSignature", Presence::Optional, text_into(identity.text_signature)},
                               {"htmlSignature", Presence::Optional, text_into(identity.html_signature)},
                               {"replyTo", Presence::Optional, list_into(reply_to, read_address_at)}});
    if (reply_to && !reply_to->empty()) identity.reply_to = reply_to->front().email;
    return finish(std::move(failed), std::move(identity));
}

contracts::ProviderError malformed_records_error(const WireReadError& error) {
    // The place is cut to 120 characters, never inside one: a UTF-8 continuation byte is no character of its own.
    constexpr std::size_t kMaxLocation = 120;
    std::string location = error.path.text();
    std::size_t characters = 0;
    for (std::size_t i = 0; i < location.size(); ++i) {
        if ((static_cast<unsigned char>(location[i]) & 0xC0U) == 0x80U) continue;
        if (characters == kMaxLocation) {
            location.resize(i);
            break;
        }
        ++characters;
    }
    std::string place = std::move(location);
    // A missing member is named after the cut place when the name is a plain one.
    if (error.message.starts_with(kMissingPrefix)) {
        const std::string_view rest = std::string_view(error.message).substr(kMissingPrefix.size());
        const auto tick = rest.find('`');
        const std::string_view name = rest.substr(0, tick);
        const bool plain = !name.empty() && std::ranges::all_of(name, [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        });
        if (tick != std::string_view::npos && plain) {
            place += '.';
            place += name;
        }
    }
    return protocol(contracts::text::fill(texts::kMalformedRecordsAt, place));
}

}  // namespace quillpost::jmap
