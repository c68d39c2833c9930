#pragma once
// Test helpers: run a check while a folder cannot be written to, or where file modes hold for the
// process, for tests of write and read failures that must also fail for root (CI runs as root,
// and root ignores file modes). For inReadOnlyFolder an ordinary user gets the folder's mode
// taken away; root gets a read-only bind mount of it in a private mount namespace. For
// withFileModesHolding root gets a user namespace of its own, where it is nobody (the files it
// owns outside are still its own, so it may change their modes). Either way the check runs in a
// forked child, so nothing outside it sees the change. Call from the test's own thread; the check
// must not depend on other threads of the process.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tw::test {

struct ReadOnlyOutcome {
  bool available = false;  // false: the folder could not be made read-only here (see failure)
  std::string failure;     // empty when the check passed
};

// Runs `prepare` and then `check` in a forked child. `prepare` returns an empty string, or why
// the check cannot run here; `check` an empty string when all is well, else what went wrong.
inline ReadOnlyOutcome inChildProcess(const std::function<std::string()>& prepare,
                                      const std::function<std::string()>& check) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {false, "pipe failed"};
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return {false, "fork failed"};
  }
  if (child == 0) {
    ::close(fds[0]);
    auto report = [&](char verdict, const std::string& text) {
      std::string message = verdict + text;
      [[maybe_unused]] ssize_t n = ::write(fds[1], message.data(), message.size());
      ::_exit(0);
    };
    if (std::string unavailable = prepare(); !unavailable.empty()) report('U', unavailable);
    std::string failure;
    try {
      failure = check();
    } catch (...) {
      failure = "the check threw";
    }
    report('R', failure);
  }
  ::close(fds[1]);
  std::string message;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    message.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (message.empty()) return {true, "the child ended without a verdict"};
  if (message[0] == 'U') return {false, message.substr(1)};
  return {true, message.substr(1)};
}

// `check` returns an empty string when all is well, else what went wrong. It gets a function
// that makes the folder writable again (false when it could not), for checks of what happens
// once a write works again.
inline ReadOnlyOutcome inReadOnlyFolder(
    const std::filesystem::path& folder,
    const std::function<std::string(const std::function<bool()>& makeWritable)>& check) {
  const bool root = ::geteuid() == 0;
  const char* where = folder.c_str();
  auto prepare = [&]() -> std::string {
    if (root) {
      if (::unshare(CLONE_NEWNS) != 0 ||
          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount(where, where, nullptr, MS_BIND, nullptr) != 0 ||
          ::mount(nullptr, where, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        return "no private read-only mount here (needs CAP_SYS_ADMIN)";
    } else if (::chmod(where, 0500) != 0) {
      return "cannot change the folder's mode";
    }
    return {};
  };
  auto makeWritable = [&] {
    return root ? ::umount2(where, MNT_DETACH) == 0 : ::chmod(where, 0700) == 0;
  };
  auto outcome = inChildProcess(prepare, [&] {
    std::string failure = check(makeWritable);
    if (!root) ::chmod(where, 0700);
    return failure;
  });
  if (!root) ::chmod(where, 0700);
  return outcome;
}

inline ReadOnlyOutcome inReadOnlyFolder(const std::filesystem::path& folder,
                                        const std::function<std::string()>& check) {
  return inReadOnlyFolder(folder, [&](const std::function<bool()>&) { return check(); });
}

// Runs `check` where the modes of files hold for the process, root included; the modes it
// changes it must set back itself.
inline ReadOnlyOutcome withFileModesHolding(const std::function<std::string()>& check) {
  return inChildProcess(
      [] {
        if (::geteuid() == 0 && ::unshare(CLONE_NEWUSER) != 0)
          return std::string("no user namespace can be made here");
        return std::string();
      },
      check);
}

}  // namespace tw::test
