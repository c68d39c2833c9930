#include "kits/platform/AdsKit.h"
#include "platform/foundation/NoDestructor.h"

std::shared_ptr<AdsKit> AdsKit::sharedInstance() {
  // Never destroyed: the kits' workers may still use it while the exit handlers run.
  static const tw::NoDestructor<std::shared_ptr<AdsKit>> shared(std::make_shared<AdsKit>());
  return *shared;
}
