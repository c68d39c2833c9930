/*
 * Tests of the crash-report store: settings defaults and overrides, the file manager's directory
 * layout, modes, hidden and temporary entries, moves and removals, per-directory locks, reading
 * report facts from metadata and crash records, and writing custom keys. Store cases build an
 * MVXFileManager under a temporary root and usually call prepareForNewLaunch first. ReportKeys
 * cases share one crash context, initialized once for the suite. A forked child stands in for
 * another process that holds a lock or runs under a file-size limit. Mode-sensitive steps run
 * inside runWithFileModesEnforced and are skipped when it reports itself unavailable.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "kits/crash/capture/MVXContext.h"
#include "kits/crash/capture/MVXFileReader.h"
#include "kits/crash/crashtime/MVXFile.h"
#include "kits/crash/reports/MVXFileManager.h"
#include "kits/crash/reports/MVXInternalReport.h"
#include "kits/crash/reports/MVXReport.h"
#include "kits/crash/reports/MVXSettings.h"
#include "kits/crash/reports/tests/ReportFixtures.h"
#include "platform/foundation/Log.h"
#include "platform/testsupport/FileModes.h"
#include "platform/testsupport/TestSupport.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;

TEST(CrashSettings, DefaultsWithoutDownloadedSettingsAndBadValuesKeepThem) {
  // Three inputs must all give the defaults: no dictionary, an empty one, and one with bad values.
  // In the bad one, "features" is a string rather than a group, the buffer size is negative and
  // the key count is 1e12; none of these replaces a default.
  for (const auto& settings :
       {MVXSettings(), MVXSettings(tw::Dictionary{}),
        MVXSettings(tw::Dictionary{
            {"features", "not a group"},
            {"session",
             tw::Dictionary{{"log_buffer_size", -5}, {"max_custom_key_value_pairs", 1e12}}}})}) {
    EXPECT_TRUE(settings.crashReportingEnabled());
    EXPECT_TRUE(settings.errorReportingEnabled());
    EXPECT_TRUE(settings.customExceptionsEnabled());
    EXPECT_FALSE(settings.userPromptEnabled());
    EXPECT_FALSE(settings.emberlynMorvexEnabled());
    EXPECT_EQ(settings.logBufferSize(), 65536u);
    EXPECT_EQ(settings.errorLogBufferSize(), 65536u);
    EXPECT_EQ(settings.maxCustomExceptions(), 16u);
    EXPECT_EQ(settings.maxCustomKeys(), 16u);
    EXPECT_EQ(settings.betaSuspendDuration(), 3600);
    EXPECT_TRUE(settings.shouldPackageReports());
    EXPECT_TRUE(settings.shouldSubmitReports());
    EXPECT_TRUE(settings.canProcessUrgentReports());
    EXPECT_EQ(settings.interactivePromptCancelTitle(), "Don't Send");
    EXPECT_EQ(settings.interactivePromptAlwaysSendTitle(), "Always Send");
  }
}

// Unset keys keep their defaults. log_buffer_size also sets errorLogBufferSize (1024 here), and a
// prompt with only a title still gets the default "Send" button title.
TEST(CrashSettings, DownloadedValuesAndTiedAccessors) {
  MVXSettings settings(tw::Dictionary{
      {"features", tw::Dictionary{{"collect_reports", false},
                                  {"collect_logged_exceptions", false},
                                  {"prompt_enabled", true}}},
      {"session", tw::Dictionary{{"log_buffer_size", 1024}, {"max_custom_exception_events", 3}}},
      {"beta", tw::Dictionary{{"update_suspend_duration", 60}}},
      {"prompt", tw::Dictionary{{"title", "Crashed?"}}}});
  EXPECT_FALSE(settings.crashReportingEnabled());
  EXPECT_FALSE(settings.customExceptionsEnabled());
  EXPECT_TRUE(settings.userPromptEnabled());
  EXPECT_EQ(settings.errorLogBufferSize(), 1024u);
  EXPECT_EQ(settings.maxCustomExceptions(), 3u);
  EXPECT_EQ(settings.betaSuspendDuration(), 60);
  EXPECT_EQ(settings.interactivePromptTitle(), "Crashed?");
  EXPECT_EQ(settings.interactivePromptSendTitle(), "Send");
}

TEST(CrashSettings, EnvironmentOverridesTheConfigurationAndIsLogged) {
  tw::LogCapture log;
  ::setenv("MorvexSubmitReports", "NO", 1);
  ::setenv("MorvexReportsEndpoint", "https://127.0.0.1:9", 1);
  // The settings object is built while both variables are set.
  MVXSettings settings;
  EXPECT_FALSE(settings.shouldSubmitReports());
  EXPECT_EQ(settings.reportsEndpoint(), "https://127.0.0.1:9");
  ::unsetenv("MorvexSubmitReports");
  ::unsetenv("MorvexReportsEndpoint");
  // The same object answers true once the variable is gone, so the environment is read at each
  // call, not captured at construction.
  EXPECT_TRUE(settings.shouldSubmitReports());
  EXPECT_TRUE(log.contains("[Morvex:Crash] override: 'SubmitReports' => 'NO'"));
}

class Store : public ::testing::Test {
 protected:
  TempDir dir_;
  // dir_ is declared before files_, so the temporary directory exists before the manager takes a
  // path inside it.
  MVXFileManager files_{(dir_.path() / "root").string()};
};

// Pending is never created at launch; tests that need it create it themselves.
TEST_F(Store, LaunchCreatesTheThreeDirectoriesAndNeverPending) {
  EXPECT_TRUE(files_.prepareForNewLaunch());
  EXPECT_TRUE(fs::is_directory(files_.activePath()));
  EXPECT_TRUE(fs::is_directory(files_.processingPath()));
  EXPECT_TRUE(fs::is_directory(files_.preparedPath()));
  EXPECT_FALSE(fs::exists(files_.pendingPath()));
  EXPECT_EQ(fs::status(files_.activePath()).permissions() & fs::perms::all, fs::perms(0755));
  // A file where a directory must be makes the launch fail, and stops before "prepared".
  MVXFileManager blocked((dir_.path() / "blocked").string());
  fs::create_directories(blocked.structurePath());
  // A plain file at the processing path blocks that directory. The launch then fails, and the
  // prepared directory, which comes after it, is never made.
  writeFile(blocked.processingPath(), "x");
  EXPECT_FALSE(blocked.prepareForNewLaunch());
  EXPECT_FALSE(fs::exists(blocked.preparedPath()));
}

// Report folders someone made read-only get their mode back, and the kit says so; a folder the
// kit cannot write in even then (another user's) is said once, not at every look.
TEST_F(Store, AModePutBackIsLoggedAndAnUnwritableFolderOnce) {
  ASSERT_TRUE(files_.prepareForNewLaunch());
  // All three directories are set to 555; the launch inside the enforced run must put them back to
  // 755.
  for (const auto& dir : {files_.activePath(), files_.processingPath(), files_.preparedPath()})
    fs::permissions(dir, fs::perms(0555));
  // Another user's read-only folder, where the tests may hand one out (as root).
  const std::string foreign = (dir_.path() / "foreign").string();
  fs::create_directories(foreign);
  fs::permissions(foreign, fs::perms(0555));
  // The folder counts as another user's only when the tests run as root and the chown succeeds.
  // Otherwise no "unwritable" line is expected.
  const bool haveForeign = ::geteuid() == 0 && ::chown(foreign.c_str(), 65534, 65534) == 0;
  const auto run = runWithFileModesEnforced([&] {
    LogCapture log;
    std::string out = files_.prepareForNewLaunch() ? "ok" : "failed";
    // Three attempts on the same folder, but out gains " unwritable" once per matching log line.
    // Expecting it exactly once proves the message is logged once, not at every attempt.
    for (int i = 0; i < 3; ++i) files_.createDirectoryAtPath(foreign);
    for (const auto& line : log.lines()) {
      if (line.find("Changed the mode of " + files_.activePath() + " from 555 to 755") !=
          std::string::npos)
        out += " changed";
      if (line.find("Unable to write in " + foreign) != std::string::npos) out += " unwritable";
    }
    return out;
  });
  if (run.unavailable) GTEST_SKIP() << run.why;
  ASSERT_TRUE(run.ok) << run.why;
  EXPECT_EQ(run.output, haveForeign ? "ok changed unwritable" : "ok changed");
  EXPECT_EQ(fs::status(files_.preparedPath()).permissions() & fs::perms::all, fs::perms(0755));
}

// A record that cannot be read (a folder in its place, a file refused to us) reads as nothing, is
// logged, and with deleteIfUnreadable is moved aside with what it holds, never deleted; a report
// whose metadata is such a record is no report.
TEST_F(Store, UnreadableRecordsReadAsNothingAndAreKept) {
  // A directory sits where the metadata record should be. Reading it with deleteIfUnreadable false
  // gives nothing and leaves the directory in place, and no report is built from it.
  const std::string report = (dir_.path() / "report").string();
  fs::create_directories(report + "/metadata.mvxrecord");
  LogCapture log;
  EXPECT_EQ(MVXFileReadSections(report + "/metadata.mvxrecord", false), std::nullopt);
  EXPECT_FALSE(MVXInternalReport::reportWithPath(report));
  EXPECT_TRUE(fs::is_directory(report + "/metadata.mvxrecord"));
  // With deleteIfUnreadable true the entry leaves its name. The loop below finds it again under a
  // "metadata.mvxrecord.corrupt-" prefix.
  EXPECT_EQ(MVXFileReadSections(report + "/metadata.mvxrecord", true), std::nullopt);
  EXPECT_FALSE(fs::exists(report + "/metadata.mvxrecord"));

  const std::string refused = report + "/user_compacted_kv.mvxrecord";
  writeFile(refused, "{\"kv\":{\"key\":\"6b\",\"value\":\"76\"}}\n");
  // No permissions at all, so inside the enforced run the read is refused even though the file
  // exists.
  fs::permissions(refused, fs::perms::none);
  const auto run = runWithFileModesEnforced([&] {
    const bool none = !MVXFileReadSections(refused, true);
    return std::string(none ? "none" : "read") + (fs::exists(refused) ? " stayed" : " moved");
  });
  if (run.unavailable) GTEST_SKIP() << run.why;
  ASSERT_TRUE(run.ok) << run.why;
  EXPECT_EQ(run.output, "none moved");
  std::size_t kept = 0;
  for (const auto& entry : fs::directory_iterator(report)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("metadata.mvxrecord.corrupt-", 0) == 0) ++kept;
    if (name.rfind("user_compacted_kv.mvxrecord.corrupt-", 0) == 0) {
      // Read access is given back so the moved copy can be compared; its bytes are unchanged.
      fs::permissions(entry.path(), fs::perms::owner_read);
      EXPECT_EQ(readFile(entry.path().string()), "{\"kv\":{\"key\":\"6b\",\"value\":\"76\"}}\n");
      ++kept;
    }
  }
  // Two means both unreadable records were kept under their corrupt- names and neither was
  // deleted.
  EXPECT_EQ(kept, 2u);
}

// A leading dot hides an entry from listing, moving and removal alike. removeContentsOfAllPaths
// empties processing but leaves active's .hidden.
TEST_F(Store, HiddenEntriesAreNeverListedMovedOrRemoved) {
  ASSERT_TRUE(files_.prepareForNewLaunch());
  writeFile(files_.activePath() + "/a", "1");
  writeFile(files_.activePath() + "/.hidden", "2");
  std::vector<std::string> seen;
  files_.enumerateFilesInActiveDirectoryUsingBlock(
      [&](const std::string& path, const std::string&) { seen.push_back(path); });
  EXPECT_EQ(seen, std::vector<std::string>{files_.activePath() + "/a"});
  EXPECT_TRUE(files_.moveItemsFromDirectory(files_.activePath(), files_.processingPath()));
  EXPECT_TRUE(fs::exists(files_.processingPath() + "/a"));
  EXPECT_TRUE(fs::exists(files_.activePath() + "/.hidden"));
  EXPECT_TRUE(files_.removeContentsOfAllPaths());
  EXPECT_TRUE(fs::exists(files_.activePath() + "/.hidden"));
  EXPECT_FALSE(fs::exists(files_.processingPath() + "/a"));
}

TEST_F(Store, MovesStopAtTheFirstFailureAndRemovalsTryEveryDirectory) {
  ASSERT_TRUE(files_.prepareForNewLaunch());
  tw::LogCapture log;
  // A missing source path fails before any filesystem call and logs that the inputs are invalid.
  EXPECT_FALSE(files_.moveItemAtPath(std::nullopt, files_.preparedPath()));
  EXPECT_TRUE(log.contains("[FileManager] Failed to move file, inputs invalid"));
  // Two entries, the target already holding one of the names: one moves, one fails.
  fs::create_directories(files_.activePath() + "/e1");
  fs::create_directories(files_.activePath() + "/e2");
  fs::create_directories(files_.processingPath() + "/e1");
  fs::create_directories(files_.processingPath() + "/e2");
  writeFile(files_.processingPath() + "/e1/keep", "x");
  writeFile(files_.processingPath() + "/e2/keep", "x");
  // Both e1 and e2 already exist, non-empty, in processing, so the move reports failure and both
  // entries stay in active.
  EXPECT_FALSE(files_.moveItemsFromDirectory(files_.activePath(), files_.processingPath()));
  EXPECT_EQ(files_.activePathContents().size(), 2u);
  EXPECT_TRUE(log.contains("[FileManager] Failed to move file: "));
  EXPECT_FALSE(files_.removeItemAtPath(std::nullopt));
  // Removing a missing path counts as a failure. fileSizeAtPath gives no value for it and logs.
  EXPECT_FALSE(files_.removeItemAtPath(files_.rootPath() + "/missing"));
  EXPECT_FALSE(files_.fileSizeAtPath(files_.rootPath() + "/missing"));
  EXPECT_TRUE(log.contains("[Client] Unable to read file size: "));
}

TEST_F(Store, RemovingAllStillEmptiesActiveWhenProcessingFails) {
  ASSERT_TRUE(files_.prepareForNewLaunch());
  writeFile(files_.activePath() + "/r", "x");
  // An entry of "pending" that cannot be removed (root ignores the mode, so there the failure
  // is not checked): the directories after it are emptied all the same.
  fs::create_directories(files_.pendingPath());
  writeFile(files_.pendingPath() + "/old", "x");
  // Without write permission on pending, its entry cannot be unlinked. Permissions are restored
  // before the checks so the temporary directory can still be cleaned up.
  fs::permissions(files_.pendingPath(), fs::perms::owner_read | fs::perms::owner_exec);
  const bool ok = files_.removeContentsOfAllPaths();
  fs::permissions(files_.pendingPath(), fs::perms::owner_all);
  // Active is emptied even though pending failed, so removal goes on past a failing directory.
  EXPECT_TRUE(files_.activePathContents().empty());
  if (::geteuid() != 0) {
    EXPECT_FALSE(ok);
  }
}

TEST_F(Store, LegacyLayoutRemovesTheWholeRoot) {
  ASSERT_TRUE(files_.prepareForNewLaunch());
  writeFile(files_.activePath() + "/x", "1");
  // In the normal layout nothing is removed and the call still succeeds.
  EXPECT_TRUE(files_.removeLegacyDirectories());
  EXPECT_TRUE(fs::exists(files_.activePath() + "/x"));
  writeFile(files_.rootPath() + "/sendable", "");
  tw::LogCapture log;
  // With a file named "sendable" at the root, the whole root is removed and the removal is logged.
  EXPECT_TRUE(files_.removeLegacyDirectories());
  EXPECT_FALSE(fs::exists(files_.rootPath()));
  EXPECT_TRUE(log.contains("[Morvex:FileManager] Removed legacy structure at "));
}

TEST_F(Store, OneProcessPerReportDirectory) {
  ASSERT_TRUE(files_.prepareForNewLaunch());
  // Setting up a path for an execution identifier also locks it.
  auto own = files_.setupNewPathForExecutionIdentifier("current");
  ASSERT_TRUE(own);
  EXPECT_TRUE(MVXFileManager::isReportDirectoryLocked(*own));
  // A second lock on the same directory from the same process is refused.
  EXPECT_FALSE(MVXFileManager::lockReportDirectory(*own));
  // A directory in processing held by another live process is skipped, then taken up once
  // that process is gone.
  const std::string other = files_.processingPath() + "/other";
  writeReport(other, "other");
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  // The child locks the report and reports the result through the ready pipe, then blocks on the
  // release pipe. The parent therefore enumerates only while the lock is surely held.
  const pid_t child = fork();
  if (child == 0) {
    auto lock = MVXFileManager::lockReportDirectory(other);
    char c = lock ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(release[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  int visited = 0;
  files_.enumerateReportsInProcessingDirectoryUsingBlock(
      [&](const std::shared_ptr<MVXInternalReport>&, const std::string&) { ++visited; });
  // Zero visits: a locked directory in processing is skipped, not read.
  EXPECT_EQ(visited, 0);
  (void)!::write(release[1], &c, 1);
  ::waitpid(child, nullptr, 0);
  // After the child has exited its lock no longer holds, and the same directory is visited once
  // with the report read from it.
  files_.enumerateReportsInProcessingDirectoryUsingBlock(
      [&](const std::shared_ptr<MVXInternalReport>& report, const std::string& path) {
        ++visited;
        ASSERT_TRUE(report);
        EXPECT_EQ(report->identifier(), "other");
        EXPECT_EQ(path, other);
      });
  EXPECT_EQ(visited, 1);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

TEST_F(Store, TemporaryLeftoversGoAtLaunchUnlessSomeoneIsWritingThem) {
  ASSERT_TRUE(files_.prepareForNewLaunch());
  const std::string package = files_.preparedPath() + "/B.multipartmime";
  const std::string temporary = MVXFileManager::temporaryPathForPath(package);
  // The temporary name is the target's name with a ".tmp-" prefix in the same directory, so it is
  // hidden from listings.
  EXPECT_EQ(temporary, files_.preparedPath() + "/.tmp-B.multipartmime");
  writeFile(temporary, "cut");
  const std::string busy = files_.preparedPath() + "/.tmp-busy";
  writeFile(busy, "being written");
  // A leftover locked by a writer must survive the launch cleanup.
  auto writing = tw::FileLock::tryLock(busy, false);
  ASSERT_TRUE(writing);
  const std::string report = files_.processingPath() + "/r";
  writeReport(report, "r");
  writeFile(report + "/.tmp-signal.mvxrecord.symbolicated", "cut");
  EXPECT_TRUE(files_.preparedPathContents().empty());
  // Two removals: the cut package in prepared and the cut file inside a processing report
  // directory. The locked one is not counted.
  EXPECT_EQ(files_.removeTemporaryLeftovers(), 2u);
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_TRUE(fs::exists(busy));
  EXPECT_FALSE(fs::exists(report + "/.tmp-signal.mvxrecord.symbolicated"));
}

TEST(InternalReport, FactsFromTheMetadataAndCrashRecords) {
  TempDir dir;
  const std::string path = (dir.path() / "exec").string();
  // identifier comes from session_id, directoryName from the last path component, and dateCreated
  // from started_at.
  writeReport(path, "exec-1", /*apiKey=*/"key", /*startedAt=*/1700000000);
  auto report = MVXInternalReport::reportWithPath(path);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->identifier(), "exec-1");
  EXPECT_EQ(report->directoryName(), "exec");
  EXPECT_EQ(report->APIKey(), "key");
  EXPECT_EQ(report->dateCreated(), tw::Date{1700000000});
  EXPECT_EQ(report->OSVersion(), "12.5");
  EXPECT_EQ(report->OSBuildVersion(), "6.1.0");
  EXPECT_EQ(report->bundleVersion(), "42");
  EXPECT_EQ(report->bundleShortVersionString(), "1.2");
  // Metadata alone is neither to be sent nor a crash.
  EXPECT_FALSE(report->needsToBeSubmitted());
  EXPECT_FALSE(report->isCrash());

  // Only a recorded error: to be sent, but no crash and no crash date.
  writeFile(path + "/errors_a.mvxrecord", "{\"error\":{}}\n");
  // The same report object now answers differently, so these facts are read from the directory at
  // each call.
  EXPECT_TRUE(report->needsToBeSubmitted());
  EXPECT_FALSE(report->isCrash());
  EXPECT_FALSE(report->crashedOnDate());
  // An exception alone is a crash without a date; a signal brings one; a Mach record wins.
  writeFile(path + "/exception.mvxrecord", "{\"exception\":{\"time\":5}}\n");
  // The exception record's time 5 gives no crash date.
  EXPECT_TRUE(report->isCrash());
  EXPECT_FALSE(report->crashedOnDate());
  writeFile(path + "/signal.mvxrecord", "{\"signal\":{\"time\":1700000100}}\n");
  // The signal gives 1700000100. The Mach record's earlier 1700000050 then replaces it, so the
  // record kind decides, not which time is later.
  EXPECT_EQ(report->crashedOnDate(), tw::Date{1700000100});
  writeFile(path + "/mach_exception.mvxrecord", "{\"mach_exception\":{\"time\":1700000050}}\n");
  EXPECT_EQ(report->crashedOnDate(), tw::Date{1700000050});

  std::vector<std::string> symbolicatable;
  report->enumerateSymbolicatableFilesInContent(
      [&](const std::string& p) { symbolicatable.push_back(p); });
  // Only the three crash records are listed, not metadata or errors. The expected order is their
  // names sorted.
  EXPECT_EQ(symbolicatable, (std::vector<std::string>{path + "/exception.mvxrecord",
                                                      path + "/mach_exception.mvxrecord",
                                                      path + "/signal.mvxrecord"}));
}

TEST(InternalReport, NoSessionIdMeansNoReportAndCutMetadataKeepsItsWholeLines) {
  TempDir dir;
  const std::string path = (dir.path() / "exec").string();
  fs::create_directories(path);
  writeFile(path + "/metadata.mvxrecord", "{\"identity\":{\"api_key\":\"k\"}}\n");
  tw::LogCapture log;
  // Metadata without a session id gives no report, and the failure is logged with the path.
  EXPECT_FALSE(MVXInternalReport::reportWithPath(path));
  EXPECT_TRUE(log.contains("[Morvex:Crash] Unable to read identifier at path " + path));
  EXPECT_FALSE(MVXInternalReport::reportWithPath((dir.path() / "missing").string()));
  EXPECT_FALSE(MVXInternalReport::create("", "id"));
  EXPECT_FALSE(MVXInternalReport::create(path, ""));

  // The metadata cut at every byte of its last line: the whole lines still give their facts.
  writeReport(path, "cut", "k", 10);
  const std::string whole = readFile(path + "/metadata.mvxrecord");
  // rfind starts at size-2 to skip the final newline and find the one that ends the line before;
  // +1 is where the last line starts. For example, with the last line at bytes 250 to 299, cuts
  // 250 through 299 are tried.
  const std::size_t lastLine = whole.rfind('\n', whole.size() - 2) + 1;
  for (std::size_t cut = lastLine; cut < whole.size(); ++cut) {
    writeFile(path + "/metadata.mvxrecord", whole.substr(0, cut));
    // Each cut leaves the identity and host lines whole, so the report still exists with the same
    // facts.
    auto report = MVXInternalReport::reportWithPath(path);
    ASSERT_TRUE(report) << cut;
    EXPECT_EQ(report->identifier(), "cut");
    EXPECT_EQ(report->OSVersion(), "12.5");
  }
}

// One crash context per process: these cases share it.
class ReportKeys : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The statics keep the directory and its string alive for the whole process, because the
    // settings keep only the c_str() pointer after this function returns.
    static TempDir current;
    static std::string dirText = current.path().string();
    MVXContextSettings settings;
    settings.reportDirectory = dirText.c_str();
    settings.reportIdentifier = "current";
    settings.maxCustomKeys = 64;
    settings.logBufferSize = 4096;
    // Initialized once for the suite; the comment above notes that the cases share one context per
    // process.
    ASSERT_TRUE(MVXContextInitialize(&settings));
  }
  TempDir dir_;
};

TEST_F(ReportKeys, PrefetchedReportsAreReadOnlyOthersWriteIntoTheirOwnFiles) {
  const std::string path = (dir_.path() / "earlier").string();
  writeReport(path, "earlier");
  auto internal = MVXInternalReport::reportWithPath(path);
  ASSERT_TRUE(internal);

  // Built with true, the report refuses new values, and setting one writes no file.
  MVXReport readOnly(internal, true);
  EXPECT_FALSE(readOnly.canRecordNewValues());
  readOnly.setObjectValue("v", "k");
  EXPECT_FALSE(fs::exists(path + "/user_incremental_kv.mvxrecord"));

  MVXReport report(internal);
  EXPECT_TRUE(report.canRecordNewValues());
  // The writable report creates both incremental files, and the quoted value comes back intact.
  report.setObjectValue("value \"quoted\"", "key");
  report.setUserEmail("someone@example.invalid");
  EXPECT_TRUE(fs::exists(path + "/user_incremental_kv.mvxrecord"));
  EXPECT_TRUE(fs::exists(path + "/internal_incremental_kv.mvxrecord"));
  EXPECT_EQ(report.customKeys()["key"], tw::Value("value \"quoted\""));
  // The read-only report still shows no keys after the other one wrote.
  EXPECT_TRUE(readOnly.customKeys().empty());
  EXPECT_EQ(report.identifier(), "earlier");
}

TEST_F(ReportKeys, CompactionRunsWithinTheWriteAndOutlivesNothing) {
  const std::string path = (dir_.path() / "earlier").string();
  writeReport(path, "earlier");
  {
    auto report = std::make_shared<MVXReport>(MVXInternalReport::reportWithPath(path));
    const std::uint32_t threshold = report->userKVStorage().compactionThreshold;
    ASSERT_GT(threshold, 0u);
    // threshold writes spread over five keys k0 to k4, for example i=7 sets k2 to "7".
    for (std::uint32_t i = 0; i < threshold; ++i)
      report->setObjectValue(std::to_string(i), "k" + std::to_string(i % 5));
    // The threshold's write compacted at once: nothing is left queued for a report that goes.
    EXPECT_TRUE(fs::exists(path + "/user_compacted_kv.mvxrecord"));
    EXPECT_FALSE(fs::exists(path + "/user_incremental_kv.mvxrecord"));
    // One more write after compaction makes k0 "last" just before the report goes out of scope.
    report->setObjectValue("last", "k0");
  }
  // The empty block waits for anything queued on the logging queue before the directory is read
  // again.
  MVXContextLoggingQueue()->sync([] {});
  MVXReport again(MVXInternalReport::reportWithPath(path));
  auto keys = again.customKeys();
  // Five keys, with k0 holding the final write, show that the compacted and incremental records
  // together keep the latest values.
  EXPECT_EQ(keys.size(), 5u);
  EXPECT_EQ(keys["k0"], tw::Value("last"));
  // The context's own files were not touched.
  EXPECT_FALSE(fs::exists(gMVXContext.readonly->logging.user.compactedPath));
}

}  // namespace
}  // namespace tw::test
