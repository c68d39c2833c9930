/*
 * View model for an alarm's controls, kept by a cached finish timestamp. Running arms it: the
 * alarm computes its next finish date, which is stored both on the alarm and in the model. A
 * running alarm whose finish is still ahead is armed again when the time-zone generation changes
 * or the wall clock steps. Reset clears both copies.
 */
#include "core/Source/Timing/BTAlarmControlViewModel.h"

#include <cmath>

#include "core/Source/Library/BTDateUtility.h"
#include "core/Source/Library/BTTime.h"
#include "core/Source/Model/BTAlarm.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Log.h"

BTAlarm& BTAlarmControlViewModel::alarm() const {
  // Any time object other than a BTAlarm raises here, not later.
  auto* a = dynamic_cast<BTAlarm*>(timeObject().get());
  if (!a)
    tw::raise(tw::NSInternalInconsistencyException, "`BTAlarmControlViewModel` needs a `BTAlarm`");
  return *a;
}

double BTAlarmControlViewModel::timingValue() const {
  // Zero while no finish is armed.
  if (!finishTimestamp_) return 0.0;
  // Rounded up so the count shows a whole second until finish: finish 100.0 and now 95.8 give
  // ceil(4.2) = 5.
  return std::ceil(*finishTimestamp_ - BTGetSecondsSince1970());
}

void BTAlarmControlViewModel::onRunning(std::int64_t previous) {
  BTSettableTimeObjectControlViewModel::onRunning(previous);
  // Started again straight from ringing: arm for the next occurrence, not the one just passed.
  if (previous == tw::kTimingStateFinished) finishTimestamp_.reset();
  // Resumed without ringing: the armed finish stays as it was.
  if (finishTimestamp_) return;
  arm();
}

void BTAlarmControlViewModel::arm() {
  // The generation first: a zone change noticed while computing is then caught next time.
  armedInZone_ = BTDateUtility::timeZoneGeneration();
  BTAlarm& a = alarm();
  const tw::Date finish = a.computedFinishDate();
  a.setFinishDate(finish);
  finishTimestamp_ = finish.secondsSince1970;
}

bool BTAlarmControlViewModel::followTimeZone() {
  // Only a running, armed alarm can follow a zone change.
  if (timeObject()->timingState() != tw::kTimingStateRunning || !finishTimestamp_) return false;
  // Same generation as at arming: the zone has not changed since.
  if (BTDateUtility::timeZoneGeneration() == armedInZone_) return false;
  // A finish already at or before now is left alone to ring.
  if (*finishTimestamp_ <= BTGetSecondsSince1970()) return false;
  const double before = *finishTimestamp_;
  arm();
  tw::logf("<BTAlarmControlViewModel> The time zone changed: alarm %@ now rings at %@ (was %@)",
           timeObject()->uuid().value_or("(null)"),
           BTDateUtility::mediumString(tw::Date{*finishTimestamp_}),
           BTDateUtility::mediumString(tw::Date{before}));
  // Refreshes the controls after the new finish; true tells the caller the finish was moved.
  update();
  return true;
}

void BTAlarmControlViewModel::wallClockDidStep(double) {
  // Same guards as followTimeZone, but without the zone check: any clock step re-arms.
  if (timeObject()->timingState() != tw::kTimingStateRunning || !finishTimestamp_) return;
  if (*finishTimestamp_ <= BTGetSecondsSince1970()) return;
  const double before = *finishTimestamp_;
  arm();
  // Logged only when re-arming really moved the finish.
  if (*finishTimestamp_ != before)
    tw::logf("<BTAlarmControlViewModel> The clock was set: alarm %@ now rings at %@ (was %@)",
             timeObject()->uuid().value_or("(null)"),
             BTDateUtility::mediumString(tw::Date{*finishTimestamp_}),
             BTDateUtility::mediumString(tw::Date{before}));
}

void BTAlarmControlViewModel::onReset(std::int64_t previous) {
  BTSettableTimeObjectControlViewModel::onReset(previous);
  // Both the alarm's finish date and the cache are cleared, so the next run arms afresh.
  alarm().setFinishDate(std::nullopt);
  finishTimestamp_.reset();
}
