/*
 * Holds a process-wide logger and writes text to the platform log only in debug mode.
 */
#include "kits/analytics/ORVLogger.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/NoDestructor.h"

ORVLogger& ORVLogger::sharedLogger() {
  static tw::NoDestructor<ORVLogger> logger;
  return *logger;
}

void ORVLogger::internalLog(const std::string& text) {
  if (debugMode()) tw::log(text);
}
