#include "kits/crash/capture/MVXQueueNamesSetUp.h"

#include "kits/crash/crashtime/MVXQueueNames.h"

#include <pthread.h>
#include <unistd.h>

#include "platform/foundation/DispatchThreadHooks.h"

namespace {

thread_local int tlsSlot = -1;

// Frees the thread's slot when the thread ends, before its id can be reused. Runs on the ending
// thread, whose own slot number the key points at.
void releaseSlot(void* slot) { MVXQueueNameReleaseSlot(*static_cast<int*>(slot)); }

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
  if (tlsSlot >= 0) pthread_setspecific(slotReleaseKey(), &tlsSlot);
}
