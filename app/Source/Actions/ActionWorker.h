#pragma once
// tw::app::ActionWorker: one thread that runs the desktop work of file and application actions
// (reading entries, spawning applications and waiting for the spawn, signalling processes) away
// from the main thread, one job at a time, in the order the jobs were posted. The thread starts
// with the first job (through tw::startThread) and waits for more until stop(), which drops the
// jobs that have not started, waits for the running one and ends the thread; the destructor
// stops too. A job that outlasts stop's bound (a desktop that never answers) is left to finish
// on its own, logged, rather than hold the application's ending. Jobs hand their results on by
// themselves (to the main queue).
//
// post and stop from any thread but the worker's own.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tw::app {

class ActionWorker {
 public:
  ActionWorker();
  ~ActionWorker();
  ActionWorker(const ActionWorker&) = delete;
  ActionWorker& operator=(const ActionWorker&) = delete;

  // How long stop waits for the running job.
  static constexpr double kStopWaitSeconds = 0.5;

  // False (and the job dropped) once stopped.
  bool post(std::function<void()> job);
  // Idempotent; gives how many jobs were dropped unstarted.
  std::size_t stop();

 private:
  // Shared with the thread, which may outlive the worker when stop gives up waiting for it.
  struct State {
    // Guards the fields below; changed waits on it.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    bool ended = false;  // the thread has left its loop
  };
  static void run(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
  std::thread thread_;  // guarded by state_->mutex
};

}  // namespace tw::app
