#pragma once
// BTManagedObject: the abstract base entity of time objects and actions. Gives every new object
// a fresh identity: a random upper-case UUID and its creation moment. The builders that replace
// an edited action carry both over to the new entity, hence the setters.
// Owned by its store context; main thread only.

#include <optional>
#include <string>

#include "core/Source/Model/BTModelKeys.h"
#include "platform/foundation/Value.h"
#include "platform/store/ManagedObject.h"
#include "platform/store/Predicate.h"

class BTManagedObject : public tw::store::ManagedObject {
 public:
  // A stored attribute is observed by its key, never by text: this hides the platform's
  // observation by key path on every stored object of ours.
  [[nodiscard]] tw::Observation observeScoped(BTModelKeyName key, unsigned options,
                                              tw::ObservationCallback callback) {
    return tw::store::ManagedObject::observeScoped(key, options, std::move(callback));
  }
  std::optional<std::string> uuid() const { return stringForKey(BTModelKey::kUuid); }
  void setUuid(const std::optional<std::string>& uuid);
  std::optional<tw::Date> creationDate() const { return dateForKey(BTModelKey::kCreationDate); }
  void setCreationDate(const std::optional<tw::Date>& creationDate);

 protected:
  void awakeFromInsert() override;
};

// A fetch predicate on one stored attribute named by its key: `format` holds that attribute's %K
// first, then the placeholders of `args`.
template <class... Args>
tw::store::Predicate BTModelPredicate(std::string_view format, BTModelKeyName key,
                                      const Args&... args) {
  return tw::store::Predicate::format(format, std::string(key), args...);
}
