#include "app/Source/Actions/ActionWorker.h"

#include <utility>

#include "platform/foundation/Exception.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Thread.h"

namespace tw::app {

ActionWorker::~ActionWorker() { stop(); }

bool ActionWorker::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    jobs_.push_back(std::move(job));
    if (!thread_.joinable()) {
      thread_ = tw::startThread("tw.actions", [this] { run(); });
      return true;
    }
  }
  wake_.notify_one();
  return true;
}

std::size_t ActionWorker::stop() {
  std::deque<std::function<void()>> dropped;
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(jobs_);
    thread.swap(thread_);
  }
  wake_.notify_one();
  if (thread.joinable()) thread.join();
  // What the jobs hold goes on the caller's thread, as it was posted from there.
  return dropped.size();
}

bool ActionWorker::isStopped() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

void ActionWorker::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (stopping_) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      // One job that failed in an unforeseen way must not keep the others from running.
      tw::log(tw::LogLevel::Error,
              "An action's desktop work failed: " + tw::describeCurrentException());
    }
    job = nullptr;
    lock.lock();
  }
}

}  // namespace tw::app
