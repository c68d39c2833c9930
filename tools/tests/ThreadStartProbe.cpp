// An object made only to be refused by the thread-start check: it starts threads in each of the
// ways that do not go through tw::startThread.
#include <glib.h>
#include <pthread.h>

#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <csignal>
#include <ctime>
#include <future>
#include <thread>
#include <vector>

// NOLINTNEXTLINE(misc-use-internal-linkage): exported so that the object keeps it
int twThreadStartProbe() {
  std::vector<std::thread> workers;
  workers.emplace_back([] {});
  pthread_t raw{};
  pthread_create(
      &raw, nullptr, [](void*) -> void* { return nullptr; }, nullptr);
  pthread_join(raw, nullptr);
  auto result = std::async(std::launch::async, [] { return 1; });
  for (auto& worker : workers) worker.join();
  return result.get();
}

// NOLINTNEXTLINE(misc-use-internal-linkage): exported so that the object keeps it
int twQtAndGLibThreadStartProbe() {
  QThread* thread = QThread::create([] {});
  thread->start();
  thread->wait();
  delete thread;
  QThreadPool::globalInstance()->start([] {});
  QtConcurrent::run([] { return 1; }).waitForFinished();
  GThread* gthread = g_thread_new(
      "probe", [](gpointer) -> gpointer { return nullptr; }, nullptr);
  g_thread_join(gthread);
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD;
  timer_t timer{};
  return timer_create(CLOCK_MONOTONIC, &event, &timer);
}
