/*
 * Base of the per-kind detail views: a widget holding a form layout, helpers that add rows whose
 * labels share one column width, and two-way bindings between controls and keys of the action
 * builder held in actionBuilder_. loadViewWithBuilder and setShouldSave go through setAndNotify,
 * so observers of "actionBuilder" and "shouldSave" hear each change, and getValueForKey and
 * setValueForKeyImpl make those keys readable by name. builderValues follows key paths under
 * "actionBuilder.", and bindOptionalText captures the builder when it is called, so a kind must
 * bind only after loadViewWithBuilder has stored its builder.
 */
#include "app/Source/ActionEditor/ActionObjectEditorView.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <algorithm>

#include "app/Source/ActionEditor/PopUpButton.h"
#include "app/Source/Extensions/RACTextSignal.h"
#include "platform/foundation/Localization.h"
#include "platform/signals/RACObjectSignals.h"
#include "platform/signals/RACSignal.h"

// The form is installed on widget_, which then owns it; only widget_ itself is deleted by hand.
ActionObjectEditorView::ActionObjectEditorView() : widget_(new QWidget), form_(new QFormLayout) {
  widget_->setObjectName("ActionObjectEditorView");
  form_->setContentsMargins(0, 4, 0, 4);
  form_->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  form_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  form_->setHorizontalSpacing(10);
  form_->setVerticalSpacing(8);
  widget_->setLayout(form_);
}

// widget_ is a QPointer, so it is null once Qt has deleted the widget; a widget with a parent is
// left for that parent to delete.
ActionObjectEditorView::~ActionObjectEditorView() {
  if (widget_ && !widget_->parent()) delete widget_.data();
}

void ActionObjectEditorView::loadViewWithBuilder(const std::shared_ptr<BTActionBuilder>& builder) {
  setAndNotify("actionBuilder", actionBuilder_, builder);
}

void ActionObjectEditorView::setShouldSave(bool shouldSave) {
  setAndNotify("shouldSave", shouldSave_, shouldSave);
}

void ActionObjectEditorView::addRow(const char* label, QWidget* field) {
  auto* text = new QLabel(QString::fromStdString(tw::localized(label)));
  // The same label column as the editor's own rows above.
  text->setFixedWidth(labelColumnWidth(text->font()));
  text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  text->setBuddy(field);
  // Assistive technologies read the field by its label; a button keeps its own text (the choice
  // it shows) as its name and has the label as its description.
  const QString spoken = text->text().remove(QLatin1Char(':')).trimmed();
  auto* button = qobject_cast<QAbstractButton*>(field);
  // A name set on the field beforehand, such as the duration field's, is kept; only a field
  // without one takes the label as its name.
  if (button && !button->text().isEmpty())
    field->setAccessibleDescription(spoken);
  else if (field->accessibleName().isEmpty())
    field->setAccessibleName(spoken);
  form_->addRow(text, field);
}

void ActionObjectEditorView::addPathRow(const char* label, QLabel* value, QPushButton* choose) {
  // Plain text keeps a path with markup-like characters from being read as rich text.
  choose->setText(QString::fromStdString(tw::localized("Choose…")));
  value->setTextFormat(Qt::PlainText);
  value->setMinimumWidth(160);
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  // Stretch factor 1 gives the path label all spare width, and the button stays at its own size.
  layout->addWidget(value, 1);
  layout->addWidget(choose);
  addRow(label, row);
}

// A static list of every label the editor and its kinds show, so the editor rows and each kind's
// rows get the same width for the same font.
int ActionObjectEditorView::labelColumnWidth(const QFont& font) {
  static const char* const labels[] = {
      "Action:", "Trigger:", "Duration:", "Application:", "Color:", "Event:",
      "File:",   "Message:", "Mode:",     "Operation:",   "Sound:", "Target:"};
  const QFontMetrics metrics(font);
  // At least 70 pixels; each label's width plus 2 can only raise it, e.g. a widest label of 80
  // pixels gives 82.
  int width = 70;
  for (const char* label : labels)
    width = std::max(width,
                     metrics.horizontalAdvance(QString::fromStdString(tw::localized(label))) + 2);
  return width;
}

std::shared_ptr<RACSignal> ActionObjectEditorView::builderValues(BTModelKeyName key) {
  // The view is both the observed object and the owner that ends the observation, so the signal
  // stops when the view goes.
  auto self = shared_from_this();
  return rac_valuesForKeyPath(self, "actionBuilder." + std::string(key), self);
}

void ActionObjectEditorView::bindOptionalText(QLineEdit* field, BTModelKeyName key) {
  // The control can be deleted with the old detail widget before the builder notifies, so the
  // closure checks it through a QPointer.
  QPointer<QLineEdit> weakField(field);
  builderValues(key)->subscribeNext([weakField](const tw::Value& v) {
    const QString text = v.string() ? QString::fromStdString(*v.string()) : QString();
    // Rewriting the text the user is typing would move the cursor.
    if (weakField && weakField->text() != text) weakField->setText(text);
  });
  // Captured now: if no builder is loaded yet, every edit is dropped, and the builder is not kept
  // alive by the field.
  std::weak_ptr<BTActionBuilder> weakBuilder = actionBuilder_;
  rac_textSignal(field)
      ->takeUntil(rac_willDeallocSignal(shared_from_this()))
      ->subscribeNext([weakBuilder, key](const tw::Value& v) {
        auto builder = weakBuilder.lock();
        if (!builder) return;
        // An empty text becomes absent, so clearing the field removes the value rather than
        // storing "".
        const auto text =
            tw::app::optionalOfText(v.string() ? QString::fromStdString(*v.string()) : "");
        const tw::Value current = builder->valueForKey(key);
        const std::optional<std::string> old =
            current.string() ? std::optional<std::string>(*current.string()) : std::nullopt;
        // Writing only on a real difference keeps the echo of the builder's own value, shown by
        // the first subscription, from being written back.
        if (old != text) builder->setValueForKey(text ? tw::Value(*text) : tw::Value(), key);
      });
}

bool ActionObjectEditorView::fillTagMenu(tw::app::PopUpButton* button,
                                         const std::vector<TagItem>& items, long value) {
  // The menu is rebuilt from scratch, so calling this again replaces the items instead of adding
  // to them.
  button->removeAllItems();
  for (const auto& item : items) {
    auto* action =
        button->addItemWithTitle(QString::fromStdString(tw::localized(item.title)), item.tag);
    action->setEnabled(item.enabled);
  }
  // value is narrowed to int to match the items' int tags.
  if (button->selectItemWithTag(static_cast<int>(value))) return true;
  // The handler writes the selected (first) item's tag, so the builder never keeps a value the
  // menu cannot show.
  button->selectItem(button->items().empty() ? nullptr : button->items().front());
  return false;
}

bool ActionObjectEditorView::getValueForKey(std::string_view key, tw::Value& out) const {
  // The comma operator stores the value and then returns true, meaning the key was answered here.
  if (key == "actionBuilder") return out = tw::Value(actionBuilder_), true;
  if (key == "shouldSave") return out = shouldSave_, true;
  return tw::Object::getValueForKey(key, out);
}

bool ActionObjectEditorView::setValueForKeyImpl(std::string_view key, const tw::Value& value) {
  // Only "shouldSave" can be set by key here; "actionBuilder" and any other key go to the base, so
  // the builder changes only through loadViewWithBuilder.
  if (key == "shouldSave") return shouldSave_ = value.boolValue(), true;
  return tw::Object::setValueForKeyImpl(key, value);
}

std::optional<std::string> tw::app::optionalOfText(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  return text.toStdString();
}
