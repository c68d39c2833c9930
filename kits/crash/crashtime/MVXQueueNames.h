#pragma once
// Queue names for the "dispatch_queue_names" record: which serial dispatch queue each thread
// serves. The dispatch layer hands every serial queue's thread its label when the thread starts;
// the label is copied into a fixed table in static storage, so the crash handler looks a thread
// up without allocating or locking. Threads of the shared pool serve many queues and have no
// entry; the main thread is the main queue's.
//
// This is the crash-time half: claiming, releasing and looking up slots, async-signal-safe on any
// thread. Registering a thread is set-up (kits/crash/capture/MVXQueueNamesSetUp.h).

#include <sys/types.h>

constexpr int kMVXQueueNameSlots = 256;
constexpr int kMVXQueueNameLength = 96;

// Signal-safe: claims a free slot for `tid` serving `label`; the slot's number, or -1 when all
// are taken. The slot stays the thread's until MVXQueueNameReleaseSlot.
int MVXQueueNameClaimSlot(pid_t tid, const char* label);
void MVXQueueNameReleaseSlot(int slot);
// Signal-safe: the label of the queue `tid` serves, or "" when none is known.
const char* MVXQueueNameForThread(pid_t tid);
