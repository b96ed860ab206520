/*
 * Turns LIST answers into folder records and creates folders with CREATE. A listing goes from
 * imap_list_folders through read_list_entries, which picks the LIST responses out of the answer,
 * to folders_from_list, which derives parent, display name, sharing, role and rights. Names stay
 * in wire form for lookups, references and commands, and are decoded for what is shown. The create
 * functions check the name before they open a session, then encode and quote it, send CREATE and
 * build the record themselves instead of listing again.
 */
#include "mail/folders.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <set>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "mail/folder_names.hpp"
#include "mail/mailbox.hpp"
#include "quillpost/contracts/program_log.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/texts.hpp"
#include "texts.hpp"

namespace quillpost::imap {
namespace {

using contracts::FolderRole;
using contracts::text::iequals_ascii;

constexpr std::string_view kDefaultDelimiter = "/";
constexpr std::string_view kSharedRoot = "Shared Folders";
constexpr std::string_view kSharedPrefix = kSharedFoldersPrefix;

struct NamedRole {
    std::string_view name;
    FolderRole role;
};

// Read in both directions: special_use_role goes from attribute to role, imap_create_role_folder
// from role to attribute. Inbox has no row, so it cannot be asked for as a role folder.
constexpr std::array<NamedRole, 7> kSpecialUse{{
    {"\\All", FolderRole::All},
    {"\\Archive", FolderRole::Archive},
    {"\\Drafts", FolderRole::Drafts},
    {"\\Flagged", FolderRole::Flagged},
    {"\\Junk", FolderRole::Junk},
    {"\\Sent", FolderRole::Sent},
    {"\\Trash", FolderRole::Trash},
}};

// name_role compares these byte for byte with a lower-cased name, so a row with a capital letter
// would never match. The array size has to equal the number of rows: a larger one leaves rows with
// an empty name, which would match a path that ends in "/" or ".".
constexpr std::array<NamedRole, 26> kNameRoles{{
    {"inbox", FolderRole::Inbox},
    {"drafts", FolderRole::Drafts},
    {"concepten", FolderRole::Drafts},
    {"entwürfe", FolderRole::Drafts},
    {"brouillons", FolderRole::Drafts},
    {"sent", FolderRole::Sent},
    {"gesendet", FolderRole::Sent},
    {"envoyés", FolderRole::Sent},
    {"sent mail", FolderRole::Sent},
    {"sent items", FolderRole::Sent},
    {"sentmessages", FolderRole::Sent},
    {"sent messages", FolderRole::Sent},
    {"verzonden items", FolderRole::Sent},
    {"junk", FolderRole::Junk},
    {"spam", FolderRole::Junk},
    {"junk e-mail", FolderRole::Junk},
    {"ongewenste e-mail", FolderRole::Junk},
    {"trash", FolderRole::Trash},
    {"corbeille", FolderRole::Trash},
    {"papierkorb", FolderRole::Trash},
    {"deleted items", FolderRole::Trash},
    {"deletedmessages", FolderRole::Trash},
    {"deleted messages", FolderRole::Trash},
    {"verwijderde items", FolderRole::Trash},
    {"archive", FolderRole::Archive},
    {"archief", FolderRole::Archive},
}};

// The prefix ends in "/", so "Shared Folders/team" is shared and "Shared Folders2" is not.
bool is_shared_name(std::string_view name) { return name == kSharedRoot || name.starts_with(kSharedPrefix); }

bool has_attribute(const ListEntry& entry, std::string_view attribute) {
    return std::ranges::any_of(entry.attributes, [&](const std::string& a) { return iequals_ascii(a, attribute); });
}

// The order of the server's attributes decides, not that of the table: "\Sent \Archive" gives
// Sent.
std::optional<FolderRole> special_use_role(const ListEntry& entry) {
    for (const auto& attribute : entry.attributes) {
        for (const auto& special : kSpecialUse) {
            if (iequals_ascii(attribute, special.name)) return special.role;
        }
    }
    return std::nullopt;
}

std::string unicode_lower(std::string_view text) {
    std::string out;
    // The root locale keeps the result independent of the user's language; under Turkish rules
    // "INBOX" would get a dotless i and miss "inbox". Full Unicode lower-casing is needed for
    // names such as "ENTWÜRFE".
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

std::optional<FolderRole> name_role(std::string_view full_path) {
    // Cuts at either common delimiter, whichever the server uses: "INBOX.Sent Items" is looked up
    // as "sent items" and gives Sent. A path with neither is looked up whole.
    const auto cut = full_path.find_last_of("/.");
    const std::string last = unicode_lower(cut == std::string_view::npos ? full_path : full_path.substr(cut + 1));
    for (const auto& entry : kNameRoles) {
        if (entry.name == last) return entry.role;
    }
    return std::nullopt;
}

}  // namespace

std::vector<ListEntry> read_list_entries(const std::vector<Response>& untagged) {
    std::vector<ListEntry> entries;
    for (const auto& response : untagged) {
        const auto& t = response.tokens;
        // The expected shape is LIST, attributes, delimiter, name. The size is tested first, so
        // the indexes after it are in range.
        if (t.size() < 4 || !t[0].is_atom("LIST") || t[1].kind != Token::Kind::List || !t[3].is_text()) continue;
        ListEntry entry;
        entry.name = t[3].text;
        // Any other kind of token, NIL among them, leaves the delimiter unset, which later means
        // that no parent is looked for.
        if (t[2].kind == Token::Kind::String || t[2].kind == Token::Kind::Atom) entry.delimiter = t[2].text;
        for (const auto& attribute : t[1].items) {
            if (attribute.kind == Token::Kind::Atom) entry.attributes.push_back(attribute.text);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

contracts::ProviderResult<std::vector<contracts::RemoteFolder>> folders_from_list(
    contracts::LocalId account, const std::vector<ListEntry>& entries,
    const std::function<bool(const std::string&)>& append_denied) {
    // Filled completely before the records are built, so a parent is found even where the server
    // lists it after its child. It holds views into the names of `entries`, which must stay
    // unchanged meanwhile.
    std::set<std::string_view> listable;
    std::size_t unusable = 0;
    for (const auto& entry : entries) {
        // A name with a line break or another control character can never be sent back to the server (nor pass
        // the reference check): that folder is left out and said so, the others list.
        if (has_control_character(entry.name)) {
            ++unusable;
            continue;
        }
        // A \Noselect name is a mere container and gets no record, except in the shared tree,
        // where it stays as a node above the folders that others share.
        if (!has_attribute(entry, "\\Noselect") || is_shared_name(entry.name)) listable.insert(entry.name);
    }
    if (unusable > 0) {
        contracts::log_event("imap", "account " + account.to_string() + ": " + std::to_string(unusable) +
                                         " folder(s) left out of the list: the name holds a control character");
    }
    std::vector<contracts::RemoteFolder> folders;
    folders.reserve(entries.size());
    for (const auto& entry : entries) {
        if (!listable.contains(entry.name)) continue;
        const std::string_view name = entry.name;
        contracts::RemoteFolder folder;
        folder.remote = contracts::RemoteRef{account, entry.name, std::nullopt};

        std::string_view last = name;
        if (entry.delimiter && !entry.delimiter->empty()) {
            const std::string& delimiter = *entry.delimiter;
            // Climbs from the nearest ancestor upwards and stops at the first one that has a
            // record: for "A/B/C" it tries "A/B", then "A", so with "A/B" left out the parent is
            // "A". The test for at > 0 passes over an empty ancestor before a leading delimiter
            // and keeps at - 1 from wrapping round.
            for (auto at = name.rfind(delimiter); at != std::string_view::npos && at > 0;
                 at = name.rfind(delimiter, at - 1)) {
                const auto candidate = name.substr(0, at);
                if (listable.contains(candidate)) {
                    folder.parent = contracts::RemoteRef{account, std::string(candidate), std::nullopt};
                    break;
                }
            }
            // Cut apart from the search for a parent: "A/B/C" is shown as "C" even when neither
            // ancestor is listed.
            if (const auto at = name.rfind(delimiter); at != std::string_view::npos) {
                last = name.substr(at + delimiter.size());
            }
        }
        // The cut above was made on the wire name. Neither "/" nor "." belongs to the alphabet of
        // a shift, so a cut at one of them does not split an encoded character.
        auto full_path = decode_folder_name(name);
        if (!full_path) return std::unexpected(full_path.error());
        auto display = decode_folder_name(last);
        if (!display) return std::unexpected(display.error());
        folder.full_path = std::move(*full_path);
        folder.name = std::move(*display);

        if (name == kSharedRoot) {
            folder.is_shared = true;
        } else if (name.starts_with(kSharedPrefix)) {
            folder.is_shared = true;
            const auto rest = name.substr(kSharedPrefix.size());
            const std::string_view delimiter = entry.delimiter ? std::string_view(*entry.delimiter) : kDefaultDelimiter;
            // Both "Shared Folders/team/Work" and "Shared Folders/team" give "team": without a
            // further delimiter find returns npos and substr takes the whole rest.
            const auto owner = delimiter.empty() ? rest : rest.substr(0, rest.find(delimiter));
            if (!owner.empty()) folder.owner = std::string(owner);
        }
        const auto special = special_use_role(entry);
        // A shared folder's role is kept apart and is never guessed from its name, so somebody
        // else's Sent folder does not pass for the account's own. For an own folder the server's
        // attribute goes before the name.
        if (folder.is_shared) {
            folder.shared_role = special;
        } else {
            folder.role = special ? special : name_role(folder.full_path);
        }

        const bool selectable = !has_attribute(entry, "\\Noselect");
        // LIST tells nothing about rights, so a selectable folder counts as open to new messages
        // until the account has noted a refused append for it.
        const bool can_add = selectable && !append_denied(entry.name);
        folder.can_write = can_add;
        folder.can_add_items = can_add;
        folder.can_submit = can_add;
        folder.can_create_child = can_add;
        folder.can_mark_seen = selectable;
        folder.can_mark_keywords = selectable;
        folder.can_remove_items = selectable;
        folder.can_rename = selectable;
        folder.can_delete = selectable;
        folder.is_virtual = !selectable;
        // LIST does not say which folders are subscribed; they all count as such.
        folder.is_subscribed = true;
        folders.push_back(std::move(folder));
    }
    return folders;
}

contracts::ProviderResult<std::vector<contracts::RemoteFolder>> imap_list_folders(const ImapAccount& account,
                                                                                  const contracts::CancelToken& cancel) {
    auto session = account.open_imap_session(cancel);
    if (!session) return std::unexpected(session.error());
    // "*" matches at every depth. The whole tree has to come in one answer, since
    // folders_from_list looks for parents among the same entries.
    auto answer = session->client().run("LIST \"\" \"*\"");
    if (!answer) return std::unexpected(imap_error_to_provider(answer.error()));
    const auto entries = read_list_entries(answer->untagged);
    return folders_from_list(account.id(), entries, [&](const std::string& name) { return account.append_denied(name); });
}

namespace {

// Takes a wire name and must not encode it again: "&AOk-" would become "&-AOk-". LIST reads "*"
// and "%" in a name as wildcards, so the answer can hold other folders too, and callers pick
// theirs by its exact name.
[[nodiscard]] contracts::ProviderResult<std::vector<ListEntry>> list_one(ImapSession& session,
                                                                         std::string_view remote_id) {
    auto pattern = imap::quoted(remote_id);
    if (!pattern) return std::unexpected(imap_error_to_provider(pattern.error()));
    auto answer = session.client().run("LIST \"\" " + *pattern);
    if (!answer) return std::unexpected(imap_error_to_provider(answer.error()));
    return read_list_entries(answer->untagged);
}

}  // namespace

contracts::ProviderResult<contracts::RemoteFolder> imap_create_folder(const ImapAccount& account,
                                                                      const std::optional<contracts::RemoteRef>& parent,
                                                                      std::string_view name,
                                                                      const contracts::CancelToken& cancel) {
    // Both slashes are refused whatever the server's delimiter is; that one is tested further
    // down, once it is known.
    if (name.empty() || name.find_first_of("/\\") != std::string_view::npos || has_control_character(name)) {
        return std::unexpected(contracts::protocol_error(contracts::kInvalidFolderName));
    }
    if (parent) {
        if (auto checked = check_folder_ref(account, *parent); !checked) return std::unexpected(checked.error());
    }
    auto session = account.open_imap_session(cancel);
    if (!session) return std::unexpected(session.error());
    std::string delimiter(kDefaultDelimiter);
    if (parent) {
        // The parent's own entry tells how its children are joined to it. If it is not in the
        // answer, or has no delimiter, the default "/" stays.
        auto entries = list_one(*session, parent->remote_id);
        if (!entries) return std::unexpected(entries.error());
        const auto match = std::ranges::find(*entries, parent->remote_id, &ListEntry::name);
        if (match != entries->end() && match->delimiter && !match->delimiter->empty()) delimiter = *match->delimiter;
    }
    // The server would read the delimiter as a further level: with ".", the name "v1.2" would
    // become a folder "2" below "v1".
    if (name.find(delimiter) != std::string_view::npos) {
        return std::unexpected(contracts::protocol_error(texts::kNameHasDelimiter));
    }
    // The parent's id is in wire form already, so the new name alone is encoded: "Work", "." and
    // "Café" give "Work.Caf&AOk-".
    std::string wire = parent ? parent->remote_id + delimiter : std::string();
    wire += encode_folder_name(name);
    auto mailbox = imap::quoted(wire);
    if (!mailbox) return std::unexpected(imap_error_to_provider(mailbox.error()));
    auto answer = session->client().run("CREATE " + *mailbox);
    if (!answer) return std::unexpected(folder_command_error(answer.error()));
    auto full_path = decode_folder_name(wire);
    if (!full_path) return std::unexpected(full_path.error());
    // Filled in from what was sent, not read back. Role, sharing and rights keep their defaults
    // here; folders_from_list works them out at the next listing.
    contracts::RemoteFolder folder;
    folder.remote = contracts::RemoteRef{account.id(), wire, std::nullopt};
    folder.parent = parent;
    folder.name = std::string(name);
    folder.full_path = std::move(*full_path);
    return folder;
}

contracts::ProviderResult<contracts::RemoteFolder> imap_create_role_folder(const ImapAccount& account,
                                                                           contracts::FolderRole role,
                                                                           std::string_view name,
                                                                           const contracts::CancelToken& cancel) {
    if (name.empty() || name.find_first_of("/\\") != std::string_view::npos || has_control_character(name)) {
        return std::unexpected(contracts::protocol_error(contracts::kInvalidFolderName));
    }
    // A role without a special-use attribute is refused here, before a session is opened.
    const auto attribute = std::ranges::find(kSpecialUse, role, &NamedRole::role);
    if (attribute == kSpecialUse.end())
        return std::unexpected(contracts::protocol_error(contracts::kInvalidFolderName));
    auto session = account.open_imap_session(cancel);
    if (!session) return std::unexpected(session.error());
    auto capabilities = session->client().run("CAPABILITY", account.limits().capability);
    if (!capabilities) return std::unexpected(imap_error_to_provider(capabilities.error()));
    bool special_use = false;
    for (const auto& response : capabilities->untagged) {
        if (response.tokens.empty() || !response.tokens[0].is_atom("CAPABILITY")) continue;
        for (const auto& token : response.tokens) special_use = special_use || token.is_atom("CREATE-SPECIAL-USE");
    }
    const std::string wire = encode_folder_name(name);
    auto mailbox = imap::quoted(wire);
    if (!mailbox) return std::unexpected(imap_error_to_provider(mailbox.error()));
    std::string command = "CREATE " + *mailbox;
    // Gives, for example, CREATE "Archief" (USE (\Archive)). A server without the extension may
    // reject the added argument, hence the question about capabilities first.
    if (special_use) command += " (USE (" + std::string(attribute->name) + "))";
    if (auto answer = session->client().run(command); !answer) {
        return std::unexpected(folder_command_error(answer.error()));
    }
    auto full_path = decode_folder_name(wire);
    if (!full_path) return std::unexpected(full_path.error());
    contracts::RemoteFolder folder;
    folder.remote = contracts::RemoteRef{account.id(), wire, std::nullopt};
    folder.name = std::string(name);
    folder.full_path = std::move(*full_path);
    // Set even after a plain CREATE. A later listing then has just the name to go by: "Archief" is
    // in kNameRoles and gives Archive again, while "Old mail" gives no role.
    folder.role = role;
    return folder;
}

contracts::ProviderResult<std::string> folder_delimiter(const ImapAccount& account, std::string_view remote_id,
                                                        const contracts::CancelToken& cancel) {
    auto session = account.open_imap_session(cancel);
    if (!session) return std::unexpected(session.error());
    auto entries = list_one(*session, remote_id);
    if (!entries) return std::unexpected(entries.error());
    const auto match = std::ranges::find(*entries, remote_id, &ListEntry::name);
    // Unlike imap_create_folder, this does not fall back to "/": a folder missing from the answer
    // and one without a delimiter both end as unsupported, so the caller never gets a guessed or
    // empty delimiter.
    if (match == entries->end() || !match->delimiter || match->delimiter->empty()) {
        return std::unexpected(
            contracts::ProviderError(contracts::ProviderError::Unsupported{texts::kNoFolderHierarchy}));
    }
    return *match->delimiter;
}

}  // namespace quillpost::imap
