// The action executor against a real store, real controls and the virtual clock, with the
// platform services replaced by recording fakes in an activated test assembly: which method each
// kind of action reaches (stored, built for a test, or behind a proxy), what the notifications
// and messages carry, how links drive other time objects, how a repeat restarts its timer, and
// that deleted targets and deleted repeats do nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Source/Actions/BTActionExecutorService.h"
#include "core/Source/Model/BTActionBuilder.h"
#include "core/Source/Model/BTActionObjectUtil.h"
#include "core/Source/Model/BTActionTrigger.h"
#include "core/Source/Model/BTAppOperationAction.h"
#include "core/Source/Model/BTCustomMessageAction.h"
#include "core/Source/Model/BTDisplayAlertAction.h"
#include "core/Source/Model/BTFileOperationAction.h"
#include "core/Source/Model/BTFlashScreenAction.h"
#include "core/Source/Model/BTLinkTimeObjectAction.h"
#include "core/Source/Model/BTManagedObjectFactory.h"
#include "core/Source/Model/BTRepeatAction.h"
#include "core/Source/Model/BTStateTrigger.h"
#include "core/Source/Model/BTSystemEventAction.h"
#include "core/Source/Model/BTTestActionObject.h"
#include "core/Source/Model/BTTimeSetting.h"
#include "core/Source/Model/BTTimeTrigger.h"
#include "core/Source/Model/BTTimer.h"
#include "core/Source/PlatformServices/BTAlertPresenter.h"
#include "core/Source/PlatformServices/BTNotificationService.h"
#include "core/Source/PlatformServices/BTSpeechService.h"
#include "core/Source/Services/BTCoreDataService.h"
#include "core/Source/Timing/BTTimingController.h"
#include "core/Source/Timing/BTUpdater.h"
#include "core/testsupport/CoreStoreTest.h"
#include "core/testsupport/TestTimeObjects.h"
#include "platform/desktop/UserNotification.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/inject/TyphoonAssembly.h"
#include "platform/inject/TyphoonComponentFactory.h"
#include "platform/testsupport/TestSupport.h"

namespace {

using tw::test::makeTimer;

// A signal over an object's key path leaves one inert registration on it for the object's life
// (its dealloc watch); an observation that has ended counts only that.
constexpr std::size_t kDeallocSentinel = 1;

// What the speech service and the alert presenter were asked, in order.
using Journal = std::vector<std::string>;

// Keeps each notification handed to deliverNotification, in order, so a test can read back its
// title, subtitle, message, identifier and sound; its other members do nothing and return nothing.
class FakeNotificationService : public tw::Object, public BTNotificationService {
 public:
  void deliverNotification(const std::shared_ptr<BTNotification>& n) override {
    delivered.push_back(n);
  }
  void scheduleNotification(const std::shared_ptr<BTNotification>&) override {}
  void removeScheduledNotification(const std::shared_ptr<BTNotification>&) override {}
  std::shared_ptr<tw::UserNotification> scheduledNotificationWithIdentifier(
      const std::string&) const override {
    return nullptr;
  }
  std::vector<std::shared_ptr<tw::UserNotification>> deliveredNotifications() const override {
    return {};
  }
  std::vector<std::shared_ptr<tw::UserNotification>> schedulesNotifications() const override {
    return {};
  }
  // Filled only by deliverNotification; the fixture's delivered() reads it, and its size counts
  // how many alert actions reached the service.
  std::vector<std::shared_ptr<BTNotification>> delivered;
};

// Writes "speak " plus the text into the journal it shares with FakeAlertPresenter, so one list
// shows whether the speech came before the alert.
class FakeSpeechService : public tw::Object, public BTSpeechService {
 public:
  explicit FakeSpeechService(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  BFTaskPtr startSpeakingText(const std::string& text) override {
    journal_->push_back("speak " + text);
    // An already finished task: the executor does not wait on it and goes straight on to the
    // alert.
    return BFTask::voidTask();
  }
  void stopSpeakingAtBoundary(unsigned) override {}
  bool isSpeaking() const override { return false; }

 private:
  std::shared_ptr<Journal> journal_;
};

// Logs each alert as "alert <title>: <message>" in the shared journal, with "(null)" for a missing
// part, and keeps the alert itself so a test can check its style and buttons; a message "Hello" on
// timer "Tea" logs "alert Tea: Hello".
class FakeAlertPresenter : public tw::Object, public BTAlertPresenter {
 public:
  explicit FakeAlertPresenter(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  void presentAlert(const std::shared_ptr<BTAlert>& alert) override {
    journal_->push_back("alert " + alert->title().value_or("(null)") + ": " +
                        alert->message().value_or("(null)"));
    presented.push_back(alert);
  }
  void presentActionSheet(const std::shared_ptr<BTAlert>&, const tw::ui::WindowRef&) override {}
  std::vector<std::shared_ptr<BTAlert>> presented;

 private:
  std::shared_ptr<Journal> journal_;
};

// Hands out the fakes and the test's timing controller; a service left null has no definition.
class ExecutorTestAssembly : public TyphoonAssembly {
 public:
  // activate sets these before activated() is called; a field left null makes its definition below
  // come out null, and the executor's lookup of that service then fails and logs.
  std::shared_ptr<FakeNotificationService> notifications;
  std::shared_ptr<FakeSpeechService> speech;
  std::shared_ptr<FakeAlertPresenter> alerts;
  std::shared_ptr<BTTimingController> controller;

  virtual std::shared_ptr<TyphoonDefinition> notificationService() {
    return define(__func__, [this] { return handOut(notifications); });
  }
  virtual std::shared_ptr<TyphoonDefinition> speechService() {
    return define(__func__, [this] { return handOut(speech); });
  }
  virtual std::shared_ptr<TyphoonDefinition> alertPresenter() {
    return define(__func__, [this] { return handOut(alerts); });
  }
  virtual std::shared_ptr<TyphoonDefinition> timingController() {
    return define(__func__, [this] { return handOut(controller); });
  }

 protected:
  // Calls each definition method once so all four are collected when the assembly is activated.
  void collectDefinitions() override {
    notificationService();
    speechService();
    alertPresenter();
    timingController();
  }

 private:
  // The factory lambda hands back the one captured instance on every lookup, so the executor talks
  // to the very fake the test inspects; a null component yields no definition at all.
  template <class C>
  static std::shared_ptr<TyphoonDefinition> handOut(const std::shared_ptr<C>& component) {
    if (!component) return nullptr;
    return TyphoonDefinition::withFactory<C>(
        [component](const TyphoonDefinition::Arguments&) { return component; });
  }
};

// The service under test, keeping every task it handed out so the test can wait for the hops.
class TestExecutor : public BTActionExecutorService {
 public:
  // Every call made through this executor is recorded here before the task is returned, so settle
  // can tell whether all of them have been queued.
  BFTaskPtr executeAction(const std::shared_ptr<BTActionObjectProtocol>& action) override {
    auto task = BTActionExecutorService::executeAction(action);
    tasks.push_back(task);
    return task;
  }
  // The base executeAction sets each task's result before returning it, so this is already true
  // when the calls return; the drain in settle is what actually runs the queued blocks.
  bool allQueued() const {
    for (const auto& t : tasks)
      if (!t->isCompleted()) return false;
    return true;
  }
  std::vector<BFTaskPtr> tasks;
};

// Names the method each action reaches.
class KindRecorder : public BTActionExecutorService {
 public:
  // Each override only records a name, so a test sees which per-kind method performAction picked,
  // and that just one was picked.
  void executeDisplayAlertAction(const std::shared_ptr<BTDisplayAlertActionProtocol>&) override {
    kinds.push_back("alert");
  }
  void executeCustomMessageAction(const std::shared_ptr<BTCustomMessageActionProtocol>&) override {
    kinds.push_back("message");
  }
  void executeFlashScreenAction(const std::shared_ptr<BTFlashScreenActionProtocol>&) override {
    kinds.push_back("flash");
  }
  void executeLinkTimeObjectAction(
      const std::shared_ptr<BTLinkTimeObjectActionProtocol>&) override {
    kinds.push_back("link");
  }
  void executeRepeatAction(const std::shared_ptr<BTRepeatActionProtocol>&) override {
    kinds.push_back("repeat");
  }
  void executeSystemEventAction(const std::shared_ptr<BTSystemEventActionProtocol>&) override {
    kinds.push_back("system");
  }
  void executeFileOperationAction(const std::shared_ptr<BTFileOperationActionProtocol>&) override {
    kinds.push_back("file");
  }
  void executeAppOperationAction(const std::shared_ptr<BTAppOperationActionProtocol>&) override {
    kinds.push_back("app");
  }
  std::vector<std::string> kinds;
};

// The editor's builder, and the unstored action of one kind it hands to Test.
std::shared_ptr<BTActionBuilder> makeBuilder() {
  // A builder with no time object; tests that need one set it afterwards.
  return BTActionBuilder::builderWithTimeObject(nullptr);
}
// The object the builder makes for the named type; tests rely on it exposing only that kind, which
// is why each proxied case reaches its own method while the builder itself lands on "alert".
std::shared_ptr<BTActionObjectProtocol> proxyOf(const std::shared_ptr<BTActionBuilder>& builder,
                                                const char* type) {
  return builder->buildGenericActionObjectOfType(type);
}

class ActionExecutorTest : public tw::test::CoreStoreTest {
 protected:
  // The virtual clock starts here; the repeat test measures what it hears as seconds since this
  // value.
  static constexpr double kStart = 1'700'000'000.0;

  // Drains leftover main-queue work and clears the default factory before the store comes up, so
  // nothing from an earlier test runs inside this one; the controller gets executor_, and the
  // assembly is activated last so its controller field is already set.
  void SetUp() override {
    tw::RunLoop::main().drain();
    TyphoonComponentFactory::clearDefaultFactory();
    CoreStoreTest::SetUp();
    updater_ = std::make_shared<BTUpdater>();
    controller_ = std::make_shared<BTTimingController>(updater_, executor_);
    activate(/*withSpeech=*/true);
  }
  // Lets queued actions run, then moves the clock 5 s and drains, so timer work still pending
  // fires while the factory and controller exist; only then are the factory, controller and
  // updater dropped, before the store itself.
  void TearDown() override {
    settle();
    clock_.advance(5.0);
    tw::RunLoop::main().drain();
    TyphoonComponentFactory::clearDefaultFactory();
    controller_.reset();
    updater_.reset();
    CoreStoreTest::TearDown();
  }

  // A fresh assembly over the fixture's fakes, activated so the executor finds it; with withSpeech
  // false the speech field stays null, so the executor logs and skips speaking.
  void activate(bool withSpeech) {
    auto assembly = TyphoonAssembly::assembly<ExecutorTestAssembly>();
    assembly->notifications = notifications_;
    if (withSpeech) assembly->speech = std::make_shared<FakeSpeechService>(journal_);
    assembly->alerts = alerts_;
    assembly->controller = controller_;
    assembly->activated();
  }

  // Lets every queued action hop onto the main queue and run there.
  void settle() {
    // Fails the test if the tasks never all complete; the drain afterwards runs the blocks
    // executeAction put on the main queue.
    ASSERT_TRUE(tw::test::pumpMainUntil([&] { return executor_->allQueued(); }));
    tw::RunLoop::main().drain();
  }
  // One action from start to finish: queued, then run on the main loop before returning, so its
  // effects can be checked on the next line.
  void run(const std::shared_ptr<BTActionObjectProtocol>& action) {
    executor_->executeAction(action);
    settle();
  }
  // Moves the clock, lets the tick scheduler serve what came due, then runs the updates and the
  // actions they fired.
  void step(double seconds) {
    // The clock moves first; the pump then waits until the updater's two tick counters agree, the
    // drain runs the updates, and settle runs any action those updates fired through executor_.
    clock_.advance(seconds);
    ASSERT_TRUE(tw::test::pumpMainUntil(
        [&] { return updater_->servedTicks() == updater_->updateTicks(); }));
    tw::RunLoop::main().drain();
    settle();
  }
  void stepFor(double seconds) {
    // Steps of 0.25 s, exact in binary so the sum never drifts: stepFor(9) makes 36 steps,
    // stepFor(3) makes 12, and a length that is no multiple rounds up, so 1.1 makes 5.
    for (double done = 0; done < seconds; done += 0.25) step(0.25);
  }

  // A stored, enabled action of kind A on owner, with a state trigger that by default fires on
  // Running to Finished; the repeat tests pass the same pair explicitly.
  template <class A>
  std::shared_ptr<A> addAction(const std::shared_ptr<BTTimeObject>& owner,
                               std::int64_t from = tw::kTimingStateRunning,
                               std::int64_t to = tw::kTimingStateFinished) {
    auto trigger = BTActionTrigger::actionTrigger<BTStateTrigger>();
    trigger->setStateFrom(from);
    trigger->setStateTo(to);
    auto action = BTActionObject::actionObject<A>();
    action->setEnabled(true);
    action->setTrigger(trigger);
    action->setTimeObject(owner);
    return action;
  }
  std::shared_ptr<BTTimeObjectControlViewModel> controlFor(const std::shared_ptr<BTTimer>& t) {
    return controller_->timingControlForTimingObject(t);
  }
  const std::vector<std::shared_ptr<BTNotification>>& delivered() const {
    return notifications_->delivered;
  }

  tw::VirtualClock clock_{kStart};
  // Members are built in declaration order: journal_ exists before alerts_ takes it, and executor_
  // exists before SetUp hands it to the controller.
  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
  std::shared_ptr<FakeNotificationService> notifications_ =
      std::make_shared<FakeNotificationService>();
  std::shared_ptr<FakeAlertPresenter> alerts_ = std::make_shared<FakeAlertPresenter>(journal_);
  // Made with make_shared so the executor's weak_from_this finds an owner; without one,
  // executeAction drops every action with a log line.
  std::shared_ptr<TestExecutor> executor_ = std::make_shared<TestExecutor>();
  std::shared_ptr<BTUpdater> updater_;
  std::shared_ptr<BTTimingController> controller_;
};

// ----- dispatch by interface

TEST_F(ActionExecutorTest, EachKindReachesItsOwnMethodByInterface) {
  // Two groups: a stored action of each kind, then the builder and one proxy per kind, each
  // expected to reach exactly the named method.
  auto timer = makeTimer(60, "Tea");
  const std::vector<std::pair<std::shared_ptr<BTActionObjectProtocol>, std::string>> cases = {
      {addAction<BTDisplayAlertAction>(timer), "alert"},
      {addAction<BTCustomMessageAction>(timer), "message"},
      {addAction<BTFlashScreenAction>(timer), "flash"},
      {addAction<BTLinkTimeObjectAction>(timer), "link"},
      {addAction<BTRepeatAction>(timer), "repeat"},
      {addAction<BTSystemEventAction>(timer), "system"},
      {addAction<BTFileOperationAction>(timer), "file"},
      {addAction<BTAppOperationAction>(timer), "app"},
  };
  auto builder = makeBuilder();
  const std::vector<std::pair<std::shared_ptr<BTActionObjectProtocol>, std::string>> proxied = {
      // A builder adopts every kind: the first in the order wins.
      {builder, "alert"},
      {proxyOf(builder, "BTDisplayAlertAction"), "alert"},
      {proxyOf(builder, "BTCustomMessageAction"), "message"},
      {proxyOf(builder, "BTFlashScreenAction"), "flash"},
      {proxyOf(builder, "BTLinkTimeObjectAction"), "link"},
      {proxyOf(builder, "BTRepeatAction"), "repeat"},
      {proxyOf(builder, "BTSystemEventAction"), "system"},
      {proxyOf(builder, "BTFileOperationAction"), "file"},
      {proxyOf(builder, "BTAppOperationAction"), "app"},
  };

  // Also made with make_shared, for the same reason as executor_.
  auto recorder = std::make_shared<KindRecorder>();
  for (const auto& group : {cases, proxied}) {
    for (const auto& [action, kind] : group) {
      recorder->kinds.clear();
      // The wait returns as soon as the action is queued; the drain then runs performAction,
      // leaving one entry in kinds.
      recorder->executeAction(action)->waitUntilFinished();
      tw::RunLoop::main().drain();
      EXPECT_EQ(recorder->kinds,
                kind.empty() ? std::vector<std::string>{} : std::vector<std::string>{kind})
          << "expected " << kind;
    }
  }
  recorder->kinds.clear();
  // A null action still gets a completed task, but performAction returns at once, so nothing is
  // recorded.
  recorder->executeAction(nullptr)->waitUntilFinished();
  tw::RunLoop::main().drain();
  EXPECT_TRUE(recorder->kinds.empty());
}

TEST_F(ActionExecutorTest, TheTaskCompletesWithNullOnceQueuedBeforeTheEffectShows) {
  auto timer = makeTimer(60, "Tea");
  auto action = addAction<BTDisplayAlertAction>(timer);

  // The main loop is not pumped between this call and the checks, so only the queuing has happened
  // when the task is read.
  auto task = executor_->executeAction(action);
  // The main queue is not pumped here, so the action cannot have run yet.
  task->waitUntilFinished();
  EXPECT_TRUE(task->isCompleted());
  EXPECT_FALSE(task->isFaulted());
  EXPECT_FALSE(task->isCancelled());
  EXPECT_TRUE(task->result().isNull());
  EXPECT_TRUE(delivered().empty());

  // Draining runs the queued block, and the one notification appears only now.
  tw::RunLoop::main().drain();
  EXPECT_EQ(delivered().size(), 1u);
}

// ----- alerts

TEST_F(ActionExecutorTest, AnAlertNotificationCarriesTitleTriggerMessageIdentifierAndSound) {
  auto timer = makeTimer(60, "Tea");
  auto action = addAction<BTDisplayAlertAction>(timer);
  action->setAlertSoundType(0);
  // Trimmed at both ends to "Steep it now"; the tab and the line breaks count as white space.
  action->setAlertCustomMessage(" \n Steep it now\t\n");
  run(action);

  ASSERT_EQ(delivered().size(), 1u);
  const auto& n = *delivered()[0];
  EXPECT_EQ(n.title(), "Tea");
  // The subtitle comes from the trigger: this one fires on Running to Finished.
  EXPECT_EQ(n.subtitle(), "this timer has finished");
  EXPECT_EQ(n.message(), "Steep it now");
  // A stored action is no test object, so the notification takes the time object's uuid as its
  // identifier.
  EXPECT_EQ(n.identifier(), timer->uuid());
  EXPECT_EQ(n.soundName(), std::string(NSUserNotificationDefaultSoundName));
  EXPECT_FALSE(n.deliveryDate());
  EXPECT_FALSE(n.userInfo());

  // A remains-trigger names the time left; no message stays no message.
  auto remains = BTActionTrigger::actionTrigger<BTTimeTrigger>();
  // A remains-trigger of 60 s describes itself as "1 minute remains"; run calls the executor
  // directly, and it never reads enabled, so this action runs although it was never enabled.
  remains->setTimeCondition(BTTimeTriggerProtocol::kTimeConditionRemains);
  remains->setTimeInterval(60);
  auto second = BTActionObject::actionObject<BTDisplayAlertAction>();
  second->setTrigger(remains);
  second->setTimeObject(timer);
  // trimmedText passes a null message through, so the notification's message stays null rather
  // than empty.
  second->setAlertCustomMessage(std::nullopt);
  run(second);
  ASSERT_EQ(delivered().size(), 2u);
  EXPECT_EQ(delivered()[1]->subtitle(), "1 minute remains");
  EXPECT_EQ(delivered()[1]->message(), std::nullopt);

  // A 300-character title is cut in the notification, with an ellipsis.
  timer->setTitle(std::string(300, 'T'));
  // Same action, longer title: the test pins the notification title at 60 characters plus U+2026.
  run(action);
  ASSERT_EQ(delivered().size(), 3u);
  EXPECT_EQ(delivered()[2]->title(), std::string(60, 'T') + "\u2026");
}

TEST_F(ActionExecutorTest, OnlySoundZeroAsksForTheDefaultSound) {
  auto timer = makeTimer(60, "Tea");
  auto action = addAction<BTDisplayAlertAction>(timer);
  // -1 and 42 fall to the default branch, which sets no sound; 1 to 3 set nothing either; all five
  // come out as null.
  for (std::int64_t sound : {-1, 1, 2, 3, 42}) {
    action->setAlertSoundType(sound);
    run(action);
    ASSERT_FALSE(delivered().empty());
    EXPECT_EQ(delivered().back()->soundName(), std::nullopt) << "sound " << sound;
  }
  action->setAlertSoundType(0);
  run(action);
  EXPECT_EQ(delivered().back()->soundName(), std::string(NSUserNotificationDefaultSoundName));
}

TEST_F(ActionExecutorTest, ATestedActionKeepsItsMarkerThroughTheProxyAndGetsNoIdentifier) {
  auto timer = makeTimer(60, "Tea");
  auto builder = makeBuilder();
  builder->setTimeObject(timer);
  // -1 takes the default branch, so these notifications carry no sound.
  builder->setAlertSoundType(-1);
  builder->setAlertCustomMessage("Try");

  auto proxy = proxyOf(builder, "BTDisplayAlertAction");
  // The proxy itself lets only the alert kind through, the marker not included.
  EXPECT_FALSE(dynamic_cast<const BTTestActionObject*>(proxy.get()));
  EXPECT_TRUE(BTActionExecutorService::isTestActionObject(proxy.get()));
  run(proxy);
  // The builder itself is caught by the first cast in isTestActionObject.
  run(builder);

  ASSERT_EQ(delivered().size(), 2u);
  for (const auto& n : delivered()) {
    EXPECT_EQ(n->title(), "Tea");
    EXPECT_EQ(n->message(), "Try");
    EXPECT_EQ(n->identifier(), std::nullopt);
  }
  // The stored action of the same object does carry the identifier.
  run(addAction<BTDisplayAlertAction>(timer));
  ASSERT_EQ(delivered().size(), 3u);
  EXPECT_EQ(delivered()[2]->identifier(), timer->uuid());
}

// ----- custom messages

TEST_F(ActionExecutorTest, CustomMessageModesSpeakThenShow) {
  auto timer = makeTimer(60, "Tea");
  auto action = addAction<BTCustomMessageAction>(timer);
  action->setCustomMessageValue("\n  Hello there \n");

  // 3 sets both bits, display (1) and speak (2); the journal shows speech first, as the executor
  // orders it.
  action->setCustomMessageMode(3);
  run(action);
  EXPECT_EQ(*journal_, (Journal{"speak Hello there", "alert Tea: Hello there"}));
  ASSERT_EQ(alerts_->presented.size(), 1u);
  const auto& alert = *alerts_->presented[0];
  EXPECT_EQ(alert.style(), BTAlert::kStyleInformational);
  ASSERT_EQ(alert.actions().size(), 1u);
  EXPECT_EQ(alert.actions()[0]->title(), "OK");
  EXPECT_EQ(alert.actions()[0]->style(), BTAlertAction::kStyleDefault);
  // No handler, because the executor builds the OK action with an empty one.
  EXPECT_FALSE(alert.actions()[0]->handlerBlock());

  journal_->clear();
  action->setCustomMessageMode(2);
  run(action);
  EXPECT_EQ(*journal_, Journal{"speak Hello there"});

  journal_->clear();
  action->setCustomMessageMode(1);
  run(action);
  EXPECT_EQ(*journal_, Journal{"alert Tea: Hello there"});
  // Custom messages use the speech service and the alert presenter only, never the notification
  // service.
  EXPECT_TRUE(delivered().empty());
}

TEST_F(ActionExecutorTest, ABlankCustomMessageNeitherSpeaksNorShows) {
  auto timer = makeTimer(60, "Tea");
  auto action = addAction<BTCustomMessageAction>(timer);
  action->setCustomMessageMode(3);
  // Empty, ASCII white space with a carriage return, and no-break space with line separator and
  // space: each trims to empty, so the executor returns before speaking or showing.
  for (const char* blank : {"", "  \n\t \r\n", "\u00a0\u2028 "}) {
    action->setCustomMessageValue(blank);
    run(action);
  }
  action->setCustomMessageValue(std::nullopt);
  run(action);
  EXPECT_TRUE(journal_->empty());
}

TEST_F(ActionExecutorTest, TrimmingCutsOnlyTheEndsAndNeverInsideACodePoint) {
  using S = BTActionExecutorService;
  EXPECT_EQ(S::trimmedText(std::nullopt), std::nullopt);
  EXPECT_EQ(S::trimmedText(" a  b "), "a  b");
  // U+3000 and the no-break space are space separators and the newline is in 0x09 to 0x0D, so all
  // three go; the two bytes of the accented letter are read as one code point and kept whole.
  EXPECT_EQ(S::trimmedText("\u3000caf\u00e9\u00a0\n"), "caf\u00e9");
  EXPECT_EQ(S::trimmedText("\u00e9"), "\u00e9");
  // A broken sequence is not white space and stays.
  EXPECT_EQ(S::trimmedText(" \xC3 "), "\xC3");
}

TEST_F(ActionExecutorTest, AMissingServiceSkipsOnlyItsOwnEffect) {
  TyphoonComponentFactory::clearDefaultFactory();
  // The new factory has no speech definition.
  activate(/*withSpeech=*/false);
  auto timer = makeTimer(60, "Tea");
  auto action = addAction<BTCustomMessageAction>(timer);
  action->setCustomMessageValue("Hello");
  action->setCustomMessageMode(3);

  tw::LogCapture log;
  run(action);
  // The alert still shows; the log holds the lookup's line naming the speech service.
  EXPECT_EQ(*journal_, Journal{"alert Tea: Hello"});
  EXPECT_TRUE(log.contains("speech service"));

  // No factory at all: nothing shows and nothing breaks.
  TyphoonComponentFactory::clearDefaultFactory();
  journal_->clear();
  log.clear();
  run(action);
  run(addAction<BTDisplayAlertAction>(timer));
  EXPECT_TRUE(journal_->empty());
  EXPECT_TRUE(delivered().empty());
  EXPECT_TRUE(log.contains("No component factory"));

  // Nor do a link and a repeat, which need the timing controller to drive their time object.
  auto target = makeTimer(120, "Target");
  auto link = addAction<BTLinkTimeObjectAction>(timer);
  link->setTargetTimeObject(target);
  // 1 is kTargetActionStart.
  link->setTargetAction(1);
  auto repeat = makeBuilder();
  repeat->setTimeObject(target);
  log.clear();
  run(link);
  // A repeat of a reset timer would start it at once, but both it and the link fail to find the
  // timing controller, so the target stays reset.
  run(proxyOf(repeat, "BTRepeatAction"));
  tw::RunLoop::main().drain();
  EXPECT_EQ(target->timingState(), tw::kTimingStateReset);
  EXPECT_TRUE(log.contains("No component factory to find the timing controller in"));
}

// ----- links

TEST_F(ActionExecutorTest, ALinkStartsPausesAndResetsItsTarget) {
  auto owner = makeTimer(60, "Owner");
  auto target = makeTimer(120, "Target");
  auto link = addAction<BTLinkTimeObjectAction>(owner);
  link->setTargetTimeObject(target);

  // 1 starts, 2 pauses and 3 resets; 7 matches no case, and the target stays paused.
  link->setTargetAction(1);
  run(link);
  EXPECT_EQ(target->timingState(), tw::kTimingStateRunning);
  link->setTargetAction(2);
  run(link);
  EXPECT_EQ(target->timingState(), tw::kTimingStatePaused);
  link->setTargetAction(7);
  run(link);
  EXPECT_EQ(target->timingState(), tw::kTimingStatePaused);
  link->setTargetAction(3);
  run(link);
  EXPECT_EQ(target->timingState(), tw::kTimingStateReset);
  // The link drives only its target; the owner is never touched.
  EXPECT_EQ(owner->timingState(), tw::kTimingStateReset);
}

TEST_F(ActionExecutorTest, ALinkWhoseTargetIsGoneDoesNothing) {
  auto owner = makeTimer(60, "Owner");
  auto target = makeTimer(120, "Target");
  auto link = addAction<BTLinkTimeObjectAction>(owner);
  link->setTargetAction(1);
  link->setTargetTimeObject(target);
  // A builder still holding the deleted object, and the stored link the deletion nullified.
  auto builder = makeBuilder();
  builder->setTimeObject(owner);
  builder->setTargetTimeObject(target);
  builder->setTargetAction(1);

  // Deleting the target nullifies the stored link's target, while the builder still holds the
  // deleted object, which isGone rejects.
  service_->objectContext()->deleteObject(target);
  ASSERT_FALSE(link->targetTimeObject());
  // An unchanged control count shows the executor returned before asking the controller for a
  // control.
  const auto controls = controller_->controlCount();
  run(link);
  run(proxyOf(builder, "BTLinkTimeObjectAction"));
  EXPECT_EQ(target->timingState(), tw::kTimingStateReset);
  EXPECT_EQ(controller_->controlCount(), controls);
  EXPECT_TRUE(updater_->updateableObjects().empty());
}

// ----- repeats

TEST_F(ActionExecutorTest, ARepeatRestartsAThreeSecondTimerAfterEachReset) {
  auto timer = makeTimer(3, "Eggs");
  addAction<BTRepeatAction>(timer, tw::kTimingStateRunning, tw::kTimingStateFinished);
  // Each change of the timer's state, with the virtual time it happened at.
  std::vector<std::pair<std::int64_t, double>> heard;  // state, seconds since the start
  auto observation =
      timer->observeScoped(BTModelKey::kTimingState, tw::KVONew, [&](const tw::KeyValueChange& c) {
        heard.emplace_back(c.newValue.integerValue(), clock_.wall() - kStart);
      });

  controlFor(timer)->start();
  // 36 steps: Running at 0, Finished at about 3, Reset a second later and Running in the same
  // instant, Finished near 7, Reset and Running near 8, so at least seven entries.
  stepFor(9);

  // Finish on the first tick at or after 3 s, reset a second later, started again at once;
  // and the second round the same.
  ASSERT_GE(heard.size(), 7u);
  EXPECT_EQ(heard[0].first, tw::kTimingStateRunning);
  EXPECT_EQ(heard[1].first, tw::kTimingStateFinished);
  EXPECT_GE(heard[1].second, 3.0);
  EXPECT_LT(heard[1].second, 3.5);
  // Reset is expected exactly 1 s after Finished; Running then comes at the same virtual time,
  // because the restart only hops onto the main queue and the clock has not moved.
  EXPECT_EQ(heard[2],
            (std::pair<std::int64_t, double>(tw::kTimingStateReset, heard[1].second + 1.0)));
  EXPECT_EQ(heard[3], (std::pair<std::int64_t, double>(tw::kTimingStateRunning, heard[2].second)));
  EXPECT_EQ(heard[4].first, tw::kTimingStateFinished);
  EXPECT_GE(heard[4].second, heard[3].second + 3.0);
  EXPECT_EQ(heard[5].first, tw::kTimingStateReset);
  EXPECT_EQ(heard[6].first, tw::kTimingStateRunning);
  // Each round restarted the timer exactly once.
  EXPECT_EQ(std::count_if(heard.begin(), heard.end(),
                          [](const auto& h) { return h.first == tw::kTimingStateRunning; }),
            std::count_if(heard.begin(), heard.end(), [](const auto& h) {
              return h.first == tw::kTimingStateFinished;
            }) + 1);
}

TEST_F(ActionExecutorTest, ARepeatOfAResetTimeObjectStartsItAtOnce) {
  auto timer = makeTimer(30, "Eggs");
  auto builder = makeBuilder();
  builder->setTimeObject(timer);
  // The observation's first value is already Reset, so the watch completes at once, and its
  // completion queues the start on the main queue; the extra drain lets that hop run.
  run(proxyOf(builder, "BTRepeatAction"));
  tw::RunLoop::main().drain();
  EXPECT_EQ(timer->timingState(), tw::kTimingStateRunning);
}

TEST_F(ActionExecutorTest, ARepeatWhoseActionIsDeletedInTheFinishedSecondEndsWithoutRestart) {
  auto timer = makeTimer(3, "Eggs");
  auto repeat = addAction<BTRepeatAction>(timer, tw::kTimingStateRunning, tw::kTimingStateFinished);
  controlFor(timer)->start();
  // Taken while the timer runs and before the repeat action has fired, so it counts only the other
  // observations.
  const auto unwatched = repeat->observationCount();  // the control's own, while it runs
  while (timer->timingState() != tw::kTimingStateFinished) step(0.25);
  EXPECT_GT(repeat->observationCount(), unwatched);  // the repeat is watching

  service_->objectContext()->deleteObject(repeat);
  // Deleting the action ends its watch at once, leaving only the dealloc registration that
  // kDeallocSentinel counts.
  EXPECT_EQ(repeat->observationCount(), unwatched + kDeallocSentinel);
  stepFor(3);
  // The timer went on to its own reset and nothing started it again, so nothing is left updating.
  EXPECT_EQ(timer->timingState(), tw::kTimingStateReset);
  EXPECT_TRUE(updater_->updateableObjects().empty());
}

TEST_F(ActionExecutorTest, ARepeatWhoseTimeObjectIsDeletedInTheFinishedSecondEndsWithoutRestart) {
  // Deleted directly, and deleted the way the data services do it (the control reset first).
  for (bool resetFirst : {false, true}) {
    SCOPED_TRACE(resetFirst ? "reset first" : "deleted directly");
    auto timer = makeTimer(3, "Eggs");
    auto repeat =
        addAction<BTRepeatAction>(timer, tw::kTimingStateRunning, tw::kTimingStateFinished);
    controlFor(timer)->start();
    const auto unwatched = repeat->observationCount();
    while (timer->timingState() != tw::kTimingStateFinished) step(0.25);
    ASSERT_GT(repeat->observationCount(), unwatched);

    tw::LogCapture log;
    // Resetting first makes the watch see Reset and queue a start; the queued block then finds the
    // time object gone through canRepeat and does nothing.
    if (resetFirst) controller_->timeObjectWillBeDeleted(timer);
    service_->objectContext()->deleteObject(timer);
    stepFor(3);
    EXPECT_EQ(repeat->observationCount(), unwatched + kDeallocSentinel);
    EXPECT_NE(timer->timingState(), tw::kTimingStateRunning);
    EXPECT_TRUE(updater_->updateableObjects().empty());
    // With the timer deleted, the controller holds no control at all, in both paths.
    EXPECT_EQ(controller_->controlCount(), 0u);
  }
}

}  // namespace
