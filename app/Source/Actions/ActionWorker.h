#pragma once
// tw::app::ActionWorker: one thread that runs the desktop work of file and application actions
// (reading entries, spawning applications and waiting for the spawn, signalling processes) away
// from the main thread, one job at a time, in the order the jobs were posted. The thread starts
// with the first job (through tw::startThread) and waits for more until stop(), which drops the
// jobs that have not started, waits for the running one and ends the thread; the destructor
// stops too. Jobs hand their results on by themselves (to the main queue).
//
// post, stop and isStopped from any thread but the worker's own.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tw::app {

class ActionWorker {
 public:
  ActionWorker() = default;
  ~ActionWorker();
  ActionWorker(const ActionWorker&) = delete;
  ActionWorker& operator=(const ActionWorker&) = delete;

  // False (and the job dropped) once stopped.
  bool post(std::function<void()> job);
  // Idempotent; gives how many jobs were dropped unstarted.
  std::size_t stop();
  bool isStopped() const;

 private:
  void run();

  // Guards jobs_, stopping_ and thread_'s start; wake_ waits on it.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tw::app
