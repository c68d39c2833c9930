// The application delegate's launch, quit and reopen rules with the real assembly, store and
// settings in private XDG folders, on Qt's offscreen platform. The quit warning is the real
// modal alert, answered by the test.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QWindow>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/Source/Application/AppDelegate.h"
#include "app/Source/Application/CoreAssembly_macOS.h"
#include "app/Source/Application/Interfaces.h"
#include "app/Source/Application/KitStartup.h"
#include "app/Source/Application/UpdaterDelegate.h"
#include "app/Source/MainWindow/RootWindowController.h"
#include "app/Source/MasterList/MasterListTableView.h"
#include "app/tests/SampleData.h"
#include "core/Source/Model/BTActionTrigger.h"
#include "core/Source/Model/BTDisplayAlertAction.h"
#include "core/Source/Model/BTManagedObjectFactory.h"
#include "core/Source/Model/BTStateTrigger.h"
#include "core/Source/Model/BTStopwatch.h"
#include "core/Source/Model/BTTimeSetting.h"
#include "core/Source/Model/BTTimer.h"
#include "core/Source/Services/BTCoreDataProvider.h"
#include "core/Source/Services/BTCoreDataService.h"
#include "core/Source/Services/BTDefaultCoreDataProvider.h"
#include "core/Source/Settings/BTSettingsProvider.h"
#include "core/Source/Timing/BTActionExecutor.h"
#include "core/Source/Timing/BTTimeObjectControlViewModel.h"
#include "core/Source/Timing/BTTimingController.h"
#include "kits/crash/Morvex.h"
#include "kits/crash/capture/MVXContext.h"
#include "kits/crash/controller/MVXCrashReportingController.h"
#include "kits/platform/Tessaly.h"
#include "platform/desktop/DM_SUUpdater.h"
#include "platform/desktop/DesktopURL.h"
#include "platform/desktop/UserNotificationCenter.h"
#include "platform/desktop/tests/integration/LoopbackFeed.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/inject/Injection.h"
#include "platform/inject/TyphoonComponentFactory.h"
#include "platform/store/PersistentStore.h"
#include "platform/testsupport/TestSupport.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Application.h"
#include "platform/ui/SharedApplication.h"
#include "platform/ui/testsupport/UiTestSupport.h"

namespace {

using tw::ui::SharedApplication;

void resetProcessState() {
  SharedApplication::shared().resetForTesting();
  tw::setDefaultCoreDataProvider(nullptr);
  BTActionExecutor::setDefaultExecutor(nullptr);
  TyphoonComponentFactory::clearDefaultFactory();
  tw::RunLoop::main().drain();
}

void settle(double seconds = 0.1) {
  tw::ui::Application::runEventsUntil([] { return false; }, seconds);
}

// What the program asks of the window system for the stacking of a window and an alert, in
// order: the window shown, either raised. A window manager may keep a modal alert on top by itself;
// this is what the program requests.
class StackingRequests : public QObject {
 public:
  StackingRequests(QWidget* window, QWidget* alert) : window_(window), alert_(alert) {
    QApplication::instance()->installEventFilter(this);
  }
  ~StackingRequests() override { QApplication::instance()->removeEventFilter(this); }
  StackingRequests(const StackingRequests&) = delete;
  StackingRequests& operator=(const StackingRequests&) = delete;

  std::vector<std::string> requests;

  bool eventFilter(QObject* object, QEvent* event) override {
    const bool raised = event->type() == QEvent::ZOrderChange;
    if (object == window_ && (raised || event->type() == QEvent::Show))
      requests.emplace_back(raised ? "window raised" : "window shown");
    else if (object == alert_ && raised)
      requests.emplace_back("alert raised");
    return false;
  }

 private:
  QWidget* window_;
  QWidget* alert_;
};

class AppDelegateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tw::ui::test::application();
    tw::app::registerInterfaces();
  }

  void TearDown() override {
    auto& app = SharedApplication::shared();
    if (delegate_ && !app.hasTerminated()) app.terminateWithoutAsking(0);
    delegate_.reset();
    resetProcessState();
  }

  // Fills the store before the launch, as an earlier run of the program would have.
  void beforeLaunch(const std::function<void(BTTimingController&)>& work) {
    auto assembly = TyphoonAssembly::assembly<CoreAssembly_macOS>();
    auto factory = assembly->activated();
    tw::defaultCoreDataProvider()->setup();
    work(*factory->componentForType<BTTimingController>());
    tw::defaultCoreDataProvider()->save();
    tw::defaultCoreDataProvider()->cleanUp();
    resetProcessState();
  }

  void launch() {
    delegate_ = std::make_shared<AppDelegate>();
    SharedApplication::shared().launchWithoutLoop(delegate_);
    tw::RunLoop::main().drain();  // the queued preload and clean-up
  }

  std::map<std::string, std::int64_t> states() {
    std::map<std::string, std::int64_t> result;
    auto context = delegate_->coreDataProvider()->objectContext();
    for (const auto& object : context->findAll<BTTimeObject>())
      result[object->title()] = object->timingState();
    return result;
  }

  tw::test::ScopedXdg xdg_;
  std::shared_ptr<AppDelegate> delegate_;
};

TEST_F(AppDelegateTest, LaunchResumesWhatWasRunningAndDeletesOrphanedActionsAndTriggers) {
  beforeLaunch([](BTTimingController& timing) {
    auto timer = [](const std::string& title, int minutes) {
      auto t = managedObject<BTTimer>();
      t->setTitle(title);
      auto time = managedObject<BTTimeSetting>();
      time->setMinute(minutes);
      t->setTime(time);
      return t;
    };
    auto running = timer("Running", 30);
    timing.timingControlForTimingObject(running)->start();
    auto finished = timer("Finished", 5);
    finished->setTimingStateValue(21);
    timer("Rest", 5);
    auto stopwatch = managedObject<BTStopwatch>();
    stopwatch->setTitle("Paused");
    auto watch = timing.timingControlForTimingObject(stopwatch);
    watch->start();
    watch->pause();

    auto owned = managedObject<BTDisplayAlertAction>();
    owned->setTimeObject(running);
    auto ownedTrigger = managedObject<BTStateTrigger>();
    ownedTrigger->setActionObject(owned);
    managedObject<BTDisplayAlertAction>();  // no time object
    managedObject<BTStateTrigger>();        // no action
  });

  launch();
  EXPECT_EQ(states(), (std::map<std::string, std::int64_t>{
                          {"Running", 20}, {"Finished", 0}, {"Rest", 0}, {"Paused", 10}}));
  auto updaterDelegate = tw::defaultComponentForType<UpdaterDelegate>();
  ASSERT_TRUE(updaterDelegate);
  EXPECT_TRUE(updaterDelegate->isHoldingActivity()) << "the running timer is back on the scheduler";

  auto context = delegate_->coreDataProvider()->objectContext();
  auto actions = context->findAll<BTActionObject>();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0]->timeObject()->title(), "Running");
  EXPECT_EQ(context->findAll<BTActionTrigger>().size(), 1u);

  // The main window is up, and the crash default is registered (not stored).
  ASSERT_TRUE(delegate_->windowController());
  EXPECT_TRUE(delegate_->windowController()->window()->isVisible());
  EXPECT_TRUE(tw::UserDefaults::standard().boolForKey("NSApplicationCrashOnExceptions"));
}

TEST_F(AppDelegateTest, QuitWarnsWithTheCountOfEveryObjectNotAtRestAndCancelKeepsRunning) {
  launch();
  tw::app::sample::insert({{"A", 1, 10, true},
                           {"B", 1, 10, true},
                           {"C", 1, 10, true},
                           {"Idle", 1, 10, false},
                           {"Lap", 2, 0, true}});
  auto timing = tw::defaultComponentForType<BTTimingController>();
  auto context = delegate_->coreDataProvider()->objectContext();
  for (const auto& watch : context->findAll<BTStopwatch>())
    timing->timingControlForTimingObject(watch)->pause();

  // The preferences live in the process's own defaults: another test may have switched it off.
  // Saved off and switched on without a word, it is saved again at quit.
  const auto settings = delegate_->settingsProvider();
  settings->timeObjectsBundle()->setWarnIfActiveOnQuit(false);
  settings->save();
  settings->timeObjectsBundle()->setWarnIfActiveOnQuit(true);
  auto& app = SharedApplication::shared();
  QString title, text;
  tw::ui::test::whenMessageBoxShown([&](QMessageBox* box) {
    title = box->text();
    text = tw::ui::test::informativeText(box);
    tw::ui::test::buttonTitled(box, "Cancel")->click();
  });
  app.terminate();
  EXPECT_TRUE(app.isWaitingForTerminateReply()) << "terminate later while the user decides";
  ASSERT_TRUE(tw::ui::Application::runEventsUntil([&] { return !title.isEmpty(); }, 5.0));
  settle();
  EXPECT_EQ(title, "Are you sure you want to quit?");
  EXPECT_EQ(text, "There are 4 alarms, timers, or stopwatches running.");
  EXPECT_FALSE(app.isWaitingForTerminateReply());
  EXPECT_FALSE(app.hasTerminated());

  // Quit this time: settings and store are saved and the store is closed.
  tw::ui::test::whenMessageBoxShown(
      [](QMessageBox* box) { tw::ui::test::buttonTitled(box, "Quit")->click(); });
  app.terminate();
  ASSERT_TRUE(tw::ui::Application::runEventsUntil([&] { return app.hasTerminated(); }, 5.0));
  EXPECT_EQ(delegate_->coreDataProvider()->objectContext(), nullptr);
  // The standard defaults were made once for the process, in its private folders.
  const auto stored = tw::UserDefaults(tw::UserDefaults::standard().filePath())
                          .dictionaryForKey("TimeObjectsBundle");
  ASSERT_TRUE(stored) << "settings not saved";
  EXPECT_EQ(stored->at("warnIfActiveOnQuit"), tw::Value(true));
}

TEST_F(AppDelegateTest, WithTheWarningOffQuitIsImmediateWhateverRuns) {
  launch();
  tw::app::sample::insert({{"A", 1, 10, true}});
  delegate_->settingsProvider()->timeObjectsBundle()->setWarnIfActiveOnQuit(false);
  bool shown = false;
  tw::ui::test::whenMessageBoxShown(
      [&](QMessageBox* box) {
        shown = true;
        box->reject();
      },
      0.3);
  SharedApplication::shared().terminate();
  EXPECT_TRUE(SharedApplication::shared().hasTerminated());
  settle(0.4);
  EXPECT_FALSE(shown);
}

TEST_F(AppDelegateTest, ReopenBringsTheMainWindowBackOnlyWhenNoneIsVisible) {
  launch();
  QWidget* window = delegate_->windowController()->window();
  ASSERT_TRUE(window->isVisible());
  window->move(window->pos() + QPoint(37, 23));
  const QPoint place = window->pos();
  const WId native = window->winId();
  window->close();
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(SharedApplication::shared().hasTerminated()) << "closing the window never quits";
  SharedApplication::shared().reopen();
  EXPECT_TRUE(window->isVisible());
  // The same window comes back where it was, not a new one placed afresh.
  EXPECT_EQ(window->winId(), native);
  EXPECT_EQ(window->pos(), place);
  const QRect before = window->geometry();
  SharedApplication::shared().reopen();
  EXPECT_EQ(window->geometry(), before);
}

TEST_F(AppDelegateTest, LaunchFocusesTheListAndReopenShowsTheWindowUnderAnAlertThatIsUp) {
  launch();
  QWidget* window = delegate_->windowController()->window();
  window->activateWindow();
  settle(0.2);
  EXPECT_TRUE(dynamic_cast<MasterListTableView*>(window->focusWidget()))
      << "the keyboard starts on the list, not on "
      << (window->focusWidget() ? window->focusWidget()->metaObject()->className() : "nothing");

  // An alert up while the window is hidden: starting again, or a click on one of its
  // notifications, shows the window all the same, and the alert stays in front, where it was.
  const std::pair<const char*, std::function<void()>> ways[] = {
      {"a second start", [] { SharedApplication::shared().reopen(); }},
      {"a notification's click",
       [] {
         tw::NotificationCenter::defaultCenter()->post(tw::UserNotificationActivatedNotification);
       }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.first);
    window->close();
    ASSERT_FALSE(window->isVisible());
    bool shownUnder = false;
    tw::ui::test::whenMessageBoxShown([&](QMessageBox* box) {
      const QPoint place = box->pos();
      StackingRequests stacking(window, box);
      way.second();
      settle(0.1);
      shownUnder = window->isVisible();
      // The alert is raised over the window once that is shown, and nothing comes over it after.
      const auto& asked = stacking.requests;
      EXPECT_TRUE(std::find(asked.begin(), asked.end(), "window shown") != asked.end() &&
                  asked.back() == "alert raised")
          << testing::PrintToString(asked);
      EXPECT_TRUE(box->isVisible());
      EXPECT_EQ(box->pos(), place);
      EXPECT_EQ(QApplication::activeModalWidget(), box);
      box->accept();
    });
    tw::ui::Alert alert;
    alert.setMessageText("Tea");
    alert.addButton("OK");
    alert.runModal();
    EXPECT_TRUE(shownUnder) << "the main window stayed hidden behind the alert";
    EXPECT_TRUE(window->isVisible());
  }
}

// Crash capture is in place before the store opens, so a fault reading it leaves a report; the
// kits' network work waits for the main window's first frame; a second start only says so.
TEST_F(AppDelegateTest, KitsCaptureCrashesBeforeTheStoreOpensWaitForTheFirstFrameAndStartOnce) {
  const auto store = tw::store::PersistentStore::defaultPath(BTCoreDataService::kStoreName);
  // ctest runs each case in a process of its own, where this launch starts the kits.
  const bool kitsStartHere = !Morvex::sharedInstance()->isMorvexStarted();
  std::optional<bool> storeWasThere;
  tw::crash::setContextInitializerForTesting([&](const MVXContextSettings* settings) {
    storeWasThere = std::filesystem::exists(store);
    return MVXContextInitialize(settings);
  });
  launch();
  tw::crash::setContextInitializerForTesting(nullptr);
  ASSERT_TRUE(std::filesystem::exists(store));
  if (kitsStartHere) {
    ASSERT_TRUE(storeWasThere.has_value()) << "crash capture was not installed";
    EXPECT_FALSE(*storeWasThere) << "crash capture was installed after the store opened";
  }

  QWindow* window = delegate_->windowController()->window()->windowHandle();
  ASSERT_TRUE(window);
  bool ran = false, exposedThen = false;
  Tessaly::whenLaunchNetworkWorkMayStart([&] {
    ran = true;
    exposedThen = window->isExposed();
  });
  if (kitsStartHere) {
    EXPECT_FALSE(ran) << "the network work did not wait for the first frame";
  }
  ASSERT_TRUE(tw::ui::Application::runEventsUntil([&] { return ran; }, 5.0));
  if (kitsStartHere) {
    EXPECT_TRUE(exposedThen);
  }

  // What the call itself logs: the kits' own threads, started by the launch, may log meanwhile.
  std::vector<std::string> lines;
  auto previous = tw::setLogHook(
      [&](tw::LogLevel, std::string_view message) {
        if (tw::isMainThread()) lines.emplace_back(message);
      },
      true);
  tw::app::setupReportingAndAnalytics();
  tw::setLogHook(previous);
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0],
            "[Tessaly] [Tessaly +with] called multiple times. Only the first call is honored, "
            "please pass all kits you wish to initialize");
  // The second call started nothing, so it holds nothing back either.
  bool heldAgain = true;
  Tessaly::whenLaunchNetworkWorkMayStart([&] { heldAgain = false; });
  EXPECT_FALSE(heldAgain) << "a later call held the network work again";
}

// A main window the desktop never shows (its first frame never comes) holds the kits' network
// work two seconds at most.
TEST_F(AppDelegateTest, WithoutAFirstFrameTheNetworkWorkWaitsTwoSecondsAtMost) {
  if (Morvex::sharedInstance()->isMorvexStarted())
    GTEST_SKIP() << "the kits started in an earlier case of this process";
  // Every window's expose is dropped before the window (and what watches it) sees it.
  struct NoExpose : QObject {
    bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::Expose; }
  } noExpose;
  QCoreApplication::instance()->installEventFilter(&noExpose);
  tw::VirtualClock clock;
  launch();
  settle();
  bool ran = false;
  Tessaly::whenLaunchNetworkWorkMayStart([&] { ran = true; });
  clock.advance(1.9);
  settle();
  EXPECT_FALSE(ran) << "the network work did not wait";
  clock.advance(0.2);
  settle();
  EXPECT_TRUE(ran) << "the network work still waits for a frame that never comes";
  QCoreApplication::instance()->removeEventFilter(&noExpose);
}

TEST_F(AppDelegateTest, HelpAndFeedbackTheDesktopCannotOpenAreToldWithTheAddressToCopy) {
  launch();
  std::vector<std::string> asked;
  // A desktop with no handler for the address, as GIO says it.
  struct Restore {
    tw::URLOpener previous;
    ~Restore() { tw::setURLOpener(std::move(previous)); }
  } restore{tw::setURLOpener([&](const std::string& url, std::string& reason) {
    asked.push_back(url);
    reason = "Operation not supported";
    return false;
  })};
  QWidget* window = delegate_->windowController()->window();
  for (const char* command : {"showHelp", "showFeedbackDialog"}) {
    SCOPED_TRACE(command);
    auto* item = window->findChild<QAction*>(command);
    ASSERT_TRUE(item);
    QString title, text;
    Qt::TextInteractionFlags flags;
    tw::ui::test::whenMessageBoxShown([&](QMessageBox* box) {
      title = box->text();
      text = tw::ui::test::informativeText(box);
      if (auto* label = box->findChild<QLabel*>("qt_msgbox_informativelabel"))
        flags = label->textInteractionFlags();
      tw::ui::test::buttonTitled(box, "OK")->click();
    });
    tw::LogCapture log;
    item->trigger();
    ASSERT_TRUE(tw::ui::Application::runEventsUntil([&] { return !title.isEmpty(); }, 5.0));
    settle();
    ASSERT_FALSE(asked.empty());
    const QString address = QString::fromStdString(asked.back());
    EXPECT_TRUE(address.startsWith("https://")) << address.toStdString();
    EXPECT_EQ(title, std::string(command) == "showHelp" ? "Help could not be opened"
                                                        : "Feedback could not be opened");
    EXPECT_EQ(text, "Tickwell could not open " + address +
                        " (Operation not supported). You can copy the address and open it in "
                        "your web browser.");
    EXPECT_TRUE(flags & Qt::TextSelectableByMouse) << "the address can be copied";
    EXPECT_TRUE(log.contains("Operation not supported")) << "and it is logged";
  }
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_TRUE(tw::ui::test::visibleMessageBoxes().empty());
}

// What an update check finds is told in an alert with the updater's title and text: from
// Check for Updates… in the menu (this build has no feed) and, through the same replies of the
// application, a feed that is up to date, one that cannot be reached and one with a newer
// version.
TEST_F(AppDelegateTest, WhatAnUpdateCheckFindsIsShownInAnAlert) {
  launch();
  const auto replies = DM_SUUpdater::sharedUpdater()->delegate();
  ASSERT_TRUE(replies) << "the application answers the updater";
  // The alert's title and text once `check` has run, closed with OK.
  auto alertAfter = [&](const std::function<void()>& check) {
    QString title, text;
    tw::ui::test::whenMessageBoxShown(
        [&](QMessageBox* box) {
          title = box->text();
          text = tw::ui::test::informativeText(box);
          tw::ui::test::buttonTitled(box, "OK")->click();
        },
        20.0);
    check();
    EXPECT_TRUE(tw::ui::Application::runEventsUntil([&] { return !title.isEmpty(); }, 20.0));
    settle();
    return (title + " | " + text).toStdString();
  };
  QWidget* window = delegate_->windowController()->window();
  EXPECT_EQ(alertAfter([&] {
              window->findChild<QAction*>("checkForUpdates")->trigger();
            }).rfind("Updates come from your package manager | Tickwell is installed", 0),
            0u);

  tw::UserDefaults defaults(xdg_.root() / "updater.plist");
  auto checkWith = [&](const std::string& feed) {
    auto updater =
        std::make_shared<DM_SUUpdater>(DM_SUUpdater::Options{feed, "1.4", "Tickwell"}, defaults);
    updater->setDelegate(replies);
    return alertAfter([&] { updater->checkForUpdates(); });
  };
  tw::test::LoopbackFeed same(200, R"({"version": "1.4"})");
  EXPECT_EQ(checkWith(same.url()).rfind("You're up to date! | ", 0), 0u);
  std::string closed;
  {
    tw::test::LoopbackFeed gone(200, "{}");
    closed = gone.url();
  }
  EXPECT_EQ(checkWith(closed).rfind("Update check failed | Tickwell could not reach " + closed, 0),
            0u);
  tw::test::LoopbackFeed newer(200, R"({"version": "1.10", "url": "https://example.invalid/get"})");
  const std::string found = checkWith(newer.url());
  EXPECT_EQ(found.rfind("Tickwell 1.10 is available | ", 0), 0u) << found;
  EXPECT_NE(found.find("https://example.invalid/get"), std::string::npos) << found;
  EXPECT_TRUE(tw::ui::test::visibleMessageBoxes().empty());
}

}  // namespace
