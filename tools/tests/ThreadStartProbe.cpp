// An object made only to be refused by the thread-start check: it starts threads in each of the
// ways that do not go through tw::startThread.
#include <pthread.h>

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
