// Every screen a person meets, at the main window's minimum size, default size and maximised on a
// 1600x1000 screen: no visible text, field or button is cut by its parents or the window or
// drawn in less room than its text needs, no window is larger than the screen (and a popover
// stands whole on it), and two layout passes in a row move nothing. Runs the real application
// with sample data in private XDG folders on Qt's offscreen platform.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QScreen>
#include <QToolButton>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/Source/Application/AppDelegate.h"
#include "app/Source/Application/Interfaces.h"
#include "app/Source/Controls/ElidingLabel.h"
#include "app/Source/TimingDisplay/TimingDisplayView.h"
#include "app/tests/SampleData.h"
#include "app/tests/ScreenTour.h"
#include "platform/foundation/Dispatch.h"
#include "platform/testsupport/TestSupport.h"
#include "platform/ui/SharedApplication.h"
#include "platform/ui/testsupport/UiTestSupport.h"

namespace {

using tw::app::sample::Screen;

std::string describe(const QWidget* w) {
  std::string name = w->metaObject()->className();
  if (!w->objectName().isEmpty()) name += "#" + w->objectName().toStdString();
  if (auto* label = qobject_cast<const QLabel*>(w))
    name += " \"" + label->text().toStdString() + "\"";
  if (auto* button = qobject_cast<const QAbstractButton*>(w))
    name += " \"" + button->text().toStdString() + "\"";
  return name;
}

bool shown(const QWidget* w) {
  for (const QWidget* p = w; p; p = p->isWindow() ? nullptr : p->parentWidget()) {
    if (!p->isVisible()) return false;
    if (auto* e = qobject_cast<QGraphicsOpacityEffect*>(p->graphicsEffect());
        e && e->isEnabled() && e->opacity() <= 0.01)
      return false;
  }
  return true;
}

// The part of `w` its ancestors let show; `scrolled` tells whether a scroll area's viewport
// cut it (scrolling shows the rest, so that cut is allowed).
QRect visiblePart(const QWidget* w, bool* scrolled) {
  QRect visible = w->rect();
  *scrolled = false;
  QPoint offset(0, 0);
  for (const QWidget* child = w; !child->isWindow(); child = child->parentWidget()) {
    offset += child->pos();
    const QWidget* parent = child->parentWidget();
    const QRect inParent = visible.translated(offset) & parent->rect();
    const QRect kept = inParent.translated(-offset);
    if (kept != visible && qobject_cast<const QAbstractScrollArea*>(parent->parentWidget()) &&
        parent->objectName() == "qt_scrollarea_viewport")
      *scrolled = true;
    visible = kept;
  }
  return visible;
}

// The room the widget's text (or painting) needs, or an empty size when it has none to check.
QSize needed(const QWidget* w) {
  const QFontMetrics fm = w->fontMetrics();
  if (auto* segment = dynamic_cast<const TimingDisplaySegment*>(w)) {
    const QSizeF size = segment->naturalSize();
    return QSize(static_cast<int>(size.width()), static_cast<int>(size.height()));
  }
  if (auto* label = qobject_cast<const QLabel*>(w)) {
    if (!label->pixmap().isNull()) return label->pixmap().deviceIndependentSize().toSize();
    if (label->text().isEmpty()) return {};
    const int height = fm.height();
    if (dynamic_cast<const ElidingLabel*>(w)) return {1, height};
    if (label->wordWrap())
      return {1, label->heightForWidth(label->width()) - label->contentsMargins().top() -
                     label->contentsMargins().bottom()};
    if (label->textFormat() == Qt::RichText) return label->sizeHint() - QSize(2, 2);
    return {fm.horizontalAdvance(label->text()), height};
  }
  if (auto* button = qobject_cast<const QAbstractButton*>(w)) {
    QString text = button->text();
    text.remove('&');
    if (text.isEmpty()) return {};
    const int icon = button->icon().isNull() ? 0 : button->iconSize().width();
    if (auto* tool = qobject_cast<const QToolButton*>(w);
        tool && tool->toolButtonStyle() == Qt::ToolButtonTextUnderIcon)
      return {std::max(fm.horizontalAdvance(text), icon), fm.height() + icon};
    return {fm.horizontalAdvance(text) + (icon ? icon + 4 : 0), fm.height()};
  }
  if (qobject_cast<const QLineEdit*>(w)) return {1, fm.height()};
  if (auto* combo = qobject_cast<const QComboBox*>(w))
    return {fm.horizontalAdvance(combo->currentText()), fm.height()};
  return {};
}

std::map<const QWidget*, QRect> geometries(const std::vector<QWidget*>& roots) {
  std::map<const QWidget*, QRect> result;
  for (QWidget* root : roots) {
    if (!root) continue;
    result[root] = root->geometry();
    for (QWidget* w : root->findChildren<QWidget*>())
      if (w->isVisible()) result[w] = w->geometry();
  }
  return result;
}

void layoutPass(const std::vector<QWidget*>& roots) {
  for (QWidget* root : roots) {
    if (!root) continue;
    if (root->layout()) root->layout()->invalidate();
    for (QWidget* w : root->findChildren<QWidget*>())
      if (w->layout()) w->layout()->invalidate();
  }
  QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  tw::app::sample::settleScreens(0.05);
}

// What is wrong with the screen, one line per fault.
std::vector<std::string> faults(const Screen& screen) {
  std::vector<std::string> found;
  const auto fault = [&](const std::string& what) { found.push_back(screen.name + ": " + what); };
  const QRect area = screen.window->screen()->availableGeometry();
  for (QWidget* window : {screen.window, screen.popup}) {
    if (!window) continue;
    if (window->width() > area.width() || window->height() > area.height())
      fault(describe(window) + " is larger than the screen");
  }
  if (screen.popup && !area.contains(screen.popup->geometry()))
    fault("the popover does not stand whole on the screen");
  for (QWidget* window : {screen.window, screen.popup}) {
    if (!window) continue;
    for (QWidget* w : window->findChildren<QWidget*>()) {
      if (!shown(w) || w->window() != window) continue;
      const QSize need = needed(w);
      if (need.isEmpty()) continue;
      bool scrolled = false;
      const QRect visible = visiblePart(w, &scrolled);
      if (visible != w->rect() && !scrolled)
        fault(describe(w) + " is cut by its parents or the window");
      const QRect room = qobject_cast<QLabel*>(w) ? w->contentsRect() : w->rect();
      if (need.width() > room.width() + 1 || need.height() > room.height() + 1)
        fault(describe(w) + " needs " + std::to_string(need.width()) + "x" +
              std::to_string(need.height()) + " but has " + std::to_string(room.width()) + "x" +
              std::to_string(room.height()));
    }
  }
  // A pass may land on a tick that changes a text's width: a fault that persists is not that.
  const std::vector<QWidget*> roots{screen.window, screen.popup};
  for (int attempt = 0; attempt < 3; ++attempt) {
    layoutPass(roots);
    const auto first = geometries(roots);
    layoutPass(roots);
    const auto second = geometries(roots);
    if (first == second) break;
    if (attempt < 2) continue;
    for (const auto& [w, rect] : second)
      if (auto it = first.find(w); it != first.end() && it->second != rect)
        fault(describe(w) + " moved between two layout passes");
  }
  return found;
}

class ScreenLayoutTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A desktop-sized screen, unless the run chose a platform of its own.
    const char* platform = getenv("QT_QPA_PLATFORM");
    if (!QApplication::instance() && (!platform || std::string(platform) == "offscreen")) {
      static const std::string config = (tw::test::privateRoot() / "screen.json").string();
      std::ofstream(config) << R"({"screens": [{"name": "S", "x": 0, "y": 0, "width": 1600,)"
                            << R"( "height": 1000, "logicalDpi": 96, "logicalBaseDpi": 96,)"
                            << R"( "dpr": 1}]})";
      setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
    }
    tw::ui::test::application();
  }
  tw::test::ScopedXdg xdg_;
};

// The tour closes windows whose actions list outlives its table (Qt deletes the table with the
// window): only the address sanitizer (the asan preset, which CI runs) sees a list that reaches
// its table without the guarded pointer; the default build passes either way.
TEST_F(ScreenLayoutTest, EveryScreenFitsItsWindowAtEverySizeAndHoldsStill) {
  tw::app::registerInterfaces();
  auto delegate = std::make_shared<AppDelegate>();
  auto& app = tw::ui::SharedApplication::shared();
  app.launchWithoutLoop(delegate);
  tw::RunLoop::main().drain();
  tw::app::sample::insertShowcase();
  tw::app::sample::insertSampleActions();
  ASSERT_GE(QApplication::primaryScreen()->availableGeometry().width(), 1600);

  std::vector<std::string> found;
  std::vector<std::string> visited;
  tw::app::sample::tourScreens(delegate, [&](const Screen& screen) {
    visited.push_back(screen.name);
    if (screen.name.rfind("popover-", 0) == 0 && !screen.popup)
      found.push_back(screen.name + ": no popover opened");
    for (auto& f : faults(screen)) found.push_back(std::move(f));
  });
  const auto count = [&](const std::string& prefix) {
    return std::count_if(visited.begin(), visited.end(),
                         [&](const std::string& name) { return name.rfind(prefix, 0) == 0; });
  };
  // Three modes and the folded list at three sizes, and a 300-character title at the extremes.
  EXPECT_EQ(count("main-"), 14);
  EXPECT_EQ(count("popover-"), 6);
  EXPECT_GE(count("editor-"), 8);
  EXPECT_EQ(count("settings-"), 3);
  std::string report;
  for (const auto& f : found) report += f + "\n";
  EXPECT_TRUE(found.empty()) << report;
  app.terminateWithoutAsking(0);
  app.resetForTesting();
}

}  // namespace
