#pragma once
// ActionExecutorService: the application's action executor: the core's, plus the four kinds that
// need the desktop: flash screen, system event, open a file, launch or quit an application.
// Registered as the assembly's "actionExecutor" component; created with std::make_shared by the
// component factory, which owns it for the life of the process.
//
// Opening files, launching and quitting applications wait on the desktop (reading entries,
// spawning and waiting for the spawn), so they run on one worker thread of the executor's own, in
// the order the actions came, each once; the main thread only hands them over and hears back. A
// file or application action that cannot run (the file or application is gone, its entry cannot
// be read, or the desktop refuses it) is logged and told: one tried out with the editor's Test
// button in an alert, one that fired in a desktop notification naming its time object, the
// action and why (a click on it shows the main window, as on every notification of ours).
// Fired failures of one moment (many timers finishing together) are told together: the first
// opens a gathering that closes kQuietSeconds after the latest failure, or kLongestSeconds
// after the first, whichever comes sooner; a lone failure is told as itself, several in one
// notification that counts them and names the first kNamedFailures. Each is logged as it comes.
//
// The per-kind methods run on the main thread. stopDesktopWork ends the worker at the
// application's ending, telling what was gathered at once; the executor's destruction ends the
// worker too.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "app/Source/Actions/ActionWorker.h"
#include "core/Source/Actions/BTActionExecutorService.h"
#include "platform/foundation/DelayedWork.h"

class ActionExecutorService : public BTActionExecutorService {
 public:
  static constexpr double kQuietSeconds = 0.3;
  static constexpr double kLongestSeconds = 1.0;
  // A gathering this close to its end is closed.
  static constexpr double kDueWithin = 1e-3;
  static constexpr std::size_t kNamedFailures = 3;

  void executeFlashScreenAction(
      const std::shared_ptr<BTFlashScreenActionProtocol>& action) override;
  void executeSystemEventAction(
      const std::shared_ptr<BTSystemEventActionProtocol>& action) override;
  // Opens the path with the user's default application for it.
  void executeFileOperationAction(
      const std::shared_ptr<BTFileOperationActionProtocol>& action) override;
  // 1 launches the application entry, 2 force-terminates its first running process of ours.
  void executeAppOperationAction(
      const std::shared_ptr<BTAppOperationActionProtocol>& action) override;

  // Tells the failures gathered so far, drops the desktop work not yet started (logged), waits
  // for the running one and ends the worker; what comes back afterwards is not told. Main
  // thread; idempotent.
  void stopDesktopWork();

 private:
  // What a file or application action's desktop work found; made on the worker.
  struct Outcome {
    bool failed = false;
    std::string what;    // the file's or application's name as the user knows it
    std::string reason;  // why it failed
  };
  enum class Kind { Open, Launch, Quit };
  // Who is told of a failure and how, settled on the main thread when the action is handed over.
  struct Telling {
    Kind kind = Kind::Open;
    bool tested = false;
    std::string timeObjectTitle;
    std::string path;
  };
  Telling tellingFor(const BTActionObjectProtocol& action, Kind kind, std::string path) const;
  void runDesktopWork(Telling telling, std::function<Outcome()> work);
  void tell(const Telling& telling, const Outcome& outcome);
  void tellTestFailed(const std::string& title, const std::string& message);
  // A fired failure's line, as a lone one is told: its time object's title and the message.
  struct Told {
    std::string timeObjectTitle;
    std::string message;
  };
  void gather(Told told);
  void closeGatheringWhenDue();
  void closeGathering();
  std::weak_ptr<ActionExecutorService> weakSelf();

  tw::app::ActionWorker worker_;
  // Main thread.
  bool stopped_ = false;
  std::vector<Told> gathered_;
  double gatheringOpened_ = 0;  // monotonic seconds
  double lastGathered_ = 0;
  tw::DelayedWork gatheringEnd_;
};
