// The tick scheduler against a bare timerfd loop, both at 200 Hz for 10 s in the same run.
// Targets: the updater's tick timer keeps to its absolute schedule with a p99 deviation <= 1 ms,
// as the update loop sees each tick it serves (or, when the bare timerfd of the same run misses
// that too on a loaded machine, no more than 25% above the timerfd's); a running updater wakes
// the process once per due tick, on the main thread alone: its context switches (every thread,
// the main one included) per served tick at most 1.25, or, when the bare timerfd's reader of the
// same run switches more than that per expiration on a loaded machine, no more than 25% above it
// (a tick handed over by another thread, or an idle tick woken for, makes it two); and an updater
// at rest wakes nothing: with the main loop waiting for work for 5 s, as the program's does,
// beside an updater whose last object has gone, the whole process (every thread, the main one
// included) switches context at most twice more than over the same 5 s of the main loop without
// an updater, in the same run (a poll of its own, even once a second, adds five). For information,
// the same deviation of the update() calls that reach the main thread.
//
// One 100 Hz object on the 200 Hz timer is due on every second tick; the ticks between, with
// nothing due, are held back and delivered with the next due one, so only the due ticks are
// served (1,000 in 10 s). A served tick answers the latest deadline at or before it: ticks count
// firings, and a firing more than a period late skips the deadlines it missed, after which tick
// numbers no longer name deadlines (counting from the tick number then shows a whole period of
// deviation for every later tick). The count check catches skipped or merged firings.
// States met or not for each target after the benchmark table; exits non-zero when one is not.

#include <benchmark/benchmark.h>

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
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/Source/Timing/BTUpdater.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"

namespace {

using tw::bench::contextSwitches;
using tw::bench::ownContextSwitches;

constexpr std::int64_t kTickNs = 5'000'000;  // 200 Hz
constexpr double kRunSeconds = 10.0;
constexpr auto kRest = std::chrono::seconds(5);
// The deviation target, and how far above the bare timerfd of the same run the served ticks may
// be when a loaded machine makes the timerfd miss the target as well.
constexpr double kDeviationLimitUs = 1000.0;
constexpr double kBaselineMargin = 0.25;
// Context switches per served tick of a running updater: one wake-up each, and a quarter more for
// whatever else the process and the machine do meanwhile.
constexpr double kSwitchesPerTickLimit = 1.25;

// Context switches the updater at rest may add to the resting loop without one: a thread's switch
// or two while the machine shuffles it between cores. A wake-up of its own each second would add
// five.
constexpr long kRestSlack = 2;

using Deviation = tw::bench::TimerDeviation;

std::optional<Deviation> g_timerfd, g_ticks, g_updater;
// Context switches of the whole process over the resting main loop, beside an updater with nothing
// to tick and without one.
std::optional<long> g_restUpdater, g_restBaseline;
// Served ticks whose number no longer names their deadline (a deadline was skipped before them).
std::optional<long> g_renumberedTicks;
// The bare timerfd reader's context switches per expiration read; the running updater's, on the
// main thread and on the others.
std::optional<double> g_timerfdSwitchesPerExpiration;
std::optional<long> g_updaterMainSwitches, g_updaterOtherSwitches;

// Baseline: the kernel's own periodic timer read by one thread, on an absolute schedule.
void BM_BareTimerfd200Hz(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<double> dev;
    const std::int64_t anchor = tw::clock::monotonicNanos();
    const std::int64_t stopAt = anchor + static_cast<std::int64_t>(kRunSeconds * 1e9);
    std::int64_t expirations = 0;
    std::thread loop([&] {
      const long before = ownContextSwitches();
      tw::bench::runTimerfdBaseline(
          anchor, kTickNs, [&](std::int64_t k, std::int64_t count, std::int64_t now) {
            expirations += count;
            if (now >= stopAt) return false;
            // Every second expiration, to compare like with like: the updater serves a 100 Hz
            // object on every second tick of its 200 Hz timer.
            if (k % 2 == 1)
              dev.push_back(std::abs(static_cast<double>(now - (anchor + k * kTickNs))) / 1e3);
            return true;
          });
      if (expirations > 0) {
        g_timerfdSwitchesPerExpiration =
            static_cast<double>(ownContextSwitches() - before) / static_cast<double>(expirations);
      }
    });
    loop.join();
    state.SetIterationTime(static_cast<double>(tw::clock::monotonicNanos() - anchor) / 1e9);
    g_timerfd =
        tw::bench::summariseDeviations(std::move(dev), static_cast<std::size_t>(kRunSeconds * 100));
  }
  tw::bench::reportDeviation(state, *g_timerfd);
}

// The updater ticking one 100 Hz object: its timer runs at 200 Hz, and update() on the main
// thread is due on every second tick. The object ends the main loop once it has `wanted` stamps,
// so the loop waits for nothing but its work (a loop that polled for the count would wake for it).
class StampingUpdateable : public BTUpdateable {
 public:
  void update() override {
    stamps.push_back(tw::clock::monotonicNanos());
    if (stamps.size() == wanted) tw::RunLoop::main().stop();
  }
  std::uint16_t updateRate() const override { return 100; }
  std::vector<std::int64_t> stamps;
  std::size_t wanted = 0;
};

void BM_UpdaterDelivery200Hz(benchmark::State& state) {
  for (auto _ : state) {
    auto updater = std::make_shared<BTUpdater>();
    auto object = std::make_shared<StampingUpdateable>();
    object->stamps.reserve(2000);
    const std::size_t wanted = static_cast<std::size_t>(kRunSeconds * 100);
    object->wanted = wanted;
    std::vector<std::int64_t> tickAt(4 * wanted, 0);
    updater->setTickObserver([&](std::uint64_t tick) {
      if (tick - 1 < tickAt.size()) tickAt[tick - 1] = tw::clock::monotonicNanos();
    });
    // Taken just before the add, which starts the timer only after choosing the rate and logging
    // the new interval: the true anchor is a little later, so the deviations below are upper
    // bounds.
    const long mainBefore = ownContextSwitches();
    const long othersBefore = contextSwitches();
    const std::int64_t anchor = tw::clock::monotonicNanos();
    updater->addUpdateableObject(object);  // starts the timer: its schedule is anchored here
    // Ends a run whose updates stopped coming; never fires otherwise.
    auto giveUp =
        tw::DispatchQueue::main()->after(kRunSeconds + 5, [] { tw::RunLoop::main().stop(); });
    tw::RunLoop::main().run();
    g_updaterMainSwitches = ownContextSwitches() - mainBefore;
    g_updaterOtherSwitches = contextSwitches() - othersBefore;
    giveUp.cancel();
    updater->removeUpdateableObject(object);
    updater->setTickObserver(nullptr);  // the loop is done with tickAt once this returns
    std::vector<double> tickDev;
    g_renumberedTicks = 0;
    for (std::size_t k = 1; k <= tickAt.size(); ++k) {
      const std::int64_t at = tickAt[k - 1];
      if (at == 0) continue;
      tickDev.push_back(tw::bench::sinceLatestDeadlineUs(at, anchor, kTickNs));
      // Tick k answers deadline k - 1 until a late firing skips a deadline.
      if ((at - anchor) / kTickNs != static_cast<std::int64_t>(k - 1)) ++*g_renumberedTicks;
    }
    g_ticks = tw::bench::summariseDeviations(std::move(tickDev), wanted);
    state.SetIterationTime(static_cast<double>(tw::clock::monotonicNanos() - anchor) / 1e9);
    std::vector<double> dev;
    for (const std::int64_t at : object->stamps)
      dev.push_back(tw::bench::sinceLatestDeadlineUs(at, anchor, kTickNs));
    g_updater = tw::bench::summariseDeviations(std::move(dev), wanted);
  }
  tw::bench::reportDeviation(state, *g_updater);
  state.counters["main_switches"] = static_cast<double>(*g_updaterMainSwitches);
  state.counters["other_switches"] = static_cast<double>(*g_updaterOtherSwitches);
}

// Context switches of every thread of the process, the calling one included.
long processContextSwitches() { return contextSwitches() + ownContextSwitches(); }

// Runs the main loop as the program does, with nothing to do but the end of the window, and
// returns every thread's context switches over it.
long switchesOverRestingLoop() {
  const long before = processContextSwitches();
  const auto stop = tw::DispatchQueue::main()->after(static_cast<double>(kRest.count()),
                                                     [] { tw::RunLoop::main().stop(); });
  tw::RunLoop::main().run();
  return processContextSwitches() - before;
}

// At rest: the main loop running for 5 s beside an updater whose object has gone (its timer ran
// and stopped), against the same 5 s of the main loop without an updater, in the same run.
void BM_AtRest(benchmark::State& state) {
  for (auto _ : state) {
    // What the runs before left behind settles first.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    g_restBaseline = switchesOverRestingLoop();

    auto updater = std::make_shared<BTUpdater>();
    auto object = std::make_shared<StampingUpdateable>();
    object->wanted = 10;
    updater->addUpdateableObject(object);
    tw::RunLoop::main().run();
    updater->removeUpdateableObject(object);
    g_restUpdater = switchesOverRestingLoop();
    state.SetIterationTime(static_cast<double>(2 * kRest.count()));
  }
  state.counters["updater_switches"] = static_cast<double>(*g_restUpdater);
  state.counters["baseline_switches"] = static_cast<double>(*g_restBaseline);
}

BENCHMARK(BM_BareTimerfd200Hz)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdaterDelivery200Hz)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AtRest)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void printDeviation(const char* what, const Deviation& d) {
  std::printf(
      "%-22s samples %zu (expected %zu)  deviation p50 %6.1f us  p99 %6.1f us  max %7.1f us\n",
      what, d.firings, d.expected, d.p50Us, d.p99Us, d.maxUs);
}

}  // namespace

int main(int argc, char** argv) {
  tw::RunLoop::main();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  tw::bench::Verdicts verdicts;
  std::printf("\n");
  if (g_timerfd) printDeviation("bare timerfd (100 Hz)", *g_timerfd);
  if (g_ticks) {
    printDeviation("BTUpdater served ticks", *g_ticks);
    if (g_timerfd) {
      verdicts.checkBesideBaseline("p99 deviation of the served ticks from the absolute schedule",
                                   g_ticks->p99Us, " us", "bare timerfd", g_timerfd->p99Us,
                                   kDeviationLimitUs, kBaselineMargin);
    } else {
      verdicts.unmeasured("deviation of the served ticks beside the bare timerfd");
    }
    verdicts.check(g_ticks->firings + 1 >= g_ticks->expected,
                   "%zu due ticks served (target %zu, one per update, +-1)", g_ticks->firings,
                   g_ticks->expected);
    if (g_renumberedTicks)
      verdicts.note(
          "%ld of the served ticks came after a skipped deadline (a firing a period late)",
          *g_renumberedTicks);
    if (g_updaterMainSwitches && g_timerfdSwitchesPerExpiration && g_ticks->firings > 0) {
      const long all = *g_updaterMainSwitches + *g_updaterOtherSwitches;
      std::printf(
          "running updater: %ld context switches for %zu served ticks (main thread %ld, others "
          "%ld); bare timerfd reader %.2f per expiration\n",
          all, g_ticks->firings, *g_updaterMainSwitches, *g_updaterOtherSwitches,
          *g_timerfdSwitchesPerExpiration);
      verdicts.checkBesideBaseline("context switches per served tick of the running updater",
                                   static_cast<double>(all) / static_cast<double>(g_ticks->firings),
                                   "", "bare timerfd reader's per expiration",
                                   *g_timerfdSwitchesPerExpiration, kSwitchesPerTickLimit,
                                   kBaselineMargin);
    } else {
      verdicts.unmeasured("wake-ups of the running updater beside the bare timerfd's");
    }
  } else {
    verdicts.unmeasured("deviation of the served ticks");
  }
  if (g_updater) {
    printDeviation("BTUpdater update()", *g_updater);
    verdicts.note(
        "update() on the main thread: p99 %.1f us from the schedule, %zu of %zu delivered",
        g_updater->p99Us, g_updater->firings, g_updater->expected);
  }
  if (g_restUpdater && g_restBaseline) {
    verdicts.check(*g_restUpdater <= *g_restBaseline + kRestSlack,
                   "updater at rest over %lld s of the running main loop: %ld context switches "
                   "of the whole process, without an updater %ld in the same run (target <= "
                   "%ld + %ld)",
                   static_cast<long long>(kRest.count()), *g_restUpdater, *g_restBaseline,
                   *g_restBaseline, kRestSlack);
  } else {
    verdicts.unmeasured("context switches of an updater at rest");
  }
  return verdicts.exitCode();
}
