#pragma once
// The end-to-end fixture read as a screen reader reads it: the real program's windows over
// AT-SPI, the accessibility bus launched on the test's own message bus (never the user's), and
// the tree walked with pyatspi.
//
// Skips when the accessibility bus launcher or pyatspi is missing. Test-only; the test's thread.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/tests/e2e/TickwellEndToEndFixture.h"

namespace tw::test::e2e {

constexpr const char* kBusLauncher = "/usr/libexec/at-spi-bus-launcher";
// The system's interpreter, which the distribution's pyatspi belongs to.
constexpr const char* kPython = "/usr/bin/python3";

// Over AT-SPI, in the application whose name holds argv[1]: "tree" prints "role|name|focusable"
// for every showing accessible; "checks" prints "name|1" or "name|0" for every showing check box,
// ticked or not; "focused" prints "role|name|description" of those with the keyboard focus;
// "items NAME [selected]" prints the name of every item of the list NAME, showing or not (or of
// the selected ones); "where ROLE NAME"
// prints the screen centre "x y" of the first showing one with that role and name (exit 4 when
// there is none). Exits 3 while the application is not on the bus yet.
constexpr const char* kWalker = R"PY(
import sys
import pyatspi

def walk(node, depth, visit):
    if depth > 40:
        return
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is None:
            continue
        if child.getState().contains(pyatspi.STATE_SHOWING):
            if visit(child):
                return True
        if walk(child, depth + 1, visit):
            return True
    return False

desktop = pyatspi.Registry.getDesktop(0)
for app in desktop:
    if app is None or sys.argv[1].lower() not in (app.name or "").lower():
        continue
    if sys.argv[2] == "tree":
        lines = []
        def line(node):
            focusable = int(node.getState().contains(pyatspi.STATE_FOCUSABLE))
            lines.append("%s|%s|%d" % (node.getRoleName(), node.name or "", focusable))
            return False
        walk(app, 0, line)
        print("\n".join(lines))
        sys.exit(0)
    if sys.argv[2] == "offscreen":
        # How many list items there are and how many of them do not read as showing, then
        # every showing one outside its list's box, as "name|y|list top|list bottom".
        lines = []
        seen = []
        hidden = []
        def outside(node):
            if node.getRoleName() != "list":
                return False
            box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            for i in range(node.childCount):
                item = node.getChildAtIndex(i)
                if item is None or item.getRoleName() != "list item":
                    continue
                seen.append(item)
                if not item.getState().contains(pyatspi.STATE_SHOWING):
                    hidden.append(item)
                    continue
                at = item.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                if at.y + at.height <= box.y or at.y >= box.y + box.height:
                    lines.append("%s|%d|%d|%d" % (item.name or "", at.y, box.y, box.y + box.height))
            return False
        walk(app, 0, outside)
        print("\n".join(["items %d hidden %d" % (len(seen), len(hidden))] + lines))
        sys.exit(0)
    if sys.argv[2] == "checks":
        # Every showing check box as "name|1" when ticked, "name|0" when not.
        lines = []
        def checks(node):
            if node.getRoleName() == "check box":
                ticked = int(node.getState().contains(pyatspi.STATE_CHECKED))
                lines.append("%s|%d" % (node.name or "", ticked))
            return False
        walk(app, 0, checks)
        print("\n".join(lines))
        sys.exit(0)
    if sys.argv[2] == "focused":
        # What has the keyboard focus, as "role|name|description".
        lines = []
        def focused(node):
            if node.getState().contains(pyatspi.STATE_FOCUSED):
                lines.append("%s|%s|%s" % (node.getRoleName(), node.name or "",
                                           node.description or ""))
            return False
        walk(app, 0, focused)
        print("\n".join(lines))
        sys.exit(0)
    if sys.argv[2] == "items":
        # Every item of the list named argv[3], showing or not, one name a line; with a fourth
        # argument ("selected") only the selected ones.
        lines = []
        def items(node):
            if node.getRoleName() != "list" or (node.name or "") != sys.argv[3]:
                return False
            for i in range(node.childCount):
                item = node.getChildAtIndex(i)
                if item is None or item.getRoleName() != "list item":
                    continue
                if len(sys.argv) < 5 or item.getState().contains(pyatspi.STATE_SELECTED):
                    lines.append(item.name or "")
            return True
        walk(app, 0, items)
        print("\n".join(lines))
        sys.exit(0)
    found = []
    # A name ending in "*" is a prefix, for elements whose names go on with a live time.
    wanted = sys.argv[4]
    def named(name):
        if len(wanted) > 1 and wanted.endswith("*"):
            return name.startswith(wanted[:-1])
        return name == wanted
    def match(node):
        if sys.argv[3] in ("*", node.getRoleName()) and named(node.name or ""):
            box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            found.append("%d %d" % (box.x + box.width // 2, box.y + box.height // 2))
            return True
        return False
    walk(app, 0, match)
    if not found:
        sys.exit(4)
    print(found[0])
    sys.exit(0)
sys.exit(3)
)PY";

class ReadableEndToEndTest : public TickwellEndToEndTest {
 protected:
  void SetUp() override {
    TickwellEndToEndTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (::access(kBusLauncher, X_OK) != 0) GTEST_SKIP() << "at-spi2-core is not installed";
    if (std::system((std::string(kPython) + " -c 'import pyatspi' >/dev/null 2>&1").c_str()) != 0)
      GTEST_SKIP() << "python3-pyatspi is not installed";
    walker_ = xdg_.root() / "walk.py";
    std::ofstream(walker_) << kWalker;
  }

  // The accessibility bus, started at the first readable launch as the user the program runs as
  // (the bus takes only its own user's programs).
  void startAccessibilityBus() {
    if (launcher_ > 0) return;
    if (person_) givePrivateFoldersToPerson();
    const auto env = environment();
    std::vector<std::string> command = asPerson();
    command.insert(command.end(), {kBusLauncher, "--launch-immediately"});
    launcher_ = tw::test::spawnProcess(command, (xdg_.root() / "atspi.log").string(), &env);
    ASSERT_GT(launcher_, 0);
    // Ready once it answers for the accessibility bus on our bus.
    ASSERT_TRUE(eventually(
        [&] {
          return run("dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
                     "org.a11y.Bus.GetAddress >/dev/null 2>&1") == 0;
        },
        20s, kToolPoll))
        << readFile(xdg_.root() / "atspi.log");
  }

  void TearDown() override {
    if (app_ > 0) tw::test::stopProcess(app_);
    app_ = -1;
    if (launcher_ > 0) tw::test::stopProcess(launcher_);
    TickwellEndToEndTest::TearDown();
  }

  // Runs a shell command in the test's environment (display, private bus and folders), as the
  // user the program runs as.
  int run(const std::string& command) const {
    std::string line;
    for (const auto& word : asPerson()) line += word + " ";
    line += "env -i ";
    for (const auto& var : environment()) line += "'" + var + "' ";
    return std::system((line + command).c_str());
  }

  std::vector<std::string> tree(const std::string& mode = "tree") const {
    const fs::path out = xdg_.root() / "tree.txt";
    if (run("timeout 20 " + std::string(kPython) + " " + walker_.string() + " Tickwell " + mode +
            " > " + out.string() + " 2>/dev/null") != 0)
      return {};
    std::vector<std::string> lines;
    std::istringstream text(readFile(out));
    for (std::string l; std::getline(text, l);) lines.push_back(l);
    return lines;
  }

  // The screen centre of the first showing accessible with that role (any role: "*") and name.
  std::optional<std::pair<int, int>> where(const std::string& role, const std::string& name) {
    const fs::path out = xdg_.root() / "where.txt";
    if (run("timeout 20 " + std::string(kPython) + " " + walker_.string() + " Tickwell where '" +
            role + "' '" + name + "' > " + out.string() + " 2>/dev/null") != 0)
      return std::nullopt;
    std::istringstream text(readFile(out));
    std::pair<int, int> at;
    if (!(text >> at.first >> at.second)) return std::nullopt;
    return at;
  }
  bool waitForControl(const std::string& role, const std::string& name,
                      std::chrono::milliseconds timeout = 15s) {
    return eventually([&] { return where(role, name).has_value(); }, timeout, kToolPoll);
  }
  // A mouse click on the control, where the screen shows it.
  bool click(const std::string& role, const std::string& name) {
    std::optional<std::pair<int, int>> at;
    // One look through the tree can take seconds on a loaded machine: several are allowed.
    if (!eventually([&] { return (at = where(role, name)).has_value(); }, 45s, kToolPoll))
      return false;
    xdotool("mousemove --sync " + std::to_string(at->first) + " " + std::to_string(at->second) +
            " click 1");
    return true;
  }
  // Whether a click on the control opened a window over `over` that has the keyboard, the
  // program showing `count` windows in all.
  bool clickOpens(const std::string& role, const std::string& name, const std::string& over,
                  std::size_t count) {
    if (!click(role, name)) return false;
    return eventually(
        [&] {
          const auto active = activeWindow();
          return visibleWindowsOf(app_).size() >= count && !active.empty() && active != over;
        },
        10s, kToolPoll);
  }
  // Keys pressed one after the other in whatever window has the focus.
  void keys(const std::string& names) { xdotool("key --delay 150 --clearmodifiers " + names); }

  // Starts the program with its accessibility on; `wrapper` as for launch().
  void launchReadable(std::vector<std::string> wrapper = {}) {
    startAccessibilityBus();
    if (HasFatalFailure()) return;
    environmentOverrides_["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
    app_ = launch(std::move(wrapper));
    ASSERT_GT(app_, 0);
    ASSERT_TRUE(eventually([&] { return !visibleWindowsOf(app_).empty(); }, 40s, kToolPoll))
        << readFile(log());
  }

  // Whether a showing label reads `text`, within the timeout (an alert's texts are labels).
  bool showsText(const std::string& text, std::chrono::milliseconds timeout = 30s) {
    return eventually([&] { return contains(tree(), "label|" + text + "|0"); }, timeout, kToolPoll);
  }
  // The first showing label whose text holds every one of `parts`, within the timeout; "" when
  // none came.
  std::string labelWith(const std::vector<std::string>& parts,
                        std::chrono::milliseconds timeout = 30s) {
    std::string found;
    eventually(
        [&] {
          for (const auto& line : tree()) {
            if (!line.starts_with("label|") || !found.empty()) continue;
            if (std::all_of(parts.begin(), parts.end(),
                            [&](const std::string& part) { return line.find(part) != line.npos; }))
              found = line.substr(6, line.rfind('|') - 6);
          }
          return !found.empty();
        },
        timeout, kToolPoll);
    return found;
  }
  static bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  pid_t launcher_ = -1;
  fs::path walker_;
};

}  // namespace tw::test::e2e
