// The detail pane's time display under a millisecond stopwatch (1000 values a second) beside a
// bare Qt window repainting a label of the same size and font at 60 Hz, each for two seconds of
// wall time. Counters: process CPU seconds per second and repaints per second.
// Target: the display's CPU <= 2x the bare label's; no more than 60 repaints a second (or, when
// the bare label's own repaints in the same run go over that too, as a 16 ms timer does, no more
// than 2% above the label's).
//
// Then the stopwatch pane as the main window shows it (the display over the pane's gradient, at
// the default window's size) ticking at centiseconds (100 values a second) and at tenths, each
// tick showing the next value, beside a minimal stopwatch face ticking over the same pane: the
// same number in the same font and place, each character drawn once into an image of its ink,
// and at each tick only the ink of the figures that changed repainted, at most once per screen
// frame: the painting any display of that number must do at that rate. For information, the
// whole-segment repaint the display replaced. At each rate the three take turns in 2 s stretches,
// 10 s each in all, so that what the machine does meanwhile falls on each alike.
// Counters: CPU milliseconds of the whole process per 10 s, for each of the three; beside each
// verdict, the context switches per 10 s, and where the main thread's time went (the ticks, the
// frames and within them the figures' paint and the gradient's under them, the wake-ups and
// events between them) and what the other threads took.
// Targets: the pane's CPU <= 1.75x the minimal face's, at centiseconds and at tenths. The machine's
// load and clock move both alike (a quiet machine reads more per 10 s than a busy one), so the
// ratio speaks of the display, not of the machine.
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
#include <QFontMetricsF>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/Source/Application/CoreAssembly_macOS.h"
#include "app/Source/Controls/Painting.h"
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
// Each kind of stopwatch pane runs its kPaneRunMs in this many stretches, taking turns.
constexpr int kPaneRounds = 5;
// How far above the minimal face of the same run the stopwatch pane's CPU may be: the display
// reads 1.2x to 1.45x the face on a quiet and on a busy machine; a repaint of whole segments or of
// the whole pane reads over 2x, as do twice the frames at tenths.
constexpr double kPaneMargin = 0.75;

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

// Baseline: the least a stopwatch display must paint at its rate, over the same pane. The number
// in the display's font, size and place, over its unit word; each character drawn once into an
// image of its ink and copied in bands as the application's painting is; a tick repaints only the
// ink of the figures that changed, the old and the new (the pane's gradient under it and the new
// figure copied over it), at most once per screen frame as any display must; the unit word only
// when first shown.
class MinimalStopwatchFace : public QWidget {
 public:
  explicit MinimalStopwatchFace(QWidget* parent)
      : QWidget(parent),
        valueFont_(tw::app::tabularDigitFont(TimingDisplaySegment::kValuePointSize, QFont::Thin)),
        unitFont_(tw::app::tabularDigitFont(TimingDisplaySegment::kUnitPointSize, QFont::Thin)) {
    setAttribute(Qt::WA_TranslucentBackground);
    frameTimer_.setSingleShot(true);
    frameTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&frameTimer_, &QTimer::timeout, this, [this] { paintFrame(); });
  }

  void setText(const QString& text) {
    if (text.size() != text_.size()) {
      changed_ = rect();
    } else {
      for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == text_[i]) continue;
        changed_ += ink(text_, i);
        changed_ += ink(text, i);
      }
    }
    text_ = text;
    const bool frameDue =
        !lastFrame_.isValid() || lastFrame_.elapsed() >= TimingDisplayView::kFrameInterval;
    if (frameDue) {
      frameTimer_.stop();
      paintFrame();
    } else if (!frameTimer_.isActive()) {
      frameTimer_.start(TimingDisplayView::kFrameInterval);
    }
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    for (qsizetype i = 0; i < text_.size(); ++i) {
      const QRect at = ink(text_, i);
      if (!event->region().intersects(at)) continue;
      // In bands: Qt hands a taller copy to its thread pool.
      const QImage& image = figure(text_[i]).image;
      for (int band = 0; band < image.height(); band += tw::ui::kRowsDrawnOnOneThread)
        painter.drawImage(at.topLeft() + QPoint(0, band), image,
                          QRect(0, band, image.width(),
                                std::min(tw::ui::kRowsDrawnOnOneThread, image.height() - band)));
    }
    const QRectF unit(0, valueTop() + QFontMetricsF(valueFont_).height(), width(),
                      QFontMetricsF(unitFont_).height());
    if (event->region().intersects(unit.toAlignedRect())) {
      painter.setFont(unitFont_);
      painter.setPen(QColor(255, 255, 255, 170));
      painter.drawText(unit, Qt::AlignRight | Qt::AlignTop, QStringLiteral("SECONDS"));
    }
  }

 private:
  static constexpr int kInkMargin = 2;
  struct Figure {
    QImage image;
    QRect box;  // the image's place from the character's origin on the baseline
  };

  double valueTop() const {
    const double block = QFontMetricsF(valueFont_).height() + QFontMetricsF(unitFont_).height();
    return std::max(0.0, (height() - block) / 2);
  }
  // Where character i of `text`, right-aligned, puts ink. Where the characters start is measured
  // once for each length: the digits share one advance.
  QRect ink(const QString& text, qsizetype i) {
    if (edges_.size() != static_cast<std::size_t>(text.size()) + 1) {
      const QFontMetricsF metrics(valueFont_);
      edges_.clear();
      for (qsizetype k = 0; k <= text.size(); ++k)
        edges_.push_back(metrics.horizontalAdvance(text.left(k)));
    }
    const QPoint origin(
        static_cast<int>(
            std::lround(width() - edges_.back() + edges_[static_cast<std::size_t>(i)])),
        static_cast<int>(std::lround(valueTop() + QFontMetricsF(valueFont_).ascent())));
    return figure(text[i]).box.translated(origin);
  }
  const Figure& figure(QChar c) {
    auto found = figures_.find(c.unicode());
    if (found != figures_.end()) return found->second;
    const QRect box = QFontMetricsF(valueFont_)
                          .boundingRect(c)
                          .adjusted(-kInkMargin, -kInkMargin, kInkMargin, kInkMargin)
                          .toAlignedRect();
    QImage image(box.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter onImage(&image);
    onImage.setRenderHint(QPainter::TextAntialiasing);
    onImage.setFont(valueFont_);
    onImage.setPen(QColor(255, 255, 255));
    onImage.drawText(-box.topLeft(), QString(c));
    onImage.end();
    return figures_.emplace(c.unicode(), Figure{std::move(image), box}).first->second;
  }
  void paintFrame() {
    lastFrame_.start();
    if (!changed_.isEmpty()) update(changed_);
    changed_ = QRegion();
  }

  QFont valueFont_, unitFont_;
  QString text_;
  QRegion changed_;
  std::vector<double> edges_;
  std::map<char16_t, Figure> figures_;
  QTimer frameTimer_;
  QElapsedTimer lastFrame_;
};

// What paints the stopwatch pane's figures.
enum PaneKind { kAsPaintedNow = 0, kWholeSegments = 1, kMinimalFace = 2 };

// Per 10 s of a stopwatch pane: by accuracy (0 tenths, 1 centiseconds), then kind.
std::map<std::pair<int, int>, Usage> g_pane;
std::map<std::pair<int, int>, FrameParts> g_paneParts;

// What the stretches of one kind of pane took, summed.
struct PaneTotals {
  Usage used;
  FrameParts parts;
  qint64 wallMs = 0;
};

// The stopwatch pane at the main window's default size (820 x 540, the list beside it): the
// display centred over the pane's gradient, or in its place the minimal face over the display's
// seconds, ticking at the accuracy's rate for `ms` from 12 s on, each tick showing the next value.
void runPane(int accuracy, PaneKind kind, int ms, PaneTotals& totals) {
  TimingDisplaySegment::setRepaintsWholeSegments(kind == kWholeSegments);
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
  const int perSecond = accuracy == 1 ? 100 : 10;
  auto text = [perSecond](long n) {
    const long units = 12L * perSecond + n;
    return QString::asprintf(perSecond == 100 ? "%ld.%02ld" : "%ld.%01ld", units / perSecond,
                             units % perSecond);
  };
  pane.show();
  auto settle = [] {
    QElapsedTimer settling;
    settling.start();
    while (settling.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  };
  settle();
  MinimalStopwatchFace* face = nullptr;
  if (kind == kMinimalFace) {
    // In the place the display, once laid out and shown, gives its seconds.
    const TimingDisplaySegment* seconds = view->displaySegment(2);
    const QRect place(seconds->mapTo(&pane, QPoint(0, 0)), seconds->size());
    delete view;
    view = nullptr;
    face = new MinimalStopwatchFace(&pane);
    face->setGeometry(place);
    face->setText(text(0));
    face->show();
    settle();
  }
  TimedSegmentPaints segmentPaints;
  if (face) face->installEventFilter(&segmentPaints);
  for (int n = 2; view && n <= 5; ++n)
    if (auto* segment = view->displaySegment(n)) segment->installEventFilter(&segmentPaints);
  FrameParts& parts = totals.parts;
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  long ticks = 0;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    const double start = threadCpuSeconds();
    ++ticks;
    if (face)
      face->setText(text(ticks));
    else
      view->setTimingValue(12 + (static_cast<double>(ticks) + 0.5) / perSecond);
    parts.ticks += threadCpuSeconds() - start;
    ++parts.tickCount;
  });
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  pane.parts = segmentPaints.parts = &parts;
  const Usage before = usage();
  const double mainBefore = threadCpuSeconds();
  QElapsedTimer wall;
  wall.start();
  timer.start(1000 / perSecond);
  loop.exec();
  parts.mainThread += threadCpuSeconds() - mainBefore;
  pane.parts = segmentPaints.parts = nullptr;
  const Usage after = usage();
  totals.used.cpu += after.cpu - before.cpu;
  totals.used.switches += after.switches - before.switches;
  totals.wallMs += wall.elapsed();
  TimingDisplaySegment::setRepaintsWholeSegments(false);
}

// At one accuracy, the display as painted now, its whole-segment repaint and the minimal face
// take turns in short stretches, so that what the machine does meanwhile falls on each alike.
void BM_StopwatchPane(benchmark::State& state) {
  setUp();
  const int accuracy = static_cast<int>(state.range(0));
  setAccuracy(accuracy);
  std::map<int, PaneTotals> totals;
  for (auto _ : state) {
    for (int round = 0; round < kPaneRounds; ++round) {
      std::vector<PaneKind> order = {kMinimalFace, kAsPaintedNow, kWholeSegments};
      if (round % 2 == 1) std::reverse(order.begin(), order.end());
      for (const PaneKind kind : order)
        runPane(accuracy, kind, kPaneRunMs / kPaneRounds, totals[kind]);
    }
  }
  static const char* const names[] = {"now", "whole", "face"};
  for (auto& [kind, t] : totals) {
    const double per10s = 10000.0 / static_cast<double>(std::max<qint64>(1, t.wallMs));
    g_pane[{accuracy, kind}] =
        Usage{t.used.cpu * per10s, std::lround(static_cast<double>(t.used.switches) * per10s)};
    FrameParts parts = t.parts;
    for (double* part : {&parts.mainThread, &parts.ticks, &parts.frames, &parts.displayPaint,
                         &parts.backgroundPaint})
      *part *= per10s;
    parts.tickCount = std::lround(static_cast<double>(parts.tickCount) * per10s);
    parts.frameCount = std::lround(static_cast<double>(parts.frameCount) * per10s);
    g_paneParts[{accuracy, kind}] = parts;
    state.counters[std::string("cpu_ms_per_10s_") + names[kind]] = t.used.cpu * per10s * 1000;
  }
}

BENCHMARK(BM_TimingDisplayMillisecondStopwatch)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLabel60Hz)->Iterations(1)->Unit(benchmark::kMillisecond);
// Argument: accuracy (1 centiseconds, 0 tenths).
BENCHMARK(BM_StopwatchPane)
    ->ArgNames({"accuracy"})
    ->Arg(1)
    ->Arg(0)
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
  for (const auto& [accuracy, name] :
       {std::pair<int, const char*>{1, "centiseconds"}, std::pair<int, const char*>{0, "tenths"}}) {
    const auto now = g_pane.find({accuracy, kAsPaintedNow});
    const auto face = g_pane.find({accuracy, kMinimalFace});
    if (now == g_pane.end() || face == g_pane.end() || face->second.cpu <= 0) {
      verdicts.unmeasured(name);
      continue;
    }
    verdicts.check(now->second.cpu <= face->second.cpu * (1 + kPaneMargin),
                   "stopwatch pane at %s: %.0f ms CPU per 10 s, %.2fx the minimal face's %.0f ms "
                   "in the same run (target <= %.2fx); context switches %ld, the face's %ld",
                   name, now->second.cpu * 1000, now->second.cpu / face->second.cpu,
                   face->second.cpu * 1000, 1 + kPaneMargin, now->second.switches,
                   face->second.switches);
    if (const auto whole = g_pane.find({accuracy, kWholeSegments}); whole != g_pane.end())
      verdicts.note("  the whole-segment repaint it replaced: %.0f ms, %.2fx the minimal face's",
                    whole->second.cpu * 1000, whole->second.cpu / face->second.cpu);
    static const char* const kinds[] = {"as painted now", "whole-segment repaints", "minimal face"};
    for (const int kind : {kAsPaintedNow, kWholeSegments, kMinimalFace}) {
      const auto found = g_paneParts.find({accuracy, kind});
      if (found == g_paneParts.end()) continue;
      const FrameParts& p = found->second;
      const double frameRest = p.frames - p.displayPaint - p.backgroundPaint;
      verdicts.note(
          "  %s, %s, ms per 10 s: main thread %.0f = %ld ticks %.0f (texts and moved figures) + "
          "%ld frames %.0f (figures' paint %.0f, gradient under them %.0f, repaint bookkeeping "
          "and copy to the screen %.0f) + wake-ups and events %.0f; other threads %.0f",
          name, kinds[kind], p.mainThread * 1000, p.tickCount, p.ticks * 1000, p.frameCount,
          p.frames * 1000, p.displayPaint * 1000, p.backgroundPaint * 1000, frameRest * 1000,
          (p.mainThread - p.ticks - p.frames) * 1000,
          (g_pane[{accuracy, kind}].cpu - p.mainThread) * 1000);
    }
  }
  return verdicts.exitCode();
}
