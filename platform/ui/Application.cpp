#include "platform/ui/Application.h"

#include <QAccessibleObject>
#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <string>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Exception.h"
#include "platform/ui/QtMainLoopDriver.h"

namespace tw::ui {

namespace {

void requireMain(const char* what) {
  if (!isMainThread())
    raise(NSInternalInconsistencyException,
          std::string(what) + " must be called on the main thread");
}

// Return and Enter press the focused button: the key a person expects after tabbing to a button.
class ReturnPressesButton : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
        (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
      return false;
    auto* button = qobject_cast<QAbstractButton*>(object);
    // A toggle (a day, a tab, a switch) keeps Space, as a check box does: Return stays the
    // window's own, so Return in a popover of toggles ends it rather than flipping one.
    if (!button || (!qobject_cast<QPushButton*>(button) && !qobject_cast<QToolButton*>(button)) ||
        button->isCheckable() || button->property(Application::kLeavesReturnToWindow).toBool() ||
        !button->hasFocus() || !button->isEnabled() || !button->isVisible())
      return false;
    if (!key->isAutoRepeat()) button->click();
    return true;
  }
};

// Assistive technologies find the application's windows but no popups among them; an open menu
// (a title bar's, a pop-up button's list) is one, and is listed after the windows while it is
// open. Its own parent is the application already.
class AccessibleApplication : public QAccessibleApplication {
 public:
  int childCount() const override {
    return QAccessibleApplication::childCount() + static_cast<int>(openMenus().size());
  }
  QAccessibleInterface* child(int index) const override {
    const int windows = QAccessibleApplication::childCount();
    if (index < windows) return QAccessibleApplication::child(index);
    const QList<QMenu*> menus = openMenus();
    return index - windows < menus.size()
               ? QAccessible::queryAccessibleInterface(menus[index - windows])
               : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (auto* menu = child ? qobject_cast<QMenu*>(child->object()) : nullptr)
      if (const auto at = openMenus().indexOf(menu); at >= 0)
        return QAccessibleApplication::childCount() + static_cast<int>(at);
    return QAccessibleApplication::indexOfChild(child);
  }

 private:
  static QList<QMenu*> openMenus() {
    QList<QMenu*> menus;
    for (QWidget* window : QApplication::topLevelWidgets())
      if (auto* menu = qobject_cast<QMenu*>(window); menu && menu->isVisible()) menus << menu;
    return menus;
  }
};

QAccessibleInterface* accessibleApplication(const QString& key, QObject* object) {
  if (key == QLatin1String("QApplication") && object == QCoreApplication::instance())
    return new AccessibleApplication;
  return nullptr;
}

}  // namespace

void Application::ensure() {
  static int argc = 1;
  static char name[] = "Tickwell";
  static char* argv[] = {name, nullptr};
  ensure(argc, argv);
}

void Application::ensure(int& argc, char** argv) {
  requireMain("tw::ui::Application::ensure");
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) {
    // Never destroyed: windows, timers and queued work may refer to it until exit.
    app = new QApplication(argc, argv);
    // Qt's raster engine cuts every translucent or shaded fill taller than about a hundred rows
    // (the split view's divider, a scroll bar's groove, a gradient) into slices for Qt's shared
    // thread pool, one thread a core: eight threads started at the first frame, kept for half a
    // minute and all woken on each such paint, for fills of a few thousand pixels. One serves.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
  } else if (!qobject_cast<QApplication*>(app)) {
    raise(NSInternalInconsistencyException,
          "tw::ui::Application needs a QApplication, found a Qt application without widgets");
  }
  static const bool accessible = [] {
    QAccessible::installFactory(accessibleApplication);
    return true;
  }();
  (void)accessible;
  QtMainLoopDriver::install();
  static const char* const kFilterName = "tw_returnPressesButton";
  if (!app->findChild<ReturnPressesButton*>(kFilterName, Qt::FindDirectChildrenOnly)) {
    // Owned by the application, which is never destroyed.
    auto* filter = new ReturnPressesButton(app);
    filter->setObjectName(kFilterName);
    app->installEventFilter(filter);
  }
}

bool Application::runEventsUntil(const std::function<bool()>& done, double timeoutSeconds) {
  requireMain("tw::ui::Application::runEventsUntil");
  ensure();
  if (done()) return true;
  const auto ms = static_cast<qint64>(timeoutSeconds * 1000.0);
  QDeadlineTimer deadline(ms < 0 ? 0 : ms);
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(2);
  bool reached = false;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    reached = done();
    if (reached || deadline.hasExpired()) loop.quit();
  });
  poll.start();
  loop.exec();
  return reached || done();
}

}  // namespace tw::ui
