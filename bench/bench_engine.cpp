// The whole timing engine (store, tick scheduler, timing controller, the controls of the time
// objects, each timer with one finish-alert action and its trigger; no views), each target
// measured beside its baseline in the same run:
//
// - Load: 1,000 running timers (2 Hz) and 10 running stopwatches (100 Hz) for 10 s use at most
//   5x the CPU time of a baseline that posts the same number of empty blocks to the main queue
//   at the same rate (a bare 200 Hz timerfd thread). The absolute CPU share is reported too, and
//   the tick timer's deviation from its absolute schedule under that load.
// - Finish: many timers with finish moments spread over a few seconds, real clock; the delay
//   from each finish moment to the state change to finished, against the tick period (0.25 s
//   at 4 Hz with only timers running) and against a timer's own update period (0.5 s). For
//   comparison, the same with one extra main-queue deadline per timer at its finish moment.
// - Rest: with the store open and a timing controller holding stopped (reset and paused)
//   controls, nothing wakes: no context switch on the engine's threads over 5 s, and no more in
//   the whole process than before the engine existed.
//
// Runs in private XDG folders made for the run and removed after. States met or not for each
// target after the benchmark table; exits non-zero when one is not met.

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <time.h>
#include <unistd.h>
#include "bench/BenchStats.h"
#include "bench/BenchThreads.h"
#include "bench/BenchVerdicts.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/Source/Model/BTActionObject.h"
#include "core/Source/Model/BTActionTrigger.h"
#include "core/Source/Model/BTDisplayAlertAction.h"
#include "core/Source/Model/BTManagedObjectFactory.h"
#include "core/Source/Model/BTStateTrigger.h"
#include "core/Source/Model/BTStopwatch.h"
#include "core/Source/Model/BTTimeSetting.h"
#include "core/Source/Model/BTTimer.h"
#include "core/Source/Services/BTCoreDataService.h"
#include "core/Source/Services/BTDefaultCoreDataProvider.h"
#include "core/Source/Settings/BTTimeObjectsBundleSettingsImpl.h"
#include "core/Source/Settings/BTUserDefaultsSettingsService.h"
#include "core/Source/Timing/BTActionExecutor.h"
#include "core/Source/Timing/BTStopwatchControlViewModel.h"
#include "core/Source/Timing/BTTimingController.h"
#include "core/Source/Timing/BTUpdater.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/store/Context.h"
#include "platform/testsupport/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using tw::bench::contextSwitches;
using tw::bench::percentiles;
using tw::bench::Percentiles;
using tw::bench::threadIds;

constexpr int kTimers = 1000;
constexpr int kStopwatches = 10;
constexpr int kPausedTimers = 100;  // of the stopped controls at rest, the rest are reset
constexpr int kPausedStopwatches = 5;
constexpr double kRunSeconds = 10.0;
constexpr std::int64_t kTickNs = 5'000'000;  // 200 Hz: the tick rate with 100 Hz stopwatches
constexpr auto kIdle = std::chrono::seconds(5);
constexpr int kFinishTimers = 400;
constexpr double kStartSpread = 4.0;  // seconds over which their starts (and finishes) spread
constexpr long kFinishDuration = 2;
constexpr double kTimerTickPeriod = 0.25;   // 4 Hz with only timers running
constexpr double kTimerUpdatePeriod = 0.5;  // a 2 Hz object is served every second tick

// ----- measuring

double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Pumps the main queue for `seconds` of real time; `atEnd` runs on the main thread as the last
// block of the period. The loop sleeps whenever nothing is queued (no polling).
void runMainFor(double seconds, const std::function<void()>& atEnd = {}) {
  tw::DispatchQueue::main()->after(seconds, [atEnd] {
    if (atEnd) atEnd();
    tw::RunLoop::main().stop();
  });
  tw::RunLoop::main().run();
}

struct IdleCount {
  long process = 0;  // every thread but the measuring one
  long chosen = 0;   // the threads asked about
};

// The main thread waits in its run loop, as the application's does, while a helper thread
// counts; then the helper ends the loop.
IdleCount countWhileIdle(const std::set<std::string>& chosen) {
  IdleCount count;
  std::atomic<bool> returned{false};
  std::thread measurer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the loop is asleep by now
    const long before = contextSwitches();
    const long chosenBefore = chosen.empty() ? 0 : contextSwitches(chosen);
    std::this_thread::sleep_for(kIdle);
    count.process = contextSwitches() - before;
    count.chosen = chosen.empty() ? 0 : contextSwitches(chosen) - chosenBefore;
    while (!returned.load()) {
      tw::RunLoop::main().stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  tw::RunLoop::main().run();
  returned.store(true);
  measurer.join();
  return count;
}

// ----- the engine

class CountingExecutor : public BTActionExecutor {
 public:
  BFTaskPtr executeAction(const std::shared_ptr<BTActionObjectProtocol>& action) override {
    ++counts[action.get()];
    return BFTask::voidTask();
  }
  int countFor(const std::shared_ptr<BTActionObject>& action) const {
    const std::shared_ptr<BTActionObjectProtocol> p = action;
    auto it = counts.find(p.get());
    return it == counts.end() ? 0 : it->second;
  }
  std::unordered_map<const BTActionObjectProtocol*, int> counts;
};

// The real settings service, over a defaults file of the run's own (kept in the private
// folders, and without the shared instance's autosave thread, which would wake up at rest).
std::shared_ptr<BTUserDefaultsSettingsService> makeSettings() {
  static tw::UserDefaults defaults(tw::paths::configHome() / "Tickwell" / "bench-engine.plist");
  auto settings = std::make_shared<BTUserDefaultsSettingsService>(defaults);
  settings->registerDefaults();
  settings->timeObjectsBundle()->setStopwatchAccuracy(1);
  return settings;
}

std::shared_ptr<BTTimer> makeTimer(long seconds) {
  auto timer = managedObject<BTTimer>();
  auto time = managedObject<BTTimeSetting>();
  time->setHour(seconds / 3600);
  time->setMinute((seconds / 60) % 60);
  time->setSecond(seconds % 60);
  timer->setTime(time);
  // The finish alert: shown when the timer goes from running to finished.
  auto trigger = BTActionTrigger::actionTrigger<BTStateTrigger>();
  trigger->setStateFrom(tw::kTimingStateRunning);
  trigger->setStateTo(tw::kTimingStateFinished);
  auto action = BTActionObject::actionObject<BTDisplayAlertAction>();
  action->setEnabled(true);
  action->setTrigger(trigger);
  action->setTimeObject(timer);
  return timer;
}

struct Engine {
  std::shared_ptr<BTCoreDataService> service = std::make_shared<BTCoreDataService>();
  std::shared_ptr<BTUserDefaultsSettingsService> settings = makeSettings();
  std::shared_ptr<CountingExecutor> executor = std::make_shared<CountingExecutor>();
  std::shared_ptr<BTUpdater> updater = std::make_shared<BTUpdater>();
  std::shared_ptr<BTTimingController> controller;
  std::vector<std::shared_ptr<BTTimeObjectControlViewModel>> timers, stopwatches;
  double autoSaveWait = 0;  // seconds waited for the store's trailing save before the rest

  // The state after a start of the application whose store holds the objects: the store open,
  // a controller with a control for every object, some paused, the rest reset.
  void build() {
    service->setup();
    tw::setDefaultCoreDataProvider(service);
    BTStopwatchControlViewModel::setDefaultSettingsProvider(settings);
    {
      // The session that made them: paused ones ran for a moment first.
      auto session = std::make_shared<BTTimingController>(updater, executor);
      for (int i = 0; i < kTimers; ++i) {
        auto timer = makeTimer(3600);
        if (i < kPausedTimers) {
          auto c = session->timingControlForTimingObject(timer);
          c->start();
          c->pause();
        }
      }
      for (int i = 0; i < kStopwatches; ++i) {
        auto stopwatch = managedObject<BTStopwatch>();
        if (i < kPausedStopwatches) {
          auto c = session->timingControlForTimingObject(stopwatch);
          c->start();
          c->pause();
        }
      }
      service->save();
    }
    service->cleanUp();
    tw::RunLoop::main().drain();
    service->setup();
    controller = std::make_shared<BTTimingController>(updater, executor);
    auto& context = *service->objectContext();
    for (auto& t : context.findAll<BTTimer>("creationDate"))
      timers.push_back(controller->timingControlForTimingObject(t));
    for (auto& s : context.findAll<BTStopwatch>("creationDate"))
      stopwatches.push_back(controller->timingControlForTimingObject(s));
    // Whatever the launch changed is saved once, after the store's trailing delay; that one
    // wake-up belongs to the launch, not to the rest that follows.
    const double start = tw::clock::monotonicNow();
    tw::RunLoop::main().runUntil([&] { return !service->hasPendingAutoSave(); }, 30.0);
    runMainFor(0.3);
    autoSaveWait = tw::clock::monotonicNow() - start;
  }

  void resetAll() {
    for (auto& c : timers) c->reset();
    for (auto& c : stopwatches) c->reset();
  }
};

Engine* g_engine = nullptr;
Engine& engine() {
  if (!g_engine) {
    g_engine = new Engine;
    g_engine->build();
  }
  return *g_engine;
}

// ----- results

struct CpuRun {
  double cpuSeconds = 0, wallSeconds = 0;
  long blocks = 0;  // update blocks posted to the main queue in the window
};
std::optional<CpuRun> g_baselineCpu, g_engineCpu;
std::optional<Percentiles> g_loadTicks;
std::size_t g_loadTicksExpected = 0;
long g_badValues = -1;
std::optional<Percentiles> g_finishAsBuilt;
long g_finishMissing = -1, g_finishWrongFires = -1;
double g_withinTickShare = 0;  // of the finishes, the share within one tick period
std::optional<IdleCount> g_idleBaseline, g_idleEngine;
std::optional<IdleCount> g_idleAfterRuns;
std::set<std::string> g_engineThreadIds;
std::size_t g_engineThreads = 0;
double g_afterRunsSaveWait = 0;
double g_autoSaveWait = 0;

// What the scheduler posts on its tick `k` for this load: every stopwatch on even ticks, every
// timer on every hundredth (200 Hz timer; 100 Hz and 2 Hz objects).
long blocksForTick(std::uint64_t k) {
  return (k % 2 == 0 ? kStopwatches : 0) + (k % 100 == 0 ? kTimers : 0);
}

// ----- benchmarks

void BM_IdleFullEngine(benchmark::State& state) {
  for (auto _ : state) {
    runMainFor(0.2);
    g_idleBaseline = countWhileIdle({});
    const auto before = threadIds();
    Engine& e = engine();
    g_autoSaveWait = e.autoSaveWait;
    std::set<std::string> mine;
    for (const auto& id : threadIds())
      if (!before.count(id)) mine.insert(id);
    g_engineThreads = mine.size();
    g_engineThreadIds = mine;
    g_idleEngine = countWhileIdle(mine);
    state.SetIterationTime(static_cast<double>(2 * kIdle.count()));
  }
  state.counters["engine_threads"] = static_cast<double>(g_engineThreads);
  state.counters["engine_thread_switches"] = static_cast<double>(g_idleEngine->chosen);
  state.counters["process_switches"] = static_cast<double>(g_idleEngine->process);
  state.counters["baseline_process_switches"] = static_cast<double>(g_idleBaseline->process);
}

// The same number of empty blocks the loaded engine posts, at the same moments, from a bare
// timerfd thread on an absolute 200 Hz schedule.
void BM_BaselineEmptyBlocks(benchmark::State& state) {
  engine();  // present and at rest, as in the engine's run
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::atomic<long> posted{0};
    std::thread poster([&] {
      auto main = tw::DispatchQueue::main();
      tw::bench::runTimerfdBaseline(tw::clock::monotonicNanos(), kTickNs,
                                    [&](std::int64_t latest, std::int64_t count, std::int64_t) {
                                      for (std::int64_t k = latest - count + 1; k <= latest; ++k) {
                                        const long n = blocksForTick(static_cast<std::uint64_t>(k));
                                        for (long b = 0; b < n; ++b) main->async([] {});
                                        posted.fetch_add(n, std::memory_order_relaxed);
                                      }
                                      return !stop.load(std::memory_order_relaxed);
                                    });
    });
    runMainFor(1.0);  // settled into its rhythm
    CpuRun run;
    const double cpu0 = processCpuSeconds();
    const double wall0 = tw::clock::monotonicNow();
    const long posted0 = posted.load();
    runMainFor(kRunSeconds, [&] {
      run.cpuSeconds = processCpuSeconds() - cpu0;
      run.wallSeconds = tw::clock::monotonicNow() - wall0;
      run.blocks = posted.load() - posted0;
    });
    stop.store(true);
    poster.join();
    tw::RunLoop::main().drain();
    g_baselineCpu = run;
    state.SetIterationTime(run.wallSeconds);
  }
  state.counters["cpu_s"] = g_baselineCpu->cpuSeconds;
  state.counters["cpu_share_pct"] = 100.0 * g_baselineCpu->cpuSeconds / g_baselineCpu->wallSeconds;
  state.counters["blocks"] = static_cast<double>(g_baselineCpu->blocks);
}

void BM_EngineLoad(benchmark::State& state) {
  Engine& e = engine();
  for (auto _ : state) {
    // Every tick's time on the update queue; the schedule is anchored at the first start, which
    // is a stopwatch's, so the timer runs at 200 Hz from its first firing on.
    const std::uint64_t k0 = e.updater->updateTicks() + 1;
    const std::size_t capacity = static_cast<std::size_t>((kRunSeconds + 4) * 200);
    std::vector<std::int64_t> tickAt(capacity, 0);
    e.updater->setTickObserver([&tickAt, k0](std::uint64_t k) {
      if (k >= k0 && k - k0 < tickAt.size()) tickAt[k - k0] = tw::clock::monotonicNanos();
    });
    const std::int64_t anchor = tw::clock::monotonicNanos();
    for (auto& c : e.stopwatches) c->start();
    for (auto& c : e.timers) c->start();
    runMainFor(1.0);  // past the burst of starting

    CpuRun run;
    std::uint64_t tick0 = 0, tick1 = 0;
    const double cpu0 = processCpuSeconds();
    const double wall0 = tw::clock::monotonicNow();
    tick0 = e.updater->updateTicks();
    runMainFor(kRunSeconds, [&] {
      run.cpuSeconds = processCpuSeconds() - cpu0;
      run.wallSeconds = tw::clock::monotonicNow() - wall0;
      tick1 = e.updater->updateTicks();
    });
    for (std::uint64_t k = tick0 + 1; k <= tick1; ++k) run.blocks += blocksForTick(k);

    // Every timer shows what its finish moment says, so the updates did arrive.
    long bad = 0;
    const double now = tw::clock::wallNow();
    for (auto& c : e.timers) {
      auto timer = std::dynamic_pointer_cast<BTTimer>(c->timeObject());
      const double left = timer->finishDate()->secondsSince1970 - now;
      if (std::abs(timer->timingValue() - left) > 1.5) ++bad;
    }
    g_badValues = bad;

    e.resetAll();
    e.updater->setTickObserver(nullptr);  // the loop is done with tickAt once this returns
    tw::RunLoop::main().drain();

    // Only ticks with something due are served (the others are held back and wake nothing),
    // each measured from the latest deadline at or before it.
    std::vector<double> dev;
    const std::uint64_t firstInWindow = tick0 + 1 - k0;
    for (std::uint64_t i = firstInWindow; i <= tick1 - k0 && i < tickAt.size(); ++i) {
      if (tickAt[i] == 0) continue;
      dev.push_back(tw::bench::sinceLatestDeadlineUs(tickAt[i], anchor, kTickNs));
    }
    g_loadTicks = percentiles(std::move(dev));
    g_loadTicksExpected = 0;
    for (std::uint64_t k = tick0 + 1; k <= tick1; ++k)
      if (blocksForTick(k) > 0) ++g_loadTicksExpected;
    g_engineCpu = run;
    state.SetIterationTime(run.wallSeconds);
  }
  state.counters["cpu_s"] = g_engineCpu->cpuSeconds;
  state.counters["cpu_share_pct"] = 100.0 * g_engineCpu->cpuSeconds / g_engineCpu->wallSeconds;
  state.counters["blocks"] = static_cast<double>(g_engineCpu->blocks);
  state.counters["tick_dev_p99_us"] = g_loadTicks->p99;
}

// Timers started one after another over a few seconds, each finishing kFinishDuration after its
// own start; the delay from each finish moment to the change to finished, on the real clock.
Percentiles measureFinishes() {
  Engine& e = engine();
  static std::vector<std::shared_ptr<BTTimeObjectControlViewModel>> controls;
  if (controls.empty()) {
    for (int i = 0; i < kFinishTimers; ++i)
      controls.push_back(e.controller->timingControlForTimingObject(makeTimer(kFinishDuration)));
  }
  e.executor->counts.clear();
  std::vector<double> delays;
  std::vector<int> finishes(controls.size(), 0);
  std::vector<tw::Observation> observations;
  std::size_t seen = 0;
  for (std::size_t i = 0; i < controls.size(); ++i) {
    auto timer = std::dynamic_pointer_cast<BTTimer>(controls[i]->timeObject());
    observations.push_back(timer->observeScoped(
        BTModelKey::kTimingState, tw::KVONew, [&, i, timer](const tw::KeyValueChange& c) {
          if (c.newValue.integerValue() != tw::kTimingStateFinished) return;
          delays.push_back(tw::clock::wallNow() - timer->finishDate()->secondsSince1970);
          if (finishes[i]++ == 0 && ++seen == controls.size()) tw::RunLoop::main().stop();
        }));
  }
  auto main = tw::DispatchQueue::main();
  for (std::size_t i = 0; i < controls.size(); ++i) {
    std::weak_ptr<BTTimeObjectControlViewModel> weak = controls[i];
    const double at = kStartSpread * static_cast<double>(i) / static_cast<double>(controls.size());
    main->after(at, [weak] {
      if (auto c = weak.lock()) c->start();
    });
  }
  // Ends when the last one has finished (the observer stops the loop), or gives up.
  auto giveUp =
      main->after(kStartSpread + kFinishDuration + 10.0, [] { tw::RunLoop::main().stop(); });
  tw::RunLoop::main().run();
  giveUp.cancel();
  runMainFor(1.5);  // the resets a second after each finish

  long missing = 0, wrong = 0;
  for (std::size_t i = 0; i < controls.size(); ++i) {
    if (finishes[i] == 0) ++missing;
    auto actions = controls[i]->timeObject()->actions();
    const int fired = actions.empty() ? 0 : e.executor->countFor(actions.front());
    if (finishes[i] != 1 || fired != 1) ++wrong;
  }
  g_finishMissing = std::max(g_finishMissing, missing);
  g_finishWrongFires = std::max(g_finishWrongFires, wrong);
  observations.clear();
  if (!delays.empty()) {
    const auto within =
        std::count_if(delays.begin(), delays.end(), [](double d) { return d <= kTimerTickPeriod; });
    g_withinTickShare = static_cast<double>(within) / static_cast<double>(delays.size());
  }
  return percentiles(std::move(delays));
}

void reportFinish(benchmark::State& state, const Percentiles& p) {
  state.counters["samples"] = static_cast<double>(p.samples);
  state.counters["delay_p50_ms"] = 1e3 * p.p50;
  state.counters["delay_p99_ms"] = 1e3 * p.p99;
  state.counters["delay_max_ms"] = 1e3 * p.max;
}

void BM_FinishDelay(benchmark::State& state) {
  for (auto _ : state) {
    const double start = tw::clock::monotonicNow();
    g_finishAsBuilt = measureFinishes();
    state.SetIterationTime(tw::clock::monotonicNow() - start);
  }
  reportFinish(state, *g_finishAsBuilt);
}

// At rest again after everything above ran and was reset: nothing the runs started lingers.
void BM_IdleAfterRuns(benchmark::State& state) {
  Engine& e = engine();
  for (auto _ : state) {
    e.resetAll();
    const double start = tw::clock::monotonicNow();
    tw::RunLoop::main().runUntil([&] { return !e.service->hasPendingAutoSave(); }, 30.0);
    runMainFor(0.3);
    g_afterRunsSaveWait = tw::clock::monotonicNow() - start;
    g_idleAfterRuns = countWhileIdle(g_engineThreadIds);
    state.SetIterationTime(static_cast<double>(kIdle.count()));
  }
  state.counters["engine_thread_switches"] = static_cast<double>(g_idleAfterRuns->chosen);
  state.counters["process_switches"] = static_cast<double>(g_idleAfterRuns->process);
}

BENCHMARK(BM_IdleFullEngine)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineEmptyBlocks)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineLoad)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FinishDelay)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleAfterRuns)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void printFinish(const char* what, const Percentiles& p) {
  std::printf("%-34s samples %zu  delay p50 %6.1f ms  p99 %6.1f ms  max %6.1f ms\n", what,
              p.samples, 1e3 * p.p50, 1e3 * p.p99, 1e3 * p.max);
}

}  // namespace

int main(int argc, char** argv) {
  tw::RunLoop::main();
  tw::test::ScopedXdg folders;  // the run's store and settings; never the user's own
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  tw::bench::Verdicts verdicts;
  std::printf("\n");
  if (g_baselineCpu && g_engineCpu) {
    const auto& b = *g_baselineCpu;
    const auto& e = *g_engineCpu;
    const double ratio = e.cpuSeconds / b.cpuSeconds;
    const bool ok = ratio <= 5.0 && g_badValues == 0;
    std::printf("baseline (empty blocks)  %.3f s CPU in %.2f s = %.2f%% of one core, %ld blocks\n",
                b.cpuSeconds, b.wallSeconds, 100.0 * b.cpuSeconds / b.wallSeconds, b.blocks);
    std::printf(
        "engine (%d timers, %d stopwatches)  %.3f s CPU in %.2f s = %.2f%% of one core, %ld "
        "update blocks\n",
        kTimers, kStopwatches, e.cpuSeconds, e.wallSeconds, 100.0 * e.cpuSeconds / e.wallSeconds,
        e.blocks);
    verdicts.check(ok,
                   "engine CPU time is %.2fx the baseline's (target <= 5x); %ld timers showed a "
                   "wrong value",
                   ratio, g_badValues);
  }
  if (g_loadTicks) {
    verdicts.note(
        "tick timer under that load: %zu due ticks served (expected %zu), deviation from "
        "its absolute "
        "schedule p50 %.1f us  p99 %.1f us  max %.1f us (upper bounds: the schedule's anchor is "
        "read just "
        "before the first start; the target proper is bench_updater's)",
        g_loadTicks->samples, g_loadTicksExpected, g_loadTicks->p50, g_loadTicks->p99,
        g_loadTicks->max);
  }
  if (!g_engineCpu) verdicts.unmeasured("engine CPU time against the baseline's");
  if (!g_finishAsBuilt) verdicts.unmeasured("finish alerts and their delays");
  if (!g_idleEngine) verdicts.unmeasured("engine at rest");
  if (!g_idleAfterRuns) verdicts.unmeasured("engine at rest after the runs");
  if (g_finishAsBuilt) {
    printFinish("finish -> state 21", *g_finishAsBuilt);
    const bool fired = g_finishMissing == 0 && g_finishWrongFires == 0;
    verdicts.check(fired,
                   "every timer finished once and fired its finish alert once (%ld missing, %ld "
                   "wrong)",
                   g_finishMissing, g_finishWrongFires);
    const bool withinUpdate = g_finishAsBuilt->max <= kTimerUpdatePeriod + 0.005;
    verdicts.check(withinUpdate,
                   "max delay %.1f ms within a timer's update period (%.0f ms, every second "
                   "tick) plus 5 ms",
                   1e3 * g_finishAsBuilt->max, 1e3 * kTimerUpdatePeriod);
    const bool withinTick = g_finishAsBuilt->max <= kTimerTickPeriod;
    verdicts.check(withinTick,
                   "max delay %.1f ms within one tick period (%.0f ms); %.0f%% of the finishes",
                   1e3 * g_finishAsBuilt->max, 1e3 * kTimerTickPeriod, 100.0 * g_withinTickShare);
  }
  if (g_idleEngine && g_idleBaseline) {
    const bool ok = g_idleEngine->chosen == 0 && g_idleEngine->process <= g_idleBaseline->process;
    verdicts.check(
        ok,
        "engine at rest over %lld s (store open, %d timers and %d stopwatches with stopped "
        "controls, %d paused): %ld context switches on its %zu threads, %ld in the whole process "
        "(before the engine %ld; target 0 and <= before). Waited %.1f s for the launch's "
        "trailing save first.",
        static_cast<long long>(kIdle.count()), kTimers, kStopwatches,
        kPausedTimers + kPausedStopwatches, g_idleEngine->chosen, g_engineThreads,
        g_idleEngine->process, g_idleBaseline->process, g_autoSaveWait);
  }
  if (g_idleAfterRuns) {
    const long before = g_idleBaseline ? g_idleBaseline->process : 0;
    const bool ok = g_idleAfterRuns->chosen == 0 && g_idleAfterRuns->process <= before;
    verdicts.check(
        ok,
        "at rest again after the runs, all reset, over %lld s: %ld context switches on the "
        "engine's threads, %ld in the whole process (target 0 and <= %ld). Waited %.1f s for "
        "the trailing save of the resets first.",
        static_cast<long long>(kIdle.count()), g_idleAfterRuns->chosen, g_idleAfterRuns->process,
        before, g_afterRunsSaveWait);
  }
  if (g_engine) {
    g_engine->controller.reset();
    g_engine->updater.reset();
    tw::RunLoop::main().drain();
    g_engine->service->cleanUp();
    tw::setDefaultCoreDataProvider(nullptr);
    tw::RunLoop::main().drain();
  }
  return verdicts.exitCode();
}
