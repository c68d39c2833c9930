/*
 * Shows one child controller's view at a time inside a container over a gradient pane, and swaps
 * it at once or with a fade and/or slide. setViewController removes the old view, adds the new one
 * and then runs a shared finish step, in that order. The transitioning_ flag makes requests that
 * arrive during a running swap wait in pending_, and finishSwap replays the newest one after each
 * swap ends. A notification observer recolours the gradient when the master list's view mode
 * changes.
 */
#include "app/Source/MainWindow/DetailViewController.h"

#include <QEvent>
#include <QPointer>
#include <functional>

#include "app/Source/Extensions/ContentTransitions.h"
#include "app/Source/Extensions/QtColors.h"
#include "app/Source/MainWindow/GradientBackgroundView.h"
#include "core/Source/Library/BTViewTransition.h"
#include "core/Source/Model/BTMasterListViewMode.h"
#include "platform/foundation/Dispatch.h"
#include "platform/ui/Animation.h"
#include "platform/ui/LayerStyle.h"

DetailViewController::DetailViewController() = default;
DetailViewController::~DetailViewController() = default;

void DetailViewController::loadView() {
  auto* background = new tw::GradientBackgroundView;
  background->setObjectName("DetailView");
  container_ = new QWidget(background);
  container_->setObjectName("DetailContainer");
  setView(background);
  // The container fills the pane, and the content shown fills the container, whenever the
  // window changes size. A running swap places its views itself and is left alone; its end puts
  // the content to the container's size.
  struct Filler : QObject {
    // Called with the object whose resize was seen: either the pane or the container.
    std::function<void(QObject*)> resized;
    Filler(QObject* parent, std::function<void(QObject*)> onResize)
        : QObject(parent), resized(std::move(onResize)) {}
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() == QEvent::Resize) resized(o);
      return false;
    }
  };
  std::weak_ptr<tw::ui::Responder> weak = selfResponder();
  QPointer<QWidget> container(container_);
  // Holds self weakly and the container through a QPointer, so that a resize arriving after either
  // is gone does nothing.
  auto* filler = new Filler(background, [weak, container, background](QObject* o) {
    if (!container) return;
    if (o == background) {
      container->setGeometry(background->rect());
      return;
    }
    // A container resize refits the shown content. A pane resize only resizes the container, and
    // that resize then comes back here as the container's own.
    if (auto self = std::static_pointer_cast<DetailViewController>(weak.lock())) self->fitContent();
  });
  background->installEventFilter(filler);
  container_->installEventFilter(filler);
}

void DetailViewController::fitContent() {
  // Skipped during a swap, because the swap places its views itself. The finish step calls this
  // again afterwards.
  if (transitioning_ || !content_ || !content_->isViewLoaded() || !container_) return;
  QWidget* shown = content_->view();
  if (shown && shown->parentWidget() == container_) shown->setGeometry(container_->rect());
}

tw::GradientBackgroundView* DetailViewController::gradientView() {
  return static_cast<tw::GradientBackgroundView*>(view());
}

QWidget* DetailViewController::containerView() {
  // view() is called only for its side effect, before container_ is read.
  view();
  return container_;
}

void DetailViewController::viewDidLoad() {
  content_.reset();
  std::weak_ptr<tw::ui::Responder> weak = selfResponder();
  modeObserver_ = tw::NotificationCenter::defaultCenter()->addObserver(
      BTMasterListViewModeDidChangeNotification, nullptr, nullptr,
      [weak](const tw::Notification& n) {
        if (auto self = std::static_pointer_cast<DetailViewController>(weak.lock()))
          self->masterListViewModeDidChange(n);
      });
}

void DetailViewController::masterListViewModeDidChange(const tw::Notification& notification) {
  const long mode = BTMasterListViewGetValueFromNotification(notification);
  // When the mode gives no colours, the current gradient is kept. Otherwise they are applied with
  // the animation flag set.
  auto colors = BTMasterListViewModeGetGradientColors(mode, 0.5);
  if (!colors) return;
  std::vector<QColor> qcolors;
  for (const auto& c : *colors) qcolors.push_back(tw::app::qColor(c));
  gradientView()->setColors(std::move(qcolors), true);
}

void DetailViewController::setViewController(
    const std::shared_ptr<tw::ui::ViewController>& controller,
    const std::shared_ptr<const BTViewTransition>& transition) {
  setViewController(controller, transition, {});
}

void DetailViewController::setViewController(
    const std::shared_ptr<tw::ui::ViewController>& controller,
    const std::shared_ptr<const BTViewTransition>& transition, std::function<void()> completion) {
  TW_MAIN_THREAD_ONLY("DetailViewController::setViewController");
  const auto old = content_;
  // The same controller, or null while nothing is shown, is a no-op, and its completion is not
  // called.
  if (controller == old) return;
  if (transitioning_) {
    // Applied when the running swap ends; an earlier waiting request is superseded.
    pending_ = Pending{controller, transition, std::move(completion)};
    return;
  }
  // Taken only now that the request will be carried out.
  std::weak_ptr<tw::ui::ViewController> subjectOwner = controller;
  // Holds the incoming controller weakly. The transition hooks are used only if it still exists
  // and is a BTViewTransitionSubject.
  auto subjectOf = [subjectOwner]() -> BTViewTransitionSubject* {
    return dynamic_cast<BTViewTransitionSubject*>(subjectOwner.lock().get());
  };

  QWidget* container = containerView();
  QPointer<QWidget> oldView = old && old->isViewLoaded() ? old->view() : nullptr;
  QPointer<QWidget> newView = controller ? controller->view() : nullptr;
  std::weak_ptr<tw::ui::Responder> weakSelf = selfResponder();

  auto removeOld = [old, oldView] {
    if (!old) return;
    if (oldView) {
      oldView->hide();
      oldView->setParent(nullptr);
      // Opacity is reset to 1 so that a faded-out view appears opaque if it is shown again later.
      tw::ui::setAlpha(oldView, 1.0);
    }
    old->removeFromParentViewController();
  };
  auto addNew = [this, controller, newView, transition, subjectOf, container] {
    if (!controller) return;
    auto* subject = subjectOf();
    if (transition && subject && subject->implementsWillPerformTransition())
      subject->willPerformTransition(transition);
    addChildViewController(controller);
    if (newView) {
      newView->setParent(container);
      newView->setGeometry(container->rect());
      newView->show();
    }
  };
  auto finish = [weakSelf, controller, transition, subjectOf, completion] {
    auto self = std::static_pointer_cast<DetailViewController>(weakSelf.lock());
    if (!self) return;
    self->transitioning_ = false;
    // content_ is set before the completion runs, so the completion sees the new content.
    // finishSwap runs last, once transitioning_ is already false, so a waiting request can start.
    self->content_ = controller;
    self->fitContent();
    auto* subject = subjectOf();
    if (transition && subject && subject->implementsDidPerformTransition())
      subject->didPerformTransition(transition);
    if (completion) completion();
    self->finishSwap();
  };

  // Also set on the immediate path: finish clears the flag, and that path stays correct even if a
  // completion calls back in.
  transitioning_ = true;
  if (!transition || transition->animation() == 0) {
    removeOld();
    addNew();
    finish();
    return;
  }

  // The old frame is read before addNew, while the old view is still where it was shown.
  const QRect oldFrame = oldView ? oldView->geometry() : QRect();
  const QRect bounds = container->rect();
  addNew();
  if (!oldView && !newView) {
    // Nothing to animate (an empty list, no old content): straight to the end.
    removeOld();
    finish();
    return;
  }
  // The animation is treated as bit flags: 1 fades, 2 slides, and 3 does both. A slide with
  // direction 0 keeps both frames unchanged but still ends through the animation group.
  const bool fade = transition->animation() & 1;
  const bool slide = transition->animation() & 2;
  double endAlpha = 1.0;
  if (fade) {
    // The new view fades from startAlpha (0 unless the subject prefers another value) to endAlpha
    // (1 unless the subject prefers another). The old view fades from 1 to 0.
    double startAlpha = 0.0;
    if (auto* subject = subjectOf()) {
      if (subject->implementsPreferredTransitionStartAlphaValue())
        startAlpha = subject->preferredTransitionStartAlphaValue();
      if (subject->implementsPreferredTransitionEndAlphaValue())
        endAlpha = subject->preferredTransitionEndAlphaValue();
    }
    if (oldView) tw::ui::setAlpha(oldView, 1.0);
    if (newView) tw::ui::setAlpha(newView, startAlpha);
  }
  const long direction = static_cast<long>(transition->direction());
  QRect oldEnd = oldFrame, newStart = bounds;
  if (slide) {
    oldEnd = tw::app::oldViewEndFrame(oldFrame, bounds, direction);
    // Example for direction 1 with bounds 300×200: the old view ends at (0,−200) and the new one
    // starts at (0,200), then slides to (0,0).
    newStart = tw::app::newViewStartFrame(bounds, bounds, direction);
    if (oldView) oldView->setGeometry(oldFrame);
    if (newView) newView->setGeometry(newStart);
  }
  tw::ui::AnimationGroup::run(
      [&](tw::ui::AnimationContext& context) {
        context.allowsImplicitAnimation = true;
        context.duration = kSwapDuration;
        context.timingFunction = tw::ui::TimingFunction::easeInEaseOut();
        if (fade) {
          context.animateAlpha(oldView, 0.0);
          context.animateAlpha(newView, endAlpha);
        }
        if (slide) {
          context.animateFrame(oldView, oldEnd);
          context.animateFrame(newView, bounds);
        }
      },
      [removeOld, finish] {
        removeOld();
        finish();
      });
}

void DetailViewController::finishSwap() {
  if (!pending_) return;
  // The request is moved out and pending_ is cleared before the replay. A nested finish then does
  // not replay it again, and a request arriving during the replayed swap takes the emptied slot.
  Pending next = std::move(*pending_);
  pending_.reset();
  setViewController(next.controller, next.transition, std::move(next.completion));
}
