/*
 * Builds the two-pane splitter that holds the master list and the detail pane, and swaps the
 * detail's content when the list reports a selection. viewDidLoad registers both children, makes
 * this controller the list's delegate and forwards the detail's unhandled actions to the master. A
 * selection arrives at masterViewControllerDidSelectTimeObject. contentViewControllerFor then
 * loads a stopwatch or timing display controller, gives it the object and loads its view, and the
 * result goes to the detail with the transition.
 */
#include "app/Source/MainWindow/SplitViewController.h"

#include "app/Source/MainWindow/SplitView.h"
#include "core/Source/Library/BTStoryboardLoader.h"
#include "core/Source/Model/BTTimeObject.h"
#include "platform/foundation/Dispatch.h"

SplitViewController::SplitViewController(std::shared_ptr<tw::ui::ViewController> master,
                                         std::shared_ptr<DetailViewController> detail)
    : master_(std::move(master)), detail_(std::move(detail)) {}

void SplitViewController::loadView() {
  auto* split = new SplitView;
  if (master_) split->addWidget(master_->view());
  if (detail_) split->addWidget(detail_->view());
  // The list keeps its width when the window resizes and the detail takes the rest, starting at
  // 280 and 520.
  split->setStretchFactor(0, 0);
  split->setStretchFactor(1, 1);
  split->setSizes({280, 520});
  setView(split);
}

void SplitViewController::viewDidLoad() {
  // The delegate is held as a shared pointer, so this controller's own one is used.
  auto self = std::static_pointer_cast<SplitViewController>(selfResponder());
  if (master_) addChildViewController(master_);
  if (detail_) addChildViewController(detail_);
  if (auto* list = dynamic_cast<MasterListController*>(master_.get()))
    list->setDelegate(std::static_pointer_cast<MasterViewControllerDelegate>(self));
  if (detail_) detail_->setNextResponder(master_);
}

void SplitViewController::masterViewControllerDidSelectTimeObject(
    tw::ui::ViewController&, const std::shared_ptr<BTTimeObject>& timeObject,
    const std::shared_ptr<const BTViewTransition>& transition) {
  TW_MAIN_THREAD_ONLY("SplitViewController::masterViewControllerDidSelectTimeObject");
  if (!detail_) return;
  detail_->setViewController(contentViewControllerFor(timeObject), transition);
}

std::shared_ptr<tw::ui::ViewController> SplitViewController::contentViewControllerFor(
    const std::shared_ptr<BTTimeObject>& timeObject) {
  // A null time object gets the ordinary timing display.
  const bool stopwatch = timeObject && timeObject->isStopwatchType();
  auto object = BTStoryboardLoader::loadInitialControllerFromStoryboard(
      stopwatch ? "StopwatchTimingDisplayViewController" : "TimingDisplayViewController", nullptr);
  auto controller = std::dynamic_pointer_cast<tw::ui::ViewController>(object);
  // A failed load returns null, which the caller passes on to the detail as it is.
  if (!controller) return nullptr;
  // Given its object before its view loads, the pane is built once for it, not first for no
  // object and then again.
  if (auto* display = dynamic_cast<TimeObjectDisplay*>(controller.get()))
    display->setTimeObject(timeObject);
  // Loads the view here, before the detail shows it.
  controller->view();
  return controller;
}
