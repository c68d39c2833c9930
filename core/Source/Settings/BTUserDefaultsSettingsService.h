#pragma once
// BTUserDefaultsSettingsService: the settings provider over the user defaults. Each bundle is one
// dictionary under its container key ("GeneralBundle", "MasterDetailsBundle",
// "TimeObjectsBundle", "ActionObjectsBundle"). From creation to destruction it listens for
// BTSettingsChangedNotification from any sender, on the main queue, and saves each time, so one
// announced change also stores earlier unannounced ones. A save sets only the bundles with
// settings changed since the service last loaded, took or saved them, and within each only
// those settings, over the dictionary the user defaults hold now: the bundle's other settings,
// and entries of names it does not know (another version's), stay as the file has them, and a
// bundle another program removed stays removed until one of its settings changes.
//
// When the defaults file turns out to hold other values than the session knew (given back after
// it could not be read, restored, synced), the bundles take them at once, in place, so that
// whatever shows or acts on a setting follows: each bundle with settings that took a new value
// announces their names, as a settings window would. A bundle removed from the file takes its
// defaults, as at a start without it. The session's changes stay: those saved are kept by the
// user defaults, and one not yet saved is not taken over and goes over the file at the next save.
//
// Stored data is not trusted: a bundle stored as something other than a dictionary is dropped
// (logged) and rebuilt with its defaults at registerDefaults; unreadable entries inside one are
// skipped by the bundle itself. The next save replaces those (and only then is the file kept
// aside first, see UserDefaults::keepOriginalBeforeNextWrite); entries of unknown names are kept
// where they are. save() writes through to the file (atomically) at once.
//
// Main thread only.

#include <map>
#include <memory>
#include <string>

#include "core/Source/Settings/BTSettingsProvider.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/UserDefaults.h"

class BTUserDefaultsSettingsService : public tw::Object, public BTSettingsProvider {
 public:
  // Over the application's standard user defaults.
  BTUserDefaultsSettingsService();
  // Over the given user defaults, which must outlive the service.
  explicit BTUserDefaultsSettingsService(tw::UserDefaults& defaults);
  ~BTUserDefaultsSettingsService() override;

  void registerDefaults() override;
  void restoreDefaults() override;
  void load() override;
  void save() override;

  std::shared_ptr<BTGeneralBundleSettingsImpl> generalBundle() const override { return general_; }
  void setGeneralBundle(std::shared_ptr<BTGeneralBundleSettingsImpl> b) override {
    general_ = std::move(b);
  }
  std::shared_ptr<BTMasterDetailsBundleSettingsImpl> masterDetailBundle() const override {
    return masterDetail_;
  }
  void setMasterDetailBundle(std::shared_ptr<BTMasterDetailsBundleSettingsImpl> b) override {
    masterDetail_ = std::move(b);
  }
  std::shared_ptr<BTTimeObjectsBundleSettingsImpl> timeObjectsBundle() const override {
    return timeObjects_;
  }
  void setTimeObjectsBundle(std::shared_ptr<BTTimeObjectsBundleSettingsImpl> b) override {
    timeObjects_ = std::move(b);
  }
  std::shared_ptr<BTActionObjectsBundleSettingsImpl> actionObjectsBundle() const override {
    return actionObjects_;
  }
  void setActionObjectsBundle(std::shared_ptr<BTActionObjectsBundleSettingsImpl> b) override {
    actionObjects_ = std::move(b);
  }

 private:
  // Gives each missing bundle a fresh, empty one.
  void createMissingBundles();
  // Gives the bundles stored under `keys` the values the user defaults now hold.
  void takeStoredValues(const tw::Array& keys);
  // The four bundles in their fixed order (General, MasterDetails, TimeObjects, ActionObjects);
  // missing ones are null.
  std::vector<BTBaseSettingsContainer*> bundles() const;

  tw::UserDefaults& defaults_;
  // Each bundle's settings as the user defaults hold them (by container key), as last loaded,
  // taken or saved; a setting whose live value differs is the session's change, which the next
  // save sets. A bundle not here holds its defaults.
  std::map<std::string, tw::Dictionary, std::less<>> stored_;
  std::shared_ptr<BTGeneralBundleSettingsImpl> general_;
  std::shared_ptr<BTMasterDetailsBundleSettingsImpl> masterDetail_;
  std::shared_ptr<BTTimeObjectsBundleSettingsImpl> timeObjects_;
  std::shared_ptr<BTActionObjectsBundleSettingsImpl> actionObjects_;
  tw::ScopedNotificationToken changeObserver_;
  tw::ScopedNotificationToken reloadObserver_;
};
