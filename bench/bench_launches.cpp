// How long the main loop takes to answer while 300 launch-application actions that fired
// together run, beside the same loop with nothing launching, in one run. A thread of the bench
// posts a block to the main queue every 2 ms; its answer time is how long the block waited to
// start. The launching run hands the 300 actions to the application's action executor as a
// finish does (each launches a desktop entry of the bench's own, a script that notes its number)
// and ends when all 300 have started; the baseline runs the same loop for as long with nothing
// launching. Entries and notes live in a private temporary folder.
// Target: the answer time's p99 at most 50 ms above the baseline's.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/Source/Actions/ActionExecutorService.h"
#include "bench/BenchStats.h"
#include "bench/BenchVerdicts.h"
#include "core/Source/Model/BTAppOperationActionProtocol.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Thread.h"
#include "platform/testsupport/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using tw::bench::percentiles;
using tw::bench::Percentiles;

constexpr int kLaunches = 300;
constexpr auto kProbeGap = std::chrono::milliseconds(2);

std::optional<Percentiles> g_launching, g_baseline;
// How long the last launching run took, which the baseline runs for too.
std::chrono::nanoseconds g_launchSpan{std::chrono::seconds(2)};

// A launch action that fired, as a stored one is handed to the executor.
class Launch : public tw::Object, public BTAppOperationActionProtocol {
 public:
  explicit Launch(std::string entry) : entry_(std::move(entry)) {}
  std::int64_t appOperationType() const override { return kAppOperationLaunch; }
  void setAppOperationType(std::int64_t) override {}
  std::optional<std::string> appFilepathValue() const override { return entry_; }
  void setAppFilepathValue(const std::optional<std::string>&) override {}
  std::int64_t sortOrder() const override { return 0; }
  void setSortOrder(std::int64_t) override {}
  bool enabled() const override { return true; }
  void setEnabled(bool) override {}
  std::shared_ptr<BTTimeObject> timeObject() const override { return nullptr; }
  void setTimeObject(const std::shared_ptr<BTTimeObject>&) override {}
  std::shared_ptr<BTActionTriggerProtocol> trigger() const override { return nullptr; }
  void setTrigger(const std::shared_ptr<BTActionTriggerProtocol>&) override {}

 private:
  std::string entry_;
};

struct Applications {
  tw::test::TempDir dir;
  fs::path notes;
  std::vector<std::string> entries;

  Applications() : notes(dir.path() / "notes.txt") {
    const fs::path script = dir.path() / "note.sh";
    std::ofstream(script) << "#!/bin/sh\necho \"$1\" >> " << notes.string() << "\n";
    fs::permissions(script, fs::perms::owner_all);
    for (int i = 0; i < kLaunches; ++i) {
      const fs::path entry = dir.path() / ("note" + std::to_string(i) + ".desktop");
      std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Note " << i
                           << "\nExec=" << script.string() << " " << i << "\n";
      entries.push_back(entry.string());
    }
  }

  std::size_t started() const {
    std::ifstream in(notes);
    std::size_t lines = 0;
    std::string line;
    while (std::getline(in, line)) ++lines;
    return lines;
  }
};

Applications& applications() {
  static auto* apps = new Applications;  // its folder stays until the program ends
  return *apps;
}

// Runs the main loop while a probe thread measures its answers, until `done` says so (asked on
// the probe thread). The answer times, in nanoseconds.
template <class Done>
std::vector<std::int64_t> measureMainLoop(Done done) {
  std::vector<std::int64_t> answers;
  auto probe = tw::startThread("bench.probe", [&] {
    std::atomic<int> pending{0};
    while (!done()) {
      std::this_thread::sleep_for(kProbeGap);
      if (pending.load() > 0) continue;  // one probe at a time: a stuck loop counts once, long
      const std::int64_t posted = tw::clock::monotonicNanos();
      pending.fetch_add(1);
      tw::onMain([&answers, &pending, posted] {
        answers.push_back(tw::clock::monotonicNanos() - posted);
        pending.fetch_sub(1);
      });
    }
    while (pending.load() > 0) std::this_thread::yield();
    tw::onMain([] { tw::RunLoop::main().stop(); });
  });
  tw::RunLoop::main().run();
  probe.join();
  return answers;
}

void report(benchmark::State& state, const Percentiles& p) {
  state.counters["p50_ms"] = p.p50;
  state.counters["p99_ms"] = p.p99;
  state.counters["max_ms"] = p.max;
}

void BM_MainLoopWhile300Launch(benchmark::State& state) {
  auto& apps = applications();
  std::vector<std::int64_t> all;
  for (auto _ : state) {
    std::error_code ec;
    fs::remove(apps.notes, ec);
    auto executor = std::make_shared<ActionExecutorService>();
    const auto start = std::chrono::steady_clock::now();
    // As a finish hands them over: from the main thread, one after the other.
    tw::onMain([&] {
      for (const auto& entry : apps.entries)
        executor->executeAction(std::make_shared<Launch>(entry));
    });
    const auto answers =
        measureMainLoop([&] { return apps.started() >= static_cast<std::size_t>(kLaunches); });
    const auto span = std::chrono::steady_clock::now() - start;
    g_launchSpan = std::chrono::duration_cast<std::chrono::nanoseconds>(span);
    state.SetIterationTime(std::chrono::duration<double>(span).count());
    all.insert(all.end(), answers.begin(), answers.end());
    executor->stopDesktopWork();
    executor.reset();
    tw::RunLoop::main().drain();
  }
  g_launching = percentiles(all, 1e-6);  // milliseconds
  report(state, *g_launching);
}

void BM_MainLoopWithNothingLaunching(benchmark::State& state) {
  std::vector<std::int64_t> all;
  for (auto _ : state) {
    const auto until = std::chrono::steady_clock::now() + g_launchSpan;
    const auto answers = measureMainLoop([&] { return std::chrono::steady_clock::now() >= until; });
    state.SetIterationTime(std::chrono::duration<double>(g_launchSpan).count());
    all.insert(all.end(), answers.begin(), answers.end());
  }
  g_baseline = percentiles(all, 1e-6);
  report(state, *g_baseline);
}

}  // namespace

BENCHMARK(BM_MainLoopWhile300Launch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MainLoopWithNothingLaunching)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

int main(int argc, char** argv) {
  tw::RunLoop::main();  // the benchmark's thread is the main thread
  tw::test::privateRoot();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  tw::bench::Verdicts verdicts;
  if (g_launching && g_baseline && g_launching->samples && g_baseline->samples) {
    verdicts.check(g_launching->p99 <= g_baseline->p99 + 50.0,
                   "main loop answer p99 %.2f ms while %d launches run, %.2f ms with nothing "
                   "launching in the same run (target <= %.2f ms, the baseline + 50 ms)",
                   g_launching->p99, kLaunches, g_baseline->p99, g_baseline->p99 + 50.0);
    verdicts.note("answer p50/max: %.2f/%.2f ms launching, %.2f/%.2f ms idle; %zu and %zu samples",
                  g_launching->p50, g_launching->max, g_baseline->p50, g_baseline->max,
                  g_launching->samples, g_baseline->samples);
  } else {
    verdicts.unmeasured("main loop answer time while launches run");
  }
  return verdicts.exitCode();
}
