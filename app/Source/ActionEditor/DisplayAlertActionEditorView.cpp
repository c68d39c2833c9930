/*
 * The editor for a display-alert action. A pop-up chooses the sound, with tag -1 for none and 0
 * for the system sound, and an optional text field is bound to the alert's message. The builder's
 * sound type selects the matching menu item; when fillTagMenu returns false, the pop-up's choice
 * is written back instead.
 */
#include "app/Source/ActionEditor/DisplayAlertActionEditorView.h"

#include "app/Source/Extensions/RACTextSignal.h"
#include "core/Source/Model/BTModelKeys.h"
#include "platform/foundation/Localization.h"

DisplayAlertActionEditorView::DisplayAlertActionEditorView()
    : soundSelectButton_(new tw::app::PopUpButton), customMessageField_(new QLineEdit) {
  widget()->setObjectName("DisplayAlertActionEditorView");
  tw::app::showWholeText(customMessageField_);
  customMessageField_->setPlaceholderText(QString::fromStdString(tw::localized("Optional")));
  addRow("Sound:", soundSelectButton_);
  addRow("Message:", customMessageField_);
}

void DisplayAlertActionEditorView::loadViewWithBuilder(
    const std::shared_ptr<BTActionBuilder>& builder) {
  ActionObjectEditorView::loadViewWithBuilder(builder);
  auto weak = weakSelf<DisplayAlertActionEditorView>();
  soundSelectButton_->setSelectionHandler([weak](tw::app::PopUpButton*) {
    if (auto self = weak.lock()) self->onSoundSelectionChange();
  });
  setSoundSelectionMenu();
  bindOptionalText(customMessageField_, BTModelKey::kAlertCustomMessage);
}

// This follows the same write-back pattern as the custom-message mode menu.
void DisplayAlertActionEditorView::setSoundSelectionMenu() {
  // The last item only announces more sounds; it shares System's tag and is never chosen.
  if (!fillTagMenu(soundSelectButton_,
                   {{"None", -1}, {"System", 0}, {"(more coming soon)", 0, false}},
                   actionBuilder_->alertSoundType()))
    onSoundSelectionChange();
}

// The selected item's tag becomes the sound type; with nothing selected, the builder is left
// unchanged.
void DisplayAlertActionEditorView::onSoundSelectionChange() {
  if (auto* item = soundSelectButton_->selectedItem())
    actionBuilder_->setAlertSoundType(tw::app::PopUpButton::tagOf(item));
}
