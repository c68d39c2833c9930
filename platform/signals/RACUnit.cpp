#include "platform/signals/RACUnit.h"
#include "platform/foundation/NoDestructor.h"

const std::shared_ptr<RACUnit>& RACUnit::defaultUnit() {
  // Never destroyed: signals may still send it while static destructors run at exit.
  static const tw::NoDestructor<std::shared_ptr<RACUnit>> unit(std::make_shared<RACUnit>());
  return *unit;
}
