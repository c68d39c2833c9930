/*
 * Opens an address with the desktop's default handler. The address must be non-empty and parse as
 * a URI. It then goes to the opener set through setURLOpener or, when that tests false, to GIO's
 * default launcher. Each failure is logged, and its reason is handed back through the optional
 * out-parameter.
 */
#include "platform/desktop/DesktopURL.h"

#include <gio/gio.h>

#include "platform/foundation/Log.h"
#include "platform/foundation/NoDestructor.h"

namespace tw {

namespace {

bool openWithGio(const std::string& url, std::string& reason) {
  GError* error = nullptr;
  const bool opened = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
  // Either GIO's own message or a fixed text goes into reason, so callers always get a non-empty
  // reason on failure.
  if (!opened) reason = error && error->message ? error->message : "no application for it";
  if (error) g_error_free(error);
  return opened;
}

URLOpener& currentOpener() {
  static tw::NoDestructor<URLOpener> opener;
  return *opener;
}

}  // namespace

// Returns the opener in place so a caller, such as a test, can put it back later; passing one that
// tests false brings back the GIO path.
URLOpener setURLOpener(URLOpener opener) {
  URLOpener previous = std::move(currentOpener());
  currentOpener() = std::move(opener);
  return previous;
}

bool openURLWithDefaultHandler(const std::string& url, std::string* reason) {
  std::string why;
  bool opened = false;
  if (url.empty() || !g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr)) {
    why = "not a valid address";
    logf("Cannot open \"%@\": %@", url, why);
  } else {
    const URLOpener& opener = currentOpener();
    opened = opener ? opener(url, why) : openWithGio(url, why);
    // A custom opener may fail without giving a reason, so one is supplied here.
    if (!opened && why.empty()) why = "no application for it";
    if (!opened) logf("Cannot open %@: %@", url, why);
  }
  if (reason) *reason = opened ? std::string() : why;
  return opened;
}

}  // namespace tw
