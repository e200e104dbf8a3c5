// SPDX-License-Identifier: Apache-2.0
// What a suite makes once per workload and keeps for the rest of the run.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace bench {

/// Each name's `T`, made on first use (under a lock: the first use can come from several
/// benchmark threads at once).
template <class T>
class MadeOnce {
  public:
    /// The `T` of `name`, made by `make(name)` (a std::unique_ptr<T>) the first time.
    template <class Make>
    T& get(const std::string& name, Make make) {
        std::lock_guard<std::mutex> held(lock_);
        auto found = made_.find(name);
        if (found != made_.end()) return *found->second;
        return *made_.emplace(name, make(name)).first->second;
    }

    /// Whether `name`'s `T` was made (a filter may have left some workloads out).
    bool has(const std::string& name) {
        std::lock_guard<std::mutex> held(lock_);
        return made_.count(name) != 0;
    }

  private:
    std::mutex lock_;
    std::map<std::string, std::unique_ptr<T>> made_;
};

}  // namespace bench
