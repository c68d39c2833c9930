// The application's action executor: the flash window, system events against fake login1 and
// session-manager services on private buses, the file panel's start folder, quitting an
// application by its desktop entry, launches of fired actions in their order, and fired file and
// application actions that fail told in a notification. Qt's offscreen platform; nothing touches
// the real buses or the user's own processes and files.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/Source/Actions/ActionExecutorService.h"
#include "app/Source/Actions/ActionWorker.h"
#include "app/Source/Actions/DesktopWorkspace.h"
#include "app/Source/Actions/FileOperationActionUtil.h"
#include "app/Source/Actions/FlashScreenActionUtil.h"
#include "app/Source/Actions/SystemEventActionUtil.h"
#include "app/Source/Application/CoreAssembly_macOS.h"
#include "core/Source/Model/BTActionBuilder.h"
#include "core/Source/Model/BTAppOperationAction.h"
#include "core/Source/Model/BTFileOperationAction.h"
#include "core/Source/Model/BTFileOperationActionProtocol.h"
#include "core/Source/Model/BTFlashScreenActionProtocol.h"
#include "core/Source/Model/BTTimer.h"
#include "core/Source/Services/BTDefaultCoreDataProvider.h"
#include "core/testsupport/TestTimeObjects.h"
#include "platform/desktop/UserNotificationCenter.h"
#include "platform/desktop/tests/integration/PrivateSessionBus.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/inject/TyphoonComponentFactory.h"
#include "platform/testsupport/TestSupport.h"
#include "platform/ui/Application.h"
#include "platform/ui/testsupport/UiTestSupport.h"

namespace {

using tw::ui::test::runUntil;

// A flash action with a fixed opaque red (0xffff0000) and no time object or trigger; each setter
// ignores its argument.
class Flash : public tw::Object, public BTFlashScreenActionProtocol {
 public:
  std::int64_t screenColorArgbValue() const override { return 0xffff0000; }
  void setScreenColorArgbValue(std::int64_t) override {}
  std::int64_t sortOrder() const override { return 0; }
  void setSortOrder(std::int64_t) override {}
  bool enabled() const override { return true; }
  void setEnabled(bool) override {}
  std::shared_ptr<BTTimeObject> timeObject() const override { return nullptr; }
  void setTimeObject(const std::shared_ptr<BTTimeObject>&) override {}
  std::shared_ptr<BTActionTriggerProtocol> trigger() const override { return nullptr; }
  void setTrigger(const std::shared_ptr<BTActionTriggerProtocol>&) override {}
};

// Checks three things: only one flash runs at a time, a click lets just the running cycle finish,
// and a full flash runs kCycles cycles. Timings are checked only as lower bounds, so a slow
// machine does not fail them.
TEST(FlashScreenTest, OneFlashAtATimeAndAClickEndsItAfterTheRunningCycle) {
  tw::ui::test::application();
  EXPECT_TRUE(
      FlashScreenActionUtil::taskForRepeatingTask([] { return BFTask::voidTask(); }, 0, nullptr)
          ->isCompleted())
      << "no cycles: already completed";
  // Every fade is an animation made as the view's child: counting them counts the fades the
  // flash ran, however long a loaded machine took over them.
  struct FadeCounter : QObject {
    int fades = 0;
    // Counts ChildAdded events on any View. Returning false passes every event on unchanged.
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::ChildAdded &&
          dynamic_cast<FlashScreenActionUtil::View*>(watched) != nullptr)
        ++fades;
      return false;
    }
  } counter;
  // Installed on the application, the filter sees the ChildAdded event each new animation sends to
  // the view it is parented to.
  qApp->installEventFilter(&counter);

  auto action = std::make_shared<Flash>();
  QElapsedTimer watch;
  watch.start();
  FlashScreenActionUtil::flashScreenWithAction(action);
  auto* window = FlashScreenActionUtil::flashingWindow();
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
  // While the slot holds a window, a second call returns at once without making another.
  FlashScreenActionUtil::flashScreenWithAction(action);
  EXPECT_EQ(FlashScreenActionUtil::flashingWindow(), window) << "a second flash is ignored";

  // A click during the first fade-in: that cycle still ends, the others are skipped.
  auto* view = window->findChild<FlashScreenActionUtil::View*>();
  ASSERT_TRUE(view);
  // The fade-in's first frame comes when the window is up, which a loaded machine delays.
  EXPECT_TRUE(runUntil([&] { return view->alpha() > 0.0; }, 1.0));
  QMouseEvent click(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  // sendEvent delivers the press to View::mousePressEvent at once, which cancels the token.
  QApplication::sendEvent(view, &click);
  ASSERT_TRUE(runUntil([] { return !FlashScreenActionUtil::flashingWindow(); }, 10.0));
  const double cycle = FlashScreenActionUtil::kFadeIn + FlashScreenActionUtil::kHold +
                       FlashScreenActionUtil::kFadeOut;
  // The running cycle adds one animation for its fade-in and one for its fade-out; the skipped
  // cycles add none.
  EXPECT_EQ(counter.fades, 2) << "the running cycle's fade in and out, and no other";
  // Only a lower bound: the running cycle's full length, less 0.05 s for timer rounding, must have
  // passed.
  EXPECT_GE(watch.elapsed() / 1000.0, cycle - 0.05);

  // A full flash runs its three cycles, and a new one can start afterwards.
  counter.fades = 0;
  watch.restart();
  FlashScreenActionUtil::flashScreenWithAction(action);
  ASSERT_TRUE(FlashScreenActionUtil::flashingWindow());
  ASSERT_TRUE(runUntil([] { return !FlashScreenActionUtil::flashingWindow(); }, 10.0));
  qApp->removeEventFilter(&counter);
  // Uncancelled, every one of the kCycles cycles adds its two fades.
  EXPECT_EQ(counter.fades, 2 * FlashScreenActionUtil::kCycles);
  EXPECT_GE(watch.elapsed() / 1000.0, 3 * cycle - 0.05);
}

// A service of our own on a private bus: answers every call on `path` and records
// "Member argument".
class FakeService {
 public:
  // Connects to the private bus, takes the well-known name and serves every method on path. ok
  // stays false, and no thread starts, if any step fails.
  FakeService(const std::string& address, const std::string& name, const std::string& path)
      : path_(path) {
    bus_ = tw::test::openBusClient(address);
    if (!bus_) return;
    if (sd_bus_request_name(bus_, name.c_str(), 0) < 0) return;
    if (sd_bus_add_object(bus_, nullptr, path_.c_str(), &FakeService::handle, this) < 0) return;
    ok_ = true;
    // The loop processes messages while any are pending, then waits up to 50 ms, so stop_ is
    // noticed within about that long.
    thread_ = std::thread([this] {
      while (!stop_) {
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) break;
        if (r == 0) sd_bus_wait(bus_, std::uint64_t{50} * 1000);
      }
    });
  }
  // stop_ is set before the join so the loop leaves after its current wait. The bus is closed only
  // once the thread using it has ended.
  ~FakeService() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (bus_) sd_bus_flush_close_unref(bus_);
  }
  bool ok() const { return ok_; }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // Reads only the first argument, and only if it is a string, boolean or unsigned; the line is
  // appended under the mutex, and every call gets an empty reply.
  static int handle(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<FakeService*>(userdata);
    std::string line = sd_bus_message_get_member(m);
    const char* signature = sd_bus_message_get_signature(m, 1);
    if (signature && signature[0] == 's') {
      const char* s = nullptr;
      sd_bus_message_read(m, "s", &s);
      line += std::string(" ") + (s ? s : "");
    } else if (signature && signature[0] == 'b') {
      int b = 0;
      sd_bus_message_read(m, "b", &b);
      line += b ? " true" : " false";
    } else if (signature && signature[0] == 'u') {
      unsigned u = 0;
      sd_bus_message_read(m, "u", &u);
      line += " " + std::to_string(u);
    }
    {
      std::lock_guard lock(self->mutex_);
      self->calls_.push_back(line);
    }
    return sd_bus_reply_method_return(m, "");
  }

  std::string path_;
  sd_bus* bus_ = nullptr;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Uses two private buses: one as the system bus through DBUS_SYSTEM_BUS_ADDRESS, the other for the
// session manager. Calls are expected to fail until a fake service claims its name.
TEST(SystemEventTest, SleepGoesToLogin1AndTheRestToTheSessionManagerWhenOneAnswers) {
  tw::test::PrivateSessionBus system;
  ASSERT_TRUE(system.ok()) << system.failure();
  tw::test::PrivateSessionBus session;
  ASSERT_TRUE(session.ok()) << session.failure();
  // The caller's system bus address is saved to be restored at the end. XDG_SESSION_ID c7 is the
  // value TerminateSession is expected to carry.
  const char* saved = getenv("DBUS_SYSTEM_BUS_ADDRESS");
  const std::string savedSystem = saved ? saved : "";
  setenv("DBUS_SYSTEM_BUS_ADDRESS", system.address().c_str(), 1);
  setenv("XDG_SESSION_ID", "c7", 1);

  // Types 0 and 5 lie outside 1 to 4 and are expected to fail.
  EXPECT_FALSE(SystemEventActionUtil::performSystemEvent(0));
  EXPECT_FALSE(SystemEventActionUtil::performSystemEvent(5));
  EXPECT_FALSE(SystemEventActionUtil::performSystemEvent(1)) << "nobody answers: a failure";
  {
    FakeService login1(system.address(), "org.freedesktop.login1", "/org/freedesktop/login1");
    ASSERT_TRUE(login1.ok());
    // With only login1 answering, types 1 to 4 are expected as suspend, end of this session,
    // reboot and power off, in that order.
    for (int type = 1; type <= 4; ++type)
      EXPECT_TRUE(SystemEventActionUtil::performSystemEvent(type)) << type;
    EXPECT_EQ(login1.calls(), (std::vector<std::string>{"Suspend true", "TerminateSession c7",
                                                        "Reboot true", "PowerOff true"}));
    FakeService gnome(session.address(), "org.gnome.SessionManager", "/org/gnome/SessionManager");
    ASSERT_TRUE(gnome.ok());
    // Once the session manager answers, types 2 to 4 are expected to go to it. Type 1 still goes
    // to login1, which makes its fifth call.
    for (int type = 1; type <= 4; ++type)
      EXPECT_TRUE(SystemEventActionUtil::performSystemEvent(type)) << type;
    EXPECT_EQ(gnome.calls(), (std::vector<std::string>{"Logout 1", "Reboot", "Shutdown"}));
    EXPECT_EQ(login1.calls().size(), 5u) << "only the second sleep reached login1";
  }
  // The environment is put back as it was, so later tests see the real system bus address.
  if (saved)
    setenv("DBUS_SYSTEM_BUS_ADDRESS", savedSystem.c_str(), 1);
  else
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  unsetenv("XDG_SESSION_ID");
}

TEST(WorkspaceTest, PanelStartFolderAndQuitTerminatesOnlyTheFirstOwnProcess) {
  tw::test::TempDir dir;
  const auto& root = dir.path();
  std::filesystem::create_directories(root / "Docs");
  std::ofstream(root / "Docs" / "note.txt") << "x";
  std::filesystem::create_directories(root / "Apps" / "Thing.app");
  // A file's start folder is expected to be the file's own path.
  EXPECT_EQ(FileOperationActionUtil::startFolder(std::nullopt, (root / "Docs/note.txt").string()),
            (root / "Docs/note.txt").string());
  EXPECT_EQ(FileOperationActionUtil::startFolder(std::nullopt, (root / "Apps/Thing.app").string()),
            (root / "Apps").string())
      << "a folder-like application opens its parent";
  // For a path that does not exist, the given folder is expected instead.
  EXPECT_EQ(
      FileOperationActionUtil::startFolder((root / "Docs").string(), (root / "gone.txt").string()),
      (root / "Docs").string());

  // Two instances of an application of our own: quit kills only the first.
  const auto tool = root / "tw-quit-probe";
  // A copy of sleep under its own name lets runningProcessesOf match only these children, by the
  // base name of their exe link.
  std::filesystem::copy_file("/bin/sleep", tool);
  const auto entry = root / "probe.desktop";
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Probe\nExec=" << tool.string()
                       << " 30\n";
  pid_t children[2];
  // Each child execs the probe to sleep 30 s. _exit(127) ends a child whose exec failed without
  // running the parent's exit handlers.
  for (auto& child : children) {
    child = fork();
    if (child == 0) {
      execl(tool.c_str(), tool.c_str(), "30", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  EXPECT_EQ(tw::app::applicationExecutable(entry.string()), "tw-quit-probe");
  // Both children must be matched before quitting, and a child shows the probe's name only once
  // its exec has run.
  ASSERT_TRUE(
      runUntil([&] { return tw::app::runningProcessesOf("tw-quit-probe").size() == 2; }, 3.0));
  EXPECT_TRUE(tw::app::forceTerminateApplication(entry.string()));
  int status = 0;
  // runningProcessesOf sorts the ids, so the lower id is the one expected to get SIGKILL.
  const pid_t first = std::min(children[0], children[1]);
  const pid_t second = std::max(children[0], children[1]);
  ASSERT_EQ(waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // WNOHANG gives 0 while the second child still runs. It is then killed and reaped so that no
  // probe outlives the test.
  EXPECT_EQ(waitpid(second, &status, WNOHANG), 0) << "the other instance keeps running";
  kill(second, SIGKILL);
  waitpid(second, &status, 0);
  // Both children are gone, so no process matches and quitting reports false.
  EXPECT_FALSE(tw::app::forceTerminateApplication(entry.string())) << "none running";
  // A desktop entry that does not exist gives no executable, so quitting reports false.
  EXPECT_FALSE(tw::app::forceTerminateApplication((root / "missing.desktop").string()));
}

TEST(ActionExecutorAssemblyTest, TheApplicationsExecutorIsTheAssemblysActionExecutor) {
  tw::test::ScopedXdg xdg;
  // clearDefaultFactory at the end leaves no activated factory behind for later tests.
  auto factory = TyphoonAssembly::assembly<CoreAssembly_macOS>()->activated();
  EXPECT_TRUE(std::dynamic_pointer_cast<ActionExecutorService>(
      factory->componentForType<BTActionExecutorService>()));
  TyphoonComponentFactory::clearDefaultFactory();
}

// A file action that fired from a trigger, not from the editor's Test button.
class FiredFile : public tw::Object, public BTFileOperationActionProtocol {
 public:
  // A file action made directly, not through the builder, with its path fixed at construction and
  // no time object.
  explicit FiredFile(std::string path) : path_(std::move(path)) {}
  std::optional<std::string> fileFilepathValue() const override { return path_; }
  void setFileFilepathValue(const std::optional<std::string>&) override {}
  std::int64_t sortOrder() const override { return 0; }
  void setSortOrder(std::int64_t) override {}
  bool enabled() const override { return true; }
  void setEnabled(bool) override {}
  std::shared_ptr<BTTimeObject> timeObject() const override { return nullptr; }
  void setTimeObject(const std::shared_ptr<BTTimeObject>&) override {}
  std::shared_ptr<BTActionTriggerProtocol> trigger() const override { return nullptr; }
  void setTrigger(const std::shared_ptr<BTActionTriggerProtocol>&) override {}

 private:
  std::string path_;
};

TEST(ActionExecutorAssemblyTest, ATestedFileOrApplicationThatIsGoneIsToldWithItsPath) {
  tw::ui::test::application();
  tw::test::ScopedXdg xdg;
  auto factory = TyphoonAssembly::assembly<CoreAssembly_macOS>()->activated();
  auto executor = factory->componentForType<BTActionExecutorService>();
  ASSERT_TRUE(executor);
  tw::test::TempDir dir;
  const std::string missingFile = (dir.path() / "gone.txt").string();
  const std::string missingEntry = (dir.path() / "gone.desktop").string();
  const std::string idleEntry = (dir.path() / "idle.desktop").string();
  const auto idleTool = dir.path() / "tw-idle-probe";  // installed, never started
  std::filesystem::copy_file("/bin/true", idleTool);
  std::ofstream(idleEntry) << "[Desktop Entry]\nType=Application\nName=Idle\nExec="
                           << idleTool.string() << "\n";

  // What the Test button runs: the editor's unsaved copy behind a proxy of the chosen kind.
  auto tested = [](const char* type, const std::string& path, std::int64_t operation) {
    auto builder = BTActionBuilder::builderWithTimeObject(nullptr);
    builder->setFileFilepathValue(path);
    builder->setAppFilepathValue(path);
    builder->setAppOperationType(operation);
    return builder->buildGenericActionObjectOfType(type);
  };
  struct Case {
    std::shared_ptr<BTActionObjectProtocol> action;
    QString title, text;  // an empty title: no alert
  } cases[] = {
      {tested("BTFileOperationAction", missingFile, 0), "The file could not be opened",
       QString::fromStdString("Tickwell could not open " + missingFile +
                              ": there is no such file.")},
      {tested("BTAppOperationAction", missingEntry, 1), "The application could not be launched",
       QString::fromStdString("Tickwell could not launch " + missingEntry +
                              ": there is no such file.")},
      {tested("BTAppOperationAction", missingEntry, 2), "The application could not be quit",
       QString::fromStdString("Tickwell could not quit " + missingEntry +
                              ": there is no such file.")},
      {tested("BTAppOperationAction", idleEntry, 2), {}, {}},  // nothing to quit: no failure
      {std::make_shared<FiredFile>(missingFile), {}, {}},      // fired: only logged
  };
  // For each case, the hook records the box's title, informative text and label flags, then
  // rejects the box. Cases with no alert wait only about half a second, so a missing alert costs
  // little.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title.isEmpty() ? "no alert" : c.title.toStdString());
    ASSERT_TRUE(c.action);
    QString title, text;
    Qt::TextInteractionFlags flags;
    tw::ui::test::whenMessageBoxShown(
        [&](QMessageBox* box) {
          title = box->text();
          text = tw::ui::test::informativeText(box);
          if (auto* label = box->findChild<QLabel*>("qt_msgbox_informativelabel"))
            flags = label->textInteractionFlags();
          box->reject();
        },
        c.title.isEmpty() ? 0.5 : 5.0);
    tw::LogCapture log;
    // The expected text carries the full path rather than the base name, and the alert's label is
    // checked as selectable.
    executor->executeAction(c.action);
    runUntil([&] { return !title.isEmpty(); }, c.title.isEmpty() ? 0.6 : 5.0);
    EXPECT_EQ(title, c.title);
    EXPECT_EQ(text, c.text);
    if (!c.title.isEmpty()) {
      EXPECT_TRUE(flags & Qt::TextSelectableByMouse) << "the path can be copied";
      EXPECT_FALSE(log.lines().empty()) << "and it is logged";
    }
  }
  TyphoonComponentFactory::clearDefaultFactory();
}

class RecordingCenter : public tw::UserNotificationCenter {
 public:
  // The mutex guards delivered because seen can be called while notifications come in.
  void deliverNotification(const tw::UserNotification& n) override {
    std::lock_guard lock(mutex);
    delivered.push_back(n.title.value_or("") + " | " + n.informativeText.value_or(""));
  }
  std::vector<std::string> seen() const {
    std::lock_guard lock(mutex);
    return delivered;
  }
  mutable std::mutex mutex;
  std::vector<std::string> delivered;
};

TEST(ActionExecutorAssemblyTest, FiredLaunchesRunInOrderOnceAndFiredFailuresAreNotified) {
  tw::ui::test::application();
  tw::test::ScopedXdg xdg;
  auto center = std::make_shared<RecordingCenter>();
  tw::UserNotificationCenter::setDefaultUserNotificationCenter(center);
  auto factory = TyphoonAssembly::assembly<CoreAssembly_macOS>()->activated();
  // The core data provider is set up before any action with a time object runs, and cleaned up at
  // the end.
  tw::defaultCoreDataProvider()->setup();
  auto executor = factory->componentForType<BTActionExecutorService>();
  ASSERT_TRUE(executor);
  tw::test::TempDir dir;
  // Every action below has this timer, so each fired failure is expected to be told with the title
  // Tea.
  const auto tea = tw::test::makeTimer(60, std::string("Tea"));
  auto fileAction = [&](const std::string& path) {
    auto action = BTActionObject::actionObject<BTFileOperationAction>();
    action->setFileFilepathValue(path);
    action->setTimeObject(tea);
    return action;
  };
  auto appAction = [&](const std::string& path, std::int64_t operation) {
    auto action = BTActionObject::actionObject<BTAppOperationAction>();
    action->setAppFilepathValue(path);
    action->setAppOperationType(operation);
    action->setTimeObject(tea);
    return action;
  };

  // Applications that note their number and process id: spawned one after the other, their ids
  // rise in the order they were launched.
  const auto script = dir.path() / "note.sh";
  const auto notes = dir.path() / "notes.txt";
  // The script appends its argument and its own process id ($$) to notes.txt, one line per run.
  std::ofstream(script) << "#!/bin/sh\necho \"$1 $$\" >> " << notes.string() << "\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  constexpr int kLaunches = 40;
  const tw::test::ProcessIdWindow ids;
  for (int i = 0; i < kLaunches; ++i) {
    const auto entry = dir.path() / ("note" + std::to_string(i) + ".desktop");
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Note " << i
                         << "\nExec=" << script.string() << " " << i << "\n";
    // All forty launches are handed over from the main thread one after the other, with no wait
    // between them.
    executor->executeAction(appAction(entry.string(), 1));
  }
  // Reads every note back as a (process id, number) pair and passes them to ids.inOrder.
  auto noted = [&] {
    std::vector<std::pair<long, int>> byProcess;  // (process id, number)
    std::ifstream in(notes);
    int number = 0;
    long pid = 0;
    while (in >> number >> pid) byProcess.emplace_back(pid, number);
    return ids.inOrder(std::move(byProcess));
  };
  ASSERT_TRUE(runUntil([&] { return noted().size() >= kLaunches; }, 20.0));
  // No extra note within a further half second shows that no launch ran twice.
  EXPECT_FALSE(runUntil([&] { return noted().size() > kLaunches; }, 0.5)) << "one launch each";
  const auto launched = noted();
  if (ids.exact()) {
    // Compared by position: the i-th launch in process id order is expected to be note number i.
    for (int i = 0; i < kLaunches; ++i) EXPECT_EQ(launched[i].second, i) << "in the order fired";
  }

  // Failures of one moment are told in one notification that counts them and names the first
  // few (time object, action, reason); a lone one as itself; each is logged. An entry whose
  // program is not installed says so; nothing to quit of an installed application is no failure.
  const std::string idleEntry = (dir.path() / "note0.desktop").string();
  const std::string goneEntry = (dir.path() / "gone.desktop").string();
  const auto uninstalled = dir.path() / "uninstalled.desktop";
  // Exec names a path that does not exist; the expected reason names /nonexistent/x, without the
  // %f field code.
  std::ofstream(uninstalled) << "[Desktop Entry]\nType=Application\nName=Old Tool\n"
                                "Exec=/nonexistent/x %f\n";
  const auto offPath = dir.path() / "offpath.desktop";
  // A quoted bare name is expected to be looked up on PATH and reported without its quotes.
  std::ofstream(offPath) << "[Desktop Entry]\nType=Application\nName=Off Path\n"
                            "Exec=\"tw-not-installed\" --now\n";
  // Runs the actions and waits up to 10 s for one new notification, then half a second more to
  // check that no second one follows. Gives the latest notification, or an empty string if none
  // came.
  auto toldOf = [&](const std::vector<std::shared_ptr<BTActionObject>>& actions) {
    const auto before = center->seen().size();
    for (const auto& action : actions) executor->executeAction(action);
    if (!runUntil([&] { return center->seen().size() > before; }, 10.0)) return std::string();
    EXPECT_FALSE(runUntil([&] { return center->seen().size() > before + 1; }, 0.5));
    return center->seen().back();
  };
  {
    tw::LogCapture log;
    // note0's script is installed but nothing runs it now, so quitting it is no failure: three of
    // the four actions are told.
    EXPECT_EQ(toldOf({fileAction((dir.path() / "report.txt").string()), appAction(goneEntry, 1),
                      appAction(goneEntry, 2), appAction(idleEntry, 2)}),
              "3 actions could not run | "
              "Tea: Could not open report.txt \u2014 there is no such file.\n"
              "Tea: Could not launch gone.desktop \u2014 there is no such file.\n"
              "Tea: Could not quit gone.desktop \u2014 there is no such file.");
    for (const char* logged : {"Could not open ", "Could not launch ", "Could not quit "})
      EXPECT_TRUE(log.contains(std::string("Telling the user: Tea: ") + logged)) << logged;
  }
  EXPECT_EQ(toldOf({appAction(uninstalled.string(), 1)}),
            "Tea | Could not launch Old Tool \u2014 its program /nonexistent/x is not installed.");
  // TryExec is the program the desktop looks for first, whatever Exec runs.
  const auto tried = dir.path() / "tried.desktop";
  std::ofstream(tried) << "[Desktop Entry]\nType=Application\nName=Tried Tool\n"
                          "TryExec=/nonexistent/y\nExec=/bin/true\n";
  EXPECT_EQ(
      toldOf({appAction(tried.string(), 1)}),
      "Tea | Could not launch Tried Tool \u2014 its program /nonexistent/y is not installed.");
  {
    tw::LogCapture log;
    std::vector<std::shared_ptr<BTActionObject>> many{appAction(offPath.string(), 2)};
    // One quit and six launches make seven failures. kNamedFailures is 3, so the first three are
    // named and 7 − 3 gives "and 4 more".
    for (int i = 0; i < 6; ++i) many.push_back(appAction(goneEntry, 1));
    EXPECT_EQ(toldOf(many),
              "7 actions could not run | "
              "Tea: Could not quit Off Path \u2014 its program tw-not-installed is not installed.\n"
              "Tea: Could not launch gone.desktop \u2014 there is no such file.\n"
              "Tea: Could not launch gone.desktop \u2014 there is no such file.\nand 4 more.");
    const auto lines = log.lines();
    // Logging is per failure, so all seven are logged although only three are named.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                              return line.find("Telling the user: ") != std::string::npos;
                            }),
              7);
  }

  // At the application's ending what was gathered is told at once, and the worker ends: work
  // queued or under way is told no more.
  const auto toldBefore = center->seen().size();
  {
    tw::LogCapture log;
    // A failure is made to come back and be gathered first, so stopDesktopWork finds a gathering
    // open.
    executor->executeAction(appAction(goneEntry, 1));
    ASSERT_TRUE(runUntil([&] { return log.contains("Telling the user: "); }, 10.0));
  }
  for (int i = 0; i < 20; ++i) executor->executeAction(appAction(goneEntry, 1));
  tw::RunLoop::main().drain();  // handed to the worker
  // Stopping tells the open gathering at once, without waiting for its timer, and drops the twenty
  // jobs not yet run.
  std::dynamic_pointer_cast<ActionExecutorService>(executor)->stopDesktopWork();
  const auto told = center->seen().size();
  EXPECT_GT(told, toldBefore) << "what was gathered is not left for a later turn";
  // Once the worker is stopped, a new action's failure is never told.
  executor->executeAction(appAction(goneEntry, 1));
  EXPECT_FALSE(runUntil([&] { return center->seen().size() > told; }, 0.5));
  executor.reset();
  tw::defaultCoreDataProvider()->cleanUp();
  tw::setDefaultCoreDataProvider(nullptr);
  TyphoonComponentFactory::clearDefaultFactory();
  tw::UserNotificationCenter::setDefaultUserNotificationCenter(nullptr);
}

// A lone failure is told a quiet moment after it; a steady stream of them, each within a quiet
// moment of the one before, is still told a second after its first.
TEST(ActionExecutorAssemblyTest,
     FiredFailuresAreToldAQuietMomentAfterTheLatestOrASecondAfterTheFirst) {
  tw::ui::test::application();
  tw::test::ScopedXdg xdg;
  auto center = std::make_shared<RecordingCenter>();
  tw::UserNotificationCenter::setDefaultUserNotificationCenter(center);
  auto factory = TyphoonAssembly::assembly<CoreAssembly_macOS>()->activated();
  auto executor = factory->componentForType<BTActionExecutorService>();
  ASSERT_TRUE(executor);
  tw::test::TempDir dir;
  const auto gone = std::make_shared<FiredFile>((dir.path() / "gone.txt").string());
  {
    // Under VirtualClock, the gathering's deadlines are expected to come only as the test advances
    // the clock.
    tw::VirtualClock clock;
    tw::LogCapture log;
    // The worker answers in real time: the clock moves on only once its failure has come back.
    auto fail = [&] {
      log.clear();
      executor->executeAction(gone);
      return runUntil([&] { return log.contains("Telling the user: "); }, 10.0);
    };
    ASSERT_TRUE(fail());
    // 0.29 s after the failure, short of kQuietSeconds (0.3), nothing is told; 0.02 s more passes
    // 0.3 and the lone failure is told.
    clock.advance(0.29);
    EXPECT_TRUE(center->seen().empty());
    clock.advance(0.02);
    EXPECT_EQ(center->seen().size(), 1u) << "a lone failure waited past its quiet moment";
    // Five failures come 0.2 s apart, at 0, 0.2, 0.4, 0.6 and 0.8, each within 0.3 s of the one
    // before, so the quiet end keeps moving.
    for (int i = 0; i < 5; ++i) {
      if (i > 0) clock.advance(0.2);
      ASSERT_TRUE(fail());
    }
    // At 0.99 s after the first, under kLongestSeconds, nothing is told yet. At 1.01 s all five
    // are told together, though the quiet end, 0.3 s after the last failure at 0.8, would come
    // only at 1.1.
    clock.advance(0.19);
    EXPECT_EQ(center->seen().size(), 1u) << "the stream was told before its second was out";
    clock.advance(0.02);
    ASSERT_EQ(center->seen().size(), 2u) << "the stream was held past a second";
    EXPECT_EQ(center->seen().back().rfind("5 actions could not run | ", 0), 0u)
        << center->seen().back();
  }
  executor.reset();
  TyphoonComponentFactory::clearDefaultFactory();
  tw::UserNotificationCenter::setDefaultUserNotificationCenter(nullptr);
}

TEST(ActionWorkerTest, StopDropsWhatWaitsAndDoesNotWaitForAJobThatNeverEnds) {
  struct Shared {
    std::atomic<bool> started{false}, release{false}, ended{false};
    std::atomic<int> later{0};
  };
  auto shared = std::make_shared<Shared>();
  {
    tw::app::ActionWorker worker;
    // A desktop that never answers, then two jobs behind it.
    worker.post([shared] {
      shared->started = true;
      while (!shared->release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      shared->ended = true;
    });
    for (int i = 0; i < 2; ++i) worker.post([shared] { ++shared->later; });
    ASSERT_TRUE(runUntil([&] { return shared->started.load(); }, 5.0));
    // stop gives the count of the two jobs that never started, and returns after about
    // kStopWaitSeconds, leaving the busy thread detached.
    EXPECT_EQ(worker.stop(), 2u);
    EXPECT_FALSE(worker.post([shared] { ++shared->later; })) << "stopped";
  }
  // The worker is already destroyed, but the detached thread still runs the job and keeps the
  // shared State alive.
  EXPECT_FALSE(shared->ended) << "stop returned while the job still ran";
  shared->release = true;
  ASSERT_TRUE(runUntil([&] { return shared->ended.load(); }, 5.0));
  // The dropped jobs never ran, even after the thread ended.
  EXPECT_EQ(shared->later, 0);
}

}  // namespace
