/*
 * Turns an autoconfig XML document into a settings proposal for one mail address, and builds the
 * URLs where a domain may offer such a document. The text passes size, declaration and UTF-8
 * checks, is parsed and checked for structure, and is copied into plain lists of servers per
 * provider. The first provider with a usable incoming and outgoing server that agree on the user
 * name supplies the answer. Two kinds of failure differ: malformed structure rejects the whole
 * document, while a well-formed server of an unsupported kind is merely passed over.
 */
#include "discovery/autoconfig_document.hpp"
#include "discovery/common.hpp"

#include <algorithm>
#include <charconv>
#include <unordered_map>
#include <vector>

#include <pugixml.hpp>

#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/contracts/url.hpp"
#include "quillpost/imap/autoconfig.hpp"
#include "text_checks.hpp"

namespace quillpost::imap {
namespace {

constexpr std::size_t kMaxAddressBytes = 320;

struct ProviderConfig {
    std::vector<AutoconfigServer> incoming;
    std::vector<AutoconfigServer> outgoing;
};

// Searches the raw text before any parsing, so the words are refused even inside a comment or
// CDATA. XML keywords are case-sensitive, so other spellings declare nothing.
bool is_forbidden(std::string_view text) {
    return text.find("<!DOCTYPE") != std::string_view::npos || text.find("<!ENTITY") != std::string_view::npos;
}

// The name without its namespace prefix.
std::string_view local_name(std::string_view name) {
    // Only the part after the prefix is compared later on: "a:incomingServer" and "incomingServer"
    // are treated alike, whatever namespace the prefix stands for.
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// A real configuration is five elements deep and a few dozen long. Deeper or longer documents are refused before
// anything is read from them, so that a hostile server's megabyte of nesting costs one linear pass.
constexpr std::size_t kMaxDepth = 32;
constexpr std::size_t kMaxElements = 10000;

// Whether every prefixed element name uses a prefix declared on the element or one of its ancestors, within the
// depth and element bounds. One pass: the prefixes in scope are counted as the walk enters and leaves elements,
// never looked up by climbing the ancestors again.
bool names_are_well_formed(const pugi::xml_node& root) {
    // Counts instead of a set, because a nested element may declare a prefix again: leaving the
    // inner element must not end the outer declaration. The keys are views into the parsed
    // document, which must outlive the walk.
    std::unordered_map<std::string_view, std::size_t> in_scope;
    std::vector<std::string_view> declared;  // in the order of entry; each frame owns a tail
    struct Frame {
        pugi::xml_node next;  // the next child to look at
        std::size_t declared_before;
    };
    // An explicit stack instead of recursion, so the nesting of the input does not use up the call
    // stack.
    std::vector<Frame> stack;
    std::size_t elements = 0;
    const auto enter = [&](const pugi::xml_node& element) {
        // The root enters with an empty stack, so 32 levels pass and the 33rd is refused; likewise
        // the 10,000th element passes and the next one does not.
        if (++elements > kMaxElements || stack.size() >= kMaxDepth) return false;
        const std::size_t before = declared.size();
        // The element's own declarations are registered before its name is checked, since an
        // element may use a prefix that it declares itself.
        for (const auto& attribute : element.attributes()) {
            const std::string_view name = attribute.name();
            if (!name.starts_with("xmlns:")) continue;
            declared.push_back(name.substr(6));
            ++in_scope[declared.back()];
        }
        const std::string_view name = element.name();
        const auto colon = name.find(':');
        if (colon != std::string_view::npos) {
            const std::string_view prefix = name.substr(0, colon);
            if (prefix.empty() || colon + 1 == name.size()) return false;
            // The prefix xml is bound by the XML standard and needs no declaration.
            if (prefix != "xml" && in_scope[prefix] == 0) return false;
        }
        stack.push_back(Frame{element.first_child(), before});
        return true;
    };
    if (!enter(root)) return false;
    while (!stack.empty()) {
        Frame& top = stack.back();
        while (top.next && top.next.type() != pugi::node_element) top.next = top.next.next_sibling();
        if (!top.next) {
            // Takes back only what this element declared: with declared_before at 1 and three
            // entries, entries 1 and 2 are uncounted and the list shrinks to one.
            for (std::size_t i = top.declared_before; i < declared.size(); ++i) --in_scope[declared[i]];
            declared.resize(top.declared_before);
            stack.pop_back();
            continue;
        }
        // The child is copied and the frame advanced before enter is called, because enter pushes
        // onto the stack and may move its storage, leaving top dangling.
        const pugi::xml_node child = top.next;
        top.next = child.next_sibling();
        if (!enter(child)) return false;
    }
    return true;
}

// Character data as the reader delivers it: the five predefined entities and character references resolved,
// anything else after "&" refused (no entity is ever declared).
std::optional<std::string> decode_text(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    while (!raw.empty()) {
        const auto amp = raw.find('&');
        // Without an ampersand, amp is npos and the whole rest is appended before the loop ends.
        out.append(raw.substr(0, amp));
        if (amp == std::string_view::npos) break;
        raw.remove_prefix(amp + 1);
        const auto semi = raw.find(';');
        if (semi == std::string_view::npos) return std::nullopt;
        const std::string_view entity = raw.substr(0, semi);
        // Decoded characters go to the output and are not scanned again, so "&amp;lt;" becomes the
        // text "&lt;" and not "<".
        raw.remove_prefix(semi + 1);
        if (entity == "lt")
            out += '<';
        else if (entity == "gt")
            out += '>';
        else if (entity == "amp")
            out += '&';
        else if (entity == "apos")
            out += '\'';
        else if (entity == "quot")
            out += '"';
        else if (entity.size() > 1 && entity[0] == '#') {
            // Only a small x marks hexadecimal, as XML prescribes: "&#x41;" gives 65, the letter
            // A, while "&#X41;" is read as decimal and fails on the X.
            const bool hex = entity[1] == 'x';
            const std::string_view digits = entity.substr(hex ? 2 : 1);
            std::uint32_t cp = 0;
            const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
            // Refuses missing digits, trailing characters such as the z in "12z", and values too
            // large for 32 bits, which from_chars reports as an error.
            if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
            // Only characters a document may hold: no NUL or other C0 control but tab and line ends, no surrogate.
            const bool allowed = (cp >= 0x20 || cp == 0x9 || cp == 0xA || cp == 0xD) && cp <= 0x10FFFF &&
                                 !(cp >= 0xD800 && cp <= 0xDFFF) && cp != 0xFFFE && cp != 0xFFFF;
            if (!allowed) return std::nullopt;
            contracts::text::append_utf8(out, static_cast<char32_t>(cp));
        } else {
            return std::nullopt;
        }
    }
    return out;
}

std::string_view trim_ascii(std::string_view text) {
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// The text content of an element holding only character data (CDATA included); nothing for child elements.
std::optional<std::string> element_text(const pugi::xml_node& element) {
    // Pieces are joined before trimming, so text split by a CDATA section stays whole: "ab"
    // followed by a CDATA "c&d" gives "abc&d". CDATA is taken literally, without decoding. An
    // element without content gives an empty string, not nothing.
    std::string text;
    for (const auto& child : element.children()) {
        if (child.type() == pugi::node_pcdata) {
            auto decoded = decode_text(child.value());
            if (!decoded) return std::nullopt;
            text += *decoded;
        } else if (child.type() == pugi::node_cdata) {
            text += child.value();
        } else {
            return std::nullopt;
        }
    }
    return std::string(trim_ascii(text));
}

// The elements of one name among a parent's children, which must stand in one run of adjacent elements (a second
// run counts as a duplicate and makes the document unreadable).
std::optional<std::vector<pugi::xml_node>> one_run(const pugi::xml_node& parent, std::string_view name) {
    // No match gives an empty list, which is different from nothing: the caller decides whether
    // absence matters. For names A A B the run of A has two elements; A B A is refused. Text
    // between elements does not end a run.
    std::vector<pugi::xml_node> run;
    bool ended = false;
    for (const auto& child : parent.children()) {
        if (child.type() != pugi::node_element) continue;
        if (local_name(child.name()) == name) {
            if (ended) return std::nullopt;
            run.push_back(child);
        } else if (!run.empty()) {
            ended = true;
        }
    }
    return run;
}

std::optional<AutoconfigServer> read_server(const pugi::xml_node& element) {
    AutoconfigServer server;
    if (const auto type = element.attribute("type")) {
        // Attribute values arrive undecoded too, because the parser is told not to resolve
        // escapes. A missing type is no error here: the server keeps its default type.
        auto decoded = decode_text(type.value());
        if (!decoded) return std::nullopt;
        server.type = std::move(*decoded);
    }
    std::optional<std::string> hostname, port, socket_type, username;
    for (const auto& child : element.children()) {
        if (child.type() != pugi::node_element) continue;
        const std::string_view name = local_name(child.name());
        // Maps the child to the variable it fills. Children with other names are skipped without
        // looking at their content, so additional settings do not make a document unreadable.
        std::optional<std::string>* member = name == "hostname"     ? &hostname
                                             : name == "port"       ? &port
                                             : name == "socketType" ? &socket_type
                                             : name == "username"   ? &username
                                                                    : nullptr;
        if (!member) continue;
        // A second hostname, port, socketType or username would leave open which one applies, so
        // the server is refused, and with it the document.
        if (member->has_value()) return std::nullopt;
        *member = element_text(child);
        if (!member->has_value()) return std::nullopt;
    }
    // All four children must be present, but they may be empty here: an empty user name is dealt
    // with when a provider is chosen.
    if (!hostname || !port || !socket_type || !username) return std::nullopt;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), value);
    // The range is checked on the wider type before narrowing: 70000 would otherwise become port
    // 4464. Zero still passes here and is refused when the URL is built.
    if (port->empty() || error != std::errc{} || end != port->data() + port->size() || value > 65535) {
        return std::nullopt;
    }
    server.hostname = std::move(*hostname);
    server.port = static_cast<std::uint16_t>(value);
    server.socket_type = std::move(*socket_type);
    server.username = std::move(*username);
    return server;
}

// One unreadable server makes the whole list unreadable, while a provider with no server of this
// name gives an empty list.
std::optional<std::vector<AutoconfigServer>> read_servers(const pugi::xml_node& provider, std::string_view name) {
    auto run = one_run(provider, name);
    if (!run) return std::nullopt;
    std::vector<AutoconfigServer> servers;
    for (const auto& element : *run) {
        auto server = read_server(element);
        if (!server) return std::nullopt;
        servers.push_back(std::move(*server));
    }
    return servers;
}

std::optional<std::vector<ProviderConfig>> read_config(std::string_view text) {
    // Nodes and the views taken from them point into this document, so the result is built from
    // copied strings that remain valid after it is gone.
    pugi::xml_document document;
    // No escapes: character data is decoded by decode_text, which knows no entity beyond the predefined five.
    constexpr unsigned kOptions = pugi::parse_cdata | pugi::parse_eol | pugi::parse_wconv_attribute;
    if (!document.load_buffer(text.data(), text.size(), kOptions, pugi::encoding_utf8)) return std::nullopt;
    pugi::xml_node root;
    for (const auto& child : document.children()) {
        if (child.type() == pugi::node_element) {
            // XML allows one root element, but the parser accepts several at the top level, so a
            // second one is refused here.
            if (root) return std::nullopt;
            root = child;
        } else if (child.type() == pugi::node_pcdata && !trim_ascii(child.value()).empty()) {
            return std::nullopt;
        }
    }
    // The prefixes must be checked before the search for providers, which ignores them.
    if (!root || !names_are_well_formed(root)) return std::nullopt;
    auto providers = one_run(root, "emailProvider");
    if (!providers || providers->empty()) return std::nullopt;
    std::vector<ProviderConfig> config;
    for (const auto& element : *providers) {
        auto incoming = read_servers(element, "incomingServer");
        auto outgoing = read_servers(element, "outgoingServer");
        // Only unreadable lists stop the reading. A provider with empty lists is kept and passed
        // over when the servers are chosen.
        if (!incoming || !outgoing) return std::nullopt;
        config.push_back(ProviderConfig{std::move(*incoming), std::move(*outgoing)});
    }
    return config;
}

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
    // The search resumes behind the inserted value. A value that contains the placeholder itself
    // is therefore not expanded again, which would never end.
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
}

// With the local part "ann" and the domain "example.org", "%EMAILLOCALPART%" becomes "ann" and
// "%EMAILDOMAIN%" becomes "example.org". The cut at the first @ relies on split_autoconfig_address
// having accepted exactly one.
std::string substituted(std::string username, std::string_view address, std::string_view domain) {
    replace_all(username, "%EMAILADDRESS%", address);
    replace_all(username, "%EMAILLOCALPART%", address.substr(0, address.find('@')));
    replace_all(username, "%EMAILDOMAIN%", domain);
    return username;
}

// The pointer refers to an element of the list that was searched, so that list must outlive the
// choice. Null means that no server was usable.
struct Choice {
    const AutoconfigServer* server = nullptr;
    std::string url;
};

Choice choose_incoming(const std::vector<AutoconfigServer>& servers, std::optional<contracts::AccountKind> wanted) {
    const bool imap_allowed = !wanted || *wanted == contracts::AccountKind::Imap;
    // Without a wanted kind both protocols compete; any wanted kind other than Imap leaves only
    // POP3.
    const bool pop3_allowed = !wanted || *wanted != contracts::AccountKind::Imap;
    Choice best;
    int best_rank = 4;
    for (const auto& server : servers) {
        const bool imap = server.type == "imap";
        if (!(imap && imap_allowed) && !(server.type == "pop3" && pop3_allowed)) continue;
        auto url = autoconfig_server_url(server.type, server);
        if (!url) continue;
        // Lower is better: IMAP with SSL 0, IMAP with STARTTLS 1, POP3 with SSL 2, POP3 with
        // STARTTLS 3. The starting value 4 loses to each of them. Because the comparison is
        // strict, the earlier server wins a tie.
        const int rank = (imap ? 0 : 2) + (server.socket_type == "SSL" ? 0 : 1);
        if (rank < best_rank) {
            best_rank = rank;
            best = Choice{&server, std::move(*url)};
        }
    }
    return best;
}

// The first usable SSL server wins wherever it stands; without one, the first usable STARTTLS
// server is kept. For STARTTLS, STARTTLS, SSL the third is chosen.
Choice choose_outgoing(const std::vector<AutoconfigServer>& servers) {
    Choice chosen;
    for (const auto& server : servers) {
        if (server.type != "smtp") continue;
        auto url = autoconfig_server_url("smtp", server);
        if (!url) continue;
        if (!chosen.server) {
            chosen = Choice{&server, std::move(*url)};
            if (server.socket_type == "SSL") break;
        } else if (server.socket_type == "SSL") {
            chosen = Choice{&server, std::move(*url)};
            break;
        }
    }
    return chosen;
}

}  // namespace

std::optional<std::string> split_autoconfig_address(std::string_view address) {
    const auto at = address.rfind('@');
    // Accepts exactly one @, and not as the first character: the last @ is located, and any other
    // before it refuses the address.
    if (at == std::string_view::npos || at == 0 || address.substr(0, at).find('@') != std::string_view::npos) {
        return std::nullopt;
    }
    if (address.size() > kMaxAddressBytes || has_white_space_or_control(address)) {
        return std::nullopt;
    }
    const std::string_view domain = address.substr(at + 1);
    if (domain.empty() || !dns_labels_are_valid(domain)) return std::nullopt;
    return std::string(domain);
}

// The domain is inserted as it is, without escaping, so it should be one that
// split_autoconfig_address returned.
std::array<std::string, 3> autoconfig_urls(std::string_view domain) {
    const std::string d(domain);
    return {"https://autoconfig." + d + "/mail/config-v1.1.xml",
            "https://" + d + "/.well-known/autoconfig/mail/config-v1.1.xml", "https://" + d + "/mail/config-v1.1.xml"};
}

// "imap" gives "imaps" for SSL and "imap+starttls" for STARTTLS. Any other socket type gives
// nothing, which is how servers without encryption drop out of both choices.
std::optional<std::string> autoconfig_server_url(std::string_view scheme_base, const AutoconfigServer& server) {
    std::string scheme(scheme_base);
    if (server.socket_type == "SSL") {
        scheme += 's';
    } else if (server.socket_type == "STARTTLS") {
        scheme += "+starttls";
    } else {
        return std::nullopt;
    }
    // The host is checked before it is joined into the text, where a character such as / or @
    // would shift the parts of the URL.
    if (!is_valid_mail_host(server.hostname) || server.port == 0) return std::nullopt;
    const std::string composed = scheme + "://" + server.hostname + ":" + std::to_string(server.port);
    auto parsed = contracts::Url::parse(composed);
    if (!parsed) return std::nullopt;
    // The parsed form is used instead of the composed text, and slashes at its end are removed so
    // that the result stops after host and port.
    std::string url = parsed->href();
    while (url.ends_with('/')) url.pop_back();
    return url;
}

std::optional<SettingsProposal> read_autoconfig_xml(std::string_view address, std::string_view text,
                                                    std::optional<contracts::AccountKind> wanted) {
    // The size comes first, so that an oversized document is not even searched.
    if (text.size() > kAutoconfigMaxBytes || is_forbidden(text)) return std::nullopt;
    if (!contracts::text::is_valid_utf8(text)) return std::nullopt;
    const auto domain = split_autoconfig_address(address);
    if (!domain) return std::nullopt;
    // Held until the return, because the choices below point into these lists.
    const auto providers = read_config(text);
    if (!providers) return std::nullopt;
    for (const auto& provider : *providers) {
        const Choice incoming = choose_incoming(provider.incoming, wanted);
        if (!incoming.server) continue;
        const Choice outgoing = choose_outgoing(provider.outgoing);
        if (!outgoing.server) continue;
        const std::string username = substituted(incoming.server->username, address, *domain);
        // Checked after decoding and substitution, since a character reference can bring in a tab
        // or line end. The proposal has a single user name, so both servers must come to the same
        // one; they may spell it differently, one as "%EMAILADDRESS%" and the other as the full
        // address.
        if (username.empty() || has_control_character(username) ||
            username != substituted(outgoing.server->username, address, *domain)) {
            continue;
        }
        return mail_settings_proposal(address, incoming.server->type == "imap", incoming.url, outgoing.url, username);
    }
    return std::nullopt;
}

}  // namespace quillpost::imap
