/*
 * Finds out why this process cannot reach a file by probing the file system with lstat, stat and
 * faccessat using the effective ids. folderTroubleOf walks up from the file's folder to the
 * nearest one it can examine and classifies it. readTroubleOf lets a folder that blocks reading
 * win and otherwise examines the file. writeTroubleOf looks at the file alone. Owner names in the
 * results come from userName.
 */
#include "platform/foundation/FileTrouble.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {

std::string userName(uid_t uid) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  // If the entry does not fit in this buffer, getpwuid_r fails and the numeric id is returned
  // instead.
  char buffer[4096];
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name &&
      *found->pw_name)
    return found->pw_name;
  // For example, uid 1001 with no login name gives "1001".
  return std::to_string(uid);
}

FileTrouble folderTroubleOf(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  // A bare file name has an empty parent, which here means the current directory.
  if (folder.empty()) folder = ".";
  for (;;) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
      if (errno == ELOOP) return {folder, FileProblemSymlinkLoop, {}, true};
      // Missing (the writer makes it) or inside a folder that cannot be looked into: the trouble
      // is further up.
      std::filesystem::path up = folder.parent_path();
      // At the root or the top of a relative path, the search stops with the default
      // FileProblemOther and no reading block.
      if (up.empty() || up == folder) return {folder};
      folder = std::move(up);
      continue;
    }
    // lstat judged the link itself; stat follows it so the target decides what comes next.
    if (S_ISLNK(st.st_mode) && ::stat(folder.c_str(), &st) != 0)
      return {folder, errno == ELOOP ? FileProblemSymlinkLoop : FileProblemOther, {}, true};
    if (!S_ISDIR(st.st_mode)) return {folder, FileProblemNotAFolder, {}, true};
    // AT_EACCESS checks with the effective ids, which are the ones the process's own opens are
    // judged by.
    const bool mayEnter = ::faccessat(AT_FDCWD, folder.c_str(), R_OK | X_OK, AT_EACCESS) == 0;
    const bool mayWrite = ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0;
    // errno is captured now, before later calls can overwrite it.
    const int writeError = mayWrite ? 0 : errno;
    if (mayEnter && mayWrite) return {folder};
    // A read-only file system is reported only for a folder we may enter; otherwise ownership and
    // readability are decided first.
    if (writeError == EROFS && mayEnter) return {folder, FileProblemReadOnlyFileSystem};
    if (st.st_uid != ::geteuid())
      return {folder, FileProblemOwnedByOther, userName(st.st_uid), !mayEnter};
    if (!mayEnter) return {folder, FileProblemUnreadable, {}, true};
    return {folder, writeError == EROFS ? FileProblemReadOnlyFileSystem : FileProblemReadOnly};
  }
}

FileTrouble readTroubleOf(const std::filesystem::path& file) {
  // Only a folder that blocks reading counts here; write-side folder trouble does not matter for
  // reading.
  if (FileTrouble folder = folderTroubleOf(file); folder.blocksReading) return folder;
  struct stat st {};
  // A missing file, or any other stat failure, gives FileProblemOther.
  if (::stat(file.c_str(), &st) != 0)
    return {file, errno == ELOOP ? FileProblemSymlinkLoop : FileProblemOther};
  if (::faccessat(AT_FDCWD, file.c_str(), R_OK, AT_EACCESS) == 0) return {file};
  if (st.st_uid != ::geteuid()) return {file, FileProblemOwnedByOther, userName(st.st_uid)};
  return {file, FileProblemUnreadable};
}

FileTrouble writeTroubleOf(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0)
    return {file, errno == ELOOP ? FileProblemSymlinkLoop : FileProblemOther};
  if (::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0) return {file};
  // errno here comes from the failed faccessat.
  if (errno == EROFS) return {file, FileProblemReadOnlyFileSystem};
  if (st.st_uid != ::geteuid()) return {file, FileProblemOwnedByOther, userName(st.st_uid)};
  return {file, FileProblemReadOnly};
}

}  // namespace tw
