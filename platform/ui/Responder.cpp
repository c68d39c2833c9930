/*
 * Keeps a table of named actions, each with an optional validator, and finds which responder
 * answers an action. A global map ties widgets to responders through weak pointers, so a widget
 * never keeps its responder alive. targetForAction walks the nextResponder chain first; where that
 * chain ends, it goes on from the parent of the widget the last responder is attached to.
 */
#include "platform/ui/Responder.h"

#include <QVariant>
#include <unordered_map>

#include "platform/foundation/NoDestructor.h"

namespace tw::ui {

namespace {

// Widget -> responder; entries of destroyed widgets are dropped by the widget's destroyed signal.
std::unordered_map<const QWidget*, std::weak_ptr<Responder>>& ties() {
  static tw::NoDestructor<std::unordered_map<const QWidget*, std::weak_ptr<Responder>>> map;
  return *map;
}

}  // namespace

// The entry is dropped only when its responder has expired, so a tie that another living responder
// has since taken for this widget stays.
Responder::~Responder() {
  if (widget_) {
    auto it = ties().find(widget_.data());
    if (it != ties().end() && it->second.expired()) ties().erase(it);
  }
}

void Responder::setAction(std::string name, Handler handler, Validator validator) {
  actions_.insert_or_assign(std::move(name), Entry{std::move(handler), std::move(validator)});
}

bool Responder::respondsToAction(std::string_view name) const {
  return actions_.find(name) != actions_.end();
}

bool Responder::validateAction(std::string_view name, QAction* item) const {
  auto it = actions_.find(name);
  if (it == actions_.end()) return false;
  // An action without a validator is always enabled.
  return !it->second.validator || it->second.validator(item);
}

bool Responder::performAction(std::string_view name, QObject* sender) {
  auto it = actions_.find(name);
  if (it == actions_.end()) return false;
  // The validator receives null when the sender is not a QAction.
  if (it->second.validator && !it->second.validator(qobject_cast<QAction*>(sender))) return false;
  // The handler may replace the table (or end this responder): run a copy, with us kept alive.
  auto self = selfResponder();
  Handler handler = it->second.handler;
  if (handler) handler(sender);
  return true;
}

std::shared_ptr<Responder> Responder::targetForAction(std::string_view name) {
  std::shared_ptr<Responder> current = selfResponder();
  // Bounded walk: a chain that loops back on itself ends instead of spinning.
  for (int steps = 0; current && steps < 256; ++steps) {
    if (current->respondsToAction(name)) return current;
    if (auto next = current->nextResponder()) {
      current = next;
      continue;
    }
    QWidget* widget = current->attachedWidget();
    // forWidget climbs from the parent upwards to the nearest tied responder still alive; a
    // missing parent gives null, which ends the walk.
    current = widget ? forWidget(widget->parentWidget()) : nullptr;
  }
  return nullptr;
}

std::shared_ptr<TouchBar> Responder::touchBar() {
  // The flag, rather than a null check, keeps a makeTouchBar that returns null from being asked
  // again.
  if (!touchBarMade_) {
    touchBarMade_ = true;
    touchBar_ = makeTouchBar();
  }
  return touchBar_;
}

void Responder::attachToWidget(QWidget* widget) {
  if (widget_ == widget) return;
  if (widget_) ties().erase(widget_.data());
  widget_ = widget;
  if (!widget) return;
  // The map stores a weak pointer; the destroyed connection below removes the entry once the
  // widget goes away.
  ties()[widget] = selfResponder();
  QObject::connect(widget, &QObject::destroyed, [widget] { ties().erase(widget); });
}

std::shared_ptr<Responder> Responder::forWidget(QWidget* widget) {
  // The search starts at the widget itself, and entries whose responder has expired are passed
  // over.
  for (QWidget* w = widget; w; w = w->parentWidget()) {
    auto it = ties().find(w);
    if (it != ties().end())
      if (auto responder = it->second.lock()) return responder;
  }
  return nullptr;
}

}  // namespace tw::ui
