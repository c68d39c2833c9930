/*
 * Keeps one process-wide table of protocol descriptors, keyed by name and guarded by a mutex.
 * registerNew adds each descriptor to it once, and named looks descriptors up in it. The
 * "NSObject" root is not in the table: rootProtocol builds it on first use and named answers for
 * it directly. includes and allMethodNames walk the graph of adopted protocols, and allMethodNames
 * skips protocols and names it has already met. conformsTo lets a ProtocolConformer answer for
 * itself and otherwise runs the descriptor's check function.
 */
#include "core/Source/Library/Proxying/Protocol.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "platform/foundation/Exception.h"
#include "platform/foundation/NoDestructor.h"

namespace tw {

namespace {

// byName owns every registered descriptor; std::less<> lets named find a std::string_view key
// without building a std::string.
struct Registry {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<const Protocol>, std::less<>> byName;
};

Registry& registry() {
  static NoDestructor<Registry> r;  // descriptors outlive everything that may ask for them
  return *r;
}

void collectMethods(const Protocol& p, std::set<const Protocol*>& visited,
                    std::vector<std::string>& out, std::set<std::string>& seen) {
  // A protocol reached through two paths, such as a base shared by two adopted protocols, is
  // walked only once.
  if (!visited.insert(&p).second) return;
  // The name's first occurrence wins. If P lists "hash" and so does the NSObject protocol it
  // adopts, "hash" keeps P's position and NSObject's copy is skipped.
  for (const auto* list : {&p.requiredMethods(), &p.optionalMethods()})
    for (const auto& m : *list)
      if (seen.insert(m).second) out.push_back(m);
  for (const Protocol* a : p.adoptedProtocols()) collectMethods(*a, visited, out, seen);
}

}  // namespace

Protocol::Protocol(std::string name, std::vector<const Protocol*> adopted,
                   std::vector<std::string> required, std::vector<std::string> optional,
                   Check check)
    : name_(std::move(name)),
      adopted_(std::move(adopted)),
      required_(std::move(required)),
      optional_(std::move(optional)),
      implementedBy_(check) {}

const Protocol& Protocol::registerNew(std::string name,
                                      std::initializer_list<const Protocol*> adopted,
                                      std::vector<std::string> required,
                                      std::vector<std::string> optional, Check check) {
  // Null entries are dropped here, so includes and collectMethods can dereference every adopted
  // pointer.
  std::vector<const Protocol*> adoptedList;
  for (const Protocol* p : adopted)
    if (p) adoptedList.push_back(p);
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // The lookup and the insert below happen under the same lock, so two threads registering one
  // name cannot both insert it.
  if (r.byName.count(name))
    raise(NSInternalInconsistencyException, "Protocol `" + name + "` is already registered");
  auto descriptor = std::unique_ptr<const Protocol>(
      new Protocol(name, std::move(adoptedList), std::move(required), std::move(optional), check));
  // The reference is taken before the unique_ptr moves into the map. The object itself does not
  // move, and this file never erases entries.
  const Protocol& result = *descriptor;
  r.byName.emplace(std::move(name), std::move(descriptor));
  return result;
}

const Protocol* Protocol::named(std::string_view name) {
  // Checked before the table, so a descriptor registered under "NSObject" would never be returned.
  if (name == "NSObject") return &rootProtocol();
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.byName.find(name);
  return it == r.byName.end() ? nullptr : it->second.get();
}

bool Protocol::includes(const Protocol& other) const {
  // Without a visited set, a base shared through several paths is tested once per path.
  if (this == &other) return true;
  return std::any_of(adopted_.begin(), adopted_.end(),
                     [&](const Protocol* a) { return a->includes(other); });
}

std::vector<std::string> Protocol::allMethodNames() const {
  std::vector<std::string> out;
  std::set<const Protocol*> visited;
  std::set<std::string> seen;
  collectMethods(*this, visited, out, seen);
  return out;
}

const Protocol& rootProtocol() {
  // The check accepts every object, so isImplementedBy is true for any Object.
  static const tw::NoDestructor<Protocol> root(
      "NSObject", std::vector<const Protocol*>(),
      std::vector<std::string>{"isEqual:", "hash", "superclass", "class", "self", "isProxy",
                               "isKindOfClass:", "isMemberOfClass:", "conformsToProtocol:",
                               "respondsToSelector:", "description"},
      std::vector<std::string>{"debugDescription"}, [](const Object&) { return true; });
  return *root;
}

bool conformsTo(const Object* object, const Protocol& protocol) {
  if (!object) return false;
  // A proxy's own answer replaces the dynamic_cast check, even when its C++ type would pass that
  // check.
  if (auto* conformer = dynamic_cast<const ProtocolConformer*>(object))
    return conformer->conformsTo(protocol);
  return protocol.isImplementedBy(*object);
}

}  // namespace tw
