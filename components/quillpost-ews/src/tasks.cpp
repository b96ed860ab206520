// The tasks facet: an Exchange mailbox's task folders as task lists, their tasks synchronised and read as
// iCalendar VTODOs, and tasks written back as Task items.
//
// Exchange keeps a task in a few fields. The text this system last wrote is kept on the item in the application
// property Canonical, and its UID in Uid: reading builds the VTODO from the fields and carries over the stored lines
// Exchange has no field for (alarms, categories, X- properties).

#include <chrono>
#include <cmath>
#include <cstdio>

#include "app_properties.hpp"
#include "ews_provider.hpp"
#include "folders.hpp"
#include "item_readers.hpp"
#include "item_sync.hpp"
#include "items.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/ical/task.hpp"
#include "quillpost/vcard/vcard.hpp"
#include "tasks.hpp"
#include "texts.hpp"

namespace quillpost::ews {
namespace {

using contracts::protocol_error;
using contracts::ProviderError;
using contracts::ProviderResult;

ProviderError permission_denied() {
    return ProviderError::Auth{contracts::AuthReason::PermissionDenied};
}

std::string text_of(const EwsElement& element, std::string_view name) {
    const auto* found = xml_find_child(element, name);
    return found ? found->text : std::string();
}

std::string_view status_text(std::string_view exchange) {
    if (exchange == "InProgress") return "IN-PROCESS";
    if (exchange == "Completed") return "COMPLETED";
    if (exchange == "Deferred") return "CANCELLED";
    return "NEEDS-ACTION";
}

std::string_view exchange_status(contracts::TaskStatus status) {
    switch (status) {
        case contracts::TaskStatus::InProgress:
            return "InProgress";
        case contracts::TaskStatus::Completed:
            return "Completed";
        case contracts::TaskStatus::Cancelled:
            return "Deferred";
        default:
            return "NotStarted";
    }
}

std::string_view priority_text(std::string_view importance) {
    if (importance == "High") return "1";
    if (importance == "Low") return "9";
    return "5";
}

std::string_view exchange_importance(unsigned priority) {
    if (priority >= 1 && priority <= 4) return "High";
    if (priority >= 6 && priority <= 9) return "Low";
    return "Normal";
}

unsigned percentage(std::string_view text) {
    double value = 0;
    const std::string copy(text);
    char rest = 0;
    if (copy.empty() || std::sscanf(copy.c_str(), "%lf%c", &value, &rest) != 1 || !std::isfinite(value)) return 0;
    value = std::clamp(value, 0.0, 100.0);
    return static_cast<unsigned>(std::nearbyint(value));  // the default rounding: halves to the even neighbour
}

// An Exchange date-time in UTC as "YYYYMMDDTHHMMSSZ".
[[nodiscard]] std::expected<std::string, ProviderError> utc_basic(std::string text) {
    if (text.size() > 10 && (text[10] == ' ' || text[10] == 't')) text[10] = 'T';
    auto time = contracts::parse_rfc3339(text);
    if (!time) return std::unexpected(protocol_error(texts::kInvalidExchangeTaskDate));
    const std::chrono::sys_seconds at{std::chrono::seconds{time->unix_seconds()}};
    const auto day = std::chrono::floor<std::chrono::days>(at);
    const std::chrono::year_month_day ymd{day};
    const std::chrono::hh_mm_ss clock{at - day};
    char out[32];
    std::snprintf(out, sizeof out, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return std::string(out);
}

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> out;
    for (std::size_t start = 0; start < text.size();) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(start, end - start));
        if (line.ends_with('\r')) line.pop_back();
        out.push_back(std::move(line));
        start = end + 1;
    }
    return out;
}

std::string_view property_name(std::string_view line) {
    return line.substr(0, std::min(line.find(':'), line.find(';')));
}

// The stored VTODO's lines that the item's fields do not give, nested components whole. A folded line stays with
// its property: dropped with it, kept with it.
std::string canonical_lines(std::string_view canonical) {
    static constexpr std::array<std::string_view, 9> kFromItem{"UID",    "SUMMARY",          "DESCRIPTION",
                                                               "STATUS", "PRIORITY",         "PERCENT-COMPLETE",
                                                               "DTSTART", "DUE",             "COMPLETED"};
    const auto lines = lines_of(canonical);
    auto at = std::find(lines.begin(), lines.end(), "BEGIN:VTODO");
    if (at == lines.end()) return {};
    std::string out;
    int depth = 0;
    bool dropping = false;
    for (++at; at != lines.end() && *at != "END:VTODO"; ++at) {
        const std::string& line = *at;
        if (line.starts_with(' ') || line.starts_with('\t')) {
            if (!dropping) out += line + "\r\n";
            continue;
        }
        if (line.starts_with("BEGIN:")) ++depth;
        dropping = depth == 0 && std::find(kFromItem.begin(), kFromItem.end(), property_name(line)) != kFromItem.end();
        if (!dropping) out += line + "\r\n";
        if (line.starts_with("END:")) --depth;
    }
    return out;
}

std::string element(std::string_view name, std::string_view text) {
    return "<t:" + std::string(name) + ">" + xml_escape(text) + "</t:" + std::string(name) + ">";
}

}  // namespace

std::expected<std::string, ProviderError> ews_task_date_text(const contracts::TaskDate& date) {
    if (const auto* day = std::get_if<contracts::TaskDateDay>(&date)) {
        int y = 0;
        unsigned m = 0, d = 0;
        char rest = 0;
        if (std::sscanf(day->value.c_str(), "%4d-%2u-%2u%c", &y, &m, &d, &rest) != 3 ||
            !std::chrono::year_month_day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}}.ok())
            return std::unexpected(protocol_error(contracts::kInvalidTaskDate));
        char out[32];
        std::snprintf(out, sizeof out, "%04d-%02u-%02u", y, m, d);
        return std::string(out) + "T00:00:00Z";
    }
    const auto& instant = std::get<contracts::TaskDateInstant>(date).value;
    std::string text = contracts::format_rfc3339(contracts::DateTime::from_unix(instant.unix_seconds()));
    if (text.ends_with('Z')) text.replace(text.size() - 1, 1, "+00:00");
    return text;
}

std::expected<std::vector<std::pair<std::string, std::optional<std::string>>>, ProviderError> ews_task_fields(
    std::string_view text) {
    auto task = ical::parse_task_ical(text);
    if (!task) return std::unexpected(task.error());
    std::optional<std::string> due, start;
    if (task->due) {
        auto written = ews_task_date_text(*task->due);
        if (!written) return std::unexpected(written.error());
        due = element("DueDate", *written);
    }
    if (task->start) {
        auto written = ews_task_date_text(*task->start);
        if (!written) return std::unexpected(written.error());
        start = element("StartDate", *written);
    }
    const unsigned percent = task->status == contracts::TaskStatus::Completed ? 100u : task->percent_complete;
    return std::vector<std::pair<std::string, std::optional<std::string>>>{
        {"item:Subject", element("Subject", task->title)},
        {"item:Body", "<t:Body BodyType=\"Text\">" + xml_escape(task->description) + "</t:Body>"},
        {"item:Importance", element("Importance", exchange_importance(task->priority))},
        {"task:DueDate", due},
        {"task:PercentComplete", element("PercentComplete", std::to_string(percent))},
        {"task:StartDate", start},
        {"task:Status", element("Status", exchange_status(task->status))},
    };
}

std::expected<std::string, ProviderError> ews_task_to_ical(const EwsElement& item) {
    if (item.name != "Task") return std::unexpected(protocol_error(texts::kNotATask));
    std::string uid;
    if (auto stored = extended_property_value(item.children, "Uid")) {
        uid = *stored;
    } else {
        const auto* item_id = xml_find_child(item, "ItemId");
        const auto* id = item_id ? item_id->attribute("Id") : nullptr;
        const auto digest = contracts::Fingerprint::of(id ? std::string_view(*id) : std::string_view());
        uid = "urn:quillpost:ews:" + contracts::fingerprint_to_hex(digest);
    }
    const auto canonical = extended_property_value(item.children, "Canonical");
    std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quillpost//Exchange//EN\r\nBEGIN:VTODO\r\n";
    out += "UID:" + vcard::vcard_text_escape(uid) + "\r\n";
    out += "SUMMARY:" + vcard::vcard_text_escape(text_of(item, "Subject")) + "\r\n";
    out += "DESCRIPTION:" + vcard::vcard_text_escape(text_of(item, "Body")) + "\r\n";
    out += "STATUS:" + std::string(status_text(text_of(item, "Status"))) + "\r\n";
    out += "PRIORITY:" + std::string(priority_text(text_of(item, "Importance"))) + "\r\n";
    out += "PERCENT-COMPLETE:" + std::to_string(percentage(text_of(item, "PercentComplete"))) + "\r\n";
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kDates{
        {{"StartDate", "DTSTART"}, {"DueDate", "DUE"}, {"CompleteDate", "COMPLETED"}}};
    for (const auto& [name, property] : kDates) {
        const std::string value = text_of(item, name);
        if (value.empty()) continue;
        auto utc = utc_basic(value);
        if (!utc) return std::unexpected(utc.error());
        // A date-only value the system wrote comes back from Exchange as midnight UTC: it is read as that date.
        bool date_only = false;
        if (canonical)
            for (const auto& line : lines_of(*canonical))
                if (line.starts_with(std::string(property) + ";VALUE=DATE:")) date_only = true;
        out += std::string(property) + (date_only ? ";VALUE=DATE:" + utc->substr(0, 8) : ":" + *utc) + "\r\n";
    }
    if (canonical) out += canonical_lines(*canonical);
    out += "END:VTODO\r\nEND:VCALENDAR\r\n";
    if (auto parsed = ical::parse_task_ical(out); !parsed) return std::unexpected(parsed.error());
    return out;
}

ProviderResult<std::vector<contracts::RemoteTaskList>> EwsProvider::list_task_lists(
    const contracts::CancelToken& cancel) {
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    auto folders = ews_list_class_folders(account_id(), **connection, "IPF.Task", cancel);
    if (!folders) return std::unexpected(folders.error());
    std::vector<contracts::RemoteTaskList> out;
    for (auto& folder : *folders)
        out.push_back({std::move(folder.remote), std::move(folder.name), (*connection)->colour, folder.writable});
    return out;
}

ProviderResult<contracts::TaskDelta> EwsProvider::sync_tasks(const contracts::RemoteRef& list,
                                                             const std::optional<std::string>& checkpoint,
                                                             const contracts::CancelToken& cancel) {
    if (!owns(list) || list.remote_id.empty()) return std::unexpected(permission_denied());
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    auto step = ews_sync_folder_items(account_id(), **connection, list, checkpoint, std::nullopt, cancel);
    if (!step) return std::unexpected(step.error());
    contracts::TaskDelta delta;
    delta.removed = std::move(step->deleted);
    delta.checkpoint = std::move(step->checkpoint);
    for (const auto& changed : step->changed) {
        auto item = ews_get_item((*connection)->transport, changed.id, false, cancel);
        if (!item) {
            if (item.error().kind() == contracts::ProviderErrorKind::NotFound) {
                delta.removed.push_back(changed.id);
                continue;
            }
            return std::unexpected(item.error());
        }
        // Another kind of item in a task folder (a message filed there) is no task: it is passed over, as contact
        // folders pass over distribution lists, instead of holding back the folder's sync for good.
        if (item->name != "Task") continue;
        auto text = ews_task_to_ical(*item);
        if (!text) return std::unexpected(text.error());
        auto remote = single_response_item(account_id(), *item);
        if (!remote) return std::unexpected(remote.error());
        delta.created.push_back({std::move(*remote), std::move(*text)});
    }
    return delta;
}

ProviderResult<std::string> EwsProvider::fetch_tasks(const contracts::RemoteRef& task,
                                                     const contracts::CancelToken& cancel) {
    if (!owns(task) || task.remote_id.empty()) return std::unexpected(permission_denied());
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    auto item = ews_get_item((*connection)->transport, task.remote_id, false, cancel);
    if (!item) return std::unexpected(item.error());
    return ews_task_to_ical(*item);
}

ProviderResult<contracts::RemoteRef> EwsProvider::ews_save_task(const EwsConnection& connection, std::string_view text,
                                                                const std::optional<contracts::RemoteRef>& existing,
                                                                const contracts::RemoteRef& list,
                                                                const contracts::CancelToken& cancel) {
    if (!owns(list) || list.remote_id.empty()) return std::unexpected(permission_denied());
    auto task = ical::parse_task_ical(text);
    if (!task) return std::unexpected(task.error());
    auto fields = ews_task_fields(text);
    if (!fields) return std::unexpected(fields.error());
    if (!existing) {
        std::string content;
        for (std::size_t i = 0; i < fields->size(); ++i) {
            if (i == 3)
                content += ews_app_property_value_xml("Uid", task->uid) +
                           ews_app_property_value_xml("Canonical", text);
            if ((*fields)[i].second) content += *(*fields)[i].second;
        }
        auto created = ews_create_item(connection.transport, list.remote_id, "Task", content, false, cancel);
        if (!created) return std::unexpected(created.error());
        return single_response_item(account_id(), *created);
    }
    auto target = ews_fetch_item(account_id(), connection.transport, *existing, cancel);
    if (!target) return std::unexpected(target.error());
    auto item = ews_get_item(connection.transport, target->remote_id, false, cancel);
    if (!item) return std::unexpected(item.error());
    auto current = ews_task_to_ical(*item);
    if (!current) return std::unexpected(current.error());
    auto current_task = ical::parse_task_ical(*current);
    if (!current_task) return std::unexpected(current_task.error());
    if (current_task->uid != task->uid) return std::unexpected(protocol_error(texts::kTaskUidCannotChange));
    std::string updates;
    for (const auto& [uri, xml] : *fields)
        updates += xml ? ews_set_item_field_xml("Task", uri, *xml)
                       : "<t:DeleteItemField><t:FieldURI FieldURI=\"" + xml_escape(uri) + "\"/></t:DeleteItemField>";
    updates += ews_set_extended_property_xml("Task", "Uid", task->uid);
    updates += ews_set_extended_property_xml("Task", "Canonical", text);
    auto answer = ews_update_item(connection.transport, *target, updates, false, cancel);
    if (!answer) return std::unexpected(answer.error());
    return single_response_item(account_id(), *answer);
}

ProviderResult<contracts::RemoteRef> EwsProvider::write_task(const contracts::RemoteRef& list, std::string_view item,
                                                             const std::optional<contracts::RemoteRef>& existing,
                                                             const contracts::CancelToken& cancel) {
    if (!owns(list) || list.remote_id.empty()) return std::unexpected(permission_denied());
    auto task = ical::parse_task_ical(item);
    if (!task) return std::unexpected(task.error());
    contracts::MutexLock lock(creation_mutex_);
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    if (existing) return ews_save_task(**connection, item, existing, list, cancel);
    auto found = ews_find_item_by_property((*connection)->transport, list.remote_id, ews_app_property_uri_xml("Uid"),
                                           task->uid, cancel);
    if (!found) return std::unexpected(found.error());
    if (!found->empty()) {
        // The task is already there (a create whose answer was lost, replayed after a local edit): it gets the
        // caller's content instead of being answered as if it had been written.
        auto there = single_response_item(account_id(), found->front());
        if (!there) return std::unexpected(there.error());
        return ews_save_task(**connection, item, *there, list, cancel);
    }
    return ews_save_task(**connection, item, std::nullopt, list, cancel);
}

ProviderResult<contracts::ImportOutcome> EwsProvider::import_task(const contracts::RemoteRef& list,
                                                                  std::string_view item,
                                                                  const contracts::CancelToken& cancel) {
    if (!owns(list) || list.remote_id.empty()) return std::unexpected(permission_denied());
    auto task = ical::parse_task_ical(item);
    if (!task) return std::unexpected(task.error());
    contracts::MutexLock lock(creation_mutex_);
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    auto found = ews_find_item_by_property((*connection)->transport, list.remote_id, ews_app_property_uri_xml("Uid"),
                                           task->uid, cancel);
    if (!found) return std::unexpected(found.error());
    if (!found->empty()) {
        auto there = single_response_item(account_id(), found->front());
        if (!there) return std::unexpected(there.error());
        return contracts::ImportOutcome{contracts::ImportExisting{std::move(*there)}};
    }
    auto stored = ews_save_task(**connection, item, std::nullopt, list, cancel);
    if (!stored) return std::unexpected(stored.error());
    return contracts::ImportOutcome{contracts::ImportStored{std::move(*stored)}};
}

ProviderResult<void> EwsProvider::delete_task(const contracts::RemoteRef& task, const contracts::CancelToken& cancel) {
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    return ews_delete_item(account_id(), (*connection)->transport, "Task", task, false, cancel);
}

}  // namespace quillpost::ews
