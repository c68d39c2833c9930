#pragma once
// tw::ui::Application: start-up of the user interface. Makes sure the process has its one
// QApplication and that the main queue runs under Qt's event loop (QtMainLoopDriver), and offers
// a bounded wait that keeps both Qt events and main-queue work flowing. In every window, Return and
// Enter press the push or tool button that has the keyboard focus, as Space does (a text field's
// or a toggle button's Return still goes to its window's default, and so does a button's that
// sets the property kLeavesReturnToWindow).
//
// Owned by platform/ui. Main thread only (the thread that runs main()); calls from any other
// thread raise NSInternalInconsistencyException.

#include <functional>

namespace tw::ui {

class Application {
 public:
  // A bool property of a push button: when true, Return and Enter on it go to the button's own key
  // handling and then to its window, like a field's (a drop-down drawn as a button, whose list
  // opens by other keys).
  static constexpr const char* kLeavesReturnToWindow = "tw_leavesReturnToWindow";

  // Creates the QApplication when none exists (it then lives until the process ends) and installs
  // the Qt driver of the main queue. Idempotent. Raises NSInternalInconsistencyException when the
  // running Qt application has no widget support (a bare QCoreApplication).
  static void ensure();
  // The same, handing the program's arguments to a QApplication it creates; they must outlive it.
  static void ensure(int& argc, char** argv);

  // Runs Qt's event loop, and with it the main queue, until `done` returns true (checked every few
  // milliseconds) or `timeoutSeconds` of real time pass; returns whether `done` came true. Calls
  // ensure() first.
  static bool runEventsUntil(const std::function<bool()>& done, double timeoutSeconds);

  Application() = delete;
};

}  // namespace tw::ui
