/*
 * Adapts the master list view model to a table view. Row count and row objects come from the view
 * model, and each row's cell is bound to a list-item view model chosen by the object's kind.
 * Selection, double click, swipe delete and drag moves go back to the view model by row index. It
 * also finds the row showing a given object, so that object's title can be edited in place or a
 * value popover opened beside it. The destructor detaches this source from the table only while
 * the table still uses it.
 */
#include "app/Source/MasterList/MasterListTableSource.h"

#include "app/Source/Extensions/ViewExtensions.h"
#include "app/Source/MasterList/MasterListAlarmEditingPopover.h"
#include "app/Source/MasterList/MasterListItemTableCellView.h"
#include "app/Source/Tables/MasterListItemTableRowView.h"
#include "core/Source/Model/BTAlarm.h"
#include "core/Source/Model/BTSettableTimeObject.h"
#include "core/Source/Model/BTStopwatch.h"
#include "core/Source/Model/BTTimer.h"
#include "core/Source/ViewModels/BTAlarmListItemViewModel.h"
#include "core/Source/ViewModels/BTMasterListViewModel.h"
#include "core/Source/ViewModels/BTStopwatchListItemViewModel.h"
#include "core/Source/ViewModels/BTTimerListItemViewModel.h"
#include "platform/foundation/Localization.h"
#include "platform/ui/NamedResources.h"

MasterListTableSource::MasterListTableSource(std::shared_ptr<BTMasterListViewModel> viewModel,
                                             tw::ui::TableView* tableView)
    : DraggingTableSource(tableView), viewModel_(std::move(viewModel)) {}

MasterListTableSource::~MasterListTableSource() {
  // Cleared only when the table still points here, so a source installed later is left in place.
  if (auto* table = tableView(); table && table->source() == this) table->setSource(nullptr);
}

void MasterListTableSource::makeTableViewRegistrations() {
  DraggingTableSource::makeTableViewRegistrations();
  // The base class's registrations run first; the double action then edits the value at the
  // clicked row.
  if (auto* table = tableView())
    table->setDoubleAction([this](tw::ui::TableView& t) { onTableViewDoubleAction(t); });
}

int MasterListTableSource::numberOfRows(tw::ui::TableView&) {
  auto provider = viewModel_->dataProvider();
  // A view model with no data provider gives an empty table of zero rows.
  return provider ? static_cast<int>(provider->timeObjectCount()) : 0;
}

std::shared_ptr<BTTimeObject> MasterListTableSource::objectValueForRow(int row) const {
  return viewModel_->objectAtIndex(row);
}

tw::ui::TableCellView* MasterListTableSource::viewForRow(tw::ui::TableView& table, int row) {
  auto* cell = dynamic_cast<MasterListItemTableCellView*>(
      table.makeView(MasterListItemTableCellView::kIdentifier));
  // makeView may return nothing or a view of another type; a fresh cell is made then.
  if (!cell) cell = new MasterListItemTableCellView;
  const auto object = objectValueForRow(row);
  std::shared_ptr<tw::Object> model;
  // The item view model is picked by the object's dynamic type; an object of none of the three
  // kinds leaves model null, and nothing is bound.
  if (std::dynamic_pointer_cast<BTAlarm>(object))
    model = BTTimeObjectListItemViewModel::create<BTAlarmListItemViewModel>(object);
  else if (std::dynamic_pointer_cast<BTTimer>(object))
    model = BTTimeObjectListItemViewModel::create<BTTimerListItemViewModel>(object);
  else if (std::dynamic_pointer_cast<BTStopwatch>(object))
    model = BTTimeObjectListItemViewModel::create<BTStopwatchListItemViewModel>(object);
  if (model) cell->bindViewModel(model);
  return cell;
}

tw::ui::TableRowView* MasterListTableSource::rowViewForRow(tw::ui::TableView& table, int) {
  auto* row = dynamic_cast<MasterListItemTableRowView*>(
      table.makeView(MasterListItemTableRowView::kIdentifier));
  return row ? row : new MasterListItemTableRowView;
}

void MasterListTableSource::didRemoveRowView(tw::ui::TableView&, tw::ui::TableRowView* rowView,
                                             int) {
  // Unbinding as the row leaves means a reused cell is not still bound to its previous object's
  // view model.
  if (auto* cell = dynamic_cast<MasterListItemTableCellView*>(rowView->cellView()))
    cell->unbindViewModel();
}

std::vector<tw::ui::TableRowAction> MasterListTableSource::rowActions(
    tw::ui::TableView&, int, tw::ui::TableRowActionEdge edge) {
  // Only the trailing edge offers actions: a single Delete.
  if (edge != tw::ui::TableRowActionEdge::Trailing) return {};
  // Captured weakly so a swipe action that fires after the view model is gone does nothing.
  std::weak_ptr<BTMasterListViewModel> weak = viewModel_;
  return {{tw::localized("Delete"), 1, [weak](int row) {
             if (auto model = weak.lock()) model->deleteObjectAtIndex(row);
           }}};
}

void MasterListTableSource::selectionDidChange(tw::ui::TableView& table) {
  // The table's selected row is passed unchanged; the view model decides what an index means.
  viewModel_->selectObjectAtIndex(table.selectedRow());
}

void MasterListTableSource::onTableViewDoubleAction(tw::ui::TableView& table) {
  viewModel_->editObjectValueAtIndex(table.clickedRow());
}

std::optional<QPixmap> MasterListTableSource::draggingImageForTableViewCell(
    tw::ui::TableCellView* cell, int) {
  // The cell's image is drawn over the named overlay colour, or over black at alpha 102 of 255
  // when that name is missing.
  return QPixmap::fromImage(tw::app::imageRepresentation(
      cell, tw::ui::colorNamed("OverlayDark40").value_or(QColor(0, 0, 0, 102))));
}

void MasterListTableSource::finalizeMoveRow(tw::ui::TableView&, int from, int to) {
  // A drag index from an older list (or a forged one) must not reach the store as a range fault.
  if (!viewModel_->isObjectIndexValid(from) || !viewModel_->isObjectIndexValid(to)) return;
  viewModel_->moveObjectAtIndex(from, to);
}

tw::ui::TableRowView* MasterListTableSource::rowViewForTimeObject(
    const std::shared_ptr<BTTimeObject>& object) const {
  const auto index = viewModel_->indexOfObject(object);
  // An object that is not in the list, or a missing table, yields no row.
  if (!viewModel_->isObjectIndexValid(index) || !tableView()) return nullptr;
  return tableView()->rowViewAtRow(static_cast<int>(index));
}

void MasterListTableSource::editTimeObjectTitle(const std::shared_ptr<BTTimeObject>& object) {
  auto* row = rowViewForTimeObject(object);
  auto* cell = row ? dynamic_cast<MasterListItemTableCellView*>(row->cellView()) : nullptr;
  // With no row or cell on hand for the object, title editing is skipped without notice.
  if (!cell) return;
  cell->beginTitleEditing();
}

tw::Popover* MasterListTableSource::valuePopoverForTimeObject(
    const std::shared_ptr<BTTimeObject>& object) {
  // Alarms get the alarm popover; every other kind gets the generic one.
  return object->isAlarmType()
             ? MasterListItemEditingPopover::popoverWithTimeObject<MasterListAlarmEditingPopover>(
                   object)
             : MasterListItemEditingPopover::popoverWithTimeObject<MasterListItemEditingPopover>(
                   object);
}

void MasterListTableSource::editTimeObjectValue(const std::shared_ptr<BTTimeObject>& object) {
  auto* row = rowViewForTimeObject(object);
  if (!row) return;
  // The popover opens off the row's right edge (MaxX).
  valuePopoverForTimeObject(object)->showRelativeToRect(row->rect(), row, tw::Popover::Edge::MaxX);
}
