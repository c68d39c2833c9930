#include <gtest/gtest.h>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Thread.h"
#include "platform/testsupport/TestSupport.h"

int main(int argc, char** argv) {
  // Whatever a case starts, and whatever those leave behind, stays a child of this process, so
  // that the check at its end sees it even when it names none of the test's folders.
  tw::test::becomeOrphansReaper();
  // Claim the main thread for the main queue before any test can touch it from another thread.
  tw::RunLoop::main();
  tw::test::privateRoot();
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer starts a background thread of its own with the process's first thread:
  // started here, it is already there when a case counts threads or their wake-ups.
  tw::startThread("tsan warm-up", [] {}).join();
#endif
  ::testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  if (!tw::test::endChildrenLeftRunning(5.0).empty()) status = 1;
  return status;
}
