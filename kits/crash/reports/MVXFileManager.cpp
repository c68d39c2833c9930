/*
 * Keeps crash reports on disk in stage folders under one root and moves them between stages, using
 * advisory flock locks to mark folders and files a live process still owns. FileLock::tryLock
 * takes an exclusive non-blocking lock that lasts as long as the returned object, while
 * FileLock::isLocked only probes. prepareForNewLaunch creates the stage folders and sweeps
 * temporary leftovers before setupNewPathForExecutionIdentifier creates and locks this run's
 * report folder. Later passes list processing and skip folders whose lock is held. Failures are
 * logged and returned as false or an empty result, never thrown.
 */
#include "kits/crash/reports/MVXFileManager.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "kits/crash/reports/MVXInternalReport.h"
#include "kits/platform/TSYAppInfo.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"

namespace fs = std::filesystem;

namespace tw {

// The file is opened read-only, and created only when asked. The result is null if the open fails
// or another open file description holds the lock. flock locks taken through separate opens
// conflict even inside one process. On success the returned object owns the descriptor and the
// lock.
std::unique_ptr<FileLock> FileLock::tryLock(const std::string& path, bool create) {
  const int fd = paths::openRegularFile(path.c_str(), O_RDONLY | (create ? O_CREAT : 0), 0644);
  if (fd < 0) return nullptr;
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<FileLock>(new FileLock(fd));
}

// Reports true only when the lock attempt fails with EWOULDBLOCK. A missing file, or any other
// error, counts as unlocked. The file is never created here.
bool FileLock::isLocked(const std::string& path) {
  const int fd = paths::openRegularFile(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  // Because of the short-circuit, errno is read only after flock has failed.
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // closing drops a lock this probe took
  return locked;
}

// Closing the descriptor releases the lock, so the lock lasts exactly as long as this object.
FileLock::~FileLock() { ::close(fd_); }

}  // namespace tw

namespace {

std::string lastComponent(const std::string& path) { return fs::path(path).filename().string(); }

bool hidden(const fs::path& entry) {
  const std::string name = entry.filename().string();
  return name.empty() || name[0] == '.';
}

// Drops the leading dot: "/r/a/signal.mvxrecord" gives "mvxrecord", and a name without an
// extension gives "".
std::string extensionOf(const fs::path& entry) {
  std::string ext = entry.extension().string();
  return ext.empty() ? ext : ext.substr(1);
}

}  // namespace

// The default root is the cache home, then a fixed folder, then the escaped bundle identifier.
MVXFileManager::MVXFileManager()
    : MVXFileManager(
          (tw::paths::cacheHome() / "com.morvex.data" / TSYGetEscapedBundleIdentifier()).string()) {
}

MVXFileManager::MVXFileManager(std::string rootPath) : rootPath_(std::move(rootPath)) {}

std::string MVXFileManager::pathNamespace() const { return TSYGetEscapedBundleIdentifier(); }

// Returns false only when the directory cannot be made or is not a directory. A mode other than
// 0755 is put back, and a folder without write and search access is only logged; in both cases the
// result is still true.
bool MVXFileManager::createDirectoryAtPath(const std::string& path) const {
  std::error_code ec;
  fs::create_directories(path, ec);
  // Turns an existing non-directory at the path into a failure instead of a success.
  if (!ec && !fs::is_directory(path, ec)) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) {
    tw::log(tw::format("[FileManager] Unable to create directory %@", ec.message()));
    return false;
  }
  struct stat st {};
  // The mask keeps the permission and special bits. A folder at 0700, for example, is changed and
  // logged as "from 700 to 755", but only when chmod succeeds.
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 07777) != 0755) {
    // The tree is the kit's own; a changed mode is put back, and said so.
    if (::chmod(path.c_str(), 0755) == 0) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
      tw::log(tw::format("[FileManager] Changed the mode of %@ from %@ to 755", path,
                         std::string(mode)));
    }
  }
  if (::access(path.c_str(), W_OK | X_OK) != 0) {
    // Every report file written in it would fail too: said once per folder, not per file.
    const int e = errno;
    std::lock_guard lock(unwritableMutex_);
    // insert().second is true only the first time a path is added, so concurrent callers log each
    // folder once.
    if (unwritable_.insert(path).second) {
      tw::log(
          tw::format("[FileManager] Unable to write in %@: %@; crash reports are not kept there",
                     path, std::error_code(e, std::generic_category()).message()));
    }
  }
  return true;
}

bool MVXFileManager::moveDamagedItemAtPath(const std::string& path, const std::string& why) const {
  // Renamed first where it is, so that no later entry of the same name is ever overwritten, then
  // moved out of the folders the kit lists.
  auto aside = tw::paths::moveAside(path);
  if (aside && createDirectoryAtPath(damagedPath()) && moveItemAtPath(*aside, damagedPath())) {
    const std::string kept = damagedPath() + "/" + lastComponent(*aside);
    tw::log(tw::format("[FileManager] Kept %@ (%@) as %@", path, why, kept));
    return true;
  }
  // aside is true here only when the rename worked but the move into the damaged folder did not;
  // otherwise its error is logged.
  tw::log(tw::format("[FileManager] %@ (%@) is left where it is: %@", path, why,
                     aside ? std::string("it cannot be moved") : aside.error()));
  return false;
}

bool MVXFileManager::removeItemAtPath(const std::optional<std::string>& path) const {
  std::error_code ec;
  std::string target = path.value_or(std::string());
  // A directory is first renamed to a hidden name, in one step: a process killed while removing
  // its files then leaves no half-removed report (without its package note, say) for the next
  // launch to find and send again; the hidden leftover goes at the next launch.
  if (!target.empty() && fs::is_directory(fs::symlink_status(target, ec))) {
    const std::string hidden = temporaryPathForPath(target);
    if (::rename(target.c_str(), hidden.c_str()) == 0) target = hidden;
  }
  // Clears any error from symlink_status, so a missing path is judged only by remove_all below. A
  // symlink to a directory is not renamed, because symlink_status does not follow it.
  ec.clear();
  if (!path || path->empty()) {
    ec = std::make_error_code(std::errc::invalid_argument);
  } else if (fs::remove_all(target, ec) == 0 && !ec) {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
  }
  if (ec) {
    tw::log(tw::format("[FileManager] Failed to remove file '%@' : %@",
                       path ? tw::Value(*path) : tw::Value(), ec.message()));
    return false;
  }
  return true;
}

bool MVXFileManager::removeContentsOfDirectoryAtPath(const std::string& path) const {
  bool ok = true;
  // ok is on the right of the &&, so a failure never skips the remaining entries.
  for (const std::string& entry : contentsOfDirectory(path)) ok = removeItemAtPath(entry) && ok;
  return ok;
}

bool MVXFileManager::moveItemAtPath(const std::optional<std::string>& path,
                                    const std::optional<std::string>& directory) const {
  if (!path || !directory || path->empty() || directory->empty()) {
    tw::log("[FileManager] Failed to move file, inputs invalid");
    return false;
  }
  std::error_code ec;
  // The item keeps its own name: "/r/processing/abc" moved to "/r/prepared" becomes
  // "/r/prepared/abc".
  const fs::path destination = fs::path(*directory) / lastComponent(*path);
  // rename() would silently replace an empty directory of the same name; refuse instead.
  if (fs::exists(fs::symlink_status(destination, ec)))
    ec = std::make_error_code(std::errc::file_exists);
  else
    fs::rename(*path, destination, ec);
  if (ec) {
    tw::log(tw::format("[FileManager] Failed to move file: %@", ec.message()));
    return false;
  }
  return true;
}

// Stops silently at the first iteration error and returns the entries gathered so far. A missing
// folder gives an empty list. Entries are full paths, and names starting with '.' are left out.
std::vector<std::string> MVXFileManager::contentsOfDirectory(const std::string& path) const {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(path, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (!hidden(it->path())) out.push_back(it->path().string());
  }
  return out;
}

void MVXFileManager::enumerateFilesInDirectory(const std::string& directory,
                                               const FileBlock& block) const {
  // Listed once up front: the block may move or remove what it is given.
  for (const std::string& entry : contentsOfDirectory(directory)) block(entry, extensionOf(entry));
}

// Stops at the first failed move. The items already moved stay in the destination.
bool MVXFileManager::moveItemsFromDirectory(const std::string& from, const std::string& to) const {
  for (const std::string& entry : contentsOfDirectory(from)) {
    if (!moveItemAtPath(entry, to)) return false;
  }
  return true;
}

std::optional<std::uint64_t> MVXFileManager::fileSizeAtPath(const std::string& path) const {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) {
    tw::log(tw::format("[Client] Unable to read file size: %@", ec.message()));
    return std::nullopt;
  }
  return size;
}

// The && chain skips the remaining folders once one fails. Leftovers are swept regardless.
bool MVXFileManager::prepareForNewLaunch() {
  const bool ok = createDirectoryAtPath(activePath()) && createDirectoryAtPath(processingPath()) &&
                  createDirectoryAtPath(preparedPath());
  removeTemporaryLeftovers();
  return ok;
}

// An empty identifier is refused. The path is returned even when the lock could not be taken.
// Storing a new lock destroys the previous one, which releases it.
std::optional<std::string> MVXFileManager::setupNewPathForExecutionIdentifier(
    const std::string& identifier) {
  const std::string path = activePath() + "/" + identifier;
  if (identifier.empty() || !createDirectoryAtPath(path)) return std::nullopt;
  executionLock_ = lockReportDirectory(path);
  return path;
}

// An entry named "sendable" under the root triggers removal of the whole root, including every
// current stage folder.
bool MVXFileManager::removeLegacyDirectories() const {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(rootPath_ + "/sendable", ec))) return true;
  fs::remove_all(rootPath_, ec);
  if (ec) {
    tw::log(tw::format("[Morvex:FileManager] Unable to remove legacy directory structure %@",
                       ec.message()));
    return false;
  }
  tw::log(tw::format("[Morvex:FileManager] Removed legacy structure at %@", rootPath_));
  return true;
}

// A folder locked by a live process is skipped. The block may receive a null report when the
// folder's metadata has no identifier.
void MVXFileManager::enumerateReportsInProcessingDirectoryUsingBlock(
    const ReportBlock& block) const {
  for (const std::string& entry : processingPathContents()) {
    if (isReportDirectoryLocked(entry)) continue;
    block(MVXInternalReport::reportWithPath(entry), entry);
  }
}

void MVXFileManager::enumerateFilesInActiveDirectoryUsingBlock(const FileBlock& block) const {
  enumerateFilesInDirectory(activePath(), block);
}

void MVXFileManager::enumerateFilesInPreparedDirectoryUsingBlock(const FileBlock& block) const {
  enumerateFilesInDirectory(preparedPath(), block);
}

bool MVXFileManager::moveProcessingContentsToPrepared() const {
  return moveItemsFromDirectory(processingPath(), preparedPath());
}
bool MVXFileManager::movePendingToProcessing() const {
  return moveItemsFromDirectory(pendingPath(), processingPath());
}
bool MVXFileManager::removeContentsOfProcessingPath() const {
  return removeContentsOfDirectoryAtPath(processingPath());
}
bool MVXFileManager::removeContentsOfPendingPath() const {
  return removeContentsOfDirectoryAtPath(pendingPath());
}

// Each assignment keeps ok on the right, so all four folders are emptied even after one of them
// fails.
bool MVXFileManager::removeContentsOfAllPaths() const {
  bool ok = removeContentsOfProcessingPath();
  ok = removeContentsOfPendingPath() && ok;
  ok = removeContentsOfDirectoryAtPath(preparedPath()) && ok;
  ok = removeContentsOfDirectoryAtPath(activePath()) && ok;
  return ok;
}

std::unique_ptr<tw::FileLock> MVXFileManager::lockReportDirectory(const std::string& directory) {
  // The lock file is created inside the report folder if it is missing.
  return tw::FileLock::tryLock(directory + "/" + kLockFileName, true);
}

bool MVXFileManager::isReportDirectoryLocked(const std::string& directory) {
  return tw::FileLock::isLocked(directory + "/" + kLockFileName);
}

// "/r/active/abc" becomes "/r/active/" followed by kTemporaryPrefix and "abc".
std::string MVXFileManager::temporaryPathForPath(const std::string& finalPath) {
  const fs::path p(finalPath);
  return (p.parent_path() / (std::string(kTemporaryPrefix) + p.filename().string())).string();
}

// Matching names are collected first and removed afterwards, so the directory is never changed
// while it is being iterated. rfind with position 0 tests only whether the name starts with the
// prefix.
std::size_t MVXFileManager::removeTemporaryFilesIn(const std::string& directory) const {
  std::size_t removed = 0;
  std::error_code ec;
  fs::directory_iterator it(directory, ec), end;
  std::vector<std::string> leftovers;
  for (; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind(kTemporaryPrefix, 0) == 0)
      leftovers.push_back(it->path().string());
  }
  for (const std::string& path : leftovers) {
    // A writer holds its temporary file's lock until it renamed it.
    auto lock = tw::FileLock::tryLock(path, false);
    // An item is removed only while its lock is held here. An item still locked by its writer is
    // left alone.
    if (lock && removeItemAtPath(path)) ++removed;
  }
  return removed;
}

// Sweeps the top of prepared, active and processing, and also the inside of every report folder in
// active and processing whose lock can be taken. A folder owned by a live process is not touched.
// The lock is released at the end of each iteration.
std::size_t MVXFileManager::removeTemporaryLeftovers() const {
  std::size_t removed = removeTemporaryFilesIn(preparedPath());
  for (const std::string& parent : {activePath(), processingPath()}) {
    // Report directories a killed process had begun to remove.
    removed += removeTemporaryFilesIn(parent);
    for (const std::string& directory : contentsOfDirectory(parent)) {
      auto lock = lockReportDirectory(directory);
      if (lock) removed += removeTemporaryFilesIn(directory);
    }
  }
  return removed;
}
