// What assistive technologies find of a pop-up button's list while it is open, on Qt's offscreen
// platform through QAccessible.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <vector>

#include "app/Source/ActionEditor/PopUpButton.h"
#include "platform/ui/testsupport/UiTestSupport.h"

namespace {

using tw::ui::test::runUntil;

// The open menus the application lists, in order.
std::vector<QAccessibleInterface*> openMenus() {
  std::vector<QAccessibleInterface*> menus;
  QAccessibleInterface* app = QAccessible::queryAccessibleInterface(qApp);
  for (int i = 0; i < app->childCount(); ++i)
    if (QAccessibleInterface* c = app->child(i); c && c->role() == QAccessible::PopupMenu)
      menus.push_back(c);
  return menus;
}

// The list is a window of its own, a popup, which the application's windows leave out: it is
// listed with them while open, as a menu of its items, the one the keyboard is on focused;
// closed, it goes.
TEST(PopUpButtonTest, AnOpenListIsReadInTheApplicationWithItsItemsAndTheFocusedOne) {
  tw::ui::test::application();
  QWidget window;
  auto* button = new tw::app::PopUpButton(&window);
  button->setAccessibleName("Trigger");
  for (const char* title : {"Start", "Stop", "Reset"}) button->addItemWithTitle(title, 0);
  button->selectItem(button->items()[0]);
  window.resize(300, 100);
  window.show();
  ASSERT_TRUE(openMenus().empty());

  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return button->itemMenu()->isVisible(); })) << "no list opened";
  const auto menus = openMenus();
  ASSERT_EQ(menus.size(), 1u);
  QAccessibleInterface* list = menus[0];
  EXPECT_EQ(list->object(), button->itemMenu());
  QAccessibleInterface* app = QAccessible::queryAccessibleInterface(qApp);
  EXPECT_EQ(list->parent(), app);
  EXPECT_EQ(app->child(app->indexOfChild(list)), list);
  QStringList items;
  for (int i = 0; i < list->childCount(); ++i)
    if (list->child(i)->role() == QAccessible::MenuItem)
      items << list->child(i)->text(QAccessible::Name);
  EXPECT_EQ(items.join("|").toStdString(), "Start|Stop|Reset");

  QTest::keyClick(button->itemMenu(), Qt::Key_Down);
  QStringList focused;
  for (int i = 0; i < list->childCount(); ++i)
    if (list->child(i)->state().focused) focused << list->child(i)->text(QAccessible::Name);
  EXPECT_EQ(focused.join("|").toStdString(), "Stop");

  QTest::keyClick(button->itemMenu(), Qt::Key_Escape);
  ASSERT_TRUE(runUntil([&] { return !button->itemMenu()->isVisible(); }));
  EXPECT_TRUE(openMenus().empty());
}

}  // namespace
