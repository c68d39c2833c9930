#include "app/Source/MainWindow/RootWindowController.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <optional>

#include "app/Source/MainWindow/MainWindow.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"

namespace {

// Anything past these was not written by us: a hand-edited or damaged preference is dropped.
constexpr int kFarthestPlace = 1 << 20;
constexpr int kLargestSide = 1 << 15;

// The stored frame, when it is four whole numbers of a sane range.
std::optional<QRect> storedFrame() {
  const auto stored =
      tw::UserDefaults::standard().dictionaryForKey(RootWindowController::kFrameKey);
  if (!stored) return std::nullopt;
  int values[4] = {};
  const char* const keys[] = {"x", "y", "width", "height"};
  for (int i = 0; i < 4; ++i) {
    const auto found = stored->find(keys[i]);
    const auto number = found == stored->end() ? std::nullopt : found->second.intIfInt();
    const int limit = i < 2 ? kFarthestPlace : kLargestSide;
    if (!number || *number < (i < 2 ? -limit : 1) || *number > limit) return std::nullopt;
    values[i] = static_cast<int>(*number);
  }
  return QRect(values[0], values[1], values[2], values[3]);
}

bool storedMaximized() {
  const auto stored =
      tw::UserDefaults::standard().dictionaryForKey(RootWindowController::kFrameKey);
  if (!stored) return false;
  const auto found = stored->find("maximized");
  return found != stored->end() && found->second.isBool() && found->second.boolValue();
}

// The screen most of `frame` lies on, else the primary one.
QScreen* screenFor(const QRect& frame) {
  QScreen* best = QGuiApplication::primaryScreen();
  long long most = 0;
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect common = screen->geometry().intersected(frame);
    const long long area = static_cast<long long>(common.width()) * common.height();
    if (area > most) {
      most = area;
      best = screen;
    }
  }
  return best;
}

// `frame` made whole on the usable part of its screen: no larger than that, moved in from the
// edges it runs past. The window's minimum size still wins on a screen smaller than it.
QRect fittedOnScreen(const QRect& frame, const QSize& minimum) {
  QScreen* screen = screenFor(frame);
  if (!screen) return frame;
  const QRect area = screen->availableGeometry();
  const QSize size = frame.size().boundedTo(area.size()).expandedTo(minimum);
  const int x =
      std::clamp(frame.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width()));
  const int y =
      std::clamp(frame.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height()));
  return {QPoint(x, y), size};
}

}  // namespace

RootWindowController::RootWindowController(std::shared_ptr<SplitViewController> split)
    : split_(std::move(split)) {}

MainWindow* RootWindowController::mainWindow() { return static_cast<MainWindow*>(window()); }

QWidget* RootWindowController::loadWindow() {
  auto* window = new MainWindow;
  const auto& name = tw::Bundle::main().objectForInfoDictionaryKey("CFBundleName");
  window->setWindowTitle(QString::fromStdString(name.isString() ? *name.string() : "Tickwell"));
  window->resize(820, 540);
  // Tall enough for a readable time display above two rows of the actions list.
  window->setMinimumSize(560, 440);
  // Set before the window is first shown, so that its first frame is already where it was left.
  if (const auto frame = storedFrame()) {
    const QRect fitted = fittedOnScreen(*frame, window->minimumSize());
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
      window->resize(fitted.size());
    else
      window->setGeometry(fitted);
    // Before the first show, which then maps it maximised; the frame set above stays its normal
    // one, which un-maximising gives back.
    if (storedMaximized()) window->setWindowState(window->windowState() | Qt::WindowMaximized);
  }
  return window;
}

tw::Dictionary RootWindowController::currentFrame() {
  QWidget* window = this->window();
  QRect frame = window->normalGeometry();
  if (!frame.isValid()) frame = window->geometry();
  return {{"x", tw::Value(frame.x())},
          {"y", tw::Value(frame.y())},
          {"width", tw::Value(frame.width())},
          {"height", tw::Value(frame.height())},
          {"maximized", tw::Value(window->isMaximized())}};
}

void RootWindowController::noteFramePutUp() {
  if (!isWindowLoaded() || !window() || putUp_) return;
  putUp_ = currentFrame();
  const auto& frame = *putUp_;
  tw::logf("<RootWindowController> The window was put up at %@,%@ %@x%@%@", frame.at("x"),
           frame.at("y"), frame.at("width"), frame.at("height"),
           frame.at("maximized").boolValue() ? ", maximised" : "");
}

void RootWindowController::saveWindowFrame() {
  if (!isWindowLoaded() || !window()) return;
  tw::Dictionary frame = currentFrame();
  if (putUp_ && tw::Value(frame) == tw::Value(*putUp_)) return;
  tw::UserDefaults::standard().setObject(tw::Value(std::move(frame)), kFrameKey);
}

void RootWindowController::windowDidLoad() {
  MainWindow* window = mainWindow();
  window->setTitleBarHeight(kTitleBarHeight);
  window->setCentersStandardButtons(true);
  window->setHidesTitle(true);
  setContentViewController(split_);
  window->update();
}

QWidget* RootWindowController::contentHost() { return mainWindow()->contentHost(); }
