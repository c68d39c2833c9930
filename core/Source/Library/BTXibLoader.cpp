/*
 * Keeps nib factories by name and optional bundle in one process-wide registry; instantiateNib
 * runs the registered factory with the owner and returns its objects.
 */
#include "core/Source/Library/BTXibLoader.h"

#include <utility>

#include "core/Source/Library/BTBundleResourceRegistry.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NoDestructor.h"

namespace {

BTBundleResourceRegistry<BTXibLoader::NibFactory>& registry() {
  static tw::NoDestructor<BTBundleResourceRegistry<BTXibLoader::NibFactory>> r;
  return *r;
}

}  // namespace

void BTXibLoader::registerNib(std::string_view name, NibFactory factory, const tw::Bundle* bundle) {
  registry().add(name, std::move(factory), bundle);
}

void BTXibLoader::unregisterNib(std::string_view name, const tw::Bundle* bundle) {
  registry().remove(name, bundle);
}

std::optional<BTXibLoader::Objects> BTXibLoader::instantiateNib(
    std::string_view name, const tw::Bundle* bundle, const std::shared_ptr<tw::Object>& owner) {
  auto factory = registry().find(name, bundle);
  // Both an unregistered name and a registered but empty factory give nullopt.
  if (!factory || !*factory) return std::nullopt;
  try {
    return (*factory)(owner);
  } catch (...) {
    tw::logf("<BTXibLoader> Failed to load nib %@: %@", std::string(name),
             tw::describeCurrentException());
  }
  return std::nullopt;
}
