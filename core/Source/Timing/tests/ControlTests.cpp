// The running-state machine of a time object and its three kinds, driven directly: ticks are
// calls of update() after the virtual clock has moved, as the tick scheduler would make them.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/Source/Library/BTDateUtility.h"
#include "core/Source/Timing/BTAlarmControlViewModel.h"
#include "core/Source/Timing/BTStopwatchControlViewModel.h"
#include "core/Source/Timing/BTTimeObjectViewModel.h"
#include "core/Source/Timing/BTTimerControlViewModel.h"
#include "core/Source/Timing/tests/TimingTestSupport.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Log.h"

namespace {

using tw::test::makeTimer;

using tw::Date;

// Writes down each hook with the state it saw, beside what the state's observers hear.
class TracingTimerControl : public BTTimerControlViewModel {
 public:
  using BTTimerControlViewModel::BTTimerControlViewModel;
  // Held by shared_ptr so the test can keep its own handle on the log (see `auto trace =
  // control->trace`) and read it without going through the control.
  std::shared_ptr<std::vector<std::string>> trace = std::make_shared<std::vector<std::string>>();

 protected:
  // Each hook notes itself before calling the base class, so its trace line comes before anything
  // the base version of the hook does or sets off.
  void onRunning(std::int64_t previous) override {
    note("onRunning", previous);
    BTTimerControlViewModel::onRunning(previous);
  }
  void onPaused(std::int64_t previous) override {
    note("onPaused", previous);
    BTTimerControlViewModel::onPaused(previous);
  }
  void onReset(std::int64_t previous) override {
    note("onReset", previous);
    BTTimerControlViewModel::onReset(previous);
  }

 private:
  // The number after the hook name is the state passed in as previous; the one after "sees" is
  // read from the time object at that moment, so it shows whether the new state was already stored
  // when the hook ran.
  void note(const char* hook, std::int64_t previous) {
    trace->push_back(std::string(hook) + " " + std::to_string(previous) + " sees " +
                     std::to_string(timeObject()->timingState()));
  }
};

// The virtual clock (advance, clock_, now), executor_, kStart and the object and action helpers
// used below come from TimingStoreTest.
class ControlTest : public tw::test::TimingStoreTest {
 protected:
  template <class T>
  std::shared_ptr<T> controlFor(std::shared_ptr<BTTimeObject> object) {
    // Every control in these tests gets executor_, so fired actions are counted there;
    // synchronize() runs at once so the control has read the stored state before the test acts on
    // it.
    auto control = BTTimeObjectControlViewModel::create<T>(std::move(object), executor_);
    control->synchronize();
    return control;
  }
  // Moves the clock, then ticks as the scheduler would.
  void tickAfter(BTTimeObjectControlViewModel& control, double seconds) {
    // The clock moves first so that update() computes from the new time, as a real tick would.
    advance(seconds);
    control.update();
    // What the tick fired is handed to the executor on the main queue's next turn.
    tw::RunLoop::main().drain();
  }
};

// The expected trace pairs each hook with its notification: the hook always sees the new state,
// and the observer always comes after it.
TEST_F(ControlTest, HooksRunWithTheNewStateStoredBeforeObserversHearIt) {
  auto timer = makeTimer(90);
  auto control = controlFor<TracingTimerControl>(timer);
  auto trace = control->trace;
  // Drops whatever synchronize() wrote while controlFor set the control up, so only the calls
  // below are traced.
  trace->clear();
  // The returned observation ends when it goes out of scope; it must outlive the calls below or
  // the observer lines would be missing.
  auto observation =
      timer->observeScoped(BTModelKey::kTimingState, tw::KVONew, [&](const tw::KeyValueChange& c) {
        trace->push_back("observer hears " + std::to_string(c.newValue.integerValue()));
      });

  control->start();
  control->pause();
  control->start();
  control->reset();
  EXPECT_EQ(*trace, (std::vector<std::string>{
                        "onRunning 0 sees 20", "observer hears 20",   // start
                        "onPaused 20 sees 10", "observer hears 10",   // pause
                        "onRunning 10 sees 20", "observer hears 20",  // resume
                        "onReset 20 sees 0", "observer hears 0",      // reset
                    }));

  // No change, no hook, no notification.
  trace->clear();
  // From reset, pause and reset change nothing; the first start runs, the second start does
  // nothing, the first pause pauses and the second does nothing. Only the two real changes leave
  // lines.
  control->pause();
  control->reset();
  control->start();
  control->start();
  control->pause();
  control->pause();
  EXPECT_EQ(*trace, (std::vector<std::string>{"onRunning 0 sees 20", "observer hears 20",
                                              "onPaused 20 sees 10", "observer hears 10"}));
}

// synchronize() reports the stored state through its hook, with -1 as the previous state because
// there was none before.
TEST_F(ControlTest, SynchronizeHandsTheHooksMinusOne) {
  auto timer = makeTimer(60);
  timer->setTimingState(tw::kTimingStatePaused);
  timer->setFinishDate(Date{kStart + 50});
  // Finish at +50 and pause at -10 leave (kStart + 50) - (kStart - 10) = 60 seconds on the timer.
  timer->setPauseDate(Date{kStart - 10});
  auto control = BTTimeObjectControlViewModel::create<TracingTimerControl>(timer, executor_);
  control->synchronize();
  EXPECT_EQ(*control->trace, std::vector<std::string>{"onPaused -1 sees 10"});
  // What it had left when paused: finish - pause.
  EXPECT_EQ(timer->timingValue(), 60.0);
}

TEST_F(ControlTest, TimerPauseAndResumeMoveTheFinishByThePausedTime) {
  auto timer = makeTimer(90);
  auto control = controlFor<BTTimerControlViewModel>(timer);
  EXPECT_EQ(timer->timingValue(), 90.0);

  control->startOrPause();
  // Starting from reset puts the finish at now plus the duration: kStart + 90.
  EXPECT_EQ(timer->finishDate(), Date{kStart + 90});
  EXPECT_EQ(timer->timingValue(), 90.0);
  // At +29.5, 90 - 29.5 = 60.5 seconds remain.
  tickAfter(*control, 29.5);
  EXPECT_EQ(timer->timingValue(), 61.0);  // 60.5 left, raised to the whole second

  advance(0.5);
  // Pausing at +30 stores the pause moment; what remains is exactly 90 - 30 = 60.
  control->startOrPause();  // pause at +30
  EXPECT_EQ(timer->timingState(), tw::kTimingStatePaused);
  EXPECT_EQ(timer->pauseDate(), Date{kStart + 30});
  EXPECT_EQ(timer->timingValue(), 60.0);

  // A tick queued before the pause changes nothing; nor does a second pause.
  tickAfter(*control, 20);
  // A second pause keeps the first pause date; it is not moved to +50.
  control->pause();
  EXPECT_EQ(timer->timingValue(), 60.0);
  EXPECT_EQ(timer->pauseDate(), Date{kStart + 30});

  // Resuming at +50 after pausing at +30 moves the finish by the 20 paused seconds: kStart + 90 +
  // 20 = kStart + 110. The pause date is cleared.
  control->startOrPause();  // resume at +50
  EXPECT_EQ(timer->timingState(), tw::kTimingStateRunning);
  EXPECT_EQ(timer->finishDate(), Date{kStart + 110});
  EXPECT_FALSE(timer->pauseDate());
  EXPECT_EQ(timer->timingValue(), 60.0);

  // At +109.75 only 0.25 s remains; it shows as 1 because the value is rounded up to the whole
  // second, and the timer is still running.
  tickAfter(*control, 59.75);
  EXPECT_EQ(timer->timingValue(), 1.0);
  EXPECT_EQ(timer->timingState(), tw::kTimingStateRunning);
  // At +110 the finish is reached: value 0 and state Finished on this tick.
  tickAfter(*control, 0.25);
  EXPECT_EQ(timer->timingValue(), 0.0);
  EXPECT_EQ(timer->timingState(), tw::kTimingStateFinished);

  // No update() is called here: the reset one second after the finish happens as the virtual clock
  // passes it. It restores the 90-second value and clears the finish date.
  advance(1.0);
  EXPECT_EQ(timer->timingState(), tw::kTimingStateReset);
  EXPECT_EQ(timer->timingValue(), 90.0);
  EXPECT_FALSE(timer->finishDate());
}

// A finish date still ahead of now (+12) is kept by start() instead of being replaced by now + 90.
TEST_F(ControlTest, StartingATimerKeepsAFinishItStillHolds) {
  auto timer = makeTimer(90);
  auto control = controlFor<BTTimerControlViewModel>(timer);
  timer->setFinishDate(Date{kStart + 12});
  control->start();
  EXPECT_EQ(control->finishTimestamp(), kStart + 12);
  EXPECT_EQ(timer->timingValue(), 12.0);
}

// A zero-length timer finishes inside start() itself. Only the Running-to-Finished action fires,
// and only once.
TEST_F(ControlTest, ATimerOfZeroFinishesOnItsFirstUpdateAndFiresItsFinishActionsOnce) {
  auto timer = makeTimer(0);
  auto finish = addStateAction(timer, tw::kTimingStateRunning, tw::kTimingStateFinished);
  auto starts = addStateAction(timer, tw::kTimingStateReset, tw::kTimingStateRunning);
  auto control = controlFor<BTTimerControlViewModel>(timer);
  std::vector<std::int64_t> heard;
  auto observation = timer->observeScoped(
      BTModelKey::kTimingState, tw::KVONew,
      [&](const tw::KeyValueChange& c) { heard.push_back(c.newValue.integerValue()); });

  control->start();
  // Observers hear the run begin before it ends, so the triggers on both changes see them.
  EXPECT_EQ(heard, (std::vector<std::int64_t>{tw::kTimingStateRunning, tw::kTimingStateFinished}));
  // Fired actions reach the executor only when the main queue is drained.
  tw::RunLoop::main().drain();
  EXPECT_EQ(executor_->countFor(finish), 1);
  // The run ended before any evaluation could see the start.
  EXPECT_EQ(executor_->countFor(starts), 0);

  // This update() comes after the finish and fires nothing new; the reset at +1 does not fire the
  // finish action again either.
  control->update();  // a tick still queued: nothing more
  advance(1.0);
  EXPECT_EQ(timer->timingState(), tw::kTimingStateReset);
  EXPECT_EQ(executor_->countFor(finish), 1);
}

// Two timers finishing 1 ms apart. Both are updated at +9, before either finish, and after the
// jump only the later one is updated. The expected result is that both still finish and the
// earlier action fires first.
TEST_F(ControlTest, FinishesAMomentApartActInTheOrderTheyCameWhicheverUpdateComesFirst) {
  // The one finishing later is updated first, as a tick or its extra update may reach it first;
  // the earlier one was last updated more than a tick before its finish, as a main thread running
  // far behind leaves it.
  std::vector<std::shared_ptr<BTTimer>> timers;
  std::vector<std::shared_ptr<BTActionObject>> finishes;
  std::vector<std::shared_ptr<BTTimerControlViewModel>> controls;
  for (const double finish : {kStart + 10.001, kStart + 10.002}) {
    timers.push_back(makeTimer(90));
    finishes.push_back(
        addStateAction(timers.back(), tw::kTimingStateRunning, tw::kTimingStateFinished));
    controls.push_back(controlFor<BTTimerControlViewModel>(timers.back()));
    timers.back()->setFinishDate(Date{finish});
    controls.back()->start();
  }
  // At +9 both timers are still running; this is the last update the earlier timer gets.
  advance(9.0);
  for (const auto& control : controls) control->update();
  // The wall clock jumps straight to +10.5, past both finishes, without ticking either control.
  clock_.setWall(kStart + 10.5);
  controls[1]->update();
  tw::RunLoop::main().drain();

  ASSERT_EQ(executor_->calls.size(), 2u);
  EXPECT_EQ(executor_->calls[0].action.get(), finishes[0].get());
  EXPECT_EQ(executor_->calls[1].action.get(), finishes[1].get());
  for (const auto& timer : timers) EXPECT_EQ(timer->timingState(), tw::kTimingStateFinished);
}

// Four timers, started in the order of finishes at +10.002, +10.003, +10.001 and +10.004. Only the
// last one, finishing at +10.004, is updated after the jump to +10.5.
TEST_F(ControlTest, EarlierFinishesFoundByALaterOneActInTheOrderOfTheirFinishesNotTheirStarts) {
  // Started in an order that is neither that of their finishes nor its reverse.
  const double finishAfter[] = {10.002, 10.003, 10.001, 10.004};
  std::vector<std::shared_ptr<BTActionObject>> finishes;
  std::vector<std::shared_ptr<BTTimerControlViewModel>> controls;
  for (const double after : finishAfter) {
    auto timer = makeTimer(90);
    finishes.push_back(addStateAction(timer, tw::kTimingStateRunning, tw::kTimingStateFinished));
    controls.push_back(controlFor<BTTimerControlViewModel>(timer));
    timer->setFinishDate(Date{kStart + after});
    controls.back()->start();
  }
  advance(9.0);
  for (const auto& control : controls) control->update();
  clock_.setWall(kStart + 10.5);
  controls.back()->update();
  tw::RunLoop::main().drain();

  std::vector<std::size_t> fired;  // which of them, in the order they fired
  for (const auto& call : executor_->calls)
    for (std::size_t i = 0; i < finishes.size(); ++i)
      if (call.action.get() == finishes[i].get()) fired.push_back(i);
  // Sorted by finish time, the start indices come out as 2 (10.001), 0 (10.002), 1 (10.003), 3
  // (10.004). This is neither the start order nor its reverse.
  EXPECT_EQ(fired, (std::vector<std::size_t>{2, 0, 1, 3}));
}

// A running state stored without a usable finish must not count down from garbage. The control
// resets the timer to its full duration, logs why, and never fires the finish action.
TEST_F(ControlTest, ARunningTimerStoredWithoutAUsableFinishIsLoggedAndNeverFires) {
  tw::LogCapture log;
  auto damaged = makeTimer(90);
  auto finish = addStateAction(damaged, tw::kTimingStateRunning, tw::kTimingStateFinished);
  damaged->setTimingStateValue(tw::kTimingStateRunning);
  // A NaN finish date: one update() is enough to reset it.
  damaged->setFinishDate(Date{std::nan("")});
  auto control = controlFor<BTTimerControlViewModel>(damaged);
  control->update();
  EXPECT_EQ(damaged->timingState(), tw::kTimingStateReset);
  EXPECT_EQ(damaged->timingValue(), 90.0);
  EXPECT_EQ(damaged->finishDate(), std::nullopt);
  EXPECT_EQ(executor_->countFor(finish), 0);
  EXPECT_TRUE(log.contains("stored running with an unusable finish date (nan): it is reset"));

  // The same timer with no finish date at all. Even 31 s later, past its 30 s length, the finish
  // action never fires.
  auto unfinished = makeTimer(30);
  auto unfinishedFinish =
      addStateAction(unfinished, tw::kTimingStateRunning, tw::kTimingStateFinished);
  unfinished->setTimingStateValue(tw::kTimingStateRunning);
  auto lost = controlFor<BTTimerControlViewModel>(unfinished);
  lost->update();
  advance(31.0);
  EXPECT_EQ(unfinished->timingState(), tw::kTimingStateReset);
  EXPECT_EQ(unfinished->timingValue(), 30.0);
  EXPECT_EQ(executor_->countFor(unfinishedFinish), 0);
  EXPECT_TRUE(log.contains("stored running without a finish date: it is reset"));
}

// Stored states whose dates are infinite, and a state number that matches no known state. Each is
// reset and logged with the object's uuid, and none fires an action.
TEST_F(ControlTest, ObjectsStoredWithAnUnusableMomentOrStateAreResetLoggedAndNeverFire) {
  tw::LogCapture log;
  const double inf = std::numeric_limits<double>::infinity();
  using tw::kTimingStatePaused, tw::kTimingStateRunning;
  struct Case {
    std::int64_t state;
    double finishOrStart;
    double pause;
    const char* logged;
  };
  // Each would otherwise run on to an endless finish or elapsed time once resumed or paused.
  const Case timers[] = {
      {kTimingStatePaused, -inf, kStart - 10,
       "Timer %@ was stored paused with an unusable finish date (-inf)"},
      {kTimingStatePaused, kStart + 30, inf, "stored paused with an unusable pause date (inf)"},
      {kTimingStateRunning, kStart + 30, -inf, "stored running with an unusable pause date (-inf)"},
  };
  // Each case puts the state and dates straight into the store, then runs one update() to trigger
  // the reset.
  for (const Case& c : timers) {
    auto timer = makeTimer(90);
    auto finish = addStateAction(timer, kTimingStateRunning, tw::kTimingStateFinished);
    timer->setTimingStateValue(c.state);
    timer->setFinishDate(Date{c.finishOrStart});
    timer->setPauseDate(Date{c.pause});
    auto control = controlFor<BTTimerControlViewModel>(timer);
    control->update();
    EXPECT_EQ(timer->timingState(), tw::kTimingStateReset) << c.logged;
    EXPECT_EQ(timer->timingValue(), 90.0) << c.logged;
    EXPECT_TRUE(log.contains(tw::format(c.logged, *timer->uuid()))) << c.logged;
    // After the reset the timer works normally. The clock never moves here, so start, pause, start
    // gives a finish of kStart + 90 and no finish fires.
    control->start();
    control->pause();
    control->start();
    control->update();
    EXPECT_EQ(control->finishTimestamp(), kStart + 90) << c.logged;
    EXPECT_EQ(executor_->countFor(finish), 0) << c.logged;
  }

  // For stopwatches the second field is the start date instead of a finish date.
  const Case stopwatches[] = {
      {kTimingStateRunning, -inf, kStart,
       "Stopwatch %@ was stored running with an unusable start date (-inf)"},
      {kTimingStatePaused, kStart - 5, inf, "stored paused with an unusable pause date (inf)"},
  };
  for (const Case& c : stopwatches) {
    auto stopwatch = managedObject<BTStopwatch>();
    auto elapsed = addTimeAction(stopwatch, 0, 10);
    stopwatch->setTimingStateValue(c.state);
    stopwatch->setStartDate(Date{c.finishOrStart});
    stopwatch->setPauseDate(Date{c.pause});
    auto control = controlFor<BTStopwatchControlViewModel>(stopwatch);
    control->update();
    EXPECT_EQ(stopwatch->timingState(), tw::kTimingStateReset) << c.logged;
    EXPECT_TRUE(log.contains(tw::format(c.logged, *stopwatch->uuid()))) << c.logged;
    control->start();
    control->update();
    // The clock has not moved in this test, so the fresh start date is kStart. The elapsed-10
    // action stays silent.
    EXPECT_EQ(control->startTimestamp(), kStart) << c.logged;
    EXPECT_EQ(executor_->countFor(elapsed), 0) << c.logged;
  }

  // State int64 max matches no known state. synchronize() inside controlFor resets it on its own,
  // with no update() needed.
  auto unknown = makeTimer(60);
  unknown->setTimingStateValue(std::numeric_limits<std::int64_t>::max());
  controlFor<BTTimerControlViewModel>(unknown);
  EXPECT_EQ(unknown->timingState(), tw::kTimingStateReset);
  EXPECT_TRUE(log.contains(tw::format(
      "Time object %@ was stored in timing state 9223372036854775807, which is no known state",
      *unknown->uuid())));
}

// A 2 s timer. Each finish schedules a reset one second later, and that reset must not hit a run
// started after it.
TEST_F(ControlTest, TheResetAfterAFinishBelongsToThatFinishOnly) {
  auto timer = makeTimer(2);
  auto control = controlFor<BTTimerControlViewModel>(timer);

  // Stop and Start within the second: the new run is left alone.
  control->start();
  // Finished at +2, so its own reset is due at +3.
  tickAfter(*control, 2.0);
  ASSERT_EQ(timer->timingState(), tw::kTimingStateFinished);
  advance(0.25);
  control->reset();
  // Reset and started again at +2.25, so the new finish is +4.25. The advance to +3.25 passes the
  // first finish's reset time, and the new run keeps running.
  control->start();
  advance(1.0);
  EXPECT_EQ(timer->timingState(), tw::kTimingStateRunning);
  EXPECT_EQ(timer->finishDate(), Date{kStart + 4.25});

  // Started straight from the finish (a link action): a fresh run, not the finish just passed,
  // and the pending reset does not undo it.
  tickAfter(*control, 1.0);
  ASSERT_EQ(timer->timingState(), tw::kTimingStateFinished);
  // Started at +4.75 straight from Finished, before that finish's +5.25 reset. The new finish is
  // now + 2 = +6.75, and the timer is still running at +5.5.
  advance(0.5);
  control->start();
  EXPECT_EQ(timer->timingState(), tw::kTimingStateRunning);
  EXPECT_EQ(timer->finishDate(), Date{now() + 2});
  EXPECT_EQ(timer->timingValue(), 2.0);
  advance(0.75);
  EXPECT_EQ(timer->timingState(), tw::kTimingStateRunning);

  // Left alone, a finish resets one second later.
  tickAfter(*control, 1.25);
  ASSERT_EQ(timer->timingState(), tw::kTimingStateFinished);
  advance(0.75);
  EXPECT_EQ(timer->timingState(), tw::kTimingStateFinished);
  advance(0.25);
  EXPECT_EQ(timer->timingState(), tw::kTimingStateReset);
}

TEST_F(ControlTest, StopwatchPauseAndResumeContinueTheElapsedTime) {
  auto stopwatch = managedObject<BTStopwatch>();
  auto control = controlFor<BTStopwatchControlViewModel>(stopwatch);

  control->startOrPause();
  // Starting from reset sets the start date to now; the elapsed time is now minus the start date.
  EXPECT_EQ(stopwatch->startDate(), Date{kStart});
  tickAfter(*control, 12.5);
  EXPECT_EQ(stopwatch->timingValue(), 12.5);

  advance(0.25);
  // Paused at +12.75. The 100 s tick that follows leaves the value at 12.75.
  control->startOrPause();  // pause at +12.75
  EXPECT_EQ(stopwatch->timingState(), tw::kTimingStatePaused);
  EXPECT_EQ(stopwatch->pauseDate(), Date{kStart + 12.75});
  EXPECT_EQ(stopwatch->timingValue(), 12.75);
  tickAfter(*control, 100);
  EXPECT_EQ(stopwatch->timingValue(), 12.75);

  // Resuming at +112.75 moves the start date forward by the 100 paused seconds, to kStart + 100,
  // so 112.75 - 100 = 12.75 elapsed carries on.
  control->startOrPause();  // resume at +112.75
  EXPECT_EQ(stopwatch->startDate(), Date{kStart + 100});
  EXPECT_FALSE(stopwatch->pauseDate());
  EXPECT_EQ(stopwatch->timingValue(), 12.75);
  // At +114, 114 - 100 = 14 seconds elapsed.
  tickAfter(*control, 1.25);
  EXPECT_EQ(stopwatch->timingValue(), 14.0);

  // Split and lap keep nothing.
  control->split();
  control->lap();
  EXPECT_EQ(stopwatch->timingState(), tw::kTimingStateRunning);
  EXPECT_EQ(stopwatch->timingValue(), 14.0);

  // A stopwatch never finishes.
  tickAfter(*control, 86400);
  EXPECT_EQ(stopwatch->timingState(), tw::kTimingStateRunning);

  control->reset();
  EXPECT_EQ(stopwatch->timingValue(), 0.0);
  EXPECT_FALSE(stopwatch->startDate());
  EXPECT_FALSE(stopwatch->pauseDate());
}

TEST_F(ControlTest, StopwatchRateFollowsTheAccuracySettingReadAfresh) {
  auto settings = std::make_shared<tw::test::StubSettingsProvider>();
  auto stopwatch = managedObject<BTStopwatch>();
  auto control = controlFor<BTStopwatchControlViewModel>(stopwatch);
  // Without a settings provider the rate falls back to 10.
  EXPECT_EQ(control->updateRate(), 10);  // no provider yet

  control->setSettingsProvider(settings);
  // Accuracy 0, 1 and 2 map to 10, 100 and 500. The unknown values 7 and -1 fall back to 10. 500
  // is also BTUpdater's highest accepted rate.
  const std::pair<std::int64_t, std::uint16_t> cases[] = {
      {0, 10}, {1, 100}, {2, 500}, {7, 10}, {-1, 10}};
  // Each check changes the setting, then reads updateRate() again with no new control, showing the
  // rate is read fresh each time.
  for (auto [accuracy, rate] : cases) {
    settings->timeObjectsBundle()->setStopwatchAccuracy(accuracy);
    EXPECT_EQ(control->updateRate(), rate) << accuracy;
  }

  // New controls take the registered provider, held weakly.
  BTStopwatchControlViewModel::setDefaultSettingsProvider(settings);
  auto other = controlFor<BTStopwatchControlViewModel>(managedObject<BTStopwatch>());
  settings->timeObjectsBundle()->setStopwatchAccuracy(1);
  EXPECT_EQ(other->updateRate(), 100);
  // The default provider is held weakly. Once the test's last reference is gone, the control falls
  // back to 10.
  settings.reset();
  EXPECT_EQ(other->updateRate(), 10);
  // Clears the process-wide default so that later tests start without one.
  BTStopwatchControlViewModel::setDefaultSettingsProvider({});
}

TEST_F(ControlTest, AnAlarmCannotPauseAndRingsAtItsNextOccurrence) {
  BTDateUtility::resetTimeZoneForTesting("UTC");
  auto alarm = makeAlarm(22, 14, 0);  // 40 s after the clock's start
  auto finish = addStateAction(alarm, tw::kTimingStateRunning, tw::kTimingStateFinished);
  auto control = controlFor<BTAlarmControlViewModel>(alarm);
  int notifications = 0;
  auto observation = alarm->observeScoped(BTModelKey::kTimingState, tw::KVONew,
                                          [&](const tw::KeyValueChange&) { ++notifications; });

  control->startOrPause();
  EXPECT_EQ(alarm->timingState(), tw::kTimingStateRunning);
  EXPECT_EQ(control->finishTimestamp(), kStart + 40);
  EXPECT_EQ(alarm->timingValue(), 40.0);
  EXPECT_EQ(notifications, 1);

  // An alarm cannot be paused. Neither startOrPause() nor pause() changes its running state or
  // notifies observers.
  control->startOrPause();
  control->pause();
  EXPECT_EQ(alarm->timingState(), tw::kTimingStateRunning);
  EXPECT_EQ(notifications, 1);

  // At +40 the alarm finishes and its finish action fires once.
  tickAfter(*control, 40);
  EXPECT_EQ(alarm->timingState(), tw::kTimingStateFinished);
  EXPECT_EQ(executor_->countFor(finish), 1);
  // One second later it resets. Unlike a timer, its value goes back to 0 and its finish date is
  // cleared.
  advance(1.0);
  EXPECT_EQ(alarm->timingState(), tw::kTimingStateReset);
  EXPECT_FALSE(alarm->finishDate());
  EXPECT_EQ(alarm->timingValue(), 0.0);

  // Armed again (by hand or by a repeat action): the next day, not the minute just passed.
  control->start();
  // Armed again at +41: 22:14 today has passed, so the next time is one day of 86400 s later.
  EXPECT_EQ(control->finishTimestamp(), kStart + 40 + 86400);
  control->reset();
  EXPECT_EQ(alarm->timingState(), tw::kTimingStateReset);
  EXPECT_FALSE(control->finishTimestamp());
  // Restores the default time zone so other tests are not run in UTC.
  BTDateUtility::resetTimeZoneForTesting(nullptr);
}

// A time action fires once per run, when the value crosses its threshold. A disabled copy of the
// same action never fires.
TEST_F(ControlTest, TimeTriggersFireOnTheirCrossingOncePerRun) {
  auto timer = makeTimer(90);
  auto remains60 = addTimeAction(timer, 10, 60);
  auto disabled = addTimeAction(timer, 10, 60);
  disabled->setEnabled(false);
  auto control = controlFor<BTTimerControlViewModel>(timer);

  // Two runs with a reset between them. The count goes up by exactly one each run, showing the
  // reset allows the crossing to fire again.
  for (int run = 1; run <= 2; ++run) {
    control->start();
    tickAfter(*control, 29.5);  // 61 left
    EXPECT_EQ(executor_->countFor(remains60), run - 1);
    tickAfter(*control, 0.5);  // 60 left: the crossing is inclusive
    EXPECT_EQ(executor_->countFor(remains60), run);
    // The executor records the value at which the action fired: 60 remaining.
    EXPECT_EQ(executor_->calls.back().value, 60.0);
    tickAfter(*control, 10);
    EXPECT_EQ(executor_->countFor(remains60), run);
    control->reset();
  }
  EXPECT_EQ(executor_->countFor(disabled), 0);

  // Started with less than the interval left, it never saw the far side: silent all run.
  auto shortTimer = makeTimer(45);
  auto neverFires = addTimeAction(shortTimer, 10, 60);
  auto shortControl = controlFor<BTTimerControlViewModel>(shortTimer);
  shortControl->start();
  for (int i = 0; i < 50; ++i) tickAfter(*shortControl, 1);
  EXPECT_EQ(executor_->countFor(neverFires), 0);

  // Elapsed on a stopwatch.
  auto stopwatch = managedObject<BTStopwatch>();
  auto elapsed10 = addTimeAction(stopwatch, 0, 10);
  auto swControl = controlFor<BTStopwatchControlViewModel>(stopwatch);
  for (int run = 1; run <= 2; ++run) {
    swControl->start();
    // At 9.75 s elapsed nothing fires. At 10.0 it fires, including the boundary. Five seconds
    // later there is still only one firing in that run.
    tickAfter(*swControl, 9.75);
    EXPECT_EQ(executor_->countFor(elapsed10), run - 1);
    tickAfter(*swControl, 0.25);
    EXPECT_EQ(executor_->countFor(elapsed10), run);
    tickAfter(*swControl, 5);
    EXPECT_EQ(executor_->countFor(elapsed10), run);
    swControl->reset();
  }
}

// This control is made without an executor, so it falls back to the default executor, if one is
// set, when an action fires.
TEST_F(ControlTest, FiredActionsGoToTheDefaultExecutorOrAreSkipped) {
  auto timer = makeTimer(10);
  auto generic = addAction(timer, BTActionTrigger::actionTrigger<BTActionTrigger>());
  // No executor is passed here, unlike controlFor.
  auto control = BTTimeObjectControlViewModel::create<BTTimerControlViewModel>(timer);
  control->synchronize();

  {
    tw::LogCapture log;
    // With no default executor either, the fired action is logged and skipped.
    control->start();
    tw::RunLoop::main().drain();
    EXPECT_TRUE(log.contains("<BTTimerControlViewModel> No action executor; skipping action"));
  }
  control->reset();

  // The control was made before the default was set, yet it uses the default here and reports it
  // as its actionExecutor().
  BTActionExecutor::setDefaultExecutor(executor_);
  control->start();
  tw::RunLoop::main().drain();
  EXPECT_EQ(executor_->countFor(generic), 1);
  EXPECT_EQ(control->actionExecutor(), executor_);
  // Clears the process-wide default so that later tests start without one.
  BTActionExecutor::setDefaultExecutor(nullptr);
}

TEST_F(ControlTest, ButtonTextsAndStatesFollowTheKindAndState) {
  BTDateUtility::resetTimeZoneForTesting("UTC");
  struct Row {
    std::int64_t state;
    const char* timer;
    const char* stopwatch;
  };
  // Start-button text per state. A timer shows Start, Resume or Pause, and a stopwatch shows Start
  // or Stop. For the unknown state 5 both have no text.
  const Row rows[] = {{tw::kTimingStateReset, "Start", "Start"},
                      {tw::kTimingStatePaused, "Resume", "Start"},
                      {tw::kTimingStateRunning, "Pause", "Stop"},
                      {tw::kTimingStateFinished, "Pause", "Stop"},
                      {5, nullptr, nullptr}};
  auto timer = makeTimer(30);
  auto stopwatch = managedObject<BTStopwatch>();
  auto alarm = makeAlarm(7, 0, 0);
  auto timerControl = controlFor<BTTimerControlViewModel>(timer);
  auto stopwatchControl = controlFor<BTStopwatchControlViewModel>(stopwatch);
  auto alarmControl = controlFor<BTAlarmControlViewModel>(alarm);

  // The timer's reset button reads "Stop"; the stopwatch's and the alarm's read "Reset". The same
  // text can also be read through valueForKey.
  EXPECT_EQ(timerControl->resetText(), "Stop");
  EXPECT_EQ(stopwatchControl->resetText(), "Reset");
  EXPECT_EQ(alarmControl->resetText(), "Reset");
  EXPECT_EQ(timerControl->valueForKey("resetText"), tw::Value("Stop"));

  std::vector<tw::Value> heard;
  auto observation = timerControl->observeScoped(
      "startText", tw::KVONew, [&](const tw::KeyValueChange& c) { heard.push_back(c.newValue); });

  // Turns the optional text into a C string, or nullptr when there is none, so EXPECT_STREQ can
  // compare it against a null row.
  auto text = [](const std::optional<std::string>& t) { return t ? t->c_str() : nullptr; };
  for (const Row& row : rows) {
    timer->setTimingState(row.state);
    stopwatch->setTimingState(row.state);
    alarm->setTimingState(row.state);
    SCOPED_TRACE(row.state);
    EXPECT_STREQ(text(timerControl->startText()), row.timer);
    EXPECT_STREQ(text(stopwatchControl->startText()), row.stopwatch);
    EXPECT_STREQ(text(alarmControl->startText()), "Set");
    EXPECT_TRUE(timerControl->isStartEnabled());
    EXPECT_TRUE(stopwatchControl->isStartEnabled());
    // The alarm's start is disabled while it runs or has finished. For the timer and alarm, reset
    // is enabled in every state except Reset.
    EXPECT_EQ(alarmControl->isStartEnabled(),
              row.state != tw::kTimingStateRunning && row.state != tw::kTimingStateFinished);
    EXPECT_EQ(timerControl->isResetEnabled(), row.state != tw::kTimingStateReset);
    EXPECT_EQ(alarmControl->isResetEnabled(), row.state != tw::kTimingStateReset);
  }
  // The observer hears one startText value per row, even when the text stays the same (the two
  // Pause rows), and an empty value for state 5.
  EXPECT_EQ(heard, (std::vector<tw::Value>{tw::Value("Start"), tw::Value("Resume"),
                                           tw::Value("Pause"), tw::Value("Pause"), tw::Value()}));
  BTDateUtility::resetTimeZoneForTesting(nullptr);
}

TEST_F(ControlTest, AControlGoesOnceNothingHoldsIt) {
  auto timer = makeTimer(1);
  // Observations the timer holds before any control exists; they are compared again once the
  // control is gone.
  const std::size_t ownObservations = timer->observationCount();
  std::weak_ptr<BTTimerControlViewModel> weak;
  {
    auto control = controlFor<BTTimerControlViewModel>(timer);
    weak = control;
    control->start();
    // The timer finishes at +1, which schedules its reset for +2.
    tickAfter(*control, 1.0);
    ASSERT_EQ(timer->timingState(), tw::kTimingStateFinished);
  }
  // The pending reset keeps it until it has run.
  EXPECT_FALSE(weak.expired());
  // Once the reset has run, nothing keeps the control alive, and the timer is back to its own
  // observations, so the control has removed its own.
  advance(1.0);
  EXPECT_EQ(timer->timingState(), tw::kTimingStateReset);
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(timer->observationCount(), ownObservations);
}

// The base control has no kind of its own: asking it for a rate or a value raises.
TEST_F(ControlTest, TheBaseControlHasNoRateOrValueOfItsOwn) {
  auto control = BTTimeObjectControlViewModel::create(makeTimer(5), executor_);
  EXPECT_THROW(control->updateRate(), tw::Exception);
  EXPECT_THROW(control->timingValue(), tw::Exception);
}

// ----- time-object view models

TEST(TimeObjectViewModel, KeepsItsTimeObjectAndRefusesToBeMadeWithoutOne) {
  auto timer = std::make_shared<BTTimer>();
  auto viewModel = std::make_shared<BTTimeObjectViewModel>(timer);
  EXPECT_EQ(viewModel->timeObject(), timer);
  // The time object can also be read by key, as an object of type BTTimeObject.
  EXPECT_EQ(viewModel->valueForKey("timeObject").objectAs<BTTimeObject>(), timer);
  try {
    // Default construction raises NSInternalInconsistencyException; the test compares the
    // exception's name and reason exactly as raised.
    std::make_shared<BTTimeObjectViewModel>();
    ADD_FAILURE() << "made without a time object";
  } catch (const tw::Exception& e) {
    EXPECT_EQ(e.name() + ": " + e.reason(),
              "NSInternalInconsistencyException: Unsupported initalizer use `initWithTimeObject:` "
              "instead");
  }
}

}  // namespace
