/*
 * Shows a BTAlert as a platform alert, either blocking through presentAlert or as a sheet on a
 * window through presentActionSheet. platformAlert copies the title, message, replacement key and
 * style, and adds one button per action in order. runChosen maps the returned button index back to
 * an action and runs its handler. Each path copies the action list once and uses that copy both to
 * build the buttons and to choose, so button indices and actions stay matched.
 */
#include "core/Source/PlatformServices/UI/BTAlertPresenterController_macOS.h"

#include <vector>

#include "platform/ui/Alert.h"

namespace {

using Actions = std::vector<std::shared_ptr<BTAlertAction>>;

tw::ui::Alert platformAlert(const BTAlert& alert, const Actions& actions) {
  tw::ui::Alert shown;
  shown.setMessageText(alert.title().value_or(""));
  shown.setInformativeText(alert.message().value_or(""));
  shown.setReplacementKey(alert.replacementKey());
  switch (alert.style()) {
    case BTAlert::kStyleInformational:
      shown.setStyle(tw::ui::AlertStyle::Informational);
      break;
    case BTAlert::kStyleCritical:
      shown.setStyle(tw::ui::AlertStyle::Critical);
      break;
    // Any style other than informational or critical shows as a warning.
    default:
      shown.setStyle(tw::ui::AlertStyle::Warning);
      break;
  }
  for (const auto& action : actions) {
    const std::size_t index = shown.addButton(action->title().value_or(""));
    // Only one button can own the Escape key; the first cancel button keeps it.
    if (action->style() == BTAlertAction::kStyleCancel && !shown.cancelButton())
      shown.setCancelButton(index);
  }
  return shown;
}

void runChosen(const Actions& actions, tw::ui::Alert::Result chosen) {
  // No choice, or an index past the list, runs no handler.
  if (!chosen || *chosen >= actions.size()) return;
  // The alert's own copy of the action list keeps the action alive through its handler.
  const std::shared_ptr<BTAlertAction>& action = actions[*chosen];
  if (const auto& handler = action->handlerBlock()) handler();
}

}  // namespace

void BTAlertPresenterController_macOS::presentAlert(const std::shared_ptr<BTAlert>& alert) {
  if (!alert) return;
  // Copied before the modal run, so buttons and choice come from the same list.
  const Actions actions = alert->actions();
  const tw::ui::Alert::Result chosen = platformAlert(*alert, actions).runModal();
  runChosen(actions, chosen);
}

void BTAlertPresenterController_macOS::presentActionSheet(const std::shared_ptr<BTAlert>& alert,
                                                          const tw::ui::WindowRef& window) {
  if (!alert) return;
  Actions actions = alert->actions();
  // The lambda captures its own copy of the list, so the actions live on until the sheet ends,
  // after this call has returned.
  platformAlert(*alert, actions)
      .beginSheetModalForWindow(
          window, [actions](tw::ui::Alert::Result chosen) { runChosen(actions, chosen); });
}
