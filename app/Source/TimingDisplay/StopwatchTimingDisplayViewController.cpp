/*
 * The stopwatch timing display. It paints the reset and start buttons with named colours, falling
 * back to built-in ones. It prefers the timing controller's stopwatch control model over the base
 * one. On every time-object change it adds an observer that recolours the start button and its
 * touch bar item from the timing state.
 */
#include "app/Source/TimingDisplay/StopwatchTimingDisplayViewController.h"

#include <QColor>
#include <cstdint>

#include "app/Source/Controls/FlatButton.h"
#include "core/Source/Model/BTModelKeys.h"
#include "core/Source/Model/BTTimeObject.h"
#include "core/Source/Timing/BTTimeObjectControlViewModel.h"
#include "core/Source/Timing/BTTimingController.h"
#include "platform/ui/NamedResources.h"

namespace {

// Uses the fallback when no colour of that name exists.
QColor named(const char* name, QColor fallback) {
  return tw::ui::colorNamed(name).value_or(fallback);
}

}  // namespace

void StopwatchTimingDisplayViewController::viewDidLoad() {
  TimingDisplayViewControllerWithTouchBar::viewDidLoad();
  // Only FlatButton reset buttons are restyled; other kinds keep their look.
  if (auto* flat = dynamic_cast<FlatButton*>(resetButton())) {
    flat->setButtonColor(named("OverlayLight20", QColor(255, 255, 255, 51)));
    flat->setActiveButtonColor(named("OverlayLight30", QColor(255, 255, 255, 77)));
  }
  if (auto bar = touchBar())
    bar->itemForIdentifier(kResetItem)->bezelColor = tw::ui::colorNamed("OverlayDark40");
}

std::shared_ptr<BTTimeObjectControlViewModel>
StopwatchTimingDisplayViewController::createControlViewModel() {
  // Falls through to the base model unless the object is a stopwatch, the controller still exists
  // and it returns a control.
  if (timeObject()->isStopwatchType())
    if (auto controller = timingController_.lock())
      if (auto control = controller->stopwatchControlForStopwatchObject(timeObject()))
        return control;
  return TimingDisplayViewControllerWithTouchBar::createControlViewModel();
}

void StopwatchTimingDisplayViewController::onTimeObjectChanged() {
  TimingDisplayViewControllerWithTouchBar::onTimeObjectChanged();
  std::weak_ptr<tw::ui::Responder> weak = selfResponder();
  // The scoped token is kept in bindings_ to keep the observation alive. KVOInitial runs the
  // callback at once, so the colours match the current state.
  bindings_.push_back(timeObject()->observeScoped(
      BTModelKey::kTimingState, tw::KVOInitial | tw::KVONew, [weak](const tw::KeyValueChange&) {
        auto s = std::static_pointer_cast<StopwatchTimingDisplayViewController>(weak.lock());
        if (!s || !s->timeObject()) return;
        auto* flat = dynamic_cast<FlatButton*>(s->startButton());
        const std::int64_t state = s->timeObject()->timingState();
        if (flat) {
          // States 20 and 21 get red, 0 and 10 green; any other state leaves the previous colours.
          if (state == 20 || state == 21) {
            flat->setButtonColor(named("TimingStateRedDim", QColor(0xc0, 0x39, 0x2b, 0xcc)));
            flat->setActiveButtonColor(named("TimingStateRed", QColor(0xff, 0x3b, 0x30)));
          } else if (state == 0 || state == 10) {
            flat->setButtonColor(named("TimingStateGreenDim", QColor(0x2e, 0x9d, 0x4f, 0xcc)));
            flat->setActiveButtonColor(named("TimingStateGreen", QColor(0x34, 0xc7, 0x59)));
          }
        }
        if (auto bar = s->touchBar()) {
          auto item = bar->itemForIdentifier(kStartItem);
          // The touch bar start item mirrors the button's active colour; without a FlatButton its
          // bezel colour is cleared.
          if (flat)
            item->bezelColor = flat->activeButtonColor();
          else
            item->bezelColor.reset();
        }
      }));
}
