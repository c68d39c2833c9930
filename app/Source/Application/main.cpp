// The Tickwell program: hands its arguments to the application object and returns its status.

#include <malloc.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "app/Source/Application/AppDelegate.h"
#include "app/Source/Application/Interfaces.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/SharedApplication.h"

namespace {

// For the start-up benchmark only: when its first window is exposed the program prints the
// moment ("exposed-at <CLOCK_MONOTONIC nanoseconds>") on its standard output and ends through the
// normal ending, so the time to the first frame can be measured from outside, apart from the
// time the ending takes.
class ExitOnFirstExpose : public QObject {
 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    auto* window = qobject_cast<QWindow*>(object);
    if (event->type() == QEvent::Expose && window && window->isExposed() && !done_) {
      done_ = true;
      timespec now{};
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      std::printf("exposed-at %lld\n",
                  static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec);
      std::fflush(stdout);
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [] { tw::ui::SharedApplication::shared().terminateWithoutAsking(0); },
          Qt::QueuedConnection);
    }
    return false;
  }

 private:
  bool done_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  // glibc raises its threshold for serving a block from a mapping of its own to the largest such
  // block freed so far, and then keeps up to twice that of free heap top. The first painting
  // through an opacity effect (the empty list's view) frees a picture a megabyte and more in
  // size: from then on the heap kept 1.5 to 3.5 MB that the start had freed, for good. With the
  // threshold fixed at the library's starting value, a large block goes back to the system when
  // it is freed, and so does free heap top beyond it.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // Besides the system log, the program's messages go to its standard error, which the desktop
  // session's journal (or the terminal that started it) keeps.
  tw::setLogHook([](tw::LogLevel, std::string_view message) {
    std::fprintf(stderr, "Tickwell: %.*s\n", static_cast<int>(message.size()), message.data());
  });
  // Qt's X11 backing store through shared memory makes every repaint wait for the server's
  // completion event on Qt's event thread: two more wake-ups per repaint, and a segment the size
  // of the window. The window's repaints are small (a ticking row, the time digits), and sent
  // over the connection they cost neither. Set in the environment, the user's choice stands.
  if (!std::getenv("QT_XCB_NO_MITSHM")) setenv("QT_XCB_NO_MITSHM", "1", 0);
  tw::app::registerInterfaces();
  if (std::getenv("TICKWELL_BENCH_EXIT_ON_EXPOSE")) {
    static int qtArgc = argc;
    tw::ui::Application::ensure(qtArgc, argv);
    QCoreApplication::instance()->installEventFilter(new ExitOnFirstExpose);
  }
  const int status =
      tw::ui::SharedApplication::shared().run(argc, argv, std::make_shared<AppDelegate>(), {});
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers look for leaks and give their verdict in the exit handlers.
  return status;
#else
  // The ending saved and closed everything of ours (the store, the preferences, the kits'
  // files); what the libraries would still do at exit only frees memory the system takes back
  // whole. The preferences are written once more in case a late change came after the ending.
  tw::UserDefaults::standard().synchronize();
  std::fflush(nullptr);
  ::_exit(status);
#endif
}

#if defined(__SANITIZE_ADDRESS__)
// Under the leak checker: fontconfig keeps a cache for the life of the process that it never
// frees; Qt loads it with the first font. Not ours to fix.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif
