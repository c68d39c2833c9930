/*
 * The editor for a custom-message action. A pop-up picks the mode (Display, Speak, or both, tagged
 * 1, 2 and 3), and the text field is bound to the builder's message. Saving is allowed only while
 * the message is a non-empty string. The selection handler is installed before the menu is filled,
 * so the menu's choice and the builder stay in step from the start.
 */
#include "app/Source/ActionEditor/CustomMessageActionEditorView.h"

#include "app/Source/Extensions/RACTextSignal.h"
#include "core/Source/Model/BTModelKeys.h"
#include "platform/signals/RACSignal.h"

CustomMessageActionEditorView::CustomMessageActionEditorView()
    : modeSelectButton_(new tw::app::PopUpButton), customMessageField_(new QLineEdit) {
  widget()->setObjectName("CustomMessageActionEditorView");
  tw::app::showWholeText(customMessageField_);
  addRow("Mode:", modeSelectButton_);
  addRow("Message:", customMessageField_);
}

void CustomMessageActionEditorView::loadViewWithBuilder(
    const std::shared_ptr<BTActionBuilder>& builder) {
  ActionObjectEditorView::loadViewWithBuilder(builder);
  auto weak = weakSelf<CustomMessageActionEditorView>();
  modeSelectButton_->setSelectionHandler([weak](tw::app::PopUpButton*) {
    if (auto self = weak.lock()) self->onModeSelectionChange();
  });
  setModeSelectionMenu();
  bindOptionalText(customMessageField_, BTModelKey::kCustomMessageValue);
  builderValues(BTModelKey::kCustomMessageValue)->subscribeNext([weak](const tw::Value& v) {
    if (auto self = weak.lock()) self->setShouldSave(v.string() && !v.string()->empty());
  });
}

void CustomMessageActionEditorView::setModeSelectionMenu() {
  // When fillTagMenu returns false, the pop-up's current choice is written back so that the
  // builder matches what is shown.
  if (!fillTagMenu(modeSelectButton_, {{"Display", 1}, {"Speak", 2}, {"Display and Speak", 3}},
                   actionBuilder_->customMessageMode()))
    onModeSelectionChange();
}

void CustomMessageActionEditorView::onModeSelectionChange() {
  // With no item selected, the builder's mode is left unchanged.
  if (auto* item = modeSelectButton_->selectedItem())
    actionBuilder_->setCustomMessageMode(tw::app::PopUpButton::tagOf(item));
}
