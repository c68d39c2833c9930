/*
 * Walks the running app through a fixed series of screens and hands each to `visit` as a name, a
 * widget and an optional popover. It shows each tab's main window at three sizes, timers also
 * folded, plus the alarm and timer value popovers. Then come the action editor for every enabled
 * kind, a pass with 300-character titles (main window, editor and alert) and each settings pane.
 * settleScreens lets the event loop run for fixed times between steps so animations and pane swaps
 * finish. The window's starting size is the "default" size restored between passes, and changed
 * titles are put back.
 */
#include "app/tests/ScreenTour.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QToolButton>
#include <functional>

#include "app/Source/ActionEditor/ActionsEditorViewController.h"
#include "app/Source/ActionEditor/PopUpButton.h"
#include "app/Source/Application/AppDelegate.h"
#include "app/Source/Controls/ModalWindow.h"
#include "app/Source/MainWindow/RootWindowController.h"
#include "app/Source/MainWindow/SplitViewController.h"
#include "app/Source/MasterList/MasterViewController.h"
#include "app/Source/MasterList/Popover.h"
#include "app/Source/Settings/SettingsTabViewController.h"
#include "app/Source/Settings/SettingsWindowController.h"
#include "core/Source/Model/BTTimeObject.h"
#include "core/Source/ViewModels/BTMasterListViewModel.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Application.h"

namespace tw::app::sample {

// The predicate never holds, so the wait is bounded only by `seconds`.
void settleScreens(double seconds) {
  tw::ui::Application::runEventsUntil([] { return false; }, seconds);
}

namespace {

// The first visible popover among the top-level widgets, or null; it is passed as the Screen's
// third field.
tw::Popover* openPopover() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* popover = dynamic_cast<tw::Popover*>(w); popover && popover->isVisible())
      return popover;
  return nullptr;
}

void closePopovers() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* popover = dynamic_cast<tw::Popover*>(w); popover && popover->isVisible())
      popover->close();
  settleScreens(0.05);
}

// Size 0 is the minimum size, 1 the captured default and 2 maximized; showNormal first so a
// maximized window can be resized.
void resizeMain(QWidget* window, int size, const QSize& defaultSize) {
  window->showNormal();
  settleScreens(0.05);
  if (size == 0) window->resize(window->minimumSize());
  if (size == 1) window->resize(defaultSize);
  if (size == 2) window->showMaximized();
  // Long enough for the detail pane's content swap (0.5 s) and the tint.
  settleScreens(0.7);
}

}  // namespace

void tourScreens(const std::shared_ptr<AppDelegate>& delegate,
                 const std::function<void(const Screen&)>& visit) {
  auto controller = delegate->windowController();
  QWidget* window = controller->window();
  auto master = std::dynamic_pointer_cast<MasterViewController>(
      controller->splitViewController()->masterViewController());
  // Captured before any resize, so size 1 always returns to the launch size.
  const QSize defaultSize = window->size();
  const char* modes[] = {"alarms", "timers", "stopwatches"};
  // Stopwatches have no value popover, so their entry is null and the popover step is skipped.
  const char* popovers[] = {"alarm", "timer", nullptr};
  QWidget* tabs[] = {master->alarmTabButton(), master->timerTabButton(),
                     master->stopwatchTabButton()};
  for (int mode = 0; mode < 3; ++mode) {
    master->selectTab(tabs[mode]);
    auto model = master->viewModel();
    // Reloads the objects, then picks row 0 so the detail pane shows a selected object before the
    // screens are visited.
    if (auto provider = model->dataProvider()) provider->loadTimeObjects();
    settleScreens(0.1);
    master->dataObjectsLoaded({});
    model->restoreSelectionIndex(0);
    settleScreens(0.7);  // the detail pane's swap
    // Only timers (mode 1) get a second, folded pass; the fold button is clicked again after it,
    // so later modes start unfolded.
    for (int folded = 0; folded < (mode == 1 ? 2 : 1); ++folded) {
      auto* fold = window->findChild<QToolButton*>("FoldButton");
      if (folded && fold) fold->click();
      for (int size = 0; size < 3; ++size) {
        resizeMain(window, size, defaultSize);
        // For example, timers folded at size 0 give "main-timers-folded-" followed by
        // kSizeNames[0].
        const std::string suffix = std::string(folded ? "-folded-" : "-") + kSizeNames[size];
        visit({std::string("main-") + modes[mode] + suffix, window, nullptr});
        if (popovers[mode] && !folded) {
          model->editObjectValueAtIndex(model->selectionIndex());
          settleScreens(0.2);
          visit({std::string("popover-") + popovers[mode] + "-" + kSizeNames[size], window,
                 openPopover()});
          closePopovers();
        }
      }
      if (folded && fold) fold->click();
    }
  }
  resizeMain(window, 1, defaultSize);

  // The action editor for each kind, for the first timer.
  master->selectTab(tabs[1]);
  settleScreens(0.2);
  // Stays null when there is no data provider or no timers; then both the editor tour and the
  // long-title pass are skipped.
  std::shared_ptr<BTTimeObject> object;
  if (auto model = master->viewModel(); model->dataProvider())
    if (const auto& objects = model->dataProvider()->timeObjects(); !objects.empty())
      object = objects.front();
  // The editor over the main window, each kind `wanted` chosen in turn and visited under `prefix`.
  const auto tourEditor = [&](const std::string& prefix,
                              const std::function<bool(const QString&)>& wanted) {
    // Each call builds a fresh editor and modal window, and both are torn down after its kinds are
    // visited.
    auto editor = std::make_shared<ActionsEditorViewControllerWithTouchBar>(object);
    auto* editorWindow = new ModalWindow(window);
    editorWindow->setContentViewController(editor->view());
    editor->prepareWindow(editorWindow);
    editorWindow->show();
    settleScreens(0.3);
    for (QAction* item : editor->actionSelectButton()->items()) {
      const QString kind = item->data().toString();
      if (!item->isEnabled() || !wanted(kind)) continue;
      editor->actionSelectButton()->chooseItem(item);
      settleScreens(0.3);
      visit({prefix + kind.toStdString(), editorWindow, nullptr});
    }
    editor->cancelAction();
    editorWindow->setContentViewController(nullptr);
    delete editorWindow;
  };
  if (object) tourEditor("editor-", [](const QString&) { return true; });

  // A timer with a 300-character title, in the main window, the editor (its heading and, for a
  // link, its choices) and in its message alert: each keeps the width it has for a short title.
  if (auto model = master->viewModel(); object && model->dataProvider()) {
    // Keeps at most the first two objects with their titles, which are restored after the alert.
    std::vector<std::pair<std::shared_ptr<BTTimeObject>, std::string>> saved;
    for (const auto& each : model->dataProvider()->timeObjects()) {
      saved.emplace_back(each, each->title());
      if (saved.size() == 2) break;
    }
    const std::string longTitle =
        "Steep the green tea for exactly three minutes, then " + std::string(247, 'x') + "!";
    for (auto& [each, title] : saved) each->setTitle(longTitle);
    // The list and the detail pane cut it, at the smallest and the largest window.
    for (int size : {0, 2}) {
      resizeMain(window, size, defaultSize);
      visit({std::string("main-long-title-") + kSizeNames[size], window, nullptr});
    }
    resizeMain(window, 1, defaultSize);
    tourEditor("editor-long-title-", [](const QString& kind) {
      return kind == "BTDisplayAlertAction" || kind == "BTLinkTimeObjectAction";
    });

    tw::ui::Alert alert;
    alert.setMessageText(longTitle);
    alert.setInformativeText("Tea is ready");
    alert.setStyle(tw::ui::AlertStyle::Informational);
    alert.addButton("OK");
    // Queued before runModal, the zero-delay callback finds the visible QMessageBox, visits it,
    // then accepts it so runModal can return.
    QTimer::singleShot(0, [&visit] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
          settleScreens(0.3);
          visit({"alert-long-title", box, nullptr});
          box->accept();
          return;
        }
    });
    alert.runModal();
    for (auto& [each, title] : saved) each->setTitle(title);
  }

  // The settings window on each of its panes.
  delegate->showPreferences(nullptr);
  // A missing settings controller skips the settings pass.
  if (auto settings = delegate->settingsWindowController()) {
    const char* panes[] = {"general", "appearance", "updates"};
    for (int pane = 0; pane < 3; ++pane) {
      // Tab indices 0–2 line up with the names in `panes`.
      settings->tabViewController()->setSelectedTabViewItemIndex(pane);
      settleScreens(0.6);
      visit({std::string("settings-") + panes[pane], settings->window(), nullptr});
    }
    settings->window()->close();
  }
}

}  // namespace tw::app::sample
