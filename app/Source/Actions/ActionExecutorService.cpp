#include "app/Source/Actions/ActionExecutorService.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "app/Source/Actions/DesktopWorkspace.h"
#include "app/Source/Actions/FlashScreenActionUtil.h"
#include "app/Source/Actions/SystemEventActionUtil.h"
#include "core/Source/Library/DesktopEntry.h"
#include "core/Source/Model/BTAppOperationActionProtocol.h"
#include "core/Source/Model/BTFileOperationActionProtocol.h"
#include "core/Source/Model/BTTimeObject.h"
#include "core/Source/PlatformServices/BTAlertPresenter.h"
#include "core/Source/PlatformServices/BTNotificationService.h"
#include "core/Source/UserMessages/BTAlert.h"
#include "core/Source/UserMessages/BTAlertAction.h"
#include "core/Source/UserMessages/BTNotification.h"
#include "core/Source/UserMessages/BTTitleInSentence.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"

void ActionExecutorService::executeFlashScreenAction(
    const std::shared_ptr<BTFlashScreenActionProtocol>& action) {
  FlashScreenActionUtil::flashScreenWithAction(action);
}

void ActionExecutorService::executeSystemEventAction(
    const std::shared_ptr<BTSystemEventActionProtocol>& action) {
  SystemEventActionUtil::performSystemEventWithAction(action);
}

void ActionExecutorService::executeFileOperationAction(
    const std::shared_ptr<BTFileOperationActionProtocol>& action) {
  if (!action) return;
  const auto path = action->fileFilepathValue();
  if (!path) return;
  runDesktopWork(tellingFor(*action, Kind::Open, *path), [path = *path] {
    Outcome outcome;
    outcome.what = std::filesystem::path(path).filename().string();
    outcome.failed = !tw::app::openFile(path, &outcome.reason);
    return outcome;
  });
}

void ActionExecutorService::executeAppOperationAction(
    const std::shared_ptr<BTAppOperationActionProtocol>& action) {
  if (!action) return;
  const auto path = action->appFilepathValue();
  if (!path) return;
  switch (action->appOperationType()) {
    case BTAppOperationActionProtocol::kAppOperationLaunch:
      runDesktopWork(tellingFor(*action, Kind::Launch, *path), [path = *path] {
        Outcome outcome;
        outcome.failed = !tw::app::launchApplication(path, &outcome.reason);
        // The entry's name is read again only to tell a failure.
        if (outcome.failed) outcome.what = tw::DesktopEntry::displayName(path);
        return outcome;
      });
      break;
    case BTAppOperationActionProtocol::kAppOperationQuit:
      runDesktopWork(tellingFor(*action, Kind::Quit, *path), [path = *path] {
        Outcome outcome;
        // An application that is not running has nothing to quit; only one that is gone (or
        // whose entry cannot be read) fails.
        if (tw::app::applicationExecutable(path).empty()) {
          outcome.failed = true;
          outcome.what = tw::DesktopEntry::displayName(path);
          outcome.reason = tw::app::unreadableEntry(path);
          tw::log(tw::LogLevel::Error, "Could not quit " + path + ": " + outcome.reason);
        } else {
          tw::app::forceTerminateApplication(path);
        }
        return outcome;
      });
      break;
    default:
      break;
  }
}

void ActionExecutorService::stopDesktopWork() {
  stopped_ = true;
  // What has come back is told now: the program is ending and no gathering would close later.
  closeGathering();
  if (const auto dropped = worker_.stop())
    tw::log(tw::LogLevel::Info,
            std::to_string(dropped) + " file or application action(s) not run: Tickwell is ending");
}

std::weak_ptr<ActionExecutorService> ActionExecutorService::weakSelf() {
  return std::dynamic_pointer_cast<ActionExecutorService>(weak_from_this().lock());
}

ActionExecutorService::Telling ActionExecutorService::tellingFor(
    const BTActionObjectProtocol& action, Kind kind, std::string path) const {
  Telling telling;
  telling.kind = kind;
  telling.tested = isTestActionObject(&action);
  if (const auto timeObject = action.timeObject())
    telling.timeObjectTitle = BTTitleInSentence(timeObject->title());
  telling.path = std::move(path);
  return telling;
}

void ActionExecutorService::runDesktopWork(Telling telling, std::function<Outcome()> work) {
  if (stopped_) return;
  // The worker never holds the executor: what it found comes back to the main queue, where an
  // executor that is gone (or stopped) hears nothing.
  const std::weak_ptr<ActionExecutorService> weak = weakSelf();
  worker_.post([weak, telling = std::move(telling), work = std::move(work)] {
    Outcome outcome = work();
    if (!outcome.failed) return;
    tw::DispatchQueue::main()->async([weak, telling, outcome = std::move(outcome)] {
      if (const auto self = weak.lock()) self->tell(telling, outcome);
    });
  });
}

void ActionExecutorService::tell(const Telling& telling, const Outcome& outcome) {
  if (stopped_) return;
  if (telling.tested) {
    switch (telling.kind) {
      case Kind::Open:
        tellTestFailed(
            tw::localized("The file could not be opened"),
            tw::localizedFormat("Tickwell could not open %@: %@.", telling.path, outcome.reason));
        break;
      case Kind::Launch:
        tellTestFailed(
            tw::localized("The application could not be launched"),
            tw::localizedFormat("Tickwell could not launch %@: %@.", telling.path, outcome.reason));
        break;
      case Kind::Quit:
        tellTestFailed(
            tw::localized("The application could not be quit"),
            tw::localizedFormat("Tickwell could not quit %@: %@.", telling.path, outcome.reason));
        break;
    }
    return;
  }
  // A fired action is told where its time object's alert would be: a notification, which
  // neither waits for an answer nor takes the keyboard.
  std::string message;
  switch (telling.kind) {
    case Kind::Open:
      message = tw::localizedFormat("Could not open %@ — %@.", outcome.what, outcome.reason);
      break;
    case Kind::Launch:
      message = tw::localizedFormat("Could not launch %@ — %@.", outcome.what, outcome.reason);
      break;
    case Kind::Quit:
      message = tw::localizedFormat("Could not quit %@ — %@.", outcome.what, outcome.reason);
      break;
  }
  tw::log(tw::LogLevel::Error, "Telling the user: " + telling.timeObjectTitle + ": " + message);
  gather(Told{telling.timeObjectTitle, std::move(message)});
}

void ActionExecutorService::gather(Told told) {
  // A hundred timers that finish together would otherwise leave a hundred notifications, which
  // a notification server shows one after another for minutes.
  const double now = tw::clock::monotonicNow();
  lastGathered_ = now;
  gathered_.push_back(std::move(told));
  if (gathered_.size() > 1) return;
  gatheringOpened_ = now;
  const auto weak = weakSelf();
  gatheringEnd_ = tw::DispatchQueue::main()->after(kQuietSeconds, [weak] {
    if (const auto self = weak.lock()) self->closeGatheringWhenDue();
  });
}

void ActionExecutorService::closeGatheringWhenDue() {
  // Failures keep the gathering open for a quiet moment after the latest, never past the
  // longest: one failure is told promptly and a long stream still comes out now and then.
  const double due = std::min(lastGathered_ + kQuietSeconds, gatheringOpened_ + kLongestSeconds);
  const double wait = due - tw::clock::monotonicNow();
  // What is left of the sums' rounding is no wait: a delay of a picosecond may come due at once
  // and would come back here for ever.
  if (wait < kDueWithin) {
    closeGathering();
    return;
  }
  const auto weak = weakSelf();
  gatheringEnd_ = tw::DispatchQueue::main()->after(wait, [weak] {
    if (const auto self = weak.lock()) self->closeGatheringWhenDue();
  });
}

void ActionExecutorService::closeGathering() {
  gatheringEnd_.cancel();
  gatheringEnd_ = {};
  const auto told = std::exchange(gathered_, {});
  if (told.empty()) return;
  auto notification = std::make_shared<BTNotification>();
  if (told.size() == 1) {
    if (!told.front().timeObjectTitle.empty()) notification->setTitle(told.front().timeObjectTitle);
    notification->setMessage(told.front().message);
  } else {
    notification->setTitle(
        tw::localizedFormat("%ld actions could not run", static_cast<long>(told.size())));
    std::string lines;
    const std::size_t named = std::min(told.size(), kNamedFailures);
    for (std::size_t i = 0; i < named; ++i) {
      if (i > 0) lines += '\n';
      lines += told[i].timeObjectTitle.empty()
                   ? told[i].message
                   : tw::localizedFormat("%@: %@", told[i].timeObjectTitle, told[i].message);
    }
    if (told.size() > named)
      lines += '\n' + tw::localizedFormat("and %ld more.", static_cast<long>(told.size() - named));
    notification->setMessage(lines);
  }
  if (auto service = notificationService()) service->deliverNotification(notification);
}

void ActionExecutorService::tellTestFailed(const std::string& title, const std::string& message) {
  tw::log(tw::LogLevel::Error, "Telling the user: " + title + ": " + message);
  auto presenter = alertPresenter();
  if (!presenter) return;
  auto alert = BTAlert::alertWithTitle(title, message, BTAlert::kStyleCritical);
  alert->addAction(BTAlertAction::actionWithTitle(tw::localized("OK"), 0, nullptr));
  presenter->presentAlert(alert);
}
