#include "core/Source/Timing/BTSettableTimeObjectControlViewModel.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/Source/Library/BTTime.h"
#include "platform/foundation/NoDestructor.h"

namespace {
// Main thread only: the count-downs whose finish falls before their next tick (see
// scheduleFinishUpdate). An entry that finished, reset or went is skipped and dropped later.
std::vector<std::weak_ptr<BTSettableTimeObjectControlViewModel>>& armedFinishes() {
  static tw::NoDestructor<std::vector<std::weak_ptr<BTSettableTimeObjectControlViewModel>>> armed;
  return *armed;
}
// Set while the earlier finishes are being made, so their own updates do not start another round.
bool finishingInOrder = false;
}  // namespace

void BTSettableTimeObjectControlViewModel::update() {
  if (!finishingInOrder && finishTimestamp_ && *finishTimestamp_ <= BTGetSecondsSince1970() &&
      timeObject()->timingState() == tw::kTimingStateRunning)
    finishEarlierOnes();
  BTTimeObjectControlViewModel::update();
}

void BTSettableTimeObjectControlViewModel::finishEarlierOnes() {
  auto& armed = armedFinishes();
  std::vector<std::pair<double, std::shared_ptr<BTSettableTimeObjectControlViewModel>>> earlier;
  std::vector<std::weak_ptr<BTSettableTimeObjectControlViewModel>> kept;
  for (const auto& weak : armed) {
    auto other = weak.lock();
    if (!other || !other->finishTimestamp_ ||
        other->timeObject()->timingState() != tw::kTimingStateRunning)
      continue;
    kept.push_back(weak);
    if (other.get() != this && *other->finishTimestamp_ < *finishTimestamp_)
      earlier.emplace_back(*other->finishTimestamp_, std::move(other));
  }
  armed.swap(kept);
  std::stable_sort(earlier.begin(), earlier.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  finishingInOrder = true;
  struct Reset {
    ~Reset() { finishingInOrder = false; }
  } reset;
  for (const auto& [finish, other] : earlier) other->update();
}

void BTSettableTimeObjectControlViewModel::onUpdated(double value) {
  BTTimeObjectControlViewModel::onUpdated(value);
  if (value > 0) {
    scheduleFinishUpdate();
    return;
  }
  finishUpdate_.cancel();
  noteStateChange();
  // Through the ordinary setter: observers hear 20 -> 21 at once.
  timeObject()->setTimingState(tw::kTimingStateFinished);
  onFinish();
}

void BTSettableTimeObjectControlViewModel::onFinish() {
  // Now that the finished state is known to the state triggers, the ones on finishing fire.
  evaluateAndExecuteActions();
  scheduleResetAfter(kResetDelayAfterFinish, tw::kTimingStateFinished);
}

void BTSettableTimeObjectControlViewModel::scheduleFinishUpdate() {
  const std::uint16_t rate = updateRate();
  if (!finishTimestamp_ || rate == 0) return;
  const double remaining = *finishTimestamp_ - BTGetSecondsSince1970();
  if (remaining > 1.0 / rate) return;
  finishUpdate_.cancel();
  auto& armed = armedFinishes();
  std::erase_if(armed, [](const auto& weak) { return weak.expired(); });
  if (std::none_of(armed.begin(), armed.end(),
                   [this](const auto& weak) { return weak.lock().get() == this; }))
    armed.push_back(
        std::static_pointer_cast<BTSettableTimeObjectControlViewModel>(shared_from_this()));
  // update() does nothing unless the object still runs, so a pause or reset in between is safe.
  std::weak_ptr<BTSettableTimeObjectControlViewModel> weak =
      std::static_pointer_cast<BTSettableTimeObjectControlViewModel>(shared_from_this());
  finishUpdate_ = tw::DispatchQueue::main()->after(remaining, [weak] {
    if (auto self = weak.lock()) self->update();
  });
}
