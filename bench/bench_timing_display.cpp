// The detail pane's time display under a millisecond stopwatch (1000 values a second) beside a
// bare Qt window repainting a label of the same size and font at 60 Hz, each for two seconds of
// wall time. Counters: process CPU seconds per second and repaints per second.
// Target: the display's CPU <= 2x the bare label's; no more than 60 repaints a second (or, when
// the bare label's own repaints in the same run go over that too, as a 16 ms timer does, no more
// than 2% above the label's).
//
// Then the stopwatch pane as the main window shows it (the display over the pane's gradient, at
// the default window's size) ticking at centiseconds (100 values a second) and at tenths, each
// for 10 s, painted as it is now (only the figures that moved) beside the whole-segment repaint
// it replaced, in the same run. Counters: CPU milliseconds and context switches of the whole
// process per 10 s, and frames per 10 s; beside each verdict, where the main thread's time went
// (the ticks, the frames and within them the display's paint and the gradient's, the wake-ups
// and events between them) and what the other threads took.
// Targets: centiseconds <= 350 ms and tenths <= 60 ms of CPU per 10 s.
//
// Everything runs on a private Xvfb display when Xvfb is installed (the screen's cost of a
// frame included, repaints sent over the connection as the program sends them), else on Qt's
// offscreen platform.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <time.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>

#include <map>
#include <optional>
#include <string>

#include "app/Source/Application/CoreAssembly_macOS.h"
#include "app/Source/MainWindow/GradientBackgroundView.h"
#include "app/Source/TimingDisplay/TimingDisplayView.h"
#include "bench/BenchQt.h"
#include "bench/BenchVerdicts.h"
#include "core/Source/Model/BTMasterListViewMode.h"
#include "core/Source/Settings/BTSettingsProvider.h"
#include "platform/desktop/tests/integration/PrivateSessionBus.h"
#include "platform/desktop/tests/integration/VirtualDisplay.h"
#include "platform/inject/Injection.h"
#include "platform/inject/TyphoonComponentFactory.h"
#include "platform/testsupport/TestSupport.h"

namespace {

constexpr int kRunMs = 2000;
constexpr int kPaneRunMs = 10000;

double cpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Found {
  double cpuPerSecond = 0, repaintsPerSecond = 0;
};
std::optional<Found> g_display, g_label;

// Once, inside the application main() made.
void setUp() {
  static bool settled = [] {
    // The settings live in a private temporary folder; the display reads the accuracy there.
    static tw::test::ScopedXdg xdg;  // removed with the program
    static auto factory = TyphoonAssembly::assembly<CoreAssembly_macOS>()->activated();
    auto settings = tw::defaultComponentForType<BTSettingsProvider>();
    settings->registerDefaults();
    settings->load();
    return true;
  }();
  (void)settled;
}

// 0 tenths, 1 centiseconds, 2 milliseconds.
void setAccuracy(std::int64_t accuracy) {
  tw::defaultComponentForType<BTSettingsProvider>()->timeObjectsBundle()->setStopwatchAccuracy(
      accuracy);
}

// CPU seconds and context switches of every thread of the process.
struct Usage {
  double cpu = 0;
  long switches = 0;
};
Usage usage() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return {static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
              static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6,
          r.ru_nvcsw + r.ru_nivcsw};
}

// Runs the event loop for kRunMs with `tick` every `intervalMs`; returns CPU seconds used.
double run(int intervalMs, const std::function<void(double)>& tick) {
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  QElapsedTimer clock;
  clock.start();
  QObject::connect(&timer, &QTimer::timeout,
                   [&] { tick(static_cast<double>(clock.elapsed()) / 1000.0); });
  QEventLoop loop;
  QTimer::singleShot(kRunMs, &loop, &QEventLoop::quit);
  const double before = cpuSeconds();
  timer.start(intervalMs);
  loop.exec();
  return cpuSeconds() - before;
}

void BM_TimingDisplayMillisecondStopwatch(benchmark::State& state) {
  setUp();
  setAccuracy(2);  // milliseconds, the finest
  QWidget window;
  auto* view = new TimingDisplayView(&window);
  view->setDisplayMilliseconds(true);
  window.resize(700, 240);
  view->resize(700, 240);
  window.show();
  double cpu = 0;
  int frames = 0;
  for (auto _ : state) {
    const int before = view->frameCount();
    cpu = run(1, [view](double seconds) { view->setTimingValue(3725 + seconds); });
    frames = view->frameCount() - before;
  }
  g_display = Found{cpu / (kRunMs / 1000.0), frames / (kRunMs / 1000.0)};
  state.counters["cpu_per_s"] = g_display->cpuPerSecond;
  state.counters["repaints_per_s"] = g_display->repaintsPerSecond;
}

// Baseline: one label of the display's number font, its text rewritten at 60 Hz as a Qt timer of
// 16 ms gives it. Its repaints are the ones it asks for, one a tick, as the display's frames are
// the ones it asks for.
void BM_BareLabel60Hz(benchmark::State& state) {
  setUp();
  QLabel label;
  label.setFont(tw::app::tabularDigitFont(TimingDisplaySegment::kValuePointSize, QFont::Thin));
  label.resize(700, 240);
  label.show();
  int paints = 0;
  double cpu = 0;
  for (auto _ : state) {
    paints = 0;
    cpu = run(16, [&](double seconds) {
      label.setText(QString::number(3725 + seconds, 'f', 3));
      ++paints;
    });
  }
  g_label = Found{cpu / (kRunMs / 1000.0), paints / (kRunMs / 1000.0)};
  state.counters["cpu_per_s"] = g_label->cpuPerSecond;
  state.counters["repaints_per_s"] = g_label->repaintsPerSecond;
}

double threadCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Where a run's main-thread CPU went, in seconds: the ticks (the texts set and the figures that
// moved found), and the frames (the repaint as a whole; within it the display's own paint and
// the gradient's under it; the rest is the repaint's bookkeeping and the copy to the screen).
struct FrameParts {
  double mainThread = 0, ticks = 0, frames = 0, displayPaint = 0, backgroundPaint = 0;
  long tickCount = 0, frameCount = 0;
};

// The pane, its frames and its own paint timed.
class TimedPane : public tw::GradientBackgroundView {
 public:
  FrameParts* parts = nullptr;

 protected:
  bool event(QEvent* event) override {
    if (!parts || event->type() != QEvent::UpdateRequest)
      return tw::GradientBackgroundView::event(event);
    const double start = threadCpuSeconds();
    const bool handled = tw::GradientBackgroundView::event(event);
    parts->frames += threadCpuSeconds() - start;
    ++parts->frameCount;
    return handled;
  }
  void paintEvent(QPaintEvent* event) override {
    const double start = threadCpuSeconds();
    tw::GradientBackgroundView::paintEvent(event);
    if (parts) parts->backgroundPaint += threadCpuSeconds() - start;
  }
};

// Times the paint of the display's segments it watches: it hands the paint event to the
// segment itself.
class TimedSegmentPaints : public QObject {
 public:
  FrameParts* parts = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!parts || event->type() != QEvent::Paint) return false;
    const double start = threadCpuSeconds();
    static_cast<QObject*>(watched)->event(event);
    parts->displayPaint += threadCpuSeconds() - start;
    return true;
  }
};

// Per 10 s of a stopwatch pane: by accuracy (0 tenths, 1 centiseconds), then whole repaints.
std::map<std::pair<int, bool>, Usage> g_pane;
std::map<std::pair<int, bool>, FrameParts> g_paneParts;

// The stopwatch pane at the main window's default size (820 x 540, the list beside it): the
// display centred over the pane's gradient, ticking at the accuracy's rate from 12 s on.
void BM_StopwatchPane(benchmark::State& state) {
  setUp();
  const int accuracy = static_cast<int>(state.range(0));
  const bool whole = state.range(1) != 0;
  setAccuracy(accuracy);
  TimingDisplaySegment::setRepaintsWholeSegments(whole);
  TimedPane pane;
  std::vector<QColor> colors;
  for (const auto& c :
       BTMasterListViewModeGetGradientColors(2, 0.5).value_or(std::vector<BTColor>{}))
    colors.push_back(QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green),
                                      static_cast<float>(c.blue), static_cast<float>(c.alpha)));
  pane.setColors(colors, false);
  pane.resize(540, 540);
  auto* view = new TimingDisplayView(&pane);
  view->setDisplayMilliseconds(true);
  view->setTimingValue(12);
  const QSize size = view->sizeHint();
  view->setGeometry((pane.width() - size.width()) / 2, 95, size.width(), size.height());
  pane.show();
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  TimedSegmentPaints segmentPaints;
  for (int n = 2; n <= 5; ++n)
    if (auto* segment = view->displaySegment(n)) segment->installEventFilter(&segmentPaints);
  FrameParts parts;
  Usage used;
  double per10s = 1;
  for (auto _ : state) {
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&timer, &QTimer::timeout, [&] {
      const double start = threadCpuSeconds();
      view->setTimingValue(12 + static_cast<double>(clock.elapsed()) / 1000.0);
      parts.ticks += threadCpuSeconds() - start;
      ++parts.tickCount;
    });
    QEventLoop loop;
    QTimer::singleShot(kPaneRunMs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    parts = FrameParts{};
    pane.parts = segmentPaints.parts = &parts;
    const Usage before = usage();
    const double mainBefore = threadCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    timer.start(accuracy == 1 ? 10 : 100);
    loop.exec();
    parts.mainThread = threadCpuSeconds() - mainBefore;
    pane.parts = segmentPaints.parts = nullptr;
    const Usage after = usage();
    used = {after.cpu - before.cpu, after.switches - before.switches};
    per10s = 10000.0 / static_cast<double>(std::max<qint64>(1, wall.elapsed()));
  }
  TimingDisplaySegment::setRepaintsWholeSegments(false);
  g_pane[{accuracy, whole}] =
      Usage{used.cpu * per10s, std::lround(static_cast<double>(used.switches) * per10s)};
  for (double* part : {&parts.mainThread, &parts.ticks, &parts.frames, &parts.displayPaint,
                       &parts.backgroundPaint})
    *part *= per10s;
  parts.tickCount = std::lround(static_cast<double>(parts.tickCount) * per10s);
  parts.frameCount = std::lround(static_cast<double>(parts.frameCount) * per10s);
  g_paneParts[{accuracy, whole}] = parts;
  state.counters["frames_per_10s"] = static_cast<double>(parts.frameCount);
  state.counters["cpu_ms_per_10s"] = used.cpu * per10s * 1000;
  state.counters["switches_per_10s"] = static_cast<double>(used.switches) * per10s;
}

BENCHMARK(BM_TimingDisplayMillisecondStopwatch)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLabel60Hz)->Iterations(1)->Unit(benchmark::kMillisecond);
// Arguments: accuracy (1 centiseconds, 0 tenths), whole-segment repaints (the baseline) or not.
BENCHMARK(BM_StopwatchPane)
    ->ArgNames({"accuracy", "whole"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A private X display for the run, with a window manager, when Xvfb is installed.
struct VirtualScreen {
  pid_t xvfb = -1, wm = -1;
  tw::test::TempDir dir;
  VirtualScreen() {
    if (std::getenv("QT_QPA_PLATFORM") || std::system("command -v Xvfb >/dev/null 2>&1") != 0)
      return;
    const std::string display =
        tw::test::startVirtualDisplay((dir.path() / "xvfb.log").string(), &xvfb);
    if (display.empty()) return;
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // As the program's main() sets it.
    ::setenv("QT_XCB_NO_MITSHM", "1", 0);
    if (std::system("command -v openbox >/dev/null 2>&1") == 0) {
      const std::vector<std::string> env = {"DISPLAY=" + display, "HOME=" + dir.path().string()};
      wm = tw::test::spawnProcess({"openbox"}, (dir.path() / "wm.log").string(), &env);
      tw::test::waitForWindowManager(display, 30.0);
    }
  }
  ~VirtualScreen() {
    for (pid_t pid : {wm, xvfb}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  VirtualScreen screen;
  std::printf("platform: %s\n",
              std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "offscreen");
  tw::bench::runWithApplication(argc, argv);
  tw::bench::Verdicts verdicts;
  if (g_display && g_label) {
    verdicts.check(g_display->cpuPerSecond <= 2 * g_label->cpuPerSecond,
                   "display CPU %.3f s/s, %.2fx the bare label's %.3f s/s (target <= 2x)",
                   g_display->cpuPerSecond, g_display->cpuPerSecond / g_label->cpuPerSecond,
                   g_label->cpuPerSecond);
  } else {
    verdicts.unmeasured("display CPU against the bare label's");
  }
  if (g_display && g_label) {
    // A window of T seconds holds up to 60 T + 1 frames of a 60 Hz cap: one at each end.
    const double seconds = kRunMs / 1000.0;
    verdicts.checkBesideBaseline("display repaints", g_display->repaintsPerSecond, "/s",
                                 "bare label at 60 Hz", g_label->repaintsPerSecond,
                                 60 + 1 / seconds, 0.02);
  } else {
    verdicts.unmeasured("display repaints per second beside the bare label's");
  }
  struct Target {
    int accuracy;
    const char* name;
    double limitMs;
  };
  for (const Target& target : {Target{1, "centiseconds", 350}, Target{0, "tenths", 60}}) {
    const auto now = g_pane.find({target.accuracy, false});
    const auto before = g_pane.find({target.accuracy, true});
    if (now == g_pane.end() || before == g_pane.end()) {
      verdicts.unmeasured(target.name);
      continue;
    }
    verdicts.check(now->second.cpu * 1000 <= target.limitMs,
                   "stopwatch pane at %s: %.0f ms CPU per 10 s, %ld context switches (target "
                   "<= %.0f ms); whole-segment repaints: %.0f ms, %ld switches (%.1fx)",
                   target.name, now->second.cpu * 1000, now->second.switches, target.limitMs,
                   before->second.cpu * 1000, before->second.switches,
                   now->second.cpu > 0 ? before->second.cpu / now->second.cpu : 0.0);
    for (const bool whole : {false, true}) {
      const FrameParts& p = g_paneParts[{target.accuracy, whole}];
      const double frameRest = p.frames - p.displayPaint - p.backgroundPaint;
      verdicts.note(
          "  %s, %s, ms per 10 s: main thread %.0f = %ld ticks %.0f (texts and moved figures) + "
          "%ld frames %.0f (display paint %.0f, gradient under it %.0f, repaint bookkeeping and "
          "copy to the screen %.0f) + wake-ups and events %.0f; other threads %.0f",
          target.name, whole ? "whole-segment repaints" : "as painted now", p.mainThread * 1000,
          p.tickCount, p.ticks * 1000, p.frameCount, p.frames * 1000, p.displayPaint * 1000,
          p.backgroundPaint * 1000, frameRest * 1000, (p.mainThread - p.ticks - p.frames) * 1000,
          (g_pane[{target.accuracy, whole}].cpu - p.mainThread) * 1000);
    }
  }
  return verdicts.exitCode();
}
