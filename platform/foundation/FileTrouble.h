#pragma once
// tw::FileTrouble: what keeps this process from a file of its own (the preferences, the store),
// as far as can be seen from outside: the file itself or a folder on its way, what is wrong with
// it and, for a place another user owns (as after a run under sudo), that user's name, so that
// the user can be told in words they can act on.
//
// Plain functions over the file system; any thread.

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace tw {

// What is wrong with the place at fault.
// It belongs to another user who keeps it from us.
inline constexpr const char* FileProblemOwnedByOther = "ownedByOther";
// Ours, but without write permission.
inline constexpr const char* FileProblemReadOnly = "readOnly";
// Ours, but it may not be read (a file) or listed or entered (a folder).
inline constexpr const char* FileProblemUnreadable = "unreadable";
// On a file system mounted read-only.
inline constexpr const char* FileProblemReadOnlyFileSystem = "readOnlyFileSystem";
// A symbolic link that leads back to itself (directly or through others).
inline constexpr const char* FileProblemSymlinkLoop = "symlinkLoop";
// Something other than a folder stands where the folder belongs.
inline constexpr const char* FileProblemNotAFolder = "notAFolder";
// Nothing wrong that can be seen (a full disk, an I/O error): the failing call's words tell.
inline constexpr const char* FileProblemOther = "other";

struct FileTrouble {
  FileTrouble(std::filesystem::path place, const char* problem = FileProblemOther,
              std::string owner = {}, bool blocksReading = false)
      : place(std::move(place)),
        problem(problem),
        owner(std::move(owner)),
        blocksReading(blocksReading) {}
  std::filesystem::path place;  // the file, or the folder at fault
  const char* problem;
  std::string owner;   // for FileProblemOwnedByOther
  bool blocksReading;  // a folder on the way through which nothing inside can be reached
};

// The login name of `uid`, else its number.
std::string userName(uid_t uid);

// What keeps us from writing into the folder of `file`: the folder itself, or the nearest one
// above it that exists and can be looked at (FileProblemOther when nothing can be seen).
FileTrouble folderTroubleOf(const std::filesystem::path& file);

// What keeps us from reading `file`: a folder on its way, else the file itself.
FileTrouble readTroubleOf(const std::filesystem::path& file);

// What keeps us from writing `file` itself, leaving its folder aside (FileProblemOther when it
// may be written, or is not there).
FileTrouble writeTroubleOf(const std::filesystem::path& file);

}  // namespace tw
