#pragma once
// The application's managed state: one shared instance per type, placed by the application's set-up before the
// page can call, and taken by type by the commands that declare it. Light header.

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>
#include <utility>

#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/thread_annotations.hpp"

namespace quillpost::ipc {

class ManagedState {
  public:
    // Places the instance of T; false, leaving the first in place, when one is there already.
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        contracts::MutexLock lock(mutex_);
        return states_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
    }

    // The instance of T, or null when none was placed.
    template <class T>
    [[nodiscard]] std::shared_ptr<T> find() const {
        contracts::MutexLock lock(mutex_);
        auto found = states_.find(std::type_index(typeid(T)));
        if (found == states_.end()) return nullptr;
        return std::static_pointer_cast<T>(found->second);
    }

  private:
    mutable contracts::Mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> states_ QUILLPOST_GUARDED_BY(mutex_);
};

}  // namespace quillpost::ipc
