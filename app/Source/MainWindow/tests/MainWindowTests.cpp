// The main window, the split view and the detail pane on Qt's offscreen platform.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <cstdlib>

#include "app/Source/MainWindow/DetailViewController.h"
#include "app/Source/MainWindow/GradientBackgroundView.h"
#include "app/Source/MainWindow/MainWindow.h"
#include "app/Source/MainWindow/RootWindowController.h"
#include "app/Source/MainWindow/SplitViewController.h"
#include "app/Source/MainWindow/TitleBarLayout.h"
#include "core/Source/Library/BTStoryboardLoader.h"
#include "core/Source/Library/BTViewTransition.h"
#include "core/Source/Model/BTMasterListViewMode.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/LayerStyle.h"
#include "platform/ui/NamedResources.h"
#include "platform/ui/testsupport/UiTestSupport.h"

namespace {

using tw::ui::test::runUntil;

// Buttons step by their width plus a gap of 6: with a margin of 7 and a width of 14 they land at
// 7, 27 and 47. Centred, a 16-high button in a 40-high bar sits at (40 - 16) / 2 = 12.
TEST(TitleBarLayoutTest, ButtonsSitSideBySideFromTheLeftMarginInYDownSpace) {
  tw::app::TitleBarButtonMetrics metrics{7.0, 3.0, true};
  EXPECT_EQ(tw::app::titleBarButtonFrame(0, 14, 14, 40, metrics).x(), 7);
  EXPECT_EQ(tw::app::titleBarButtonFrame(1, 14, 14, 40, metrics).x(), 27);
  EXPECT_EQ(tw::app::titleBarButtonFrame(2, 14, 14, 40, metrics).x(), 47);
  EXPECT_EQ(tw::app::titleBarButtonFrame(0, 14, 16, 40, metrics).y(), 12) << "centred";
  // Not centred: 3 below the top edge (y-up this is 21 from the bottom of a 40-high bar).
  metrics.centered = false;
  EXPECT_EQ(tw::app::titleBarButtonFrame(1, 14, 16, 40, metrics).y(), 3);
  EXPECT_EQ(40 - 3 - 16, 21);
  // The accessory takes the bar height less 22, so 40 gives 18; with the last argument true it
  // gets no height at all.
  EXPECT_EQ(tw::app::titleBarAccessoryHeight(40, 22, false), 18);
  EXPECT_EQ(tw::app::titleBarAccessoryHeight(40, 22, true), 0);
}

// Each test first makes sure the shared test application exists, since widgets cannot be built
// without it.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { tw::ui::test::application(); }
};

// A new window starts at the default title bar height with its title hidden. After the bar is
// raised to 40, the three standard buttons keep their layout through a later resize and a change
// of margins. Full screen goes back to the usual height and shows the title.
TEST_F(MainWindowTest, TallTitleBarKeepsItsButtonsPlacedThroughResizesAndFullScreen) {
  MainWindow window;
  const double usual = MainWindow::defaultTitleBarHeight();
  EXPECT_EQ(window.titleBarHeight(), usual) << "a new window starts with the usual height";
  EXPECT_TRUE(window.hidesTitle());
  window.setTitleBarHeight(40);
  window.resize(600, 400);
  window.show();
  auto buttons = window.standardButtons();
  const int w = buttons[0]->width();
  EXPECT_EQ(window.titleBarView()->height(), 40);
  EXPECT_EQ(buttons[0]->x(), window.standardButtonsLeftMargin());
  // The gap between buttons is the same 6 that titleBarButtonFrame uses, measured from the real
  // button width.
  EXPECT_EQ(buttons[1]->x(), buttons[0]->x() + w + 6);
  EXPECT_EQ(buttons[2]->x(), buttons[0]->x() + 2 * (w + 6));
  // Centring uses integer division, so an odd leftover rounds down.
  EXPECT_EQ(buttons[0]->y(), (40 - buttons[0]->height()) / 2);
  EXPECT_FALSE(window.isTitleVisible());

  // Changing the centring and the top margin lays the buttons out again at once; no resize is
  // needed before the check.
  window.setCentersStandardButtons(false);
  window.setStandardButtonsTopMargin(3);
  EXPECT_EQ(buttons[2]->y(), 3);
  window.resize(700, 500);
  EXPECT_EQ(window.titleBarView()->width(), 700);
  EXPECT_EQ(buttons[2]->y(), 3);
  // The content host covers the whole window, title bar included, rather than starting below the
  // bar.
  EXPECT_EQ(window.contentHost()->geometry(), window.rect()) << "content runs under the bar";

  window.showFullScreen();
  // runUntil gives up after 1 second. The offscreen platform may never report full screen, so the
  // checks below run only if it did.
  runUntil([&] { return window.isFullScreen(); }, 1.0);
  if (window.isFullScreen()) {
    // In full screen the effective height falls back to the usual one, whatever setTitleBarHeight
    // asked for.
    EXPECT_EQ(window.effectiveTitleBarHeight(), usual);
    EXPECT_TRUE(window.isTitleVisible());
    window.showNormal();
    runUntil([&] { return !window.isFullScreen(); }, 1.0);
    EXPECT_FALSE(window.isTitleVisible());
  }
}

// A content controller that records the transition calls it is asked.
class Content : public tw::ui::ViewController, public BTViewTransitionSubject {
 public:
  explicit Content(std::string name) : name_(std::move(name)) {}
  std::vector<std::string> calls;
  bool implementsWillPerformTransition() const override { return true; }
  bool implementsDidPerformTransition() const override { return true; }
  bool implementsPreferredTransitionEndAlphaValue() const override { return true; }
  void willPerformTransition(const std::shared_ptr<const BTViewTransition>&) override {
    calls.push_back("will");
  }
  void didPerformTransition(const std::shared_ptr<const BTViewTransition>&) override {
    calls.push_back("did");
  }
  // The detail pane is expected to end the fade at this 0.8 rather than at full opacity.
  double preferredTransitionEndAlphaValue() const override { return 0.8; }

 protected:
  // The view is a label with the controller's name, so each content has a distinct, cheap view.
  void loadView() override { setView(new QLabel(QString::fromStdString(name_))); }

 private:
  std::string name_;
};

// Each detail test starts with a pane 400 by 300 already shown, so slide offsets are measured
// against a width of 400.
class DetailTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    detail_ = std::make_shared<DetailViewController>();
    detail_->view()->resize(400, 300);
    detail_->view()->show();
  }
  std::shared_ptr<DetailViewController> detail_;
};

TEST_F(DetailTest, FirstSelectionFadesInFromNothingAndTheSameControllerIsNotRebuilt) {
  auto a = std::make_shared<Content>("a");
  int completions = 0;
  auto fade = BTViewTransition::transitionWithAnimation(1, 0);
  detail_->setViewController(a, fade, [&] { ++completions; });
  // willPerformTransition runs inside setViewController, before any animation step. The new view
  // starts fully transparent.
  EXPECT_EQ(a->calls, (std::vector<std::string>{"will"}));
  EXPECT_DOUBLE_EQ(tw::ui::alpha(a->view()), 0.0);
  // The completion block signals the end of the animation; didPerformTransition must have run by
  // then.
  ASSERT_TRUE(runUntil([&] { return completions == 1; }));
  EXPECT_EQ(detail_->contentViewController(), a);
  EXPECT_EQ(a->calls, (std::vector<std::string>{"will", "did"}));
  EXPECT_NEAR(tw::ui::alpha(a->view()), 0.8, 1e-9) << "the subject's preferred end alpha";
  // At the end the content fills the container exactly.
  EXPECT_EQ(a->view()->geometry(), detail_->containerView()->rect());

  // Asking for the controller already shown starts no transition and never calls the completion.
  detail_->setViewController(a, fade, [&] { ++completions; });
  EXPECT_FALSE(detail_->isTransitioningViews());
  EXPECT_EQ(completions, 1) << "showing the shown controller does nothing";

  // An empty list: no new controller either; the pane empties without animation trouble.
  detail_->setViewController(nullptr, fade, [&] { ++completions; });
  // Clearing the pane still runs the completion once the old content has gone.
  ASSERT_TRUE(runUntil([&] { return completions == 2; }));
  EXPECT_EQ(detail_->contentViewController(), nullptr);
  // The old controller is detached from the pane, not just hidden.
  EXPECT_EQ(a->parentViewController(), nullptr);
  // Neither old nor new: straight to the end.
  detail_->setViewController(nullptr, fade, [&] { ++completions; });
  // A second nil request counts as the same controller as the nil now shown, so nothing runs.
  EXPECT_EQ(completions, 2) << "nil to nil is the same controller";
}

TEST_F(DetailTest, FadeAndSlideMoveTheOldContentRightAndTheNewInFromTheLeft) {
  auto a = std::make_shared<Content>("a");
  auto b = std::make_shared<Content>("b");
  // With no transition the swap happens at once, which the next line relies on.
  detail_->setViewController(a, nullptr);
  ASSERT_EQ(detail_->contentViewController(), a);
  bool done = false;
  // Long enough that a loaded machine still finds it under way once it has begun to move.
  detail_->setViewController(b, BTViewTransition::transitionWithAnimation(3, 2, 4.0),
                             [&] { done = true; });
  // The new view begins a full pane width to the left: -400 for the 400-wide pane.
  EXPECT_EQ(b->view()->x(), -400) << "the new content starts one width to the left";
  // Old content sliding right has a positive x partway through. The new content is still left of 0
  // and the old one has begun to fade.
  ASSERT_TRUE(runUntil([&] { return a->view()->x() > 0; }, 3.0)) << "the old content never moved";
  EXPECT_LT(b->view()->x(), 0);
  EXPECT_LT(tw::ui::alpha(a->view()), 1.0);
  // The timeout is well above the 4-second animation.
  ASSERT_TRUE(runUntil([&] { return done; }, 10.0));
  EXPECT_EQ(b->view()->geometry(), detail_->containerView()->rect());
  // The old view leaves the widget tree once the swap finishes.
  EXPECT_EQ(a->view()->parentWidget(), nullptr);
}

// Requests made while a swap runs are queued, and only the latest one is kept. When a's swap ends,
// c is shown next and b never starts.
TEST_F(DetailTest, ASelectionDuringASwapIsShownWhenTheSwapEnds) {
  auto a = std::make_shared<Content>("a");
  auto b = std::make_shared<Content>("b");
  auto c = std::make_shared<Content>("c");
  detail_->setViewController(a, BTViewTransition::transitionWithAnimation(1, 0));
  ASSERT_TRUE(detail_->isTransitioningViews());
  detail_->setViewController(b, BTViewTransition::transitionWithAnimation(1, 0));
  detail_->setViewController(c, BTViewTransition::transitionWithAnimation(1, 0));
  ASSERT_TRUE(runUntil(
      [&] { return detail_->contentViewController() == c && !detail_->isTransitioningViews(); }));
  EXPECT_TRUE(b->calls.empty()) << "a superseded request never starts";
}

// Without a swap running, the content follows every resize of the pane at once, both growing and
// shrinking.
TEST_F(DetailTest, TheShownContentFollowsThePaneThroughResizesAndASwapMadeMeanwhile) {
  auto a = std::make_shared<Content>("a");
  detail_->setViewController(a, nullptr);
  for (const QSize size : {QSize(1300, 960), QSize(400, 300), QSize(520, 410)}) {
    detail_->view()->resize(size);
    EXPECT_EQ(a->view()->geometry(), QRect(QPoint(0, 0), size));
  }
  // Resized while a swap runs: the new content takes the final size when it ends.
  auto b = std::make_shared<Content>("b");
  bool done = false;
  detail_->setViewController(b, BTViewTransition::transitionWithAnimation(3, 2),
                             [&] { done = true; });
  // Resizing mid-swap must not leave the incoming content at the size the swap started with.
  detail_->view()->resize(900, 700);
  ASSERT_TRUE(runUntil([&] { return done; }));
  EXPECT_EQ(b->view()->geometry(), QRect(0, 0, 900, 700));
}

TEST_F(MainWindowTest, NamedColoursComeFromTheApplicationsResources) {
  auto colour = tw::ui::colorNamed("MasterBackground");
  // The colour must come from the app's bundled resources; without them has_value fails and the
  // lookups below are not reached.
  ASSERT_TRUE(colour.has_value()) << "Colors.json is part of the main bundle";
  EXPECT_EQ(colour->name(), "#1d1d22");
  EXPECT_NEAR(tw::ui::colorNamed("Divider")->alphaF(), 0.75, 0.01);
}

// Posting the view-mode notification with mode 2 retints the pane straight away. Its colours must
// match the mode's gradient at alpha 0.5: the same number of stops, with the first stop's alpha
// and green within 0.01.
TEST_F(DetailTest, ViewModeTintsTheBackground) {
  tw::NotificationCenter::defaultCenter()->post(
      BTMasterListViewModeDidChangeNotification, nullptr,
      tw::Dictionary{{BTMasterListViewModeValueUserInfoKey, tw::Value(std::int64_t{2})}});
  auto expected = BTMasterListViewModeGetGradientColors(2, 0.5);
  ASSERT_TRUE(expected);
  const auto& colors = detail_->gradientView()->colors();
  ASSERT_EQ(colors.size(), expected->size());
  EXPECT_NEAR(colors[0].alphaF(), 0.5, 0.01);
  EXPECT_NEAR(colors[0].greenF(), (*expected)[0].green, 0.01);
}

// What the pane paints in each mode, once the fade is over: each colour at its stop (the top,
// the middle, the bottom) over black, so the lower half shades on to the last one.
TEST_F(DetailTest, ThePaintedBackgroundRunsThroughEveryStopOfTheModesGradient) {
  tw::GradientBackgroundView* pane = detail_->gradientView();
  const int h = pane->height();
  auto painted = [&] {
    QImage image(pane->size(), QImage::Format_RGB32);
    pane->render(&image, QPoint(), QRegion(), {});  // the pane alone, none of its content
    return image;
  };
  // The colour a stop gives over black, and whether a painted one is that within rounding.
  auto overBlack = [](const BTColor& c) {
    // A stop painted over black gives each channel times its alpha. For example, a red of 0.6 at
    // alpha 0.5 paints as 0.3.
    return QColor::fromRgbF(static_cast<float>(c.red * c.alpha),
                            static_cast<float>(c.green * c.alpha),
                            static_cast<float>(c.blue * c.alpha));
  };
  // The tolerance is 3 out of 255 per channel, to allow for rounding and gradient dithering.
  auto near = [](QColor a, QColor b) {
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
           std::abs(a.blue() - b.blue()) <= 3;
  };
  for (long mode : {0L, 1L, 2L}) {
    SCOPED_TRACE(mode);
    tw::NotificationCenter::defaultCenter()->post(
        BTMasterListViewModeDidChangeNotification, nullptr,
        tw::Dictionary{{BTMasterListViewModeValueUserInfoKey, tw::Value(std::int64_t{mode})}});
    const auto stops = BTMasterListViewModeGetGradientColors(mode, 0.5);
    ASSERT_TRUE(stops && stops->size() == 3);
    const QColor top = overBlack((*stops)[0]), middle = overBlack((*stops)[1]),
                 bottom = overBlack((*stops)[2]);
    // If the middle and bottom stops looked alike, the shading check at three quarters of the
    // height would prove nothing.
    ASSERT_FALSE(near(middle, bottom)) << "the stops are told apart";
    // The change of colours is animated: every stop has arrived once all three show.
    ASSERT_TRUE(runUntil([&] {
      const QImage image = painted();
      return near(image.pixelColor(5, 0), top) && near(image.pixelColor(5, h - 1), bottom) &&
             near(image.pixelColor(pane->width() / 2, h / 2), middle);
    })) << "top "
        << painted().pixelColor(5, 0).name().toStdString() << ", middle "
        << painted().pixelColor(pane->width() / 2, h / 2).name().toStdString() << ", bottom "
        << painted().pixelColor(5, h - 1).name().toStdString() << " for "
        << top.name().toStdString() << ", " << middle.name().toStdString() << " to "
        << bottom.name().toStdString();
    const QImage image = painted();
    EXPECT_TRUE(near(image.pixelColor(pane->width() / 2, h / 2), middle))
        << image.pixelColor(pane->width() / 2, h / 2).name().toStdString();
    // The bottom-right corner shows the last stop too, so the gradient spans the full width.
    EXPECT_TRUE(near(image.pixelColor(pane->width() - 1, h - 1), bottom));
    // Between the middle and the bottom it shades on, darker than the middle stop.
    const auto sum = [](QColor c) { return c.red() + c.green() + c.blue(); };
    EXPECT_LT(sum(image.pixelColor(5, h * 3 / 4)), sum(middle) - 6);
  }
}

class Display : public tw::ui::ViewController, public TimeObjectDisplay {
 public:
  explicit Display(std::string kind) : kind(std::move(kind)) {}
  void setTimeObject(const std::shared_ptr<BTTimeObject>& o) override { object = o; }
  std::string kind;
  std::shared_ptr<BTTimeObject> object;
};

TEST_F(MainWindowTest, SplitViewLoadsTheDisplayForTheSelectionAndChainsTheDetailToTheMaster) {
  // Both storyboard names are registered, each making a Display tagged with that name. Only a
  // selection can then decide which one the split view loads.
  for (const char* name : {"TimingDisplayViewController", "StopwatchTimingDisplayViewController"}) {
    BTStoryboardLoader::Storyboard board;
    board.controllers.emplace("initial", [name]() -> std::shared_ptr<tw::Object> {
      return std::make_shared<Display>(name);
    });
    board.initialControllerIdentifier = "initial";
    BTStoryboardLoader::registerStoryboard(name, std::move(board));
  }
  auto master = std::make_shared<tw::ui::ViewController>();
  auto detail = std::make_shared<DetailViewController>();
  auto split = std::make_shared<SplitViewController>(master, detail);
  // Loading the split view is what chains the detail's next responder to the master; the check
  // below depends on this call.
  split->view();
  EXPECT_EQ(detail->nextResponder(), master);
  // With no time object selected, the split view picks the general timing display, loads its view
  // and puts it in the detail pane.
  split->masterViewControllerDidSelectTimeObject(*master, nullptr, nullptr);
  auto shown = std::dynamic_pointer_cast<Display>(detail->contentViewController());
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->kind, "TimingDisplayViewController") << "no object: the general display";
  EXPECT_TRUE(shown->isViewLoaded());
  BTStoryboardLoader::unregisterStoryboard("TimingDisplayViewController");
  BTStoryboardLoader::unregisterStoryboard("StopwatchTimingDisplayViewController");
}

// The stored frame is the user's file: what is not four sane whole numbers leaves the default, and
// a frame past the screen's edges comes back whole on it.
TEST_F(MainWindowTest, AStoredFrameIsUsedOnlyWhenSaneAndIsBroughtOntoTheScreen) {
  auto& defaults = tw::UserDefaults::standard();
  // Stores the value under the frame key, then builds a fresh root controller. The controller
  // reads the key while it is constructed, so its window geometry shows how the stored value was
  // taken.
  const auto frameFrom = [&](const tw::Value& stored) {
    defaults.setObject(stored, RootWindowController::kFrameKey);
    auto controller = std::make_shared<RootWindowController>(std::make_shared<SplitViewController>(
        std::make_shared<tw::ui::ViewController>(), std::make_shared<DetailViewController>()));
    return controller->window()->geometry();
  };
  const auto frame = [](tw::Value x, tw::Value y, tw::Value width, tw::Value height) {
    return tw::Value(tw::Dictionary{{"x", x}, {"y", y}, {"width", width}, {"height", height}});
  };
  // An empty value leaves the default size of 820 by 540.
  const QSize usual = frameFrom(tw::Value()).size();
  EXPECT_EQ(usual, QSize(820, 540));
  // Each of these is rejected and gives the default size: a plain string, a string width, a
  // fractional height, a zero width, a height of 2^40, an x of -2^40, and a dictionary missing
  // width and height.
  for (const tw::Value& bad :
       {tw::Value("10 10 700 500"), frame(10, 10, tw::Value("700"), 500),
        frame(10, 10, 700, tw::Value(500.5)), frame(10, 10, 0, 500),
        frame(10, 10, 700, std::int64_t{1} << 40), frame(std::int64_t{-1} << 40, 10, 700, 500),
        tw::Value(tw::Dictionary{{"x", tw::Value(10)}, {"y", tw::Value(10)}})})
    EXPECT_EQ(frameFrom(bad).size(), usual) << bad;

  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // This frame would hang 500 past the right edge and 410 past the bottom. It is moved back so its
  // right and bottom edges meet the available area's, and its size is kept.
  const QRect past = frameFrom(frame(area.right() - 100, area.bottom() - 50, 600, 460));
  EXPECT_EQ(past, QRect(area.right() + 1 - 600, area.bottom() + 1 - 460, 600, 460));
  const QRect small = frameFrom(frame(area.x(), area.y(), 100, 100));
  // A 100 by 100 frame is raised to the minimum of 560 by 440.
  EXPECT_EQ(small.size(), QSize(560, 440)) << "never under the window's minimum size";
  // Grown to the minimum before it is brought on: a small frame in the corner stays on the screen.
  const QRect cornered = frameFrom(frame(area.right() - 100, area.bottom() - 100, 100, 100));
  EXPECT_EQ(cornered, QRect(area.right() + 1 - 560, area.bottom() + 1 - 440, 560, 440));
  // Removes the stored frame so later runs and tests start from the default.
  defaults.removeObjectForKey(RootWindowController::kFrameKey);
}

}  // namespace
