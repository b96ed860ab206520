#pragma once
// A calendar of alice's on the real Xandikos, made by MKCALENDAR and filled as Xandikos keeps it (the calendar's Git
// repository, one committed file per resource), so that a test can store what Xandikos's own writes would refuse or
// rewrite; deleted again when the test ends.

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "peers/peer_state.hpp"

namespace quillpost::core::testing {

class XandikosCalendar {
  public:
    // `fill` writes the calendar's files into its folder, which is then committed.
    XandikosCalendar(const dav::testing::PeerState& peers, const std::string& name,
                     const std::function<void(const std::filesystem::path&)>& fill)
        : client_(peers), url_(peers.xandikos() + "/alice/calendars/" + name + "/") {
        made_ = client_.send("MKCALENDAR", url_).status == 201;
        if (!made_) return;
        const auto folder = std::filesystem::path(peers.value("XANDIKOS_STORE")) / "alice" / "calendars" / name;
        fill(folder);
        const std::string git = "git -C " + folder.string() +
                                " -c core.autocrlf=false -c gc.auto=0 -c user.name=Tests -c user.email=tests@example.test";
        filled_ = std::system((git + " add -A . && " + git + " commit -q -m 'Add the events'").c_str()) == 0;
    }
    ~XandikosCalendar() {
        if (made_) (void)client_.send("DELETE", url_);
    }
    XandikosCalendar(const XandikosCalendar&) = delete;
    XandikosCalendar& operator=(const XandikosCalendar&) = delete;
    bool ready() const { return made_ && filled_; }

  private:
    dav::testing::SecondClient client_;
    std::string url_;
    bool made_ = false;
    bool filled_ = false;
};

}  // namespace quillpost::core::testing
