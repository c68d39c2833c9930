#pragma once
// Queue names' set-up: each serial queue's thread registers its queue's label when it starts, in
// a slot of the crash-time table (kits/crash/crashtime/MVXQueueNames.h), freed when the thread
// ends. Ordinary code, on the registering thread.

// Records the calling thread as serving the queue `label` (cut to the slot's length).
void MVXQueueNameRegisterCurrentThread(const char* label);
