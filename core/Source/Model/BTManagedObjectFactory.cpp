/*
 * Holds one process-wide runner, set by setManagedObjectContextRunner, that runs work against a
 * store context. runInManagedObjectContext hands each piece of work to that runner, and
 * deleteObject goes through it. Work raises NSInternalInconsistencyException until a runner is
 * set.
 */
#include "core/Source/Model/BTManagedObjectFactory.h"

#include <mutex>

#include "platform/foundation/Exception.h"
#include "platform/foundation/NoDestructor.h"

namespace tw {

namespace {
std::mutex& runnerMutex() {
  static std::mutex mutex;
  return mutex;
}
// Shared so a caller keeps the runner it started with while another thread replaces it.
std::shared_ptr<const ManagedObjectContextRunner>& runnerSlot() {
  static tw::NoDestructor<std::shared_ptr<const ManagedObjectContextRunner>> runner;
  return *runner;
}
}  // namespace

void setManagedObjectContextRunner(ManagedObjectContextRunner runner) {
  // An empty runner stores nullptr, which makes later work raise.
  auto shared =
      runner ? std::make_shared<const ManagedObjectContextRunner>(std::move(runner)) : nullptr;
  std::lock_guard lock(runnerMutex());
  runnerSlot() = std::move(shared);
}

// The runner is copied under the lock and called outside it, so the runner may run long or set a
// new runner without deadlocking.
void detail::runInManagedObjectContext(const ManagedObjectWork& work) {
  std::shared_ptr<const ManagedObjectContextRunner> runner;
  {
    std::lock_guard lock(runnerMutex());
    runner = runnerSlot();
  }
  if (!runner)
    raise(NSInternalInconsistencyException,
          "No core data provider is set: managed objects cannot be made before the store is");
  (*runner)(work);
}

}  // namespace tw

void deleteObject(const std::shared_ptr<tw::store::ManagedObject>& object) {
  // A null object returns before any runner is needed.
  if (!object) return;
  tw::detail::runInManagedObjectContext(
      [&](tw::store::Context& context) { context.deleteObject(object); });
}
