// Operations and operation queues (see OperationQueue.h).

#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/NoDestructor.h"

#include <algorithm>
#include <thread>

#include "platform/foundation/Dispatch_impl.h"
#include "platform/foundation/Exception.h"

namespace tw {

namespace {
// Points at the queue whose dispatched task is running an operation on this thread. It is saved
// and restored around each run, so current() sees the right queue and sees nothing once the run is
// done.
thread_local OperationQueue* tlsOperationQueue = nullptr;

// Used when the limit is negative. hardware_concurrency() may return 0 when the count is unknown,
// so the floor of 2 gives a limit of 2 on such a machine and on a one-core one.
int defaultConcurrency() {
  return std::max(2, static_cast<int>(std::thread::hardware_concurrency()));
}
}  // namespace

// ---- Operation ------------------------------------------------------------------------------

Operation::Operation() = default;
Operation::~Operation() = default;

// Runs an operation by hand on the calling thread. It refuses one that a queue owns, one that has
// already started or finished, and one whose dependencies are not finished. All checks happen
// before run(), so a refused operation's state is left unchanged.
void Operation::start() {
  const char* problem = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (enqueued_)
      problem = "operation is in a queue and is started by it";
    else if (executing_ || finished_)
      problem = "operation has already started";
  }
  // isReady() takes mutex_ itself, so it is called only after the guard above is released;
  // std::mutex is not recursive and would deadlock.
  if (!problem && !isReady()) problem = "operation is not yet ready to execute";
  if (problem) raise(NSInvalidArgumentException, std::string("Operation::start: ") + problem);
  run();
}

// Marks the operation as executing. A cancelled operation skips main() but still finishes, so its
// dependents and its queue move on. A non-null survivingQueue runs main() through callLogged with
// that label; otherwise main() is called directly.
void Operation::run(const std::string* survivingQueue) {
  bool skip;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    executing_ = true;
    skip = cancelled_;
  }
  if (!skip && survivingQueue) {
    // An operation whose work failed half-way never finishes by itself: finish it here, so its
    // dependents and its serial queue go on.
    if (!callLogged(survivingQueue->c_str(), [this] { main(); })) {
      finish();
      return;
    }
  } else if (!skip) {
    main();
  }
  // An asynchronous operation stays executing after main() returns until
  // finishAsynchronousOperation() is called. A skipped one is finished here even when
  // asynchronous, because its main() never ran to finish it.
  if (skip || !isAsynchronous()) finish();
}

// The queue is read before finish() and reported to only after it. The dispatched task in
// startReadyOperations also reports only behind claimQueueNotice(), so that claim gates which of
// the two paths calls operationDidFinish.
void Operation::finishAsynchronousOperation() {
  std::shared_ptr<OperationQueue> queue;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_) return;
    queue = queue_.lock();
  }
  finish();
  if (queue && claimQueueNotice()) queue->operationDidFinish(shared_from_this());
}

// The state flips under the lock, so a second call returns at the check below. The completion
// block is moved out so it runs at most once. Dependents are copied so they are told without this
// mutex held, since each one locks its own mutex and then its queue's.
void Operation::finish() {
  Block completion;
  std::vector<std::weak_ptr<Operation>> dependents;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_) return;  // an asynchronous operation may be finished from two threads
    executing_ = false;
    finished_ = true;
    completion = std::move(completion_);
    completion_ = nullptr;
    dependents = dependents_;
  }
  // Wakes every waitUntilFinished() blocked on this operation.
  cv_.notify_all();
  for (auto& weak : dependents) {
    if (auto dependent = weak.lock()) dependent->dependencyChanged();
  }
  // Runs on the finishing thread, after dependents have been told.
  if (completion) completion();
}

// Something this operation's readiness depends on changed: its queue looks again.
void Operation::dependencyChanged() {
  std::shared_ptr<OperationQueue> queue;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue = queue_.lock();
  }
  // Called with no operation lock held, because startReadyOperations() locks the queue and then
  // each slot's operation in turn.
  if (queue) queue->startReadyOperations();
}

// Takes effect once, and never after finish. isReady() reports a cancelled operation as ready, so
// its queue is prompted to start it at once; run() then skips main() and finishes it.
void Operation::cancel() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cancelled_ || finished_) return;
    cancelled_ = true;
  }
  dependencyChanged();
}

bool Operation::isCancelled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cancelled_;
}

bool Operation::isExecuting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return executing_;
}

bool Operation::isFinished() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return finished_;
}

// Cancellation overrides dependencies. The dependency list is copied as shared_ptrs so each
// dependency stays alive while it is checked.
bool Operation::isReady() const {
  std::vector<std::shared_ptr<Operation>> dependencies;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cancelled_) return true;
    dependencies = dependencies_;
  }
  // One operation's lock at a time, so dependency chains never nest locks.
  return std::all_of(dependencies.begin(), dependencies.end(),
                     [](const auto& d) { return d->isFinished(); });
}

// Null or self dependencies fail the assert, and a repeated dependency is ignored. This
// operation's lock is released before the dependency's is taken. weak_from_this() is empty unless
// a shared_ptr owns this operation, and an empty entry is never notified.
void Operation::addDependency(const std::shared_ptr<Operation>& operation) {
  TW_PARAMETER_ASSERT(operation != nullptr && operation.get() != this);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::find(dependencies_.begin(), dependencies_.end(), operation) != dependencies_.end())
      return;
    dependencies_.push_back(operation);
  }
  // A new dependency can only hold this operation back, so its queue need not look again now;
  // the dependency tells it when it finishes.
  std::lock_guard<std::mutex> lock(operation->mutex_);
  operation->dependents_.push_back(weak_from_this());
}

// The dependency's list of dependents is purged of this operation and of any expired entry. The
// queue is then asked to look again, because dropping a dependency can make this operation ready.
void Operation::removeDependency(const std::shared_ptr<Operation>& operation) {
  if (!operation) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find(dependencies_.begin(), dependencies_.end(), operation);
    if (it == dependencies_.end()) return;
    dependencies_.erase(it);
  }
  {
    std::lock_guard<std::mutex> lock(operation->mutex_);
    auto& list = operation->dependents_;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [this](const auto& w) {
                                auto p = w.lock();
                                return !p || p.get() == this;
                              }),
               list.end());
  }
  dependencyChanged();
}

std::vector<std::shared_ptr<Operation>> Operation::dependencies() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dependencies_;
}

void Operation::setCompletionBlock(Block block) {
  std::lock_guard<std::mutex> lock(mutex_);
  completion_ = std::move(block);
}

Block Operation::completionBlock() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return completion_;
}

std::string Operation::name() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return name_;
}

void Operation::setName(std::string name) {
  std::lock_guard<std::mutex> lock(mutex_);
  name_ = std::move(name);
}

// On the main thread, an operation of the main queue runs through DispatchQueue::main(). Blocking
// this thread would starve that work, so the main loop is pumped until the operation has finished.
// Any other case waits on cv_, which finish() signals.
void Operation::waitUntilFinished() {
  std::shared_ptr<OperationQueue> queue;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_) return;
    queue = queue_.lock();
  }
  if (queue && queue->isMain_ && isMainThread()) {
    detail::MainLoopAccess::pumpUntil([this] { return isFinished(); }, std::nullopt);
    return;
  }
  BlockingScope blocking;
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [this] { return finished_; });
}

// ---- BlockOperation -------------------------------------------------------------------------

std::shared_ptr<BlockOperation> BlockOperation::create(Block block) {
  return std::make_shared<BlockOperation>(std::move(block));
}

// A null block is not stored. addExecutionBlock() stores nulls, and main() skips them.
BlockOperation::BlockOperation(Block block) {
  if (block) blocks_.push_back(std::move(block));
}

// The state is checked under the Operation's mutex and the block is appended under blocksMutex_.
// The two are separate locks.
void BlockOperation::addExecutionBlock(Block block) {
  if (isExecuting() || isFinished()) {
    raise(NSInvalidArgumentException,
          "BlockOperation::addExecutionBlock: blocks cannot be added after the operation has "
          "started executing or finished");
  }
  std::lock_guard<std::mutex> lock(blocksMutex_);
  blocks_.push_back(std::move(block));
}

std::vector<Block> BlockOperation::executionBlocks() const {
  std::lock_guard<std::mutex> lock(blocksMutex_);
  return blocks_;
}

// After this swap blocks_ is empty, so executionBlocks() returns nothing once the operation has
// run.
void BlockOperation::main() {
  std::vector<Block> blocks;
  {
    std::lock_guard<std::mutex> lock(blocksMutex_);
    blocks.swap(blocks_);  // released once run, so captures do not outlive the work
  }
  for (auto& block : blocks) {
    if (block) block();
  }
}

// ---- OperationQueue -------------------------------------------------------------------------

OperationQueue::OperationQueue(std::string name, bool isMain)
    : isMain_(isMain), name_(std::move(name)) {
  // The main queue is serial, and setMaxConcurrentOperationCount() keeps it that way.
  if (isMain_) maxConcurrent_ = 1;
}

OperationQueue::~OperationQueue() = default;

std::shared_ptr<OperationQueue> OperationQueue::create(std::string name) {
  // The queue is owned by a shared_ptr from birth, since addOperation() and startReadyOperations()
  // call shared_from_this().
  return std::shared_ptr<OperationQueue>(new OperationQueue(std::move(name), false));
}

std::shared_ptr<OperationQueue> OperationQueue::main() {
  // NoDestructor keeps the main queue alive until process exit, and it is never destroyed.
  static NoDestructor<std::shared_ptr<OperationQueue>> queue(
      std::shared_ptr<OperationQueue>(new OperationQueue("main operation queue", true)));
  return *queue;
}

std::shared_ptr<OperationQueue> OperationQueue::current() {
  if (tlsOperationQueue) return tlsOperationQueue->shared_from_this();
  if (isMainThread()) return main();
  return nullptr;
}

std::string OperationQueue::name() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return name_;
}

void OperationQueue::setName(std::string name) {
  std::lock_guard<std::mutex> lock(mutex_);
  name_ = std::move(name);
}

int OperationQueue::maxConcurrentOperationCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return maxConcurrent_;
}

// The main queue ignores this call. Any negative count becomes DefaultMaxConcurrentOperationCount.
// A count of 0 stops new starts, because running_ >= 0 breaks the scan at once. Raising the limit
// can free slots, so ready operations are started afterwards.
void OperationQueue::setMaxConcurrentOperationCount(int count) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (isMain_) return;
    maxConcurrent_ = count < 0 ? DefaultMaxConcurrentOperationCount : count;
  }
  startReadyOperations();
}

void OperationQueue::setContinuesAfterExceptions(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  continuesAfterExceptions_ = on;
}

bool OperationQueue::continuesAfterExceptions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return continuesAfterExceptions_;
}

bool OperationQueue::isSuspended() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return suspended_;
}

// Suspending only stops new starts; running operations go on. Resuming starts whatever became
// ready meanwhile.
void OperationQueue::setSuspended(bool suspended) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    suspended_ = suspended;
  }
  if (!suspended) startReadyOperations();
}

// The operation is checked and claimed under its own mutex, and the error is raised after that
// lock is released. keepAlive_ keeps the queue alive while it holds slots, even if every caller
// drops it. operationDidFinish() releases it when the last slot goes.
void OperationQueue::addOperation(const std::shared_ptr<Operation>& operation) {
  TW_PARAMETER_ASSERT(operation != nullptr);
  const char* problem = nullptr;
  {
    std::lock_guard<std::mutex> lock(operation->mutex_);
    if (operation->enqueued_)
      problem = "operation is already enqueued on a queue";
    else if (operation->executing_)
      problem = "operation is executing and cannot be enqueued";
    else if (operation->finished_)
      problem = "operation is finished and cannot be enqueued";
    else {
      operation->enqueued_ = true;
      operation->queue_ = weak_from_this();
    }
  }
  if (problem)
    raise(NSInvalidArgumentException, std::string("OperationQueue::addOperation: ") + problem);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    slots_.push_back({operation, false});
    if (!keepAlive_) keepAlive_ = shared_from_this();
  }
  startReadyOperations();
}

void OperationQueue::addOperations(const std::vector<std::shared_ptr<Operation>>& operations,
                                   bool waitUntilFinished) {
  // Operations are all added first and then awaited in order, so they can run while earlier ones
  // are waited for.
  for (const auto& operation : operations) addOperation(operation);
  if (waitUntilFinished) {
    for (const auto& operation : operations) operation->waitUntilFinished();
  }
}

std::shared_ptr<BlockOperation> OperationQueue::addOperationWithBlock(Block block) {
  auto operation = BlockOperation::create(std::move(block));
  addOperation(operation);
  return operation;
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::shared_ptr<Operation>> result;
  result.reserve(slots_.size());
  for (const auto& slot : slots_) result.push_back(slot.operation);
  return result;
}

std::size_t OperationQueue::operationCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return slots_.size();
}

// The snapshot from operations() means cancel(), which reaches startReadyOperations(), never runs
// with the queue mutex held.
void OperationQueue::cancelAllOperations() {
  for (const auto& operation : operations()) operation->cancel();
}

// Uses the same rule as Operation::waitUntilFinished(): the main loop is pumped on the main thread
// for the main queue, and every other case blocks on cv_, which operationDidFinish() signals.
void OperationQueue::waitUntilAllOperationsAreFinished() {
  auto empty = [this] {
    std::lock_guard<std::mutex> lock(mutex_);
    return slots_.empty();
  };
  if (isMain_ && isMainThread()) {
    detail::MainLoopAccess::pumpUntil(empty, std::nullopt);
    return;
  }
  BlockingScope blocking;
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [this] { return slots_.empty(); });
}

// Slots are scanned in insertion order under the queue lock, marking each started one. For
// example, with a limit of 2, running_ at 1 and three ready slots not yet started, only the first
// starts. Dispatch happens after the lock is released. Each task sets the thread's current queue,
// runs the operation, and reports it if it is finished.
void OperationQueue::startReadyOperations() {
  std::vector<std::shared_ptr<Operation>> ready;
  std::string label;
  bool survive = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (suspended_) return;
    const int limit = maxConcurrent_ < 0 ? defaultConcurrency() : maxConcurrent_;
    for (auto& slot : slots_) {
      if (running_ >= limit) break;
      if (slot.started || !slot.operation->isReady()) continue;
      slot.started = true;
      ++running_;
      ready.push_back(slot.operation);
    }
    // Captured by value so the tasks carry their own label after this function returns.
    label = name_.empty() ? "operation queue" : name_;
    survive = continuesAfterExceptions_;
  }
  if (ready.empty()) return;
  auto self = shared_from_this();
  // Operations of the main queue run on the main dispatch queue, one at a time.
  auto target = isMain_ ? DispatchQueue::main() : DispatchQueue::global();
  for (auto& operation : ready) {
    target->async([self, operation, label, survive] {
      OperationQueue* previous = tlsOperationQueue;
      tlsOperationQueue = self.get();
      // When continuesAfterExceptions is on, run() gets the label and finishes an operation whose
      // main() failed. When it is off, it gets nullptr.
      callGuarded(label.c_str(), [&] { operation->run(survive ? &label : nullptr); });
      tlsOperationQueue = previous;
      // An asynchronous operation still running tells the queue itself when it finishes.
      if (operation->isFinished() && operation->claimQueueNotice()) {
        self->operationDidFinish(operation);
      }
    });
  }
}

// Drops the finished operation's slot, frees one running place and starts what can start now.
// release is declared first, so it is destroyed last. If it held the final reference, the queue
// dies only at return, after notify_all() and startReadyOperations() have used this.
void OperationQueue::operationDidFinish(const std::shared_ptr<Operation>& operation) {
  std::shared_ptr<OperationQueue> release;  // dropped last, after we are done with `this`
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(slots_.begin(), slots_.end(),
                           [&](const Slot& s) { return s.operation == operation; });
    if (it != slots_.end()) slots_.erase(it);
    --running_;
    if (slots_.empty()) release = std::move(keepAlive_);
  }
  cv_.notify_all();
  startReadyOperations();
}

}  // namespace tw
