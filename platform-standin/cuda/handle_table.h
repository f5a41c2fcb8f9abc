// Owns the objects behind one kind of driver handle; a handle is valid while
// its object is in the table.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

#include "quorvel/lifetime/fork_held_mutex.h"

namespace quorvel_standin {

template <class T>
class HandleTable {
 public:
  T* insert(std::unique_ptr<T> object) {
    T* handle = object.get();
    const std::lock_guard lock(mutex_);
    objects_.emplace(handle, std::move(object));
    return handle;
  }

  bool contains(const T* handle) const {
    const std::lock_guard lock(mutex_);
    return objects_.contains(const_cast<T*>(handle));
  }

  // The object's ownership leaves the table; null for an unknown handle.
  std::unique_ptr<T> take(T* handle) {
    const std::lock_guard lock(mutex_);
    const auto found = objects_.find(handle);
    if (found == objects_.end()) return nullptr;
    std::unique_ptr<T> object = std::move(found->second);
    objects_.erase(found);
    return object;
  }

 private:
  // Held for map operations only, so a forked child never finds it held.
  mutable quorvel::ForkHeldMutex mutex_;
  std::unordered_map<T*, std::unique_ptr<T>> objects_;
};

}  // namespace quorvel_standin
