/*
 * A process-wide registry maps class names to runtime class objects, alongside the default
 * behaviour of runtime objects: they respond to no selector, and `perform` raises. The map's
 * transparent comparator lets `string_view` names be looked up without building a `std::string`.
 */
#include "kits/platform/RuntimeClass.h"

#include <map>
#include <mutex>

#include "platform/foundation/Exception.h"
#include "platform/foundation/NoDestructor.h"

namespace tw {

namespace {

struct Registry {
  // Guards classes.
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<RuntimeClass>, std::less<>> classes;
};

Registry& registry() {
  static tw::NoDestructor<Registry> shared;  // classes register during static initialisation
  return *shared;
}

}  // namespace

bool RuntimeObject::respondsToSelector(std::string_view) const { return false; }

// Raises for every selector; subclasses that answer selectors override this.
Value RuntimeObject::perform(std::string_view selector, const Array&) {
  raiseUnrecognizedSelector(className(), std::string(selector).c_str());
}

std::string RuntimeObject::className() const {
  auto cls = objectClass();
  return cls ? cls->name() : Object::className();
}

// A class object is its own class, so `className` on it gives its own name.
std::shared_ptr<RuntimeClass> RuntimeClass::objectClass() const {
  return std::const_pointer_cast<RuntimeClass>(
      std::static_pointer_cast<const RuntimeClass>(shared_from_this()));
}

bool RuntimeClass::instancesRespondToSelector(std::string_view) const { return false; }

namespace runtime {

void registerClass(std::shared_ptr<RuntimeClass> cls) {
  // A null class is ignored.
  if (!cls) return;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // Registering a name again replaces the earlier class.
  r.classes[cls->name()] = std::move(cls);
}

void unregisterClass(std::string_view name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto it = r.classes.find(name); it != r.classes.end()) r.classes.erase(it);
}

std::shared_ptr<RuntimeClass> classNamed(std::string_view name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.classes.find(name);
  // The returned pointer keeps the class alive even if it is unregistered afterwards.
  return it == r.classes.end() ? nullptr : it->second;
}

}  // namespace runtime

}  // namespace tw
