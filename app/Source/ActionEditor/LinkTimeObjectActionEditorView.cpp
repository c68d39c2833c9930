/*
 * The editor for an action that acts on another alarm, timer or stopwatch. One pop-up picks the
 * action (Start 1, Pause 2, Reset 3) and the other picks the target. Targets load asynchronously
 * through a list view model. targets_ holds the time objects in menu order, and each target item's
 * data is its index there. Choosing a target writes it to the builder and rebuilds the action
 * menu, because Pause is offered only for timers and stopwatches. Saving is allowed only while the
 * builder holds a target object.
 */
#include "app/Source/ActionEditor/LinkTimeObjectActionEditorView.h"

#include "app/Source/ActionEditor/DetailsMenuItem.h"
#include "core/Source/Model/BTModelKeys.h"
#include "core/Source/Model/BTStopwatch.h"
#include "core/Source/Model/BTTimeObject.h"
#include "core/Source/Model/BTTimer.h"
#include "core/Source/ViewModels/BTTimeObjectListViewModel.h"
#include "platform/foundation/Localization.h"
#include "platform/inject/Injection.h"
#include "platform/signals/RACSignal.h"

namespace {

// Localizes a key and returns it as a QString.
QString tr(const char* text) { return QString::fromStdString(tw::localized(text)); }

}  // namespace

LinkTimeObjectActionEditorView::LinkTimeObjectActionEditorView()
    : actionSelectButton_(new tw::app::PopUpButton), targetSelectButton_(new tw::app::PopUpButton) {
  widget()->setObjectName("LinkTimeObjectActionEditorView");
  addRow("Action:", actionSelectButton_);
  addRow("Target:", targetSelectButton_);
  // The editor above has its own "Action" pop-up, for the kind of action: this one is told apart.
  actionSelectButton_->setAccessibleName(tr("Action on target"));
}

void LinkTimeObjectActionEditorView::loadViewWithBuilder(
    const std::shared_ptr<BTActionBuilder>& builder) {
  ActionObjectEditorView::loadViewWithBuilder(builder);
  auto weak = weakSelf<LinkTimeObjectActionEditorView>();
  actionSelectButton_->setSelectionHandler([weak](tw::app::PopUpButton*) {
    if (auto self = weak.lock()) self->onActionSelectionChange();
  });
  targetSelectButton_->setSelectionHandler([weak](tw::app::PopUpButton*) {
    if (auto self = weak.lock()) self->onTargetSelectionChange();
  });
  // The action menu is first built from the builder's current target. The target menu fills in
  // later, once loading finishes.
  setActionSelectionMenu();
  setTargetSelectionMenu();
  builderValues(BTModelKey::kTargetTimeObject)->subscribeNext([weak](const tw::Value& v) {
    if (auto self = weak.lock()) self->setShouldSave(v.objectAs<BTTimeObject>() != nullptr);
  });
}

void LinkTimeObjectActionEditorView::setActionSelectionMenu() {
  actionSelectButton_->removeAllItems();
  // Each item's tag is the value stored as the builder's target action.
  const auto add = [&](const char* title, const char* details, int tag) {
    auto* item = DetailsMenuItem::menuItemWithTitle(tr(title), tr(details));
    item->setProperty("tag", tag);
    actionSelectButton_->addItem(item);
  };
  add("Start", "Starts an alarm, timer, or stopwatch.", 1);
  const auto target = actionBuilder_->targetTimeObject();
  if (std::dynamic_pointer_cast<BTTimer>(target) || std::dynamic_pointer_cast<BTStopwatch>(target))
    add("Pause", "Pauses a timer or stopwatch.", 2);
  add("Reset", "Resets or stops an alarm, timer, or stopwatch.", 3);
  // If the stored action isn't offered, the first item, Start, is selected and written back. For
  // example, action 2 with a target that is neither a timer nor a stopwatch leaves the menu with
  // tags 1 and 3 only, so the action becomes 1.
  if (!actionSelectButton_->selectItemWithTag(static_cast<int>(actionBuilder_->targetAction()))) {
    actionSelectButton_->selectItem(actionSelectButton_->items().front());
    onActionSelectionChange();
  }
}

void LinkTimeObjectActionEditorView::onActionSelectionChange() {
  if (auto* item = actionSelectButton_->selectedItem())
    actionBuilder_->setTargetAction(tw::app::PopUpButton::tagOf(item));
}

void LinkTimeObjectActionEditorView::setTargetSelectionMenu() {
  auto provider = tw::defaultComponentForType<BTAllTimeObjectsDataProvider>();
  listViewModel_ = std::make_shared<BTTimeObjectListViewModel>(provider);
  // The editor's own time object is excluded, so an action can't target the object it belongs to.
  if (auto own = actionBuilder_->timeObject(); own && own->uuid())
    listViewModel_->setExcludedTimeObjectUUIDs({*own->uuid()});
  auto weak = weakSelf<LinkTimeObjectActionEditorView>();
  // targetsLoaded runs once the model has loaded, and only if the view still exists.
  listViewModel_->runOnMainQueue([weak](const BFTaskPtr&) {
    if (auto self = weak.lock()) self->targetsLoaded();
  });
}

void LinkTimeObjectActionEditorView::targetsLoaded() {
  targetSelectButton_->removeAllItems();
  targets_.clear();
  // Separators get no entry in targets_, so each item's stored index stays aligned with targets_.
  for (const auto& menuItem : listViewModel_->timeObjectMenuItems()) {
    if (menuItem.separator) {
      targetSelectButton_->addSeparator();
      continue;
    }
    auto* item = new QAction(QString::fromStdString(menuItem.title));
    item->setData(static_cast<int>(targets_.size()));
    targets_.push_back(menuItem.representedObject.objectAs<BTTimeObject>());
    targetSelectButton_->addItem(item);
  }
  const auto current = actionBuilder_->targetTimeObject();
  for (std::size_t i = 0; i < targets_.size(); ++i)
    if (current && targets_[i] == current) {
      // Items are matched by their stored index, and the builder's target is compared by pointer
      // identity.
      targetSelectButton_->selectItemWithRepresentedObject(static_cast<int>(i));
      return;
    }
  const auto items = targetSelectButton_->items();
  // Without a match, the first target is chosen, or none if the list is empty, and that choice,
  // possibly null, is written to the builder.
  targetSelectButton_->selectItem(items.empty() ? nullptr : items.front());
  onTargetSelectionChange();
}

void LinkTimeObjectActionEditorView::onTargetSelectionChange() {
  std::shared_ptr<BTTimeObject> target;
  if (auto* item = targetSelectButton_->selectedItem()) {
    // A missing or out-of-range index leaves the target null.
    const int index = item->data().toInt();
    if (index >= 0 && index < static_cast<int>(targets_.size()))
      target = targets_[static_cast<std::size_t>(index)];
  }
  actionBuilder_->setTargetTimeObject(target);
  // Pause comes and goes with the kind of target.
  setActionSelectionMenu();
}
