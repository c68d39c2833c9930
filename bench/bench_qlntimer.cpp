// QLNTimer at 200 Hz for 10 s on a serial queue, against a bare timerfd loop on its own thread
// measured in the same run. Targets: firings within +-1 of the expected count, p99 deviation from
// the absolute schedule <= 1 ms (each, when the bare timerfd misses it too on a loaded machine:
// no more than 25% further off than the timerfd), and no context switch at all on any of our
// threads while the timer is stopped. Also the wait of work queued on the timer's queue while it
// holds idle firings back behind a wake-up far ahead, against the same work on a queue without a
// timer: target p99 no more than 1 ms above it. States met or not for each after the table;
// exits non-zero when one is not.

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
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/QLNTimer.h"

namespace {

constexpr double kInterval = 0.005;  // 200 Hz
constexpr auto kRun = std::chrono::seconds(10);
constexpr auto kIdle = std::chrono::seconds(2);
constexpr std::int64_t kIntervalNs = 5'000'000;
// The deviation target, and how far above the bare timerfd of the same run the timer may be when
// a loaded machine makes the timerfd miss the target as well.
constexpr double kDeviationLimitUs = 1000.0;
constexpr double kBaselineMargin = 0.25;
// Firings the timer may be off the expected count, fewer or more.
constexpr double kCountLimit = 1.0;

using Result = tw::bench::TimerDeviation;

std::optional<Result> g_timer, g_timerfd;
std::optional<long> g_idleSwitches;
std::optional<double> g_syncHeldBackP99Us, g_syncBareP99Us;

// p99 of the time a synchronous empty block takes on `queue`, over many calls, in microseconds.
double syncP99Us(tw::DispatchQueue& queue) {
  std::vector<double> waits;
  for (int i = 0; i < 400; ++i) {
    const std::int64_t before = tw::clock::monotonicNanos();
    queue.sync([] {});
    waits.push_back(static_cast<double>(tw::clock::monotonicNanos() - before) / 1e3);
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  std::sort(waits.begin(), waits.end());
  return waits[waits.size() * 99 / 100];
}

void BM_SyncBehindHeldBackFirings(benchmark::State& state) {
  auto queue = tw::DispatchQueue::createSerial("com.velmora.tickwell.bench.heldBack");
  QLNTimer timer(queue, [] {});
  timer.setIdleFirings([] { return std::uint64_t{1000}; });
  timer.setInterval(kInterval);
  for (auto _ : state) {
    timer.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the first wake-up holds back
    g_syncHeldBackP99Us = syncP99Us(*queue);
    timer.stop();
  }
  state.counters["p99_us"] = *g_syncHeldBackP99Us;
}

void BM_SyncOnAQueueWithoutTimer(benchmark::State& state) {
  auto queue = tw::DispatchQueue::createSerial("com.velmora.tickwell.bench.noTimer");
  for (auto _ : state) g_syncBareP99Us = syncP99Us(*queue);
  state.counters["p99_us"] = *g_syncBareP99Us;
}

// Deviation of firing i (due at anchor + index[i] * interval) from its deadline, in absolute
// microseconds.
Result analyse(const std::vector<std::int64_t>& at, const std::vector<std::int64_t>& index,
               std::size_t count, std::int64_t anchor, std::int64_t end, std::size_t firstIndex) {
  std::vector<double> dev;
  std::size_t stalls = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t due = anchor + index[i] * kIntervalNs;
    dev.push_back(std::abs(static_cast<double>(at[i] - due)) / 1e3);
    if (i > 0 && (at[i] - at[i - 1]) * 2 > kIntervalNs * 3) ++stalls;
  }
  Result r = tw::bench::summariseDeviations(
      std::move(dev), static_cast<std::size_t>((end - anchor) / kIntervalNs) + 1 - firstIndex);
  r.stalls = stalls;
  return r;
}

void BM_QLNTimer200Hz(benchmark::State& state) {
  auto queue = tw::DispatchQueue::createSerial("com.velmora.tickwell.bench.timerQueue",
                                               tw::QoS::UserInitiated, -1);
  std::vector<std::int64_t> at(4000);
  std::atomic<std::size_t> count{0};
  QLNTimer timer(queue, [&] {
    const std::size_t i = count.load(std::memory_order_relaxed);
    if (i < at.size()) at[i] = tw::clock::monotonicNanos();
    count.store(i + 1, std::memory_order_release);
  });
  timer.setFiresImmediately(true);
  timer.setInterval(kInterval);
  for (auto _ : state) {
    const std::int64_t anchor = tw::clock::monotonicNanos();
    timer.start();
    std::this_thread::sleep_for(kRun);
    timer.stop();
    const std::int64_t end = tw::clock::monotonicNanos();
    state.SetIterationTime(static_cast<double>(end - anchor) / 1e9);
    // A firing never starts before its deadline, so the latest deadline at or before it is the
    // one it answers whenever it is less than an interval late. Anything later than that makes
    // the timer merge or skip firings, which the count check catches.
    const std::size_t n = std::min(count.load(), at.size());
    std::vector<std::int64_t> index(n);
    for (std::size_t i = 0; i < n; ++i) index[i] = (at[i] - anchor) / kIntervalNs;
    g_timer = analyse(at, index, n, anchor, end, 0);

    // Stopped: nothing of ours may wake. Let the last hand-offs settle, then watch.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long before = tw::bench::contextSwitches();
    std::this_thread::sleep_for(kIdle);
    g_idleSwitches = tw::bench::contextSwitches() - before;
  }
  tw::bench::reportDeviation(state, *g_timer);
  state.counters["idle_switches"] = static_cast<double>(*g_idleSwitches);
}

void BM_BareTimerfd200Hz(benchmark::State& state) {
  std::vector<std::int64_t> at(4000), index(4000);
  std::size_t count = 0;
  for (auto _ : state) {
    const std::int64_t anchor = tw::clock::monotonicNanos();
    const std::int64_t stopAt =
        anchor + std::chrono::duration_cast<std::chrono::nanoseconds>(kRun).count();
    std::thread loop([&] {
      tw::bench::runTimerfdBaseline(anchor, kIntervalNs,
                                    [&](std::int64_t latest, std::int64_t, std::int64_t now) {
                                      if (now >= stopAt) return false;
                                      if (count < at.size()) {
                                        at[count] = now;
                                        index[count] = latest;
                                      }
                                      ++count;
                                      return true;
                                    });
    });
    loop.join();
    const std::int64_t end = tw::clock::monotonicNanos();
    state.SetIterationTime(static_cast<double>(end - anchor) / 1e9);
    g_timerfd = analyse(at, index, std::min(count, at.size()), anchor, stopAt, 1);
  }
  tw::bench::reportDeviation(state, *g_timerfd);
}

BENCHMARK(BM_BareTimerfd200Hz)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QLNTimer200Hz)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncOnAQueueWithoutTimer)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncBehindHeldBackFirings)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  tw::RunLoop::main();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  tw::bench::Verdicts verdicts;
  if (g_timerfd) {
    std::printf(
        "\nbare timerfd  firings %zu (expected %zu)  deviation p50 %6.1f us  p99 %6.1f us  "
        "max %7.1f us  stalls %zu\n",
        g_timerfd->firings, g_timerfd->expected, g_timerfd->p50Us, g_timerfd->p99Us,
        g_timerfd->maxUs, g_timerfd->stalls);
  }
  if (g_timer) {
    std::printf(
        "QLNTimer      firings %zu (expected %zu)  deviation p50 %6.1f us  p99 %6.1f us  "
        "max %7.1f us  stalls %zu\n",
        g_timer->firings, g_timer->expected, g_timer->p50Us, g_timer->p99Us, g_timer->maxUs,
        g_timer->stalls);
    if (g_timerfd) {
      // A loaded machine keeps the timerfd's reader off the processor past whole periods too,
      // and then a read answers several expirations at once: the count is judged by how far it
      // is from the expected, beside how far the timerfd's is in the same run.
      const auto off = [](const Result& r) {
        return std::abs(static_cast<double>(r.firings) - static_cast<double>(r.expected));
      };
      std::printf("firing count: QLNTimer %zu of %zu expected, bare timerfd %zu of %zu\n",
                  g_timer->firings, g_timer->expected, g_timerfd->firings, g_timerfd->expected);
      verdicts.checkBesideBaseline("firings off the expected count", off(*g_timer), "",
                                   "bare timerfd", off(*g_timerfd), kCountLimit, kBaselineMargin);
    } else {
      verdicts.unmeasured("firing count beside the bare timerfd");
    }
    if (g_timerfd) {
      verdicts.checkBesideBaseline("p99 deviation from the absolute schedule", g_timer->p99Us,
                                   " us", "bare timerfd", g_timerfd->p99Us, kDeviationLimitUs,
                                   kBaselineMargin);
    } else {
      verdicts.unmeasured("deviation from the absolute schedule beside the bare timerfd");
    }
    verdicts.check(g_idleSwitches && *g_idleSwitches == 0,
                   "%ld context switches on our threads over %lld s stopped (target 0)",
                   g_idleSwitches.value_or(-1), static_cast<long long>(kIdle.count()));
  } else {
    verdicts.unmeasured("QLNTimer's firings, deviation and rest");
  }
  if (g_syncHeldBackP99Us && g_syncBareP99Us) {
    verdicts.check(*g_syncHeldBackP99Us <= *g_syncBareP99Us + 1000.0,
                   "work on the queue while idle firings are held back: p99 wait %.1f us, "
                   "without a timer %.1f us (target <= 1000 us more)",
                   *g_syncHeldBackP99Us, *g_syncBareP99Us);
  } else {
    verdicts.unmeasured("the wait of work beside held-back firings");
  }
  return verdicts.exitCode();
}
