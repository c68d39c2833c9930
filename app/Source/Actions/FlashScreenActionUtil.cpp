/*
 * Shows one frameless, always-on-top window over the primary screen, painted in the action's
 * colour. It fades in, holds and fades out kCycles times, through tasks chained on the main
 * thread. The window sits in a function-local slot until the chain ends, and while the slot is
 * full a second flash is ignored. Each fade is a QVariantAnimation driving View::setAlpha. A press
 * on the view cancels the token: the running cycle finishes and later cycles are skipped.
 */
#include "app/Source/Actions/FlashScreenActionUtil.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "core/Source/Model/BTFlashScreenActionProtocol.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/tasks/BFCancellationTokenSource.h"
#include "platform/tasks/BFExecutor.h"
#include "platform/tasks/BFTaskCompletionSource.h"

namespace {
// The one flash on screen; owned here until the flash ends.
std::unique_ptr<FlashScreenActionUtil::Window>& slot() {
  // Held in NoDestructor, the slot itself is never destroyed at exit; only the window it holds is
  // reset when a flash ends.
  static tw::NoDestructor<std::unique_ptr<FlashScreenActionUtil::Window>> window;
  return *window;
}
}  // namespace

FlashScreenActionUtil::Window::Window()
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool) {
  setObjectName("FlashWindow");
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_NoSystemBackground);
}

FlashScreenActionUtil::View::View(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
}

void FlashScreenActionUtil::View::setAlpha(double alpha) {
  alpha_ = alpha;
  update();
}

void FlashScreenActionUtil::View::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Source mode replaces the pixels instead of blending over them, so each repaint shows only the
  // current alpha and no earlier frame.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  QColor fill = color;
  // The colour's own alpha is scaled by the fade: an ARGB of 0x80ff0000 at alpha_ 0.5 paints red
  // at about 0.25 opacity.
  fill.setAlphaF(static_cast<float>(fill.alphaF() * alpha_));
  painter.fillRect(rect(), fill);
}

void FlashScreenActionUtil::View::mousePressEvent(QMouseEvent* event) {
  if (mouseDown) mouseDown(event);
}

FlashScreenActionUtil::Window* FlashScreenActionUtil::flashingWindow() { return slot().get(); }

BFTaskPtr FlashScreenActionUtil::taskForRepeatingTask(
    const std::function<BFTaskPtr()>& cycle, std::int64_t count,
    const std::shared_ptr<BFCancellationToken>& token) {
  BFTaskPtr task = BFTask::taskWithResult(tw::Value());
  // Each link runs after the previous one completes, whatever its result, and checks the token
  // first. Once the token is cancelled, every later link returns a cancelled task without calling
  // cycle. With count 0 the already-completed first task is returned.
  for (std::int64_t i = 0; i < count; ++i) {
    task = task->continueWithExecutor(BFExecutor::mainThreadExecutor(),
                                      [cycle, token](const BFTaskPtr&) -> BFTaskPtr {
                                        if (token && token->isCancellationRequested())
                                          return BFTask::cancelledTask();
                                        return cycle();
                                      });
  }
  return task;
}

BFTaskPtr FlashScreenActionUtil::taskForAnimation(View* view, double to, double seconds) {
  auto source = BFTaskCompletionSource::taskCompletionSource();
  if (!view) {
    source->setResult(tw::Value());
    return source->task();
  }
  // As the view's child, the animation goes with the view if the window is freed first;
  // DeleteWhenStopped frees it when it finishes.
  auto* animation = new QVariantAnimation(view);
  animation->setStartValue(view->alpha());
  animation->setEndValue(to);
  // The seconds are truncated to whole milliseconds: 0.25 gives 250.
  animation->setDuration(static_cast<int>(seconds * 1000));
  QPointer<View> guard(view);
  QObject::connect(animation, &QVariantAnimation::valueChanged, view, [guard](const QVariant& v) {
    if (guard) guard->setAlpha(v.toDouble());
  });
  QObject::connect(animation, &QVariantAnimation::finished, view,
                   [source] { source->trySetResult(tw::Value()); });
  // A window closed under the animation still completes the task.
  QObject::connect(animation, &QObject::destroyed, [source] { source->trySetResult(tw::Value()); });
  animation->start(QAbstractAnimation::DeleteWhenStopped);
  return source->task();
}

void FlashScreenActionUtil::flashScreenWithAction(
    const std::shared_ptr<BTFlashScreenActionProtocol>& action) {
  if (slot() || !action) return;
  auto window = std::make_unique<Window>();
  const QScreen* screen = QGuiApplication::primaryScreen();
  window->setGeometry(screen ? screen->geometry() : QRect());
  auto* view = new View;
  // The 32-bit ARGB value splits into bytes: 0xffff0000 gives alpha 255, red 255, green 0 and blue
  // 0.
  const auto argb = static_cast<std::uint32_t>(action->screenColorArgbValue());
  view->color = QColor(static_cast<int>((argb >> 16) & 0xff), static_cast<int>((argb >> 8) & 0xff),
                       static_cast<int>(argb & 0xff), static_cast<int>((argb >> 24) & 0xff));
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view);
  Window* raw = window.get();
  // The slot owns the window before it is shown, so flashingWindow and the second-flash check see
  // it from here on.
  slot() = std::move(window);
  raw->show();
  raw->raise();
  raw->activateWindow();

  auto source = BFCancellationTokenSource::cancellationTokenSource();
  QPointer<View> guard(view);
  auto cycle = [guard]() -> BFTaskPtr {
    // If the view is gone, guard is null and taskForAnimation completes at once, so the chain
    // still reaches its end and frees the slot.
    return taskForAnimation(guard, 1.0, kFadeIn)
        ->continueWithExecutorWithSuccessBlock(
            BFExecutor::mainThreadExecutor(),
            [](const BFTaskPtr&) -> BFTaskPtr { return BFTask::taskForDelay(kHold); })
        ->continueWithExecutorWithSuccessBlock(BFExecutor::mainThreadExecutor(),
                                               [guard](const BFTaskPtr&) -> BFTaskPtr {
                                                 return taskForAnimation(guard, 0.0, kFadeOut);
                                               });
  };
  // Whether the chain succeeds or is cancelled, the window is closed and freed on the main thread,
  // which empties the slot for the next flash.
  taskForRepeatingTask(cycle, kCycles, source->token())
      ->continueWithExecutor(BFExecutor::mainThreadExecutor(), [](const BFTaskPtr&) {
        if (slot()) slot()->close();
        slot().reset();
      });
  // The handler's capture keeps the token source alive as long as the view. A press stops only the
  // cycles not yet begun.
  view->mouseDown = [source](QMouseEvent*) { source->cancel(); };
}
