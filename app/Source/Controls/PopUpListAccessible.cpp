/*
 * Installs, once, an accessibility factory that replaces Qt's interfaces for non-editable combo
 * boxes and their popup list views. The combo box reports its current choice as its Value and its
 * list as its only child, and either of its actions opens the popup. The list has children only
 * while its view is visible and has a model. It creates an item element for each row on demand and
 * caches the registered id in items_, keyed by row. Each item holds a guarded view pointer and a
 * persistent index, so it reports itself invalid once the view or its row is gone.
 */
#include "app/Source/Controls/PopUpListAccessible.h"

#include <QAccessibleWidget>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QListView>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QWindow>
#include <map>

namespace {

// One choice of the list, for as long as its row is in the model.
class AccessiblePopUpItem : public QAccessibleInterface {
 public:
  AccessiblePopUpItem(QListView* view, const QModelIndex& index) : view_(view), index_(index) {}
  bool isValid() const override { return view_ && index_.isValid(); }
  // No QObject of its own; the item is reached only through the list's child().
  QObject* object() const override { return nullptr; }
  QWindow* window() const override {
    return view_ && view_->window() ? view_->window()->windowHandle() : nullptr;
  }
  QAccessibleInterface* parent() const override {
    return view_ ? QAccessible::queryAccessibleInterface(view_.data()) : nullptr;
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QString text(QAccessible::Text t) const override {
    if (!isValid() || t != QAccessible::Name) return {};
    const QString spoken = index_.data(Qt::AccessibleTextRole).toString();
    // Prefers AccessibleTextRole and falls back to DisplayRole when that is empty; for example, a
    // row showing Red with no spoken text is named Red.
    return spoken.isEmpty() ? index_.data(Qt::DisplayRole).toString() : spoken;
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!isValid() || !view_->isVisible()) return {};
    // visualRect is in viewport coordinates, and adding the viewport's global origin gives screen
    // coordinates: a rect at (0,20) in a viewport at (300,400) becomes (300,420).
    return view_->visualRect(index_).translated(view_->viewport()->mapToGlobal(QPoint(0, 0)));
  }
  QAccessible::Role role() const override { return QAccessible::ListItem; }
  QAccessible::State state() const override {
    QAccessible::State s;
    // A dead item or a hidden list reports only invisible.
    if (!isValid() || !view_->isVisible()) {
      s.invisible = true;
      return s;
    }
    s.selectable = true;
    s.focusable = true;
    s.selected = view_->selectionModel() && view_->selectionModel()->isSelected(index_);
    s.focused = view_->hasFocus() && view_->currentIndex() == QModelIndex(index_);
    if (!(index_.flags() & Qt::ItemIsEnabled)) s.disabled = true;
    return s;
  }
  int row() const { return index_.row(); }
  bool isFor(const QListView* view) const {
    // Also requires the index's model to still be the view's model, so a cached item stops
    // matching after the combo box changes model.
    return view_ == view && index_.isValid() && index_.model() == view->model();
  }

 private:
  QPointer<QListView> view_;
  // Follows its row when rows move and becomes invalid when the row is removed; child() relies on
  // this to detect stale items.
  QPersistentModelIndex index_;
};

// The list: its items while it is shown, none while it is hidden.
class AccessiblePopUpList : public QAccessibleWidget {
 public:
  explicit AccessiblePopUpList(QListView* view) : QAccessibleWidget(view, QAccessible::List) {}
  // Unregisters and deletes each cached item still held by id.
  ~AccessiblePopUpList() override {
    for (const auto& [row, id] : items_) QAccessible::deleteAccessibleInterface(id);
  }
  QListView* view() const { return static_cast<QListView*>(widget()); }
  bool shown() const { return view()->isVisible() && view()->model(); }

  int childCount() const override {
    // Counts the rows under the view's root index; a hidden list has no children.
    return shown() ? view()->model()->rowCount(view()->rootIndex()) : 0;
  }
  QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= childCount()) return nullptr;
    if (auto found = items_.find(index); found != items_.end()) {
      // accessibleInterface returns null for an id no longer registered, and that case falls
      // through to deletion and replacement.
      auto* item =
          static_cast<AccessiblePopUpItem*>(QAccessible::accessibleInterface(found->second));
      // A row moved or removed since: its element goes, a new one stands for the row.
      if (item && item->isFor(view()) && item->row() == index) return item;
      QAccessible::deleteAccessibleInterface(found->second);
      items_.erase(found);
    }
    // The index uses the view's model column under its root, as the view shows it. Registering
    // hands the item to Qt's accessibility cache until deleteAccessibleInterface.
    auto* item = new AccessiblePopUpItem(
        view(), view()->model()->index(index, view()->modelColumn(), view()->rootIndex()));
    items_[index] = QAccessible::registerAccessibleInterface(item);
    return item;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    for (const auto& [row, id] : items_)
      if (QAccessible::accessibleInterface(id) == child) return row < childCount() ? row : -1;
    return -1;
  }

 private:
  // Mutable because the const child() fills and prunes the cache.
  mutable std::map<int, QAccessible::Id> items_;
};

// A combo box, named by its label (its accessible name) whatever choice it shows; the choice is
// its value, and its list its one child.
class AccessiblePopUp : public QAccessibleWidget {
 public:
  explicit AccessiblePopUp(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}
  QComboBox* box() const { return static_cast<QComboBox*>(widget()); }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return box()->currentText();
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.expandable = true;
    // Expanded exactly while the popup list is visible.
    s.expanded = box()->view() && box()->view()->isVisible();
    s.hasPopup = true;
    return s;
  }
  int childCount() const override { return box()->view() ? 1 : 0; }
  QAccessibleInterface* child(int index) const override {
    return index == 0 && box()->view() ? QAccessible::queryAccessibleInterface(box()->view())
                                       : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return child && box()->view() && child->object() == box()->view() ? 0 : -1;
  }
  QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
  // Any action name opens the popup; a disabled box ignores it.
  void doAction(const QString&) override {
    if (box()->isEnabled()) box()->showPopup();
  }
};

QAccessibleInterface* makeInterface(const QString& key, QObject* object) {
  // An editable combo box gets nothing here and keeps the interface the other factories or Qt give
  // it.
  if (key == QLatin1String("QComboBox"))
    if (auto* box = qobject_cast<QComboBox*>(object); box && !box->isEditable())
      return new AccessiblePopUp(box);
  // A combo box's own list (a private class of Qt's, known by its class name).
  if (key == QLatin1String("QComboBoxListView"))
    if (auto* view = qobject_cast<QListView*>(object)) return new AccessiblePopUpList(view);
  // Returning null leaves every other class to the other factories and to Qt's own interfaces.
  return nullptr;
}

}  // namespace

void PopUpListAccessible::install() {
  // The static local's initialiser runs only on the first call, so repeated install() calls add
  // the factory once.
  static const bool installed = [] {
    QAccessible::installFactory(makeInterface);
    return true;
  }();
  (void)installed;
}
