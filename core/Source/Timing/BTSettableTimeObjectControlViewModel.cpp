#include "core/Source/Timing/BTSettableTimeObjectControlViewModel.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/Source/Library/BTTime.h"
#include "platform/foundation/NoDestructor.h"

namespace {
// Main thread only: every running count-down with a finish moment, so that the first one found
// finished can finish the earlier ones first. Which of them a tick reaches first depends on how
// far behind the main thread is, not on how close each finish is: a busy thread can reach one
// whose finish has just passed after skipping one whose finish was still a tick away. An entry
// that finished, reset or went is skipped and dropped later.
std::vector<std::weak_ptr<BTSettableTimeObjectControlViewModel>>& runningCountDowns() {
  static tw::NoDestructor<std::vector<std::weak_ptr<BTSettableTimeObjectControlViewModel>>> running;
  return *running;
}
// Set while the earlier finishes are being made, so their own updates do not start another round.
bool finishingInOrder = false;
}  // namespace

void BTSettableTimeObjectControlViewModel::update() {
  listAsRunning();
  BTTimeObjectControlViewModel::update();
}

void BTSettableTimeObjectControlViewModel::onSynchronize() {
  BTTimeObjectControlViewModel::onSynchronize();
  // A restored run may be found finished by the first tick before the others are reached.
  listAsRunning();
}

void BTSettableTimeObjectControlViewModel::listAsRunning() {
  if (listed_ || !finishTimestamp_ || timeObject()->timingState() != tw::kTimingStateRunning)
    return;
  auto& running = runningCountDowns();
  // Swept as it doubles, so listing many runs stays linear.
  if (running.size() >= 16 && (running.size() & (running.size() - 1)) == 0)
    std::erase_if(running, [](const auto& weak) { return weak.expired(); });
  running.push_back(
      std::static_pointer_cast<BTSettableTimeObjectControlViewModel>(shared_from_this()));
  listed_ = true;
}

void BTSettableTimeObjectControlViewModel::finishEarlierOnes() {
  auto& running = runningCountDowns();
  std::vector<std::pair<double, std::shared_ptr<BTSettableTimeObjectControlViewModel>>> earlier;
  std::vector<std::weak_ptr<BTSettableTimeObjectControlViewModel>> kept;
  for (const auto& weak : running) {
    auto other = weak.lock();
    if (!other) continue;
    if (!other->finishTimestamp_ || other->timeObject()->timingState() != tw::kTimingStateRunning) {
      other->listed_ = false;
      continue;
    }
    kept.push_back(weak);
    if (other.get() != this && *other->finishTimestamp_ < *finishTimestamp_)
      earlier.emplace_back(*other->finishTimestamp_, std::move(other));
  }
  running.swap(kept);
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
  // Decided on the value just read, not on a look at the clock before it: a busy thread can
  // read the clock on either side of this finish, and of an earlier one.
  if (!finishingInOrder && finishTimestamp_) finishEarlierOnes();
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
  // update() does nothing unless the object still runs, so a pause or reset in between is safe.
  std::weak_ptr<BTSettableTimeObjectControlViewModel> weak =
      std::static_pointer_cast<BTSettableTimeObjectControlViewModel>(shared_from_this());
  finishUpdate_ = tw::DispatchQueue::main()->after(remaining, [weak] {
    if (auto self = weak.lock()) self->update();
  });
}
