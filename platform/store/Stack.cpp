/*
 * Keeps the process-wide default model and default context in one static, and sends every setup
 * through setupWithStoreAt, which needs a default model, closes any earlier context, then opens
 * and records a new one. cleanUp closes the context and drops it. cleanUpAtExit closes only the
 * store and parks the context in a second static vector.
 */
#include "platform/store/Stack.h"

#include <vector>

#include "platform/foundation/Exception.h"
#include "platform/foundation/NoDestructor.h"

namespace tw::store {

namespace {
struct Defaults {
  std::shared_ptr<const Model> model;
  std::shared_ptr<Context> context;
};

Defaults& defaults() {
  static tw::NoDestructor<Defaults> d;
  return *d;
}
}  // namespace

void Stack::setDefaultModel(std::shared_ptr<const Model> model) {
  defaults().model = std::move(model);
}

std::shared_ptr<const Model> Stack::defaultModel() { return defaults().model; }

std::shared_ptr<Context> Stack::setupAutoMigratingSqliteStore(std::string_view storeName) {
  return setupWithStoreAt(PersistentStore::defaultPath(storeName));
}

std::shared_ptr<Context> Stack::setupWithStoreAt(const std::filesystem::path& path) {
  // The model is checked before cleanUp, so a missing model raises while the current default
  // context stays open.
  if (!defaults().model) raise(NSInternalInconsistencyException, "No default store model is set");
  cleanUp();
  defaults().context = Context::open(defaults().model, path);
  return defaults().context;
}

std::shared_ptr<Context> Stack::defaultContext() { return defaults().context; }

std::shared_ptr<PersistentStore> Stack::defaultStore() {
  return defaults().context ? defaults().context->persistentStore() : nullptr;
}

void Stack::cleanUp() {
  if (auto context = std::move(defaults().context)) context->close();
  defaults().context.reset();
}

void Stack::cleanUpAtExit() {
  auto context = std::move(defaults().context);
  defaults().context.reset();
  if (!context) return;
  context->closeStore();
  // Pushing rather than replacing keeps alive every context handed here, so none of their objects
  // are taken apart one by one.
  static tw::NoDestructor<std::vector<std::shared_ptr<Context>>> leftToTheEnd;
  leftToTheEnd->push_back(std::move(context));
}

}  // namespace tw::store
