#pragma once
// RootWindowController: the main window's controller: makes the MainWindow, gives it the tall
// title bar (40 points) with centred buttons and a hidden title, and puts the split view
// controller in it. Made by the interface "Main" ("rootWindowController"); owned by the
// application delegate. Main thread only.
//
// The window's place and size outlive the program: saveWindowFrame keeps them in the user's
// preferences (kFrameKey) as the program ends, and the next start puts the window there, brought
// back whole onto a screen that has since shrunk or gone, and maximised again when it was left
// maximised (its normal frame kept for when it is restored). Where the display server places
// windows itself (Wayland) only the size and the maximised state come back. Without a usable stored
// frame the window starts at its default size, placed by the window manager. A window the person
// left where it was put up stores nothing: the stored frame stays theirs (also when it could not
// be read at the start).

#include <memory>
#include <optional>

#include "app/Source/MainWindow/SplitViewController.h"
#include "platform/foundation/Value.h"
#include "platform/ui/WindowController.h"

class MainWindow;

class RootWindowController : public tw::ui::WindowController {
 public:
  static constexpr double kTitleBarHeight = 40.0;
  static constexpr const char* kFrameKey = "MainWindowFrame";

  explicit RootWindowController(std::shared_ptr<SplitViewController> split);
  MainWindow* mainWindow();
  std::shared_ptr<SplitViewController> splitViewController() const { return split_; }
  // Stores the window's place and size (as a normal window: a maximised one's restored frame)
  // and whether it is maximised, shown or hidden; nothing before the window was made.
  void saveWindowFrame();
  // Notes the frame the window was put up with, once it is on the screen and placed (on a turn
  // after its first frame: the window system tells its place only after that).
  void noteFramePutUp();

 protected:
  QWidget* loadWindow() override;
  void windowDidLoad() override;
  QWidget* contentHost() override;

 private:
  // The window's normal frame and maximised state now.
  tw::Dictionary currentFrame();

  std::shared_ptr<SplitViewController> split_;
  std::optional<tw::Dictionary> putUp_;
};
