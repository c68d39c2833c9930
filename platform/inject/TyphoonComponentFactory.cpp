/*
 * Builds components from definitions and an optional assembly, caching shared results and
 * detecting circular dependencies. Lookups by type, key or definition lock mutex_ and reach
 * resolve. resolve builds initializer arguments and property values recursively through
 * resolveValue, stores shared results in singletons_, and lists non-null ones in creationOrder_ so
 * they can be released in reverse. Type lookups remember, per type, the single definition or
 * assembly that matched, and raise when none or several match. A process-wide default factory
 * lives in a static slot guarded by its own lock.
 */
#include "platform/inject/TyphoonComponentFactory.h"

#include <algorithm>

#include "platform/foundation/Exception.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/inject/Injectable.h"
#include "platform/inject/PropertyInjector.h"
#include "platform/inject/TyphoonAssembly.h"

namespace {

constexpr const char* kPrefix = "<TyphoonComponentFactory> ";

// A function-local static is created on first use, so the lock exists even when it is reached from
// other static initializers.
std::mutex& defaultLock() {
  static std::mutex lock;
  return lock;
}
// Never destroyed: the default factory's components live until the process ends, and tearing
// them down among the other statics at exit would only race the queues they use.
std::shared_ptr<TyphoonComponentFactory>& defaultSlot() {
  static tw::NoDestructor<std::shared_ptr<TyphoonComponentFactory>> slot;
  return *slot;
}

}  // namespace

TyphoonComponentFactory::TyphoonComponentFactory(
    std::shared_ptr<TyphoonAssembly> assembly,
    std::vector<std::shared_ptr<TyphoonDefinition>> definitions)
    : assembly_(std::move(assembly)) {
  // A method that returns another method's definition names it twice; it is one component.
  for (auto& definition : definitions) {
    // Null definitions are dropped, and repeats are detected by pointer identity while keeping the
    // order of first appearance.
    if (!definition) continue;
    if (std::find(definitions_.begin(), definitions_.end(), definition) == definitions_.end())
      definitions_.push_back(std::move(definition));
  }
}

// Clearing the map first drops those references, leaving creationOrder_ holding the factory's own
// reference to each built component. Popping from the back then releases the newest first.
TyphoonComponentFactory::~TyphoonComponentFactory() {
  // Let go of the singletons in the reverse order of their making, so a component goes before
  // those it was built from.
  singletons_.clear();
  while (!creationOrder_.empty()) creationOrder_.pop_back();
}

std::shared_ptr<TyphoonComponentFactory> TyphoonComponentFactory::defaultFactory() {
  std::lock_guard lock(defaultLock());
  return defaultSlot();
}

// shared_from_this requires that this factory is already owned by a shared_ptr.
void TyphoonComponentFactory::makeDefault() { exchangeDefault(shared_from_this()); }

void TyphoonComponentFactory::clearDefaultFactory() {
  // The factory may be released here, outside the lock: its components' destructors may ask
  // for the default factory.
  auto previous = exchangeDefault(nullptr);
}

// The old factory is returned rather than destroyed under the lock, so the caller decides where
// its release happens.
std::shared_ptr<TyphoonComponentFactory> TyphoonComponentFactory::exchangeDefault(
    std::shared_ptr<TyphoonComponentFactory> factory) {
  std::lock_guard lock(defaultLock());
  return std::exchange(defaultSlot(), std::move(factory));
}

std::string TyphoonComponentFactory::typeName(const TypeQuery& query) {
  return "'" + tw::demangledTypeName(query.type) + "'";
}

void TyphoonComponentFactory::buildEagerSingletons() {
  std::lock_guard lock(mutex_);
  for (const auto& definition : definitions_)
    if (definition->scope() == tw::DefinitionScope::Singleton) resolve(*definition);
}

tw::Component TyphoonComponentFactory::componentForTypeQuery(const TypeQuery& query) {
  std::lock_guard lock(mutex_);
  // Only successful matches are cached. A query that raised is scanned again on its next call.
  auto it = typeMatches_.find(query.type);
  if (it == typeMatches_.end()) {
    std::vector<std::string> candidates;
    TypeMatch match;
    if (assembly_ && query.objectConforms(*assembly_)) {
      match.isAssembly = true;
      candidates.push_back("the assembly (" + assembly_->className() + ")");
    }
    // If several definitions conform, the last one is stored, but then more than one candidate
    // exists and the call raises before anything is cached.
    for (const auto& definition : definitions_) {
      if (!query.definitionConforms(*definition)) continue;
      match.definition = definition;
      candidates.push_back(definition->displayName() + " (" + definition->className() + ")");
    }
    if (candidates.empty())
      tw::raise(tw::NSInternalInconsistencyException,
                kPrefix + std::string("no component satisfies type ") + typeName(query));
    // The assembly counts as a candidate, so the assembly plus one conforming definition also
    // raises, listing both.
    if (candidates.size() > 1) {
      std::string list;
      for (const auto& c : candidates) list += (list.empty() ? "" : ", ") + c;
      tw::raise(tw::NSInternalInconsistencyException,
                kPrefix + std::string("more than one component satisfies type ") + typeName(query) +
                    ": " + list);
    }
    it = typeMatches_.emplace(query.type, std::move(match)).first;
  }
  if (it->second.isAssembly) return assembly_;
  return resolve(*it->second.definition);
}

std::shared_ptr<TyphoonDefinition> TyphoonComponentFactory::definitionForKey(
    std::string_view key) const {
  for (const auto& definition : definitions_)
    if (definition->key() == key) return definition;
  return nullptr;
}

tw::Component TyphoonComponentFactory::componentForKeyImpl(std::string_view key) {
  // Keys the assembly lists but the factory has no definition for give null. Any other unknown key
  // raises.
  if (auto definition = definitionForKey(key)) return componentForDefinition(definition);
  // A method that yields no definition is known to the assembly, though not to the factory.
  if (assembly_) {
    const auto keys = assembly_->definitionKeys();
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) return nullptr;
  }
  tw::raise(tw::NSInternalInconsistencyException,
            kPrefix + std::string("no definition named '") + std::string(key) + "'");
}

tw::Component TyphoonComponentFactory::componentForDefinition(
    const std::shared_ptr<TyphoonDefinition>& definition) {
  if (!definition) return nullptr;
  std::lock_guard lock(mutex_);
  return resolve(*definition);
}

bool TyphoonComponentFactory::hasBuiltComponentForKey(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const auto definition = definitionForKey(key);
  // Counts only shared definitions that have already been resolved, including those whose build
  // returned null.
  return definition && singletons_.count(definition.get()) > 0;
}

void TyphoonComponentFactory::inject(tw::Injectable& object) {
  tw::PropertyInjector injector(*this);
  object.injectProperties(injector);
}

tw::Component TyphoonComponentFactory::resolveValue(const tw::InjectedValue& value) {
  // A value backed by a definition is resolved recursively under the same lock. Otherwise the
  // fixed object is returned as it is.
  if (value.definition()) return resolve(*value.definition());
  return value.object();
}

void TyphoonComponentFactory::raiseCycle(const TyphoonDefinition& definition) const {
  std::string path;
  // The path starts at the definition's first appearance on the stack. For example, A needing B
  // and B needing A reports "A -> B -> A".
  auto from = std::find(resolving_.begin(), resolving_.end(), &definition);
  for (auto it = from; it != resolving_.end(); ++it) path += (*it)->displayName() + " -> ";
  path += definition.displayName();
  tw::raise(tw::NSInternalInconsistencyException,
            kPrefix + std::string("circular dependency: ") + path);
}

tw::Component TyphoonComponentFactory::resolve(const TyphoonDefinition& definition) {
  // Every scope other than PerResolution is built once and reused, including a null result.
  const bool shared = definition.scope() != tw::DefinitionScope::PerResolution;
  if (shared) {
    if (auto it = singletons_.find(&definition); it != singletons_.end()) return it->second;
  }
  // Finding the definition already on the stack means it depends on itself through its arguments
  // or properties.
  if (std::find(resolving_.begin(), resolving_.end(), &definition) != resolving_.end())
    raiseCycle(definition);

  resolving_.push_back(&definition);
  // The destructor pops the stack even when building or a nested resolve throws, so a failed
  // resolve does not leave stale entries.
  struct Pop {
    std::vector<const TyphoonDefinition*>& stack;
    ~Pop() { stack.pop_back(); }
  } pop{resolving_};

  const auto& parameters = definition.initializerParameters();
  TyphoonDefinition::Arguments arguments;
  arguments.reserve(parameters.size());
  // Labels are numbered from 1, so the first argument reads as "parameter 1 of" plus the display
  // name.
  for (std::size_t i = 0; i < parameters.size(); ++i)
    arguments.emplace_back(resolveValue(parameters[i]), "parameter " + std::to_string(i + 1) +
                                                            " of " + definition.displayName());

  tw::Component component = definition.build(arguments);
  // Properties are injected only into a component that was built; a null result skips them.
  if (component) {
    for (const auto& property : definition.properties())
      property.setter(*component, tw::InjectedArgument(resolveValue(property.value),
                                                       "property '" + property.name + "' of " +
                                                           definition.displayName()));
  }
  if (shared) {
    singletons_.emplace(&definition, component);
    if (component) creationOrder_.push_back(component);
  }
  return component;
}
