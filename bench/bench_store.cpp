// The store with the application's model against raw SQLite on the same rows, side by side in
// one run. The store holds 10,000 timers, each with its time setting and 5 actions of mixed kinds
// whose triggers are half state triggers, half time triggers; every object goes through the real
// entity classes, so loading pays for the timers' watch of their setting and the state triggers'
// watch of "actionObject.timeObject.timingState". Targets:
//   - opening the store through the store service and fetching every time object: at most 3x
//     reading the same rows and columns with raw statements;
//   - saving 1,000 timers whose timingState and finishDate changed: at most 3x one raw
//     transaction making the same updates with the store's durability settings;
//   - the loaded graph, observations live: at most 8 KiB of heap per time object (its timer,
//     setting, actions and triggers), with SQLite's page cache and the rows alone shown beside.
// Ratios and verdicts are printed after the run; a miss exits non-zero. Everything lives in a
// temporary folder that the XDG variables point at.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/BenchReporter.h"
#include "bench/BenchSqlite.h"
#include "core/Source/Model/BTAppOperationAction.h"
#include "core/Source/Model/BTCoreDataModel.h"
#include "core/Source/Model/BTCustomMessageAction.h"
#include "core/Source/Model/BTDisplayAlertAction.h"
#include "core/Source/Model/BTFlashScreenAction.h"
#include "core/Source/Model/BTStateTrigger.h"
#include "core/Source/Model/BTSystemEventAction.h"
#include "core/Source/Model/BTTimeSetting.h"
#include "core/Source/Model/BTTimeTrigger.h"
#include "core/Source/Model/BTTimer.h"
#include "core/Source/Services/BTCoreDataService.h"
#include "platform/foundation/Dispatch.h"
#include "platform/store/Context.h"
#include "platform/store/PersistentStore.h"
#include "platform/testsupport/TestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr int kTimeObjects = 10000;
constexpr int kActionsEach = 5;
constexpr int kChanged = 1000;
constexpr int kChangeStride = kTimeObjects / kChanged;
constexpr double kBaseDate = 1'700'000'000.0;

std::int64_t heapInUse() {
  const struct mallinfo2 m = mallinfo2();
  // Large blocks are mapped on their own and counted apart from the arena.
  return static_cast<std::int64_t>(m.uordblks + m.hblkhd);
}

// The private folders, removed also when a check fails (abort skips every destructor).
fs::path g_tempDir;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_store: %s\n", what.c_str());
  std::error_code ec;
  if (!g_tempDir.empty()) fs::remove_all(g_tempDir, ec);
  std::abort();
}

void check(sqlite3* db, int rc, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
    fail(std::string(what) + ": " + sqlite3_errmsg(db));
}

std::shared_ptr<BTActionObject> makeAction(tw::store::Context& context, int kind, int i) {
  switch (kind) {
    case 0: {
      auto a = context.insertNew<BTDisplayAlertAction>();
      a->setAlertSoundType(i % 4);
      a->setAlertCustomMessage("Time is up for timer " + std::to_string(i));
      return a;
    }
    case 1: {
      auto a = context.insertNew<BTCustomMessageAction>();
      a->setCustomMessageMode(1);
      a->setCustomMessageValue("Stretch your legs");
      return a;
    }
    case 2: {
      auto a = context.insertNew<BTFlashScreenAction>();
      a->setScreenColorArgbValue(0x80FF2020);
      return a;
    }
    case 3: {
      auto a = context.insertNew<BTSystemEventAction>();
      a->setSystemEventType(i % 3);
      return a;
    }
    default: {
      auto a = context.insertNew<BTAppOperationAction>();
      a->setAppOperationType(0);
      a->setAppFilepathValue("/usr/share/applications/org.example.Editor.desktop");
      return a;
    }
  }
}

// `i` counts the actions of the store; the kind is chosen by the caller, the variant by `i`.
std::shared_ptr<BTActionTrigger> makeTrigger(tw::store::Context& context, bool state, int i) {
  i /= 2;
  if (state) {
    auto t = context.insertNew<BTStateTrigger>();
    t->setStateFrom(tw::kTimingStateRunning);
    t->setStateTo(i % 2 ? tw::kTimingStateFinished : tw::kTimingStateReset);
    return t;
  }
  auto t = context.insertNew<BTTimeTrigger>();
  t->setTimeInterval(60.0 * (1 + i % 5));
  t->setTimeCondition(i % 2 ? BTTimeTriggerProtocol::kTimeConditionRemains
                            : BTTimeTriggerProtocol::kTimeConditionElapsed);
  return t;
}

struct Fixture {
  tw::test::ScopedXdg xdg;  // first: the store goes in its folders
  fs::path dir;
  fs::path store;     // where the store service opens it
  fs::path rawStore;  // a copy the raw save baseline writes to
  // Per table: the statement the store runs (every column) and, per entity found in it, the
  // columns the store reads for that entity's rows.
  struct EntityColumns {
    std::string entity;
    std::vector<int> columns;
  };
  struct TableRead {
    std::string sql;
    std::vector<EntityColumns> entities;
  };
  std::vector<TableRead> reads;
  std::size_t stateTriggers = 0;
  std::size_t timeTriggers = 0;

  Fixture() {
    dir = xdg.root();
    g_tempDir = tw::test::privateRoot();
    store = tw::store::PersistentStore::defaultPath(BTCoreDataService::kStoreName);
    if (store.string().rfind(dir.string(), 0) != 0)
      fail("the store would not be in the temporary folder");
    rawStore = dir / "raw.sqlite";

    auto service = std::make_shared<BTCoreDataService>();
    service->setup();
    auto context = service->objectContext();
    if (!context || context->persistentStore()->isInMemory()) fail("no store file");
    for (int i = 0; i < kTimeObjects; ++i) {
      auto timer = context->insertNew<BTTimer>();
      timer->setTitle("Timer " + std::to_string(i));
      timer->setSortOrder(i);
      auto setting = context->insertNew<BTTimeSetting>();
      setting->setHour(i % 3);
      setting->setMinute(i % 60);
      setting->setSecond(15);
      timer->setTime(setting);
      if (i % 3 == 0) {
        timer->setTimingState(tw::kTimingStateRunning);
        timer->setFinishDate(tw::Date{kBaseDate + i});
      }
      for (int a = 0; a < kActionsEach; ++a) {
        auto action = makeAction(*context, (i + a) % kActionsEach, i);
        action->setSortOrder(a);
        action->setEnabled(true);
        const bool state = (i + a) % 2 == 0;
        (state ? stateTriggers : timeTriggers)++;
        action->setTrigger(makeTrigger(*context, state, i * kActionsEach + a));
        timer->addActionObject(action);
      }
    }
    if (context->save()) fail("cannot save the fixture");
    context.reset();
    service->cleanUp();
    tw::RunLoop::main().drain();

    sqlite3* db = nullptr;
    check(db, sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), "open");
    // Folds the log into the file, so the copy below is complete.
    check(db, sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr),
          "checkpoint");
    sqlite3_close(db);

    // What the store reads: every table of a root entity, all of its columns, and of each row
    // the columns its entity stores.
    auto model = tw::buildMergedModel();
    for (const tw::store::EntityDescription* root : model->rootEntities()) {
      TableRead read;
      std::vector<std::string> columns;
      for (const tw::store::EntityDescription* e : root->selfAndDescendants())
        for (const tw::store::PropertyDescription& p : e->properties())
          if (p.isStored() &&
              std::find(columns.begin(), columns.end(), p.columnName) == columns.end())
            columns.push_back(p.columnName);
      read.sql = "SELECT \"_id\", \"_entity\"";
      for (const std::string& c : columns) read.sql += ", \"" + c + "\"";
      read.sql += " FROM \"" + root->tableName() + "\"";
      for (const tw::store::EntityDescription* e : root->selfAndDescendants()) {
        EntityColumns entity{e->name(), {}};
        for (const tw::store::PropertyDescription& p : e->properties())
          if (p.isStored())
            entity.columns.push_back(
                2 + static_cast<int>(std::find(columns.begin(), columns.end(), p.columnName) -
                                     columns.begin()));
        read.entities.push_back(std::move(entity));
      }
      reads.push_back(std::move(read));
    }
    fs::copy_file(store, rawStore);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The application's open path: the store service builds the merged model, opens (and checks)
// the file, registers every row, links the partners and runs every awakeFromFetch; the fetch
// then asks the context for all time objects.
void BM_OpenAndFetch_Store(benchmark::State& state) {
  fixture();  // the store file the service opens
  std::size_t actions = 0;
  for (auto _ : state) {
    auto service = std::make_shared<BTCoreDataService>();
    service->setup();
    auto timeObjects = service->objectContext()->findAll<BTTimeObject>("sortOrder");
    if (timeObjects.size() != static_cast<std::size_t>(kTimeObjects)) fail("time objects lost");
    actions += timeObjects.back()->countOfObjectsForKey("actions");
    state.PauseTiming();
    timeObjects.clear();
    service->cleanUp();
    service.reset();
    tw::RunLoop::main().drain();
    state.ResumeTiming();
  }
  if (actions != static_cast<std::size_t>(kActionsEach * state.iterations())) fail("actions lost");
}

// Only reading the rows into unlinked objects (no identity map, no links, no awakeFromFetch):
// tells how the store's time splits between reading and bringing the graph to life.
void BM_OpenAndFetch_RowsOnly(benchmark::State& state) {
  Fixture& f = fixture();
  auto model = tw::buildMergedModel();
  std::size_t rows = 0;
  for (auto _ : state) {
    auto store = tw::store::PersistentStore::open(model, f.store);
    auto loaded = store->takeLoadedRows();
    rows += loaded.objects.size();
    state.PauseTiming();
    loaded = {};
    store->close();
    store.reset();
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(rows);
}

// The same tables, rows and columns (of each row those its entity stores), straight into
// locals.
void BM_OpenAndFetch_RawSQLite(benchmark::State& state) {
  Fixture& f = fixture();
  std::int64_t sum = 0;
  for (auto _ : state) {
    sqlite3* db = nullptr;
    check(db, sqlite3_open_v2(f.store.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), "open");
    check(db, sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), "begin");
    for (const Fixture::TableRead& read : f.reads) {
      sqlite3_stmt* st = nullptr;
      check(db, sqlite3_prepare_v2(db, read.sql.c_str(), -1, &st, nullptr), "prepare");
      const Fixture::EntityColumns* last = nullptr;
      while (sqlite3_step(st) == SQLITE_ROW) {
        sum += sqlite3_column_int64(st, 0);
        const char* nameText = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
        std::string_view name(nameText ? nameText : "", sqlite3_column_bytes(st, 1));
        if (!last || last->entity != name) {
          last = nullptr;
          for (const auto& e : read.entities)
            if (e.entity == name) last = &e;
          if (!last) fail("a row of an unknown entity");
        }
        for (int c : last->columns) sum += tw::bench::readColumn(st, c);
      }
      sqlite3_finalize(st);
    }
    check(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), "commit");
    // The store's close is not timed either (its last close folds the log back into the file).
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(sum);
}

// Each round moves 1,000 timers to another state with a new finish date through their public
// setters (state triggers hear it, as in the application), then times the save alone.
void BM_Save1000Changed_Store(benchmark::State& state) {
  fixture();  // the store file the service opens
  auto service = std::make_shared<BTCoreDataService>();
  service->setup();
  auto context = service->objectContext();
  auto timers = context->findAll<BTTimer>("sortOrder");
  if (timers.size() != static_cast<std::size_t>(kTimeObjects)) fail("timers lost");
  // Google Benchmark calls this more than once on the same file: the rounds go on counting, so
  // every round's values differ from those already saved.
  static std::int64_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The previous round's change notification (and anything it schedules) runs before the
    // next changes, so nothing but the timed save can write them.
    tw::RunLoop::main().drain();
    ++round;
    const std::int64_t newState = round % 2 ? tw::kTimingStatePaused : tw::kTimingStateRunning;
    for (int i = 0; i < kChanged; ++i) {
      BTTimer& timer = *timers[static_cast<std::size_t>(i) * kChangeStride];
      timer.setTimingState(newState);
      timer.setFinishDate(tw::Date{kBaseDate + static_cast<double>(round * 100000 + i)});
    }
    if (context->updatedObjects().size() != static_cast<std::size_t>(kChanged))
      fail("not every timer changed");
    state.ResumeTiming();
    if (context->save()) fail("save failed");
  }
  timers.clear();
  context.reset();
  service->cleanUp();
  tw::RunLoop::main().drain();

  // The last round is in the file.
  sqlite3* db = nullptr;
  check(db, sqlite3_open_v2(fixture().store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), "open");
  sqlite3_stmt* st = nullptr;
  check(db,
        sqlite3_prepare_v2(db,
                           "SELECT \"BTTimer_finishDate\" FROM \"BTManagedObject\" WHERE "
                           "\"_entity\" = 'BTTimer' ORDER BY \"BTTimeObject_sortOrder\" LIMIT 1",
                           -1, &st, nullptr),
        "select");
  check(db, sqlite3_step(st), "step");
  if (sqlite3_column_double(st, 0) != kBaseDate + static_cast<double>(round * 100000))
    fail("the saved finish date is not in the file");
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// One transaction of the same updates, with the store's durability settings.
void BM_Save1000Changed_RawSQLite(benchmark::State& state) {
  Fixture& f = fixture();
  sqlite3* db = nullptr;
  check(db, sqlite3_open_v2(f.rawStore.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), "open");
  check(db, sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), "wal");
  check(db, sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr), "sync");
  std::vector<std::int64_t> ids;
  {
    sqlite3_stmt* st = nullptr;
    check(
        db,
        sqlite3_prepare_v2(db,
                           "SELECT \"_id\" FROM \"BTManagedObject\" WHERE \"_entity\" = 'BTTimer' "
                           "ORDER BY \"BTTimeObject_sortOrder\"",
                           -1, &st, nullptr),
        "select timers");
    while (sqlite3_step(st) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
  }
  if (ids.size() != static_cast<std::size_t>(kTimeObjects)) fail("timers lost in the raw copy");
  sqlite3_stmt* update = nullptr;
  check(db,
        sqlite3_prepare_v2(db,
                           "UPDATE \"BTManagedObject\" SET \"BTTimeObject_timingState\" = ?, "
                           "\"BTTimer_finishDate\" = ? WHERE \"_id\" = ?",
                           -1, &update, nullptr),
        "prepare update");
  static std::int64_t round = 0;
  for (auto _ : state) {
    ++round;
    const std::int64_t newState = round % 2 ? tw::kTimingStatePaused : tw::kTimingStateRunning;
    check(db, sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), "begin");
    for (int i = 0; i < kChanged; ++i) {
      sqlite3_bind_int64(update, 1, newState);
      sqlite3_bind_double(update, 2, kBaseDate + static_cast<double>(round * 100000 + i));
      sqlite3_bind_int64(update, 3, ids[static_cast<std::size_t>(i) * kChangeStride]);
      check(db, sqlite3_step(update), "update");
      sqlite3_reset(update);
    }
    check(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), "commit");
  }
  sqlite3_finalize(update);
  sqlite3_close(db);
}

double g_bytesPerTimeObject = -1;

// Heap taken by the loaded graph, per time object: its timer, setting, actions and triggers,
// registered in the context with the timers' and state triggers' observations live.
void BM_MemoryPerTimeObject(benchmark::State& state) {
  Fixture& f = fixture();
  double total = 0, withoutSqlite = 0, rowsOnly = 0;
  for (auto _ : state) {
    tw::RunLoop::main().drain();
    malloc_trim(0);
    {
      // The rows alone, as unlinked objects without hooks: what the rest of the graph adds is
      // the identity map, the links and the observations made at awake.
      auto model = tw::buildMergedModel();
      const std::int64_t before = heapInUse();
      auto store = tw::store::PersistentStore::open(model, f.store);
      auto rows = store->takeLoadedRows();
      rowsOnly = static_cast<double>(heapInUse() - before) / kTimeObjects;
      rows = {};
      store->close();
    }
    malloc_trim(0);
    const std::int64_t heapBefore = heapInUse();
    const std::int64_t sqliteBefore = sqlite3_memory_used();
    auto service = std::make_shared<BTCoreDataService>();
    service->setup();
    auto context = service->objectContext();
    auto timeObjects = context->findAll<BTTimeObject>();
    const std::int64_t heapAfter = heapInUse();
    const std::int64_t sqliteAfter = sqlite3_memory_used();
    total = static_cast<double>(heapAfter - heapBefore) / kTimeObjects;
    withoutSqlite =
        static_cast<double>((heapAfter - heapBefore) - (sqliteAfter - sqliteBefore)) / kTimeObjects;

    // What was measured must be the whole live graph.
    state.PauseTiming();
    const std::size_t expected = static_cast<std::size_t>(kTimeObjects) * (2 + 2 * kActionsEach);
    if (context->registeredObjectCount() != expected) fail("objects missing from the context");
    std::size_t watching = 0;
    for (auto& trigger : context->findAll<BTStateTrigger>())
      watching += trigger->isObservingTimingState();
    if (watching != f.stateTriggers) fail("state triggers not watching their time object");
    // A reset timer shows its setting's seconds as soon as the setting changes.
    std::shared_ptr<BTTimer> reset;
    for (auto& o : timeObjects)
      if (o->timingState() == tw::kTimingStateReset) {
        reset = std::static_pointer_cast<BTTimer>(o);
        break;
      }
    if (!reset) fail("no reset timer in the fixture");
    reset->time()->setSecond(reset->time()->second() + 1);
    if (reset->timingValue() != reset->time()->value()) fail("timer not watching its setting");
    timeObjects.clear();
    context.reset();
    service->cleanUp();
    tw::RunLoop::main().drain();
    state.ResumeTiming();
  }
  g_bytesPerTimeObject = total;
  state.counters["bytes_per_time_object"] = total;
  state.counters["bytes_per_time_object_without_sqlite_cache"] = withoutSqlite;
  state.counters["bytes_per_time_object_rows_only"] = rowsOnly;
}

BENCHMARK(BM_OpenAndFetch_RawSQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenAndFetch_RowsOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenAndFetch_Store)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save1000Changed_RawSQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save1000Changed_Store)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryPerTimeObject)->Iterations(1)->Unit(benchmark::kMillisecond);

// Prints each store figure against its raw baseline once the run is over.
class RatioReporter : public tw::bench::TimesReporter {
 public:
  RatioReporter() : TimesReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf(
        "\nReal model: %d timers, each with a time setting and %d actions with a trigger "
        "(%zu state, %zu time triggers)\n",
        kTimeObjects, kActionsEach, fixture().stateTriggers, fixture().timeTriggers);
    checkRatio("open + fetch 10,000 time objects:", "BM_OpenAndFetch_Store",
               "BM_OpenAndFetch_RawSQLite", 3, "raw SQLite");
    if (times_.count("BM_OpenAndFetch_RowsOnly") && times_.count("BM_OpenAndFetch_RawSQLite"))
      std::printf("     (rows into objects alone:       %.2fx raw)\n",
                  times_["BM_OpenAndFetch_RowsOnly"] / times_["BM_OpenAndFetch_RawSQLite"]);
    checkRatio("save 1,000 changed timers:", "BM_Save1000Changed_Store",
               "BM_Save1000Changed_RawSQLite", 3, "raw SQLite");
    if (g_bytesPerTimeObject >= 0) {
      const double kib = g_bytesPerTimeObject / 1024.0;
      verdicts.check(kib <= 8.0,
                     "memory of the loaded graph: %.2f KiB per time object (target <= "
                     "8 KiB)",
                     kib);
      // Where it goes: SQLite's own cache, and the rows read into unlinked objects.
      const char* run = "BM_MemoryPerTimeObject";
      verdicts.note(
          "of which %.2f KiB per time object outside SQLite's cache; the rows alone, "
          "unlinked, %.2f KiB",
          counter(run, "bytes_per_time_object_without_sqlite_cache") / 1024.0,
          counter(run, "bytes_per_time_object_rows_only") / 1024.0);
    } else {
      verdicts.unmeasured("memory of the loaded graph");
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  tw::RunLoop::main();
  RatioReporter reporter;
  return tw::bench::runBenchmarks(argc, argv, reporter, [] { fixture(); });
}
