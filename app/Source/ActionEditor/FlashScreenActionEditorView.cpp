/*
 * The editor for a flash-screen action: a colour well shows the builder's ARGB value converted to
 * a QColor, and each colour the user picks is converted back and stored.
 */
#include "app/Source/ActionEditor/FlashScreenActionEditorView.h"

#include "app/Source/Extensions/QtColors.h"
#include "core/Source/Model/BTArgb.h"

FlashScreenActionEditorView::FlashScreenActionEditorView()
    : colorSelectionView_(new tw::app::ColorWell) {
  widget()->setObjectName("FlashScreenActionEditorView");
  addRow("Color:", colorSelectionView_);
}

void FlashScreenActionEditorView::loadViewWithBuilder(
    const std::shared_ptr<BTActionBuilder>& builder) {
  ActionObjectEditorView::loadViewWithBuilder(builder);
  // The colour is set before the change handler is installed, and setColor never calls it anyway,
  // so loading doesn't write back to the builder.
  colorSelectionView_->setColor(tw::app::qColor(BTColorWithArgb(builder->screenColorArgbValue())));
  auto weak = weakSelf<FlashScreenActionEditorView>();
  colorSelectionView_->setChangeHandler([weak](tw::app::ColorWell*) {
    if (auto self = weak.lock()) self->onColorSelectionChange();
  });
}

void FlashScreenActionEditorView::onColorSelectionChange() {
  actionBuilder_->setScreenColorArgbValue(
      BTArgbValue(tw::app::btColor(colorSelectionView_->color())));
}
