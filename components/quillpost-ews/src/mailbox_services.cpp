// Automatic replies through Get/SetUserOofSettings; server rules and meeting links are refused.

#include "ews_provider.hpp"
#include "requests.hpp"
#include "response.hpp"
#include "session.hpp"
#include "texts.hpp"

namespace quillpost::ews {
namespace {

using contracts::protocol_error;
using contracts::ProviderError;
using contracts::ProviderResult;

// Gives no value in three cases: the element is null, the child is missing, or its text is not a
// valid RFC 3339 time. Accepting null lets the caller pass on the result of a failed lookup
// directly.
std::optional<contracts::DateTime> child_datetime(const EwsElement* element, std::string_view name) {
    const auto* child = element ? xml_find_child(*element, name) : nullptr;
    if (!child) return std::nullopt;
    auto parsed = contracts::parse_rfc3339(child->text);
    if (!parsed) return std::nullopt;
    return *parsed;
}

// As Exchange writes its own times: UTC with the offset +00:00.
std::string oof_time_text(const contracts::DateTime& time) {
    // Only a trailing Z is replaced: 2024-05-01T08:00:00Z becomes 2024-05-01T08:00:00+00:00. Text
    // with any other ending is left as it is.
    std::string text = contracts::format_rfc3339(time);
    if (text.ends_with('Z')) text.replace(text.size() - 1, 1, "+00:00");
    return text;
}

// The address is escaped because it is pasted into the request as text; a raw & or < would break
// the XML.
std::string mailbox_xml(std::string_view address) {
    return "<t:Mailbox><t:Address>" + xml_escape(address) + "</t:Address></t:Mailbox>";
}

// The response element and its checked ResponseMessage.
[[nodiscard]] ProviderResult<const EwsElement*> oof_response(const EwsElement& envelope, std::string_view name) {
    // The element is looked up at any depth and the first match is used. The returned pointer
    // refers into the envelope, so the envelope must outlive it.
    auto found = xml_find_descendants(envelope, name);
    if (found.empty()) return std::unexpected(protocol_error(texts::kMissingOofResponse));
    auto message = xml_require_child(*found.front(), "ResponseMessage");
    if (!message) return std::unexpected(message.error());
    auto code = ews_response_code(**message);
    if (!code) return std::unexpected(code.error());
    return found.front();
}

}  // namespace

// Reads the settings in one round trip. A missing OofSettings element is an error, whereas missing
// details inside it fall back to defaults.
ProviderResult<contracts::OofSettings> EwsProvider::get_out_of_office(const contracts::CancelToken& cancel) {
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    auto body = ews_soap_call((*connection)->transport,
                              ews_envelope("<m:GetUserOofSettingsRequest>" + mailbox_xml((*connection)->mailbox) +
                                           "</m:GetUserOofSettingsRequest>"),
                              cancel);
    if (!body) return std::unexpected(body.error());
    auto envelope = parse_soap_response(std::move(*body));
    if (!envelope) return std::unexpected(envelope.error());
    auto response = oof_response(*envelope, "GetUserOofSettingsResponse");
    if (!response) return std::unexpected(response.error());
    auto settings = xml_require_child(**response, "OofSettings");
    if (!settings) return std::unexpected(settings.error());
    contracts::OofSettings out;
    const auto* state = xml_find_child(**settings, "OofState");
    // Everything except the text Disabled counts as enabled, including Scheduled and a missing
    // state.
    out.enabled = !state || state->text != "Disabled";
    // Times are taken over only for a scheduled reply. If they were filled in for a plainly
    // enabled one, passing the result to set_out_of_office would turn it into a scheduled one.
    if (state && state->text == "Scheduled") {
        const auto* duration = xml_find_child(**settings, "Duration");
        out.from = child_datetime(duration, "StartTime");
        out.to = child_datetime(duration, "EndTime");
    }
    // Only the internal reply is read; an external reply with a different text does not show up in
    // the result. Without a message the text keeps its default.
    if (const auto* internal = xml_find_child(**settings, "InternalReply"))
        if (const auto* message = xml_find_child(*internal, "Message")) out.text = message->text;
    return out;
}

// Replaces the settings with one request. The period is checked before anything is sent, so a bad
// one changes nothing on the server.
ProviderResult<void> EwsProvider::set_out_of_office(const contracts::OofSettings& settings,
                                                    const contracts::CancelToken& cancel) {
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    // Disabled wins over any times. Enabled with both times gives Scheduled, and enabled with none
    // gives Enabled; a single time never gets as far as the request, because the check below
    // refuses it.
    const std::string state = !settings.enabled ? "Disabled" : (settings.from && settings.to) ? "Scheduled" : "Enabled";
    std::string period;
    // A period needs both ends, with the start strictly before the end, so equal times are
    // refused. This holds for disabled settings too, and a valid period is sent along with them.
    if (settings.from || settings.to) {
        if (!settings.from || !settings.to || !(*settings.from < *settings.to))
            return std::unexpected(protocol_error(texts::kOofPeriod));
        period = "<t:Duration><t:StartTime>" + oof_time_text(*settings.from) + "</t:StartTime><t:EndTime>" +
                 oof_time_text(*settings.to) + "</t:EndTime></t:Duration>";
    }
    // The same escaped text serves as internal and external reply, since the settings hold only
    // one text.
    const std::string reply = "<t:Message>" + xml_escape(settings.text) + "</t:Message>";
    // The children of UserOofSettings follow the sequence of the Exchange schema, so Duration has
    // to stay between ExternalAudience and InternalReply. An empty period leaves the element out
    // altogether.
    auto body = ews_soap_call((*connection)->transport,
                              ews_envelope("<m:SetUserOofSettingsRequest>" + mailbox_xml((*connection)->mailbox) +
                                           "<t:UserOofSettings><t:OofState>" + state +
                                           "</t:OofState><t:ExternalAudience>All</t:ExternalAudience>" + period +
                                           "<t:InternalReply>" + reply + "</t:InternalReply><t:ExternalReply>" + reply +
                                           "</t:ExternalReply></t:UserOofSettings>"
                                           "</m:SetUserOofSettingsRequest>"),
                              cancel);
    if (!body) return std::unexpected(body.error());
    auto envelope = parse_soap_response(std::move(*body));
    if (!envelope) return std::unexpected(envelope.error());
    // The response carries nothing to hand back; it is looked up only so that a missing element or
    // an error code becomes a failure.
    auto response = oof_response(*envelope, "SetUserOofSettingsResponse");
    if (!response) return std::unexpected(response.error());
    return {};
}

// Refuses at once, without opening a session or contacting the server; set_rules does the same
// with the same text.
ProviderResult<std::string> EwsProvider::get_rules(const contracts::CancelToken&) {
    return std::unexpected(contracts::unsupported(texts::kRulesFormat));
}

ProviderResult<void> EwsProvider::set_rules(std::string_view, const contracts::CancelToken&) {
    return std::unexpected(contracts::unsupported(texts::kRulesFormat));
}

// Also refused without a connection; the arguments are not looked at.
ProviderResult<contracts::MeetLink> EwsProvider::create_meet_link(std::string_view, const contracts::DateTime&,
                                                                  const contracts::CancelToken&) {
    return std::unexpected(contracts::unsupported(texts::kMeetLinks));
}

}  // namespace quillpost::ews
