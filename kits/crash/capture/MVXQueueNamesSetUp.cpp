#include "kits/crash/capture/MVXQueueNames.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdint>

#include "platform/foundation/DispatchThreadHooks.h"

namespace {

thread_local int tlsSlot = -1;

// Frees the thread's slot when the thread ends, before its id can be reused. The key holds the
// slot plus one (a key runs its destructor only for a value that is not null).
void releaseSlot(void* slotPlusOne) {
  MVXQueueNameReleaseSlot(static_cast<int>(reinterpret_cast<std::intptr_t>(slotPlusOne)) - 1);
}

pthread_key_t slotReleaseKey() {
  static const pthread_key_t key = [] {
    pthread_key_t created{};
    pthread_key_create(&created, releaseSlot);
    return created;
  }();
  return key;
}

// Serial queues announce their threads from the moment the library loads.
[[maybe_unused]] const bool kHooked =
    (tw::setQueueThreadHook(&MVXQueueNameRegisterCurrentThread), true);

}  // namespace

void MVXQueueNameRegisterCurrentThread(const char* label) {
  if (label == nullptr || tlsSlot >= 0) return;
  tlsSlot = MVXQueueNameClaimSlot(gettid(), label);
  if (tlsSlot >= 0)
    pthread_setspecific(slotReleaseKey(), reinterpret_cast<void*>(std::intptr_t{tlsSlot} + 1));
}
