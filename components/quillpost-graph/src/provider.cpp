/*
 * Builds the Graph provider of an account and serves its connection check and its raw message
 * reads. A provider is made through GraphProvider::make, which turns down an unusable base URL or
 * missing tokens before the object exists; make_graph_provider and graph_user_identity both go
 * that way. The message reads pass their references through check_reference before they build a
 * URL. Bulk reads go out in batches first, and what a batch could not carry is read again alone at
 * the end. Folder changes, partial reads and push streams answer with a refusal and send no
 * request.
 */
#include "graph_provider.hpp"

#include "batch.hpp"
#include "errors.hpp"
#include "quillpost/contracts/http/http_client.hpp"
#include "quillpost/contracts/text/encodings.hpp"
#include "readers.hpp"
#include "request.hpp"
#include "urls.hpp"

namespace quillpost::graph {
namespace {

using contracts::ProviderResult;

// The limit is inclusive: check_reference takes an id of 4096 bytes and refuses one of 4097.
constexpr std::size_t kMaxRemoteIdBytes = 4096;
// The most bytes of one batch of message contents (base64, about 24 MiB of mail); past it, each is read alone.
constexpr std::uint64_t kMaxBatchReadBytes = 32ULL * 1024 * 1024;

// ASCII letters compared without case, every other byte exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // The lengths must agree before the loop, which indexes b by the length of a.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Done by hand and not with std::tolower, which depends on the locale and is undefined for
        // negative char values. 'Q' becomes 'q', while the bytes of "É" stay as they are and so
        // differ from those of "é".
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

// The constructor and check_connection both take the set from here, so what the provider holds and
// what a connection check reports agree for the same access.
contracts::CapabilitySet graph_capabilities(bool full_access) {
    contracts::CapabilitySet set;
    set.mail = true;
    set.folder_hierarchy = true;
    set.oauth = true;
    set.max_message_size = full_access ? kFullAccessMaxMessageSize : kReadOnlyMaxMessageSize;
    // From here on each flag follows the access; mail, folder hierarchy and OAuth above stand in
    // either case.
    set.move_within_account = full_access;
    set.drafts_on_server = full_access;
    set.calendar = full_access;
    set.scheduling = full_access;
    return set;
}

// Checks nothing itself: make has already seen to the base URL, the tokens and the client. Each
// initializer takes a different field of sign_in, and the account and the access flag are read
// without being moved from, so the moves do not disturb one another whatever the order of the
// members in the class.
GraphProvider::GraphProvider(GraphSignIn sign_in, contracts::Url base,
                             std::shared_ptr<contracts::http::HttpClient> http, GraphProviderOptions options)
    : ProviderSkeleton(sign_in.account, contracts::AccountKind::MicrosoftGraph,
                       graph_capabilities(sign_in.full_access)),
      user_id_(std::move(sign_in.user_id)),
      base_(std::move(base)),
      tokens_(std::move(sign_in.tokens)),
      http_(std::move(http)),
      options_(std::move(options)),
      full_access_(sign_in.full_access),
      state_store_(std::move(sign_in.state_store)) {}

GraphProvider::~GraphProvider() = default;

// Used by make when the caller brings no client of its own.
contracts::ProviderResult<std::shared_ptr<contracts::http::HttpClient>> make_graph_http_client(
    const GraphProviderOptions& options) {
    contracts::http::HttpClientOptions client;
    // The certificates are joined as they are, with nothing put between them, so each entry has to
    // bring its own line end.
    for (const auto& pem : options.extra_trust_anchors_pem) client.extra_ca_pem += pem;
    // Callers look at the result alone, so an exception from building the client is turned into an
    // error value here.
    try {
        return std::make_shared<contracts::http::HttpClient>(std::move(client));
    } catch (...) {
        return std::unexpected(invalid_graph_response());
    }
}

// A null http means that the provider gets a client of its own; otherwise it shares the one passed
// in. The options are read for the base URL and for the client before the last line moves them
// away.
ProviderResult<std::shared_ptr<GraphProvider>> GraphProvider::make(GraphSignIn sign_in, GraphProviderOptions options,
                                                                   std::shared_ptr<contracts::http::HttpClient> http) {
    auto base = parse_graph_base(options.base_url);
    // Tested before a client is built, so that a sign-in that cannot work costs nothing.
    if (!base || !sign_in.tokens) return std::unexpected(invalid_graph_response());
    if (!http) {
        auto made = make_graph_http_client(options);
        if (!made) return std::unexpected(std::move(made.error()));
        http = std::move(*made);
    }
    return std::make_shared<GraphProvider>(std::move(sign_in), std::move(*base), std::move(http), std::move(options));
}

// Gives no client, so make builds one. Callers get the provider under its general interface,
// sharing the same ownership.
contracts::ProviderResult<std::shared_ptr<contracts::AccountProvider>> make_graph_provider(
    GraphSignIn sign_in, GraphProviderOptions options) {
    auto made = GraphProvider::make(std::move(sign_in), std::move(options));
    if (!made) return std::unexpected(std::move(made.error()));
    return std::shared_ptr<contracts::AccountProvider>(std::move(*made));
}

// Asks who the tokens belong to through a provider that lives only for this call. Unlike
// check_connection it compares nothing with the user id in sign_in: the answer is handed back as
// Graph gave it.
contracts::ProviderResult<GraphUser> graph_user_identity(GraphSignIn sign_in, GraphProviderOptions options,
                                                       const contracts::CancelToken& cancel,
                                                       std::shared_ptr<contracts::http::HttpClient> http) {
    auto made = GraphProvider::make(std::move(sign_in), std::move(options), std::move(http));
    if (!made) return std::unexpected(std::move(made.error()));
    auto identity = graph_me_identity(**made, cancel);
    if (!identity) return std::unexpected(std::move(identity.error()));
    return GraphUser{std::move(identity->id), std::move(identity->address)};
}

ProviderResult<void> GraphProvider::check_reference(const contracts::RemoteRef& ref) const {
    // The reference must belong to this account, and its id becomes a segment of the URL path: an
    // empty one would leave the path naming no message or folder.
    if (!owns(ref) || ref.remote_id.empty() || ref.remote_id.size() > kMaxRemoteIdBytes) {
        return std::unexpected(invalid_graph_response());
    }
    return {};
}

// The credentials passed in are not used, as the provider holds its tokens since it was made. The
// identity is settled first and the mailbox is asked only after that.
ProviderResult<contracts::ConnectionCheck> GraphProvider::check_connection(const contracts::Credentials&,
                                                                           const contracts::AccountSettings& settings,
                                                                           const contracts::CancelToken& cancel) {
    auto identity = graph_me_identity(*this, cancel);
    if (!identity) return std::unexpected(std::move(identity.error()));
    if (identity->id != user_id() || !equal_ignoring_ascii_case(identity->address, settings.email)) {
        return std::unexpected(contracts::ProviderError::Auth{contracts::AuthReason::PermissionDenied});
    }
    auto folders = graph_url(base_url(), {"me", "mailFolders"});
    if (!folders) return std::unexpected(std::move(folders.error()));
    // The profile alone does not show that mail can be read, so one folder is asked for, with
    // nothing but its id.
    auto probe_url = with_query(*folders, {{"$top", "1"}, {"$select", "id"}});
    if (!probe_url) return std::unexpected(std::move(probe_url.error()));
    auto probe = graph_get_json(*this, *probe_url, cancel);
    if (!probe) return std::unexpected(std::move(probe.error()));
    // The answer may be JSON of another kind than an object, so that is tested before the lookup.
    // An empty array passes: what counts is that Graph answered with a list.
    const auto* value = probe->if_object() != nullptr ? probe->find("value") : nullptr;
    if (value == nullptr || value->if_array() == nullptr) return std::unexpected(invalid_graph_response());
    // The address is the one Graph gave, in its spelling, and not the one from the settings; the
    // display name comes from the settings.
    contracts::Identity one{.name = settings.display_name,
                            .email = std::move(identity->address),
                            .signature_html = std::nullopt,
                            .signature_text = std::nullopt,
                            .reply_to = std::nullopt,
                            .is_default = true};
    return contracts::ConnectionCheck{graph_capabilities(full_access()), {std::move(one)}};
}

ProviderResult<std::optional<std::string>> GraphProvider::source_identity(const contracts::CancelToken&) {
    // Built from the user id held since sign-in, without a request: the id "u1" gives "graph:u1".
    return std::optional<std::string>("graph:" + user_id());
}

ProviderResult<contracts::RemoteFolder> GraphProvider::create_folder(const std::optional<contracts::RemoteRef>&,
                                                                     std::string_view, const contracts::CancelToken&) {
    return std::unexpected(read_only_refusal());
}

ProviderResult<void> GraphProvider::rename_folder(const contracts::RemoteRef&, std::string_view,
                                                  const contracts::CancelToken&) {
    return std::unexpected(read_only_refusal());
}

ProviderResult<void> GraphProvider::delete_folder(const contracts::RemoteRef&, const contracts::CancelToken&) {
    return std::unexpected(read_only_refusal());
}

ProviderResult<contracts::MessageBytes> GraphProvider::fetch_raw_message(const contracts::RemoteRef& message,
                                                                         const contracts::CancelToken& cancel) {
    if (auto ok = check_reference(message); !ok) return std::unexpected(std::move(ok.error()));
    auto url = graph_url(base_url(), {"me", "messages", message.remote_id, "$value"});
    if (!url) return std::unexpected(std::move(url.error()));
    // The size limit goes along with the request; a TooLarge that comes back is passed on as it
    // is, and fetch_raw_messages relies on that kind to tell a message's own failure from the
    // call's.
    auto body = graph_send_request(*this, *url, kMaxRawMessageBytes, cancel);
    if (!body) return std::unexpected(std::move(body.error()));
    return contracts::MessageBytes(std::move(*body));
}

// The sink gets the index of a message in the given span, and not in rising order: those put off
// for a single read come last. When the call fails, some messages may already have been delivered
// and others not at all.
ProviderResult<void> GraphProvider::fetch_raw_messages(std::span<const contracts::RemoteRef> messages,
                                                       const contracts::RawMessageSink& deliver,
                                                       const contracts::CancelToken& cancel) {
    // Every reference is checked before the first request, so a bad one fails the call with
    // nothing delivered.
    for (const auto& message : messages)
        if (auto ok = check_reference(message); !ok) return std::unexpected(std::move(ok.error()));
    // A message read on its own: its own failure (gone, too large) to the sink, any other as the call's.
    const auto alone = [&](std::size_t index) -> ProviderResult<void> {
        auto one = fetch_raw_message(messages[index], cancel);
        if (!one && one.error().kind() != contracts::ProviderErrorKind::NotFound &&
            one.error().kind() != contracts::ProviderErrorKind::TooLarge)
            return std::unexpected(std::move(one.error()));
        deliver(index, std::move(one));
        return {};
    };
    // Those a batch could not carry (an answer too large, a body not in base64) are read one request at a time once
    // every batch is done, so that no single read stands between two batches.
    std::vector<std::size_t> unreadable;
    const auto request_of = [&](std::size_t i) -> ProviderResult<SubRequest> {
        auto url = relative_to_root(*this, graph_url(base_url(), {"me", "messages", messages[i].remote_id, "$value"}));
        if (!url) return std::unexpected(std::move(url.error()));
        return SubRequest{"GET", std::move(*url), std::nullopt};
    };
    // Returning true lets the next batch go; an error ends the call. Answer j of a slice belongs
    // to message part.first + j, so in a slice that starts at 20, answer 3 is for message 23.
    const auto take = [&](BatchSlice part, ProviderResult<std::vector<SubAnswer>> answers) -> ProviderResult<bool> {
        const std::size_t at = part.first;
        const std::size_t count = part.size;
        // Must come before the general error test: here no message of the slice was delivered, so
        // all of them are put off and the call goes on.
        if (!answers && answers.error().kind() == contracts::ProviderErrorKind::TooLarge) {
            for (std::size_t i = at; i < at + count; ++i) unreadable.push_back(i);
            return true;
        }
        if (!answers) return std::unexpected(std::move(answers.error()));
        std::optional<contracts::ProviderError> failed;
        for (std::size_t j = 0; j < count; ++j) {
            auto& answer = (*answers)[j];
            if (answer.status == 404) {
                deliver(at + j, std::unexpected(contracts::ProviderError(contracts::ProviderError::NotFound{})));
            } else if (answer.status < 200 || answer.status > 299) {
                // The first failure is kept and the loop runs on, so that the good answers of this
                // batch still reach the sink before the call fails.
                if (!failed) failed = sub_error(answer);
            } else if (const auto* text = answer.body.if_string(); text == nullptr) {
                unreadable.push_back(at + j);
            } else if (auto bytes = contracts::text::decode_base64(*text); !bytes) {
                // Graph puts a body that is not JSON into a batch answer as a base64 string; one
                // that does not decode is put off like one that is no string.
                unreadable.push_back(at + j);
            } else if (bytes->size() > kMaxRawMessageBytes) {
                // Measured after decoding, since base64 takes four characters for three bytes. The
                // message is reported at once and not put off, as a single read has the same
                // limit.
                deliver(at + j, std::unexpected(
                                    contracts::ProviderError(contracts::ProviderError::TooLarge{kMaxRawMessageBytes})));
            } else {
                deliver(at + j, contracts::MessageBytes(std::move(*bytes)));
            }
        }
        if (failed) return std::unexpected(std::move(*failed));
        return true;
    };
    if (auto sent = send_batches(*this, messages.size(), request_of, take, cancel,
                                 BatchOptions{.limit = kMaxBatchReadBytes, .reads = true});
        !sent)
        return sent;
    // Reached only when all batches went through. The first error that is not a message's own
    // stops the reads, and the rest stay undelivered.
    for (std::size_t index : unreadable)
        if (auto read = alone(index); !read) return read;
    return {};
}

ProviderResult<contracts::MessageBytes> GraphProvider::fetch_partial_message(const contracts::RemoteRef&,
                                                                             std::string_view,
                                                                             const contracts::CancelToken&) {
    return std::unexpected(read_only_refusal());
}

ProviderResult<std::unique_ptr<contracts::PushStream>> GraphProvider::open_push(std::span<const contracts::RemoteRef>,
                                                                                const contracts::CancelToken&) {
    return std::unexpected(read_only_refusal());
}

}  // namespace quillpost::graph
