#pragma once
// The one place where the application starts its crash-reporting kits at launch. Main thread.

namespace tw::app {

// Registers the default "NSApplicationCrashOnExceptions" = YES, then starts the kit registry
// with the crash kit (only the first call in the process starts it): crash capture is in place
// when it returns. The kits' network work at their start (settings download, crash reports' and
// analytics' uploads) is held until startKitsNetworkWork(); a later call holds nothing.
void setupReportingAndAnalytics();

// Lets the kits' network work start: what was held runs now, in the order it came. Called once
// the main window's first frame is out, so that work neither delays it nor competes with it.
void startKitsNetworkWork();

}  // namespace tw::app
