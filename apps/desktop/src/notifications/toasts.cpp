/*
 * Builds what a toast says and what its buttons send back. mail_toast() and reminder_toast() fill
 * a Toast with plain text, with message and reminder text cleaned and shortened, and
 * toast_document() turns a Toast into XML, escaping at that point. The argument strings, a verb, a
 * colon and the id or action key, are the contract with the callbacks that receive them, so a verb
 * changed here must change there as well.
 */
#include "notifications/toasts.hpp"

#include <date/date.h>

#include "localization.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/encodings.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "texts.hpp"

namespace quillpost::desktop::notifications {

namespace {

// Inserts the value as it is, so callers escape it first.
std::string attribute(std::string_view name, std::string_view escaped_value) {
    return " " + std::string(name) + "=\"" + std::string(escaped_value) + "\"";
}

std::string local_text(const contracts::DateTime& instant, const ical::Zone& zone, const char* format) {
    return date::format(format, ical::to_local(instant, zone));
}

std::string xml_text(std::string_view text) {
    return contracts::text::escape_html(text, contracts::text::HtmlEscaping::Xml);
}

std::string trim(std::string_view text) {
    for (;;) {
        const std::size_t lead = contracts::text::leading_white_space_length(text);
        if (lead == 0) break;
        text.remove_prefix(lead);
    }
    for (;;) {
        const std::size_t tail = contracts::text::trailing_white_space_length(text);
        if (tail == 0) break;
        text.remove_suffix(tail);
    }
    return std::string(text);
}

}  // namespace

// The limit counts code points, not bytes. Control characters are dropped and do not count; a byte
// that cannot be decoded becomes U+FFFD and counts as one. With limit 3, the letter a, a tab and
// then bcd give "abc".
std::string clean_toast_text(std::string_view text, std::size_t limit) {
    std::string out;
    std::size_t kept = 0;
    std::size_t at = 0;
    while (at < text.size() && kept < limit) {
        const auto cp = contracts::text::decode_utf8(text, at);
        if (!cp) {
            ++at;
            contracts::text::append_utf8(out, 0xFFFD);
            ++kept;
            continue;
        }
        if (contracts::text::is_control(*cp)) continue;
        contracts::text::append_utf8(out, *cp);
        ++kept;
    }
    return out;
}

// Variable text is escaped here, so a Toast must hold it unescaped, or it would be escaped twice.
std::string toast_document(const Toast& toast) {
    std::string xml =
        "<toast" + attribute("launch", xml_text(toast.launch)) + "><visual><binding template=\"ToastGeneric\">";
    for (const auto& line : toast.lines) xml += "<text>" + xml_text(line) + "</text>";
    xml += "</binding></visual><actions>";
    for (const auto& action : toast.actions) {
        xml += "<action" + attribute("content", xml_text(action.label)) +
               attribute("arguments", xml_text(action.arguments)) + attribute("activationType", "foreground") + "/>";
    }
    return xml + "</actions></toast>";
}

Toast mail_toast(std::int64_t id, const contracts::MessageRow& row, bool preview) {
    const std::string key = std::to_string(id);
    std::string sender;
    if (!row.from.empty()) {
        const auto& first = row.from.front();
        sender = first.name && !first.name->empty() ? *first.name : first.email;
    }
    // Reached with no sender, or with one whose name and address are both empty.
    if (sender.empty()) sender = translate_ui_text(texts::kNewMail);
    const std::string subject = row.subject.empty() ? translate_ui_text(texts::kNoSubject) : row.subject;
    Toast toast;
    toast.group = std::string(kMailGroup);
    toast.tag = key;
    // Same argument as the Open button, so a click on the toast itself also opens the message.
    toast.launch = "open:" + key;
    toast.lines = {clean_toast_text(sender, kSenderLength), clean_toast_text(subject, kSubjectLength),
                   preview ? clean_toast_text(row.snippet, kPreviewLength) : std::string()};
    toast.actions = {{translate_ui_text(texts::kOpen), "open:" + key},
                     {translate_ui_text(texts::kDelete), "delete:" + key}};
    return toast;
}

std::string reminder_time_line(const contracts::DateTime& start, const std::optional<contracts::DateTime>& end,
                               const ical::Zone& zone) {
    std::string line = local_text(start, zone, "%Y-%m-%d %H:%M");
    if (!end) return line;
    // Days are compared in the given zone, not in UTC. 09:00 to 10:30 on one day prints the date
    // once; 23:30 to 00:15 prints it on both sides.
    const bool same_day = local_text(*end, zone, "%Y-%m-%d") == local_text(start, zone, "%Y-%m-%d");
    return line + " - " + local_text(*end, zone, same_day ? "%H:%M" : "%Y-%m-%d %H:%M");
}

Toast reminder_toast(const core::DueReminder& reminder, const ical::Zone& zone) {
    const std::string& key = reminder.action_key;
    std::string title = clean_toast_text(reminder.title, kReminderTitleLength);
    // Tested after cleaning, so a title made of control characters alone also gets the fallback.
    if (title.empty()) title = translate_ui_text(reminder.task ? texts::kTaskReminder : texts::kAppointmentReminder);
    const std::string place = trim(reminder.location.value_or(""));
    std::string third;
    // A place containing a web address is not shown: the line then says it is an online meeting if
    // there is a meeting link, and is empty otherwise.
    if (place.empty() || place.find("http://") != std::string::npos || place.find("https://") != std::string::npos) {
        if (reminder.meeting_url) third = translate_ui_text(texts::kOnlineMeeting);
    } else {
        third = clean_toast_text(place, kReminderLocationLength);
    }
    Toast toast;
    toast.group = std::string(kReminderGroup);
    // reminder_toast_pass() hides the toast by the same 16 characters.
    toast.tag = key.substr(0, 16);
    toast.launch = "open:" + key;
    toast.lines = {std::move(title), reminder_time_line(reminder.start, reminder.end, zone), std::move(third)};
    if (reminder.meeting_url) toast.actions.push_back({translate_ui_text(texts::kOpenMeeting), "meeting:" + key});
    toast.actions.push_back(
        {translate_ui_text(reminder.task ? texts::kOpenTasks : texts::kOpenAppointment), "open:" + key});
    // The label's 15 minutes are wording; the delay used is kSnoozeMinutes, so both must change
    // together.
    toast.actions.push_back({translate_ui_text(texts::kRemindIn15Minutes), "snooze:" + key});
    toast.actions.push_back({translate_ui_text(texts::kDismiss), "dismiss:" + key});
    return toast;
}

}  // namespace quillpost::desktop::notifications
