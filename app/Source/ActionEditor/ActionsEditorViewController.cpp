/*
 * Builds the action editor's window and connects it to the editor view model: loadView lays out
 * the heading, the two menus, the duration row, the detail container and the buttons, and
 * viewDidLoad then makes the view model with this controller as its view, binds its values to the
 * controls and wires the buttons and menus. Choices in the menus go to the view model's setters;
 * the view model answers through detailViewForActionType and presentDetailView, which swap the
 * container's content, rebuild the tab order and refit the window. Saved or discarded changes
 * dismiss the editor once. The touch bar subclass adds Save and Test items whose enabled state
 * follows the same view model keys.
 */
#include "app/Source/ActionEditor/ActionsEditorViewController.h"

#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QVBoxLayout>

#include "app/Source/ActionEditor/ActionObjectEditorView.h"
#include "app/Source/ActionEditor/AppOperationActionEditorView.h"
#include "app/Source/ActionEditor/CustomMessageActionEditorView.h"
#include "app/Source/ActionEditor/DetailsMenuItem.h"
#include "app/Source/ActionEditor/DisplayAlertActionEditorView.h"
#include "app/Source/ActionEditor/FileOperationActionEditorView.h"
#include "app/Source/ActionEditor/FlashScreenActionEditorView.h"
#include "app/Source/ActionEditor/LinkTimeObjectActionEditorView.h"
#include "app/Source/ActionEditor/PopUpButton.h"
#include "app/Source/ActionEditor/StaticBlankActionEditorView.h"
#include "app/Source/ActionEditor/SystemEventActionEditorView.h"
#include "app/Source/Controls/ElidingLabel.h"
#include "app/Source/Extensions/RACTextSignal.h"
#include "app/Source/Extensions/ViewExtensions.h"
#include "core/Source/Model/BTActionObject.h"
#include "core/Source/Model/BTActionObjectUtil.h"
#include "core/Source/Model/BTActionTriggerUtil.h"
#include "core/Source/ViewModels/BTActionObjectEditorViewModel.h"
#include "core/Source/ViewModels/BTTimeObjectListItemEditingViewModel.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Localization.h"
#include "platform/signals/RACObjectSignals.h"
#include "platform/signals/RACSignal.h"
#include "platform/ui/TouchBar.h"

namespace {

// Looks up the localized text and converts it to a QString.
QString tr(const char* text) { return QString::fromStdString(tw::localized(text)); }
QString qs(const std::optional<std::string>& text) {
  // An absent text becomes a null QString, which a label shows as empty.
  return text ? QString::fromStdString(*text) : QString();
}

QLabel* fieldLabel(const char* text) {
  auto* label = new QLabel(tr(text));
  // Only the alignment is set here; the width comes from the grid column or from setFixedWidth at
  // the caller.
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return label;
}

}  // namespace

ActionsEditorViewController::ActionsEditorViewController(std::shared_ptr<BTTimeObject> timeObject)
    : timeObject_(std::move(timeObject)) {}

ActionsEditorViewController::ActionsEditorViewController(std::shared_ptr<BTActionObject> action)
    : timeObject_(action ? action->timeObject() : nullptr), actionObject_(std::move(action)) {}

ActionsEditorViewController::~ActionsEditorViewController() = default;

void ActionsEditorViewController::loadView() {
  auto* root = new QWidget;
  root->setObjectName("ActionsEditorView");
  // A click on the background makes the editor (not a field) the focus.
  root->setFocusPolicy(Qt::ClickFocus);
  root_ = root;
  auto* layout = new QVBoxLayout(root);
  layout->setContentsMargins(20, 16, 20, 16);
  layout->setSpacing(10);

  // A long title is cut with an ellipsis (whole in the tool tip and the accessible name) and never
  // widens the window.
  windowTitleLabel_ = new ElidingLabel;
  windowTitleLabel_->setObjectName("windowTitle");
  windowTitleLabel_->setAlignment(Qt::AlignCenter);
  // An Ignored horizontal policy lets the layout give the heading less than its text needs, which
  // is what lets ElidingLabel shorten it.
  windowTitleLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  windowTitleLabel_->setStyleSheet("font-size: 14px; font-weight: 600;");
  layout->addWidget(windowTitleLabel_);

  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(6);
  // The same width is used by the grid's label column and by the duration label, and
  // labelColumnWidth is what each kind's labels use, so all labels line up on one edge.
  const int labelWidth = ActionObjectEditorView::labelColumnWidth(root->font());
  grid->setColumnMinimumWidth(0, labelWidth);
  grid->setColumnStretch(1, 1);
  actionSelectButton_ = new tw::app::PopUpButton;
  actionSelectButton_->setObjectName("PopUpButton");
  actionSelectButton_->setAccessibleDescription(tr("Action"));
  grid->addWidget(fieldLabel("Action:"), 0, 0);
  grid->addWidget(actionSelectButton_, 0, 1);
  actionDescriptionLabel_ = new QLabel;
  actionDescriptionLabel_->setObjectName("actionDescription");
  actionDescriptionLabel_->setWordWrap(true);
  actionDescriptionLabel_->setTextFormat(Qt::PlainText);
  actionDescriptionLabel_->setStyleSheet("color: palette(dark); font-size: 11px;");
  // Two lines are kept for every kind's description, so the rows below do not move up and down
  // as the kind changes.
  actionDescriptionLabel_->ensurePolished();
  actionDescriptionLabel_->setMinimumHeight(2 *
                                            actionDescriptionLabel_->fontMetrics().lineSpacing());
  actionDescriptionLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The description has no label cell; it sits in the field column under the action menu.
  grid->addWidget(actionDescriptionLabel_, 1, 1);
  triggerSelectButton_ = new tw::app::PopUpButton;
  triggerSelectButton_->setAccessibleDescription(tr("Trigger"));
  grid->addWidget(fieldLabel("Trigger:"), 2, 0);
  grid->addWidget(triggerSelectButton_, 2, 1);
  layout->addLayout(grid);

  // The duration row is its own widget so that the whole row, label included, can be hidden when
  // the trigger needs no duration.
  triggerTimeDurationContainerView_ = new QWidget;
  triggerTimeDurationContainerView_->setObjectName("triggerTimeDuration");
  auto* duration = new QHBoxLayout(triggerTimeDurationContainerView_);
  duration->setContentsMargins(0, 0, 0, 0);
  duration->setSpacing(10);
  auto* durationLabel = fieldLabel("Duration:");
  durationLabel->setFixedWidth(labelWidth);
  triggerTimeDurationField_ = new QLineEdit;
  triggerTimeDurationField_->setObjectName("triggerTimeDurationField");
  triggerTimeDurationField_->setAlignment(Qt::AlignRight);
  triggerTimeDurationField_->setMaximumWidth(90);
  triggerTimeDurationField_->setAccessibleName(tr("Duration in seconds"));
  durationLabel->setBuddy(triggerTimeDurationField_);
  duration->addWidget(durationLabel);
  duration->addWidget(triggerTimeDurationField_);
  duration->addWidget(new QLabel(tr("seconds")));
  duration->addStretch(1);
  layout->addWidget(triggerTimeDurationContainerView_);

  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setStyleSheet("color: rgba(0,0,0,0.12);");
  layout->addWidget(line);

  containerView_ = new QWidget;
  containerView_->setObjectName("containerView");
  auto* container = new QVBoxLayout(containerView_);
  container->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(containerView_);
  // Room the window has beyond what the rows need (while it fits itself to another kind) goes
  // here, so the rows stay where they are.
  layout->addStretch(1);

  auto* buttons = new QHBoxLayout;
  testActionButton_ = new QPushButton(tr("Test"));
  cancelActionButton_ = new QPushButton(tr("Cancel"));
  saveActionButton_ = new QPushButton(tr("Save"));
  // Without autoDefault, Test and Cancel do not become the Return button when they take focus, so
  // Return stays with Save.
  for (QPushButton* b : {testActionButton_, cancelActionButton_}) b->setAutoDefault(false);
  saveActionButton_->setDefault(true);
  buttons->addWidget(testActionButton_);
  buttons->addStretch(1);
  buttons->addWidget(cancelActionButton_);
  buttons->addWidget(saveActionButton_);
  layout->addLayout(buttons);
  // Wide enough for every kind's rows, so that changing the kind does not resize the window
  // sideways and move the controls with it.
  root->setMinimumWidth(440);
  // Hands the finished tree to the base controller as this controller's view.
  setView(root);
}

void ActionsEditorViewController::viewDidLoad() {
  // The touch bar items are looked up before bindViewModel runs, because the touch bar subclass
  // binds them there and would find no items otherwise.
  setupView();
  setupTouchBar();
  auto self = std::dynamic_pointer_cast<ActionsEditorViewController>(selfResponder());
  // The view model takes this controller as its view, so it is passed as the
  // BTActionObjectEditorView base.
  std::shared_ptr<BTActionObjectEditorView> view = self;
  viewModel_ = actionObject_
                   ? BTActionObjectEditorViewModel::createWithActionObject(actionObject_, view)
                   : BTActionObjectEditorViewModel::createWithTimeObject(timeObject_, view);
  // bindViewModel reads the selected action and trigger kinds from the view model, so it runs
  // after initialize.
  viewModel_->initialize();
  bindViewModel();

  // The button and menu closures hold the controller weakly, so the widgets they are connected to
  // do not keep the controller alive.
  std::weak_ptr<ActionsEditorViewController> weak = self;
  const auto on = [weak](QPushButton* button, void (ActionsEditorViewController::*action)()) {
    QObject::connect(button, &QPushButton::clicked, button, [weak, action] {
      // Calls the member function the pointer names, only while the controller still exists.
      if (auto s = weak.lock()) ((*s).*action)();
    });
  };
  on(saveActionButton_, &ActionsEditorViewController::saveAction);
  on(cancelActionButton_, &ActionsEditorViewController::cancelAction);
  on(testActionButton_, &ActionsEditorViewController::testAction);
  actionSelectButton_->setSelectionHandler([weak](tw::app::PopUpButton*) {
    if (auto s = weak.lock()) s->onActionSelectionChange();
  });
  triggerSelectButton_->setSelectionHandler([weak](tw::app::PopUpButton*) {
    if (auto s = weak.lock()) s->onTriggerSelectionChange();
  });
}

void ActionsEditorViewController::bindViewModel() {
  // The menus are filled before the value subscriptions, so the first description and title that
  // arrive describe the selection the menus show.
  setActionSelectMenu();
  setTriggerSelectionMenu();
  const auto values = [this](const char* key) {
    return rac_valuesForKeyPath(viewModel_, key, nullptr);
  };
  QPointer<QLabel> title(windowTitleLabel_);
  values("titleText")->subscribeNext([title](const tw::Value& v) {
    // A value that is not a string leaves the heading as it is.
    if (!title || !v.string()) return;
    title->setText(QString::fromStdString(*v.string()));
    // The dialog's title bar is left blank: it is named by its heading.
    if (QWidget* window = title->window(); window->windowType() == Qt::Dialog)
      window->setAccessibleName(title->text());
  });
  QPointer<QLabel> summary(actionDescriptionLabel_);
  values("selectionSummaryText")->subscribeNext([summary](const tw::Value& v) {
    if (summary) summary->setText(v.string() ? QString::fromStdString(*v.string()) : QString());
  });
  QPointer<QPushButton> test(testActionButton_);
  values("testActionEnabled")->subscribeNext([test](const tw::Value& v) {
    if (test) test->setEnabled(v.boolValue());
  });
  QPointer<QPushButton> save(saveActionButton_);
  values("saveActionEnabled")->subscribeNext([save](const tw::Value& v) {
    if (save) save->setEnabled(v.boolValue());
  });
  std::weak_ptr<ActionsEditorViewController> weak =
      std::dynamic_pointer_cast<ActionsEditorViewController>(selfResponder());
  values("triggerTimeDurationHidden")->subscribeNext([weak](const tw::Value& v) {
    auto s = weak.lock();
    if (!s || !s->triggerTimeDurationContainerView_) return;
    s->triggerTimeDurationContainerView_->setHidden(v.boolValue());
    // Showing or hiding the row changes the window's height, which is refitted at once without
    // animation.
    s->resizeWindow(false);
  });
  QPointer<QLineEdit> field(triggerTimeDurationField_);
  values("triggerTimeDurationValue")->subscribeNext([field](const tw::Value& v) {
    if (!field) return;
    // The view model's value is taken as a whole number of seconds.
    const long seconds = static_cast<long>(v.integerValue());
    // The user's own text for the same number ("05", "") stays as typed.
    bool ok = false;
    const long shown = field->text().toLong(&ok);
    // If the field shows "05" and the value is 5, toLong gives 5 and the text stays; if it shows
    // "abc" and the value is 0, toLong fails and the field is set to "0".
    if (!ok || shown != seconds) field->setText(QString::asprintf("%ld", seconds));
  });
  std::weak_ptr<BTActionObjectEditorViewModel> weakModel = viewModel_;
  // distinctUntilChanged drops repeats of the same text, and takeUntil ends the subscription when
  // the view model goes away.
  rac_textSignal(triggerTimeDurationField_)
      ->distinctUntilChanged()
      ->takeUntil(rac_willDeallocSignal(viewModel_))
      ->subscribeNext([weakModel](const tw::Value& v) {
        auto model = weakModel.lock();
        if (!model || !v.string()) return;
        // The text's integer value, as the value fields read theirs: "7x" is 7; text that is no
        // number is 0, which the view model then refuses to save.
        model->setTriggerTimeDurationValue(
            BTTimeObjectListItemEditingViewModel::integerValueOfText(*v.string()));
      });
}

void ActionsEditorViewController::setActionSelectMenu() {
  actionSelectButton_->removeAllItems();
  const auto items =
      viewModel_->availableActionTypeMenuItemsUsingBuilder([](const std::string& type) {
        tw::MenuItem item;
        // A type without a known title is listed under its type string.
        item.title = BTActionObjectUtil::actionObjectTypeTitle(type).value_or(type);
        return item;
      });
  for (const auto& item : items) {
    if (item.separator) {
      // Separator entries only split the menu into groups and carry no type.
      actionSelectButton_->addSeparator();
      continue;
    }
    const std::string type =
        item.representedObject.string() ? *item.representedObject.string() : "";
    auto* menuItem = DetailsMenuItem::menuItemWithTitle(
        QString::fromStdString(item.title), qs(BTActionObjectUtil::actionObjectTypeSummary(type)));
    // The item's data is the type string, which selectItemWithRepresentedObject matches and
    // onActionSelectionChange reads back.
    menuItem->setData(QString::fromStdString(type));
    actionSelectButton_->addItem(menuItem);
  }
  const auto& selected = viewModel_->selectedActionType();
  // When no type is selected, or the selected one is not on offer, the first item is chosen and
  // passed to the view model, so the model and the menu agree.
  if (!selected ||
      !actionSelectButton_->selectItemWithRepresentedObject(QString::fromStdString(*selected))) {
    const auto all = actionSelectButton_->items();
    actionSelectButton_->selectItem(all.empty() ? nullptr : all.front());
    onActionSelectionChange();
  }
}

void ActionsEditorViewController::onActionSelectionChange() {
  // With no item selected, the view model's type stays as it was, but the trigger menu is still
  // rebuilt.
  if (auto* item = actionSelectButton_->selectedItem())
    viewModel_->setSelectedActionType(item->data().toString().toStdString());
  // The trigger kinds on offer depend on the action kind.
  setTriggerSelectionMenu();
}

void ActionsEditorViewController::setTriggerSelectionMenu() {
  triggerSelectButton_->removeAllItems();
  for (const auto kind : viewModel_->availableActionTriggerKinds()) {
    auto* item = DetailsMenuItem::menuItemWithTitle(
        qs(BTActionTriggerUtil::actionTriggerTypeTitle(static_cast<long>(kind))),
        qs(BTActionTriggerUtil::actionTriggerTypeSummary(static_cast<long>(kind))));
    // The kind is stored as a qlonglong so the later match and toLongLong read the same type.
    item->setData(static_cast<qlonglong>(kind));
    triggerSelectButton_->addItem(item);
  }
  // The same fallback as the action menu: an unlisted trigger kind is replaced by the first one
  // offered.
  if (!triggerSelectButton_->selectItemWithRepresentedObject(
          static_cast<qlonglong>(viewModel_->selectedTriggerKind()))) {
    const auto all = triggerSelectButton_->items();
    triggerSelectButton_->selectItem(all.empty() ? nullptr : all.front());
    onTriggerSelectionChange();
  }
}

void ActionsEditorViewController::onTriggerSelectionChange() {
  // With an empty menu there is no selected item, and the view model keeps its previous kind.
  if (auto* item = triggerSelectButton_->selectedItem())
    viewModel_->setSelectedTriggerKind(item->data().toLongLong());
}

void ActionsEditorViewController::saveAction() { viewModel_->saveChanges(); }
void ActionsEditorViewController::cancelAction() { viewModel_->discardChanges(); }
void ActionsEditorViewController::testAction() { viewModel_->testAction(); }

std::shared_ptr<BTActionObjectEditorDetailView>
ActionsEditorViewController::detailViewForActionType(std::string_view type) {
  using Maker = std::shared_ptr<ActionObjectEditorView> (*)();
  struct Entry {
    std::string_view type;
    Maker make;
  };
  static constexpr Entry makers[] = {
      {"BTDisplayAlertAction",
       []() -> std::shared_ptr<ActionObjectEditorView> {
         return std::make_shared<DisplayAlertActionEditorView>();
       }},
      {"BTCustomMessageAction",
       []() -> std::shared_ptr<ActionObjectEditorView> {
         return std::make_shared<CustomMessageActionEditorView>();
       }},
      {"BTFlashScreenAction",
       []() -> std::shared_ptr<ActionObjectEditorView> {
         return std::make_shared<FlashScreenActionEditorView>();
       }},
      {"BTLinkTimeObjectAction",
       []() -> std::shared_ptr<ActionObjectEditorView> {
         return std::make_shared<LinkTimeObjectActionEditorView>();
       }},
      {"BTSystemEventAction",
       []() -> std::shared_ptr<ActionObjectEditorView> {
         return std::make_shared<SystemEventActionEditorView>();
       }},
      {"BTFileOperationAction",
       []() -> std::shared_ptr<ActionObjectEditorView> {
         return std::make_shared<FileOperationActionEditorView>();
       }},
      {"BTAppOperationAction",
       []() -> std::shared_ptr<ActionObjectEditorView> {
         return std::make_shared<AppOperationActionEditorView>();
       }},
  };
  // Each call makes a new view, so each detail view has a widget of its own; an unknown type gives
  // nullptr.
  for (const Entry& entry : makers)
    if (entry.type == type) return entry.make();
  return nullptr;
}

QWidget* ActionsEditorViewController::shownDetailWidget() const {
  // The container holds at most one widget, so the first layout item is the shown one.
  if (!containerView_ || !containerView_->layout() || containerView_->layout()->count() == 0)
    return nullptr;
  return containerView_->layout()->itemAt(0)->widget();
}

void ActionsEditorViewController::setContainerContent(QWidget* content, bool animated) {
  auto* layout = containerView_->layout();
  // takeAt removes the items from the layout; each old widget is hidden at once and deleted later
  // through the event loop, and a detail view's destructor then finds its QPointer null.
  while (layout->count() > 0) {
    QLayoutItem* item = layout->takeAt(0);
    if (QWidget* old = item->widget()) {
      old->hide();
      old->deleteLater();
    }
    delete item;
  }
  if (content) {
    layout->addWidget(content);
    // Return is the dialog's Save; a focused button answers Return on its own.
    for (auto* button : content->findChildren<QPushButton*>()) button->setAutoDefault(false);
  }
  // The tab chain and the window size depend on the new rows, so both are redone after each swap,
  // also when the container is emptied.
  orderTabs(content);
  resizeWindow(animated);
}

void ActionsEditorViewController::orderTabs(QWidget* content) {
  // Top to bottom as the rows are shown, the kind's own rows included, then the buttons.
  std::vector<QWidget*> chain = {actionSelectButton_, triggerSelectButton_,
                                 triggerTimeDurationField_};
  if (content)
    for (QWidget* w : content->findChildren<QWidget*>())
      if ((w->focusPolicy() & Qt::TabFocus) && !w->focusProxy()) chain.push_back(w);
  chain.insert(chain.end(), {testActionButton_, cancelActionButton_, saveActionButton_});
  // Each setTabOrder call links one neighbouring pair, so n widgets need n − 1 calls.
  for (std::size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void ActionsEditorViewController::presentDetailView(
    const std::shared_ptr<BTActionObjectEditorDetailView>& view) {
  // Only views of this class have a widget to show; anything else, and a view whose widget is
  // already gone, shows the blank view instead.
  auto* detail = dynamic_cast<ActionObjectEditorView*>(view.get());
  if (!detail || !detail->widget()) {
    presentBlankDetailView();
    return;
  }
  setContainerContent(detail->widget(), true);
}

void ActionsEditorViewController::presentBlankDetailView() {
  // A new blank widget each time; the next swap deletes it like any other content.
  setContainerContent(new StaticBlankActionEditorView, true);
}

void ActionsEditorViewController::resizeWindow(bool animated) {
  // Nothing to measure before the view is loaded or after the root widget is gone.
  if (!root_) return;
  QWidget* window = root_->window();
  // The layouts above a changed row hear of it only on a later turn, and until then would report
  // the size of the rows that were there before (a taller kind leaving an empty strip): they are
  // brought up to date from the inside out before the window is measured.
  for (QWidget* w = containerView_; w && w != window; w = w->parentWidget())
    if (QLayout* layout = w->layout()) {
      layout->invalidate();
      layout->activate();
    }
  // When the root is its own window, as before it is presented, it only fits its own size.
  if (window == root_.data()) {
    root_->adjustSize();
    return;
  }
  // Animation is used only when the window is already visible; a hidden window is resized at once.
  tw::app::sizeToFitContentView(window, animated && window->isVisible());
}

void ActionsEditorViewController::prepareWindow(QWidget* window) {
  // Requires the main thread, as all work on widgets does.
  TW_MAIN_THREAD_ONLY("ActionsEditorViewController::prepareWindow");
  window->setWindowTitle(QString());
  // The title bar is blank; the heading names the dialog.
  if (windowTitleLabel_) window->setAccessibleName(windowTitleLabel_->text());
  // A fixed-size dialog: closing it is a Cancel, so the close button is the one it offers.
  window->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint);
  // A fixed-size dialog gets no resize grip.
  if (auto* dialog = qobject_cast<QDialog*>(window)) dialog->setSizeGripEnabled(false);
  // Save became the default before the dialog held it; the dialog must know it as its own default,
  // or the first button to take the focus would stay the default for good.
  // (A button tells its dialog only when its default state changes.)
  saveActionButton_->setDefault(false);
  saveActionButton_->setDefault(true);
  // Fitted once more now that the window holds the view.
  resizeWindow(false);
}

void ActionsEditorViewController::actionObjectChangesSaved(const std::shared_ptr<BTActionObject>&) {
  // The presenter or the window close ends the editor after a save.
  dismiss();
}

void ActionsEditorViewController::actionObjectChangesDiscarded() { dismiss(); }

void ActionsEditorViewController::dismiss() {
  // dismissed_ makes the editor dismiss only once, even if both callbacks arrive or one arrives
  // twice.
  if (dismissed_) return;
  dismissed_ = true;
  if (dismissHandler_) {
    // With a handler, the presenter closes the window; the editor does not close it as well.
    dismissHandler_(this);
    return;
  }
  // Only a window around the root is closed; when the root is its own window there is nothing to
  // close.
  if (root_ && root_->window() != root_.data()) root_->window()->close();
}

// ----- ActionsEditorViewControllerWithTouchBar

std::shared_ptr<tw::ui::TouchBar> ActionsEditorViewControllerWithTouchBar::makeTouchBar() {
  // A new bar whose default layout is a flexible space followed by Test and then Save.
  auto bar = std::make_shared<tw::ui::TouchBar>();
  bar->customizationIdentifier = "com.velmora.Tickwell.touchbar.actionEditor";
  bar->defaultItemIdentifiers = {tw::ui::TouchBarItemIdentifierFlexibleSpace, kTestItem, kSaveItem};
  for (const char* identifier : {kSaveItem, kTestItem}) {
    auto item = std::make_shared<tw::ui::TouchBarItem>(identifier);
    // The identifier is the same constant pointer, so a pointer comparison is enough to choose the
    // title.
    item->title = tw::localized(identifier == kSaveItem ? "Save" : "Test");
    bar->addItem(item);
  }
  return bar;
}

void ActionsEditorViewControllerWithTouchBar::setupTouchBar() {
  // The bar is the view's own; the controller's is that one.
  if (auto bar = touchBar()) {
    saveItem_ = bar->itemForIdentifier(kSaveItem);
    testItem_ = bar->itemForIdentifier(kTestItem);
  }
}

void ActionsEditorViewControllerWithTouchBar::bindViewModel() {
  // The base bindings run first, then the two touch bar items follow the same enabled keys as the
  // Save and Test buttons.
  ActionsEditorViewController::bindViewModel();
  // Held weakly, so the subscriptions do not keep the bar's items alive.
  std::weak_ptr<tw::ui::TouchBarItem> save = saveItem_, test = testItem_;
  rac_valuesForKeyPath(viewModel(), "saveActionEnabled", nullptr)
      ->subscribeNext([save](const tw::Value& v) {
        if (auto item = save.lock()) item->enabled = v.boolValue();
      });
  rac_valuesForKeyPath(viewModel(), "testActionEnabled", nullptr)
      ->subscribeNext([test](const tw::Value& v) {
        if (auto item = test.lock()) item->enabled = v.boolValue();
      });
}
