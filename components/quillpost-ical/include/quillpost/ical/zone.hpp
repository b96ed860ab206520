#pragma once
// A zone of the system's IANA time-zone database.

#include <optional>
#include <string_view>

namespace date {
class time_zone;
}

namespace quillpost::ical {

// A cheap handle; the database it points into lives for the whole process, so a Zone may be kept and shared
// between threads freely.
class Zone {
  public:
    // Exact, case-sensitive name of the database, aliases included; no Windows mapping.
    static std::optional<Zone> find(std::string_view name);
    // The zone named "UTC".
    static Zone utc();

    // The name the zone was found under.
    std::string_view name() const;
    const date::time_zone& database_zone() const { return *zone_; }

    friend bool operator==(const Zone& a, const Zone& b) { return a.zone_ == b.zone_; }

  private:
    explicit Zone(const date::time_zone* zone) : zone_(zone) {}
    const date::time_zone* zone_;
};

}  // namespace quillpost::ical
