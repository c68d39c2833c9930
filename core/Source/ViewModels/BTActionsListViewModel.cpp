/*
 * Keeps a time object's actions as a list for a list view and publishes it under the key
 * "actionObjects", sorted by sort order and then by creation date. create binds
 * deleteActionEnabled to selectionIndex and statusText to actionObjects, then starts listening for
 * inserted and updated actions. Each of those notifications reloads the list and passes the
 * affected row to the view. initialize loads the list on a later main-queue turn. A deletion first
 * asks through an alert unless the settings turn prompting off, and afterwards it tells the view
 * which row went and whether the list is now empty.
 */
#include "core/Source/ViewModels/BTActionsListViewModel.h"

#include <algorithm>

#include "core/Source/Model/BTActionObject.h"
#include "core/Source/Model/BTManagedObjectFactory.h"
#include "core/Source/PlatformServices/BTAlertPresenter.h"
#include "core/Source/Settings/BTSettingsProvider.h"
#include "core/Source/UserMessages/BTAlert.h"
#include "core/Source/UserMessages/BTAlertAction.h"
#include "core/Source/UserMessages/BTTitleInSentence.h"
#include "core/Source/ViewModels/BTActionObjectEditorNotifications.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Localization.h"
#include "platform/inject/Injection.h"
#include "platform/inject/PropertyInjector.h"
#include "platform/signals/RACObjectSignals.h"
#include "platform/signals/RACSignal.h"
#include "platform/signals/RACSubscriptingAssignmentTrampoline.h"

namespace {

// Copies the actions, in order, into a tw::Array for the view and for reads of "actionObjects"; an
// empty vector gives an empty array.
tw::Array arrayOf(const std::vector<std::shared_ptr<BTActionObject>>& actions) {
  tw::Array array;
  array.reserve(actions.size());
  for (const auto& action : actions) array.emplace_back(action);
  return array;
}

}  // namespace

// The bindings and listen use shared_from_this, which works only once a shared_ptr owns the
// object, so they run here after make_shared and not in the constructor.
std::shared_ptr<BTActionsListViewModel> BTActionsListViewModel::create(
    std::shared_ptr<BTTimeObject> timeObject, const std::shared_ptr<BTActionsListView>& view) {
  auto model = std::make_shared<BTActionsListViewModel>(PrivateTag{}, std::move(timeObject), view);
  // From here on deleteActionEnabled follows selectionIndex and statusText follows actionObjects,
  // through the signals built below.
  RAC(model, "deleteActionEnabled") = model->deleteActionEnabledSignal();
  RAC(model, "statusText") = model->statusTextSignal();
  model->listen();
  return model;
}

BTActionsListViewModel::BTActionsListViewModel(PrivateTag, std::shared_ptr<BTTimeObject> timeObject,
                                               const std::shared_ptr<BTActionsListView>& view)
    : BTTimeObjectViewModel(std::move(timeObject)), view_(view) {
  tw::injectFromDefaultFactory(*this);
}

BTActionsListViewModel::~BTActionsListViewModel() = default;

void BTActionsListViewModel::injectProperties(tw::PropertyInjector& injector) {
  injector.inject(alertPresenter_);
  injector.inject(settingsProvider_);
}

// Both observers capture only a weak pointer, so a notification that arrives after the model is
// gone does nothing. Both are delivered on the main queue, which reloadActionObjects requires.
void BTActionsListViewModel::listen() {
  std::weak_ptr<BTActionsListViewModel> weakSelf =
      std::static_pointer_cast<BTActionsListViewModel>(shared_from_this());
  auto center = tw::NotificationCenter::defaultCenter();
  insertedToken_ = center->addObserver(
      BTActionObjectInsertedNotification, nullptr, tw::DispatchQueue::main(),
      [weakSelf](const tw::Notification& n) {
        if (auto self = weakSelf.lock()) self->actionObjectInserted(n);
      },
      weakSelf);
  updatedToken_ = center->addObserver(
      BTActionObjectUpdatedNotification, nullptr, tw::DispatchQueue::main(),
      [weakSelf](const tw::Notification& n) {
        if (auto self = weakSelf.lock()) self->actionObjectUpdated(n);
      },
      weakSelf);
}

std::shared_ptr<RACSignal> BTActionsListViewModel::deleteActionEnabledSignal() {
  auto self = shared_from_this();
  // Enabled exactly when the selection is a real index: selecting row 2 gives true, and the
  // not-found marker gives false.
  return rac_valuesForKeyPath(self, "selectionIndex", self)->map([](const tw::Value& v) {
    return tw::Value(!byt_isIndexNotFound(v.integerValue()));
  });
}

std::shared_ptr<RACSignal> BTActionsListViewModel::statusTextSignal() {
  auto self = shared_from_this();
  return rac_valuesForKeyPath(self, "actionObjects", self)->map([](const tw::Value& v) {
    // A value without an array counts as 0. The word is picked before localizing: 1 gives "1
    // action", while 0 and 3 give "0 actions" and "3 actions".
    const long count = v.array() ? static_cast<long>(v.array()->size()) : 0;
    return tw::Value(tw::format("%ld %@", count, tw::localized(count == 1 ? "action" : "actions")));
  });
}

void BTActionsListViewModel::initialize() {
  if (initialized_) return;
  // Stored objects live on the main queue: read them there, on a later turn, so this returns at
  // once.
  std::weak_ptr<BTActionsListViewModel> weakSelf =
      std::static_pointer_cast<BTActionsListViewModel>(shared_from_this());
  // The flag is checked again inside the block because two calls before it runs queue two blocks;
  // the second block sees the flag and returns. The view gets its data only after the flag is set,
  // then learns whether the list is empty.
  tw::onMain([weakSelf] {
    auto self = weakSelf.lock();
    if (!self || self->initialized_) return;
    self->reloadActionObjects();
    self->initialized_ = true;
    if (auto view = self->view()) view->dataObjectsLoaded(arrayOf(self->actionObjects_));
    self->notifyOnDataObjectListChange();
  });
}

void BTActionsListViewModel::reloadActionObjects() {
  TW_MAIN_THREAD_ONLY("BTActionsListViewModel::reloadActionObjects");
  auto actions = timeObject()->actions();
  // Equal sort orders fall back to creation date, and a missing date counts as 0, so it sorts
  // first. Actions equal on both keep the order actions() gave them.
  std::stable_sort(actions.begin(), actions.end(), [](const auto& a, const auto& b) {
    if (a->sortOrder() != b->sortOrder()) return a->sortOrder() < b->sortOrder();
    const double da = a->creationDate() ? a->creationDate()->secondsSince1970 : 0.0;
    const double db = b->creationDate() ? b->creationDate()->secondsSince1970 : 0.0;
    return da < db;
  });
  // Assigning through setAndNotify tells observers of "actionObjects", which also refreshes
  // statusText through its binding.
  setAndNotify("actionObjects", actionObjects_, std::move(actions));
}

void BTActionsListViewModel::notifyOnDataObjectListChange() {
  auto view = this->view();
  if (!view) return;
  if (actionObjects_.empty())
    view->dataObjectListEmpty();
  else
    view->dataObjectListNotEmpty();
}

void BTActionsListViewModel::addNewObject() {
  TW_MAIN_THREAD_ONLY("BTActionsListViewModel::addNewObject");
  if (auto view = this->view()) view->showObjectEditorWithTimeObject(timeObject());
}

// When byt_objectAtIndex yields no action for the index, no editor is shown.
void BTActionsListViewModel::editObjectAtIndex(std::int64_t index) {
  TW_MAIN_THREAD_ONLY("BTActionsListViewModel::editObjectAtIndex");
  if (auto action = byt_objectAtIndex(actionObjects_, index))
    if (auto view = this->view()) view->showObjectEditorWithAction(action);
}

void BTActionsListViewModel::deleteObject() { deleteObjectAtIndex(selectionIndex_); }

// An index with no action does nothing. Otherwise the setting decides between asking first and
// deleting at once.
void BTActionsListViewModel::deleteObjectAtIndex(std::int64_t index) {
  TW_MAIN_THREAD_ONLY("BTActionsListViewModel::deleteObjectAtIndex");
  auto action = byt_objectAtIndex(actionObjects_, index);
  if (!action) return;
  auto settings = settingsProvider_.get();
  auto bundle = settings ? settings->actionObjectsBundle() : nullptr;
  // The setting's default is on: without settings, ask.
  if (!bundle || bundle->promptBeforeDelete())
    promptDeleteActionObject(action, index);
  else
    deleteActionObject(action, index);
}

// The Delete button keeps the action and index as they were when the prompt opened. Cancel runs an
// empty block, and without a presenter no alert appears and nothing is deleted.
void BTActionsListViewModel::promptDeleteActionObject(const std::shared_ptr<BTActionObject>& action,
                                                      std::int64_t index) {
  auto alert =
      BTAlert::alertWithTitle(tw::localized("Are you sure you want to delete this action?"),
                              tw::localizedFormat("This action will be removed from `%@`.",
                                                  BTTitleInSentence(timeObject()->title())),
                              0);
  std::weak_ptr<BTActionsListViewModel> weakSelf =
      std::static_pointer_cast<BTActionsListViewModel>(shared_from_this());
  alert->addAction(BTAlertAction::actionWithTitle(
      tw::localized("Delete"), BTAlertAction::kStyleDestructive, [weakSelf, action, index] {
        if (auto self = weakSelf.lock()) self->deleteActionObject(action, index);
      }));
  alert->addAction(
      BTAlertAction::actionWithTitle(tw::localized("Cancel"), BTAlertAction::kStyleCancel, [] {}));
  if (auto presenter = alertPresenter_.get()) presenter->presentAlert(alert);
}

// Detaches the action from its time object and deletes it from the store before publishing a copy
// of the list without it. The copy is filtered by pointer, so the right action goes even if the
// rows moved after the prompt. The view is told the row, then whether the list is now empty.
void BTActionsListViewModel::deleteActionObject(const std::shared_ptr<BTActionObject>& action,
                                                std::int64_t index) {
  timeObject()->removeActionObject(action);
  ::deleteObject(std::static_pointer_cast<tw::store::ManagedObject>(action));
  auto remaining = actionObjects_;
  remaining.erase(std::remove(remaining.begin(), remaining.end(), action), remaining.end());
  setAndNotify("actionObjects", actionObjects_, std::move(remaining));
  if (auto view = this->view()) view->dataObjectDeleted(index);
  notifyOnDataObjectListChange();
}

// Equal or out-of-range indices do nothing. After the move every action's sortOrder is rewritten
// to its position: moving 0 to 2 in [A,B,C] gives [B,C,A] with orders 0,1,2, so a later reload
// keeps that order.
void BTActionsListViewModel::moveObjectAtIndex(std::int64_t from, std::int64_t to) {
  TW_MAIN_THREAD_ONLY("BTActionsListViewModel::moveObjectAtIndex");
  if (!byt_isIndexValid(actionObjects_, from) || !byt_isIndexValid(actionObjects_, to) ||
      from == to)
    return;
  byt_translateObjectFromIndex(actionObjects_, from, to);
  for (std::size_t i = 0; i < actionObjects_.size(); ++i)
    actionObjects_[i]->setSortOrder(static_cast<std::int64_t>(i));
  if (auto view = this->view()) view->dataObjectMovedFromIndex(from, to);
}

// Gives BTNotFound when the notification has no user info, has no action under the key, or carries
// an action that is not in the current list.
std::int64_t BTActionsListViewModel::indexOfAction(const tw::Notification& notification) const {
  if (!notification.userInfo) return BTNotFound;
  auto it = notification.userInfo->find(BTActionObjectUserInfoKey);
  if (it == notification.userInfo->end()) return BTNotFound;
  return byt_indexOfObject(actionObjects_, it->second.objectAs<BTActionObject>());
}

void BTActionsListViewModel::actionObjectInserted(const tw::Notification& notification) {
  // Reloading first makes the index refer to the new list. An action of another time object is not
  // found there, so the view is not told.
  reloadActionObjects();
  const std::int64_t index = indexOfAction(notification);
  if (byt_isIndexNotFound(index)) return;
  if (auto view = this->view()) view->dataObjectInserted(index);
  notifyOnDataObjectListChange();
}

void BTActionsListViewModel::actionObjectUpdated(const tw::Notification& notification) {
  reloadActionObjects();
  const std::int64_t index = indexOfAction(notification);
  if (byt_isIndexNotFound(index)) return;
  if (auto view = this->view()) view->dataObjectUpdated(index);
}

void BTActionsListViewModel::setSelectionIndex(std::int64_t index) {
  TW_MAIN_THREAD_ONLY("BTActionsListViewModel::setSelectionIndex");
  setAndNotify("selectionIndex", selectionIndex_, index);
}

// Each key reads its field, and any other key falls through to the base class.
bool BTActionsListViewModel::getValueForKey(std::string_view key, tw::Value& out) const {
  if (key == "actionObjects") return out = arrayOf(actionObjects_), true;
  if (key == "selectionIndex") return out = selectionIndex_, true;
  if (key == "deleteActionEnabled") return out = deleteActionEnabled_, true;
  if (key == "statusText") return out = statusText_, true;
  return BTTimeObjectViewModel::getValueForKey(key, out);
}

// A value with no string sets statusText to empty. actionObjects has no branch here, so setting it
// goes to the base class.
bool BTActionsListViewModel::setValueForKeyImpl(std::string_view key, const tw::Value& value) {
  if (key == "deleteActionEnabled") return deleteActionEnabled_ = value.boolValue(), true;
  if (key == "statusText") return statusText_ = value.string() ? *value.string() : "", true;
  if (key == "selectionIndex") return selectionIndex_ = value.integerValue(), true;
  return BTTimeObjectViewModel::setValueForKeyImpl(key, value);
}
