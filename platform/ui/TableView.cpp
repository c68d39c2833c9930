/*
 * A scrolling list whose rows are widgets: only the rows in the viewport (plus a margin of ready
 * rows once it has scrolled) have live row views, asked of the source and kept in live_ by row
 * index. Rows that leave that range are retired; their row and cell views go into per-identifier
 * queues, and makeView hands them out again. Inserting, removing and moving rows renumber live_
 * and then lay the rows out again, optionally animating the frames, with a pixmap ghost for a
 * removed row. Selection, keys, context menus, drags and drops are routed to the source. A factory
 * installed once makes assistive technologies see the table as a list of all of its rows.
 */
#include "platform/ui/TableView.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDrag>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <algorithm>

#include "platform/ui/AccessibleParts.h"
#include "platform/ui/Animation.h"
#include "platform/ui/LayerStyle.h"

namespace tw::ui {

namespace {
// Identifier given to the default row views that makeRowView builds, so retired plain rows share
// one reuse queue and are picked up again before a new one is made.
constexpr const char* kPlainRowIdentifier = "TableRowView";
}

TableRowView::TableRowView(QWidget* parent) : TableReusableView(parent) {
  // The row paints nothing beneath its drawing, and drawBackground draws nothing by default, so an
  // unselected row shows the viewport through it.
  setAttribute(Qt::WA_TranslucentBackground);
}

void TableRowView::setSelected(bool selected) {
  // Both setters return early on an unchanged value, so layoutRows can set the state of every row
  // on every pass without repainting each row.
  if (selected_ == selected) return;
  selected_ = selected;
  update();
}

void TableRowView::setShowsFocusRing(bool shows) {
  if (focusRing_ == shows) return;
  focusRing_ = shows;
  update();
}

void TableRowView::setCellView(TableCellView* cell) {
  if (cell_ == cell) return;
  // The old cell is only hidden, and only while this row is still its parent; retireRow and
  // accessibleTextOfRow then reparent it to the viewport and queue it for reuse.
  if (cell_ && cell_->parent() == this) cell_->hide();
  cell_ = cell;
  if (cell_) {
    cell_->setParent(this);
    // The cell always fills the row, so the row's geometry has to be set before the cell is
    // attached; layoutRows does this for a new row.
    cell_->setGeometry(rect());
    cell_->show();
  }
}

// Hooks for row subclasses; the default background draws nothing.
void TableRowView::drawBackground(QPainter&, const QRect&) {}

void TableRowView::drawSelection(QPainter& painter, const QRect& dirty) {
  painter.fillRect(dirty, palette().highlight());
}

void TableRowView::drawSeparator(QPainter& painter, const QRect&) {
  // A one-pixel line in the palette's mid colour, across the full width along the bottom edge.
  painter.fillRect(QRect(0, height() - 1, width(), 1), palette().mid());
}

void TableRowView::paintEvent(QPaintEvent* event) {
  // Layers are painted in order: background, selection, separator, and the focus ring on top.
  QPainter painter(this);
  drawBackground(painter, event->rect());
  if (selected_) drawSelection(painter, event->rect());
  drawSeparator(painter, event->rect());
  if (focusRing_) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Highlight).lighter(150), 2.0));
    painter.setBrush(Qt::NoBrush);
    // The 2-pixel pen is centred on the path, so an inset of 1.5 keeps the whole stroke inside the
    // row: for a 100×24 row the ring's rectangle is 97×21 at (1.5, 1.5).
    painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 4, 4);
  }
}

void TableRowView::resizeEvent(QResizeEvent*) {
  // Keeps the cell filling the row when the row is resized by layout or animation.
  if (cell_) cell_->setGeometry(rect());
}

QPixmap TableViewSource::draggingImage(TableView& table, int row) {
  // A row without a live view gives a null pixmap, and startDrag then sets no drag image.
  if (auto* view = table.rowViewAtRow(row)) return view->grab();
  return {};
}

namespace {

// Only what is shown is read out: a hidden child, an empty label or a scroll bar the table does
// not need is left out of the tree.
bool exposed(const QWidget* child) {
  if (child->isWindow() || !child->isVisible() || child->size().isEmpty()) return false;
  // A label counts only when it has non-blank text or a pixmap; any other widget counts whenever
  // it is visible and has a size.
  if (auto* label = qobject_cast<const QLabel*>(child))
    return !label->text().trimmed().isEmpty() || !label->pixmap().isNull();
  return true;
}

QWidgetList exposedChildren(const QWidget* parent) {
  // Looks only at direct children, in their child order, not at deeper descendants.
  QWidgetList children;
  for (QObject* object : parent->children())
    if (auto* child = qobject_cast<QWidget*>(object); child && exposed(child)) children << child;
  return children;
}

// A widget whose accessible children are the exposed ones of `childrenOf` (by default, its own).
class AccessibleShownParts : public AccessibleParts {
 public:
  AccessibleShownParts(QWidget* widget, QAccessible::Role role) : AccessibleParts(widget, role) {}
  // Computed again on each query, so the tree follows widgets as they are shown and hidden.
  QWidgetList parts() const override { return exposedChildren(widget()); }
};

// What a row reads as: the texts its cell shows, in reading order; a label's or a field's spoken
// form, when it has one, rather than what it shows (a field that shows its text cut to its width
// names it whole).
QString shownText(const QWidget* row) {
  QStringList parts;
  // findChildren searches the whole subtree, and isVisibleTo(row) judges visibility relative to
  // the row, so this also reads a row that is hidden itself (see accessibleTextOfRow). For
  // example, a label "Inbox" and a field whose accessible name is "12 unread" give "Inbox, 12
  // unread". Widgets other than labels and fields add nothing.
  for (QWidget* w : row->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(row)) continue;
    QString part;
    if (auto* label = qobject_cast<QLabel*>(w))
      part = label->accessibleName().isEmpty() ? label->text() : label->accessibleName();
    if (auto* field = qobject_cast<QLineEdit*>(w))
      part = field->accessibleName().isEmpty() ? field->text() : field->accessibleName();
    if (!part.trimmed().isEmpty()) parts << part.trimmed();
  }
  return parts.join(QStringLiteral(", "));
}

// A row, named by the texts its cell shows and selected with the table's selection; its parent
// is the table itself.
class AccessibleTableRow : public AccessibleShownParts {
 public:
  explicit AccessibleTableRow(TableRowView* row)
      : AccessibleShownParts(row, QAccessible::ListItem) {}
  QAccessibleInterface* parent() const override {
    // Skips the viewport between row and table, so a row is reported as a direct child of the
    // list; without a TableView ancestor it falls back to the widget's own parent.
    for (QWidget* w = widget()->parentWidget(); w; w = w->parentWidget())
      if (auto* table = dynamic_cast<TableView*>(w))
        return QAccessible::queryAccessibleInterface(table);
    return QAccessibleWidget::parent();
  }
  QString text(QAccessible::Text t) const override {
    // An explicit accessible name on the row wins; otherwise the name is built from the visible
    // texts.
    if (t != QAccessible::Name || !widget()->accessibleName().isEmpty())
      return QAccessibleWidget::text(t);
    return shownText(widget());
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.selectable = true;
    s.selected = static_cast<TableRowView*>(widget())->isSelected();
    // The list's keyboard focus is on its selected row.
    const QWidget* viewport = widget()->parentWidget();
    // A row's parent is the viewport and the viewport's parent is the table, so a row is focused
    // when it is selected and the table holds the focus.
    s.focused =
        s.selected && viewport && viewport->parentWidget() && viewport->parentWidget()->hasFocus();
    // Rows kept ready above and below the viewport are not on the screen.
    if (!onScreen()) s.invisible = s.offscreen = true;
    return s;
  }
  // A row out of view holds nothing that shows.
  QWidgetList parts() const override {
    // Matches the invisible state above: a row in the ready margin reports no children.
    return onScreen() ? AccessibleShownParts::parts() : QWidgetList{};
  }

 private:
  bool onScreen() const {
    const QWidget* viewport = widget()->parentWidget();
    // Rows in the margin are visible widgets placed outside the viewport, so visibility alone
    // cannot tell them apart; the test is intersection with the viewport's rectangle.
    return widget()->isVisible() && viewport && widget()->geometry().intersects(viewport->rect());
  }
};

// A row with no views of its own, out of view beyond the rows kept ready: read as its cell would
// show it, and never as showing.
class AccessibleRowWithoutViews : public QAccessibleInterface {
 public:
  // The table is held weakly, so once it is destroyed every query returns empty; the element also
  // turns invalid once its row is no longer below the table's row count.
  AccessibleRowWithoutViews(TableView* table, int row) : table_(table), row_(row) {}
  bool isValid() const override { return table_ && row_ < table_->numberOfRows(); }
  // The element has no QObject, so the table registers it and keeps its id in accessibleRows_.
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return table_ ? table_->window()->windowHandle() : nullptr; }
  QAccessibleInterface* parent() const override {
    return table_ ? QAccessible::queryAccessibleInterface(table_.data()) : nullptr;
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QString text(QAccessible::Text t) const override {
    // The name is built on request by accessibleTextOfRow, which makes temporary views for the row
    // each time.
    return t == QAccessible::Name && table_ ? table_->accessibleTextOfRow(row_) : QString();
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!table_) return {};
    // rectOfRow is in viewport coordinates: with 24-pixel rows scrolled by 100, row 10 sits at y =
    // 140 in the viewport before being mapped to the screen.
    const QRect frame = table_->rectOfRow(row_);
    return {table_->viewport()->mapToGlobal(frame.topLeft()), frame.size()};
  }
  QAccessible::Role role() const override { return QAccessible::ListItem; }
  QAccessible::State state() const override {
    QAccessible::State s;
    s.selectable = true;
    s.selected = table_ && table_->selectedRow() == row_;
    // Always reported as off screen, since a row without views is never in the viewport.
    s.invisible = s.offscreen = true;
    return s;
  }
  int row() const { return row_; }

 private:
  QPointer<TableView> table_;
  int row_;
};

}  // namespace

// Assistive technologies see a table as a list whose items are all of its rows in their order
// (its viewport is no part of what a person sees), then whatever else it shows (a needed scroll
// bar). A row with live views is read through them; any other through an element of its own,
// kept by the table until its rows change.
class AccessibleTable : public QAccessibleWidget {
 public:
  explicit AccessibleTable(TableView* table) : QAccessibleWidget(table, QAccessible::List) {}
  // Rows come first and then the other exposed children: 50 rows with a needed scroll bar give 51
  // children.
  int childCount() const override {
    return table()->numberOfRows() + static_cast<int>(others().size());
  }
  QAccessibleInterface* child(int index) const override {
    TableView* table = this->table();
    const int rows = table->numberOfRows();
    if (index < 0) return nullptr;
    if (index < rows) {
      // A row with a live view is answered through that view's own interface, which
      // AccessibleTableRow provides.
      if (TableRowView* view = table->rowViewAtRow(index))
        return QAccessible::queryAccessibleInterface(view);
      auto& known = table->accessibleRows_;
      if (auto it = known.find(index); it != known.end())
        return QAccessible::accessibleInterface(it->second);
      // Built once per row index and registered, which hands it to Qt's registry;
      // forgetAccessibleRows deletes it again whenever the indices shift.
      auto* row = new AccessibleRowWithoutViews(table, index);
      known[index] = QAccessible::registerAccessibleInterface(row);
      return row;
    }
    const QWidgetList rest = others();
    // Indices past the rows select among the other children; anything beyond them gives null.
    return index - rows < rest.size() ? QAccessible::queryAccessibleInterface(rest[index - rows])
                                      : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (!child) return -1;
    TableView* table = this->table();
    // An element without views answers with its stored row only when its parent is this table's
    // interface.
    if (auto* row = dynamic_cast<const AccessibleRowWithoutViews*>(child))
      return row->parent() == this ? row->row() : -1;
    auto* widget = qobject_cast<QWidget*>(child->object());
    // Live rows are found by scanning live_, which maps indices to row views.
    for (const auto& [r, view] : table->live_)
      if (view == widget) return r;
    const auto at = others().indexOf(widget);
    // Other children are counted after all the rows, so their indices are offset by the row count.
    return at < 0 ? -1 : table->numberOfRows() + static_cast<int>(at);
  }

 private:
  TableView* table() const { return static_cast<TableView*>(widget()); }
  QWidgetList others() const {
    QWidgetList all = exposedChildren(table());
    // Row views are children of the viewport, so dropping the viewport keeps the rows from
    // appearing twice.
    all.removeAll(table()->viewport());
    return all;
  }
};

namespace {

QAccessibleInterface* accessibleTablePart(const QString& key, QObject* object) {
  // Qt asks factories by class name; the table is matched under its scroll-area class and rows and
  // cells under QWidget, with dynamic_cast picking out this file's classes. Null leaves the widget
  // to other factories.
  if (key == QLatin1String("QAbstractScrollArea"))
    if (auto* table = dynamic_cast<TableView*>(object)) return new AccessibleTable(table);
  if (key == QLatin1String("QWidget")) {
    if (auto* row = dynamic_cast<TableRowView*>(object)) return new AccessibleTableRow(row);
    if (auto* cell = dynamic_cast<TableCellView*>(object))
      return new AccessibleShownParts(cell, QAccessible::Client);
  }
  return nullptr;
}

}  // namespace

TableView::TableView(QWidget* parent) : QAbstractScrollArea(parent) {
  // The static local installs the factory once per process, on the first table that is
  // constructed.
  static const bool accessible = [] {
    QAccessible::installFactory(accessibleTablePart);
    return true;
  }();
  (void)accessible;
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
  setAcceptDrops(true);
  // Drag events arrive at the viewport, so the viewport must accept drops as well as the table.
  viewport()->setAcceptDrops(true);
  // Each arrow step scrolls half a row: 12 pixels for 24-pixel rows.
  verticalScrollBar()->setSingleStep(rowHeight_ / 2);
}

TableView::~TableView() {
  // The row elements registered with Qt are deleted before the table goes away.
  forgetAccessibleRows();
  source_ = nullptr;
  if (rowAnimation_) rowAnimation_->stop();
}

void TableView::setRowHeight(int height) {
  // Clamped to at least 1, since rowAt, layoutRows and dropPoint divide by the row height.
  rowHeight_ = std::max(1, height);
  verticalScrollBar()->setSingleStep(rowHeight_ / 2);
  updateScrollRange();
  layoutRows();
}

void TableView::setRefusesFirstResponder(bool refuses) {
  // A refusing table can still be reached with Tab, but a click does not focus it.
  setFocusPolicy(refuses ? Qt::TabFocus : Qt::StrongFocus);
}

void TableView::updateFocusRing() {
  const bool focused = hasFocus();
  // Only the selected row shows the ring, and only while the table itself has the focus.
  for (const auto& [r, view] : live_) view->setShowsFocusRing(focused && r == selected_);
}

void TableView::chainRowFocus() {
  std::vector<QWidget*> chain;
  for (const auto& [r, view] : live_) {
    QWidget* w = view;
    // A widget's own focus chain runs through its descendants first; stop at the next row.
    while ((w = w->nextInFocusChain()) != view && view->isAncestorOf(w))
      if (w->focusPolicy() & Qt::TabFocus) chain.push_back(w);
  }
  // live_ is ordered by index, so Tab goes from the table (when it takes Tab) through the rows'
  // fields from top to bottom, whatever order the views were created in.
  QWidget* previous = (focusPolicy() & Qt::TabFocus) ? this : nullptr;
  for (QWidget* w : chain) {
    if (previous) QWidget::setTabOrder(previous, w);
    previous = w;
  }
}

int TableView::queuedViewCount() const {
  int count = 0;
  // Counts only queued views that still exist; views deleted while queued leave null pointers
  // behind.
  for (const auto& [id, queue] : queues_)
    for (const auto& view : queue) count += view ? 1 : 0;
  return count;
}

QRect TableView::rectOfRow(int row) const {
  // Gives viewport coordinates: with 24-pixel rows scrolled by 30, row 2 starts at y = 48 − 30 =
  // 18.
  return QRect(0, row * rowHeight_ - verticalScrollBar()->value(), viewport()->width(), rowHeight_);
}

int TableView::rowAt(const QPoint& p) const {
  if (p.y() < 0) return -1;
  // With 24-pixel rows scrolled by 30, a point at y = 10 gives (10 + 30) / 24 = row 1; points
  // above the viewport or below the last row give −1.
  const int row = (p.y() + verticalScrollBar()->value()) / rowHeight_;
  return row < rowCount_ ? row : -1;
}

TableRowView* TableView::rowViewAtRow(int row) const {
  auto it = live_.find(row);
  return it == live_.end() ? nullptr : it->second;
}

TableCellView* TableView::viewAtRow(int row) const {
  auto* rowView = rowViewAtRow(row);
  return rowView ? rowView->cellView() : nullptr;
}

TableReusableView* TableView::makeView(const std::string& identifier) {
  // Unknown identifiers and empty queues give null. The most recently queued view comes back
  // first, after prepareForReuse; views deleted while queued are dropped on the way.
  auto it = queues_.find(identifier);
  if (it == queues_.end()) return nullptr;
  auto& queue = it->second;
  while (!queue.empty()) {
    QPointer<TableReusableView> view = queue.back();
    queue.pop_back();
    if (!view) continue;
    view->prepareForReuse();
    return view;
  }
  return nullptr;
}

void TableView::enqueue(TableReusableView* view) {
  if (!view) return;
  view->hide();
  // Views without an identifier are never reused; they are deleted after the current event.
  if (view->identifier().empty()) {
    view->deleteLater();
    return;
  }
  queues_[view->identifier()].push_back(view);
}

void TableView::retireRow(int row) {
  auto it = live_.find(row);
  if (it == live_.end()) return;
  TableRowView* rowView = it->second;
  // The row leaves live_ before the source hears of it, so during didRemoveRowView rowViewAtRow no
  // longer finds it.
  live_.erase(it);
  if (source_) source_->didRemoveRowView(*this, rowView, row);
  TableCellView* cell = rowView->cellView();
  // The cell is detached and reparented to the viewport, so it can be queued on its own and handed
  // to another row.
  rowView->setCellView(nullptr);
  // Cleared so that a reused row view starts unselected.
  rowView->setSelected(false);
  if (cell) {
    cell->setParent(viewport());
    enqueue(cell);
  }
  enqueue(rowView);
}

void TableView::updateScrollRange() {
  const int content = rowCount_ * rowHeight_;
  verticalScrollBar()->setPageStep(viewport()->height());
  // Ten 24-pixel rows in a 200-pixel viewport give a range of 0 to 40; content shorter than the
  // viewport gives 0 to 0.
  verticalScrollBar()->setRange(0, std::max(0, content - viewport()->height()));
  // The scroll area shows or hides its scroll bar on a later turn (a queued call to itself); taken
  // now, the rows are laid out once at their final width before they are painted, not painted
  // and then laid out and painted again a turn later.
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void TableView::layoutRows() {
  // Any running row animation is snapped to its end first, so the frames below are final.
  finishRowAnimation();
  const int offset = verticalScrollBar()->value();
  // The ready margin is used only after the first scroll, so a table that has never scrolled
  // builds only the rows it shows.
  const int margin = scrolled_ ? margin_ : 0;
  const int first = std::max(0, offset / rowHeight_ - margin);
  // With 24-pixel rows, a scroll of 100, a 200-pixel viewport and a margin of 2: first = 4 − 2 = 2
  // and last = min(count − 1, 12 + 2) = 14. An empty table gives last = −1 and builds nothing.
  const int last = std::min(rowCount_ - 1, (offset + viewport()->height()) / rowHeight_ + margin);
  std::vector<int> gone;
  for (const auto& [row, view] : live_)
    if (row < first || row > last) gone.push_back(row);
  for (int row : gone) retireRow(row);
  for (int row = first; row <= last; ++row) {
    TableRowView* rowView = rowViewAtRow(row);
    if (!rowView) {
      rowView = makeRowView(row);
      live_[row] = rowView;
      // Placed before its cell is attached, because setCellView sizes the cell to the row's
      // current rectangle.
      rowView->setGeometry(rectOfRow(row));
      if (source_) rowView->setCellView(source_->viewForRow(*this, row));
      rowView->show();
    }
    // Every row in range is positioned and marked on every pass, since scrolling and renumbering
    // move rows that stay live.
    rowView->setGeometry(rectOfRow(row));
    rowView->setSelected(row == selected_);
  }
  updateFocusRing();
  chainRowFocus();
  viewport()->update();
}

TableRowView* TableView::makeRowView(int row) {
  // The source may supply its own row view; otherwise a queued plain row is reused, and only
  // failing both is a new one made.
  TableRowView* rowView = source_ ? source_->rowViewForRow(*this, row) : nullptr;
  if (!rowView) rowView = dynamic_cast<TableRowView*>(makeView(kPlainRowIdentifier));
  if (!rowView) {
    rowView = new TableRowView;
    rowView->setIdentifier(kPlainRowIdentifier);
  }
  rowView->setParent(viewport());
  return rowView;
}

QString TableView::accessibleTextOfRow(int row) {
  // A row with a live view is read from it. Any other row is built, hidden, from the source's
  // views, read and then taken apart again the way retireRow does it, so its views go back to the
  // queues.
  if (row < 0 || row >= rowCount_) return {};
  if (TableRowView* live = rowViewAtRow(row)) return shownText(live);
  if (!source_) return {};
  TableRowView* rowView = makeRowView(row);
  rowView->hide();
  rowView->setGeometry(rectOfRow(row));
  rowView->setCellView(source_->viewForRow(*this, row));
  QString text = shownText(rowView);
  source_->didRemoveRowView(*this, rowView, row);
  TableCellView* cell = rowView->cellView();
  rowView->setCellView(nullptr);
  if (cell) {
    cell->setParent(viewport());
    enqueue(cell);
  }
  enqueue(rowView);
  return text;
}

void TableView::forgetAccessibleRows() {
  // Each registered element is bound to a fixed row index, so all of them are deleted whenever
  // indices shift or the rows are reloaded.
  for (const auto& [row, id] : accessibleRows_) QAccessible::deleteAccessibleInterface(id);
  accessibleRows_.clear();
}

void TableView::reloadData() {
  forgetAccessibleRows();
  finishRowAnimation();
  std::vector<int> rows;
  for (const auto& [row, view] : live_) rows.push_back(row);
  for (int row : rows) retireRow(row);
  // Every live row is retired first, so each row is asked of the source again. A negative count
  // from the source is treated as 0.
  rowCount_ = source_ ? std::max(0, source_->numberOfRows(*this)) : 0;
  // A selection past the new end is dropped: with row 7 selected and 5 rows now, it becomes −1 and
  // selectionDidChange runs after the new rows are laid out.
  const bool lost = selected_ >= rowCount_;
  if (lost) selected_ = -1;
  updateScrollRange();
  layoutRows();
  if (lost && source_) source_->selectionDidChange(*this);
}

std::map<QWidget*, QRect> TableView::liveFrames() const {
  // Keyed by widget rather than by row, so the frames can be matched up after the row indices have
  // been renumbered.
  std::map<QWidget*, QRect> frames;
  for (const auto& [r, view] : live_) frames[view] = view->geometry();
  return frames;
}

void TableView::finishRowAnimation() {
  if (!rowAnimation_) return;
  // The pointer is cleared first, so a nested call returns at once. The animation is deleted later
  // because this also runs from its own finished signal.
  auto* animation = rowAnimation_;
  rowAnimation_ = nullptr;
  animation->stop();
  animation->deleteLater();
  for (const RowMotion& motion : rowMotions_) {
    if (!motion.view) continue;
    // Each moving view lands on its end frame, and faded views get full opacity back; ghosts are
    // deleted.
    motion.view->setGeometry(motion.to);
    if (motion.fades) setAlpha(motion.view, 1.0);
  }
  rowMotions_.clear();
  for (const auto& ghost : rowGhosts_)
    if (ghost) ghost->deleteLater();
  rowGhosts_.clear();
}

void TableView::animateRows(const std::map<QWidget*, QRect>& before, int inserted, QWidget* removed,
                            unsigned animation) {
  std::vector<RowMotion> motions;
  for (const auto& [r, view] : live_) {
    const QRect to = view->geometry();
    auto it = before.find(view);
    // The inserted row starts one row height above its place for slide-down and one below for
    // slide-up: a row placed at y = 72 with 24-pixel rows slides down from 48. It fades in from 0
    // when asked to.
    if (r == inserted) {
      RowMotion motion{view, to, to};
      if (animation & TableRowAnimationSlideDown) motion.from.translate(0, -rowHeight_);
      if (animation & TableRowAnimationSlideUp) motion.from.translate(0, rowHeight_);
      // A row view with an opacity of its own keeps it.
      motion.fades = (animation & TableRowAnimationFade) && !view->graphicsEffect();
      motion.fromAlpha = 0;
      motions.push_back(motion);
    } else if (it != before.end() && it->second != to) {
      // Other rows move only when their frame changed since the snapshot; rows that have just been
      // built without a snapshot simply appear.
      motions.push_back(RowMotion{view, it->second, to});
    }
  }
  if (removed) {
    // The removed row's picture slides a row height away and fades to 0. It is kept in rowGhosts_
    // so finishRowAnimation deletes it.
    RowMotion motion{removed, removed->geometry(), removed->geometry()};
    if (animation & TableRowAnimationSlideUp) motion.to.translate(0, -rowHeight_);
    if (animation & TableRowAnimationSlideDown) motion.to.translate(0, rowHeight_);
    motion.fades = (animation & TableRowAnimationFade) != 0;
    motion.toAlpha = 0;
    motions.push_back(motion);
    rowGhosts_.push_back(removed);
  }
  if (motions.empty() && rowGhosts_.empty()) return;
  rowMotions_ = std::move(motions);
  // Only x and y are interpolated; width and height are always the end frame's.
  auto apply = [this](double t) {
    for (const RowMotion& m : rowMotions_) {
      if (!m.view) continue;
      const QRect frame(m.from.x() + qRound((m.to.x() - m.from.x()) * t),
                        m.from.y() + qRound((m.to.y() - m.from.y()) * t), m.to.width(),
                        m.to.height());
      m.view->setGeometry(frame);
      if (m.fades) setAlpha(m.view, m.fromAlpha + (m.toAlpha - m.fromAlpha) * t);
    }
  };
  // The start state is applied before the animation starts, so the first painted frame already
  // shows the rows at their starting positions.
  apply(0);
  rowAnimation_ = new QVariantAnimation(this);
  // The duration is held in seconds: 0.25 gives 250 ms.
  rowAnimation_->setDuration(static_cast<int>(rowAnimationDuration_ * 1000));
  rowAnimation_->setEasingCurve(TimingFunction::easeInEaseOut());
  rowAnimation_->setStartValue(0.0);
  rowAnimation_->setEndValue(1.0);
  connect(rowAnimation_, &QVariantAnimation::valueChanged, this,
          [apply](const QVariant& value) { apply(value.toDouble()); });
  connect(rowAnimation_, &QVariantAnimation::finished, this, [this] { finishRowAnimation(); });
  rowAnimation_->start();
}

void TableView::insertRow(int row, unsigned animation) {
  // A row equal to the count appends.
  if (row < 0 || row > rowCount_) return;
  forgetAccessibleRows();
  finishRowAnimation();
  const auto before = liveFrames();
  std::map<int, TableRowView*> moved;
  // Live views at or below the insertion point move down one index: {2, 3, 4} with an insert at 3
  // becomes {2, 4, 5}, and layoutRows then builds a new view for row 3 and may retire 5.
  for (const auto& [r, view] : live_) moved[r >= row ? r + 1 : r] = view;
  live_ = std::move(moved);
  ++rowCount_;
  if (selected_ >= row) ++selected_;
  updateScrollRange();
  layoutRows();
  // Animates only for a requested animation and a positive duration.
  if (animation != TableRowAnimationNone && rowAnimationDuration_ > 0)
    animateRows(before, row, nullptr, animation);
}

void TableView::removeRow(int row, unsigned animation) {
  if (row < 0 || row >= rowCount_) return;
  forgetAccessibleRows();
  finishRowAnimation();
  const bool animated = animation != TableRowAnimationNone && rowAnimationDuration_ > 0;
  const auto before = animated ? liveFrames() : std::map<QWidget*, QRect>{};
  QWidget* ghost = nullptr;
  if (animated) {
    // The picture is taken before retireRow hides the view. The label is lowered beneath the rows
    // and lets mouse events pass through it.
    if (auto* view = rowViewAtRow(row); view && view->isVisible()) {
      auto* picture = new QLabel(viewport());
      picture->setPixmap(view->grab());
      picture->setGeometry(view->geometry());
      picture->setAttribute(Qt::WA_TransparentForMouseEvents);
      picture->show();
      picture->lower();
      ghost = picture;
    }
  }
  retireRow(row);
  std::map<int, TableRowView*> moved;
  for (const auto& [r, view] : live_) moved[r > row ? r - 1 : r] = view;
  live_ = std::move(moved);
  --rowCount_;
  bool changed = false;
  // Removing the selected row clears the selection, and the source is told only after the layout;
  // a selection further down moves up one index.
  if (selected_ == row) {
    selected_ = -1;
    changed = true;
  } else if (selected_ > row) {
    --selected_;
  }
  updateScrollRange();
  layoutRows();
  if (animated) animateRows(before, -1, ghost, animation);
  if (changed && source_) source_->selectionDidChange(*this);
}

void TableView::moveRow(int from, int to) {
  if (from < 0 || from >= rowCount_ || to < 0 || to >= rowCount_ || from == to) return;
  forgetAccessibleRows();
  finishRowAnimation();
  // Moving 1 to 3 maps 1 → 3, 2 → 1 and 3 → 2. The count is unchanged, so the scroll range is left
  // as it is and the move is not animated.
  auto remap = [&](int r) {
    if (r == from) return to;
    if (from < to && r > from && r <= to) return r - 1;
    if (from > to && r >= to && r < from) return r + 1;
    return r;
  };
  std::map<int, TableRowView*> moved;
  for (const auto& [r, view] : live_) moved[remap(r)] = view;
  live_ = std::move(moved);
  if (selected_ >= 0) selected_ = remap(selected_);
  layoutRows();
}

void TableView::selectRow(int row) {
  // Out-of-range rows are ignored; −1 clears the selection only when empty selection is allowed,
  // and selecting the current row again notifies nobody.
  if (row < -1 || row >= rowCount_) return;
  if (row == -1 && !allowsEmptySelection_) return;
  if (row == selected_) return;
  selected_ = row;
  for (const auto& [r, view] : live_) view->setSelected(r == selected_);
  updateFocusRing();
  if (source_) source_->selectionDidChange(*this);
}

void TableView::scrollRowToVisible(int row) {
  if (row < 0 || row >= rowCount_) return;
  const int top = row * rowHeight_;
  auto* bar = verticalScrollBar();
  // Scrolls as little as needed: with 24-pixel rows and a 200-pixel viewport scrolled to 0, row 10
  // (top 240) sets the scroll value to 264 − 200 = 64.
  if (top < bar->value())
    bar->setValue(top);
  else if (top + rowHeight_ > bar->value() + viewport()->height())
    bar->setValue(top + rowHeight_ - viewport()->height());
}

void TableView::setMenu(QMenu* menu, std::function<void(QMenu&)> willOpen) {
  menu_ = menu;
  menuWillOpen_ = std::move(willOpen);
}

QMenu* TableView::prepareContextMenu(const QPoint& point) {
  // The clicked row is recorded even when there is no menu; contextRow_ makes paintEvent outline
  // that row while the menu is open.
  clicked_ = rowAt(point);
  if (!menu_) return nullptr;
  contextRow_ = clicked_;
  viewport()->update();
  if (menuWillOpen_) menuWillOpen_(*menu_);
  return menu_;
}

bool TableView::performRowAction(int row, TableRowActionEdge edge) {
  if (!source_ || row < 0 || row >= rowCount_) return false;
  // Only the first action of the requested edge runs; it returns false when the source has no
  // source, no actions, or a first action without a handler.
  auto actions = source_->rowActions(*this, row, edge);
  if (actions.empty() || !actions.front().handler) return false;
  actions.front().handler(row);
  return true;
}

void TableView::drawContextMenuHighlightForRow(QPainter& painter, int row) {
  if (!rowViewAtRow(row)) return;
  painter.setPen(QPen(palette().highlight(), 2));
  painter.drawRect(rectOfRow(row).adjusted(1, 1, -1, -1));
}

void TableView::paintEvent(QPaintEvent*) {
  // Painted on the viewport, beneath its child row views, so the outline and indicator show
  // through wherever a row paints nothing of its own.
  QPainter painter(viewport());
  if (contextRow_ >= 0) drawContextMenuHighlightForRow(painter, contextRow_);
  if (dropIndicator_ >= 0) {
    // The indicator sits on the top edge of its row, clamped so row 0's edge stays visible: row 3
    // with 24-pixel rows scrolled by 10 gives y = 62.
    const int y = dropIndicator_ * rowHeight_ - verticalScrollBar()->value();
    painter.fillRect(QRect(4, std::max(0, y - 1), viewport()->width() - 8, 2),
                     palette().highlight());
  }
}

void TableView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  updateScrollRange();
  layoutRows();
}

void TableView::scrollContentsBy(int, int) {
  // Rows are placed from the scroll value by layoutRows rather than scrolled as pixels; the first
  // scroll also turns on the ready margin.
  scrolled_ = true;
  layoutRows();
}

void TableView::mousePressEvent(QMouseEvent* event) {
  const int row = rowAt(event->position().toPoint());
  // Every button records the clicked row. A left press also selects it (empty space selects −1,
  // which clears only when empty selection is allowed) and arms a drag.
  clicked_ = row;
  if (event->button() == Qt::LeftButton) {
    pressPoint_ = event->position().toPoint();
    pressRow_ = row;
    selectRow(row);
  }
}

void TableView::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton) || pressRow_ < 0) return;
  if ((event->position().toPoint() - pressPoint_).manhattanLength() <
      QApplication::startDragDistance())
    return;
  const int row = pressRow_;
  // Reset so that a single press starts at most one drag.
  pressRow_ = -1;
  startDrag(row);
}

void TableView::startDrag(int row) {
  if (!source_) return;
  auto data = std::make_unique<QMimeData>();
  // A source that writes nothing refuses the drag, and no drag starts.
  if (!source_->writeRows(*this, {row}, *data)) return;
  auto* drag = new QDrag(this);
  drag->setMimeData(data.release());
  const QPixmap image = source_->draggingImage(*this, row);
  if (!image.isNull()) {
    drag->setPixmap(image);
    // The hot spot keeps the image under the pointer at the point where the row was grabbed.
    drag->setHotSpot(pressPoint_ - rectOfRow(row).topLeft());
  }
  // Blocks in a nested loop until the drop ends, and offers only a move.
  drag->exec(Qt::MoveAction);
}

void TableView::mouseDoubleClickEvent(QMouseEvent* event) {
  clicked_ = rowAt(event->position().toPoint());
  // A quick second right click is another context menu, never an edit.
  if (event->button() != Qt::LeftButton) return;
  if (doubleAction_) doubleAction_(*this);
}

void TableView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = prepareContextMenu(event->pos());
  if (!menu) return;
  menu->exec(event->globalPos());
  // exec returns when the menu closes, and the outline is cleared then.
  contextRow_ = -1;
  viewport()->update();
}

void TableView::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  // Delete and Backspace run the selection's trailing row action before modifiers are checked;
  // with no such action the key goes on.
  if ((key == Qt::Key_Delete || key == Qt::Key_Backspace) &&
      performRowAction(selected_, TableRowActionEdge::Trailing))
    return;
  if (event->modifiers() & ~Qt::KeypadModifier) return QAbstractScrollArea::keyPressEvent(event);
  int row = -2;
  // With no selection, Down picks the first row and Up the last. In an empty table both give −1,
  // so nothing is selected but the key is still taken.
  if (key == Qt::Key_Down) row = selected_ < 0 ? 0 : std::min(selected_ + 1, rowCount_ - 1);
  if (key == Qt::Key_Up) row = selected_ < 0 ? rowCount_ - 1 : std::max(selected_ - 1, 0);
  if (key == Qt::Key_Home) row = 0;
  if (key == Qt::Key_End) row = rowCount_ - 1;
  if (row != -2) {
    if (row >= 0) {
      selectRow(row);
      scrollRowToVisible(row);
    }
    return event->accept();
  }
  // Return and Enter run the double-click action on the selected row, with clicked_ pointing at
  // it.
  if ((key == Qt::Key_Return || key == Qt::Key_Enter) && selected_ >= 0 && doubleAction_) {
    clicked_ = selected_;
    doubleAction_(*this);
    return event->accept();
  }
  QAbstractScrollArea::keyPressEvent(event);
}

bool TableView::event(QEvent* event) {
  // The list's own keys win over window shortcuts of the same keys while it has the focus.
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Claims the keys only when a row is selected and no modifier is held; keyPressEvent still
    // passes them on when the row has no trailing action.
    if ((key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace) && selected_ >= 0 &&
        key->modifiers() == Qt::NoModifier) {
      event->accept();
      return true;
    }
  }
  return QAbstractScrollArea::event(event);
}

// The list has no frame: the focus shows only as the selected row's ring. Qt's own handling
// would repaint the whole list and every row in it (at each activation of the window, the first
// one right after the window's first frame); the row with the ring repaints alone.
void TableView::focusInEvent(QFocusEvent* event) {
  event->accept();
  updateFocusRing();
}

void TableView::focusOutEvent(QFocusEvent* event) {
  // Qt has already moved the focus away when this arrives, so hasFocus() is false and
  // updateFocusRing removes the ring.
  event->accept();
  updateFocusRing();
}

void TableView::dropPoint(const QPoint& point, int* row, TableDropOperation* operation) const {
  // The outer quarters of a row drop between rows; the middle drops onto the row.
  const int y = point.y() + verticalScrollBar()->value();
  const int r = y / rowHeight_;
  // With 24-pixel rows a quarter is 6: offsets 0–5 drop above row r, 18–23 above r + 1, and 6–17
  // onto r. A point below the last row drops above rowCount_, which appends.
  const int within = y - r * rowHeight_;
  if (r >= rowCount_) {
    *row = rowCount_;
    *operation = TableDropOperation::Above;
  } else if (within < rowHeight_ / 4) {
    *row = r;
    *operation = TableDropOperation::Above;
  } else if (within >= rowHeight_ - rowHeight_ / 4) {
    *row = r + 1;
    *operation = TableDropOperation::Above;
  } else {
    *row = r;
    *operation = TableDropOperation::On;
  }
}

Qt::DropAction TableView::validateDropAt(const QObject* source, const QMimeData& data,
                                         const QPoint& point, int* row,
                                         TableDropOperation* operation) {
  // Row and operation are always filled in, even when there is no source.
  dropPoint(point, row, operation);
  if (!source_) return Qt::IgnoreAction;
  return source_->validateDrop(*this, source, data, *row, *operation);
}

bool TableView::performDropAt(const QObject* source, const QMimeData& data, const QPoint& point) {
  int row = -1;
  TableDropOperation operation = TableDropOperation::On;
  // Validates again at the drop point, so the source's acceptDrop sees the same row and operation
  // that it approved.
  if (validateDropAt(source, data, point, &row, &operation) == Qt::IgnoreAction) return false;
  return source_->acceptDrop(*this, data, row, operation);
}

void TableView::dragEnterEvent(QDragEnterEvent* event) {
  dragMoveEvent(event);
  if (event->isAccepted() || !source_) return;
  // Moves keep coming only after an accepted enter, and a drag begins over its own row, where
  // it may not drop: take the drag in when it may drop between the rows around the pointer, and
  // let each move decide.
  const int row = std::max(0, rowAt(event->position().toPoint()));
  // Over row 4 this tries above 4 and above 5. Below the last row rowAt gives −1, so rows 0 and 1
  // are tried.
  for (int candidate : {row, row + 1})
    if (source_->validateDrop(*this, event->source(), *event->mimeData(), candidate,
                              TableDropOperation::Above) != Qt::IgnoreAction) {
      event->accept();
      return;
    }
}

void TableView::dragMoveEvent(QDragMoveEvent* event) {
  int row = -1;
  TableDropOperation operation = TableDropOperation::On;
  const Qt::DropAction action = validateDropAt(event->source(), *event->mimeData(),
                                               event->position().toPoint(), &row, &operation);
  // The indicator marks the row's top edge for both operations; it is repainted only when it moves
  // or disappears.
  const int indicator = action == Qt::IgnoreAction ? -1 : row;
  if (indicator != dropIndicator_) {
    dropIndicator_ = indicator;
    viewport()->update();
  }
  if (action == Qt::IgnoreAction) {
    event->ignore();
    return;
  }
  // The drop action is the one the source chose.
  event->setDropAction(action);
  event->accept();
}

void TableView::dragLeaveEvent(QDragLeaveEvent*) {
  // Clears the indicator when the drag leaves the table.
  dropIndicator_ = -1;
  viewport()->update();
}

void TableView::dropEvent(QDropEvent* event) {
  dropIndicator_ = -1;
  viewport()->update();
  if (performDropAt(event->source(), *event->mimeData(), event->position().toPoint())) {
    // A successful drop is reported as a move, whatever action the source validated.
    event->setDropAction(Qt::MoveAction);
    event->accept();
  } else {
    event->ignore();
  }
}

}  // namespace tw::ui
