// The process's one deadline scheduler (see Dispatch_impl.h).

#include <pthread.h>
#include <time.h>

#include <cmath>
#include <thread>

#include "platform/foundation/Dispatch_impl.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/Thread.h"

namespace tw::detail {

// Runs the single deadline scheduler for the process. Callers schedule or cancel TimedEntry
// objects in one map ordered by (deadline, sequence), and a detached thread, started on first use,
// sleeps until the earliest key, removes that entry and fires it outside the lock. While a virtual
// clock is installed the thread only waits, and the clock pulls entries through takeDue and
// nextDeadline. leaveVirtual shifts every key back into real time and re-arms the thread. In the
// shown code, g_virtualClock is stored only by enterVirtual and leaveVirtual, under the scheduler
// mutex.
std::atomic<VirtualClock*> g_virtualClock{nullptr};

std::int64_t realMonotonicNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // For example, 5 s and 250 ns give 5'000'000'250.
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t secondsToNanos(double seconds) {
  // The negated test sends NaN to 0 as well as zero and negatives, since every comparison with NaN
  // is false.
  if (!(seconds > 0)) return 0;
  const double ns = seconds * 1e9;
  // 9.2e18 lies just below INT64_MAX (about 9.223e18), so larger products saturate instead of
  // overflowing the cast; 1e10 seconds gives 1e19 ns and returns INT64_MAX.
  if (ns >= 9.2e18) return INT64_MAX;
  return static_cast<std::int64_t>(std::llround(ns));
}

void Completion::complete() {
  done_.store(true, std::memory_order_release);
  // The release store comes before the wake-up, so a waiter that sees isDone() through its acquire
  // load also sees what the work wrote.
  MainLoopAccess::poke();
}

Scheduler& Scheduler::instance() {
  // Leaked on purpose: detached threads and late destructors may still schedule at exit.
  static NoDestructor<Scheduler> scheduler;
  return *scheduler;
}

void Scheduler::schedule(const std::shared_ptr<TimedEntry>& entry, std::int64_t deadline) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Removing the old placement first keeps each entry in the map at most once.
    if (entry->scheduled_) entries_.erase(entry->key_);
    // The ever-growing sequence number keeps keys unique and makes equal deadlines fire in
    // scheduling order.
    entry->key_ = {deadline, nextSeq_++};
    entry->scheduled_ = true;
    auto it = entries_.emplace(entry->key_, entry).first;
    // Only a new earliest deadline changes how long the thread should sleep.
    wake = !virtual_ && it == entries_.begin();
    // Starting the thread under the lock ensures it is started once, by the first schedule.
    if (!threadStarted_) startThreadLocked();
  }
  // The notify happens after the lock is released, so the woken thread can take the mutex at once.
  if (wake) cv_.notify_one();
}

void Scheduler::cancel(const std::shared_ptr<TimedEntry>& entry) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cancelling an entry that already fired or was never scheduled does nothing.
    if (!entry->scheduled_) return;
    auto it = entries_.find(entry->key_);
    // Re-arm the thread now rather than let it wake at a deadline that no longer exists.
    wake = !virtual_ && it == entries_.begin();
    entries_.erase(it);
    entry->scheduled_ = false;
  }
  if (wake) cv_.notify_one();
}

void Scheduler::enterVirtual(VirtualClock* clock) {
  std::lock_guard<std::mutex> lock(mutex_);
  virtual_ = true;
  g_virtualClock.store(clock, std::memory_order_release);
}

void Scheduler::leaveVirtual(std::int64_t shiftNanos) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    g_virtualClock.store(nullptr, std::memory_order_release);
    virtual_ = false;
    // Map keys are const, so changed keys need a rebuilt map.
    decltype(entries_) moved;
    for (auto& [key, entry] : entries_) {
      // deadlineAfter keeps INT64_MAX deadlines at "never", and the kept sequence numbers preserve
      // the order of ties.
      entry->key_ = {deadlineAfter(key.first, shiftNanos), key.second};
      moved.emplace(entry->key_, entry);
    }
    entries_.swap(moved);
  }
  // The notify is unconditional because the thread has been waiting without a time-out during
  // virtual time.
  cv_.notify_one();
}

std::shared_ptr<TimedEntry> Scheduler::takeDue(std::int64_t upTo, std::int64_t* deadline) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (entries_.empty()) return nullptr;
  auto it = entries_.begin();
  if (it->first.first > upTo) return nullptr;
  auto entry = std::move(it->second);
  *deadline = it->first.first;
  entries_.erase(it);
  entry->scheduled_ = false;
  return entry;
}

std::optional<std::int64_t> Scheduler::nextDeadline() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (entries_.empty()) return std::nullopt;
  return entries_.begin()->first.first;
}

void Scheduler::startThreadLocked() {
  threadStarted_ = true;
  // Detaching is possible because the scheduler is never destroyed, so `this` outlives the thread.
  startThread("tw.scheduler", [this] { threadMain(); }).detach();
}

void Scheduler::threadMain() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Every wake-up, spurious or not, goes back to the top and re-reads the map.
    if (virtual_ || entries_.empty()) {
      cv_.wait(lock);
      continue;
    }
    auto it = entries_.begin();
    const std::int64_t deadline = it->first.first;
    // The thread compares against CLOCK_MONOTONIC and then waits on a steady_clock point built
    // from the same nanoseconds, which relies on both reading one clock.
    if (deadline > realMonotonicNanos()) {
      cv_.wait_until(lock,
                     std::chrono::steady_clock::time_point{std::chrono::nanoseconds(deadline)});
      continue;
    }
    auto entry = std::move(it->second);
    entries_.erase(it);
    entry->scheduled_ = false;
    lock.unlock();
    // The lock is released here, so fire() may itself call schedule or cancel without deadlocking.
    entry->fire(nullptr);
    entry.reset();  // the entry's owner may go here; never under our lock
    lock.lock();
  }
}

}  // namespace tw::detail
