#pragma once
// The names of the stored entities' attributes and relationships, one constant each. The store
// model declares its entities with them; the typed accessors, the editor's builders (which stand
// in for stored actions), and the application's observers, bindings and fetch predicates name
// the attributes through them. Each constant is a BTModelKeyName, a type only this header makes.
// The calls that take one, where a misspelt, built or passed-through string does not compile
// instead of reading null or observing nothing at run time, are these: a managed object's
// observeScoped, BTModelPredicate's key, and the action editor's builderValues and
// bindOptionalText. Nothing else is checked: the platform's own calls (valueForKey,
// observeDetached, key paths such as rac_valuesForKeyPath's, predicate formats) take text, and a
// stored attribute misspelt there, alone or in a key path ("timeObject.title"), passes the
// compiler and the model_keys test and shows only at run time, as a null value or an
// observation that never fires. Names shared by several entities (sortOrder, timeObject,
// pauseDate, finishDate) are one constant: the same key means the same thing on each.

#include <string>
#include <string_view>

class BTModelKeyName {
 public:
  constexpr const char* c_str() const { return name_; }
  // Where the platform takes a key as text.
  // NOLINTNEXTLINE(google-explicit-constructor)
  constexpr operator std::string_view() const { return name_; }
  // NOLINTNEXTLINE(google-explicit-constructor)
  operator std::string() const { return name_; }
  friend constexpr bool operator==(BTModelKeyName key, std::string_view name) {
    return std::string_view(key.name_) == name;
  }

 private:
  friend struct BTModelKey;
  constexpr explicit BTModelKeyName(const char* name) : name_(name) {}
  const char* name_;
};

struct BTModelKey {
  // Every stored object.
  static constexpr BTModelKeyName kUuid{"uuid"};
  static constexpr BTModelKeyName kCreationDate{"creationDate"};

  // Time objects and their settings.
  static constexpr BTModelKeyName kTitle{"title"};
  static constexpr BTModelKeyName kTimingState{"timingState"};
  static constexpr BTModelKeyName kSortOrder{"sortOrder"};
  static constexpr BTModelKeyName kTimingValue{"timingValue"};
  static constexpr BTModelKeyName kActions{"actions"};
  static constexpr BTModelKeyName kLinkedActions{"linkedActions"};
  static constexpr BTModelKeyName kTime{"time"};
  static constexpr BTModelKeyName kFinishDate{"finishDate"};
  static constexpr BTModelKeyName kPauseDate{"pauseDate"};
  static constexpr BTModelKeyName kWeekdays{"weekdays"};
  static constexpr BTModelKeyName kStartDate{"startDate"};
  static constexpr BTModelKeyName kDay{"day"};
  static constexpr BTModelKeyName kHour{"hour"};
  static constexpr BTModelKeyName kMinute{"minute"};
  static constexpr BTModelKeyName kSecond{"second"};
  static constexpr BTModelKeyName kTimeObject{"timeObject"};
  static constexpr BTModelKeyName kAlarm{"alarm"};

  // Weekday flags, Sunday to Saturday.
  static constexpr BTModelKeyName kSunday{"sunday"};
  static constexpr BTModelKeyName kMonday{"monday"};
  static constexpr BTModelKeyName kTuesday{"tuesday"};
  static constexpr BTModelKeyName kWednesday{"wednesday"};
  static constexpr BTModelKeyName kThursday{"thursday"};
  static constexpr BTModelKeyName kFriday{"friday"};
  static constexpr BTModelKeyName kSaturday{"saturday"};

  // Actions.
  static constexpr BTModelKeyName kEnabled{"enabled"};
  static constexpr BTModelKeyName kTrigger{"trigger"};
  static constexpr BTModelKeyName kAlertSoundType{"alertSoundType"};
  static constexpr BTModelKeyName kAlertCustomMessage{"alertCustomMessage"};
  static constexpr BTModelKeyName kCustomMessageMode{"customMessageMode"};
  static constexpr BTModelKeyName kCustomMessageValue{"customMessageValue"};
  static constexpr BTModelKeyName kScreenColorArgbValue{"screenColorArgbValue"};
  static constexpr BTModelKeyName kTargetTimeObject{"targetTimeObject"};
  static constexpr BTModelKeyName kTargetAction{"targetAction"};
  static constexpr BTModelKeyName kSystemEventType{"systemEventType"};
  static constexpr BTModelKeyName kFileFilepathValue{"fileFilepathValue"};
  static constexpr BTModelKeyName kAppOperationType{"appOperationType"};
  static constexpr BTModelKeyName kAppFilepathValue{"appFilepathValue"};

  // Triggers.
  static constexpr BTModelKeyName kActionObject{"actionObject"};
  static constexpr BTModelKeyName kTriggered{"triggered"};
  static constexpr BTModelKeyName kStateFrom{"stateFrom"};
  static constexpr BTModelKeyName kStateTo{"stateTo"};
  static constexpr BTModelKeyName kPreviousState{"previousState"};
  static constexpr BTModelKeyName kCurrentState{"currentState"};
  static constexpr BTModelKeyName kTimeInterval{"timeInterval"};
  static constexpr BTModelKeyName kTimeCondition{"timeCondition"};
  static constexpr BTModelKeyName kMeetsTriggerPreCondition{"meetsTriggerPreCondition"};
};
