/*
 * Runs a stopwatch from the wall clock: the elapsed time is always now minus a start moment that
 * is stored on the BTStopwatch model together with any pause moment. A resume moves the start
 * forward by the time spent paused, and a wall-clock step moves both moments. After a restore,
 * onSynchronize resets a stopwatch whose stored dates are not finite and recomputes a paused one's
 * shown value. The display rate is read on each call from the settings provider's stopwatch
 * accuracy.
 */
#include "core/Source/Timing/BTStopwatchControlViewModel.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/Source/Library/BTTime.h"
#include "core/Source/Model/BTStopwatch.h"
#include "core/Source/Settings/BTSettingsProvider.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/inject/Injection.h"

namespace {
// Held weakly, so the slot never keeps a provider alive; once the provider is gone, lock() gives
// null.
std::weak_ptr<BTSettingsProvider>& defaultProviderSlot() {
  static tw::NoDestructor<std::weak_ptr<BTSettingsProvider>> provider;
  return *provider;
}
}  // namespace

// For example, accuracy 1 gives 100 updates a second, while 7 or -1 fall to the default of 10.
std::uint16_t BTStopwatchControlViewModel::updateRateForAccuracy(std::int64_t accuracy) {
  switch (accuracy) {
    case 1:
      return kRateHundredths;
    case 2:
      return kRateMilliseconds;
    default:
      return kRateTenths;
  }
}

void BTStopwatchControlViewModel::setDefaultSettingsProvider(
    std::weak_ptr<BTSettingsProvider> provider) {
  defaultProviderSlot() = std::move(provider);
}

std::shared_ptr<BTSettingsProvider> BTStopwatchControlViewModel::defaultSettingsProvider() {
  return defaultProviderSlot().lock();
}

BTStopwatchControlViewModel::BTStopwatchControlViewModel(ConstructionKey key,
                                                         std::shared_ptr<BTTimeObject> timeObject,
                                                         std::shared_ptr<BTActionExecutor> executor)
    : BTTimeObjectControlViewModel(key, std::move(timeObject), std::move(executor)),
      settingsProvider_(defaultProviderSlot()) {
  // The registered default was copied in first, so a successful injection replaces it and a failed
  // one leaves it in place.
  try {
    tw::injectFromDefaultFactory(*this);
  } catch (const tw::Exception& e) {
    // A factory without exactly one settings provider: the registered one stays, so the
    // stopwatch still ticks at a rate it can serve.
    tw::log(tw::LogLevel::Debug,
            "<BTStopwatchControlViewModel> No settings provider injected (" + e.reason() + ")");
  }
}

void BTStopwatchControlViewModel::injectProperties(tw::PropertyInjector& injector) {
  injector.inject(settingsProvider_);
}

BTStopwatch& BTStopwatchControlViewModel::stopwatch() const {
  // Raises when the object is not a stopwatch, so every caller below can rely on the type.
  auto* s = dynamic_cast<BTStopwatch*>(timeObject().get());
  if (!s)
    tw::raise(tw::NSInternalInconsistencyException,
              "`BTStopwatchControlViewModel` needs a `BTStopwatch`");
  return *s;
}

std::uint16_t BTStopwatchControlViewModel::updateRate() const {
  // Stays 0 (tenths) when there is no provider or no bundle.
  std::int64_t accuracy = 0;
  if (auto provider = settingsProvider()) {
    if (auto bundle = provider->timeObjectsBundle()) accuracy = bundle->stopwatchAccuracy();
  }
  return updateRateForAccuracy(accuracy);
}

double BTStopwatchControlViewModel::timingValue() const {
  if (!startTimestamp_) return 0.0;
  return BTGetSecondsSince1970() - *startTimestamp_;
}

double BTStopwatchControlViewModel::adjustedStartTimestamp(double start) const {
  const auto pause = stopwatch().pauseDate();
  // A pause without its moment (damaged data) counts as a pause that has just begun.
  const double pausedAt = pause ? pause->secondsSince1970 : BTGetSecondsSince1970();
  // For example, with start 1000, paused at 1030 and now 1050, this gives 1020, so elapsed is 1050
  // - 1020 = 30, the same as at the pause.
  return BTGetSecondsSince1970() - pausedAt + start;
}

void BTStopwatchControlViewModel::onRunning(std::int64_t previous) {
  BTTimeObjectControlViewModel::onRunning(previous);
  BTStopwatch& s = stopwatch();
  // Read before a fresh start is stored, so a start made just now is never shifted by a pause.
  const bool hadStart = s.startDate().has_value();
  if (!hadStart) s.setStartDate(tw::Date{BTGetSecondsSince1970()});
  startTimestamp_ = s.startDate()->secondsSince1970;
  // Only a resume shifts the start; a running stopwatch restored with kSynchronizing keeps its
  // stored start.
  if (previous == tw::kTimingStatePaused) {
    if (hadStart) {
      const double adjusted = adjustedStartTimestamp(*startTimestamp_);
      startTimestamp_ = adjusted;
      s.setStartDate(tw::Date{adjusted});
    }
    // Cleared so that the next pause records its own moment, because onPaused keeps any existing
    // one.
    s.setPauseDate(std::nullopt);
  }
}

void BTStopwatchControlViewModel::wallClockDidStep(double step) {
  const std::int64_t state = currentState();
  // Shifting start and pause by the same step keeps both the elapsed time and the length of the
  // pause unchanged.
  if (state != tw::kTimingStateRunning && state != tw::kTimingStatePaused) return;
  BTStopwatch& s = stopwatch();
  if (startTimestamp_) *startTimestamp_ += step;
  if (const auto start = s.startDate()) s.setStartDate(tw::Date{start->secondsSince1970 + step});
  if (const auto pause = s.pauseDate()) s.setPauseDate(tw::Date{pause->secondsSince1970 + step});
}

void BTStopwatchControlViewModel::onPaused(std::int64_t previous) {
  BTTimeObjectControlViewModel::onPaused(previous);
  BTStopwatch& s = stopwatch();
  // An existing date is kept, so a restored pause that reaches here through onSynchronize keeps
  // its stored moment.
  if (!s.pauseDate()) s.setPauseDate(tw::Date{BTGetSecondsSince1970()});
  // Shows exactly the elapsed time a resume will continue from.
  if (startTimestamp_)
    s.setTimingValue(std::max(0.0, s.pauseDate()->secondsSince1970 - *startTimestamp_));
}

void BTStopwatchControlViewModel::onReset(std::int64_t previous) {
  BTTimeObjectControlViewModel::onReset(previous);
  BTStopwatch& s = stopwatch();
  // With no start left, the next start records now.
  s.setStartDate(std::nullopt);
  s.setPauseDate(std::nullopt);
  startTimestamp_.reset();
}

void BTStopwatchControlViewModel::onSynchronize() {
  BTStopwatch& stored = stopwatch();
  const std::int64_t state = currentState();
  if (state == tw::kTimingStateRunning || state == tw::kTimingStatePaused) {
    const auto start = stored.startDate();
    const auto pause = stored.pauseDate();
    // An endless elapsed time would fire every elapsed action at once: reset instead.
    const bool startUnusable = start && !std::isfinite(start->secondsSince1970);
    if (startUnusable || (pause && !std::isfinite(pause->secondsSince1970))) {
      tw::logf(
          "<BTStopwatchControlViewModel> Stopwatch %@ was stored %@ with an unusable %@ date "
          "(%@): it is reset",
          stored.uuid().value_or("(null)"), state == tw::kTimingStateRunning ? "running" : "paused",
          startUnusable ? "start" : "pause",
          std::to_string(startUnusable ? start->secondsSince1970 : pause->secondsSince1970));
      // Set before the base call, so the base takes its reset branch and clears the dates.
      stored.setTimingState(tw::kTimingStateReset);
    }
  }
  BTTimeObjectControlViewModel::onSynchronize();
  // A running stopwatch was handled by onRunning; a paused one reached onPaused before
  // startTimestamp_ was set, so its value is recomputed here.
  if (currentState() != tw::kTimingStatePaused) return;
  BTStopwatch& s = stopwatch();
  const auto start = s.startDate();
  if (!start) {
    // Paused without a start (damaged data): shows 0; a resume starts from now.
    startTimestamp_.reset();
    s.setTimingValue(0.0);
    return;
  }
  startTimestamp_ = start->secondsSince1970;
  const double adjusted = adjustedStartTimestamp(*startTimestamp_);
  // With start 1000, pause 1030 and now 1050, this shows 30.
  s.setTimingValue(std::max(0.0, BTGetSecondsSince1970() - adjusted));
}
