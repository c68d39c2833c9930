#pragma once
// BTCoreDataService: owns the persistent store of all time objects, actions and triggers. Opens
// it at launch (the merged model of the framework and the application, an automatically
// migrating SQLite store "com.velmora.Tickwell" under $XDG_DATA_HOME/Tickwell), saves it on
// request and by itself, and closes it at quit. One shared component for the life of the process.
//
// Saving by itself: a turn of the main loop that changed the running state of a time object
// (its state or the moments kept with it), inserted or deleted any object, or reordered a list
// is saved right after that turn, so a crash loses none of it. Every other change (typed text,
// settings of a time object) is saved 10 seconds after the last change.
//
// A store the user can read but not write is opened read-only: its data is shown, isReadOnly()
// says so, and BTCoreDataServiceStoreIsReadOnlyNotification (object: the service) is posted on
// the main queue after set-up, for the application to tell the user once it has a window.
// Saves then fail (logged), keeping every change in memory; auto-saves are not attempted. When
// what keeps us from writing is the store's log and shared-memory files, which another user owns
// (a run under sudo that was killed leaves them so), the news says so ("files", "problem",
// "owner", "user") and whether the changes will be saved once they are given back ("retrying"):
// for a store read whole, the service then tries to open it for writing as it retries a failed
// save (below), lays the session's changes over it once it can, and posts the saves-again news.
// Should the file by then hold other than what was read, nothing is written and the read-only
// news comes again, with "changed".
// A store file that cannot be used at all (a failing disk, no permission to read it) is left
// untouched, the session keeps its data in memory only, and
// BTCoreDataServiceStoreIsUnavailableNotification (object: the service; "reason", and what keeps
// us from the file: "place", "problem", "user", "owner") is posted the same way.
//
// A save that fails on a writable store (a full disk, an I/O error) keeps every change in memory
// and is tried again by itself, kFirstRetryDelay after the failure and then less and less often,
// up to kLongestRetryDelay apart, until one succeeds. The first failure of such a spell posts
// BTCoreDataServiceCannotSaveNotification (object: the service; "reason"), the save that ends it
// BTCoreDataServiceSavesAgainNotification, each once, on the main queue.
//
// Main thread, except the two run methods, which any thread may call.

#include <memory>

#include "core/Source/Services/BTCoreDataProvider.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Object.h"

// The framework's bundle identifier.
inline constexpr const char* BTTickwellSharedBundleID = "com.velmora.Tickwell-Shared-macOS";

inline constexpr const char* BTCoreDataServiceStoreIsReadOnlyNotification =
    "BTCoreDataServiceStoreIsReadOnlyNotification";

inline constexpr const char* BTCoreDataServiceStoreIsUnavailableNotification =
    "BTCoreDataServiceStoreIsUnavailableNotification";
inline constexpr const char* BTCoreDataServiceCannotSaveNotification =
    "BTCoreDataServiceCannotSaveNotification";
inline constexpr const char* BTCoreDataServiceSavesAgainNotification =
    "BTCoreDataServiceSavesAgainNotification";
// The user-info key of the two notifications above that carry why: a text.
inline constexpr const char* BTCoreDataServiceReasonKey = "reason";
// The unavailable one's, each a text, as FileTrouble.h finds them: the store file or the folder on
// its way that keeps us from it, what is wrong with it (a tw::FileProblem value), the name of the
// user this process runs as and, for a place of another user, that user's name.
inline constexpr const char* BTCoreDataServicePlaceKey = "place";
inline constexpr const char* BTCoreDataServiceProblemKey = "problem";
inline constexpr const char* BTCoreDataServiceUserKey = "user";
inline constexpr const char* BTCoreDataServiceOwnerKey = "owner";
// The read-only one's: the store's files at fault (an array of texts), whether the service tries
// again to write them and saves the session's changes once it can (a yes or no), and, when it
// found the file changed since it was read and gave up, "changed" (yes).
inline constexpr const char* BTCoreDataServiceFilesKey = "files";
inline constexpr const char* BTCoreDataServiceRetryingKey = "retrying";
inline constexpr const char* BTCoreDataServiceChangedKey = "changed";

class BTCoreDataService : public tw::Object, public BTCoreDataProvider {
 public:
  static constexpr const char* kStoreName = "com.velmora.Tickwell";
  static constexpr double kAutoSaveDelay = 10.0;
  // A failed save is tried again after this, each further wait half as long again as the one
  // before: soon after a disk that filled for a moment has room again, and not much later after
  // a long spell.
  static constexpr double kFirstRetryDelay = 2.0;
  static constexpr double kLongestRetryDelay = 60.0;

  BTCoreDataService();
  ~BTCoreDataService() override;

  // BTCoreDataProvider
  void setup() override;
  void save() override;
  void requestSave() override;
  // Also drops a pending auto-save, which would otherwise reach for a store that is gone.
  void cleanUp() override;
  void cleanUpAtExit() override;
  void runOnCoreDataQueueAsync(tw::Block block) override;
  void runOnCoreDataQueueSync(const tw::Block& block) override;
  std::shared_ptr<const tw::store::Model> objectModel() const override;
  std::shared_ptr<tw::store::Context> objectContext() const override;
  std::shared_ptr<tw::store::PersistentStore> storeCoordinator() const override;
  // Kept for whoever sets it; the service's own queue work always uses the main queue.
  std::shared_ptr<tw::DispatchQueue> coreDataQueue() const override { return coreDataQueue_; }
  void setCoreDataQueue(std::shared_ptr<tw::DispatchQueue> queue) override {
    coreDataQueue_ = std::move(queue);
  }

  // The store was read but cannot be written: changes stay in memory only.
  bool isReadOnly() const;

  // Whether an auto-save is waiting for its delay to end (tests).
  bool hasPendingAutoSave() const;
  // Whether the last save failed and is to be tried again.
  bool isRetryingSave() const { return saveFailing_; }

 private:
  void managedObjectContextDidChange(const tw::Notification& notification);
  void performAutoSave();
  void performRequestedSave();
  void stopObservingContext();
  // What both endings stop: the context's notifications, the pending save and retry.
  void stopWork();
  void saveFailed(const tw::ErrorPtr& error);
  void scheduleRetry();
  // Opens a read-only store for writing, once it can be; false while it cannot be saved to.
  bool reopenStore();
  void savedAfterFailing();
  void retrySave();

  std::shared_ptr<tw::DispatchQueue> coreDataQueue_;
  tw::NotificationToken contextObservation_;
  tw::DelayedWork pendingAutoSave_;
  bool saveRequested_ = false;
  bool saveFailing_ = false;
  // The store was read whole but its files are another user's: each retry tries to reopen it.
  bool awaitingWritableStore_ = false;
  double retryDelay_ = kFirstRetryDelay;
  tw::DelayedWork pendingRetry_;
};
