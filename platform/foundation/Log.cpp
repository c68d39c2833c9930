/*
 * Routes log messages to an optional process-wide hook and to syslog. The hook lives in a
 * never-destroyed HookState as a shared_ptr that log() copies under the mutex, so the hook runs
 * without the lock held and a concurrent setLogHook cannot free it mid-call. An exclusive hook
 * suppresses syslog. LogCapture installs an exclusive hook that records each line and chains to
 * the previous hook, and it restores that hook when destroyed.
 */
#include "platform/foundation/Log.h"

#include <syslog.h>

#include <memory>

#include "platform/foundation/NoDestructor.h"

namespace tw {

namespace {

struct HookState {
  // Guards hook and exclusive.
  std::mutex mutex;
  std::shared_ptr<const LogHook> hook;
  bool exclusive = false;
};

HookState& hookState() {
  static NoDestructor<HookState> state;  // logging may run during exit
  return *state;
}

int syslogPriority(LogLevel level) {
  switch (level) {
    case LogLevel::Debug:
      return LOG_DEBUG;
    case LogLevel::Info:
      return LOG_INFO;
    case LogLevel::Notice:
      return LOG_NOTICE;
    case LogLevel::Error:
      return LOG_ERR;
    case LogLevel::Fault:
      return LOG_CRIT;
  }
  // A value outside the enumeration falls back to LOG_NOTICE.
  return LOG_NOTICE;
}

void openSystemLog() {
  static std::once_flag once;
  // openlog runs once per process; LOG_PID puts the process id in every line.
  std::call_once(once, [] { openlog("Tickwell", LOG_PID, LOG_USER); });
}

}  // namespace

void log(LogLevel level, std::string_view message) {
  std::shared_ptr<const LogHook> hook;
  bool exclusive = false;
  {
    HookState& st = hookState();
    std::lock_guard lock(st.mutex);
    hook = st.hook;
    exclusive = st.exclusive;
  }
  // An empty function object counts as no hook and is not called.
  if (hook && *hook) {
    try {
      (*hook)(level, message);
    } catch (...) {
      // A failing hook must not take the logging caller down with it.
    }
  }
  // Exclusivity suppresses syslog only while a hook is actually set.
  if (exclusive && hook) return;
  openSystemLog();
  // The precision argument bounds the print, because a string_view need not be null-terminated.
  syslog(syslogPriority(level), "%.*s", static_cast<int>(message.size()), message.data());
}

LogHook setLogHook(LogHook hook, bool exclusive) {
  HookState& st = hookState();
  std::shared_ptr<const LogHook> next;
  // Passing an empty hook clears it.
  if (hook) next = std::make_shared<const LogHook>(std::move(hook));
  std::lock_guard lock(st.mutex);
  std::shared_ptr<const LogHook> previous = std::move(st.hook);
  st.hook = std::move(next);
  // Exclusivity is dropped when no hook is set, so clearing the hook restores syslog.
  st.exclusive = st.hook ? exclusive : false;
  // The previous hook is returned so the caller can put it back later.
  return previous ? *previous : LogHook{};
}

bool logHookIsExclusive() {
  HookState& st = hookState();
  std::lock_guard lock(st.mutex);
  return st.exclusive;
}

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
  // Swap under the lock so no message can slip between reading the old hook and chaining to it.
  HookState& st = hookState();
  std::lock_guard lock(st.mutex);
  // Captures must be destroyed in reverse order of construction; otherwise an outer capture's hook
  // can be reinstalled after it is gone.
  previous_ = st.hook ? *st.hook : LogHook{};
  previousExclusive_ = st.exclusive;
  LogHook previous = previous_;
  auto state = state_;
  st.hook =
      std::make_shared<const LogHook>([state, previous](LogLevel level, std::string_view message) {
        {
          std::lock_guard lock(state->mutex);
          state->lines.emplace_back(message);
        }
        if (previous) previous(level, message);
      });
  st.exclusive = true;
}

// The state lives in a shared_ptr that the installed closure also holds, so a message already in
// flight can still append after this runs.
LogCapture::~LogCapture() { setLogHook(previous_, previousExclusive_); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(state_->mutex);
  // A copy is returned, so callers iterate without holding the lock.
  return state_->lines;
}

bool LogCapture::contains(std::string_view needle) const {
  std::lock_guard lock(state_->mutex);
  for (const auto& line : state_->lines)
    if (line.find(needle) != std::string::npos) return true;
  return false;
}

void LogCapture::clear() {
  std::lock_guard lock(state_->mutex);
  state_->lines.clear();
}

}  // namespace tw
