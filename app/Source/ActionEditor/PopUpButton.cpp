#include "app/Source/ActionEditor/PopUpButton.h"

#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <algorithm>

#include "platform/ui/Application.h"

namespace tw::app {

namespace {

// Assistive technologies read a pop-up button as the pop-up it looks like: named by what it
// chooses (its label, given as its accessible name or description), its value the choice shown.
class AccessiblePopUpButton : public QAccessibleWidget {
 public:
  explicit AccessiblePopUpButton(PopUpButton* button)
      : QAccessibleWidget(button, QAccessible::ComboBox) {}
  PopUpButton* button() const { return static_cast<PopUpButton*>(widget()); }
  QString text(QAccessible::Text t) const override {
    const QString label = !button()->accessibleName().isEmpty() ? button()->accessibleName()
                                                                : button()->accessibleDescription();
    switch (t) {
      case QAccessible::Name:
        return label.isEmpty() ? button()->text() : label;
      case QAccessible::Value:
        return button()->text();
      case QAccessible::Description:
        return {};
      default:
        return QAccessibleWidget::text(t);
    }
  }
  QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
  void doAction(const QString&) override {
    if (button()->isEnabled()) button()->click();
  }
};

QAccessibleInterface* accessiblePopUpButton(const QString& key, QObject* object) {
  if (key == QLatin1String("QPushButton"))
    if (auto* button = dynamic_cast<PopUpButton*>(object)) return new AccessiblePopUpButton(button);
  return nullptr;
}

// A long choice (a timer's title) neither widens the window nor runs off the screen in the menu:
// the button shows it cut to its width, the menu item cut to this, both whole in their tool tips.
constexpr int kWidestButton = 300;
constexpr int kWidestItem = 480;
constexpr const char* kWholeTitle = "tw_wholeTitle";

QString wholeTitle(const QAction* item) {
  const QVariant whole = item->property(kWholeTitle);
  return whole.isValid() ? whole.toString() : item->text();
}

}  // namespace

PopUpButton::PopUpButton(QWidget* parent) : QPushButton(parent), menu_(new QMenu(this)) {
  static const bool accessible = [] {
    QAccessible::installFactory(accessiblePopUpButton);
    return true;
  }();
  (void)accessible;
  setObjectName("PopUpButton");
  // Return and Enter on a closed pop-up press its dialog's default button (Save), as in a field:
  // not being an auto-default button, the pop-up neither becomes the default when it takes the
  // focus nor answers Return itself, which then goes on to the dialog; and the application's
  // Return-presses-the-focused-button rule leaves it alone. Space opens the list.
  setAutoDefault(false);
  setProperty(tw::ui::Application::kLeavesReturnToWindow, true);
  // The focus shows as a thicker border in the highlight colour; the padding shrinks with it so
  // the text does not move.
  setStyleSheet(
      "QPushButton#PopUpButton { text-align: left; padding: 3px 22px 3px 8px; border-radius: 5px;"
      " border: 1px solid rgba(0,0,0,0.2); background: white; color: black; }"
      "QPushButton#PopUpButton:focus { border: 2px solid palette(highlight);"
      " padding: 2px 21px 2px 7px; }"
      "QPushButton#PopUpButton:disabled { color: rgba(0,0,0,0.35); }");
  QObject::connect(this, &QPushButton::clicked, this, [this] { showMenu(); });
  QObject::connect(menu_, &QMenu::triggered, this, [this](QAction* item) { chooseItem(item); });
  menu_->setToolTipsVisible(true);
}

void PopUpButton::fitItem(QAction* item) const {
  const QFontMetrics metrics(menu_->font());
  if (metrics.horizontalAdvance(item->text().left(kWidestItem)) <= kWidestItem) return;
  const QString whole = item->text();
  item->setProperty(kWholeTitle, whole);
  item->setText(metrics.elidedText(whole, Qt::ElideRight, kWidestItem));
  item->setToolTip(whole);
}

void PopUpButton::removeAllItems() {
  selected_ = nullptr;
  // Deleted later, not at once: the item being chosen may be the one whose handler rebuilds.
  for (QAction* action : menu_->actions()) {
    menu_->removeAction(action);
    if (action->parent() == menu_) action->deleteLater();
  }
  updateTitle();
}

void PopUpButton::addItem(QAction* item) {
  item->setParent(menu_);
  item->setCheckable(false);
  fitItem(item);
  menu_->addAction(item);
}

void PopUpButton::addSeparator() { menu_->addSeparator(); }

QAction* PopUpButton::addItemWithTitle(const QString& title, int tag) {
  auto* item = new QAction(title, menu_);
  item->setProperty("tag", tag);
  fitItem(item);
  menu_->addAction(item);
  return item;
}

std::vector<QAction*> PopUpButton::items() const {
  std::vector<QAction*> result;
  for (QAction* action : menu_->actions())
    if (!action->isSeparator()) result.push_back(action);
  return result;
}

int PopUpButton::indexOfSelectedItem() const {
  const auto all = items();
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i] == selected_) return static_cast<int>(i);
  return -1;
}

void PopUpButton::selectItem(QAction* item) {
  const auto all = items();
  selected_ = std::find(all.begin(), all.end(), item) != all.end() ? item : nullptr;
  updateTitle();
}

int PopUpButton::tagOf(const QAction* item) { return item ? item->property("tag").toInt() : 0; }

bool PopUpButton::selectItemWithTag(int tag) {
  for (QAction* item : items())
    if (item->property("tag").isValid() && tagOf(item) == tag && item->isEnabled()) {
      selectItem(item);
      return true;
    }
  return false;
}

bool PopUpButton::selectItemWithRepresentedObject(const QVariant& object) {
  for (QAction* item : items())
    if (item->data().isValid() && item->data() == object) {
      selectItem(item);
      return true;
    }
  return false;
}

void PopUpButton::chooseItem(QAction* item) {
  if (!item || item->isSeparator() || !item->isEnabled()) return;
  selectItem(item);
  if (handler_) handler_(this);
}

void PopUpButton::showMenu() {
  if (items().empty()) return;
  menu_->setMinimumWidth(width());
  if (selected_) menu_->setActiveAction(selected_);
  menu_->popup(mapToGlobal(QPoint(0, height())));
}

void PopUpButton::updateTitle() {
  setText(selected_ ? wholeTitle(selected_) : QString());
  updateGeometry();
}

QSize PopUpButton::sizeHint() const {
  QSize size = QPushButton::sizeHint();
  const QFontMetrics metrics(font());
  int widest = 0;
  for (QAction* item : items()) widest = std::max(widest, metrics.horizontalAdvance(item->text()));
  size.setWidth(std::min(std::max(size.width(), widest + 40), kWidestButton));
  return size;
}

void PopUpButton::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  switch (event->key()) {
    case Qt::Key_F4:
      if (modifiers != Qt::NoModifier) break;
      showMenu();
      event->accept();
      return;
    case Qt::Key_Down:
      if (modifiers != Qt::AltModifier) break;
      showMenu();
      event->accept();
      return;
    default:
      break;
  }
  const int step = event->key() == Qt::Key_Down ? 1 : event->key() == Qt::Key_Up ? -1 : 0;
  if (step == 0) return QPushButton::keyPressEvent(event);
  const auto all = items();
  for (int i = indexOfSelectedItem() + step; i >= 0 && i < static_cast<int>(all.size()); i += step)
    if (all[static_cast<std::size_t>(i)]->isEnabled()) {
      chooseItem(all[static_cast<std::size_t>(i)]);
      break;
    }
  event->accept();
}

void PopUpButton::paintEvent(QPaintEvent*) {
  QStylePainter p(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  // The text runs from the left padding to the arrow.
  option.text = fontMetrics().elidedText(text(), Qt::ElideRight, width() - 36);
  const QString tip = option.text == text() ? QString() : text();
  if (toolTip() != tip) setToolTip(tip);
  p.drawControl(QStyle::CE_PushButton, option);
  p.setRenderHint(QPainter::Antialiasing);
  const double x = width() - 14.0;
  const double y = height() / 2.0;
  QPainterPath arrow;
  arrow.moveTo(x - 4, y - 2);
  arrow.lineTo(x, y + 2);
  arrow.lineTo(x + 4, y - 2);
  p.setPen(QPen(isEnabled() ? QColor(0, 0, 0, 150) : QColor(0, 0, 0, 60), 1.5, Qt::SolidLine,
                Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(arrow);
}

}  // namespace tw::app
