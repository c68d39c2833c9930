/*
 * Tests the task library: tasks are built through completion sources, continuations are chained on
 * them, and then tasks are completed on this thread or on worker threads before the outcome is
 * checked. Lambdas capture counters and flags by reference, so each test reads its results after
 * completion or after joining its threads. Several tests assume they run on the main thread. Those
 * tests call tw::test::pumpMainUntil or RunLoop::main().drain() so that work posted to the main
 * queue runs before they make their checks. Later sections cover aggregation with
 * taskForCompletionOfAllTasks, the null-result and delay extensions, races between threads, and
 * cancellation tokens.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Log.h"
#include "platform/tasks/BFCancellationTokenSource.h"
#include "platform/tasks/BFExecutor.h"
#include "platform/tasks/BFTask.h"
#include "platform/tasks/BFTaskCompletionSource.h"
#include "platform/testsupport/TestSupport.h"

namespace {

// Every error made here is in the "test" domain, so a test can match errors by their code or by
// pointer identity.
tw::ErrorPtr makeError(std::int64_t code) { return tw::Error::make("test", code); }

// ----- completing a task once

TEST(TaskCompletion, FirstCompletionWinsAndLaterTrySetsAreIgnored) {
  BFTaskCompletionSource source;
  EXPECT_FALSE(source.task()->isCompleted());
  // Only the first try-setter returns true. Every later try-setter of any kind returns false and
  // leaves the outcome at 7.
  EXPECT_TRUE(source.trySetResult(7));
  EXPECT_FALSE(source.trySetResult(8));
  EXPECT_FALSE(source.trySetError(makeError(1)));
  EXPECT_FALSE(source.trySetCancelled());
  const auto& task = source.task();
  EXPECT_TRUE(task->isCompleted());
  EXPECT_FALSE(task->isFaulted());
  EXPECT_FALSE(task->isCancelled());
  EXPECT_EQ(task->result(), tw::Value(7));
  EXPECT_EQ(task->error(), nullptr);
}

TEST(TaskCompletion, SetAfterCompletionRaisesInternalInconsistency) {
  BFTaskCompletionSource source;
  source.setError(makeError(3));
  try {
    // Unlike the try-setters, the plain setters and cancel() raise an exception once the task has
    // finished. The first outcome (error code 3) stays in place.
    source.setResult(1);
    FAIL() << "no exception";
  } catch (const tw::Exception& e) {
    EXPECT_EQ(e.name(), tw::NSInternalInconsistencyException);
  }
  EXPECT_THROW(source.cancel(), tw::Exception);
  EXPECT_TRUE(source.task()->isFaulted());
  EXPECT_EQ(source.task()->error()->code(), 3);
}

// ----- continuations

TEST(TaskContinuation, RunsOnCompletionOrAtOnceWhenAlreadyFinished) {
  BFTaskCompletionSource source;
  int runs = 0;
  // The block is registered while the source is still pending, so runs stays 0 until setResult.
  // setResult then runs the block before returning, and the result is 21 * 2 = 42.
  auto next = source.task()->continueWithBlock([&](const BFTaskPtr& t) {
    ++runs;
    return tw::Value(t->result().integerValue() * 2);
  });
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(next->isCompleted());
  source.setResult(21);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(next->result(), tw::Value(42));

  // A block added to a task that has already finished runs at once. A block that returns nothing
  // gives a null result.
  auto late = source.task()->continueWithBlock([&](const BFTaskPtr&) { ++runs; });
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(late->isCompleted());
  EXPECT_TRUE(late->result().isNull());
}

TEST(TaskContinuation, ReturnedTaskIsFollowedToItsOutcome) {
  BFTaskCompletionSource first;
  BFTaskCompletionSource inner;
  // The first block returns inner's task. The chained task waits for inner to finish, so the
  // second block sees "done" and produces "done!".
  auto chained = first.task()
                     ->continueWithBlock([&](const BFTaskPtr&) { return inner.task(); })
                     ->continueWithBlock([](const BFTaskPtr& t) {
                       return tw::Value(t->result().description() + "!");
                     });
  first.setResult(1);
  EXPECT_FALSE(chained->isCompleted()) << "must wait for the returned task";
  inner.setResult("done");
  EXPECT_EQ(chained->result(), tw::Value("done!"));

  // Errors and cancellation of a followed task arrive unchanged.
  auto error = makeError(9);
  auto failed = BFTask::voidTask()->continueWithBlock(
      [&](const BFTaskPtr&) { return BFTask::taskWithError(error); });
  EXPECT_EQ(failed->error(), error);
  auto cancelled = BFTask::voidTask()->continueWithBlock(
      [](const BFTaskPtr&) { return BFTask::cancelledTask(); });
  EXPECT_TRUE(cancelled->isCancelled());
  // A null task returned counts as a null result.
  auto none = BFTask::voidTask()->continueWithBlock([](const BFTaskPtr&) { return BFTaskPtr(); });
  EXPECT_TRUE(none->isCompleted());
  EXPECT_FALSE(none->isFaulted());
}

TEST(TaskContinuation, SuccessBlockIsSkippedAndErrorOrCancellationPassesUnchanged) {
  auto error = makeError(11);
  int runs = 0;
  auto afterError = BFTask::taskWithError(error)->continueWithSuccessBlock([&](const BFTaskPtr&) {
    ++runs;
    return tw::Value(1);
  });
  auto afterCancel = BFTask::cancelledTask()->continueWithSuccessBlock([&](const BFTaskPtr&) {
    ++runs;
    return tw::Value(1);
  });
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(afterError->error(), error);
  EXPECT_TRUE(afterCancel->isCancelled());
  EXPECT_FALSE(afterCancel->isFaulted());

  // Further down a chain the failure still arrives untouched, and a plain block still runs.
  bool sawError = false;
  // The skipped success block passes the same error pointer along, so the plain block can compare
  // it with == and still runs.
  afterError->continueWithSuccessBlock([&](const BFTaskPtr&) { ++runs; })
      ->continueWithBlock([&](const BFTaskPtr& t) { sawError = t->error() == error; });
  EXPECT_TRUE(sawError);
  EXPECT_EQ(runs, 0);

  auto ok = BFTask::taskWithResult(2)->continueWithSuccessBlock(
      [&](const BFTaskPtr& t) { return tw::Value(t->result().integerValue() + 1); });
  EXPECT_EQ(ok->result(), tw::Value(3));
}

TEST(TaskContinuation, LongChainsCompleteOnTheCompletingThreadWithoutDeepRecursion) {
  BFTaskCompletionSource source;
  BFTaskPtr tail = source.task();
  const auto self = std::this_thread::get_id();
  std::atomic<int> offThread{0};
  // Each of the 20000 continuations completes the next one from inside the completing thread. The
  // default executor's depth bound keeps the stack shallow, and the final result is 0 + 20000.
  constexpr int kLength = 20000;
  for (int i = 0; i < kLength; ++i) {
    tail = tail->continueWithBlock([&](const BFTaskPtr& t) {
      if (std::this_thread::get_id() != self) ++offThread;
      return tw::Value(t->result().integerValue() + 1);
    });
  }
  source.setResult(0);
  ASSERT_TRUE(tail->isCompleted());
  EXPECT_EQ(tail->result(), tw::Value(kLength));
  EXPECT_EQ(offThread.load(), 0);
}

TEST(TaskContinuationDeathTest, ExceptionEscapingABlockTerminates) {
  // The "threadsafe" style re-runs the test binary in the child process, which is needed because
  // this process already has other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        tw::setLogHook(
            [](tw::LogLevel, std::string_view line) {
              // The hook copies each log line to stderr, so EXPECT_DEATH can match the exception's
              // message there. The exception escapes the continuation, and the process is expected
              // to end.
              std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
            },
            true);
        BFTask::voidTask()->continueWithBlock([](const BFTaskPtr&) -> tw::Value {
          tw::raise(tw::NSGenericException, "boom in continuation");
        });
      },
      "boom in continuation");
}

// ----- executors

TEST(TaskExecutors, MainThreadExecutorRunsInlineOnMainAndHopsFromOtherThreads) {
  // This is a precondition: the inline half of the test only holds when the calling thread is the
  // main thread.
  ASSERT_TRUE(tw::isMainThread());
  bool inlineRan = false;
  BFTask::voidTask()->continueWithExecutor(BFExecutor::mainThreadExecutor(),
                                           [&](const BFTaskPtr&) { inlineRan = true; });
  EXPECT_TRUE(inlineRan);

  auto source = BFTaskCompletionSource::taskCompletionSource();
  std::atomic<bool> ranOnMain{false};
  std::atomic<bool> ran{false};
  std::thread::id completer;
  auto next = source->task()->continueWithExecutor(BFExecutor::mainThreadExecutor(),
                                                   [&](const BFTaskPtr& t) {
                                                     ranOnMain = tw::isMainThread();
                                                     ran = true;
                                                     return t->result();
                                                   });
  // Completion happens off the main thread, so the main-thread executor posts the block to the
  // main queue instead of running it. That is why ran is still false after join.
  std::thread worker([&] {
    completer = std::this_thread::get_id();
    source->setResult("from worker");
  });
  worker.join();
  EXPECT_FALSE(ran.load()) << "must wait for the main queue";
  // The main queue is pumped until the continuation completes next. The test fails if that never
  // happens.
  ASSERT_TRUE(tw::test::pumpMainUntil([&] { return next->isCompleted(); }));
  EXPECT_TRUE(ranOnMain.load());
  EXPECT_EQ(next->result(), tw::Value("from worker"));
}

TEST(TaskExecutors, DefaultExecutorRunsOnTheCompletingThread) {
  auto source = BFTaskCompletionSource::taskCompletionSource();
  std::thread::id ranOn;
  auto next = source->task()->continueWithBlock(
      [&](const BFTaskPtr&) { ranOn = std::this_thread::get_id(); });
  std::thread::id workerId;
  std::thread worker([&] {
    workerId = std::this_thread::get_id();
    source->setResult(1);
  });
  worker.join();
  EXPECT_TRUE(next->isCompleted());
  EXPECT_EQ(ranOn, workerId);
}

// Each block starts the next through the default executor, as continuations completing each
// other do. A block is either nested in the one that started it, or, past the depth bound, waits
// until nothing of the chain is open on the thread any more; every block runs once, in order,
// before the outermost call returns, and the stack stays far shallower than the chain.
TEST(TaskExecutors, ADeepInlineChainWaitsForTheOutermostBlockAndKeepsItsOrder) {
  // Tracing with kMaxInlineDepth = 32: step(k) runs nested at depth k + 1 until step(31), at depth
  // 32, queues step(32). step(32) then runs from the outermost frame at depth 1, and the pattern
  // repeats.
  constexpr int kLength = 200;
  struct Entry {
    int depth;                // blocks of the chain open on the thread, this one included
    bool startedByOpenBlock;  // the block that started it had not returned yet
  };
  std::vector<Entry> entries;
  std::vector<bool> open(kLength, false);
  int depth = 0;
  std::function<void(int)> step = [&](int i) {
    // The depth is raised before it is recorded, so each block counts itself. startedByOpenBlock
    // is true only if the previous step had not yet cleared its open flag.
    entries.push_back({++depth, i > 0 && open[static_cast<std::size_t>(i - 1)]});
    open[static_cast<std::size_t>(i)] = true;
    // This is the nested call. If it is within the depth bound, step(i + 1) finishes before this
    // line returns. Past the bound it only queues, and open[i] is cleared before step(i + 1)
    // starts.
    if (i + 1 < kLength) BFExecutor::defaultExecutor()->execute([&step, i] { step(i + 1); });
    open[static_cast<std::size_t>(i)] = false;
    --depth;
  };
  BFExecutor::defaultExecutor()->execute([&step] { step(0); });

  ASSERT_EQ(entries.size(), static_cast<std::size_t>(kLength)) << "every block ran, once";
  EXPECT_EQ(depth, 0);
  int deepest = 0, waited = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    deepest = std::max(deepest, e.depth);
    // A block counts as nested when its starter was still open and it sits exactly one level
    // deeper than the previous entry. Any other block must have waited, and so must have run at
    // depth 1.
    if (i == 0 || (e.startedByOpenBlock && e.depth == entries[i - 1].depth + 1)) continue;
    ++waited;
    EXPECT_EQ(e.depth, 1) << "block " << i << " ran inside another block of the chain";
  }
  EXPECT_GT(waited, 0) << "the chain was never flattened";
  // By the trace above, the deepest entry is 32, which is well below 200 / 4 = 50.
  EXPECT_LT(deepest, kLength / 4);
}

TEST(TaskExecutors, QueueExecutorRunsOnTheQueue) {
  auto queue = tw::DispatchQueue::createSerial("tasks.test.queue");
  std::atomic<bool> onQueue{false};
  auto next = BFTask::voidTask()->continueWithExecutor(
      BFExecutor::executorWithDispatchQueue(queue),
      [&](const BFTaskPtr&) { onQueue = queue->isCurrent(); });
  next->waitUntilFinished();
  EXPECT_TRUE(onQueue.load());
}

TEST(TaskExecutors, SuccessBlockSkipStillPassesThroughTheExecutor) {
  auto source = BFTaskCompletionSource::taskCompletionSource();
  std::atomic<bool> laterOnMain{false};
  // The success block is skipped because the source fails, but the skip still goes through the
  // main-thread executor. The later default-executor block is completed from there, so it runs on
  // main.
  auto after = source->task()
                   ->continueWithExecutorWithSuccessBlock(BFExecutor::mainThreadExecutor(),
                                                          [](const BFTaskPtr&) {})
                   ->continueWithBlock([&](const BFTaskPtr&) { laterOnMain = tw::isMainThread(); });
  std::thread worker([&] { source->setError(makeError(1)); });
  worker.join();
  ASSERT_TRUE(tw::test::pumpMainUntil([&] { return after->isCompleted(); }));
  EXPECT_TRUE(laterOnMain.load());
}

// ----- completion of all

TEST(TaskCompletionOfAll, FinishesOnlyWhenEveryTaskHasFinished) {
  BFTaskCompletionSource a, b;
  // voidTask has already finished, so all waits only for a and b. The combined result is null
  // whatever the inputs returned.
  auto all = BFTask::taskForCompletionOfAllTasks({a.task(), b.task(), BFTask::voidTask()});
  a.setResult(1);
  EXPECT_FALSE(all->isCompleted());
  b.setResult(2);
  ASSERT_TRUE(all->isCompleted());
  EXPECT_FALSE(all->isFaulted());
  EXPECT_FALSE(all->isCancelled());
  EXPECT_TRUE(all->result().isNull());

  // An empty list gives a task that has already finished.
  EXPECT_TRUE(BFTask::taskForCompletionOfAllTasks({})->isCompleted());
}

TEST(TaskCompletionOfAll, OneFailureGivesThatErrorEvenBesideACancellation) {
  BFTaskCompletionSource a, b, c;
  auto all = BFTask::taskForCompletionOfAllTasks({a.task(), b.task(), c.task()});
  auto error = makeError(42);
  b.setError(error);
  a.cancel();
  // The outcome is already decided by b's error, yet all still waits for c to finish.
  EXPECT_FALSE(all->isCompleted());
  c.setResult(3);
  // An error wins over a cancellation, and a single error is passed through as it is rather than
  // being wrapped.
  ASSERT_TRUE(all->isFaulted());
  EXPECT_FALSE(all->isCancelled());
  EXPECT_EQ(all->error(), error);
}

TEST(TaskCompletionOfAll, SeveralFailuresAreListedInTaskOrder) {
  BFTaskCompletionSource a, b, c;
  auto all = BFTask::taskForCompletionOfAllTasks({a.task(), b.task(), c.task()});
  // c fails before a does, but the list is in task order, so a's error comes first. Each listed
  // entry exposes domain, code and userInfo as keys.
  c.setError(tw::Error::make("third", 3));
  a.setError(tw::Error::make("first", 1, tw::Dictionary{{"k", "v"}}));
  b.setResult(2);
  ASSERT_TRUE(all->isFaulted());
  auto error = all->error();
  EXPECT_EQ(error->domain(), BFTaskErrorDomain);
  EXPECT_EQ(error->domain(), "bolts");
  EXPECT_EQ(error->code(), BFTaskMultipleErrorsError);
  const tw::Value listed = error->userInfo().at(BFTaskMultipleErrorsUserInfoKey);
  ASSERT_EQ(listed.count(), 2u);
  EXPECT_EQ(listed.at(0)["domain"], tw::Value("first"));
  EXPECT_EQ(listed.at(0)["code"], tw::Value(1));
  EXPECT_EQ(listed.at(0)["userInfo"]["k"], tw::Value("v"));
  EXPECT_EQ(listed.at(1)["domain"], tw::Value("third"));
}

TEST(TaskCompletionOfAll, CancellationWithoutFailureGivesACancelledTask) {
  BFTaskCompletionSource a, b;
  auto all = BFTask::taskForCompletionOfAllTasks({a.task(), b.task()});
  a.cancel();
  b.setResult(1);
  // A cancellation with no error among the tasks makes all cancelled rather than faulted.
  EXPECT_TRUE(all->isCancelled());
  EXPECT_FALSE(all->isFaulted());
}

// ----- the system's extensions

TEST(TaskExtensions, ResultChecks) {
  EXPECT_TRUE(BFTask::taskWithResult(1)->isResultOk());
  EXPECT_TRUE(BFTask::taskWithResult(1)->isResultNonNull());
  EXPECT_TRUE(BFTask::voidTask()->isResultOk());
  EXPECT_FALSE(BFTask::voidTask()->isResultNonNull());
  // Among these tasks, isResultOk is false only for the faulted ones. isResultNonNull is true only
  // for a task with a non-null result.
  EXPECT_TRUE(BFTask::cancelledTask()->isResultOk()) << "a cancelled task counts as OK";
  EXPECT_FALSE(BFTask::cancelledTask()->isResultNonNull());
  EXPECT_FALSE(BFTask::taskWithError(makeError(1))->isResultOk());
  EXPECT_FALSE(BFTask::taskWithError(makeError(1))->isResultNonNull());
}

TEST(TaskExtensions, FaultForNullResultFailsNullAndCancelledTasksOnly) {
  for (const BFTaskPtr& task : {BFTask::cancelledTask(), BFTask::voidTask()}) {
    // Both a cancelled task and a null result turn into a new faulted task, with an empty userInfo
    // and the code checked here as a literal.
    auto faulted = task->faultForNullResult();
    ASSERT_TRUE(faulted->isFaulted());
    EXPECT_EQ(faulted->error()->domain(), BFTaskErrorDomain);
    EXPECT_EQ(faulted->error()->code(), 71084192);
    EXPECT_TRUE(faulted->error()->userInfo().empty());
    EXPECT_FALSE(faulted->isCancelled());
  }
  auto kept = BFTask::taskWithResult("value")->faultForNullResult();
  EXPECT_EQ(kept->result(), tw::Value("value"));
  auto error = makeError(4);
  // An existing error passes through unchanged, with the same pointer.
  EXPECT_EQ(BFTask::taskWithError(error)->faultForNullResult()->error(), error);

  // On a pending task it waits for the outcome.
  BFTaskCompletionSource later;
  auto pending = later.task()->faultForNullResult();
  EXPECT_FALSE(pending->isCompleted());
  // The pending task stays open until the source finishes. Cancelling the source then makes it
  // faulted with the null-result code.
  later.trySetCancelled();
  EXPECT_EQ(pending->error()->code(), BFTaskNullResultError);
}

TEST(TaskExtensions, ZeroDelayCompletesOnALaterTurnOfTheMainQueue) {
  // This first drain clears work posted by earlier tests, so the second drain only runs what
  // taskForDelay posted.
  tw::RunLoop::main().drain();
  auto task = BFTask::taskForDelay(0);
  EXPECT_FALSE(task->isCompleted());
  bool ranOnMain = false;
  // The block is registered before completion. The task completes on main during the drain, and
  // the default executor runs the block on that same thread.
  task->continueWithBlock([&](const BFTaskPtr&) { ranOnMain = tw::isMainThread(); });
  tw::RunLoop::main().drain();
  EXPECT_TRUE(task->isCompleted());
  EXPECT_TRUE(task->result().isNull());
  EXPECT_TRUE(ranOnMain);
}

TEST(TaskExtensions, DelayFollowsTheVirtualClock) {
  tw::VirtualClock clock;
  auto task = BFTask::taskForDelay(2.5);
  auto shortOne = BFTask::taskForDelay(0.000000001);
  // After 2.4 seconds the 1 ns delay has passed but 2.5 seconds has not. Advancing 0.2 more brings
  // the clock to 2.6, which passes 2.5.
  clock.advance(2.4);
  tw::RunLoop::main().drain();
  EXPECT_TRUE(shortOne->isCompleted());
  EXPECT_FALSE(task->isCompleted());
  clock.advance(0.2);
  tw::RunLoop::main().drain();
  EXPECT_TRUE(task->isCompleted());
}

// ----- threads

TEST(TaskThreads, CompletingFromManyThreadsHasExactlyOneWinnerAndRunsEachContinuationOnce) {
  for (int round = 0; round < 20; ++round) {
    auto source = BFTaskCompletionSource::taskCompletionSource();
    std::atomic<int> winners{0};
    std::atomic<int> continuationRuns{0};
    std::vector<BFTaskPtr> continuations;
    std::mutex continuationsMutex;
    std::vector<std::thread> threads;
    threads.reserve(8);
    // Threads 0, 2, 4 and 6 register the 4 continuations. By i % 3, threads 0, 3 and 6 try a
    // result, threads 1, 4 and 7 try an error, and threads 2 and 5 try a cancel.
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        // Half register continuations while the others race to complete.
        if (i % 2 == 0) {
          auto c = source->task()->continueWithBlock([&](const BFTaskPtr&) { ++continuationRuns; });
          std::lock_guard lock(continuationsMutex);
          continuations.push_back(c);
        }
        bool won = (i % 3 == 0)   ? source->trySetResult(i)
                   : (i % 3 == 1) ? source->trySetError(makeError(i))
                                  : source->trySetCancelled();
        if (won) ++winners;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(winners.load(), 1);
    // Each continuation runs exactly once, whether it was registered before or after the winning
    // completion.
    EXPECT_EQ(continuationRuns.load(), 4);
    for (const auto& c : continuations) EXPECT_TRUE(c->isCompleted());
  }
}

TEST(TaskThreads, CompletionOfAllGathersTasksFinishedOnManyThreads) {
  constexpr int kTasks = 64;
  std::vector<std::shared_ptr<BFTaskCompletionSource>> sources;
  std::vector<BFTaskPtr> tasks;
  for (int i = 0; i < kTasks; ++i) {
    sources.push_back(BFTaskCompletionSource::taskCompletionSource());
    tasks.push_back(sources.back()->task());
  }
  auto all = BFTask::taskForCompletionOfAllTasks(tasks);
  std::vector<std::thread> threads;
  threads.reserve(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Thread t handles tasks t, t + 8, and so on. Task 17 fails on thread 1 and task 40 fails on
      // thread 0, so the order in which they fail depends on timing.
      for (int i = t; i < kTasks; i += 8) {
        if (i == 17 || i == 40) {
          sources[i]->setError(makeError(i));
        } else {
          sources[i]->setResult(i);
        }
      }
    });
  }
  all->waitUntilFinished();
  for (auto& t : threads) t.join();
  ASSERT_TRUE(all->isFaulted());
  EXPECT_EQ(all->error()->code(), BFTaskMultipleErrorsError);
  const tw::Value listed = all->error()->userInfo().at(BFTaskMultipleErrorsUserInfoKey);
  ASSERT_EQ(listed.count(), 2u);
  // The list is in task order, so 17 comes before 40 whichever thread finished first.
  EXPECT_EQ(listed.at(0)["code"], tw::Value(17));
  EXPECT_EQ(listed.at(1)["code"], tw::Value(40));
}

TEST(TaskThreads, WaitUntilFinishedReturnsOnceAnotherThreadCompletes) {
  auto source = BFTaskCompletionSource::taskCompletionSource();
  // The worker holds its own copy of the shared_ptr, so the source stays alive while the main
  // thread blocks in waitUntilFinished.
  std::thread worker([source] { source->setResult("late"); });
  source->task()->waitUntilFinished();
  worker.join();
  EXPECT_EQ(source->task()->result(), tw::Value("late"));
}

// ----- cancellation tokens

TEST(TaskCancellation, TokenSeesTheSourcesRequest) {
  auto source = BFCancellationTokenSource::cancellationTokenSource();
  auto token = source->token();
  EXPECT_FALSE(token->isCancellationRequested());
  source->cancel();
  // Cancelling a second time changes nothing visible. Both the token and the source report the
  // request.
  source->cancel();
  EXPECT_TRUE(token->isCancellationRequested());
  EXPECT_TRUE(source->isCancellationRequested());
}

}  // namespace
