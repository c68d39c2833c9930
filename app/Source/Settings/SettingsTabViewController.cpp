/*
 * Switches settings panes with a toolbar of checkable buttons, one per item and all in an
 * exclusive group, above a host widget that holds the selected pane's view. setTabViewItems
 * replaces the items, their child controllers and the buttons, then selects the first item.
 * setSelectedTabViewItemIndex swaps the pane, records its size the first time that label is seen,
 * checks its button and announces the change, then retitles and resizes the window to the recorded
 * size. An accessibility factory presents the toolbar as a tab list and its buttons as page tabs.
 * items_, selected_, shownPane_ and tabViewSizes_ are shared by these steps.
 */
#include "app/Source/Settings/SettingsTabViewController.h"

#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/Source/Extensions/ViewExtensions.h"

namespace {

// Width and height of each tab icon, in pixels.
constexpr int kToolbarIconSize = 32;

// The toolbar is the window's pane switcher: read as a tab list whose tabs are its buttons, the
// shown pane's tab selected.
class SettingsToolbar : public QWidget {
 public:
  using QWidget::QWidget;
};

// A subclass of its own only so the accessibility factory can tell these buttons from other tool
// buttons.
class SettingsTab : public QToolButton {
 public:
  using QToolButton::QToolButton;
};

// Checked is reported as selected, and checkable/checked are cleared, so the button reads as a tab
// rather than a toggle.
class AccessibleSettingsTab : public QAccessibleWidget {
 public:
  explicit AccessibleSettingsTab(SettingsTab* tab) : QAccessibleWidget(tab, QAccessible::PageTab) {
    addControllingSignal(QStringLiteral("toggled(bool)"));
  }
  SettingsTab* tab() const { return static_cast<SettingsTab*>(widget()); }
  QString text(QAccessible::Text t) const override {
    // With no accessible name set, the visible text names the tab.
    if (t == QAccessible::Name && tab()->accessibleName().isEmpty()) return tab()->text();
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.selectable = true;
    s.selected = tab()->isChecked();
    s.checkable = s.checked = false;
    return s;
  }
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& name) override {
    // click() goes through the group's idClicked, so this selects the pane the same way a mouse
    // press does.
    if (name == pressAction() && tab()->isEnabled()) tab()->click();
  }
};

// The key is the class name from the meta-object, and these subclasses add none of their own, so
// they arrive as their Qt base names; dynamic_cast then picks out ours. Null leaves all other
// widgets to Qt's default factories.
QAccessibleInterface* accessibleSettingsTabs(const QString& key, QObject* object) {
  if (key == QLatin1String("QToolButton"))
    if (auto* tab = dynamic_cast<SettingsTab*>(object)) return new AccessibleSettingsTab(tab);
  if (key == QLatin1String("QWidget"))
    if (auto* toolbar = dynamic_cast<SettingsToolbar*>(object))
      return new QAccessibleWidget(toolbar, QAccessible::PageTabList);
  return nullptr;
}

// Tells assistive technologies that the tab is now selected, or no longer.
void tellSelected(QAbstractButton* tab) {
  if (!tab) return;
  QAccessible::State changed;
  // Only the flag that changed is marked; clients read the new value from the interface's state().
  changed.selected = true;
  QAccessibleStateChangeEvent event(tab, changed);
  QAccessible::updateAccessibility(&event);
}

}  // namespace

SettingsTabViewController::SettingsTabViewController() = default;

void SettingsTabViewController::loadView() {
  auto* view = new QWidget;
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // Static, so the factory is installed once per process however many controllers load.
  static const bool accessible = [] {
    QAccessible::installFactory(accessibleSettingsTabs);
    return true;
  }();
  (void)accessible;
  auto* toolbar = new SettingsToolbar(view);
  toolbar->setObjectName("SettingsToolbar");
  toolbar->setAutoFillBackground(true);
  QPalette palette = toolbar->palette();
  // A little darker than the window, so the toolbar stands apart from the pane.
  palette.setColor(QPalette::Window, palette.color(QPalette::Window).darker(106));
  toolbar->setPalette(palette);
  auto* row = new QHBoxLayout(toolbar);
  row->setContentsMargins(8, 4, 8, 4);
  row->setSpacing(2);
  // The stretch is added before any button, and each button is inserted at its index ahead of it,
  // so the buttons sit on the left.
  row->addStretch(1);
  layout->addWidget(toolbar);
  toolbar_ = toolbar;

  auto* line = new QFrame(view);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  layout->addWidget(line);

  auto* host = new QWidget(view);
  auto* hostLayout = new QVBoxLayout(host);
  hostLayout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(host, 1);
  paneHost_ = host;

  buttons_ = new QButtonGroup(view);
  buttons_->setExclusive(true);
  QObject::connect(buttons_, &QButtonGroup::idClicked, view, [this](int index) {
    // The id is the item index; clicking the tab already shown does nothing.
    if (index != selected_) setSelectedTabViewItemIndex(index);
  });
  // The keys of any tab view: Ctrl+Tab and Ctrl+Shift+Tab step through the tabs, round.
  for (const auto& [keys, step] : {std::pair{QKeySequence(QKeySequence::NextChild), 1},
                                   std::pair{QKeySequence(QKeySequence::PreviousChild), -1}}) {
    auto* shortcut = new QShortcut(keys, view);
    shortcut->setContext(Qt::WindowShortcut);
    const int by = step;
    QObject::connect(shortcut, &QShortcut::activated, view, [this, by] {
      const int count = static_cast<int>(items_.size());
      // Wraps both ways. Example: 3 items, selected 0, step -1 gives ((-1 % 3) + 3) % 3 = 2.
      if (count > 0) setSelectedTabViewItemIndex(((selected_ + by) % count + count) % count);
    });
  }
  setView(view);
}

void SettingsTabViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  setTabStyle(kToolbarTabStyle);
  setTransitionOptions(kNoTransition);
}

void SettingsTabViewController::setTabViewItems(
    std::vector<std::shared_ptr<SettingsTabViewItem>> items) {
  // Forces loadView so the toolbar, host and group exist before use.
  view();
  if (shownPane_) {
    shownPane_->hide();
    // Detached from the host so it is no longer its child once the items change.
    shownPane_->setParent(nullptr);
  }
  shownPane_ = nullptr;
  // Iterates a copy because removing a child changes the list.
  for (const auto& child : std::vector(childViewControllers()))
    child->removeFromParentViewController();
  items_ = std::move(items);
  // Cleared so no old button is treated as the previous tab.
  selected_ = -1;
  for (const auto& item : items_)
    if (item->viewController) addChildViewController(item->viewController);
  rebuildToolbar();
  if (!items_.empty()) setSelectedTabViewItemIndex(0);
}

void SettingsTabViewController::rebuildToolbar() {
  auto* row = static_cast<QHBoxLayout*>(toolbar_->layout());
  // buttons() returns a copy, so removing while looping is fine.
  for (QAbstractButton* button : buttons_->buttons()) {
    buttons_->removeButton(button);
    delete button;
  }
  for (std::size_t n = 0; n < items_.size(); ++n) {
    auto* button = new SettingsTab(toolbar_);
    button->setText(QString::fromStdString(items_[n]->label));
    button->setIcon(items_[n]->image);
    button->setIconSize(QSize(kToolbarIconSize, kToolbarIconSize));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setCheckable(true);
    // One pane at a time.
    button->setAutoExclusive(true);
    button->setAutoRaise(true);
    button->setMinimumWidth(72);
    // The group id ties the button to its item's index.
    buttons_->addButton(button, static_cast<int>(n));
    row->insertWidget(static_cast<int>(n), button);
  }
}

QToolButton* SettingsTabViewController::toolbarButton(int index) const {
  return buttons_ ? qobject_cast<QToolButton*>(buttons_->button(index)) : nullptr;
}

void SettingsTabViewController::setSelectedTabViewItemIndex(int index) {
  // Out-of-range indices, -1 included, are ignored.
  if (index < 0 || index >= static_cast<int>(items_.size())) return;
  const auto item = items_[index];
  // Measured before the pane enters the host's layout.
  tabViewWillSelectTabViewItem(item);
  if (shownPane_) {
    shownPane_->hide();
    paneHost_->layout()->removeWidget(shownPane_);
  }
  QWidget* pane = item->viewController ? item->viewController->view() : nullptr;
  if (pane) {
    paneHost_->layout()->addWidget(pane);
    pane->show();
  }
  shownPane_ = pane;
  focusFirstControl();
  // Read before selected_ changes; for -1 the lookup yields null.
  QAbstractButton* was = toolbarButton(selected_);
  selected_ = index;
  // Checking the new button unchecks the old through exclusivity; tellSelected ignores a null old
  // button.
  if (QAbstractButton* button = toolbarButton(index); button && button != was) {
    button->setChecked(true);
    tellSelected(was);
    tellSelected(button);
  }
  tabViewDidSelectTabViewItem(item);
}

void SettingsTabViewController::viewDidAppear() {
  ViewController::viewDidAppear();
  focusFirstControl();
}

void SettingsTabViewController::focusFirstControl() {
  QWidget* pane = shownPane_;
  if (!pane) return;
  for (QWidget* w = pane->nextInFocusChain(); w && pane->isAncestorOf(w);
       w = w->nextInFocusChain()) {
    // Walks the focus chain from the pane until it leaves the pane, taking the first enabled
    // widget that accepts Tab focus.
    if (w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
      w->setFocus(Qt::TabFocusReason);
      return;
    }
  }
}

void SettingsTabViewController::tabViewWillSelectTabViewItem(
    const std::shared_ptr<SettingsTabViewItem>& item) {
  // Measured once per label: later changes in a pane's size are not seen, and panes with the same
  // label share one size.
  if (!item || tabViewSizes_.count(item->label)) return;
  QWidget* pane = item->viewController ? item->viewController->view() : nullptr;
  if (!pane) return;
  tabViewSizes_.emplace(item->label, fittingSize(pane));
}

QSize SettingsTabViewController::fittingSize(QWidget* view) {
  if (!view) return {};
  // Takes the larger of each dimension. Example: hint 300×200 and minimum 320×150 give 320×200.
  return view->sizeHint().expandedTo(view->minimumSizeHint()).expandedTo(view->minimumSize());
}

void SettingsTabViewController::tabViewDidSelectTabViewItem(
    const std::shared_ptr<SettingsTabViewItem>& item) {
  if (!item) return;
  if (QWidget* window = hostWindow()) window->setWindowTitle(QString::fromStdString(item->label));
  resizeWindowToFit(item);
}

QWidget* SettingsTabViewController::hostWindow() {
  QWidget* own = isViewLoaded() ? view() : nullptr;
  // A view that is not yet inside a window has no window to retitle or resize.
  if (!own || !own->parentWidget()) return nullptr;
  return own->window();
}

QSize SettingsTabViewController::frameSizeForContentSize(QSize contentSize) {
  view();
  // The height of everything above the host. Example: view hint 260 and host hint 200 give 60,
  // added to the pane's height.
  const int chrome = view()->sizeHint().height() - paneHost_->sizeHint().height();
  return QSize(contentSize.width(), contentSize.height() + std::max(chrome, 0));
}

void SettingsTabViewController::resizeWindowToFit(
    const std::shared_ptr<SettingsTabViewItem>& item) {
  if (!item) return;
  const auto size = tabViewSizes_.find(item->label);
  if (size == tabViewSizes_.end()) return;
  QWidget* window = hostWindow();
  if (!window) return;
  const QSize frame = frameSizeForContentSize(size->second);
  // Screen coordinates point down here: keeping x and y keeps the left and top edges, so the
  // window grows or shrinks at its bottom and right.
  // Fixed there: the window is a fixed-size dialog whose panes alone size it.
  tw::app::setFixedFrame(window, QRect(window->geometry().topLeft(), frame), kResizeDuration);
}
