/*
 * The view model for the master list. It picks the data provider that matches the view mode in the
 * master-detail settings bundle, loads that provider's time objects asynchronously, and keeps a
 * selection index that it passes to the weakly held view along with a transition. The selection is
 * saved per mode in the bundle, but a load only constrains the saved row and applies it without
 * writing it back. Each provider task (load, create, delete, move) resumes on the main thread and
 * drops its result unless the provider it started with is still current; loads also check a
 * generation counter. Build it with create() so the delete-action binding exists, then call
 * initialize(), which starts observing settings changes and runs the first load.
 */
#include "core/Source/ViewModels/BTMasterListViewModel.h"

#include "core/Source/Model/BTSettableTimeObject.h"
#include "core/Source/Model/BTTimeObjectUtil.h"
#include "core/Source/PlatformServices/BTAlertPresenter.h"
#include "core/Source/Settings/BTSettingKeys.h"
#include "core/Source/Settings/BTSettingsNotification.h"
#include "core/Source/Settings/BTSettingsProvider.h"
#include "core/Source/UserMessages/BTAlert.h"
#include "core/Source/UserMessages/BTAlertAction.h"
#include "core/Source/UserMessages/BTTitleInSentence.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/inject/Injection.h"
#include "platform/inject/PropertyInjector.h"
#include "platform/inject/TyphoonAssembly.h"
#include "platform/signals/RACObjectSignals.h"
#include "platform/signals/RACSubscriptingAssignmentTrampoline.h"

namespace {

// These mode values match the cases in loadDataProvider, savedSelectionIndex and
// saveSelectionIndex, and takeStoredSelection ignores any mode outside 0..2.
constexpr std::int64_t kModeAlarms = 0;
constexpr std::int64_t kModeTimers = 1;
constexpr std::int64_t kModeStopwatches = 2;

// Copies the provider's objects into a tw::Array for the view's dataObjectsLoaded, reserving the
// full size up front.
tw::Array arrayOf(const std::vector<std::shared_ptr<BTTimeObject>>& objects) {
  tw::Array array;
  array.reserve(objects.size());
  for (const auto& object : objects) array.emplace_back(object);
  return array;
}

}  // namespace

std::shared_ptr<BTMasterListViewModel> BTMasterListViewModel::create(
    const std::shared_ptr<BTMasterListView>& view) {
  auto model = std::make_shared<BTMasterListViewModel>(PrivateTag{}, view);
  // The binding is made here and not in the constructor because deleteActionEnabledSignal calls
  // shared_from_this, and during construction no shared_ptr owns the object yet.
  RAC(model, "deleteActionEnabled") = model->deleteActionEnabledSignal();
  return model;
}

BTMasterListViewModel::BTMasterListViewModel(PrivateTag,
                                             const std::shared_ptr<BTMasterListView>& view)
    : view_(view) {
  // Injection runs at construction, so the service holders are set before initialize() reads them.
  tw::injectFromDefaultFactory(*this);
}

void BTMasterListViewModel::injectProperties(tw::PropertyInjector& injector) {
  injector.inject(assembly_);
  injector.inject(alertPresenter_);
  injector.inject(settingsProvider_);
}

void BTMasterListViewModel::initialize() {
  // The observer captures only a weak pointer, so the registration does not keep this view model
  // alive.
  std::weak_ptr<BTMasterListViewModel> weak =
      std::static_pointer_cast<BTMasterListViewModel>(shared_from_this());
  settingsObserver_ = tw::NotificationCenter::defaultCenter()->addObserver(
      BTSettingsChangedNotification, nullptr, tw::DispatchQueue::main(),
      [weak](const tw::Notification& n) {
        auto self = weak.lock();
        auto settings = self ? self->settingsProvider_.get() : nullptr;
        // Only changes posted by the master-detail bundle itself count; notifications without an
        // object, or posted while settings are missing, are dropped.
        if (!settings || !n.object || n.object != settings->masterDetailBundle()) return;
        for (const char* key :
             {tw::settingkeys::kViewMode, tw::settingkeys::kAlarmSelectionIndex,
              tw::settingkeys::kTimerSelectionIndex, tw::settingkeys::kStopwatchSelectionIndex})
          if (bt_settingKeyChanged(n, key)) return self->takeStoredSelection();
      });
  loadDataProvider();
}

void BTMasterListViewModel::takeStoredSelection() {
  // The mode is compared with the one last loaded, not the one last set here, so a mode written to
  // the settings file from elsewhere is also picked up.
  const std::int64_t mode = viewMode();
  if (mode != loadedMode_) {
    // Out-of-range modes, including the -1 reported when no settings are available, leave the
    // current list untouched.
    if (mode < kModeAlarms || mode > kModeStopwatches) return;
    // The transition is queued before the reload; the load's restoreSelectionIndex then consumes
    // it in setSelectionIndex in place of a selection-change animation.
    putTransition(transitionForViewModeChange(loadedMode_, mode));
    resetSelectionIndex();
    loadDataProvider();
    return;
  }
  if (!dataProvider_ || !dataProvider_->isDataLoaded()) return;  // the load restores it
  std::int64_t corrected = savedSelectionIndex();
  // For example, a saved row of 7 in a list of 3 becomes 2; restoreSelectionIndex then applies it
  // without saving, so 7 stays in the settings.
  constrainSelectionIndexToValid(corrected, &corrected);
  if (corrected != selectionIndex_) restoreSelectionIndex(corrected);
}

std::shared_ptr<RACSignal> BTMasterListViewModel::deleteActionEnabledSignal() {
  auto self = shared_from_this();
  // Emits true whenever selectionIndex holds a real index and false for the not-found marker;
  // create() binds this to deleteActionEnabled.
  return rac_valuesForKeyPath(self, "selectionIndex", self)->map([](const tw::Value& v) {
    return tw::Value(!byt_isIndexNotFound(v.integerValue()));
  });
}

// ----- view mode

std::int64_t BTMasterListViewModel::viewMode() const {
  auto settings = settingsProvider_.get();
  auto bundle = settings ? settings->masterDetailBundle() : nullptr;
  // With no settings or bundle, -1 is returned, which every mode switch in this class sends to its
  // default case.
  return bundle ? bundle->viewMode() : -1;
}

void BTMasterListViewModel::setViewMode(std::int64_t mode) {
  TW_MAIN_THREAD_ONLY("BTMasterListViewModel::setViewMode");
  const std::int64_t current = viewMode();
  // Setting the current mode again is a no-op: no transition, no reset and no reload.
  if (mode == current) return;
  auto settings = settingsProvider_.get();
  auto bundle = settings ? settings->masterDetailBundle() : nullptr;
  if (!bundle) return;
  // The order matters. The transition is queued first and the new mode is written to the bundle
  // before loadDataProvider, because that function reads the mode back from the bundle.
  putTransition(transitionForViewModeChange(current, mode));
  bundle->setViewMode(mode);
  resetSelectionIndex();
  loadDataProvider();
}

void BTMasterListViewModel::triggerViewModeChangeNotification() {
  // Posted with this view model as the object and the current mode under the user-info key, once
  // per load that finishes while it is still current.
  tw::NotificationCenter::defaultCenter()->post(
      BTMasterListViewModeDidChangeNotification, shared_from_this(),
      tw::Dictionary{{BTMasterListViewModeValueUserInfoKey, tw::Value(viewMode())}});
}

void BTMasterListViewModel::loadDataProvider() {
  auto assembly = assembly_.get();
  auto settings = settingsProvider_.get();
  auto bundle = settings ? settings->masterDetailBundle() : nullptr;
  if (!assembly || !bundle) return;
  // The core assembly's definitions, by name: the assembly itself sits above the view models.
  const char* key = nullptr;
  switch (bundle->viewMode()) {
    case kModeAlarms:
      key = "alarmsDataProvider";
      break;
    case kModeTimers:
      key = "timersDataProvider";
      break;
    case kModeStopwatches:
      key = "stopwatchesDataProvider";
      break;
    default:
      // An unknown mode returns before anything changes, so the previous provider stays loaded.
      return;
  }
  // The saved row is read now, before the asynchronous load, and the continuation captures it to
  // restore.
  const std::int64_t savedIndex = savedSelectionIndex();
  auto definition = assembly->definitionForKey(key);
  auto provider =
      definition ? assembly->componentFor<BTTimeObjectDataProvider>(definition) : nullptr;
  // If the assembly hands back the provider that is already current, nothing reloads and
  // loadedMode_ keeps its old value.
  if (!provider || provider == dataProvider_) return;
  dataProvider_ = provider;
  loadedMode_ = bundle->viewMode();
  // Each load takes a new generation number; the continuation runs only if no later load has
  // started.
  const std::uint64_t generation = ++loadGeneration_;
  std::weak_ptr<BTMasterListViewModel> weakSelf =
      std::static_pointer_cast<BTMasterListViewModel>(shared_from_this());
  loadTimeObjectsIfNeeded()->continueWithExecutorWithSuccessBlock(
      BFExecutor::mainThreadExecutor(),
      [weakSelf, provider, generation, savedIndex](const BFTaskPtr&) {
        auto self = weakSelf.lock();
        // A later switch (even back to this mode) made this load stale.
        if (!self || generation != self->loadGeneration_ || !self->isCurrent(provider)) return;
        // The order matters: first the mode announcement, then the full list for the view, and
        // only then the selection, so the row exists when it is selected.
        self->triggerViewModeChangeNotification();
        if (auto view = self->view()) view->dataObjectsLoaded(arrayOf(provider->timeObjects()));
        self->restoreSelectionIndex(savedIndex);
      });
}

BFTaskPtr BTMasterListViewModel::loadTimeObjectsIfNeeded() {
  // With no provider, this returns a void task; with data already loaded, a task that has already
  // finished. In both cases the success continuation runs without calling the provider.
  if (!dataProvider_) return BFTask::voidTask();
  if (dataProvider_->isDataLoaded()) return BFTask::taskWithResult(nullptr);
  return dataProvider_->loadTimeObjects();
}

// ----- indexes

bool BTMasterListViewModel::isObjectIndexValid(std::int64_t index) const {
  if (!dataProvider_) return false;
  // Valid means 0 <= index < the provider's count; with no provider, no index is valid.
  return index >= 0 && index < dataProvider_->timeObjectCount();
}

std::int64_t BTMasterListViewModel::indexOfObject(
    const std::shared_ptr<BTTimeObject>& object) const {
  if (!dataProvider_) return BTNotFound;
  return byt_indexOfObject(dataProvider_->timeObjects(), object);
}

std::shared_ptr<BTTimeObject> BTMasterListViewModel::objectAtIndex(std::int64_t index) const {
  if (!dataProvider_) return nullptr;
  return dataProvider_->timeObjectAtIndex(index);
}

// Worked cases: with 5 objects, index 9 becomes 4 and not-found becomes 0 (both return true),
// while 2 stays 2 (returns false). With 0 objects, every index becomes not-found. No other index
// is corrected.
bool BTMasterListViewModel::constrainSelectionIndexToValid(std::int64_t index,
                                                           std::int64_t* correctedIndex) const {
  const std::int64_t count = dataProvider_ ? dataProvider_->timeObjectCount() : 0;
  std::int64_t corrected = index;
  if (count >= 1) {
    if (byt_isIndexNotFound(index))
      corrected = 0;
    else if (index >= count)
      corrected = count - 1;
  } else {
    corrected = BTNotFound;
  }
  if (correctedIndex) *correctedIndex = corrected;
  return corrected != index;
}

// ----- selection

void BTMasterListViewModel::setSelectionIndex(std::int64_t index, bool save) {
  TW_MAIN_THREAD_ONLY("BTMasterListViewModel::setSelectionIndex");
  const std::int64_t old = selectionIndex_;
  // setAndNotify fires the selectionIndex observation, which in turn updates deleteActionEnabled
  // through the binding from create().
  setAndNotify("selectionIndex", selectionIndex_, index);
  // A queued mode-change transition wins over the selection-change one and is used only once.
  auto transition = takeTransition();
  if (!transition) transition = transitionForSelectionChange(old, index);
  if (auto view = this->view()) {
    // An index without an object, such as not-found on an empty list, tells the view the list is
    // empty.
    if (auto object = objectAtIndex(index))
      view->dataObjectSelectionChanged(object, transition);
    else
      view->dataObjectListEmpty();
  }
  if (save) saveSelectionIndex();
}

void BTMasterListViewModel::selectObjectAtIndex(std::int64_t index) {
  // Reselecting the selected row does nothing, so the transition and the save are skipped.
  if (index == selectionIndex_) return;
  if (!isObjectIndexValid(index)) {
    // The user cleared the table's selection: the list always shows one.
    if (isObjectIndexValid(selectionIndex_))
      if (auto view = this->view()) view->restoreDataObjectSelection(selectionIndex_);
    return;
  }
  setSelectionIndex(index);
}

void BTMasterListViewModel::restoreSelectionIndex(std::int64_t index) {
  std::int64_t corrected = index;
  constrainSelectionIndexToValid(index, &corrected);
  // The saved row stays the person's: a first row chosen for a list with none saved, or the last
  // one for a list that got shorter, is the load's choice.
  setSelectionIndex(corrected, false);
  // The table is asked to highlight the row only when there is one; for an empty list,
  // setSelectionIndex has already called dataObjectListEmpty.
  if (corrected != BTNotFound)
    if (auto view = this->view()) view->restoreDataObjectSelection(corrected);
}

void BTMasterListViewModel::updateSelectionIndexIfNeeded() {
  std::int64_t corrected = selectionIndex_;
  const bool changed = constrainSelectionIndexToValid(selectionIndex_, &corrected);
  // For example, if row 1 of 5 is selected and deleted, index 1 is still in range but now holds
  // another object; the flag forces setSelectionIndex(1), so the view shows that object and the
  // index is saved.
  if (!changed && !needsSelectionIndexUpdate_) return;
  setSelectionIndex(corrected);
  if (corrected != BTNotFound)
    if (auto view = this->view()) view->restoreDataObjectSelection(corrected);
  needsSelectionIndexUpdate_ = false;
}

std::int64_t BTMasterListViewModel::savedSelectionIndex() const {
  auto settings = settingsProvider_.get();
  auto bundle = settings ? settings->masterDetailBundle() : nullptr;
  // With no bundle this returns not-found, which a list with rows constrains to row 0.
  if (!bundle) return BTNotFound;
  switch (bundle->viewMode()) {
    case kModeAlarms:
      return bundle->alarmSelectionIndex();
    case kModeTimers:
      return bundle->timerSelectionIndex();
    case kModeStopwatches:
      return bundle->stopwatchSelectionIndex();
    default:
      return BTNotFound;
  }
}

// Writes the current index, not-found included, under the mode the bundle holds now.
void BTMasterListViewModel::saveSelectionIndex() {
  auto settings = settingsProvider_.get();
  auto bundle = settings ? settings->masterDetailBundle() : nullptr;
  if (!bundle) return;
  switch (bundle->viewMode()) {
    case kModeAlarms:
      bundle->setAlarmSelectionIndex(selectionIndex_);
      break;
    case kModeTimers:
      bundle->setTimerSelectionIndex(selectionIndex_);
      break;
    case kModeStopwatches:
      bundle->setStopwatchSelectionIndex(selectionIndex_);
      break;
    default:
      break;
  }
}

// ----- transitions

std::shared_ptr<BTViewTransition> BTMasterListViewModel::transitionForSelectionChange(
    std::int64_t from, std::int64_t to) const {
  auto settings = settingsProvider_.get();
  auto general = settings ? settings->generalBundle() : nullptr;
  // With animations disabled the view gets a null transition; if the general bundle is missing,
  // animation is assumed.
  if (general && general->animationsDisabled()) return nullptr;
  // A change to or from no selection uses its own animation form; otherwise the second argument
  // depends only on whether the move goes to a lower row.
  if (from == BTNotFound || to == BTNotFound)
    return BTViewTransition::transitionWithAnimation(1, 0);
  return BTViewTransition::transitionWithAnimation(3, from > to ? 3 : 1);
}

std::shared_ptr<BTViewTransition> BTMasterListViewModel::transitionForViewModeChange(
    std::int64_t from, std::int64_t to) const {
  auto settings = settingsProvider_.get();
  auto general = settings ? settings->generalBundle() : nullptr;
  if (general && general->animationsDisabled()) return nullptr;
  if (from == to) return nullptr;
  // The direction is chosen by whether the new mode's number is higher than the old one.
  return BTViewTransition::transitionWithAnimation(3, to > from ? 4 : 2);
}

// ----- editing the list

void BTMasterListViewModel::addNewObject() {
  TW_MAIN_THREAD_ONLY("BTMasterListViewModel::addNewObject");
  // The provider is copied so the continuation can check that the list it changed is still the one
  // shown.
  auto provider = dataProvider_;
  if (!provider) return;
  std::weak_ptr<BTMasterListViewModel> weakSelf =
      std::static_pointer_cast<BTMasterListViewModel>(shared_from_this());
  provider->createTimeObject()->continueWithExecutorWithSuccessBlock(
      BFExecutor::mainThreadExecutor(), [weakSelf, provider](const BFTaskPtr& task) {
        auto self = weakSelf.lock();
        if (!self || !self->isCurrent(provider)) return;
        auto object = task->result().objectAs<BTTimeObject>();
        // The index is read from the list as it is after the creation, so the view inserts the row
        // where the provider put it.
        const std::int64_t index = self->indexOfObject(object);
        if (auto view = self->view()) view->dataObjectInserted(index);
        // If the list was empty before, nothing was selected, so the new row 0 is selected and
        // saved here.
        self->updateSelectionIndexIfNeeded();
        // The editor is for this object wherever it is by then, and only while it is shown.
        BFTask::taskForDelay(kValueEditorDelay)
            ->continueWithExecutorWithSuccessBlock(
                BFExecutor::mainThreadExecutor(), [weakSelf, provider, object](const BFTaskPtr&) {
                  auto self = weakSelf.lock();
                  if (!self || !self->isCurrent(provider)) return;
                  // The object is looked up again after the delay because a move or delete may
                  // have changed its row or removed it.
                  const std::int64_t index = self->indexOfObject(object);
                  if (!byt_isIndexNotFound(index)) self->editObjectValueAtIndex(index);
                });
      });
}

void BTMasterListViewModel::editObjectTitleAtIndex(std::int64_t index) {
  // Any object can get the title editor, but the value editor below opens only for settable
  // objects.
  if (auto object = objectAtIndex(index))
    if (auto view = this->view()) view->showObjectTitleEditor(object);
}

void BTMasterListViewModel::editObjectValueAtIndex(std::int64_t index) {
  TW_MAIN_THREAD_ONLY("BTMasterListViewModel::editObjectValueAtIndex");
  auto object = objectAtIndex(index);
  if (!std::dynamic_pointer_cast<BTSettableTimeObject>(object)) return;
  if (auto view = this->view()) view->showObjectValueEditor(object);
}

// If objectAtIndex finds no object at the current selection, for example when nothing is selected,
// nothing is deleted.
void BTMasterListViewModel::deleteObject() { deleteObjectAtIndex(selectionIndex_); }

void BTMasterListViewModel::deleteObjectAtIndex(std::int64_t index) {
  TW_MAIN_THREAD_ONLY("BTMasterListViewModel::deleteObjectAtIndex");
  auto object = objectAtIndex(index);
  if (!object) return;
  auto settings = settingsProvider_.get();
  auto bundle = settings ? settings->timeObjectsBundle() : nullptr;
  // If the time-objects bundle is missing, the object is deleted without a prompt.
  if (bundle && bundle->promptBeforeDelete())
    promptDeleteTimeObject(object, index);
  else
    deleteTimeObject(object, index);
}

void BTMasterListViewModel::promptDeleteTimeObject(const std::shared_ptr<BTTimeObject>& object,
                                                   std::int64_t index) {
  // A type with no name fills the title with an empty string.
  const std::string kind = BTTimeObjectUtil::timeObjectTypeName(*object).value_or("");
  auto alert =
      BTAlert::alertWithTitle(tw::localizedFormat("Are you sure you want to delete this %@?", kind),
                              tw::localizedFormat("`%@` and all its actions will be deleted.",
                                                  BTTitleInSentence(object->title())),
                              0);
  std::weak_ptr<BTMasterListViewModel> weakSelf =
      std::static_pointer_cast<BTMasterListViewModel>(shared_from_this());
  alert->addAction(BTAlertAction::actionWithTitle(
      tw::localized("Delete"), BTAlertAction::kStyleDestructive, [weakSelf, object, index] {
        if (auto self = weakSelf.lock()) self->deleteTimeObject(object, index);
      }));
  alert->addAction(
      BTAlertAction::actionWithTitle(tw::localized("Cancel"), BTAlertAction::kStyleCancel, [] {}));
  // With no presenter, the alert is never shown and nothing is deleted.
  if (auto presenter = alertPresenter_.get()) presenter->presentAlert(alert);
}

void BTMasterListViewModel::deleteTimeObject(const std::shared_ptr<BTTimeObject>& object,
                                             std::int64_t index) {
  auto provider = dataProvider_;
  if (!provider) return;
  std::weak_ptr<BTMasterListViewModel> weakSelf =
      std::static_pointer_cast<BTMasterListViewModel>(shared_from_this());
  provider->deleteTimeObject(object)->continueWithExecutorWithSuccessBlock(
      BFExecutor::mainThreadExecutor(), [weakSelf, provider, index](const BFTaskPtr&) {
        auto self = weakSelf.lock();
        if (!self || !self->isCurrent(provider)) return;
        if (auto view = self->view()) view->dataObjectDeleted(index);
        // If the deleted row was the selection, the flag makes the update below reselect whatever
        // object now sits at that index.
        if (index == self->selectionIndex_) {
          self->setNeedsSelectionIndexUpdate();
        } else if (!byt_isIndexNotFound(self->selectionIndex_) && index < self->selectionIndex_) {
          // The selected object moved up one row: it stays selected, quietly, as after a move.
          self->selectionIndex_ -= 1;
          self->saveSelectionIndex();
        }
        // This also handles removing the last row: with selection 4 of 5, the index becomes 3, and
        // deleting the only object yields not-found and dataObjectListEmpty.
        self->updateSelectionIndexIfNeeded();
      });
}

void BTMasterListViewModel::moveObjectAtIndex(std::int64_t from, std::int64_t to) {
  TW_MAIN_THREAD_ONLY("BTMasterListViewModel::moveObjectAtIndex");
  auto provider = dataProvider_;
  if (!provider) return;
  // The selected object is captured before the move so its new row can be found afterwards.
  auto selected = objectAtIndex(selectionIndex_);
  std::weak_ptr<BTMasterListViewModel> weakSelf =
      std::static_pointer_cast<BTMasterListViewModel>(shared_from_this());
  provider->moveTimeObjectAtIndex(from, to)->continueWithExecutorWithSuccessBlock(
      BFExecutor::mainThreadExecutor(), [weakSelf, provider, selected, from, to](const BFTaskPtr&) {
        auto self = weakSelf.lock();
        if (!self || !self->isCurrent(provider)) return;
        // A moved selection follows the row to `to`; any other selection is found again by object,
        // since the rows between from and to shift by one. Like the delete shift, this write
        // triggers no observation.
        self->selectionIndex_ = from == self->selectionIndex_ ? to : self->indexOfObject(selected);
        self->saveSelectionIndex();
        if (auto view = self->view()) view->dataObjectMovedFromIndex(from, to);
      });
}

// ----- key-value coding

bool BTMasterListViewModel::getValueForKey(std::string_view key, tw::Value& out) const {
  // The comma expressions store the value and then report the key as handled.
  if (key == "selectionIndex") return out = selectionIndex_, true;
  if (key == "deleteActionEnabled") return out = deleteActionEnabled_, true;
  if (key == tw::settingkeys::kViewMode) return out = viewMode(), true;
  return tw::Object::getValueForKey(key, out);
}

bool BTMasterListViewModel::setValueForKeyImpl(std::string_view key, const tw::Value& value) {
  // Only deleteActionEnabled is writable here, and the binding from create() is what writes it;
  // other keys, selectionIndex among them, go to tw::Object.
  if (key == "deleteActionEnabled") return deleteActionEnabled_ = value.boolValue(), true;
  return tw::Object::setValueForKeyImpl(key, value);
}
