/*
 * Records the calling thread's stack bounds through the unwinder and logs a warning on failure.
 */
#include "kits/crash/capture/MVXStackWalkSetUp.h"

#include "kits/crash/crashtime/MVXStackWalk.h"

#include "kits/crash/crashtime/MVXSDKLog.h"
#include "kits/crash/unwind/MVXUnwindSetUp.h"

void MVXStackWalkRecordThreadStack() {
  if (!MVXUnwindRecordCurrentThreadStack()) {
    MVXSDKLOG(3, "WARN  [%s:%d] Unable to find this thread's stack\n");
  }
}
