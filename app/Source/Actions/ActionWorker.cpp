/*
 * Runs posted jobs one at a time on a single thread that starts with the first job. The thread
 * shares a mutex-guarded State with the worker, so it can outlive the worker. post queues a job,
 * and run takes jobs from the front, running each with the lock released. stop marks the state as
 * stopping and takes the unstarted jobs and the thread under the lock. It joins the thread if the
 * thread leaves its loop within kStopWaitSeconds, and detaches it otherwise.
 */
#include "app/Source/Actions/ActionWorker.h"

#include <chrono>
#include <utility>

#include "platform/foundation/Exception.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Thread.h"

namespace tw::app {

ActionWorker::ActionWorker() : state_(std::make_shared<State>()) {}

ActionWorker::~ActionWorker() { stop(); }

bool ActionWorker::post(std::function<void()> job) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return false;
    state_->jobs.push_back(std::move(job));
    // No notify is needed on this path: the new thread cannot wait before this lock is released,
    // and by then its predicate already sees the queued job.
    if (!thread_.joinable()) {
      thread_ = tw::startThread("tw.actions", [state = state_] { run(state); });
      return true;
    }
  }
  state_->changed.notify_all();
  return true;
}

std::size_t ActionWorker::stop() {
  std::deque<std::function<void()>> dropped;
  std::thread thread;
  bool ended = true;
  {
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    // The queue is emptied while the lock is held, so the woken thread sees stopping and never
    // starts a job taken here.
    dropped.swap(state_->jobs);
    thread.swap(thread_);
    state_->changed.notify_all();
    // Only a started thread is waited for; with none, ended stays true and nothing is joined or
    // detached.
    if (thread.joinable())
      ended = state_->changed.wait_for(lock, std::chrono::duration<double>(kStopWaitSeconds),
                                       [this] { return state_->ended; });
  }
  if (thread.joinable()) {
    if (ended) {
      thread.join();
    } else {
      tw::log(tw::LogLevel::Error,
              "An action's desktop work does not end; the application ends without it");
      thread.detach();
    }
  }
  // What the dropped jobs hold goes here, on the caller's thread, which posted them.
  return dropped.size();
}

void ActionWorker::run(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    state->changed.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
    // stopping ends the loop even if jobs remain, but stop has already swapped them out.
    if (state->stopping) break;
    auto job = std::move(state->jobs.front());
    state->jobs.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      // One job that failed in an unforeseen way must not keep the others from running.
      tw::log(tw::LogLevel::Error,
              "An action's desktop work failed: " + tw::describeCurrentException());
    }
    // The job is released before the lock is taken again, so whatever it captured is destroyed on
    // this thread and outside the lock.
    job = nullptr;
    lock.lock();
  }
  state->ended = true;
  state->changed.notify_all();
}

}  // namespace tw::app
