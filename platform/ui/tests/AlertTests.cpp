/*
 * Tests the Alert wrapper over QMessageBox on a running Qt application. Each test arranges a
 * callback with whenMessageBoxShown that inspects or answers the box once it is open, then runs
 * the alert: runModal blocks until the box closes, while beginSheetModalForWindow returns at once
 * and reports later through its completion. A result is an optional index of the clicked button,
 * counted in the order the buttons were added, and it is nullopt when none of the added buttons
 * answered. The fixture's TearDown fails any test that leaves a message box visible, so each test
 * must close every box it opens.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "platform/foundation/Dispatch.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Application.h"
#include "platform/ui/WindowRef.h"
#include "platform/ui/testsupport/UiTestSupport.h"

namespace {

using tw::ui::Alert;
using tw::ui::AlertStyle;
using tw::ui::test::buttonsInScreenOrder;
using tw::ui::test::buttonTitled;
using tw::ui::test::whenMessageBoxShown;

// Base fixture for every alert and sheet test here.
class AlertTest : public ::testing::Test {
 protected:
  // Makes sure the shared test application exists before any widget is built.
  void SetUp() override { tw::ui::test::application(); }
  void TearDown() override {
    // A box left open would be found by the next test's helpers, so an open box is reported here
    // against the test that opened it.
    EXPECT_TRUE(tw::ui::test::visibleMessageBoxes().empty()) << "a test left an alert open";
  }
};

// The two buttons get indexes 0 and 1 in the order they are given, so expectations below name
// results by that order, not by where Qt draws them.
Alert twoButtons(const char* first, const char* second) {
  Alert alert;
  alert.setMessageText("Are you sure?");
  alert.addButton(first);
  alert.addButton(second);
  return alert;
}

// Arranges a click on the button with this title in the next box shown. The ASSERT inside the
// lambda returns from the lambda only, so a missing title fails the test without clicking
// anything.
void clickTitled(const QString& title) {
  whenMessageBoxShown([title](QMessageBox* box) {
    QAbstractButton* button = buttonTitled(box, title);
    ASSERT_NE(button, nullptr) << title.toStdString();
    button->click();
  });
}

// The key goes to the box itself, so the result shows how the box maps it: Escape to the cancel
// button, Return to the default one.
void pressKey(Qt::Key key) {
  whenMessageBoxShown([key](QMessageBox* box) { QTest::keyClick(box, key); });
}

// The same alert runs twice, so closing a box must leave the alert ready to be shown again with a
// fresh result.
TEST_F(AlertTest, ModalRunReportsTheClickedButtonsIndex) {
  Alert alert = twoButtons("Keep", "Discard");
  clickTitled("Discard");
  EXPECT_EQ(alert.runModal(), std::optional<std::size_t>(1));
  clickTitled("Keep");
  EXPECT_EQ(alert.runModal(), std::optional<std::size_t>(0)) << "an alert may be shown again";
}

// Markup and ampersands in user text must reach the box unchanged.
TEST_F(AlertTest, ShowsTextStyleAndButtonsAsGiven) {
  Alert alert;
  alert.setMessageText("Tea <b>ready</b>");
  alert.setInformativeText("Steeped & <i>strained</i>");
  alert.setStyle(AlertStyle::Critical);
  alert.addButton("Save & Quit");
  alert.addButton("Cancel");
  whenMessageBoxShown([](QMessageBox* box) {
    // User text is never read as markup, and '&' is no mnemonic.
    EXPECT_EQ(box->text(), "Tea <b>ready</b>");
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    auto* informative = box->findChild<QLabel*>("qt_msgbox_informativelabel");
    ASSERT_NE(informative, nullptr);
    EXPECT_EQ(informative->text(), "Steeped & <i>strained</i>");
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_TRUE(box->isModal());
    // Qt reads a single '&' in a button title as a mnemonic marker, so the title is looked up with
    // the ampersand doubled, which Qt shows as one literal '&'.
    QAbstractButton* save = buttonTitled(box, "Save && Quit");
    ASSERT_NE(save, nullptr);
    // Only the two added buttons are present, with no button of Qt's own.
    EXPECT_EQ(box->buttons().size(), 2);
    save->click();
  });
  // "Save & Quit" was added first, so the click reports index 0.
  EXPECT_EQ(alert.runModal(), std::optional<std::size_t>(0));
}

// A style (a desktop's theme) may make message texts inert; the informative text, often an
// address or a path to copy, stays selectable.
TEST_F(AlertTest, InformativeTextIsSelectableWhateverTheStyleSays) {
  // A style that makes message box texts inert by answering the text interaction hint with none,
  // and that passes every other hint on to the base style.
  class InertTexts : public QProxyStyle {
   public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
      if (hint == SH_MessageBox_TextInteractionFlags) return Qt::NoTextInteraction;
      return QProxyStyle::styleHint(hint, option, widget, data);
    }
  };
  // The current style is recreated by name afterwards, since setStyle replaces the application's
  // style object.
  const QString previous = QApplication::style()->name();
  QApplication::setStyle(new InertTexts);
  Alert alert;
  alert.setMessageText("Help could not be opened");
  alert.setInformativeText("https://example.invalid/help");
  // If the informative label is never found, the flags stay empty and the final expectation fails.
  Qt::TextInteractionFlags flags;
  whenMessageBoxShown([&](QMessageBox* box) {
    if (auto* informative = box->findChild<QLabel*>("qt_msgbox_informativelabel"))
      flags = informative->textInteractionFlags();
    // Rejecting closes the box without a button; only the label's flags matter here.
    box->reject();
  });
  alert.runModal();
  // Restores the style the other tests expect.
  QApplication::setStyle(QStyleFactory::create(previous));
  EXPECT_TRUE(flags & Qt::TextSelectableByMouse);
}

TEST_F(AlertTest, EscapeAndReturnNameButtonsByIndexWhereverQtPlacesThem) {
  // Qt places the cancel button on one side of the default button by platform habit, so one of
  // these two orders is shown reversed; the results must follow the indexes either way.
  bool someOrderWasReversed = false;
  // With cancelFirst, "Cancel" is index 0 and "Delete" index 1; without it, the other way round.
  for (bool cancelFirst : {true, false}) {
    Alert alert = cancelFirst ? twoButtons("Cancel", "Delete") : twoButtons("Delete", "Cancel");
    const std::size_t cancel = cancelFirst ? 0 : 1;
    // The non-cancel index, e.g. cancel 1 gives other 0, "Delete" having been added first.
    const std::size_t other = 1 - cancel;
    alert.setCancelButton(cancel);

    whenMessageBoxShown([&](QMessageBox* box) {
      // If the leftmost button is not the first one added, Qt reversed this order on screen.
      auto shown = buttonsInScreenOrder(box);
      ASSERT_EQ(shown.size(), 2u);
      const QString firstAdded = cancelFirst ? "Cancel" : "Delete";
      if (shown[0]->text() != firstAdded) someOrderWasReversed = true;
      // Escape must report the cancel button's index, whichever side Qt put it on.
      QTest::keyClick(box, Qt::Key_Escape);
    });
    EXPECT_EQ(alert.runModal(), std::optional<std::size_t>(cancel))
        << "cancelFirst " << cancelFirst;

    // Return presses the default button, expected to be the one that is not the cancel button.
    pressKey(Qt::Key_Return);
    EXPECT_EQ(alert.runModal(), std::optional<std::size_t>(other)) << "cancelFirst " << cancelFirst;

    // A click on "Cancel" gives the same index that Escape gave.
    clickTitled("Cancel");
    EXPECT_EQ(alert.runModal(), std::optional<std::size_t>(cancel));
  }
  // Without one reversed order, the loop would pass without ever testing the mapping from screen
  // position back to index.
  EXPECT_TRUE(someOrderWasReversed);
}

TEST_F(AlertTest, EscapeDoesNothingWithoutACancelButton) {
  Alert alert = twoButtons("One", "Two");
  whenMessageBoxShown([](QMessageBox* box) {
    QTest::keyClick(box, Qt::Key_Escape);
    // Closing the box is refused as well, so the box is still visible afterwards.
    box->close();
    EXPECT_TRUE(box->isVisible());
    // Something still has to end the run; "Two" was added second, hence index 1.
    buttonTitled(box, "Two")->click();
  });
  EXPECT_EQ(alert.runModal(), std::optional<std::size_t>(1));
}

TEST_F(AlertTest, WithoutButtonsQtsOwnOkClosesItAndReportsNone) {
  Alert alert;
  alert.setMessageText("Nothing to choose");
  whenMessageBoxShown([](QMessageBox* box) {
    // With no buttons added, the box shows the single button Qt supplies itself; it belongs to no
    // index, so the result is nullopt.
    ASSERT_EQ(box->buttons().size(), 1);
    box->buttons().front()->click();
  });
  EXPECT_EQ(alert.runModal(), std::nullopt);
}

TEST_F(AlertTest, MainQueueWorkRunsWhileTheModalAlertIsOpen) {
  Alert alert = twoButtons("OK", "Cancel");
  std::atomic<bool> fromThread{false};
  bool fromMain = false;
  bool openMeanwhile = true;
  std::thread poster;
  // The callback runs inside runModal's own event loop.
  whenMessageBoxShown([&](QMessageBox*) {
    // One block is posted from another thread and one from the main thread, and both must run
    // while the box stays open.
    poster = std::thread([&] { tw::onMain([&] { fromThread = true; }); });
    tw::onMain([&] { fromMain = true; });
    // Close only once both ran, from a main-queue block: the queue keeps flowing in here.
    tw::onMain([&] {
      tw::ui::Application::runEventsUntil([&] { return fromThread.load(); }, 5.0);
      auto boxes = tw::ui::test::visibleMessageBoxes();
      openMeanwhile = !boxes.empty();
      if (!boxes.empty()) buttonTitled(boxes.front(), "Cancel")->click();
    });
  });
  EXPECT_EQ(alert.runModal(), std::optional<std::size_t>(1));
  // The poster thread is started only inside the callback, so it is joined once runModal has
  // returned.
  poster.join();
  EXPECT_TRUE(fromThread);
  EXPECT_TRUE(fromMain);
  EXPECT_TRUE(openMeanwhile);
}

// runModal is called from inside a main-queue block, and a block posted after it must still run
// while the box is open.
TEST_F(AlertTest, ModalAlertOpenedFromAMainQueueBlockLetsLaterBlocksRun) {
  bool laterRan = false;
  bool laterRanWhileOpen = false;
  std::optional<Alert::Result> result;
  tw::onMain([&] {
    Alert alert = twoButtons("OK", "Cancel");
    whenMessageBoxShown([&](QMessageBox* box) {
      // Waits up to 5 s inside the box for the later block before answering "OK", index 0.
      tw::ui::Application::runEventsUntil([&] { return laterRan; }, 5.0);
      laterRanWhileOpen = laterRan;
      buttonTitled(box, "OK")->click();
    });
    result = alert.runModal();
  });
  // Queued behind the block that opens the alert, so it runs only if the modal loop keeps the main
  // queue flowing.
  tw::onMain([&] { laterRan = true; });
  // Runs events for up to 10 s until the first block's runModal has returned a result.
  ASSERT_TRUE(tw::ui::Application::runEventsUntil([&] { return result.has_value(); }, 10.0));
  EXPECT_TRUE(laterRanWhileOpen);
  EXPECT_EQ(*result, std::optional<std::size_t>(0));
}

TEST_F(AlertTest, LeavesRoomBesideItsTitleForTheWindowManagersIconAndButtons) {
  // The window manager's title bar shows the application's name between its icon and its
  // buttons (openbox takes about 100 px for those and their padding); a box sized to a short
  // message alone left the name cut to a few letters.
  const QString savedName = QGuiApplication::applicationDisplayName();
  // A fixed display name sets the title width the box must leave room for; the saved name is
  // restored at the end.
  QGuiApplication::setApplicationDisplayName("Tickwell");
  // The name is measured in the bold title bar font Qt provides under this class name, as an
  // estimate of what the title bar draws.
  QFont bold = QApplication::font("QMdiSubWindowTitleBar");
  bold.setBold(true);
  const int titleWidth = QFontMetrics(bold).horizontalAdvance("Tickwell");
  // A two-letter message, whose box would otherwise be narrow, and a very long one, whose box must
  // still fit on the screen.
  for (const std::string& message :
       {std::string("Hi"), std::string(60, 'w') + " " + std::string(400, 'o')}) {
    Alert alert;
    alert.setMessageText("New Timer");
    alert.setInformativeText(message);
    alert.setStyle(AlertStyle::Informational);
    alert.addButton("OK");
    whenMessageBoxShown([&](QMessageBox* box) {
      // At least 110 px must remain beside the measured name, whichever the message.
      EXPECT_GE(box->width() - titleWidth, 110) << message.size() << " characters";
      EXPECT_LE(box->width(), box->screen()->availableSize().width()) << "and within the screen";
      box->accept();
    });
    alert.runModal();
  }
  QGuiApplication::setApplicationDisplayName(savedName);
}

TEST_F(AlertTest, ALongHeadingIsCutToTheUsualWidthAndAnAlertWithAnOpenOnesKeyTakesItsPlace) {
  const std::string title(300, 'T');
  int shortWidth = 0, longWidth = 0;
  for (const std::string& heading :
       {std::string("Tea"), title, title.substr(0, 150) + " " + title}) {
    Alert alert;
    alert.setMessageText(heading);
    alert.setInformativeText("Ready");
    alert.addButton("OK");
    whenMessageBoxShown([&](QMessageBox* box) {
      auto* label = box->findChild<QLabel*>("qt_msgbox_label");
      ASSERT_NE(label, nullptr);
      // The short heading gives the baseline width and is shown in full, with no tooltip.
      if (heading == "Tea") {
        shortWidth = box->width();
        EXPECT_EQ(label->text(), "Tea");
        EXPECT_TRUE(label->toolTip().isEmpty());
      } else {
        // A long heading keeps the box at most max(shortWidth, 500) px wide.
        EXPECT_LE(box->width(), std::max(shortWidth, 500)) << "about the usual width";
        if (longWidth) {
          // The second long heading, though longer, gives exactly the width of the first.
          EXPECT_EQ(box->width(), longWidth) << "however long the heading";
        }
        longWidth = box->width();
        // The label ends in an ellipsis, and the full heading stays available as the tooltip and
        // the accessible name.
        EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
        EXPECT_EQ(label->toolTip().toStdString(), heading);
        EXPECT_EQ(label->accessibleName().toStdString(), heading);
      }
      box->accept();
    });
    alert.runModal();
  }

  // Asked again while the first is unanswered, an alert with the same key does not open a second
  // one: the open one shows the newer text, in its place; another key opens its own.
  Alert first;
  first.setMessageText("Tea");
  first.setInformativeText("Ready once");
  first.setReplacementKey("tea");
  first.addButton("OK");
  // "again" copies the key "tea" but has newer text; "other" copies everything except the key.
  Alert again = first;
  again.setInformativeText("Ready twice");
  Alert other = first;
  other.setReplacementKey("coffee");
  std::optional<Alert::Result> againResult, otherResult;
  std::size_t openWithOther = 0;
  whenMessageBoxShown([&](QMessageBox* box) {
    const QPoint place = box->pos();
    // Run while the first box is open. It opens no box of its own but puts its text into the open
    // one, at the same position.
    againResult = again.runModal();
    EXPECT_EQ(tw::ui::test::visibleMessageBoxes().size(), 1u);
    EXPECT_EQ(box->informativeText(), "Ready twice");
    EXPECT_EQ(box->pos(), place);
    // Fires within the nested run of "other" below and clicks "OK" in every open box except the
    // first, ending that run.
    QTimer::singleShot(50, [&] {
      openWithOther = tw::ui::test::visibleMessageBoxes().size();
      for (QMessageBox* open : tw::ui::test::visibleMessageBoxes())
        if (open != box) buttonTitled(open, "OK")->click();
    });
    // A different key opens a second box, so two boxes are counted by the timer.
    otherResult = other.runModal();
    // Only then is the first box answered, ending first.runModal with index 0.
    buttonTitled(box, "OK")->click();
  });
  EXPECT_EQ(first.runModal(), std::optional<std::size_t>(0));
  ASSERT_TRUE(againResult.has_value());
  // "again" had no button of its own to be clicked, so its result is nullopt.
  EXPECT_EQ(*againResult, std::nullopt) << "no button of its own";
  EXPECT_EQ(openWithOther, 2u);
  EXPECT_EQ(otherResult, std::optional<Alert::Result>(0));
}

// Adds a shown 400x300 top-level window. It is held in a unique_ptr so a test can destroy it while
// its sheet is open.
class SheetTest : public AlertTest {
 protected:
  void SetUp() override {
    AlertTest::SetUp();
    window = std::make_unique<QWidget>();
    window->resize(400, 300);
    window->show();
  }
  std::unique_ptr<QWidget> window;
};

TEST_F(SheetTest, AttachesToTheWindowAndCompletesAfterClosing) {
  Alert alert = twoButtons("Start", "Reset");
  std::optional<Alert::Result> result;
  bool closedAtCompletion = false;
  // Returns at once; the completion is called later with the chosen index.
  alert.beginSheetModalForWindow(tw::ui::WindowRef(window.get()), [&](Alert::Result chosen) {
    // Records whether the box is already gone when the completion runs.
    closedAtCompletion = tw::ui::test::visibleMessageBoxes().empty();
    result = chosen;
  });
  // Returns at once, the alert shown modal to its window only.
  auto boxes = tw::ui::test::visibleMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  QMessageBox* box = boxes.front();
  EXPECT_EQ(box->parentWidget(), window.get());
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  EXPECT_FALSE(result.has_value());

  buttonTitled(box, "Reset")->click();
  // The completion comes through the event loop, so events run for up to 5 s until it arrives.
  ASSERT_TRUE(tw::ui::Application::runEventsUntil([&] { return result.has_value(); }, 5.0));
  EXPECT_EQ(*result, std::optional<std::size_t>(1));
  EXPECT_TRUE(closedAtCompletion);
}

TEST_F(SheetTest, ARefToAChildWidgetAttachesToItsWindow) {
  auto* child = new QWidget(window.get());
  tw::ui::WindowRef ref(child);
  // A ref made from a child widget resolves to the child's top-level window.
  EXPECT_EQ(ref.widget(), window.get());
  Alert alert = twoButtons("OK", "Cancel");
  alert.setCancelButton(1);
  std::optional<Alert::Result> result;
  alert.beginSheetModalForWindow(ref, [&](Alert::Result chosen) { result = chosen; });
  auto boxes = tw::ui::test::visibleMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes.front()->parentWidget(), window.get());
  // Escape maps to the cancel button set as index 1.
  QTest::keyClick(boxes.front(), Qt::Key_Escape);
  ASSERT_TRUE(tw::ui::Application::runEventsUntil([&] { return result.has_value(); }, 5.0));
  EXPECT_EQ(*result, std::optional<std::size_t>(1));
}

// The window is destroyed under its open sheet.
TEST_F(SheetTest, WindowDestroyedFirstCompletesOnceWithNoButton) {
  Alert alert = twoButtons("OK", "Cancel");
  int calls = 0;
  Alert::Result last = 0;
  alert.beginSheetModalForWindow(tw::ui::WindowRef(window.get()), [&](Alert::Result chosen) {
    ++calls;
    last = chosen;
  });
  tw::ui::WindowRef ref(window.get());
  window.reset();
  // The ref follows the window's lifetime and becomes false once the window is deleted.
  EXPECT_FALSE(ref);
  ASSERT_TRUE(tw::ui::Application::runEventsUntil([&] { return calls > 0; }, 5.0));
  // 50 ms more of events would catch a second call of the completion.
  tw::ui::Application::runEventsUntil([] { return false; }, 0.05);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(last, std::nullopt);
}

TEST_F(SheetTest, WithoutAWindowTheAlertIsApplicationModal) {
  Alert alert = twoButtons("OK", "Cancel");
  std::optional<Alert::Result> result;
  // A default-constructed ref names no window, so the alert falls back to application modality.
  alert.beginSheetModalForWindow(tw::ui::WindowRef(),
                                 [&](Alert::Result chosen) { result = chosen; });
  auto boxes = tw::ui::test::visibleMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes.front()->windowModality(), Qt::ApplicationModal);
  buttonTitled(boxes.front(), "OK")->click();
  ASSERT_TRUE(tw::ui::Application::runEventsUntil([&] { return result.has_value(); }, 5.0));
  EXPECT_EQ(*result, std::optional<std::size_t>(0));
}

}  // namespace
