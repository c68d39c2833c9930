#include "app/Source/Application/AppDelegate.h"

#include <QAction>
#include <QApplication>
#include <QFontDatabase>
#include <QMenu>
#include <QWindow>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/Source/Actions/ActionExecutorService.h"
#include "app/Source/Application/CoreAssembly_macOS.h"
#include "app/Source/Application/KitStartup.h"
#include "app/Source/MainWindow/MainWindow.h"
#include "app/Source/MainWindow/RootWindowController.h"
#include "app/Source/MainWindow/SplitViewController.h"
#include "app/Source/MasterList/MasterListTableView.h"
#include "app/Source/MasterList/MasterViewController.h"
#include "app/Source/Settings/AppearanceSettingsViewController.h"
#include "app/Source/Settings/GeneralSettingsViewController.h"
#include "app/Source/Settings/SettingsWindowController.h"
#include "app/Source/Settings/UpdatesSettingsViewController.h"
#include "core/Source/Library/BTStoryboardLoader.h"
#include "core/Source/Model/BTActionObject.h"
#include "core/Source/Model/BTActionTrigger.h"
#include "core/Source/Model/BTManagedObject.h"
#include "core/Source/Model/BTManagedObjectFactory.h"
#include "core/Source/Model/BTModelKeys.h"
#include "core/Source/Model/BTTimeObject.h"
#include "core/Source/PlatformServices/BTAlertPresenter.h"
#include "core/Source/Services/BTCoreDataProvider.h"
#include "core/Source/Services/BTCoreDataService.h"
#include "core/Source/Settings/BTSettingsProvider.h"
#include "core/Source/Timing/BTTimingController.h"
#include "core/Source/Timing/BTUpdater.h"
#include "core/Source/UserMessages/BTAlert.h"
#include "core/Source/UserMessages/BTAlertAction.h"
#include "kits/platform/TerminationActivities.h"
#include "platform/desktop/DM_SUUpdater.h"
#include "platform/desktop/DesktopURL.h"
#include "platform/desktop/DevMateKit.h"
#include "platform/desktop/TimeZoneMonitor.h"
#include "platform/desktop/UserNotificationCenter.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/DispatchGroup.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/FileTrouble.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/inject/PropertyInjector.h"
#include "platform/inject/TyphoonAssembly.h"
#include "platform/inject/TyphoonComponentFactory.h"
#include "platform/store/PersistentStore.h"
#include "platform/store/Predicate.h"
#include "platform/ui/SharedApplication.h"

namespace {

tw::store::Predicate notReset() {
  return BTModelPredicate("%K != %@", BTModelKey::kTimingState, 0);
}

// Said once the store's running objects are with the timing controller and the scheduler's first
// pass over them has run: a finish that came while the program was away has then run its actions
// or been turned down. The pass queues the objects' updates on the main queue behind the block its
// observer posts, so the line waits one turn more.
void sayWhenLaunchWorkIsDone(const std::shared_ptr<BTUpdater>& updater) {
  auto say = [] { tw::log("<AppDelegate> Launch-time work is done"); };
  if (!updater || updater->updateableObjects().empty()) return tw::onMain(say);
  std::weak_ptr<BTUpdater> weak = updater;
  auto posted = std::make_shared<bool>(false);
  // The observer runs on the main queue with the updater locked: it only posts.
  updater->setTickObserver([weak, say, posted](std::uint64_t) {
    if (*posted) return;
    *posted = true;
    tw::onMain([weak, say] {
      if (auto held = weak.lock()) held->setTickObserver(nullptr);
      tw::onMain(say);
    });
  });
}

// The application's answers to the updater, and its messages shown as alerts.
class UpdaterReplies : public DM_SUUpdaterDelegate {
 public:
  explicit UpdaterReplies(std::weak_ptr<BTAlertPresenter> presenter)
      : presenter_(std::move(presenter)) {}
  bool isUpdaterInTestMode(DM_SUUpdater&) override { return false; }
  bool updaterShouldCheckForBetaUpdates(DM_SUUpdater&) override { return false; }
  void updaterShowMessage(DM_SUUpdater&, const std::string& title,
                          const std::string& message) override {
    auto presenter = presenter_.lock();
    if (!presenter) return tw::logf("%@: %@", title, message);
    auto alert = BTAlert::alertWithTitle(title, message);
    alert->addAction(BTAlertAction::actionWithTitle(tw::localized("OK"), 0, nullptr));
    presenter->presentAlert(alert);
  }

 private:
  std::weak_ptr<BTAlertPresenter> presenter_;
};

// Runs `work` once on the main queue, on a turn after `window`'s first frame: Qt paints a widget
// window while it handles the window's first expose, so a turn posted from there comes after
// the frame. Without a window, or one the desktop never exposes (kept hidden), it runs all the
// same, at the latest after kLongestWaitForFirstFrame.
constexpr double kLongestWaitForFirstFrame = 2.0;

class FirstFrameWatch : public QObject {
 public:
  FirstFrameWatch(QWindow* window, std::function<void()> exposed)
      : QObject(window), exposed_(std::move(exposed)) {
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Expose && static_cast<QWindow*>(object)->isExposed() && exposed_) {
      // Every widget shown since the window was put up (the rows, the selected timer's pane)
      // asked to be laid out and painted on a later turn; the first frame, painted as this
      // expose is handled, covers them all. Taken as they stand now, they are part of it instead
      // of a second layout and painting of most of the window right after it (the pane's
      // display shown at its empty width first).
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateLater);
      std::exchange(exposed_, nullptr)();
      deleteLater();
    }
    return false;
  }

 private:
  std::function<void()> exposed_;
};

void afterFirstFrame(QWidget* window, tw::Block work) {
  struct Pending {
    tw::Block work;
    tw::DelayedWork deadline;
  };
  auto pending = std::make_shared<Pending>();
  pending->work = std::move(work);
  auto post = [pending] {
    if (!pending->work) return;
    std::exchange(pending->deadline, {}).cancel();
    tw::onMain(std::exchange(pending->work, nullptr));
  };
  QWindow* handle = window ? window->windowHandle() : nullptr;
  if (!handle) return post();
  pending->deadline = tw::DispatchQueue::main()->after(kLongestWaitForFirstFrame, post);
  new FirstFrameWatch(handle, post);
}

// How long the window waits for the launch's font warm-up on its thread.
constexpr double kLongestWaitForWarmUp = 2.0;

}  // namespace

AppDelegate::AppDelegate() {
  setAction("terminate", [](QObject*) { tw::ui::SharedApplication::shared().terminate(); });
  setAction("showHelp", [this](QObject* sender) { showHelp(sender); });
  setAction("showFeedbackDialog", [this](QObject* sender) { showFeedbackDialog(sender); });
  setAction("showPreferences", [this](QObject* sender) { showPreferences(sender); });
  setAction("checkForUpdates", [](QObject*) { DM_SUUpdater::sharedUpdater()->checkForUpdates(); });
}

void AppDelegate::injectProperties(tw::PropertyInjector& injector) {
  injector.inject(coreDataProvider_);
  injector.inject(settingsProvider_);
  injector.inject(alertPresenter_);
}

std::shared_ptr<TyphoonAssembly> AppDelegate::makeAssembly() {
  return TyphoonAssembly::assembly<CoreAssembly_macOS>();
}

// ----- launch

void AppDelegate::applicationDidFinishLaunching() {
  // Crash capture first of the launch's own work (the application object and the claim to be
  // the only instance come before the delegate is asked to launch): a fault anywhere after, the
  // store's opening included, leaves a report. The kits' network work is held until the first
  // frame.
  setupReportingAndAnalytics();
  // Qt reads the desktop's font configuration when a widget first measures text: several
  // milliseconds of the main thread's. It is read on a thread of its own, which ends with it,
  // while the store loads, and waited for before the window is built (the alerts at launch come
  // on a later turn), so what it made is handed over in order.
  const auto warmUp = std::make_shared<tw::DispatchGroup>();
  warmUp->enter();
  tw::startThread("tw.font-warmup", [warmUp] {
    (void)QFontDatabase::families();
    warmUp->leave();
  }).detach();
  loadIoCAssemblies();
  injectDependencies();
  tellAboutStoreTrouble();
  tellAboutSettingsTrouble();
  loadApplicationData();
  watchTimeZone();
  // Bounded: should the thread hang, the window comes all the same (the font database may be
  // used from any thread).
  (void)warmUp->wait(kLongestWaitForWarmUp);
  loadRootWindow();
  DevMateKit::sendTrackingReport(nullptr, nullptr);
  DevMateKit::setupIssuesController(nullptr, true);
  setupUserNotificationCenter();
  updaterReplies_ = std::make_shared<UpdaterReplies>(alertPresenter_);
  DM_SUUpdater::sharedUpdater()->setDelegate(updaterReplies_);
  // The launch's network work (the kits' settings download and uploads, the update check) and
  // the threads it starts would only delay the window's first frame.
  std::weak_ptr<tw::ui::Responder> weak = selfResponder();
  afterFirstFrame(windowController_ ? windowController_->window() : nullptr, [weak] {
    auto self = std::static_pointer_cast<AppDelegate>(weak.lock());
    if (!self) return;  // a launch given up (in tests) leaves the next one its own
    if (self->windowController_) self->windowController_->noteFramePutUp();
    tw::app::startKitsNetworkWork();
    DM_SUUpdater::sharedUpdater()->checkAtLaunchIfDue();
  });
}

void AppDelegate::loadIoCAssemblies() {
  assembly_ = makeAssembly();
  assembly_->activated();
  assembly_->makeDefault();
}

void AppDelegate::injectDependencies() {
  if (auto factory = TyphoonComponentFactory::defaultFactory()) factory->inject(*this);
}

void AppDelegate::loadApplicationData() {
  settingsProvider_->load();
  settingsProvider_->registerDefaults();
  coreDataProvider_->setup();
  tellAboutMovedAsideStore();
  preloadActiveTimeObjects();
  cleanUpBastardizedObjects();
}

void AppDelegate::preloadActiveTimeObjects() {
  auto timing = TyphoonComponentFactory::defaultFactory()->componentForType<BTTimingController>();
  auto provider = coreDataProvider_;
  coreDataProvider_->runOnCoreDataQueueAsync([provider, timing] {
    auto context = provider->objectContext();
    if (context && timing) {
      for (const auto& object : context->findAllWithPredicate<BTTimeObject>(notReset()))
        (void)timing->timingControlForTimingObject(object);
    }
    sayWhenLaunchWorkIsDone(timing ? timing->updater() : nullptr);
  });
}

void AppDelegate::cleanUpBastardizedObjects() {
  auto provider = coreDataProvider_;
  provider->runOnCoreDataQueueAsync([provider] {
    auto context = provider->objectContext();
    if (!context) return;
    const auto orphaned = BTModelPredicate("%K == nil", BTModelKey::kTimeObject);
    for (const auto& action : context->findAllWithPredicate<BTActionObject>(orphaned))
      deleteObject(action);
  });
  provider->runOnCoreDataQueueAsync([provider] {
    auto context = provider->objectContext();
    if (!context) return;
    const auto orphaned = BTModelPredicate("%K == nil", BTModelKey::kActionObject);
    for (const auto& trigger : context->findAllWithPredicate<BTActionTrigger>(orphaned))
      deleteObject(trigger);
  });
}

void AppDelegate::loadRootWindow() {
  windowController_ = std::dynamic_pointer_cast<RootWindowController>(
      BTStoryboardLoader::instantiateController("Main", "rootWindowController", nullptr));
  if (!windowController_) {
    tw::log(tw::LogLevel::Error, "The main window's interface \"Main\" is not available");
    return;
  }
  QWidget* window = windowController_->window();
  // The application's commands: in the title bar's menu, and as shortcuts wherever the
  // application has the focus.
  struct Command {
    const char* title;
    const char* action;
    QKeySequence keys;
  };
  const Command commands[] = {
      {"Preferences…", "showPreferences", QKeySequence(Qt::CTRL | Qt::Key_Comma)},
      {"Check for Updates…", "checkForUpdates", {}},
      {"Send Feedback…", "showFeedbackDialog", {}},
      {"Tickwell Help", "showHelp", QKeySequence::HelpContents},
      {nullptr, nullptr, {}},
      // Spelt out: the platform theme may give no Quit key at all.
      {"Quit Tickwell", "terminate", QKeySequence(Qt::CTRL | Qt::Key_Q)},
  };
  auto* menu = new QMenu(window);
  menu->setObjectName("applicationMenu");
  for (const auto& command : commands) {
    if (!command.title) {
      menu->addSeparator();
      continue;
    }
    auto* item = new QAction(QString::fromStdString(tw::localized(command.title)), window);
    item->setShortcut(command.keys);
    item->setShortcutContext(Qt::ApplicationShortcut);
    item->setObjectName(command.action);
    tw::ui::SharedApplication::shared().bindAction(item, command.action);
    window->addAction(item);
    menu->addAction(item);
  }
  if (auto* main = windowController_->mainWindow()) main->setMenu(menu);
  windowController_->showWindow(nullptr);
  // The keyboard starts on the list, where a person begins.
  if (auto split = windowController_->splitViewController())
    if (auto master =
            std::dynamic_pointer_cast<MasterViewController>(split->masterViewController()))
      if (QWidget* list = master->tableView()) list->setFocus(Qt::ActiveWindowFocusReason);
  tw::ui::SharedApplication::shared().setAutomaticCustomizeTouchBarMenuItemEnabled(true);
}

void AppDelegate::setupReportingAndAnalytics() { tw::app::setupReportingAndAnalytics(); }

void AppDelegate::setupUserNotificationCenter() {
  // Notifications are always shown by the desktop, also while we are in front; a click on one
  // brings the main window up.
  std::weak_ptr<tw::ui::Responder> weak = selfResponder();
  notificationClicks_ = tw::NotificationCenter::defaultCenter()->addObserver(
      tw::UserNotificationActivatedNotification, nullptr, nullptr, [weak](const tw::Notification&) {
        auto self = std::static_pointer_cast<AppDelegate>(weak.lock());
        if (self) self->showMainWindow();
      });
}

namespace {

std::string storePathOf(const tw::Notification& n) {
  auto provider = std::dynamic_pointer_cast<BTCoreDataProvider>(n.object);
  auto store = provider ? provider->storeCoordinator() : nullptr;
  return store ? store->path().string() : std::string("?");
}

std::string reasonOf(const tw::Notification& n) {
  if (!n.userInfo) return "?";
  auto found = n.userInfo->find(BTCoreDataServiceReasonKey);
  const std::string* text = found == n.userInfo->end() ? nullptr : found->second.string();
  return text ? *text : std::string("?");
}

std::string infoText(const tw::Dictionary* info, const char* key) {
  if (!info) return {};
  auto found = info->find(key);
  const std::string* text = found == info->end() ? nullptr : found->second.string();
  return text ? *text : std::string();
}

const tw::Dictionary* infoOf(const tw::Notification& n) {
  return n.userInfo ? &*n.userInfo : nullptr;
}

std::string infoText(const tw::Notification& n, const char* key) {
  return infoText(infoOf(n), key);
}

bool infoFlag(const tw::Notification& n, const char* key) {
  const tw::Dictionary* info = infoOf(n);
  const auto found = info ? info->find(key) : tw::Dictionary::const_iterator();
  return info && found != info->end() && found->second.isBool() && found->second.boolValue();
}

// A path as one word of a shell command, quoted only when it needs it.
std::string shellWord(const std::string& path) {
  const bool plain = !path.empty() && path.find_first_not_of(
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789_-./+,:=@%") == std::string::npos;
  if (plain) return path;
  std::string quoted = "'";
  for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// What a place of Tickwell's holds, as the sentences about its trouble name it: as anyone would
// ("Tickwell's settings") and as Tickwell's own ("its settings").
struct Holding {
  std::string named;
  std::string own;
};

// What keeps Tickwell from a file or folder of its own, as FileTrouble.h finds it.
struct PlaceTrouble {
  std::string place;  // the file, or the folder at fault
  std::string problem;
  std::string owner;  // for tw::FileProblemOwnedByOther
  std::string user;   // whom Tickwell runs as
  bool isFile = false;
  bool reading = true;                   // kept from reading it, rather than from writing there
  std::vector<std::string> alsoAtFault;  // further files beside `place`, of the same owner
};

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i)
    out += (i == 0 ? "" : i + 1 == words.size() ? tw::localized(" and ") : ", ") + words[i];
  return out;
}

// What is wrong with the place and the command that mends it, for the user to act on; "" for
// trouble that cannot be seen from outside (a full disk, an I/O error), which only the failure's
// own words tell.
std::string placeTroubleSentence(const PlaceTrouble& trouble, const Holding& holds) {
  const std::string& place = trouble.place;
  const std::string& problem = trouble.problem;
  const std::string word = shellWord(place);
  if (problem == tw::FileProblemOwnedByOther && trouble.isFile && !trouble.reading) {
    std::vector<std::string> files{place};
    files.insert(files.end(), trouble.alsoAtFault.begin(), trouble.alsoAtFault.end());
    std::string words;
    for (const std::string& file : files) words += " " + shellWord(file);
    return tw::localizedFormat(
        files.size() == 1
            ? "The file %1$@, which Tickwell keeps beside %2$@, belongs to the user %3$@ (as "
              "happens after Tickwell ran with sudo), so Tickwell may not write to it. Change its "
              "owner back to you, for example with “sudo chown %4$@%5$@”."
            : "The files %1$@, which Tickwell keeps beside %2$@, belong to the user %3$@ (as "
              "happens after Tickwell ran with sudo), so Tickwell may not write to them. Change "
              "their owner back to you, for example with “sudo chown %4$@%5$@”.",
        listed(files), holds.named, trouble.owner, trouble.user, words);
  }
  if (problem == tw::FileProblemOwnedByOther && trouble.isFile) {
    return tw::localizedFormat(
        "The file %1$@, which holds %2$@, belongs to the user %3$@ (as happens after Tickwell "
        "ran with sudo), so Tickwell may not read it. Change its owner back to you, for example "
        "with “sudo chown %4$@ %5$@”.",
        place, holds.named, trouble.owner, trouble.user, word);
  }
  if (problem == tw::FileProblemOwnedByOther) {
    return tw::localizedFormat(
        trouble.reading
            ? "The folder %1$@, which holds %2$@, belongs to the user %3$@ (as happens after "
              "Tickwell ran with sudo), so Tickwell may not read it. Change its owner back to "
              "you, for example with “sudo chown -R %4$@ %5$@”."
            : "The folder %1$@, which holds %2$@, belongs to the user %3$@ (as happens after "
              "Tickwell ran with sudo), so Tickwell may not write there. Change its owner back to "
              "you, for example with “sudo chown -R %4$@ %5$@”.",
        place, holds.named, trouble.owner, trouble.user, word);
  }
  if (problem == tw::FileProblemReadOnly) {
    return tw::localizedFormat(
        "The folder %1$@, which holds %2$@, is read-only. Make it writable for you, for example "
        "with “chmod u+w %3$@”.",
        place, holds.named, word);
  }
  if (problem == tw::FileProblemUnreadable && trouble.isFile) {
    return tw::localizedFormat(
        "Tickwell is not allowed to read the file %1$@, which holds %2$@. Give yourself access to "
        "it, for example with “chmod u+rw %3$@”.",
        place, holds.own, word);
  }
  if (problem == tw::FileProblemUnreadable) {
    return tw::localizedFormat(
        "Tickwell is not allowed to open the folder %1$@, which holds %2$@. Give yourself access "
        "to it, for example with “chmod u+rwx %3$@”.",
        place, holds.own, word);
  }
  if (problem == tw::FileProblemReadOnlyFileSystem) {
    return tw::localizedFormat(
        "The folder %1$@, which holds %2$@, is on a disk that is mounted read-only. Mount the "
        "disk writable again.",
        place, holds.named);
  }
  if (problem == tw::FileProblemSymlinkLoop && trouble.isFile) {
    return tw::localizedFormat(
        "%1$@, where Tickwell keeps %2$@, is a symbolic link that leads back to itself. Remove "
        "the link, for example with “rm %3$@”.",
        place, holds.own, word);
  }
  if (problem == tw::FileProblemSymlinkLoop) {
    return tw::localizedFormat(
        "%1$@, on the way to %2$@, is a symbolic link that leads back to itself. Remove the "
        "link, for example with “rm %3$@”; Tickwell then makes the folder anew.",
        place, holds.named, word);
  }
  if (problem == tw::FileProblemNotAFolder) {
    return tw::localizedFormat(
        "Tickwell keeps %1$@ in the folder %2$@, but a file stands there instead. Move that file "
        "out of the way, for example with “mv %3$@ %3$@.old”; Tickwell then makes the folder.",
        holds.own, place, word);
  }
  return {};
}

}  // namespace

void AppDelegate::tellAboutStoreTrouble() {
  // The alerts at launch wait for the main queue's next turn, by when the main window is up.
  auto presenter = alertPresenter_;
  storeIsReadOnly_ = tw::NotificationCenter::defaultCenter()->addObserver(
      BTCoreDataServiceStoreIsReadOnlyNotification, nullptr, nullptr,
      [presenter](const tw::Notification& n) {
        const std::string path = storePathOf(n);
        std::vector<std::string> files;
        if (const tw::Dictionary* info = infoOf(n)) {
          const auto found = info->find(BTCoreDataServiceFilesKey);
          if (const tw::Array* array = found != info->end() ? found->second.array() : nullptr)
            for (const tw::Value& file : *array)
              if (const std::string* text = file.string()) files.push_back(*text);
        }
        std::string message;
        if (infoFlag(n, BTCoreDataServiceChangedKey)) {
          tw::logf("Telling the user that changes cannot be saved: %@ changed since it was read",
                   path);
          message = tw::localizedFormat(
              "%@ could be written again, but it no longer holds what Tickwell read from it, so "
              "Tickwell left it as it is. Quit Tickwell and start it again to see your timers as "
              "they are now; any change you made since Tickwell started is not kept.",
              path);
        } else if (!files.empty()) {
          const PlaceTrouble trouble{files.front(),
                                     infoText(n, BTCoreDataServiceProblemKey),
                                     infoText(n, BTCoreDataServiceOwnerKey),
                                     infoText(n, BTCoreDataServiceUserKey),
                                     true,
                                     false,
                                     {files.begin() + 1, files.end()}};
          const bool retrying = infoFlag(n, BTCoreDataServiceRetryingKey);
          tw::logf("Telling the user that changes cannot be saved: %@ belong to %@", listed(files),
                   trouble.owner);
          message =
              placeTroubleSentence(trouble, {tw::localized("the file of your timers"),
                                             tw::localized("the file of your timers")}) +
              " " +
              tw::localized(retrying ? "Your timers are shown, and any change you make is kept "
                                       "while Tickwell runs and saved once Tickwell may write "
                                       "there again."
                                     : "Until then Tickwell cannot read the latest changes to "
                                       "your timers. Once you have done that, quit Tickwell and "
                                       "start it again to see them; any change you make before "
                                       "then is not kept.");
        } else {
          tw::logf("Telling the user that changes cannot be saved: %@ is read-only", path);
          message = tw::localizedFormat(
              "Tickwell is not allowed to write to %@. Your timers are shown, but any change you "
              "make will be lost when Tickwell quits.",
              path);
        }
        if (!presenter) return;
        presenter->presentAlert(BTAlert::alertWithTitle(tw::localized("Changes cannot be saved"),
                                                        message, BTAlert::kStyleCritical));
      });
  auto center = tw::NotificationCenter::defaultCenter();
  storeIsUnavailable_ = center->addObserver(
      BTCoreDataServiceStoreIsUnavailableNotification, nullptr, nullptr,
      [presenter](const tw::Notification& n) {
        const std::string path = storePathOf(n);
        const std::string reason = reasonOf(n);
        const std::string place = infoText(n, BTCoreDataServicePlaceKey);
        const std::string problem = infoText(n, BTCoreDataServiceProblemKey);
        const std::string what =
            placeTroubleSentence({place,
                                  problem,
                                  infoText(n, BTCoreDataServiceOwnerKey),
                                  infoText(n, BTCoreDataServiceUserKey),
                                  place == path,
                                  true,
                                  {}},
                                 {tw::localized("your timers"), tw::localized("your timers")});
        if (!what.empty()) {
          tw::logf("Telling the user that the timers cannot be read in %@ (%@): %@", place, problem,
                   reason);
          // Only what keeps the person out stands between them and their timers; a link that
          // loops or a file in the folder's place hides none.
          const bool keptOut =
              problem == tw::FileProblemOwnedByOther || problem == tw::FileProblemUnreadable;
          if (!presenter) return;
          presenter->presentAlert(BTAlert::alertWithTitle(
              tw::localized("Your timers cannot be read"),
              what + " " +
                  tw::localized(keptOut ? "Tickwell started with an empty list and left the file "
                                          "as it is. Once you have done that, quit Tickwell and "
                                          "start it again to see your timers; anything added to "
                                          "the list before then is not kept."
                                        : "Tickwell started with an empty list; anything added "
                                          "to it is not kept."),
              BTAlert::kStyleCritical));
          return;
        }
        tw::logf("Telling the user that changes cannot be saved: %@ cannot be used (%@)", path,
                 reason);
        if (!presenter) return;
        presenter->presentAlert(BTAlert::alertWithTitle(
            tw::localized("Changes cannot be saved"),
            tw::localizedFormat("Tickwell cannot read %@ (%@), so it started with an empty list "
                                "and left the file as it is. Any change you make will be lost "
                                "when Tickwell quits.",
                                path, reason),
            BTAlert::kStyleCritical));
      });
  cannotSave_ = center->addObserver(
      BTCoreDataServiceCannotSaveNotification, nullptr, nullptr,
      [presenter](const tw::Notification& n) {
        const std::string path = storePathOf(n);
        const std::string reason = reasonOf(n);
        tw::logf("Telling the user that changes cannot be saved to %@: %@", path, reason);
        if (!presenter) return;
        presenter->presentAlert(BTAlert::alertWithTitle(
            tw::localized("Changes cannot be saved"),
            tw::localizedFormat("Tickwell cannot write to %@ (%@). Your changes are kept while "
                                "Tickwell runs, and it keeps trying to save them.",
                                path, reason),
            BTAlert::kStyleCritical));
      });
  savesAgain_ = center->addObserver(
      BTCoreDataServiceSavesAgainNotification, nullptr, nullptr,
      [presenter](const tw::Notification& n) {
        const std::string path = storePathOf(n);
        tw::logf("Telling the user that changes are saved to %@ again", path);
        if (!presenter) return;
        presenter->presentAlert(BTAlert::alertWithTitle(
            tw::localized("Changes are saved again"),
            tw::localizedFormat("Tickwell can write to %@ again, and every change is saved.", path),
            BTAlert::kStyleInformational));
      });
}

namespace {

// What keeps Tickwell from the settings' file or folder and what the user can do about it, from
// the user defaults' cannot-save news or their read trouble (`reading`), at the start or later.
std::string settingsTroubleMessage(const tw::Dictionary* info, bool reading, bool atStart) {
  const std::string place = infoText(info, tw::UserDefaultsFolderKey);
  std::string what =
      placeTroubleSentence({place,
                            infoText(info, tw::UserDefaultsProblemKey),
                            infoText(info, tw::UserDefaultsOwnerKey),
                            infoText(info, tw::UserDefaultsUserKey),
                            reading && place == infoText(info, tw::UserDefaultsFileKey),
                            reading,
                            {}},
                           {tw::localized("Tickwell's settings"), tw::localized("its settings")});
  if (what.empty()) {
    what = tw::localizedFormat(reading ? "Tickwell cannot read its settings from %@: %@."
                                       : "Tickwell cannot write its settings to %@: %@.",
                               reading ? infoText(info, tw::UserDefaultsFileKey) : place,
                               infoText(info, tw::UserDefaultsReasonKey));
  }
  if (!reading)
    return what + " " +
           tw::localized(
               "Until then, your changes apply while Tickwell runs, and it keeps trying "
               "to save them.");
  return what + " " +
         tw::localized(atStart ? "Until then, Tickwell uses its default settings and leaves the "
                                 "file as it is. Your changes apply while Tickwell runs, and once "
                                 "the file can be read they are saved into it, with the rest of "
                                 "your settings kept."
                               : "Until then, Tickwell leaves the file as it is. Your changes "
                                 "apply while Tickwell runs, and once the file can be read they "
                                 "are saved into it, with the rest of your settings kept.");
}

// The settings' alerts stand for one state at a time: a later one takes the place of an earlier
// one still open.
std::shared_ptr<BTAlert> settingsAlert(const std::string& title, const std::string& message,
                                       std::int64_t style) {
  auto alert = BTAlert::alertWithTitle(title, message, style);
  alert->setReplacementKey("settingsTrouble");
  return alert;
}

}  // namespace

void AppDelegate::tellAboutSettingsTrouble() {
  // Told on the posting thread (the autosave's, or the main thread inside a save): the alert
  // comes on a later turn of the main queue.
  const auto presentLater = [presenter = alertPresenter_](std::shared_ptr<BTAlert> alert) {
    tw::DispatchQueue::main()->async([presenter, alert = std::move(alert)] {
      if (presenter) presenter->presentAlert(alert);
    });
  };
  tw::UserDefaults& defaults = tw::UserDefaults::standard();
  const std::string file = defaults.filePath().string();
  auto center = tw::NotificationCenter::defaultCenter();
  settingsCannotSave_ = center->addObserver(
      tw::UserDefaultsCannotSaveNotification, nullptr, nullptr,
      [presentLater, file](const tw::Notification& n) {
        if (infoText(n, tw::UserDefaultsFileKey) != file) return;
        const bool reading = infoFlag(n, tw::UserDefaultsReadingKey);
        tw::logf("Telling the user that settings cannot be %@ in %@ (%@): %@",
                 reading ? "read" : "saved", infoText(n, tw::UserDefaultsFolderKey),
                 infoText(n, tw::UserDefaultsProblemKey), infoText(n, tw::UserDefaultsReasonKey));
        presentLater(settingsAlert(
            tw::localized(reading ? "Settings cannot be read" : "Settings cannot be saved"),
            settingsTroubleMessage(infoOf(n), reading, false), BTAlert::kStyleCritical));
      });
  settingsSaveAgain_ = center->addObserver(
      tw::UserDefaultsSavesAgainNotification, nullptr, nullptr,
      [presentLater, file](const tw::Notification& n) {
        if (infoText(n, tw::UserDefaultsFileKey) != file) return;
        const std::string folder = std::filesystem::path(file).parent_path().string();
        tw::logf("Telling the user that settings are saved again in %@", folder);
        presentLater(settingsAlert(
            tw::localized("Settings are saved again"),
            infoFlag(n, tw::UserDefaultsReadingKey)
                ? tw::localizedFormat("Tickwell could read its settings in %@ again. They are in "
                                      "effect now, and any change you made meanwhile is saved "
                                      "into them.",
                                      file)
                : tw::localizedFormat(
                      "Tickwell can write to %@ again, and your settings are saved.", folder),
            BTAlert::kStyleInformational));
      });
  // What kept the preferences from being read is told once, at the start.
  const auto trouble = defaults.readTrouble();
  if (!trouble) return;
  if (const std::string kept = infoText(&*trouble, tw::UserDefaultsKeptAsKey); !kept.empty()) {
    tw::logf("Telling the user that the unreadable settings were kept as %@", kept);
    presentLater(settingsAlert(
        tw::localized("Your settings could not be read"),
        tw::localizedFormat("The file that held them is damaged or not a regular file, so "
                            "Tickwell started with its default settings. The old file was kept "
                            "as %@.",
                            kept),
        BTAlert::kStyleCritical));
    return;
  }
  tw::logf("Telling the user that settings cannot be read in %@ (%@): %@",
           infoText(&*trouble, tw::UserDefaultsFolderKey),
           infoText(&*trouble, tw::UserDefaultsProblemKey),
           infoText(&*trouble, tw::UserDefaultsReasonKey));
  presentLater(settingsAlert(tw::localized("Settings cannot be read"),
                             settingsTroubleMessage(&*trouble, true, true),
                             BTAlert::kStyleCritical));
}

void AppDelegate::tellAboutMovedAsideStore() {
  auto store = coreDataProvider_ ? coreDataProvider_->storeCoordinator() : nullptr;
  if (!store || !store->movedAsidePath()) return;
  const std::string kept = store->movedAsidePath()->string();
  std::error_code error;
  const bool folder = std::filesystem::is_directory(kept, error);
  tw::logf("Telling the user that the unreadable store was kept as %@", kept);
  auto presenter = alertPresenter_;
  tw::DispatchQueue::main()->async([presenter, kept, folder] {
    if (!presenter) return;
    presenter->presentAlert(BTAlert::alertWithTitle(
        tw::localized("Your timers could not be read"),
        tw::localizedFormat(
            folder ? "A folder stood where the file that holds them belongs, so Tickwell started "
                     "with an empty list. The folder was moved aside and kept as %@."
                   : "The file that holds them is damaged, from a newer Tickwell or not a regular "
                     "file, so Tickwell started with an empty list. The old file was kept as %@.",
            kept),
        BTAlert::kStyleCritical));
  });
}

void AppDelegate::watchTimeZone() {
  // The timing controller listens for what the monitor posts.
  timeZoneMonitor_ = std::make_shared<tw::TimeZoneMonitor>();
}

// ----- quit

tw::ui::TerminateReply AppDelegate::applicationShouldTerminate() {
  tw::ui::TerminateReply reply = tw::ui::TerminateReply::Now;
  checkForActiveTimeObjects(reply);
  return reply;
}

void AppDelegate::checkForActiveTimeObjects(tw::ui::TerminateReply& reply) {
  reply = tw::ui::TerminateReply::Now;
  auto bundle = settingsProvider_ ? settingsProvider_->timeObjectsBundle() : nullptr;
  if (!bundle || !bundle->warnIfActiveOnQuit() || !coreDataProvider_) return;
  std::size_t count = 0;
  auto provider = coreDataProvider_;
  provider->runOnCoreDataQueueSync([&] {
    if (auto context = provider->objectContext())
      count = context->countOf<BTTimeObject>(notReset());
  });
  if (count == 0) return;
  reply = tw::ui::TerminateReply::Later;
  tw::logf("Asking before quitting: %ld alarms, timers, or stopwatches running",
           static_cast<long>(count));
  auto presenter = alertPresenter_;
  tw::DispatchQueue::main()->async([presenter, count] {
    auto alert = BTAlert::alertWithTitle(
        tw::localized("Are you sure you want to quit?"),
        tw::localizedFormat("There are %ld alarms, timers, or stopwatches running.",
                            static_cast<long>(count)));
    alert->addAction(BTAlertAction::actionWithTitle(tw::localized("Quit"), 2, [] {
      tw::ui::SharedApplication::shared().replyToApplicationShouldTerminate(true);
    }));
    alert->addAction(BTAlertAction::actionWithTitle(tw::localized("Cancel"), 1, [] {
      tw::ui::SharedApplication::shared().replyToApplicationShouldTerminate(false);
    }));
    if (presenter) presenter->presentAlert(alert);
  });
}

void AppDelegate::applicationWillTerminate() {
  timeZoneMonitor_.reset();
  // Launches and file openings not yet started stay undone; the worker ends with the program.
  if (auto executor =
          std::dynamic_pointer_cast<ActionExecutorService>(BTActionExecutor::defaultExecutor()))
    executor->stopDesktopWork();
  // A report or event the kits are still writing or sending ends first (a few seconds at most).
  tw::TerminationActivities::shared().waitBeforeTermination();
  // The next start puts the main window back where this one leaves it.
  if (windowController_) windowController_->saveWindowFrame();
  saveApplicationData();
}

void AppDelegate::saveApplicationData() {
  if (settingsProvider_) settingsProvider_->save();
  if (coreDataProvider_) {
    coreDataProvider_->save();
    coreDataProvider_->cleanUpAtExit();
  }
}

// ----- reopen and menu actions

bool AppDelegate::applicationShouldHandleReopen(bool) {
  // Whatever else is up (an alert, the settings), starting Tickwell again asks for the main window.
  showMainWindow();
  return true;
}

void AppDelegate::showMainWindow() {
  if (!windowController_) return;
  windowController_->showWindow(nullptr);
  // Alerts that are up stay in front of the window, where they were; the newest keeps the focus.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->isModal() && w != QApplication::activeModalWidget()) w->raise();
  if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible()) {
    modal->raise();
    modal->activateWindow();
  }
}

void AppDelegate::showHelp(QObject*) {
  std::string address = kHelpAddress;
  std::string reason;
  try {
    address = DevMateKit::infoAddress(tw::Bundle::main(), kHelpURLKey);
    if (address.empty()) address = kHelpAddress;
    if (tw::openURLWithDefaultHandler(address, &reason)) return;
  } catch (const std::exception& e) {
    reason = e.what();
  }
  tellAddressNotOpened(tw::localized("Help could not be opened"), address, reason);
}

void AppDelegate::showFeedbackDialog(QObject*) {
  std::string reason;
  if (DevMateKit::showFeedbackDialog(nullptr, 0, &reason)) return;
  tellAddressNotOpened(tw::localized("Feedback could not be opened"),
                       DevMateKit::infoAddress(tw::Bundle::main(), DevMateKit::kFeedbackURLKey),
                       reason);
}

void AppDelegate::tellAddressNotOpened(const std::string& title, const std::string& address,
                                       const std::string& reason) {
  tw::logf("Telling the user that %@ could not be opened: %@", address, reason);
  std::string message =
      address.empty()
          ? tw::localizedFormat("Tickwell could not open it: %@.", reason)
          : tw::localizedFormat(
                "Tickwell could not open %@ (%@). You can copy the address and open it in your "
                "web browser.",
                address, reason);
  auto alert = BTAlert::alertWithTitle(title, std::move(message), BTAlert::kStyleCritical);
  alert->addAction(BTAlertAction::actionWithTitle(tw::localized("OK"), 0, nullptr));
  // A turn later: the menu or shortcut that asked has finished by then.
  auto presenter = alertPresenter_;
  tw::DispatchQueue::main()->async([presenter, alert] {
    if (presenter) presenter->presentAlert(alert);
  });
}

void AppDelegate::showPreferences(QObject* sender) {
  if (!settingsWindowController_) {
    settingsWindowController_ = SettingsWindowController::initWithViewControllers(
        {std::make_shared<GeneralSettingsViewController>(),
         std::make_shared<AppearanceSettingsViewController>(),
         std::make_shared<UpdatesSettingsViewController>()});
  }
  settingsWindowController_->showWindow(sender);
}
