// Symbolicating a crash report of 20 threads of 30 frames each against the images loaded in
// this process (the C and C++ libraries, Qt, our own libraries and this program), beside
// addr2line -f -C over the same addresses (one run per image, as a batch symbolizer would).
// Target: <= 200 ms per report, with a fresh resolver each time (no symbol file cached).

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <QtCore/QtGlobal>
#include <QtWidgets/QWidget>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchReporter.h"
#include "kits/crash/capture/MVXFileReader.h"
#include "kits/crash/crashtime/MVXFile.h"
#include "kits/crash/reports/MVXInternalReport.h"
#include "kits/crash/symbols/ElfSymbolFile.h"
#include "kits/crash/symbols/MVXProcessReportOperation.h"
#include "platform/foundation/Dispatch.h"
#include "platform/machine/Machine.h"
#include "platform/testsupport/TestSupport.h"

namespace {

// The report holds 20 threads of 30 frames each, 600 frames in all; the same counts size the
// summary line the reporter prints.
constexpr int kThreads = 20;
constexpr int kFrames = 30;

// base and size place the image in this process's memory; fileBase is the ELF file's own virtual
// address, used to turn a runtime address into the file address addr2line expects.
struct Image {
  std::string path;
  std::uintptr_t base = 0, size = 0;
  std::uint64_t fileBase = 0;  // the file's virtual address of its first byte
};

struct Fixture {
  tw::test::TempDir dir;
  std::vector<Image> images;
  // A map keyed by path, so each image gets one batched addr2line run with all its addresses.
  std::map<std::string, std::vector<std::uint64_t>> fileAddresses;  // for addr2line, by path
  std::size_t frames = 0;
};

bool wanted(const std::string& path) {
  for (const char* part : {"libc.so", "libstdc++", "libQt6Core", "libQt6Widgets", "libTickwell"}) {
    if (path.find(part) != std::string::npos) return true;
  }
  return false;
}

Fixture& fixture() {
  // Built once on first call and kept for the whole run; the record files it writes live in the
  // fixture's temporary directory.
  static Fixture* f = [] {
    auto* fx = new Fixture;
    const std::string dir = fx->dir.path().string();
    MVXFile file;
    // Every loaded image gets a "load" section here, including the ones no frame is drawn from.
    MVXFileInitWithPathMode(&file, (dir + "/binary_images.mvxrecord").c_str(), false, false);
    struct Context {
      MVXFile* file;
      Fixture* fx;
    } context{&file, fx};
    tw::machine::enumerateImages(
        [](const tw::machine::ImageInfo& image, void* user) {
          auto* c = static_cast<Context*>(user);
          MVXFileWriteSectionStart(c->file, "load");
          MVXFileWriteHashStart(c->file);
          MVXFileWriteHashEntryString(c->file, "path", image.path);
          MVXFileWriteHashEntryString(c->file, "uuid", image.uuid);
          MVXFileWriteHashEntryUint64(c->file, "base", image.base);
          MVXFileWriteHashEntryUint64(c->file, "size", image.size);
          MVXFileWriteHashEnd(c->file);
          MVXFileWriteSectionEnd(c->file);
          const std::string path = image.path;
          // self stays true until the first image is kept, so that entry is read through
          // /proc/self/exe rather than by its listed path.
          const bool self = c->fx->images.empty();  // the loader lists this program first
          if (!self && !wanted(path)) return;
          auto elf = tw::ElfSymbolFile::read(self ? "/proc/self/exe" : path);
          // Images whose symbol file cannot be read are left out of the frame pool but keep their
          // load section.
          if (!elf) return;
          c->fx->images.push_back({self ? "/proc/self/exe" : path, image.base, image.size,
                                   (*elf)->baseVirtualAddress()});
        },
        &context);
    MVXFileClose(&file);

    // Addresses spread over each image's code, the same every run.
    std::mt19937_64 rng(42);
    MVXFileInitWithPathMode(&file, (dir + "/signal.mvxrecord").c_str(), false, false);
    MVXFileWriteSectionStart(&file, "signal");
    MVXFileWriteHashStart(&file);
    MVXFileWriteHashEntryUint64(&file, "time", 1);
    MVXFileWriteHashEnd(&file);
    MVXFileWriteSectionEnd(&file);
    MVXFileWriteSectionStart(&file, "threads");
    MVXFileWriteArrayStart(&file);
    for (int t = 0; t < kThreads; ++t) {
      MVXFileWriteHashStart(&file);
      MVXFileWriteHashKey(&file, "stacktrace");
      MVXFileWriteArrayStart(&file);
      for (int i = 0; i < kFrames; ++i) {
        // The seed of 42 makes every run pick the same images and addresses; at least one image
        // must have been kept.
        const Image& image = fx->images[rng() % fx->images.size()];
        // Offsets fall in [size/4, size) so they land past the image's start; for size 0x100000
        // that is 0x40000 to 0xFFFFF.
        const std::uintptr_t at = image.base + image.size / 4 + rng() % (image.size * 3 / 4);
        MVXFileWriteArrayEntryUint64(&file, at);
        // Frames after the first are taken as return addresses and moved back one byte into the
        // call; with base 0x7f0000000000, fileBase 0 and at base+0x50000, frame 3 records 0x4ffff.
        fx->fileAddresses[image.path].push_back(at - image.base + image.fileBase - (i ? 1 : 0));
        ++fx->frames;
      }
      MVXFileWriteArrayEnd(&file);
      MVXFileWriteHashEnd(&file);
    }
    MVXFileWriteArrayEnd(&file);
    MVXFileWriteSectionEnd(&file);
    MVXFileClose(&file);
    return fx;
  }();
  return *f;
}

void BM_MVXProcessReport(benchmark::State& state) {
  const std::string dir = fixture().dir.path().string();
  for (auto _ : state) {
    // A new resolver each iteration, so symbol files are read anew for every report.
    auto op = std::make_shared<MVXProcessReportOperation>(MVXInternalReport::create(dir, "bench"),
                                                          std::make_shared<MVXSymbolResolver>());
    op->start();
  }
  state.counters["frames"] = static_cast<double>(fixture().frames);
  // The symbolicated record is read once after timing; frames with a string "symbol" are counted,
  // and a missing or empty file leaves named at 0.
  const auto written = MVXFileReadSections(dir + "/signal.mvxrecord.symbolicated", false);
  int named = 0;
  if (written && !written->empty()) {
    const tw::Value& threads = (*written)[0]["threads"];
    for (std::size_t t = 0; t < threads.count(); ++t) {
      for (std::size_t i = 0; i < threads.at(t).count(); ++i) {
        named += threads.at(t).at(i)["symbol"].isString() ? 1 : 0;
      }
    }
  }
  state.counters["named"] = named;
}

void BM_Addr2line(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& [path, addresses] : fixture().fileAddresses) {
      // The path is single-quoted for the shell; 32 bytes easily hold " 0x" plus 16 hex digits.
      std::string command = "addr2line -f -C -e '" + path + "'";
      char buffer[32];
      for (auto a : addresses) {
        std::snprintf(buffer, sizeof buffer, " 0x%llx", static_cast<unsigned long long>(a));
        command += buffer;
      }
      FILE* pipe = popen(command.c_str(), "r");
      if (pipe == nullptr) continue;
      char line[4096];
      // Output is drained and discarded so addr2line runs to completion; only its time matters.
      while (std::fgets(line, sizeof line, pipe) != nullptr) {
      }
      pclose(pipe);
    }
  }
}

// MinTime(2.0) gives the run names the "/min_time:2.000" suffix the reporter looks up.
BENCHMARK(BM_MVXProcessReport)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Addr2line)->Unit(benchmark::kMillisecond)->MinTime(2.0);

class Reporter : public tw::bench::TimesReporter {
 public:
  // Tabular output when stdout is not a terminal, such as a log file.
  Reporter() : TimesReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  void Finalize() override {
    ConsoleReporter::Finalize();
    // If either benchmark was filtered out or did not run, the verdict is reported as unmeasured
    // instead of failing.
    if (!times_.count("BM_MVXProcessReport/min_time:2.000") ||
        !times_.count("BM_Addr2line/min_time:2.000")) {
      verdicts.unmeasured("symbolicating one report");
      return;
    }
    // Scaled by 1e3 so they compare with the 200 ms target.
    const double ours = times_["BM_MVXProcessReport/min_time:2.000"] * 1e3;
    const double baseline = times_["BM_Addr2line/min_time:2.000"] * 1e3;
    std::printf("\n%d threads x %d frames over %zu images\n", kThreads, kFrames,
                fixture().images.size());
    verdicts.check(ours <= 200,
                   "symbolicate one report: %.1f ms (target <= 200 ms); addr2line -f -C: %.1f ms",
                   ours, baseline);
  }
};

}  // namespace

int main(int argc, char** argv) {
  tw::RunLoop::main();
  // Qt stays loaded for the whole run: its images are among those named.
  std::printf("Qt %s, QWidget meta-object %p\n", qVersion(),
              static_cast<const void*>(&QWidget::staticMetaObject));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Building the fixture here keeps its image reading and file writing out of the first timed
  // iteration.
  fixture();
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.verdicts.exitCode();
}
