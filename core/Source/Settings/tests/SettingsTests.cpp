/*
 * Runs the settings service over a preferences.plist in a per-test directory, covering
 * first-launch defaults, stored and unknown entries, the names that announcements carry, saving on
 * an announcement, values the file brings while the program runs, unreadable data and files, and
 * the end of listening. Each SettingsTest builds its own UserDefaults over that file and a service
 * over that instance. stored() opens the file through a fresh instance, so assertions see what was
 * written to disk. The last tests drive the container layer directly, without a service.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Source/Settings/BTSettingsNotification.h"
#include "core/Source/Settings/BTUserDefaultsSettingsService.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testsupport/TestSupport.h"

namespace {

// The value every selection index of the master/details bundle defaults to, expected in memory and
// also as the stored entry once that bundle is written whole.
constexpr std::int64_t kNotFound = 0x7FFFFFFFFFFFFFFF;

// Every notification of a change while it lives, delivered synchronously.
class ChangeRecorder {
 public:
  // The null object registers for this notification from any sender; the scoped token ties the
  // registration to the recorder, so nothing is recorded after it goes.
  ChangeRecorder()
      : token_(tw::NotificationCenter::defaultCenter()->addObserver(
            BTSettingsChangedNotification, nullptr, nullptr,
            [this](const tw::Notification& n) { seen.push_back(n); })) {}
  // Kept in posting order; tests clear it to look only at what a later step posts.
  std::vector<tw::Notification> seen;

 private:
  tw::ScopedNotificationToken token_;
};

class SettingsTest : public ::testing::Test {
 protected:
  // What the file on disk holds under `key`, read by a fresh instance.
  std::optional<tw::Dictionary> stored(std::string_view key) const {
    // A separate instance reads the file as it now is, so the result shows what a save wrote
    // through; tests expect it empty for a bundle the file does not hold.
    tw::UserDefaults fresh(file);
    return fresh.dictionaryForKey(key);
  }
  void loadAndRegister() {
    // Stored values are read first; registerDefaults then gives every remaining setting its
    // default and rebuilds any bundle whose stored form was dropped.
    service->load();
    service->registerDefaults();
  }
  // The copies of the user's file kept beside it before a rewrite.
  std::vector<std::filesystem::path> keptCopies() const {
    // Only names starting "preferences.plist.corrupt-" count, which lets a test check that a
    // rewrite kept the user's file aside exactly once.
    std::vector<std::filesystem::path> kept;
    for (auto& entry : std::filesystem::directory_iterator(xdg.root()))
      if (entry.path().filename().string().starts_with("preferences.plist.corrupt-"))
        kept.push_back(entry.path());
    return kept;
  }

  // Declared first because the members below are built in order from it: `file` uses its root,
  // `defaults` opens `file`, and `service` refers to `*defaults`. Members are destroyed in
  // reverse, so the service goes before the user defaults it must not outlive.
  tw::test::ScopedXdg xdg;
  std::filesystem::path file = xdg.root() / "preferences.plist";
  std::unique_ptr<tw::UserDefaults> defaults = std::make_unique<tw::UserDefaults>(file);
  std::shared_ptr<BTUserDefaultsSettingsService> service =
      std::make_shared<BTUserDefaultsSettingsService>(*defaults);
};

// With no file, load finds nothing, and every bundle comes from registerDefaults alone.
TEST_F(SettingsTest, FirstLaunchGivesEverySettingItsDefault) {
  loadAndRegister();
  auto g = service->generalBundle();
  auto m = service->masterDetailBundle();
  auto t = service->timeObjectsBundle();
  auto a = service->actionObjectsBundle();
  ASSERT_TRUE(g && m && t && a);
  EXPECT_TRUE(g->preventSystemSleep());
  EXPECT_FALSE(g->preventDisplaySleep());
  EXPECT_FALSE(g->animationsDisabled());
  EXPECT_FALSE(g->useMilitaryTime());
  EXPECT_EQ(m->viewMode(), 1);
  EXPECT_EQ(m->alarmSelectionIndex(), kNotFound);
  EXPECT_EQ(m->timerSelectionIndex(), kNotFound);
  EXPECT_EQ(m->stopwatchSelectionIndex(), kNotFound);
  EXPECT_FALSE(m->actionsListViewCollapsed());
  EXPECT_TRUE(t->warnIfActiveOnQuit());
  EXPECT_TRUE(t->promptBeforeDelete());
  EXPECT_EQ(t->stopwatchAccuracy(), 0);
  EXPECT_TRUE(a->promptBeforeDelete());
  EXPECT_EQ(g->containerKey(), "GeneralBundle");
  EXPECT_EQ(m->containerKey(), "MasterDetailsBundle");
  EXPECT_EQ(t->containerKey(), "TimeObjectsBundle");
  EXPECT_EQ(a->containerKey(), "ActionObjectsBundle");
  EXPECT_FALSE(std::filesystem::exists(file));  // nothing announced, nothing written
}

TEST_F(SettingsTest, StoredValuesSurviveAndOnlyMissingOnesTakeDefaults) {
  // Written and synchronized before the service exists, so load sees them as a file from an
  // earlier run would give them.
  defaults->setObject(tw::Value(tw::Dictionary{{"useMilitaryTime", tw::Value(true)},
                                               {"fromANewerVersion", tw::Value(1)}}),
                      "GeneralBundle");
  defaults->setObject(
      tw::Value(tw::Dictionary{{"viewMode", tw::Value(2)}, {"timerSelectionIndex", tw::Value(3)}}),
      "MasterDetailsBundle");
  ASSERT_TRUE(defaults->synchronize());  // as the user's file holds them
  loadAndRegister();
  auto g = service->generalBundle();
  EXPECT_TRUE(g->useMilitaryTime());
  EXPECT_TRUE(g->preventSystemSleep());
  EXPECT_FALSE(g->preventDisplaySleep());
  EXPECT_FALSE(g->animationsDisabled());
  // Only useMilitaryTime counts as stored: fromANewerVersion is no General setting, and the other
  // three came from defaults.
  EXPECT_EQ(g->storedKeys(), std::vector<std::string>{"useMilitaryTime"});
  EXPECT_EQ(service->masterDetailBundle()->viewMode(), 2);
  EXPECT_EQ(service->masterDetailBundle()->timerSelectionIndex(), 3);
  EXPECT_EQ(service->masterDetailBundle()->alarmSelectionIndex(), kNotFound);

  // Another version's entry stays where it is through a change of its bundle: no copy is kept.
  g->setPreventSystemSleep(false);
  // Only General has a setting changed since load (preventSystemSleep), so only it is set, over
  // the file's dictionary, which still holds the unknown entry; with every entry readable, no copy
  // is kept.
  service->save();
  EXPECT_EQ(stored("GeneralBundle")->at("fromANewerVersion"), tw::Value(1));
  EXPECT_TRUE(keptCopies().empty());

  // `g` was taken before the call and still sees useMilitaryTime go back to false, so the defaults
  // are put into the existing bundles rather than into new ones.
  service->restoreDefaults();
  EXPECT_EQ(service->masterDetailBundle()->viewMode(), 1);
  EXPECT_EQ(service->masterDetailBundle()->timerSelectionIndex(), kNotFound);
  EXPECT_FALSE(g->useMilitaryTime());
}

TEST_F(SettingsTest, AnnouncingAnUnknownKeyRaisesAndNeitherPostsNorSaves) {
  loadAndRegister();
  ChangeRecorder recorder;
  auto g = service->generalBundle();
  // The value changes in memory, but the announcement below is what would save it, and it throws
  // before posting.
  g->setUseMilitaryTime(true);
  try {
    // The nullptr ends the name list; viewMode is a MasterDetails setting, so General refuses it.
    g->notifySettingsChangedWithKeys("useMilitaryTime", "viewMode", nullptr);
    FAIL() << "an unknown key was accepted";
  } catch (const tw::Exception& e) {
    EXPECT_STREQ(e.name().c_str(), tw::NSInvalidArgumentException);
    // "[<BTGeneralBundleSettingsImpl: 0x...>] Unrecognized setting key `viewMode`"
    EXPECT_TRUE(e.reason().starts_with("[<BTGeneralBundleSettingsImpl: 0x")) << e.reason();
    EXPECT_TRUE(e.reason().ends_with(">] Unrecognized setting key `viewMode`")) << e.reason();
  }
  EXPECT_TRUE(recorder.seen.empty());
  // Nothing posted means no save ran, so the file never got a General dictionary.
  EXPECT_FALSE(stored("GeneralBundle"));
}

TEST_F(SettingsTest, AnnouncementsCarryTheNamesAnEmptyListOrNothing) {
  loadAndRegister();
  ChangeRecorder recorder;
  auto g = service->generalBundle();

  // The list stops at nullptr, so "ignored" after it is never read.
  g->notifySettingsChangedWithKeys("preventSystemSleep", "preventDisplaySleep", nullptr, "ignored");
  // A list holding only its end still gives a user-info entry, with an empty array of names.
  g->notifySettingsChangedWithKeys(nullptr);
  // No list at all posts with no user info, which bt_settingKeyChanged answers false for every
  // setting.
  g->notifySettingsChanged();
  g->notifySettingsChangedWithKeys(std::vector<std::string>{"animationsDisabled"});
  ASSERT_EQ(recorder.seen.size(), 4u);
  for (const auto& n : recorder.seen) EXPECT_EQ(n.object, g);

  EXPECT_EQ(bt_changedSettingKeys(recorder.seen[0]),
            (tw::Array{tw::Value("preventSystemSleep"), tw::Value("preventDisplaySleep")}));
  EXPECT_TRUE(bt_settingKeyChanged(recorder.seen[0], "preventDisplaySleep"));
  EXPECT_FALSE(bt_settingKeyChanged(recorder.seen[0], "useMilitaryTime"));

  ASSERT_TRUE(recorder.seen[1].userInfo.has_value());
  EXPECT_EQ(bt_changedSettingKeys(recorder.seen[1]), tw::Array{});

  EXPECT_FALSE(recorder.seen[2].userInfo.has_value());
  EXPECT_EQ(bt_changedSettingKeys(recorder.seen[2]), std::nullopt);
  for (const auto& s : g->settings()) EXPECT_FALSE(bt_settingKeyChanged(recorder.seen[2], s.name));

  EXPECT_TRUE(bt_settingKeyChanged(recorder.seen[3], "animationsDisabled"));

  // A user-info value that is not an array reads as no names.
  tw::Notification odd{BTSettingsChangedNotification, nullptr,
                       tw::Dictionary{{BTSettingKeysUserInfoKey, tw::Value("useMilitaryTime")}}};
  EXPECT_EQ(bt_changedSettingKeys(odd), std::nullopt);
  EXPECT_FALSE(bt_settingKeyChanged(odd, "useMilitaryTime"));
}

// An announced change saves every bundle changed since the last save, announced or not, and no
// other; a bundle new to the file goes in whole, as it is in effect.
TEST_F(SettingsTest, AnAnnouncedChangeSavesEveryBundleChangedSinceTheLastSaveAndNoOther) {
  // Setters alone post nothing, so the three unannounced changes below leave the file absent until
  // an announcement.
  loadAndRegister();
  // Written without announcing, as the master list and the timing display do.
  service->masterDetailBundle()->setViewMode(2);
  service->masterDetailBundle()->setActionsListViewCollapsed(true);
  service->timeObjectsBundle()->setStopwatchAccuracy(1);
  EXPECT_FALSE(std::filesystem::exists(file));

  service->generalBundle()->setUseMilitaryTime(true);
  // This one announcement saves General and also the MasterDetails and TimeObjects changes made
  // without announcing.
  service->generalBundle()->notifySettingsChangedWithKeys("useMilitaryTime", nullptr);

  auto general = stored("GeneralBundle");
  auto master = stored("MasterDetailsBundle");
  auto time = stored("TimeObjectsBundle");
  ASSERT_TRUE(general && master && time);
  EXPECT_EQ(general->at("useMilitaryTime"), tw::Value(true));
  // Four is every General setting: the bundle was new to the file, so it went in whole, defaults
  // included.
  EXPECT_EQ(general->size(), 4u);
  EXPECT_EQ(master->at("viewMode"), tw::Value(2));
  EXPECT_EQ(master->at("actionsListViewCollapsed"), tw::Value(true));
  EXPECT_EQ(master->at("alarmSelectionIndex"), tw::Value(kNotFound));
  EXPECT_EQ(time->at("stopwatchAccuracy"), tw::Value(1));
  // ActionObjects never changed, so this save leaves it out.
  EXPECT_FALSE(stored("ActionObjectsBundle"));

  // And what was written loads back the same.
  auto other = std::make_shared<BTUserDefaultsSettingsService>(*defaults);
  other->load();
  other->registerDefaults();
  EXPECT_EQ(other->masterDetailBundle()->dictionaryValue(),
            service->masterDetailBundle()->dictionaryValue());
  EXPECT_EQ(other->timeObjectsBundle()->stopwatchAccuracy(), 1);
}

// Values that turn up in the file while the program runs (restored, synced, given back) are
// taken by the bundles in place and announced, as a settings window would; what the session
// changed itself stays, in memory and in the file.
TEST_F(SettingsTest, ValuesTheFileBringsAreTakenInPlaceAndAnnouncedAndTheSessionsOwnKept) {
  // After load, the test writes to the file through instances of its own, standing for other
  // programs, and checks what the service takes in.
  loadAndRegister();
  const auto general = service->generalBundle();
  const auto time = service->timeObjectsBundle();
  {
    // A second writer of the same file, living only for this block.
    tw::UserDefaults restored(file);
    restored.setObject(tw::Value(tw::Dictionary{{"useMilitaryTime", tw::Value(true)},
                                                {"animationsDisabled", tw::Value(true)}}),
                       "GeneralBundle");
    restored.setObject(tw::Value(tw::Dictionary{{"stopwatchAccuracy", tw::Value(1)},
                                                {"promptBeforeDelete", tw::Value(false)}}),
                       "TimeObjectsBundle");
  }
  ChangeRecorder recorder;
  time->setStopwatchAccuracy(2);
  // Posting this makes the service save, and by the time it returns both bundles hold the file's
  // values.
  time->notifySettingsChangedWithKeys("stopwatchAccuracy", nullptr);

  // The same shared_ptr as before: values go into the live bundle, so holders of it follow without
  // being handed a new one.
  EXPECT_EQ(service->generalBundle(), general) << "taken in place";
  EXPECT_TRUE(general->useMilitaryTime());
  EXPECT_TRUE(general->animationsDisabled());
  // The session's own unsaved 2 wins over the file's 1, while promptBeforeDelete takes the file's
  // false.
  EXPECT_EQ(time->stopwatchAccuracy(), 2);
  EXPECT_FALSE(time->promptBeforeDelete());
  auto announced = [&](const std::shared_ptr<BTBaseSettingsContainer>& bundle) {
    tw::Array keys;
    for (const auto& n : recorder.seen)
      if (n.object == bundle)
        keys.push_back(tw::Value(bt_changedSettingKeys(n).value_or(tw::Array{})));
    return keys;
  };
  // General announces only the names whose value changed when it took the file's values, in one
  // notification.
  EXPECT_EQ(announced(general), (tw::Array{tw::Array{"animationsDisabled", "useMilitaryTime"}}));
  // For TimeObjects the take announces promptBeforeDelete alone (stopwatchAccuracy kept the
  // session's value), and it is recorded ahead of the test's own stopwatchAccuracy post.
  EXPECT_EQ(announced(time),
            (tw::Array{tw::Array{"promptBeforeDelete"}, tw::Array{"stopwatchAccuracy"}}));
  // General stays exactly as the other writer left it, since the session changed none of it;
  // TimeObjects carries the session's 2.
  EXPECT_EQ(*stored("GeneralBundle"), (tw::Dictionary{{"useMilitaryTime", tw::Value(true)},
                                                      {"animationsDisabled", tw::Value(true)}}));
  EXPECT_EQ(*stored("TimeObjectsBundle"),
            (tw::Dictionary{{"stopwatchAccuracy", tw::Value(2)},
                            {"promptBeforeDelete", tw::Value(false)}}));

  // Another program folds the list's actions while the person chooses a row (not announced) and
  // another writer of the same defaults saves: both stay.
  const auto details = service->masterDetailBundle();
  // Changed without announcing, so it exists only in memory while the file changes under it.
  details->setTimerSelectionIndex(3);
  {
    tw::UserDefaults other(file);
    // The other writer's MasterDetails dictionary lacks timerSelectionIndex entirely.
    other.setObject(tw::Value(tw::Dictionary{{"actionsListViewCollapsed", tw::Value(true)}}),
                    "MasterDetailsBundle");
  }
  defaults->setBool(true, "UpdaterAutomaticallyChecks");
  // A write by the service's own user defaults under an unrelated key; afterwards the bundle shows
  // the other writer's collapsed list and still its own unsaved 3.
  ASSERT_TRUE(defaults->synchronize());
  EXPECT_TRUE(details->actionsListViewCollapsed());
  EXPECT_EQ(details->timerSelectionIndex(), 3);

  // The person changes a general setting; another program then resets the general settings
  // (removes their bundle) and a newer version adds an entry of its own. The bundle stays
  // removed through an unrelated change, its defaults in effect and announced; the unknown entry
  // stays through a change of its own bundle.
  general->setPreventDisplaySleep(true);
  // Saved here, so from now on preventDisplaySleep is no longer an unsaved change and does not
  // survive the bundle's removal.
  general->notifySettingsChangedWithKeys("preventDisplaySleep", nullptr);
  {
    tw::UserDefaults other(file);
    other.removeObjectForKey("GeneralBundle");
    tw::Dictionary time = *other.dictionaryForKey("TimeObjectsBundle");
    time.insert_or_assign("fromANewerVersion", tw::Value("kept"));
    other.setObject(tw::Value(std::move(time)), "TimeObjectsBundle");
  }
  recorder.seen.clear();
  const auto actions = service->actionObjectsBundle();
  actions->setPromptBeforeDelete(false);
  // An unrelated bundle's change: this save is where the service finds General gone and
  // TimeObjects changed.
  actions->notifySettingsChangedWithKeys("promptBeforeDelete", nullptr);
  EXPECT_FALSE(general->useMilitaryTime());
  EXPECT_FALSE(general->animationsDisabled());
  EXPECT_FALSE(general->preventDisplaySleep());
  // All three General settings that differed from their defaults go back and are named in one
  // announcement.
  EXPECT_EQ(announced(general),
            (tw::Array{tw::Array{"preventDisplaySleep", "animationsDisabled", "useMilitaryTime"}}));
  time->setStopwatchAccuracy(1);
  time->notifySettingsChangedWithKeys("stopwatchAccuracy", nullptr);
  // General holds its defaults with no change since taking them, so later saves leave it absent.
  EXPECT_FALSE(stored("GeneralBundle"));
  // Only stopwatchAccuracy is set, over the file's dictionary, so the newer version's entry stays.
  EXPECT_EQ(*stored("TimeObjectsBundle"),
            (tw::Dictionary{{"stopwatchAccuracy", tw::Value(1)},
                            {"promptBeforeDelete", tw::Value(false)},
                            {"fromANewerVersion", tw::Value("kept")}}));
  // The selection changed before the other program's write and was never taken over, so a later
  // save put the session's 3 in the file.
  EXPECT_EQ(stored("MasterDetailsBundle")->at("timerSelectionIndex"), tw::Value(3));
}

TEST_F(SettingsTest, UnreadableStoredEntriesAreRebuiltKeepingTheReadableOnes) {
  tw::LogCapture log;
  // Text and an array under Bool settings and an unknown name: only useMilitaryTime is readable.
  defaults->setObject(tw::Value(tw::Dictionary{{"useMilitaryTime", tw::Value(true)},
                                               {"preventSystemSleep", tw::Value("maybe")},
                                               {"animationsDisabled", tw::Value(tw::Array{})},
                                               {"bogus", tw::Value(3)}}),
                      "GeneralBundle");
  // A double with a whole value reads as the Int setting, 1 reads as true, and ~0ull lies out of
  // the index's range.
  defaults->setObject(tw::Value(tw::Dictionary{{"viewMode", tw::Value(2.0)},
                                               {"alarmSelectionIndex", tw::Value(~0ull)},
                                               {"actionsListViewCollapsed", tw::Value(1)}}),
                      "MasterDetailsBundle");
  // Not a dictionary at all, so the whole bundle is dropped and rebuilt from defaults at
  // registerDefaults.
  defaults->setObject(tw::Value("not a dictionary"), "TimeObjectsBundle");
  ASSERT_TRUE(defaults->synchronize());  // as the user's file holds them
  loadAndRegister();

  auto g = service->generalBundle();
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->useMilitaryTime());
  EXPECT_TRUE(g->preventSystemSleep());   // default, the stored text was unreadable
  EXPECT_FALSE(g->animationsDisabled());  // default
  EXPECT_EQ(g->storedKeys(), std::vector<std::string>{"useMilitaryTime"});
  auto m = service->masterDetailBundle();
  // 2.0 is taken as 2.
  EXPECT_EQ(m->viewMode(), 2);
  EXPECT_EQ(m->alarmSelectionIndex(), kNotFound);  // out of range: default
  EXPECT_TRUE(m->actionsListViewCollapsed());
  ASSERT_TRUE(service->timeObjectsBundle());
  EXPECT_TRUE(service->timeObjectsBundle()->warnIfActiveOnQuit());

  // The unknown name is reported as a failed set and listed with the unreadable entries; it is
  // still kept in the file.
  EXPECT_TRUE(log.contains("*** Caught exception setting key \"bogus\" : "));
  EXPECT_TRUE(
      log.contains("<BTGeneralBundleSettingsImpl> Rebuilt settings from a stored "
                   "dictionary with unreadable entries (animationsDisabled, bogus, "
                   "preventSystemSleep)"));
  EXPECT_TRUE(log.contains("Ignoring stored settings under \"TimeObjectsBundle\""));

  // The next save replaces what could not be read and keeps what could; a setting never
  // stored stays so, its default in effect, and an entry of a name it does not know stays as it
  // is (another version's).
  service->save();
  auto general = stored("GeneralBundle");
  ASSERT_TRUE(general);
  EXPECT_EQ(*general, (tw::Dictionary{{"animationsDisabled", tw::Value(false)},
                                      {"bogus", tw::Value(3)},
                                      {"preventSystemSleep", tw::Value(true)},
                                      {"useMilitaryTime", tw::Value(true)}}));
  // The dropped bundle is now stored as a dictionary, here holding its default 0.
  EXPECT_EQ(stored("TimeObjectsBundle")->at("stopwatchAccuracy"), tw::Value(0));
  // ... and the user's original stays beside it, once.
  service->save();
  const auto kept = keptCopies();
  ASSERT_EQ(kept.size(), 1u);
  tw::UserDefaults original(kept[0]);
  EXPECT_EQ(original.dictionaryForKey("GeneralBundle")->at("preventSystemSleep"),
            tw::Value("maybe"));
  EXPECT_EQ(original.objectForKey("TimeObjectsBundle"), tw::Value("not a dictionary"));
}

TEST_F(SettingsTest, AnUnreadablePreferencesFileIsMovedAsideAndDefaultsApply) {
  defaults.reset();
  service.reset();
  {
    // The file is replaced by bytes that do not read as a property list before any UserDefaults
    // opens it.
    std::ofstream out(file, std::ios::binary);
    out << "bplist00 this is not a property list";
  }
  defaults = std::make_unique<tw::UserDefaults>(file);
  service = std::make_shared<BTUserDefaultsSettingsService>(*defaults);
  tw::LogCapture log;
  // Loading takes the unreadable file as empty, so every setting gets its default.
  loadAndRegister();
  EXPECT_TRUE(service->generalBundle()->preventSystemSleep());
  bool keptAside = false;
  // Any other regular file in the directory holding the original bytes counts, whatever its name.
  for (auto& entry : std::filesystem::directory_iterator(xdg.root())) {
    if (entry.path() == file || !entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    keptAside = keptAside || bytes.find("not a property list") != std::string::npos;
  }
  EXPECT_TRUE(keptAside) << "the unreadable file was not kept";
  service->generalBundle()->setUseMilitaryTime(true);
  // After the unreadable file is moved aside, a save still writes a new one.
  service->save();
  EXPECT_TRUE(stored("GeneralBundle"));
}

TEST_F(SettingsTest, TheServiceStopsListeningWhenDestroyed) {
  loadAndRegister();
  // The bundle stays alive through its own shared_ptr after the service is gone.
  auto g = service->generalBundle();
  service.reset();
  // The service's observer ended with it, so this post saves nothing.
  g->notifySettingsChanged();  // nobody saves, nothing breaks
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(SettingsTest, TheDefaultServiceUsesTheStandardUserDefaults) {
  // This runs against the real standard user defaults, not the test directory.
  auto standard = std::make_shared<BTUserDefaultsSettingsService>();
  standard->registerDefaults();
  standard->timeObjectsBundle()->setStopwatchAccuracy(2);
  standard->save();
  auto time = tw::UserDefaults::standard().dictionaryForKey("TimeObjectsBundle");
  ASSERT_TRUE(time);
  EXPECT_EQ(time->at("stopwatchAccuracy"), tw::Value(2));
  // The four bundle keys are removed afterwards so later runs start without them.
  for (const char* key :
       {"GeneralBundle", "MasterDetailsBundle", "TimeObjectsBundle", "ActionObjectsBundle"})
    tw::UserDefaults::standard().removeObjectForKey(key);
}

// ----- the container's model layer

class BareContainer : public BTBaseSettingsContainer {
 public:
  // One Bool setting, but neither a container key nor default values.
  BareContainer() : BTBaseSettingsContainer({{"flag", SettingType::Bool}}) {}
};

TEST(SettingsContainer, ValidationNormalisesNumbersAndRefusesOtherTypes) {
  auto g = std::make_shared<BTGeneralBundleSettingsImpl>();
  tw::ErrorPtr error;
  // 1 under a Bool setting is accepted and stored as true.
  EXPECT_TRUE(BTValidateAndSetValue(*g, "useMilitaryTime", tw::Value(1), &error));
  EXPECT_EQ(g->valueForKey("useMilitaryTime"), tw::Value(true));
  // A date is refused with an error, and the earlier value stays.
  EXPECT_FALSE(BTValidateAndSetValue(*g, "useMilitaryTime", tw::Value(tw::Date{}), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), "NSCocoaErrorDomain");
  EXPECT_TRUE(g->useMilitaryTime());

  tw::LogCapture log;
  error.reset();
  // An unknown name fails with a model-domain error and also logs the failed set.
  EXPECT_FALSE(BTValidateAndSetValue(*g, "noSuchSetting", tw::Value(true), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), "TickwellModelErrorDomain");
  EXPECT_TRUE(log.contains("*** Caught exception setting key \"noSuchSetting\" : "));
  // Set directly rather than through validation, a wrong type throws instead of returning an
  // error.
  EXPECT_THROW(g->setValueForKey(tw::Value("text"), "useMilitaryTime"), tw::Exception);
}

TEST(SettingsContainer, ObserversHearTypedSetters) {
  auto t = std::make_shared<BTTimeObjectsBundleSettingsImpl>();
  std::vector<tw::Value> seen;
  auto observation =
      t->observeScoped("stopwatchAccuracy", tw::KVONew,
                       [&](const tw::KeyValueChange& c) { seen.push_back(c.newValue); });
  t->setStopwatchAccuracy(2);
  EXPECT_EQ(seen, std::vector<tw::Value>{tw::Value(2)});
}

TEST(SettingsContainer, ABundleWithoutKeyOrDefaultsFailsAsUnrecognisedSelector) {
  auto bare = std::make_shared<BareContainer>();
  // Without its own container key or default values, asking for either fails like an unrecognised
  // selector, naming defaultValues in the reason.
  EXPECT_THROW(bare->containerKey(), tw::Exception);
  try {
    bare->registerDefaults();
    FAIL();
  } catch (const tw::Exception& e) {
    EXPECT_STREQ(e.name().c_str(), tw::NSInvalidArgumentException);
    EXPECT_NE(e.reason().find("defaultValues"), std::string::npos);
  }
}

}  // namespace
