#include "app/Source/Controls/ListFooterView.h"

#include <QPalette>

ListFooterView::ListFooterView(const QString& objectName, const QMargins& margins, int spacing)
    : row_(new QHBoxLayout(this)) {
  setObjectName(objectName);
  row_->setContentsMargins(margins);
  if (spacing >= 0) row_->setSpacing(spacing);
}

QPushButton* ListFooterView::addButton(const QString& text, const QString& objectName) {
  // Made in its parent: a styled widget moved into another one has its style sheet read again.
  auto* button = new QPushButton(text, this);
  button->setObjectName(objectName);
  button->setFocusPolicy(Qt::TabFocus);
  button->setFixedSize(28, 24);
  button->setStyleSheet(
      "QPushButton { color: white; background: transparent; border: none; font-size: 18px;"
      " border-radius: 4px; }"
      "QPushButton:disabled { color: rgba(255,255,255,0.3); }"
      "QPushButton:focus { border: 1px solid rgba(255,255,255,0.85); }");
  row_->addWidget(button);
  return button;
}

void ListFooterView::setTint(const QColor& color) {
  // A flat fill from the palette: a style sheet here would be read, and matched against the
  // footer and each of its buttons again, for one colour.
  QPalette tinted = palette();
  tinted.setColor(QPalette::Window, color);
  setPalette(tinted);
  setAutoFillBackground(true);
}

void ListFooterView::styleScrollBar(QScrollBar* bar) {
  bar->setStyleSheet(
      "QScrollBar:vertical { background: transparent; width: 8px; margin: 2px 0; }"
      "QScrollBar::handle:vertical { background: rgba(255,255,255,0.35); border-radius: 3px;"
      " min-height: 24px; margin: 0 1px; }"
      "QScrollBar::handle:vertical:hover { background: rgba(255,255,255,0.55); }"
      "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
      "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }");
}
