// The editor's bindings to its builder name the builder's attributes by model key only: a
// misspelt, built or passed-through string does not compile.
#include <string>

#include "app/Source/ActionEditor/ActionObjectEditorView.h"
#include "core/Source/Model/BTModelKeys.h"

namespace {

// The editor's own binding calls, made public to be probed.
struct KeyProbe : ActionObjectEditorView {
  using ActionObjectEditorView::bindOptionalText;
  using ActionObjectEditorView::builderValues;
};
template <class Key>
constexpr bool kBinds = requires(KeyProbe& view, Key key, QLineEdit* field) {
  view.builderValues(key);
  view.bindOptionalText(field, key);
};
static_assert(kBinds<BTModelKeyName> && !kBinds<std::string> && !kBinds<const char*>);

}  // namespace
