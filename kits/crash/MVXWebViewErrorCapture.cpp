/*
 * Keeps a process-wide list of web view adapters and builds the error-capture script they inject.
 * registerWebViewAdapter appends adapters under gAdaptersMutex. webViewAdapterForConfiguration
 * walks them in registration order and returns the first whose handlesConfiguration accepts the
 * configuration. The script puts its own window.onerror and window.onload ahead of the page's
 * handlers. For each error it posts the message, url, line and column to the message handler, then
 * calls the handler it replaced.
 */
#include "kits/crash/MVXWebViewErrorCapture.h"

#include <mutex>
#include <vector>

#include "platform/foundation/NoDestructor.h"

namespace {

// Guards gAdapters.
std::mutex gAdaptersMutex;
tw::NoDestructor<std::vector<std::shared_ptr<tw::crash::WebViewAdapter>>> gAdapters;

constexpr const char* kScriptPartOne = R"JS(
var morvexOriginalOnLoad = window.onload;
var morvexOriginalOnError = window.onerror;
window.onerror = morvexOnError;
window.onload = morvexOnLoad;
function morvexOnLoad() {
  if (window.onerror !== morvexOnError) {
    morvexOriginalOnError = window.onerror;
    window.onerror = morvexOnError;
  }
  if (typeof morvexOriginalOnLoad === 'function') {
    morvexOriginalOnLoad();
  }
}
)JS";

constexpr const char* kScriptPartTwo = R"JS(
function morvexOnError(msg, url, line, column, error) {
  var report = {msg: msg, url: url, line: line, column: column};
  window.webkit.messageHandlers.morvex.postMessage(report);
  if (typeof morvexOriginalOnError === 'function') {
    morvexOriginalOnError(msg, url, line, column, error);
  }
}
)JS";

}  // namespace

std::string tw::crash::webViewErrorScriptSource() {
  return std::string(kScriptPartOne) + kScriptPartTwo;
}

void tw::crash::registerWebViewAdapter(std::shared_ptr<WebViewAdapter> adapter) {
  std::lock_guard lock(gAdaptersMutex);
  gAdapters->push_back(std::move(adapter));
}

std::shared_ptr<tw::crash::WebViewAdapter> tw::crash::webViewAdapterForConfiguration(
    const Object& configuration) {
  std::lock_guard lock(gAdaptersMutex);
  for (const auto& adapter : *gAdapters) {
    // Registration order decides ties: an earlier adapter that accepts the configuration hides any
    // later one.
    if (adapter->handlesConfiguration(configuration)) return adapter;
  }
  return nullptr;
}
