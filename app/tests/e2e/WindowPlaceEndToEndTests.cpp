// The main window's place and size outlive the program: moved and resized, it comes back there
// after Ctrl+Q and after SIGTERM, and a place that runs off the screen comes back whole on it. Left
// maximised, it comes back maximised, and un-maximised it takes its normal frame again.
//
// Skips when Xvfb, openbox, xdotool or xprop are missing.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#include "app/tests/e2e/TickwellEndToEndFixture.h"

namespace {

using tw::test::e2e::eventually;
using tw::test::e2e::kToolPoll;
using tw::test::e2e::readFile;
using tw::test::e2e::TickwellEndToEndTest;
using namespace std::chrono_literals;

struct Frame {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Frame&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Frame& f) {
  return os << f.x << "," << f.y << " " << f.width << "x" << f.height;
}

class WindowPlaceEndToEndTest : public TickwellEndToEndTest {
 protected:
  // The window's place and size as xdotool reads them; all zero when it cannot.
  Frame frameOf(const std::string& window) const {
    const std::string text = onDisplay("xdotool getwindowgeometry " + window);
    Frame f;
    const auto at = text.find("Position: ");
    const auto size = text.find("Geometry: ");
    if (at == std::string::npos || size == std::string::npos ||
        std::sscanf(text.c_str() + at, "Position: %d,%d", &f.x, &f.y) != 2 ||
        std::sscanf(text.c_str() + size, "Geometry: %dx%d", &f.width, &f.height) != 2)
      return {};
    return f;
  }

  // Starts the program and waits for its main window to be mapped where it settles.
  std::string start() {
    app_ = launch();
    EXPECT_GT(app_, 0);
    return waitForWindowOf(app_);
  }

  // Moves and resizes the window, and waits until the window system has it there.
  Frame place(const std::string& window, int x, int y, int width, int height) {
    xdotool("windowsize --sync " + window + " " + std::to_string(width) + " " +
            std::to_string(height));
    xdotool("windowmove --sync " + window + " " + std::to_string(x) + " " + std::to_string(y));
    Frame now;
    EXPECT_TRUE(eventually(
        [&] {
          now = frameOf(window);
          return now == Frame{x, y, width, height};
        },
        10s, kToolPoll))
        << now;
    return now;
  }

  // As a person does: a click on the title bar's maximise button, the third from the left, in
  // the middle of its 40-pixel height.
  void toggleMaximised(const std::string& window) {
    xdotool("mousemove --window " + window + " 64 20 click 1");
  }
  bool isMaximised(const std::string& window) const {
    const std::string state = onDisplay("xprop -id " + window + " _NET_WM_STATE");
    return state.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos &&
           state.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos;
  }
};

TEST_F(WindowPlaceEndToEndTest, ComesBackWhereItWasAfterQuitAndSignalAndWholeOnTheScreen) {
  std::string window = start();
  ASSERT_FALSE(window.empty());
  const Frame left = place(window, 100, 80, 700, 500);

  // Ctrl+Q (nothing runs, so nothing is asked), then a new start: where it was, as it was.
  ASSERT_TRUE(pressUntil(window, "ctrl+q", [&] { return waitAppExit(0s).has_value(); }))
      << "Ctrl+Q did not end the program; log:\n"
      << readFile(log());
  window = start();
  ASSERT_FALSE(window.empty());
  Frame now;
  EXPECT_TRUE(eventually([&] { return (now = frameOf(window)) == left; }, 10s, kToolPoll))
      << now << " after Ctrl+Q, left at " << left;

  // Ended by a signal, partly past the screen's right and bottom edges: the next start puts it
  // back whole on the screen, at its size, as near to where it was as fits.
  int screenWidth = 0, screenHeight = 0;
  const auto display = xdotool("getdisplaygeometry");
  ASSERT_FALSE(display.empty());
  ASSERT_EQ(std::sscanf(display.front().c_str(), "%d %d", &screenWidth, &screenHeight), 2);
  place(window, screenWidth - 300, screenHeight - 200, 640, 480);
  // A signal overtakes the window system's news of the move, which a slow program may not have
  // read yet: the settings window, asked for by a key sent after the move, shows once the
  // program has read everything before it.
  ASSERT_TRUE(pressUntil(window, "ctrl+comma", [&] {
    return !xdotool("search --onlyvisible --pid " + std::to_string(app_) +
                    " --all --name '^(General|Appearance|Updates)$'")
                .empty();
  })) << "the settings window never came";
  ASSERT_EQ(::kill(app_, SIGTERM), 0);
  ASSERT_TRUE(waitAppExit(15s).has_value()) << "SIGTERM did not end the program";
  window = start();
  ASSERT_FALSE(window.empty());
  const Frame inView{screenWidth - 640, screenHeight - 480, 640, 480};
  EXPECT_TRUE(eventually([&] { return (now = frameOf(window)) == inView; }, 10s, kToolPoll))
      << now << " on a " << screenWidth << "x" << screenHeight << " screen";
}

TEST_F(WindowPlaceEndToEndTest, AMaximisedWindowComesBackMaximisedOverItsNormalFrame) {
  std::string window = start();
  ASSERT_FALSE(window.empty());
  const Frame normal = place(window, 120, 90, 700, 500);
  toggleMaximised(window);
  ASSERT_TRUE(eventually([&] { return isMaximised(window); }, 10s, kToolPoll));
  ASSERT_TRUE(pressUntil(window, "ctrl+q", [&] { return waitAppExit(0s).has_value(); }))
      << readFile(log());
  window = start();
  ASSERT_FALSE(window.empty());
  EXPECT_TRUE(eventually([&] { return isMaximised(window); }, 10s, kToolPoll))
      << "not maximised after Ctrl+Q: " << frameOf(window);
  toggleMaximised(window);
  Frame now;
  EXPECT_TRUE(eventually([&] { return (now = frameOf(window)) == normal && !isMaximised(window); },
                         10s, kToolPoll))
      << now << " un-maximised, left at " << normal;
}

}  // namespace
