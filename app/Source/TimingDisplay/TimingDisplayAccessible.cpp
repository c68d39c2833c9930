/*
 * Gives the timing display and the pane around it accessibility interfaces, which Qt's factory
 * builds on demand for those two widget classes. The controller's static calls keep the running
 * state and a lead-text callback in a named child object of the display. That object is found
 * again by name whenever a reader asks, so it outlasts any interface Qt drops. A state change told
 * with announce sends name and description change events through a replaceable announcer. The
 * pane's name, description and press action are read from the controller that the pane reports as
 * showing an object.
 */
#include "app/Source/TimingDisplay/TimingDisplayAccessible.h"

#include <QAccessible>
#include <QRegularExpression>
#include <QStringList>
#include <utility>

#include "app/Source/TimingDisplay/TimingDisplayRootView.h"
#include "app/Source/TimingDisplay/TimingDisplayView.h"
#include "app/Source/TimingDisplay/TimingDisplayViewController.h"
#include "core/Source/Model/BTTimeObject.h"
#include "core/Source/Model/BTTiming.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/NoDestructor.h"

namespace {

// Object name by which the state child is found among the view's children. The first child bearing
// it is cast to SpokenState, so no other child may use it.
constexpr const char* kStateName = "tw_timingDisplayAccessibleState";

// Kept on the display as a child object, so it lives and goes with the view whichever
// accessibility interfaces Qt makes and drops meanwhile.
class SpokenState : public QObject {
 public:
  explicit SpokenState(QObject* view) : QObject(view) { setObjectName(kStateName); }
  // Stays Reset until the controller tells otherwise. An untold display therefore has no
  // description, and its name, given a lead, is the lead alone.
  std::int64_t state = tw::kTimingStateReset;
  std::function<QString()> lead;
};

// Searches the children on every call instead of caching a pointer. With make false it returns
// null for a view never told, and readers fall back to defaults. With make true, the new child is
// parented to the view and goes with it.
SpokenState* spokenState(const QObject* view, bool make) {
  for (QObject* child : view->children())
    if (child->objectName() == QLatin1String(kStateName)) return static_cast<SpokenState*>(child);
  return make ? new SpokenState(const_cast<QObject*>(view)) : nullptr;
}

// Replaceable through setAnnouncer. setTimingState sends both of its events through whatever this
// holds at the time.
TimingDisplayAccessible::Announcer announcer = &QAccessible::updateAccessibility;

QString localizedText(const char* key) { return QString::fromStdString(tw::localized(key)); }

// "05" reads "5", "07.25" reads "7.25"; "00" and "0.0" are zero.
QString spokenNumber(const QString& shown, bool* zero) {
  const auto point = shown.indexOf('.');
  const QString whole = point < 0 ? shown : shown.left(point);
  QString number = QString::number(whole.toLongLong());
  if (point >= 0) number += shown.mid(point);
  *zero = true;
  for (const QChar c : shown)
    if (c.isDigit() && c != QChar('0')) *zero = false;
  return number;
}

QAccessibleInterface* makeInterface(const QString& key, QObject* object) {
  // Returning null for any other key or class leaves Qt to build its own interface.
  if (key != QLatin1String("QWidget")) return nullptr;
  if (auto* view = dynamic_cast<TimingDisplayView*>(object))
    return new TimingDisplayAccessible(view);
  if (auto* pane = dynamic_cast<tw::TimingDisplayRootView*>(object))
    return new TimingDisplayPaneAccessible(pane);
  return nullptr;
}

// The controller of a pane that shows a time object; null while it shows none. A controller told
// of no object keeps the one it had but shows "Untitled" with its title field off.
TimingDisplayViewController* showing(QWidget* pane) {
  // The cast holds because makeInterface builds a pane interface only for a TimingDisplayRootView.
  auto* owner = static_cast<tw::TimingDisplayRootView*>(pane)->owner();
  if (!owner || !owner->timeObject() || !owner->titleField() || !owner->titleField()->isEnabled())
    return nullptr;
  return owner;
}

}  // namespace

TimingDisplayAccessible::TimingDisplayAccessible(TimingDisplayView* view)
    : QAccessibleWidget(view, QAccessible::StaticText) {}

void TimingDisplayAccessible::install() {
  // A function-local static runs its initialiser once, so the factory is registered a single time
  // however often install is called.
  static const bool installed = [] {
    QAccessible::installFactory(makeInterface);
    return true;
  }();
  (void)installed;
}

void TimingDisplayAccessible::setTimingState(TimingDisplayView* view, std::int64_t state,
                                             bool announce) {
  if (!view) return;
  install();
  SpokenState* spoken = spokenState(view, true);
  // Compared before storing, so telling the same state again never announces.
  const bool changed = spoken->state != state;
  spoken->state = state;
  if (!announce || !changed) return;
  QAccessibleEvent name(view, QAccessible::NameChanged);
  announcer(&name);
  QAccessibleEvent description(view, QAccessible::DescriptionChanged);
  announcer(&description);
}

TimingDisplayAccessible::Announcer TimingDisplayAccessible::setAnnouncer(Announcer replacement) {
  // Hands back the previous announcer so a test can put it back.
  return std::exchange(announcer, replacement);
}

void TimingDisplayAccessible::setLeadText(TimingDisplayView* view, std::function<QString()> lead) {
  if (!view) return;
  install();
  spokenState(view, true)->lead = std::move(lead);
}

QString TimingDisplayAccessible::spokenValue(const TimingDisplayView& view) {
  QStringList parts;
  // Walks from the largest shown unit down to seconds, since segment 2's text already carries any
  // fraction. For minutes "3" and seconds "53" this gives "3 minutes 53 seconds". With seconds
  // "00", only "1 minute" remains.
  for (int n = view.leadingDisplaySegment(); n >= 2; --n) {
    bool zero = false;
    const QString number = spokenNumber(view.numericValueForDisplaySegment(n), &zero);
    const QString part = number + ' ' + view.unitValueForDisplaySegment(n).toLower();
    if (!zero) parts << part;
  }
  // Nothing but zeros (also "0.0") reads as zero seconds.
  if (parts.isEmpty()) parts << QStringLiteral("0 ") + view.unitValueForDisplaySegment(2).toLower();
  return parts.join(' ');
}

QString TimingDisplayAccessible::spokenClock(const QString& shown) {
  static const tw::NoDestructor<QRegularExpression> clock(
      QStringLiteral("^\\d+(:\\d+){0,3}(\\.\\d+)?$"));
  // Accepts up to four colon-separated fields, which matches the four units below and keeps
  // units[unit] in range. Any other text comes back unchanged.
  if (!clock->match(shown.trimmed()).hasMatch()) return shown;
  static const char* const units[][2] = {
      {"second", "seconds"}, {"minute", "minutes"}, {"hour", "hours"}, {"day", "days"}};
  const QStringList fields = shown.trimmed().split(':');
  QStringList parts;
  // Fields are walked from the last, with seconds first. "1:02:03" prepends "3 seconds", then "2
  // minutes", then "1 hour".
  for (int n = static_cast<int>(fields.size()) - 1, unit = 0; n >= 0; --n, ++unit) {
    bool zero = false;
    const QString number = spokenNumber(fields[n], &zero);
    // Singular only for exactly "1", so "1.5" reads "seconds".
    if (!zero) parts.prepend(number + ' ' + localizedText(units[unit][number == "1" ? 0 : 1]));
  }
  if (parts.isEmpty()) parts << QStringLiteral("0 ") + localizedText("seconds");
  return parts.join(' ');
}

QString TimingDisplayAccessible::text(QAccessible::Text t) const {
  const auto* view = static_cast<const TimingDisplayView*>(widget());
  const SpokenState* spoken = spokenState(view, false);
  const std::int64_t state = spoken ? spoken->state : tw::kTimingStateReset;
  if (t == QAccessible::Description) {
    switch (state) {
      case tw::kTimingStateRunning:
        return localizedText("Running");
      case tw::kTimingStatePaused:
        return localizedText("Paused");
      case tw::kTimingStateFinished:
        return localizedText("Finished");
      default:
        return {};
    }
  }
  // Any text kind other than Name or Description comes from the widget's default.
  if (t != QAccessible::Name) return QAccessibleWidget::text(t);
  return spokenName(*view);
}

QString TimingDisplayAccessible::spokenName(const TimingDisplayView& view) {
  const SpokenState* spoken = spokenState(&view, false);
  // The lead is asked for on every read, so it can follow the time of day. An empty lead leaves
  // the value alone.
  QString lead = spoken && spoken->lead ? spoken->lead() : QString();
  QString value = spokenValue(view);
  if (lead.isEmpty()) return value;
  // An alarm at rest counts nothing down: its time of day alone.
  if (!spoken || spoken->state == tw::kTimingStateReset) return lead;
  // Lead first, then value, e.g. "7:00 AM in 2 hours".
  return QString::fromStdString(
      tw::localizedFormat("%@ in %@", lead.toStdString(), value.toStdString()));
}

TimingDisplayPaneAccessible::TimingDisplayPaneAccessible(tw::TimingDisplayRootView* pane)
    : QAccessibleWidget(pane, QAccessible::Button) {}

QString TimingDisplayPaneAccessible::text(QAccessible::Text t) const {
  // Null both when nothing is shown and when the title field is off.
  TimingDisplayViewController* owner = showing(widget());
  if (t == QAccessible::Name) {
    if (!owner) return localizedText("Nothing selected");
    // Without a display view, the name ends in an empty value after the comma.
    const QString display = owner->displayView()
                                ? TimingDisplayAccessible::spokenName(*owner->displayView())
                                : QString();
    return QString::fromStdString(
        tw::localizedFormat("%@, %@", owner->timeObject()->title(), display.toStdString()));
  }
  if (t != QAccessible::Description) return QAccessibleWidget::text(t);
  // Delete is the window's: it removes the selected object, which is the one shown here.
  if (!owner) return {};
  // An object is shown but Space would not act, so only Delete is offered.
  if (!spaceActs()) return localizedText("Delete deletes");
  return localizedText(owner->timeObject()->isAlarmType()
                           ? "Space sets the alarm, Delete deletes"
                           : "Space starts or pauses, Delete deletes");
}

bool TimingDisplayPaneAccessible::spaceActs() const {
  TimingDisplayViewController* owner = showing(widget());
  // Without a control view model, Space and the press do nothing.
  if (!owner || !owner->controlViewModel()) return false;
  // As the control's start-or-pause goes: a finished object, and a set alarm, stay as they are.
  switch (owner->timeObject()->timingState()) {
    case tw::kTimingStateReset:
    case tw::kTimingStatePaused:
      return true;
    case tw::kTimingStateRunning:
      return !owner->timeObject()->isAlarmType();
    default:
      return false;
  }
}

QStringList TimingDisplayPaneAccessible::actionNames() const {
  QStringList names = QAccessibleWidget::actionNames();
  // The press action leads the list only while Space would act.
  if (spaceActs()) names.prepend(pressAction());
  return names;
}

void TimingDisplayPaneAccessible::doAction(const QString& action) {
  // spaceActs is checked again at press time, since the state may have changed after the action
  // names were read.
  if (action != pressAction())
    QAccessibleWidget::doAction(action);
  else if (spaceActs())
    showing(widget())->startTiming();
}
