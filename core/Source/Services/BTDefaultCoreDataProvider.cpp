/*
 * Keeps one process-wide core data provider behind a mutex and gives the managed-object factory a
 * runner that does its work on that provider's Core Data queue. setDefaultCoreDataProvider stores
 * the provider and installs the matching runner in one locked step; a null provider installs an
 * empty runner. defaultCoreDataProvider copies the pointer out under the lock and raises when none
 * is set, so callers never get null. Work sent through the runner waits for the queue and rethrows
 * any exception on the caller's thread.
 */
#include "core/Source/Services/BTDefaultCoreDataProvider.h"

#include <exception>
#include <mutex>

#include "core/Source/Model/BTManagedObjectFactory.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/NoDestructor.h"

namespace tw {

namespace {
std::mutex& providerMutex() {
  static std::mutex mutex;
  return mutex;
}
std::shared_ptr<BTCoreDataProvider>& providerSlot() {
  static tw::NoDestructor<std::shared_ptr<BTCoreDataProvider>> provider;
  return *provider;
}

// Runs `work` on the provider's Core Data queue and waits; an exception thrown there reaches the
// caller instead of the queue's boundary.
void runOnCoreDataQueueRethrowing(BTCoreDataProvider& provider, const ManagedObjectWork& work) {
  // Captured by reference inside the block, which is safe only because the sync run waits until
  // the block has finished.
  std::exception_ptr failure;
  provider.runOnCoreDataQueueSync([&] {
    try {
      auto context = provider.objectContext();
      if (!context)
        raise(NSInternalInconsistencyException,
              "The store is not set up: there is no main context to work in");
      work(*context);
    } catch (...) {
      failure = std::current_exception();
    }
  });
  if (failure) std::rethrow_exception(failure);
}
}  // namespace

std::shared_ptr<BTCoreDataProvider> defaultCoreDataProvider() {
  std::shared_ptr<BTCoreDataProvider> provider;
  {
    std::lock_guard lock(providerMutex());
    provider = providerSlot();
  }
  if (!provider)
    raise(NSInternalInconsistencyException,
          "No core data provider is set: managed objects cannot be made before the store is");
  return provider;
}

void setDefaultCoreDataProvider(std::shared_ptr<BTCoreDataProvider> provider) {
  // Stays empty for a null provider, so clearing the provider also clears the factory's runner.
  ManagedObjectContextRunner runner;
  if (provider)
    runner = [provider](const ManagedObjectWork& work) {
      runOnCoreDataQueueRethrowing(*provider, work);
    };
  // Both assignments happen under one hold of the lock, so two concurrent setters cannot leave the
  // slot and the runner pointing at different providers.
  std::lock_guard lock(providerMutex());
  providerSlot() = std::move(provider);
  setManagedObjectContextRunner(std::move(runner));
}

}  // namespace tw
