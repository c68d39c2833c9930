#include "core/Source/Services/BTCoreDataService.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/Source/Model/BTCoreDataModel.h"
#include "platform/foundation/FileTrouble.h"
#include "platform/foundation/Log.h"
#include "platform/store/Context.h"
#include "platform/store/ManagedObject.h"
#include "platform/store/Stack.h"

namespace {

// The stored keys of a time object's running state (its state and the moments the controls keep
// with it) and of every ordered list: a crash must never lose a change to them.
constexpr std::string_view kSaveAtOnceKeys[] = {"timingState", "startDate", "pauseDate",
                                                "finishDate", "sortOrder"};

bool hasObjects(const tw::Dictionary& info, const char* key) {
  auto found = info.find(key);
  if (found == info.end()) return false;
  const tw::Array* objects = found->second.array();
  return objects && !objects->empty();
}

// A turn that inserted or deleted objects, or changed a key above, is saved at once.
bool mustSaveAtOnce(const tw::Notification& notification) {
  if (!notification.userInfo) return false;
  const tw::Dictionary& info = *notification.userInfo;
  if (hasObjects(info, tw::store::kInsertedObjectsKey) ||
      hasObjects(info, tw::store::kDeletedObjectsKey))
    return true;
  auto updated = info.find(tw::store::kUpdatedObjectsKey);
  if (updated == info.end() || !updated->second.array()) return false;
  for (const tw::Value& value : *updated->second.array()) {
    auto object = value.objectAs<tw::store::ManagedObject>();
    if (!object || !object->isUpdated()) continue;
    const tw::Dictionary changed = object->changedValues();
    for (std::string_view key : kSaveAtOnceKeys)
      if (changed.find(key) != changed.end()) return true;
  }
  return false;
}

// The store's log and shared-memory files when another user's keep us from writing them, while
// the store file and its folder are ours to write: what a run under sudo that was killed leaves.
std::vector<tw::FileTrouble> companionsOfAnotherUser(const std::filesystem::path& store) {
  const auto fine = [](const tw::FileTrouble& trouble) {
    return std::string_view(trouble.problem) == tw::FileProblemOther;
  };
  if (!fine(tw::writeTroubleOf(store)) || !fine(tw::folderTroubleOf(store))) return {};
  std::vector<tw::FileTrouble> found;
  for (const char* suffix : {"-wal", "-shm"}) {
    tw::FileTrouble trouble = tw::writeTroubleOf(store.string() + suffix);
    if (std::string_view(trouble.problem) == tw::FileProblemOwnedByOther)
      found.push_back(std::move(trouble));
  }
  return found;
}

}  // namespace

BTCoreDataService::BTCoreDataService() = default;

BTCoreDataService::~BTCoreDataService() {
  pendingAutoSave_.cancel();
  pendingRetry_.cancel();
  contextObservation_.remove();
}

void BTCoreDataService::setup() {
  // The store's model is the framework's entities merged with those the application added;
  // nothing is derived from the store file itself.
  tw::store::Stack::setDefaultModel(tw::buildMergedModel());
  auto context = tw::store::Stack::setupAutoMigratingSqliteStore(kStoreName);

  stopObservingContext();
  std::weak_ptr<BTCoreDataService> weakSelf =
      std::static_pointer_cast<BTCoreDataService>(shared_from_this());
  contextObservation_ = tw::NotificationCenter::defaultCenter()->addObserver(
      tw::store::kObjectsDidChangeNotification, context, nullptr,
      [weakSelf](const tw::Notification& notification) {
        if (auto self = weakSelf.lock()) self->managedObjectContextDidChange(notification);
      },
      weakSelf);

  auto store = storeCoordinator();
  if (isReadOnly()) {
    std::optional<tw::Dictionary> info;
    if (const auto companions = companionsOfAnotherUser(store->path()); !companions.empty()) {
      tw::Array files;
      for (const tw::FileTrouble& each : companions) files.emplace_back(each.place.string());
      // Read whole, the store can take the session's changes once the files are given back;
      // read without its log, it holds more than the session shows.
      const bool retrying = !store->wasReadWithoutLog();
      info = tw::Dictionary{{BTCoreDataServiceFilesKey, tw::Value(std::move(files))},
                            {BTCoreDataServiceProblemKey, tw::Value(tw::FileProblemOwnedByOther)},
                            {BTCoreDataServiceOwnerKey, tw::Value(companions.front().owner)},
                            {BTCoreDataServiceUserKey, tw::Value(tw::userName(::geteuid()))},
                            {BTCoreDataServiceRetryingKey, tw::Value(retrying)}};
      if (retrying) {
        saveFailing_ = true;
        awaitingWritableStore_ = true;
        scheduleRetry();
      }
    }
    tw::DispatchQueue::main()->async([weakSelf, info] {
      if (auto self = weakSelf.lock())
        tw::NotificationCenter::defaultCenter()->post(BTCoreDataServiceStoreIsReadOnlyNotification,
                                                      self, info);
    });
  }
  if (store && store->unavailableReason()) {
    // Looked at now, while the store is as the failed open found it.
    const tw::FileTrouble trouble = tw::readTroubleOf(store->path());
    tw::Dictionary info{{BTCoreDataServiceReasonKey, tw::Value(*store->unavailableReason())},
                        {BTCoreDataServicePlaceKey, tw::Value(trouble.place.string())},
                        {BTCoreDataServiceProblemKey, tw::Value(trouble.problem)},
                        {BTCoreDataServiceUserKey, tw::Value(tw::userName(::geteuid()))}};
    if (!trouble.owner.empty())
      info.insert_or_assign(BTCoreDataServiceOwnerKey, tw::Value(trouble.owner));
    tw::DispatchQueue::main()->async([weakSelf, info] {
      if (auto self = weakSelf.lock())
        tw::NotificationCenter::defaultCenter()->post(
            BTCoreDataServiceStoreIsUnavailableNotification, self, info);
    });
  }
}

bool BTCoreDataService::isReadOnly() const {
  auto store = storeCoordinator();
  return store && store->isReadOnly();
}

void BTCoreDataService::save() {
  // A failed save keeps its changes pending and logs why; on a read-only store, whose trouble
  // the user was told of at launch, the next save tries again, on any other it is retried.
  auto context = objectContext();
  if (!context) return;
  if (awaitingWritableStore_ && !reopenStore()) return;
  tw::ErrorPtr error = context->save();
  if (isReadOnly()) return;
  if (error)
    saveFailed(error);
  else if (saveFailing_)
    savedAfterFailing();
}

void BTCoreDataService::saveFailed(const tw::ErrorPtr& error) {
  std::weak_ptr<BTCoreDataService> weakSelf =
      std::static_pointer_cast<BTCoreDataService>(shared_from_this());
  if (!saveFailing_) {
    saveFailing_ = true;
    retryDelay_ = kFirstRetryDelay;
    tw::Dictionary info{{BTCoreDataServiceReasonKey, tw::Value(error->localizedDescription())}};
    tw::DispatchQueue::main()->async([weakSelf, info] {
      if (auto self = weakSelf.lock())
        tw::NotificationCenter::defaultCenter()->post(BTCoreDataServiceCannotSaveNotification, self,
                                                      info);
    });
  }
  scheduleRetry();
}

void BTCoreDataService::scheduleRetry() {
  // A save made meanwhile for a new change leaves the waiting retry as it is.
  if (pendingRetry_ && !pendingRetry_.isCancelled()) return;
  std::weak_ptr<BTCoreDataService> weakSelf =
      std::static_pointer_cast<BTCoreDataService>(shared_from_this());
  tw::logf("<BTCoreDataService> Trying to save again in %g s", retryDelay_);
  pendingRetry_ = tw::DispatchQueue::main()->after(retryDelay_, [weakSelf] {
    if (auto self = weakSelf.lock()) self->retrySave();
  });
  retryDelay_ = std::min(retryDelay_ * 1.5, kLongestRetryDelay);
}

bool BTCoreDataService::reopenStore() {
  auto store = storeCoordinator();
  const auto reopening =
      store ? store->reopenForWriting() : tw::store::PersistentStore::Reopening::StillReadOnly;
  if (reopening == tw::store::PersistentStore::Reopening::StillReadOnly) {
    scheduleRetry();
    return false;
  }
  awaitingWritableStore_ = false;
  if (reopening == tw::store::PersistentStore::Reopening::Writable) return true;
  // Laid over what it holds now, the session's changes would undo what was written meanwhile.
  saveFailing_ = false;
  pendingRetry_.cancel();
  pendingRetry_ = {};
  std::weak_ptr<BTCoreDataService> weakSelf =
      std::static_pointer_cast<BTCoreDataService>(shared_from_this());
  tw::DispatchQueue::main()->async([weakSelf] {
    if (auto self = weakSelf.lock())
      tw::NotificationCenter::defaultCenter()->post(
          BTCoreDataServiceStoreIsReadOnlyNotification, self,
          tw::Dictionary{{BTCoreDataServiceChangedKey, tw::Value(true)}});
  });
  return false;
}

void BTCoreDataService::retrySave() {
  pendingRetry_ = {};
  if (!saveFailing_ || !objectContext()) return;
  save();
}

void BTCoreDataService::savedAfterFailing() {
  saveFailing_ = false;
  retryDelay_ = kFirstRetryDelay;
  pendingRetry_.cancel();
  pendingRetry_ = {};
  tw::log("<BTCoreDataService> Saving works again; every change is saved");
  std::weak_ptr<BTCoreDataService> weakSelf =
      std::static_pointer_cast<BTCoreDataService>(shared_from_this());
  tw::DispatchQueue::main()->async([weakSelf] {
    if (auto self = weakSelf.lock())
      tw::NotificationCenter::defaultCenter()->post(BTCoreDataServiceSavesAgainNotification, self);
  });
}

void BTCoreDataService::requestSave() {
  if (saveRequested_) return;
  saveRequested_ = true;
  std::weak_ptr<BTCoreDataService> weakSelf =
      std::static_pointer_cast<BTCoreDataService>(shared_from_this());
  runOnCoreDataQueueAsync([weakSelf] {
    if (auto self = weakSelf.lock()) self->performRequestedSave();
  });
}

void BTCoreDataService::performRequestedSave() {
  saveRequested_ = false;
  auto context = objectContext();
  // Nothing left to write (an earlier save took it, or it was undone), or a read-only store,
  // whose failure the user has been told of.
  if (!context || !context->hasChanges() || isReadOnly()) return;
  save();
  // Everything the pending auto-save was waiting for is on disk now.
  if (!context->hasChanges()) pendingAutoSave_.cancel();
}

void BTCoreDataService::cleanUp() {
  stopWork();
  tw::store::Stack::cleanUp();
}

void BTCoreDataService::cleanUpAtExit() {
  stopWork();
  tw::store::Stack::cleanUpAtExit();
}

void BTCoreDataService::stopWork() {
  stopObservingContext();
  pendingAutoSave_.cancel();
  pendingAutoSave_ = {};
  pendingRetry_.cancel();
  pendingRetry_ = {};
  saveFailing_ = false;
  awaitingWritableStore_ = false;
  retryDelay_ = kFirstRetryDelay;
}

void BTCoreDataService::runOnCoreDataQueueAsync(tw::Block block) {
  tw::DispatchQueue::main()->async(std::move(block));
}

void BTCoreDataService::runOnCoreDataQueueSync(const tw::Block& block) {
  if (tw::isMainThread()) {
    block();
    return;
  }
  tw::DispatchQueue::main()->sync(block);
}

std::shared_ptr<const tw::store::Model> BTCoreDataService::objectModel() const {
  return tw::store::Stack::defaultModel();
}

std::shared_ptr<tw::store::Context> BTCoreDataService::objectContext() const {
  return tw::store::Stack::defaultContext();
}

std::shared_ptr<tw::store::PersistentStore> BTCoreDataService::storeCoordinator() const {
  return tw::store::Stack::defaultStore();
}

bool BTCoreDataService::hasPendingAutoSave() const {
  return pendingAutoSave_ && !pendingAutoSave_.isCancelled();
}

void BTCoreDataService::managedObjectContextDidChange(const tw::Notification& notification) {
  // The notification comes once per turn of the main loop, after the turn's changes; a save
  // requested here runs before the next event, and a burst of the same kind in one turn (a
  // timer started and paused many times over) costs one save.
  if (mustSaveAtOnce(notification)) requestSave();
  // A trailing debounce: a burst of changes is saved once, kAutoSaveDelay after its last change.
  pendingAutoSave_.cancel();
  std::weak_ptr<BTCoreDataService> weakSelf =
      std::static_pointer_cast<BTCoreDataService>(shared_from_this());
  pendingAutoSave_ = tw::DispatchQueue::main()->after(kAutoSaveDelay, [weakSelf] {
    if (auto self = weakSelf.lock()) self->performAutoSave();
  });
}

void BTCoreDataService::performAutoSave() {
  pendingAutoSave_ = {};
  std::weak_ptr<BTCoreDataService> weakSelf =
      std::static_pointer_cast<BTCoreDataService>(shared_from_this());
  runOnCoreDataQueueAsync([weakSelf] {
    auto self = weakSelf.lock();
    if (!self) return;
    auto context = self->objectContext();
    // Changes undone within the delay leave nothing to write; a read-only store would only
    // repeat the failure the user has been told of.
    if (!context || !context->hasChanges() || self->isReadOnly()) return;
    tw::log("<BTCoreDataService> Auto Saving Data");
    self->save();
  });
}

void BTCoreDataService::stopObservingContext() {
  contextObservation_.remove();
  contextObservation_ = {};
}
