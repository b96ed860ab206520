#include "quillpost/contracts/net/public_servers.hpp"

#include <set>
#include <string>
#include <vector>

#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/net/address_reach.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/thread_annotations.hpp"

namespace quillpost::contracts::net {

namespace {

// At most this many hosts are kept: a set-up checks a handful, and the oldest marks go first.
constexpr std::size_t kMaxMarks = 256;

struct Marks {
    Mutex mutex;
    std::set<std::string, std::less<>> hosts QUILLPOST_GUARDED_BY(mutex);
    std::vector<std::string> order QUILLPOST_GUARDED_BY(mutex);
    std::set<std::string, std::less<>> kept QUILLPOST_GUARDED_BY(mutex);  // the accounts' hosts, never displaced
};

// Never destroyed: connection threads may still ask while the program ends.
Marks& marks() {
    static Marks* kept = new Marks;
    return *kept;
}

std::string host_key(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    while (host.ends_with('.')) host.remove_suffix(1);
    return text::to_ascii_lower(host);
}

}  // namespace

void mark_public_server(std::string_view host) {
    std::string key = host_key(host);
    if (key.empty()) return;
    Marks& m = marks();
    MutexLock lock(m.mutex);
    if (!m.hosts.insert(key).second) return;
    m.order.push_back(std::move(key));
    if (m.order.size() > kMaxMarks) {
        m.hosts.erase(m.order.front());
        m.order.erase(m.order.begin());
    }
}

void keep_public_server(std::string_view host) {
    std::string key = host_key(host);
    if (key.empty()) return;
    Marks& m = marks();
    MutexLock lock(m.mutex);
    m.kept.insert(std::move(key));
}

bool is_marked_public(std::string_view host) {
    const std::string key = host_key(host);
    Marks& m = marks();
    MutexLock lock(m.mutex);
    return m.hosts.contains(key) || m.kept.contains(key);
}

bool may_connect(std::string_view host, std::string_view address) {
    const AddressReach reach = address_reach(address);
    if (reach == AddressReach::LinkLocal) return false;
    if (reach == AddressReach::Public) return true;
    return !is_marked_public(host);
}

void forget_public_servers() {
    Marks& m = marks();
    MutexLock lock(m.mutex);
    m.hosts.clear();
    m.order.clear();
    m.kept.clear();
}

}  // namespace quillpost::contracts::net
