/*
 * Tests that a report directory becomes one multipart package file in the prepared directory. The
 * fixture prepares the store for a launch and names a report directory under processing. Each
 * run() builds an MVXPackageReportOperation from the report read there and the shared file
 * manager, starts it, and returns it; the tests then read finalPath(), which is the package path
 * or nothing. The tests read the package back as multipart parts and cover reuse on a second run,
 * cut temporary files, failed writes and the static compressData helper.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <set>

#include "kits/crash/reports/MVXPackageReportOperation.h"
#include "kits/crash/reports/tests/ReportFixtures.h"
#include "platform/testsupport/TestSupport.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;

class Packaging : public ::testing::Test {
 protected:
  void SetUp() override {
    // The launch creates the processing and prepared directories. dir_ itself is only a path: the
    // first writeFile or writeReport into it creates it.
    ASSERT_TRUE(files_->prepareForNewLaunch());
    dir_ = files_->processingPath() + "/exec";
  }
  // Each call reads the report at dir_ again, so files written just before are included. The tests
  // read finalPath() as soon as this returns.
  std::shared_ptr<MVXPackageReportOperation> run() {
    auto op = std::make_shared<MVXPackageReportOperation>(MVXInternalReport::reportWithPath(dir_),
                                                          files_);
    op->start();
    return op;
  }
  // root_ is declared before files_, so it is built first and its path is valid in files_'s
  // initializer.
  TempDir root_;
  std::shared_ptr<MVXFileManager> files_ =
      std::make_shared<MVXFileManager>((root_.path() / "root").string());
  std::string dir_;
};

// Five parts means two text parts plus three files: metadata.mvxrecord, signal.mvxrecord and
// signal.mvxrecord.symbolicated. The stale .gz copy, the empty record and the dot-named .lock are
// not packaged.
TEST_F(Packaging, EveryVisibleFileTravelsGzippedOnceUnderTheBoundaryName) {
  writeReport(dir_, "exec-id", "the-key");
  writeFile(dir_ + "/signal.mvxrecord", "{\"signal\":{\"time\":7}}\n");
  writeFile(dir_ + "/signal.mvxrecord.gz", "an earlier attempt's copy");
  writeFile(dir_ + "/signal.mvxrecord.symbolicated", "{\"threads\":[]}\n");
  writeFile(dir_ + "/empty.mvxrecord", "");
  writeFile(dir_ + "/.lock", "");
  auto op = run();
  ASSERT_TRUE(op->finalPath());
  const fs::path package(*op->finalPath());
  EXPECT_EQ(package.parent_path(), fs::path(files_->preparedPath()));
  // packageParts takes the file stem as the multipart boundary, so a wrong name would make the
  // parts unreadable.
  EXPECT_EQ(package.extension(), ".multipartmime");
  EXPECT_EQ(files_->preparedPathContents(), std::vector<std::string>{package.string()});

  const Value parts = packageParts(package.string());
  ASSERT_EQ(parts.count(), 5u) << parts;
  EXPECT_EQ(parts.at(0)["name"], Value("api_key"));
  EXPECT_EQ(parts.at(0)["text"], Value("the-key"));
  EXPECT_EQ(parts.at(1)["name"], Value("report_id"));
  EXPECT_EQ(parts.at(1)["text"], Value("exec-id"));
  std::set<std::string> names;
  // Starting at 2 skips the api_key and report_id parts. Each file part is named after the file on
  // disk, carries that name plus ".gz", and must decompress to the file's exact bytes.
  for (std::size_t i = 2; i < parts.count(); ++i) {
    const std::string name = *parts.at(i)["name"].string();
    names.insert(name);
    EXPECT_EQ(parts.at(i)["filename"], Value(name + ".gz"));
    EXPECT_EQ(parts.at(i)["content_type"], Value("application/x-gzip"));
    EXPECT_EQ(parts.at(i)["gunzipped_text"], Value(readFile(dir_ + "/" + name))) << name;
  }
  EXPECT_EQ(names, (std::set<std::string>{"metadata.mvxrecord", "signal.mvxrecord",
                                          "signal.mvxrecord.symbolicated"}));
}

// writeReport omits the api_key field when given an empty key, so report_id moves to the first
// part.
TEST_F(Packaging, WithoutAnAPIKeyTheBodyStartsWithTheReportId) {
  writeReport(dir_, "exec-id", "");
  auto op = run();
  ASSERT_TRUE(op->finalPath());
  const Value parts = packageParts(*op->finalPath());
  ASSERT_GT(parts.count(), 0u) << parts;
  EXPECT_EQ(parts.at(0)["name"], Value("report_id"));
}

TEST_F(Packaging, AFoundAgainDirectoryReusesItsPackageAndAKilledWriteLeavesNothingVisible) {
  writeReport(dir_, "exec-id");
  auto first = run();
  ASSERT_TRUE(first->finalPath());
  // The directory found again (the launch was killed before removing it): no second package.
  auto second = run();
  // A fresh operation on the same directory returns the package already noted for it. The prepared
  // directory still lists a single file.
  EXPECT_EQ(second->finalPath(), first->finalPath());
  EXPECT_EQ(files_->preparedPathContents().size(), 1u);
  // The noted package gone (uploaded by then, or never renamed): a new one is made.
  fs::remove(*first->finalPath());
  // Once the noted package is deleted, the third run writes a new package under a different name.
  auto third = run();
  ASSERT_TRUE(third->finalPath());
  EXPECT_NE(third->finalPath(), first->finalPath());
  // A package cut by a kill lies under its hidden name: never listed, removed at launch.
  writeFile(MVXFileManager::temporaryPathForPath(files_->preparedPath() + "/X.multipartmime"),
            "cut");
  // The hidden temporary name is not listed. After the next launch only the third run's package is
  // left, counting plain files only.
  EXPECT_EQ(files_->preparedPathContents().size(), 1u);
  EXPECT_TRUE(files_->prepareForNewLaunch());
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(files_->preparedPath())) entries += !e.is_directory();
  EXPECT_EQ(entries, 1u);
}

TEST_F(Packaging, AnyWriteFailureLeavesNoPackageAndNoPartialFile) {
  writeReport(dir_, "exec-id");
  // 256 KiB of pseudo-random bytes barely compress, so the gzipped copy cannot fit under the 64
  // KiB cap. The fixed seed makes every run write the same data.
  std::string noise(std::size_t{256} * 1024, '\0');
  std::mt19937 random(7);
  for (char& c : noise) c = static_cast<char>(random());
  writeFile(dir_ + "/signal.mvxrecord", noise);
  // In a child whose files may not grow past 64 KiB: the package cannot be written whole.
  const pid_t child = fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, an oversized write fails with an error instead of killing the child,
    // so the operation itself sees the failure. The child exits 0 only when no package was
    // reported.
    const rlim_t cap = rlim_t{64} * 1024;
    rlimit limit{cap, cap};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto op = run();
    _exit(op->finalPath() ? 1 : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Empty means neither a package nor a leftover hidden temporary file.
  EXPECT_TRUE(fs::is_empty(files_->preparedPath()));
  // A prepared directory that is missing fails the same way.
  fs::remove_all(files_->preparedPath());
  // With the prepared directory removed, the run also reports no package.
  EXPECT_FALSE(run()->finalPath());
}

// 100000 identical bytes must decompress back whole. Empty input is refused, and so is a target
// whose parent directory does not exist.
TEST(PackagingCompression, CompressesWholeAndRefusesEmptyData) {
  TempDir dir;
  const std::string path = (dir.path() / "x.gz").string();
  const tw::Data data(100000, 'a');
  EXPECT_TRUE(MVXPackageReportOperation::compressData(data, path));
  EXPECT_EQ(gunzip(readFile(path)), std::string(100000, 'a'));
  EXPECT_FALSE(MVXPackageReportOperation::compressData({}, path));
  EXPECT_FALSE(MVXPackageReportOperation::compressData(data, (dir.path() / "no/x.gz").string()));
}

}  // namespace
}  // namespace tw::test
