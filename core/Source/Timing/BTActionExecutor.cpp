/*
 * Keeps one process-wide default executor in a slot guarded by a mutex. defaultExecutor hands back
 * a shared_ptr copy, so a caller keeps its executor alive even after setDefaultExecutor replaces
 * it.
 */
#include "core/Source/Timing/BTActionExecutor.h"

#include <mutex>
#include <utility>

#include "platform/foundation/NoDestructor.h"

namespace {
std::mutex& defaultLock() {
  static std::mutex lock;
  return lock;
}
std::shared_ptr<BTActionExecutor>& defaultSlot() {
  static tw::NoDestructor<std::shared_ptr<BTActionExecutor>> executor;
  return *executor;
}
}  // namespace

std::shared_ptr<BTActionExecutor> BTActionExecutor::defaultExecutor() {
  std::lock_guard lock(defaultLock());
  return defaultSlot();
}

void BTActionExecutor::setDefaultExecutor(std::shared_ptr<BTActionExecutor> executor) {
  std::shared_ptr<BTActionExecutor> previous;
  {
    std::lock_guard lock(defaultLock());
    // The new executor goes in and the old comes out in one step under the lock, so readers never
    // see an empty gap.
    previous = std::exchange(defaultSlot(), std::move(executor));
  }
  // `previous` may hold the last reference; it goes here, outside the lock.
}
