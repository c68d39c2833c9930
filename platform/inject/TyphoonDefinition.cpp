/*
 * Records how one component is built (a class name, an optional key, a scope, initializer
 * parameters and property injections) and resolves each of these through an optional parent chain.
 * Setters write only this definition's own fields. Getters such as scope, initializerParameters
 * and properties walk from this definition up through parent_, so the nearest explicit value wins
 * and a child's property overrides a parent's of the same name. build then picks a maker: this
 * definition's own initializer maker if it has one, otherwise maker_.
 */
#include "platform/inject/TyphoonDefinition.h"

#include <algorithm>

#include "platform/foundation/Exception.h"
#include "platform/foundation/NoDestructor.h"

namespace tw::detail {

// The message gives the count with the right plural: 1 gives "1 injected parameter" and 2 gives "2
// injected parameters".
void raiseNoInitializer(const std::string& className, std::size_t count) {
  raise(NSInternalInconsistencyException,
        "<TyphoonDefinition> " + className + " has no initializer that takes " +
            std::to_string(count) + " injected parameter" + (count == 1 ? "" : "s"));
}

}  // namespace tw::detail

std::shared_ptr<TyphoonDefinition> TyphoonDefinition::configure(
    std::shared_ptr<TyphoonDefinition> definition, const Configuration& configuration) {
  // An empty configuration leaves the definition as it was. The definition is dereferenced, so it
  // must not be null.
  if (configuration) configuration(*definition);
  return definition;
}

// Only the three known scope values are accepted. Any other int raises and leaves scope_ as it
// was. Setting scope_ also stops scope() and hasScope() from looking at the parent.
void TyphoonDefinition::setScope(int number) {
  switch (number) {
    case static_cast<int>(tw::DefinitionScope::PerResolution):
    case static_cast<int>(tw::DefinitionScope::Singleton):
    case static_cast<int>(tw::DefinitionScope::LazySingleton):
      scope_ = static_cast<tw::DefinitionScope>(number);
      return;
    default:
      tw::raise(tw::NSInvalidArgumentException, "<TyphoonDefinition> unknown scope " +
                                                    std::to_string(number) + " for " + className_);
  }
}

void TyphoonDefinition::useInitializer(const ParametersBlock& parameters) {
  tw::InitializerParameters collected;
  // Parameters are collected into a fresh list, so each call replaces earlier parameters instead
  // of adding to them.
  if (parameters) parameters(collected);
  parameters_ = collected.values();
  ownInitializer_ = true;
  // Clearing the maker here means a plain useInitializer drops a maker set by an earlier call.
  ownInitializerMaker_ = nullptr;
}

void TyphoonDefinition::useInitializer(Maker maker, const ParametersBlock& parameters) {
  TW_PARAMETER_ASSERT(maker);
  // This must run before the maker is stored, because it clears ownInitializerMaker_.
  useInitializer(parameters);
  ownInitializerMaker_ = std::move(maker);
}

void TyphoonDefinition::addProperty(std::string name, PropertySetter setter,
                                    tw::InjectedValue value) {
  auto same = [&](const Property& p) { return p.name == name; };
  // A property of the same name is dropped first, so the new one replaces it and moves to the end.
  properties_.erase(std::remove_if(properties_.begin(), properties_.end(), same),
                    properties_.end());
  properties_.push_back(Property{std::move(name), std::move(setter), std::move(value)});
}

void TyphoonDefinition::raisePropertyOwnerMismatch(const tw::Object& object,
                                                   const std::string& property,
                                                   const std::type_info& owner) {
  tw::raise(tw::NSInternalInconsistencyException,
            "<TyphoonDefinition> cannot inject property '" + property + "' of " +
                tw::demangledTypeName(owner) + " into a " + object.className());
}

std::string TyphoonDefinition::displayName() const {
  // Falls back to the class name in angle brackets, for example "<Widget>", when no key is set.
  return key_.empty() ? "<" + className_ + ">" : key_;
}

tw::DefinitionScope TyphoonDefinition::scope() const {
  for (const TyphoonDefinition* d = this; d; d = d->parent_.get())
    if (d->scope_) return *d->scope_;
  // No definition in the chain set a scope.
  return tw::DefinitionScope::PerResolution;
}

bool TyphoonDefinition::hasScope() const {
  for (const TyphoonDefinition* d = this; d; d = d->parent_.get())
    if (d->scope_) return true;
  return false;
}

const std::vector<tw::InjectedValue>& TyphoonDefinition::initializerParameters() const {
  for (const TyphoonDefinition* d = this; d; d = d->parent_.get())
    if (d->ownInitializer_) return d->parameters_;
  // When no definition in the chain has its own initializer, the result is a shared empty list. It
  // is never destroyed, so the returned reference stays valid.
  static const tw::NoDestructor<std::vector<tw::InjectedValue>> none;
  return *none;
}

std::vector<TyphoonDefinition::Property> TyphoonDefinition::properties() const {
  // The parent's merged list comes first. Each own property removes a same-named entry and is
  // appended, so parent [a, b] with child [a] gives [b, a(child)].
  std::vector<Property> result = parent_ ? parent_->properties() : std::vector<Property>{};
  for (const auto& own : properties_) {
    auto same = [&](const Property& p) { return p.name == own.name; };
    result.erase(std::remove_if(result.begin(), result.end(), same), result.end());
    result.push_back(own);
  }
  return result;
}

std::vector<std::string> TyphoonDefinition::propertyNames() const {
  std::vector<std::string> names;
  for (const auto& p : properties()) names.push_back(p.name);
  return names;
}

tw::Component TyphoonDefinition::build(const Arguments& arguments) const {
  // An initializer of its own with a maker is this definition's alone; an inherited initializer
  // brings only its parameters, and this definition's class is what gets built.
  if (ownInitializer_ && ownInitializerMaker_) return ownInitializerMaker_(arguments);
  // Also used when the initializer is inherited, since only the parameters come from the parent.
  return maker_(arguments);
}
