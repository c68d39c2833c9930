/*
 * Builds the settings window around a SettingsTabViewController. initWithViewControllers rejects
 * an empty list, then setUp wraps each pane in a tab item, taking its title and image when it
 * provides them. setUp also installs the tab controller as content and fixes the window to the
 * first pane's size plus the toolbar. loadWindow makes the window, lets Escape close it, and
 * presents it to assistive technologies as a dialog named Settings. showWindow centres the window
 * on its screen only while it is hidden.
 */
#include "app/Source/Settings/SettingsWindowController.h"

#include <QAccessibleWidget>
#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>

#include "app/Source/Settings/ToolbarItemProvider.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Localization.h"

namespace {

// A window of its own, titled by the pane it shows.
class SettingsWindow : public QWidget {
 public:
  // Custom hints keep the title and close button only.
  SettingsWindow()
      : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                             Qt::WindowCloseButtonHint) {}
};

// Read as the dialog it is, named for what it holds rather than for the pane shown (the pane
// switcher tells that).
class AccessibleSettingsWindow : public QAccessibleWidget {
 public:
  explicit AccessibleSettingsWindow(QWidget* window)
      : QAccessibleWidget(window, QAccessible::Dialog) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return QString::fromStdString(tw::localized("Settings"));
    return QAccessibleWidget::text(t);
  }
};

QAccessibleInterface* accessibleSettingsWindow(const QString& key, QObject* object) {
  if (key == QLatin1String("QWidget"))
    if (auto* window = dynamic_cast<SettingsWindow*>(object))
      return new AccessibleSettingsWindow(window);
  return nullptr;
}

}  // namespace

std::shared_ptr<SettingsWindowController> SettingsWindowController::initWithViewControllers(
    const std::vector<std::shared_ptr<tw::ui::ViewController>>& viewControllers) {
  // initWithWindow passes an empty list, so it always reaches this raise.
  if (viewControllers.empty())
    tw::raise(tw::NSInvalidArgumentException, "`viewControllers` cannot be nil or empty");
  auto controller = std::make_shared<SettingsWindowController>();
  controller->setUp(viewControllers);
  return controller;
}

std::shared_ptr<SettingsWindowController> SettingsWindowController::initWithWindow(QWidget*) {
  return initWithViewControllers({});
}

void SettingsWindowController::setUp(
    const std::vector<std::shared_ptr<tw::ui::ViewController>>& viewControllers) {
  // front() is reached only with a non-empty list; the first pane is measured before
  // setTabViewItems places it in the host.
  const auto& first = viewControllers.front();
  if (QWidget* view = first ? first->view() : nullptr)
    firstContentSize_ = SettingsTabViewController::fittingSize(view);
  QWidget* window = this->window();

  tabs_ = std::make_shared<SettingsTabViewController>();
  std::vector<std::shared_ptr<SettingsTabViewItem>> items;
  for (const auto& pane : viewControllers) {
    auto item = std::make_shared<SettingsTabViewItem>();
    // A pane that does not provide toolbar items gets an empty label and no image.
    if (const auto* provider = dynamic_cast<const ToolbarItemProvider*>(pane.get())) {
      item->identifier = provider->toolbarItemTitle();
      item->label = provider->toolbarItemTitle();
      item->image = provider->toolbarItemImage();
    }
    item->viewController = pane;
    items.push_back(std::move(item));
  }
  tabs_->setTabViewItems(std::move(items));

  window->setWindowTitle(QString::fromStdString(tw::localized("Preferences...")));
  setContentViewController(tabs_);
  // The first pane was selected before its view had a window to retitle.
  const int selected = tabs_->selectedTabViewItemIndex();
  if (selected >= 0 && selected < static_cast<int>(tabs_->tabViewItems().size()))
    window->setWindowTitle(QString::fromStdString(tabs_->tabViewItems()[selected]->label));
  // The first pane's size plus the toolbar chrome; later panes resize it through the tab
  // controller.
  window->setFixedSize(tabs_->frameSizeForContentSize(firstContentSize_));
}

QWidget* SettingsWindowController::loadWindow() {
  static const bool accessible = [] {
    QAccessible::installFactory(accessibleSettingsWindow);
    return true;
  }();
  (void)accessible;
  // Titled and closable: no minimise or maximise button.
  auto* window = new SettingsWindow;
  window->setObjectName("SettingsWindow");
  // Escape closes it, as it closes the application's dialogs.
  auto* close = new QShortcut(QKeySequence::Cancel, window);
  QObject::connect(close, &QShortcut::activated, window, &QWidget::close);
  return window;
}

void SettingsWindowController::showWindow(QObject* sender) {
  QWidget* window = this->window();
  if (!window->isVisible()) {
    // Falls back to the primary screen when the window has none yet.
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (screen) {
      QRect frame = window->frameGeometry();
      // Centred only when hidden, so a window that is already shown stays where it is.
      frame.moveCenter(screen->availableGeometry().center());
      window->move(frame.topLeft());
    }
  }
  // Showing raises and activates the window, ahead of the application's other windows.
  WindowController::showWindow(sender);
}
