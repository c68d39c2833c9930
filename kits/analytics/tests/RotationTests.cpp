/*
 * Tests the analytics log pipeline: compressing a .log into a .gz, packaging a .gz as a multipart
 * MIME file, cleaning up the event directory, and rotating the crash metadata file. Each test gets
 * its own fresh directory under the system temp dir. Outputs are read back with outside tools
 * (gzip, python's email package), so the checks do not depend on the code that wrote the files.
 * Write failures are produced by lowering RLIMIT_FSIZE with SIGXFSZ ignored, which makes writes
 * fail partway instead of killing the process.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kits/analytics/ORVLogRotation.h"
#include "kits/analytics/ORVLogger.h"
#include "kits/platform/net/TSYMultipartMimeStreamEncoder.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UUID.h"
#include "platform/testsupport/TestSupport.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) { return tw::test::fileText(p); }

// Returns the command's standard output, or an empty string if popen fails. The exit status is
// dropped, so a failing command shows up only as missing or wrong output.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  pclose(pipe);
  return out;
}

// Tab-separated fields; the third is the payload's byte count, here 2 for "{}".
const std::string kLine = "1700000000000\tcustom\t2\t{}\n";

class AnalyticsRotation : public ::testing::Test {
 protected:
  void SetUp() override {
    // A UUID in the name keeps concurrent test runs out of each other's directories.
    dir_ = fs::temp_directory_path() / ("orv-rot-" + makeUUIDString());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void touch(const std::string& name, const std::string& text = "x") {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  // The archive the pipeline makes of `text`.
  std::string gzipOf(const std::string& text) {
    const auto log = dir_ / "gzip-of.log";
    touch("gzip-of.log", text);
    ORVCompressLogOperation(log, dir_ / "gzip-of.gz").start();
    std::string bytes = slurp(dir_ / "gzip-of.gz");
    fs::remove(log);
    fs::remove(dir_ / "gzip-of.gz");
    return bytes;
  }
  // A package as the pipeline makes it, of an archive named `archive`.
  void touchPackage(const std::string& boundary, const std::string& archive) {
    // Same layout as the packaging step's output: a single form-data part whose name and filename
    // are `archive`, holding a gzipped kLine. Cleanup can therefore tie this package to that
    // archive.
    touch(boundary + ".multipartmime",
          "MIME-Version: 1.0\r\n--" + boundary + "\r\nContent-Disposition: form-data; name=\"" +
              archive + "\"; filename=\"" + archive +
              "\"\r\nContent-Type: application/vnd.morvex.mac.events\r\n\r\n" + gzipOf(kLine) +
              "\r\n--" + boundary + "--\r\n");
  }
  fs::path dir_;
};

TEST_F(AnalyticsRotation, CompressAndPackageReadBackIndependently) {
  std::string lines;
  for (int i = 0; i < 200; ++i) lines += "1700000000000\tcustom\t2\t{}\n";
  touch("A.log", lines);
  // The archive keeps the log's directory and stem, with .gz in place of .log.
  auto gz = ORVCompressLogOperation::compressedURLForUncompressedURL(dir_ / "A.log");
  EXPECT_EQ(gz, dir_ / "A.gz");
  ORVCompressLogOperation compress(dir_ / "A.log", gz);
  compress.start();
  ASSERT_TRUE(compress.success());
  // Decompressing must give back all 200 lines byte for byte.
  EXPECT_EQ(run("gzip -dc '" + gz.string() + "'"), lines);

  std::string boundary = TSYMultipartMimeStreamEncoder::generateBoundary();
  auto packaged = ORVPackageLogOperation::multipartURLForCompressedURL(gz, boundary);
  EXPECT_EQ(packaged, dir_ / (boundary + ".multipartmime"));
  ORVPackageLogOperation package(gz, packaged, boundary);
  package.start();
  ASSERT_TRUE(package.success());
  // No leftover file named after the boundary with .partial may remain after a successful package.
  EXPECT_FALSE(fs::exists(dir_ / (boundary + ".partial")));
  // Parsed with python's email package: one part, named after the .gz, holding its bytes.
  std::string script =
      "import sys,email,gzip,json\n"
      "raw=open(sys.argv[1],'rb').read()\n"
      "m=email.message_from_bytes(b'Content-Type: multipart/form-data; boundary=\"'+"
      "sys.argv[2].encode()+b'\"\\r\\n\\r\\n'+raw)\n"
      "p=m.get_payload()\n"
      "print(json.dumps([len(p),p[0].get_content_type(),p[0].get_filename(),"
      "p[0].get_param('name',header='content-disposition'),"
      "gzip.decompress(p[0].get_payload(decode=True)).decode()]))\n";
  // The file carries only MIME-Version, so the script prepends a multipart Content-Type header
  // with the boundary. It then prints [part count, content type, filename, name parameter,
  // decompressed text], checked in that order below.
  std::ofstream(dir_ / "parse.py") << script;
  auto parsed = Json::parse(run("python3 '" + (dir_ / "parse.py").string() + "' '" +
                                packaged.string() + "' '" + boundary + "'"));
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->at(0), Value(1));
  EXPECT_EQ(parsed->at(1), Value("application/vnd.morvex.mac.events"));
  EXPECT_EQ(parsed->at(2), Value("A.gz"));
  EXPECT_EQ(parsed->at(3), Value("A.gz"));
  EXPECT_EQ(parsed->at(4), Value(lines));
}

TEST_F(AnalyticsRotation, MissingSourcesExistingTargetsAndFailuresLeaveNoPartialOutput) {
  auto& logger = ORVLogger::sharedLogger();
  // Debug mode lets the error lines reach the capture; it is switched off again before the later
  // steps.
  logger.setDebugMode(true);
  LogCapture log;
  ORVCompressLogOperation missing(dir_ / "none.log", dir_ / "none.gz");
  missing.start();
  EXPECT_FALSE(missing.success());
  EXPECT_TRUE(log.contains("[Oriseth] Error: attempting to compress nonexistent file: "));
  ORVPackageLogOperation noGz(dir_ / "none.gz", dir_ / "B.multipartmime", "B");
  noGz.start();
  EXPECT_FALSE(noGz.success());
  EXPECT_FALSE(fs::exists(dir_ / "B.multipartmime"));
  EXPECT_TRUE(log.contains("[Oriseth] Error: attempting to package nonexistent file: "));
  logger.setDebugMode(false);

  touch("C.log", kLine);
  // An existing target is left untouched: it still reads "old" after the run.
  touch("C.gz", "old");
  ORVCompressLogOperation existing(dir_ / "C.log", dir_ / "C.gz");
  existing.start();
  EXPECT_EQ(slurp(dir_ / "C.gz"), "old");
  // Replaced by a real archive, so C.gz is a valid source for the packaging failure below.
  touch("C.gz", gzipOf(kLine));

  // Unwritable destinations: no output, and the sources stay for a later attempt.
  ORVCompressLogOperation badDest(dir_ / "C.log", dir_ / "no" / "C.gz");
  badDest.start();
  EXPECT_FALSE(badDest.success());
  EXPECT_TRUE(fs::exists(dir_ / "C.log"));
  ORVPackageLogOperation badPackage(dir_ / "C.gz", dir_ / "no" / "D.multipartmime", "D");
  badPackage.start();
  EXPECT_FALSE(badPackage.success());
  EXPECT_TRUE(fs::exists(dir_ / "C.gz"));

  // A disk that fills up halfway through the archive: the cut archive goes, the log stays.
  std::string noise(std::size_t{64} * 1024, '\0');
  for (auto& c : noise) c = static_cast<char>('a' + std::rand() % 26);  // NOLINT(cert-msc30-c)
  noise = "1700000000000\tcustom\t" + std::to_string(noise.size() + 2) + "\t{" + noise + "}\n";
  touch("E.log", noise);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  // Ignoring SIGXFSZ makes an oversized write fail with an error instead of killing the test
  // process.
  const auto previous = signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit drops to 4096 bytes; the hard limit stays, so the saved limit can be
  // restored.
  const rlimit small{4096, saved.rlim_max};
  setrlimit(RLIMIT_FSIZE, &small);
  ORVCompressLogOperation full(dir_ / "E.log", dir_ / "E.gz");
  full.start();
  // Restored before any assertion, so test output and later files are not capped.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_FALSE(full.success());
  EXPECT_FALSE(fs::exists(dir_ / "E.gz"));
  EXPECT_EQ(fs::file_size(dir_ / "E.log"), noise.size());
}

TEST_F(AnalyticsRotation, CleanupSortsSupersedesAndCaps) {
  // After cleanup, the test expects a.gz gone while a.log of the same stem stays. notes.txt, the
  // .partial leftover and the file with no extension are removed; b.gz and the c package are kept.
  for (auto name : {"a.log", "a.gz", "b.gz", "notes.txt", "x.partial", "noext"}) touch(name);
  touchPackage("c", "c.gz");
  ORVFileUtils::URLSet logs, gzs, multiparts;
  int calls = 0;
  ORVCleanupFilesOperation cleanup(dir_, 100);
  // Counts runs of the success block, which gets the kept logs, archives and packages as three
  // sets.
  cleanup.setSuccessBlock([&](const auto& l, const auto& g, const auto& m) {
    logs = l, gzs = g, multiparts = m;
    ++calls;
  });
  cleanup.start();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(logs, ORVFileUtils::URLSet{dir_ / "a.log"});
  EXPECT_EQ(gzs, ORVFileUtils::URLSet{dir_ / "b.gz"});
  EXPECT_EQ(multiparts, ORVFileUtils::URLSet{dir_ / "c.multipartmime"});
  for (auto gone : {"a.gz", "notes.txt", "x.partial", "noext"})
    EXPECT_FALSE(fs::exists(dir_ / gone));

  // An archive whose package was made (a kill came before the archive's removal) is not
  // packaged and sent a second time.
  touch("d.gz");
  touchPackage("p", "d.gz");
  ORVCleanupFilesOperation again(dir_, 100);
  again.setSuccessBlock([&](const auto&, const auto& g, const auto&) { gzs = g; });
  again.start();
  EXPECT_EQ(gzs, ORVFileUtils::URLSet{dir_ / "b.gz"});
  EXPECT_FALSE(fs::exists(dir_ / "d.gz"));
  fs::remove(dir_ / "p.multipartmime");

  // Five packaged files with a cap of 3: the two oldest go (creation dates are not settable, so
  // they are made one after another with a pause).
  std::vector<fs::path> files;
  for (int i = 0; i < 5; ++i) {
    touch("m" + std::to_string(i) + ".multipartmime");
    files.push_back(dir_ / ("m" + std::to_string(i) + ".multipartmime"));
    // Creation times are the sort key, so the 20 ms pauses make the order m0 oldest to m4 newest.
    usleep(20000);
  }
  // Returns the kept files newest first and deletes the rest: of m0 to m4 with a cap of 3, m0 and
  // m1 go.
  auto kept = ORVCleanupFilesOperation::URLsByRemovingOldFiles(files, 3);
  EXPECT_EQ(kept, (std::vector<fs::path>{files[4], files[3], files[2]}));
  EXPECT_FALSE(fs::exists(files[0]));
  EXPECT_FALSE(fs::exists(files[1]));
  // Unreadable dates count as the oldest; a cap of 0 removes everything.
  kept = ORVCleanupFilesOperation::URLsByRemovingOldFiles({dir_ / "gone", files[2], files[3]}, 2);
  EXPECT_EQ(kept, (std::vector<fs::path>{files[3], files[2]}));
  EXPECT_TRUE(ORVCleanupFilesOperation::URLsByRemovingOldFiles({files[2], files[3]}, 0).empty());
  EXPECT_FALSE(fs::exists(files[2]));

  // A missing directory still reports success once, with all three sets empty.
  ORVCleanupFilesOperation unreadable(dir_ / "missing", 100);
  calls = 0;
  unreadable.setSuccessBlock([&](const auto& l, const auto& g, const auto& m) {
    calls += l.empty() && g.empty() && m.empty();
  });
  unreadable.start();
  EXPECT_EQ(calls, 1);
}

TEST_F(AnalyticsRotation, CrashMetadataRotation) {
  ORVMetadata::Fields f;
  f.APIKey = std::string("k1");
  auto current = std::make_shared<ORVMetadata>(std::move(f));
  auto file = dir_ / "crash_metadata";
  ORVRotateCrashMetadataOperation first(file, current);
  // main() runs the operation's body on this thread. With no file yet, the previous run's metadata
  // is empty and the current key k1 is written.
  first.main();
  EXPECT_TRUE(first.crashMetadata()->rawMetadataDictionary().empty());
  auto stored = ORVCrashMetadata::readSerializedDictionaryFromURL(file);
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["api_key"], Value("k1"));

  // The second run reads back as previous metadata exactly what the first one stored.
  ORVRotateCrashMetadataOperation second(file, current);
  second.main();
  EXPECT_EQ(second.crashMetadata()->rawMetadataDictionary(), *stored);

  // A corrupt file reads as empty metadata (logged) and is replaced.
  std::ofstream(file, std::ios::trunc) << "{cut";
  ORVLogger::sharedLogger().setDebugMode(true);
  LogCapture log;
  ORVRotateCrashMetadataOperation third(file, current);
  third.main();
  ORVLogger::sharedLogger().setDebugMode(false);
  EXPECT_TRUE(third.crashMetadata()->rawMetadataDictionary().empty());
  EXPECT_TRUE(log.contains("Unable to read crash metadata"));
  // The corrupt file has been overwritten with a readable one.
  EXPECT_TRUE(ORVCrashMetadata::readSerializedDictionaryFromURL(file));

  // A run with no room for its own: the last run's is still read, then removed, and the log
  // says so.
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  const auto previous = signal(SIGXFSZ, SIG_IGN);
  // With a 1-byte limit the current metadata cannot be written. The previous run's k1 is still
  // returned, and the file is removed.
  const rlimit none{1, saved.rlim_max};
  setrlimit(RLIMIT_FSIZE, &none);
  ORVRotateCrashMetadataOperation full(file, current);
  full.main();
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(Value(full.crashMetadata()->rawMetadataDictionary())["api_key"], Value("k1"));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(log.contains("[Oriseth] Unable to write crash metadata at " + file.string() +
                           "; removed the last run's"))
      << testing::PrintToString(log.lines());
}

}  // namespace
}  // namespace tw::test
