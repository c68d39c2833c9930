/*
 * Holds the whole text in whole_ and switches what the QLineEdit displays between it and an elided
 * copy according to editing_. Focus-in calls beginEditing to show the whole text, and focus-out
 * calls endEditing to show the elided copy. While not editing, resizes and font or style changes
 * cut the text again to the new width. Every change of the whole text passes through describe(),
 * which copies it to the tool tip and the accessible name or description.
 */
#include "app/Source/Controls/ElidingLineEdit.h"

#include "app/Source/Controls/ElidingLabel.h"

#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QStyle>
#include <QStyleOptionFrame>
#include <limits>

ElidingLineEdit::ElidingLineEdit(QWidget* parent) : QLineEdit(parent) {
  // Stored text is never cut at QLineEdit's default 32,767 characters.
  setMaxLength(std::numeric_limits<int>::max());
  // Only textEdited updates whole_. The setText calls in showWhole and showElided do not emit it,
  // so an elided display never replaces the stored text.
  QObject::connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
    whole_ = text;
    describe();
  });
}

void ElidingLineEdit::setWholeText(const QString& text) {
  // An identical text is skipped only outside an edit; during an edit it still goes through
  // showWhole, so the field is made to show it.
  if (text == whole_ && !editing_) return;
  whole_ = text;
  if (editing_)
    showWhole();
  else
    showElided();
  describe();
}

void ElidingLineEdit::setFixedAccessibleName(const QString& name) {
  fixedName_ = name;
  setAccessibleName(name);
  describe();
}

void ElidingLineEdit::describe() {
  // Each setter is guarded by a comparison, so an unchanged text triggers no redundant updates.
  if (toolTip() != whole_) setToolTip(whole_);
  if (fixedName_.isEmpty()) {
    if (accessibleName() != whole_) setAccessibleName(whole_);
  } else if (accessibleDescription() != whole_) {
    setAccessibleDescription(whole_);
  }
}

// For example, a 200-pixel contents rect with no text margins gives 195 pixels for elideRight.
int ElidingLineEdit::textWidth() const {
  QStyleOptionFrame option;
  initStyleOption(&option);
  const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
  // The line edit keeps 2 pixels each side of its text and one for the cursor.
  return contents.marginsRemoved(textMargins()).width() - 5;
}

void ElidingLineEdit::showWhole() {
  if (text() != whole_) setText(whole_);
}

void ElidingLineEdit::showElided() {
  // Recomputed from whole_ on every call, so a new width or font gives a fresh cut.
  const QString shown = tw::app::elideRight(whole_, fontMetrics(), textWidth());
  if (text() != shown) setText(shown);
  // Shown from its start, not scrolled to its end.
  setCursorPosition(0);
}

void ElidingLineEdit::beginEditing() {
  if (editing_) return;
  editing_ = true;
  showWhole();
}

void ElidingLineEdit::endEditing() {
  if (!editing_) return;
  editing_ = false;
  showElided();
}

void ElidingLineEdit::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && editing_ &&
      escapeHandler_) {
    escapeHandler_();
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void ElidingLineEdit::focusInEvent(QFocusEvent* event) {
  // Runs before the base handler, so QLineEdit's focus handling acts on the whole text.
  beginEditing();
  QLineEdit::focusInEvent(event);
}

void ElidingLineEdit::focusOutEvent(QFocusEvent* event) {
  // The base handler runs first; hasFocus() is then checked afterwards.
  QLineEdit::focusOutEvent(event);
  // A context menu, a popup of the field's own or another window keeps the edit open.
  if (hasFocus() || event->reason() == Qt::PopupFocusReason ||
      event->reason() == Qt::ActiveWindowFocusReason)
    return;
  endEditing();
}

void ElidingLineEdit::resizeEvent(QResizeEvent* event) {
  QLineEdit::resizeEvent(event);
  // While editing, the whole text stays as it is whatever the width.
  if (!editing_) showElided();
}

void ElidingLineEdit::changeEvent(QEvent* event) {
  QLineEdit::changeEvent(event);
  // A font or style change alters the metrics or the contents rect, so the cut is redone.
  if (!editing_ && (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange))
    showElided();
}
