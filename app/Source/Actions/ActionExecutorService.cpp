#include "app/Source/Actions/ActionExecutorService.h"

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
  if (const auto dropped = worker_.stop())
    tw::log(tw::LogLevel::Info,
            std::to_string(dropped) + " file or application action(s) not run: Tickwell is ending");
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
  const std::weak_ptr<ActionExecutorService> weak =
      std::dynamic_pointer_cast<ActionExecutorService>(weak_from_this().lock());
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
  auto notification = std::make_shared<BTNotification>();
  if (!telling.timeObjectTitle.empty()) notification->setTitle(telling.timeObjectTitle);
  notification->setMessage(message);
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
