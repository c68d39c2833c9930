// The application object's quitting rules, animations and layer styles, on Qt's offscreen
// platform.

#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <string>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/LayerStyle.h"
#include "platform/ui/NamedResources.h"
#include "platform/ui/SharedApplication.h"
#include "platform/ui/testsupport/UiTestSupport.h"

namespace {

using tw::ui::SharedApplication;
using tw::ui::TerminateReply;

// The test sets the terminate reply, and the delegate counts each question and each ending. Reopen
// records the visibility flag it is passed, in call order, and always handles the reopen.
class ScriptedDelegate : public tw::ui::ApplicationDelegate {
 public:
  TerminateReply reply = TerminateReply::Now;
  int asked = 0;
  int willTerminate = 0;
  std::vector<bool> reopens;
  TerminateReply applicationShouldTerminate() override {
    ++asked;
    return reply;
  }
  void applicationWillTerminate() override { ++willTerminate; }
  bool applicationShouldHandleReopen(bool visible) override {
    reopens.push_back(visible);
    return true;
  }
};

class ApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tw::ui::test::application();
    delegate_ = std::make_shared<ScriptedDelegate>();
    // The delegate is installed without starting an event loop, so each test drives events itself.
    SharedApplication::shared().launchWithoutLoop(delegate_);
  }
  // Resets the shared singleton so the next test's launch starts fresh.
  void TearDown() override { SharedApplication::shared().resetForTesting(); }
  std::shared_ptr<ScriptedDelegate> delegate_;
};

TEST_F(ApplicationTest, TerminateAsksTheDelegateAndEndsOnlyOnNowOrAYesReply) {
  auto& app = SharedApplication::shared();
  // Closing the last window never quits; quitting goes through terminate alone.
  EXPECT_FALSE(QApplication::quitOnLastWindowClosed());

  // Cancel is the first question asked; nothing ends.
  delegate_->reply = TerminateReply::Cancel;
  app.terminate();
  EXPECT_FALSE(app.hasTerminated());

  // Later is the second question asked, and the application then waits for a reply.
  delegate_->reply = TerminateReply::Later;
  app.terminate();
  EXPECT_TRUE(app.isWaitingForTerminateReply());
  app.terminate();  // a second request while waiting is not asked again
  // Cancel and Later were each asked once; the repeated request while waiting was not counted.
  EXPECT_EQ(delegate_->asked, 2);
  // A negative reply ends the wait without ending the application.
  app.replyToApplicationShouldTerminate(false);
  EXPECT_FALSE(app.isWaitingForTerminateReply());
  EXPECT_FALSE(app.hasTerminated());
  app.replyToApplicationShouldTerminate(true);  // no question pending: ignored
  EXPECT_FALSE(app.hasTerminated());

  // The third question, still answered Later, and this time a positive reply ends the application.
  app.terminate();
  app.replyToApplicationShouldTerminate(true);
  EXPECT_TRUE(app.hasTerminated());
  EXPECT_EQ(delegate_->willTerminate, 1);
  // After the application has ended, a further termination does not run the ending again.
  app.terminateWithoutAsking(0);
  EXPECT_EQ(delegate_->willTerminate, 1) << "the ending runs once";
}

TEST_F(ApplicationTest, SigtermEndsWithoutAskingThroughTheSameEnding) {
  auto& app = SharedApplication::shared();
  delegate_->reply = TerminateReply::Later;  // would wait forever if asked
  ::raise(SIGTERM);
  EXPECT_TRUE(tw::ui::Application::runEventsUntil([&] { return app.hasTerminated(); }, 5.0));
  EXPECT_EQ(delegate_->asked, 0);
  EXPECT_EQ(delegate_->willTerminate, 1);
}

TEST_F(ApplicationTest, ReopenTellsWhetherAWindowIsVisible) {
  auto& app = SharedApplication::shared();
  // With every window hidden, the first reopen is told false; a shown window makes the second one
  // true.
  for (QWidget* w : app.windows()) w->hide();
  app.reopen();
  QWidget window;
  window.show();
  app.reopen();
  EXPECT_EQ(delegate_->reopens, (std::vector<bool>{false, true}));
}

// The ease-in-ease-out curve is the cubic Bezier through (0,0), (0.42,0), (0.58,1), (1,1):
// solved here independently by bisection on x.
double bezierEaseInOut(double x) {
  // One coordinate of a cubic Bezier with endpoints 0 and 1 and control values p1 and p2, at
  // parameter t.
  auto coord = [](double t, double p1, double p2) {
    const double u = 1 - t;
    return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
  };
  // Bisection on t works because x rises steadily with t for control values 0.42 and 0.58. Sixty
  // halvings leave an interval of 2^-60, then y is taken at its middle. For example, x = 0.5 gives
  // t = 0.5 and y = 0.5.
  double lo = 0, hi = 1;
  for (int i = 0; i < 60; ++i) {
    const double mid = (lo + hi) / 2;
    (coord(mid, 0.42, 0.58) < x ? lo : hi) = mid;
  }
  return coord((lo + hi) / 2, 0.0, 1.0);
}

TEST_F(ApplicationTest, ReturnAndEnterPressTheFocusedButtonAndATextFieldsReturnTheDefault) {
  QDialog dialog;
  auto* layout = new QVBoxLayout(&dialog);
  auto* field = new QLineEdit;
  auto* other = new QPushButton("Other");
  auto* tool = new QToolButton;
  auto* toggle = new QPushButton("Monday");
  auto* save = new QPushButton("Save");
  for (QWidget* w : std::initializer_list<QWidget*>{field, other, tool, toggle, save})
    layout->addWidget(w);
  // Not an auto-default button, so only explicit focus makes Return press it.
  other->setAutoDefault(false);
  toggle->setCheckable(true);
  toggle->setAutoDefault(false);
  // Save is the dialog's default, the target whenever the focused widget does not take Return
  // itself.
  save->setDefault(true);
  int otherClicks = 0, toolClicks = 0, saves = 0;
  QObject::connect(other, &QPushButton::clicked, [&] { ++otherClicks; });
  QObject::connect(tool, &QToolButton::clicked, [&] { ++toolClicks; });
  QObject::connect(save, &QPushButton::clicked, [&] { ++saves; });
  dialog.show();
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));

  other->setFocus();
  QTest::keyClick(other, Qt::Key_Return);
  QTest::keyClick(other, Qt::Key_Enter, Qt::KeypadModifier);
  // Both Return and keypad Enter pressed the focused button, and Save was not clicked.
  EXPECT_EQ(otherClicks, 2) << "the focused button, not the dialog's default";
  tool->setFocus();
  QTest::keyClick(tool, Qt::Key_Return);
  EXPECT_EQ(toolClicks, 1);
  EXPECT_EQ(saves, 0);
  // A modified Return is someone else's shortcut.
  other->setFocus();
  // With Control held, Return reaches neither the focused button nor the default.
  QTest::keyClick(other, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(otherClicks, 2);

  field->setFocus();
  QTest::keyClick(field, Qt::Key_Return);
  // The line edit passes Return on to the default button.
  EXPECT_EQ(saves, 1) << "Return in a text field goes to the default button";
  EXPECT_EQ(otherClicks, 2);
  toggle->setFocus();
  QTest::keyClick(toggle, Qt::Key_Return);
  // A checkable button does not take Return itself; the key goes to the default, so Save counts 2.
  EXPECT_FALSE(toggle->isChecked()) << "Return flipped a toggle";
  EXPECT_EQ(saves, 2) << "a toggle's Return goes to the default button";
  // This property makes a focused button leave Return to its window, so Save counts 3.
  other->setProperty(tw::ui::Application::kLeavesReturnToWindow, true);
  other->setFocus();
  QTest::keyClick(other, Qt::Key_Return);
  EXPECT_EQ(otherClicks, 2) << "a button that leaves Return to its window was pressed";
  EXPECT_EQ(saves, 3);
}

TEST(TimingFunctionTest, EaseInEaseOutIsTheStandardCubic) {
  const QEasingCurve curve = tw::ui::TimingFunction::easeInEaseOut();
  for (double x : {0.0, 0.1, 0.25, 0.5, 0.75, 0.9, 1.0})
    EXPECT_NEAR(curve.valueForProgress(x), bezierEaseInOut(x), 0.01) << "at " << x;
  // One fixed value as well, so that the check does not rest on the reference alone.
  EXPECT_NEAR(curve.valueForProgress(0.25), 0.129, 0.01);
}

TEST_F(ApplicationTest, AnimationGroupsAlwaysCompleteOnceAndLandOnTheirTargets) {
  QWidget parent;
  parent.resize(200, 200);
  auto* a = new QWidget(&parent);
  auto* b = new QWidget(&parent);
  a->setGeometry(0, 0, 50, 50);
  parent.show();

  // Zero duration: applied at once, completion on a later main-queue turn.
  int completions = 0;
  tw::ui::AnimationGroup::run(
      [&](tw::ui::AnimationContext& c) {
        // With zero duration, the changes apply synchronously and the completion waits for the
        // next drain of the main queue.
        c.duration = 0;
        c.animateAlpha(a, 0.25);
        c.animateFrame(a, QRect(10, 20, 30, 40));
      },
      [&] { ++completions; });
  EXPECT_DOUBLE_EQ(tw::ui::alpha(a), 0.25);
  EXPECT_EQ(a->geometry(), QRect(10, 20, 30, 40));
  EXPECT_EQ(completions, 0);
  tw::RunLoop::main().drain();
  EXPECT_EQ(completions, 1);

  // A target deleted under a running animation: the rest finishes, the completion runs.
  tw::ui::AnimationGroup::run(
      [&](tw::ui::AnimationContext& c) {
        // A 0.15 s animation with "a" deleted mid-run: "b" still reaches its frame and the
        // completion arrives once, within 3 s.
        c.duration = 0.15;
        c.animateAlpha(a, 1.0);
        c.animateFrame(b, QRect(5, 5, 20, 20));
      },
      [&] { ++completions; });
  delete a;
  EXPECT_TRUE(tw::ui::Application::runEventsUntil([&] { return completions == 2; }, 3.0));
  EXPECT_EQ(b->geometry(), QRect(5, 5, 20, 20));
  // 50 ms more of events would catch a duplicate completion.
  tw::ui::Application::runEventsUntil([] { return false; }, 0.05);
  EXPECT_EQ(completions, 2);

  // No changes at all still complete.
  tw::ui::AnimationGroup::run({}, [&] { ++completions; });
  tw::RunLoop::main().drain();
  EXPECT_EQ(completions, 3);
}

TEST_F(ApplicationTest, LayerStyleAndAlphaAreKeptPerWidget) {
  QWidget w;
  EXPECT_DOUBLE_EQ(tw::ui::alpha(&w), 1.0);
  tw::ui::setAlpha(&w, 0.4);
  EXPECT_DOUBLE_EQ(tw::ui::alpha(&w), 0.4);
  // An alpha above 1 is clamped to 1.0, and full opacity removes the graphics effect.
  tw::ui::setAlpha(&w, 7.0);
  EXPECT_DOUBLE_EQ(tw::ui::alpha(&w), 1.0);
  EXPECT_EQ(w.graphicsEffect(), nullptr) << "opaque widgets paint without an effect";

  tw::ui::LayerStyle style;
  style.cornerRadius = 6;
  style.borderWidth = 1;
  style.backgroundColor = Qt::red;
  tw::ui::LayerStyle::apply(&w, style);
  EXPECT_EQ(tw::ui::LayerStyle::of(&w).cornerRadius, 6);
  w.resize(20, 20);
  const QImage image = w.grab().toImage();
  // The center pixel of a grab shows the style's red background.
  EXPECT_EQ(QColor(image.pixel(10, 10)), QColor(Qt::red)) << "the backdrop is painted";
  // Unknown resource names give no colour and a null image.
  EXPECT_FALSE(tw::ui::colorNamed("NoSuchColour").has_value());
  EXPECT_TRUE(tw::ui::imageNamed("NoSuchImage").isNull());
}

}  // namespace

namespace {

// The full run: the loop starts after the launch, runs what was queued before it on its first
// turn, and a quit from anywhere in Qt (as the desktop session's end does) takes the same ending.
class QuittingDelegate : public tw::ui::ApplicationDelegate {
 public:
  // Records each step, so the order of launch, queued work and ending can be checked.
  std::vector<std::string> journal;
  void applicationDidFinishLaunching() override {
    journal.push_back("launched");
    // Posted during launch, before the event loop exists. It runs on the loop's first turn and
    // quits through Qt rather than through terminate.
    tw::DispatchQueue::main()->async([this] {
      journal.push_back("queued at launch");
      QCoreApplication::quit();
    });
  }
  void applicationWillTerminate() override { journal.push_back("will terminate"); }
};

TEST(SharedApplicationRunTest, QueuedWorkRunsOnTheFirstTurnAndAQtQuitEndsThroughTheDelegate) {
  tw::ui::test::application();
  auto delegate = std::make_shared<QuittingDelegate>();
  static int argc = 1;
  static char name[] = "ui_tests";
  static char* argv[] = {name, nullptr};
  tw::ui::SharedApplication::Options options;
  // The single-instance option is switched off for this test run.
  options.singleInstance = false;
  const int status = SharedApplication::shared().run(argc, argv, delegate, options);
  // A Qt quit still ends through the delegate's applicationWillTerminate, with status 0.
  EXPECT_EQ(status, 0);
  EXPECT_EQ(delegate->journal,
            (std::vector<std::string>{"launched", "queued at launch", "will terminate"}));
  // The singleton is reset so later tests start from a fresh application.
  SharedApplication::shared().resetForTesting();
}

}  // namespace
