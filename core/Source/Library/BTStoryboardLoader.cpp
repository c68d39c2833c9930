/*
 * Keeps named storyboards, each tied to an optional bundle, in one process-wide registry and
 * builds controllers from the factories they hold. Registering and unregistering go straight to
 * the registry. Both instantiation calls look the storyboard up, pick a factory by the given
 * identifier or by the board's initial controller identifier, then run it, so a missing board,
 * unknown identifier, empty factory or thrown exception all come back as nullptr.
 */
#include "core/Source/Library/BTStoryboardLoader.h"

#include <utility>

#include "core/Source/Library/BTBundleResourceRegistry.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NoDestructor.h"

namespace {

// Never destroyed, so lookups made during static destruction still find the registry.
BTBundleResourceRegistry<BTStoryboardLoader::Storyboard>& registry() {
  static tw::NoDestructor<BTBundleResourceRegistry<BTStoryboardLoader::Storyboard>> r;
  return *r;
}

BTStoryboardLoader::ControllerFactory factoryFor(std::string_view storyboard,
                                                 std::string_view identifier,
                                                 const tw::Bundle* bundle, bool initial) {
  auto board = registry().find(storyboard, bundle);
  if (!board) return nullptr;
  // With `initial` set the caller's identifier is ignored and the board names the controller
  // itself.
  const std::string_view id = initial ? board->initialControllerIdentifier : identifier;
  auto it = board->controllers.find(id);
  return it == board->controllers.end() ? nullptr : it->second;
}

std::shared_ptr<tw::Object> make(const BTStoryboardLoader::ControllerFactory& factory,
                                 std::string_view storyboard) {
  if (!factory) return nullptr;
  // A throwing factory is logged with the storyboard's name and then looks to the caller like a
  // missing one.
  try {
    return factory();
  } catch (...) {
    tw::logf("<BTStoryboardLoader> Failed to load a controller from storyboard %@: %@",
             std::string(storyboard), tw::describeCurrentException());
  }
  return nullptr;
}

}  // namespace

void BTStoryboardLoader::registerStoryboard(std::string_view name, Storyboard storyboard,
                                            const tw::Bundle* bundle) {
  registry().add(name, std::move(storyboard), bundle);
}

void BTStoryboardLoader::unregisterStoryboard(std::string_view name, const tw::Bundle* bundle) {
  registry().remove(name, bundle);
}

std::shared_ptr<tw::Object> BTStoryboardLoader::instantiateController(std::string_view storyboard,
                                                                      std::string_view identifier,
                                                                      const tw::Bundle* bundle) {
  return make(factoryFor(storyboard, identifier, bundle, false), storyboard);
}

std::shared_ptr<tw::Object> BTStoryboardLoader::loadInitialControllerFromStoryboard(
    std::string_view name, const tw::Bundle* bundle) {
  // The empty identifier is unused: `initial` makes the board's own one count.
  return make(factoryFor(name, {}, bundle, true), name);
}
