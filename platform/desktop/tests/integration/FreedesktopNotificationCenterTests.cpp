// The freedesktop notification centre against a real message bus of the test's own and a
// notification server of the tests' own.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "platform/desktop/FreedesktopNotificationCenter.h"
#include "platform/desktop/tests/integration/FakeNotificationServer.h"
#include "platform/desktop/tests/integration/PrivateSessionBus.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/testsupport/TestSupport.h"

namespace tw {
namespace {

using test::FakeNotificationServer;

// Every centre in these tests uses this application name and desktop entry, which the first test
// expects back as appName and the desktop-entry hint; callTimeout is lowered only where a server
// never answers.
FreedesktopNotificationCenter::Options testOptions(double callTimeout = 5.0) {
  FreedesktopNotificationCenter::Options o;
  o.applicationName = "Tickwell";
  o.desktopEntry = "com.velmora.Tickwell";
  o.callTimeoutSeconds = callTimeout;
  return o;
}

// The text holds <, > and & so the markup test can tell an escaped body from a raw one; a null
// identifier makes a notification that never replaces another.
UserNotification notification(std::optional<std::string> identifier, std::string title = "Tea") {
  UserNotification n;
  n.title = std::move(title);
  n.subtitle = "this timer has finished";
  n.informativeText = "Drink <it> & go";
  n.soundName = NSUserNotificationDefaultSoundName;
  n.identifier = std::move(identifier);
  return n;
}

// Counts captured log lines that contain needle, so a test can check that a failure is logged
// exactly once however often it recurs.
std::size_t linesContaining(const LogCapture& capture, std::string_view needle) {
  const auto lines = capture.lines();
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(),
                    [&](const std::string& l) { return l.find(needle) != std::string::npos; }));
}

class FreedesktopNotificationCenterTest : public ::testing::Test {
 protected:
  // Skipping instead of failing keeps the suite usable where no private bus can be started; bus_
  // is built before the test body and destroyed after every server and centre in it.
  void SetUp() override {
    if (!bus_.ok()) GTEST_SKIP() << "no private message bus: " << bus_.failure();
  }
  test::PrivateSessionBus bus_;
};

// The first delivery has an identifier and the default sound, the second neither; the default
// sound arrives as sound-name "s:message-new-instant" and the missing sound as suppress-sound
// "b:true", both in the text form readHints produces.
TEST_F(FreedesktopNotificationCenterTest, NotificationReachesTheServerWithMappedArgumentsAndHints) {
  FakeNotificationServer server;
  ASSERT_TRUE(server.ok());
  FreedesktopNotificationCenter center(testOptions());

  center.deliverNotification(notification("timer-1"));
  auto quiet = notification(std::nullopt, "Eggs");
  quiet.soundName.reset();
  center.deliverNotification(quiet);
  // true means both calls were answered, so calls() holds both in delivery order.
  ASSERT_TRUE(center.waitUntilIdle(5.0));

  const auto calls = server.calls();
  ASSERT_EQ(calls.size(), 2u);
  const auto& first = calls[0];
  EXPECT_EQ(first.appName, "Tickwell");
  EXPECT_EQ(first.replacesId, 0u);
  EXPECT_EQ(first.summary, "Tea");
  // No body-markup capability: the text goes as it is, the subtitle on its own line.
  EXPECT_EQ(first.body, "this timer has finished\nDrink <it> & go");
  ASSERT_EQ(first.actions.size(), 2u);
  EXPECT_EQ(first.actions[0], "default");
  EXPECT_EQ(first.expireTimeout, -1);
  EXPECT_EQ(first.hints.at("sound-name"), "s:message-new-instant");
  EXPECT_EQ(first.hints.at("desktop-entry"), "s:com.velmora.Tickwell");
  EXPECT_FALSE(first.hints.count("suppress-sound"));

  const auto& second = calls[1];
  EXPECT_EQ(second.summary, "Eggs");
  EXPECT_EQ(second.hints.at("suppress-sound"), "b:true");
  EXPECT_FALSE(second.hints.count("sound-name"));
}

TEST_F(FreedesktopNotificationCenterTest, ServerReadingMarkupGetsAnEscapedBody) {
  FakeNotificationServer::Options options;
  options.capabilities = {"body", "body-markup", "actions"};
  FakeNotificationServer server(options);
  ASSERT_TRUE(server.ok());
  FreedesktopNotificationCenter center(testOptions());

  center.deliverNotification(notification("timer-1"));
  ASSERT_TRUE(center.waitUntilIdle(5.0));
  ASSERT_EQ(server.calls().size(), 1u);
  EXPECT_EQ(server.calls()[0].body, "this timer has finished\nDrink &lt;it&gt; &amp; go");
}

// With the fake's ids counting from 1, the calls go out as: timer-1 gets 1, the unnamed one 2,
// timer-1 again replaces 1 and is answered 1, timer-2 gets 3 and the last unnamed one 4. After the
// close of 1, the unnamed call gets 5 and timer-1 starts over with replacesId 0.
TEST_F(FreedesktopNotificationCenterTest, SameIdentifierReplacesAndNoIdentifierNeverDoes) {
  FakeNotificationServer server;
  ASSERT_TRUE(server.ok());
  FreedesktopNotificationCenter center(testOptions());

  center.deliverNotification(notification("timer-1"));
  ASSERT_TRUE(center.waitUntilIdle(5.0));
  center.deliverNotification(notification(std::nullopt));  // a tested action
  ASSERT_TRUE(center.waitUntilIdle(5.0));
  center.deliverNotification(notification("timer-1", "Tea again"));
  ASSERT_TRUE(center.waitUntilIdle(5.0));
  center.deliverNotification(notification("timer-2"));
  ASSERT_TRUE(center.waitUntilIdle(5.0));
  center.deliverNotification(notification(std::nullopt));
  ASSERT_TRUE(center.waitUntilIdle(5.0));

  const auto calls = server.calls();
  ASSERT_EQ(calls.size(), 5u);
  const std::uint32_t timer1 = calls[0].id;
  EXPECT_EQ(calls[0].replacesId, 0u);
  EXPECT_EQ(calls[1].replacesId, 0u);
  EXPECT_NE(calls[1].id, timer1);
  EXPECT_EQ(calls[2].replacesId, timer1);
  EXPECT_EQ(calls[2].summary, "Tea again");
  EXPECT_EQ(calls[3].replacesId, 0u);
  EXPECT_EQ(calls[4].replacesId, 0u);
  EXPECT_NE(calls[4].id, calls[1].id);

  // Once the user has closed it, the next one for that identifier is a new notification.
  server.emitNotificationClosed(timer1, 2);
  // The close travels as a signal; a call made after it on the same server is answered after
  // the signal has reached the centre, so wait for such a round trip first.
  center.deliverNotification(notification(std::nullopt));
  ASSERT_TRUE(center.waitUntilIdle(5.0));
  center.deliverNotification(notification("timer-1"));
  ASSERT_TRUE(center.waitUntilIdle(5.0));
  ASSERT_EQ(server.calls().size(), 7u);
  // Index 6 is the timer-1 delivery made after the close.
  EXPECT_EQ(server.calls()[6].replacesId, 0u);
}

// Every answer is held, so timer-1 stays in flight after the first call: second and third wait
// behind it, while untied, having no identifier, goes out at once as call 2. Once answers are
// released only third is sent, replacing the first call's id, so second never reaches the server.
TEST_F(FreedesktopNotificationCenterTest,
       DeliveryForAnIdentifierInFlightWaitsAndKeepsOnlyTheNewest) {
  FakeNotificationServer::Options options;
  options.holdReplies = true;
  FakeNotificationServer server(options);
  ASSERT_TRUE(server.ok());
  FreedesktopNotificationCenter center(testOptions());

  center.deliverNotification(notification("timer-1", "first"));
  // Waiting for the first call makes sure the later deliveries find timer-1 already in flight.
  ASSERT_TRUE(server.waitForCalls(1));
  center.deliverNotification(notification("timer-1", "second"));
  center.deliverNotification(notification("timer-1", "third"));
  center.deliverNotification(notification(std::nullopt, "untied"));
  ASSERT_TRUE(server.waitForCalls(2));
  EXPECT_FALSE(center.waitUntilIdle(0.2));  // the first answer is still outstanding
  EXPECT_EQ(server.calls().size(), 2u);
  EXPECT_EQ(server.calls()[1].summary, "untied");

  server.releaseReplies();
  ASSERT_TRUE(center.waitUntilIdle(5.0));
  const auto calls = server.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].summary, "third");
  EXPECT_EQ(calls[2].replacesId, calls[0].id);
}

// The observer runs on the main queue, so posted grows only while pumpMainUntil drives the main
// loop. Of the four clicks, the unknown id and the snooze action post nothing, the unnamed
// notification posts without an identifier, and timer-1 posts its identifier and userInfo, in that
// order.
TEST_F(FreedesktopNotificationCenterTest, ClickOnOwnNotificationPostsActivatedWithIdentifier) {
  FakeNotificationServer server;
  ASSERT_TRUE(server.ok());
  FreedesktopNotificationCenter center(testOptions());
  std::vector<Dictionary> posted;
  ScopedNotificationToken token = NotificationCenter::defaultCenter()->addObserver(
      UserNotificationActivatedNotification, nullptr, DispatchQueue::main(),
      [&](const Notification& n) { posted.push_back(n.userInfo.value_or(Dictionary{})); });

  auto n = notification("timer-1");
  n.userInfo = Dictionary{{"uuid", Value("timer-1")}};
  center.deliverNotification(n);
  center.deliverNotification(notification(std::nullopt));
  ASSERT_TRUE(center.waitUntilIdle(5.0));
  const auto calls = server.calls();
  ASSERT_EQ(calls.size(), 2u);

  server.emitActionInvoked(calls[0].id + 100, "default");  // not ours
  server.emitActionInvoked(calls[0].id, "snooze");         // not the click
  server.emitActionInvoked(calls[1].id, "default");
  server.emitActionInvoked(calls[0].id, "default");
  ASSERT_TRUE(test::pumpMainUntil([&] { return posted.size() >= 2; }));

  EXPECT_FALSE(posted[0].count(UserNotificationIdentifierKey));
  EXPECT_EQ(posted[1].at(UserNotificationIdentifierKey), Value("timer-1"));
  EXPECT_EQ(posted[1].at(UserNotificationUserInfoKey)["uuid"], Value("timer-1"));
}

// Desktops restart their server (a shell restart, a daemon that ends when idle): clicks follow
// whoever owns the name now, and what an earlier server showed, or answers late, is forgotten.
TEST_F(FreedesktopNotificationCenterTest, ClicksFollowTheServerThatOwnsTheNameNow) {
  // Trace: the first server answers 1 and 2; the second takes the name and holds its answer to the
  // first after; the third takes the name from the second, whose late answer then carries id 1,
  // the same id the third gives the next after. Had the centre kept the late id, the third would
  // see replacesId 1.
  auto first = std::make_unique<FakeNotificationServer>();
  ASSERT_TRUE(first->ok());
  FreedesktopNotificationCenter center(testOptions());
  std::vector<Dictionary> posted;
  ScopedNotificationToken token = NotificationCenter::defaultCenter()->addObserver(
      UserNotificationActivatedNotification, nullptr, DispatchQueue::main(),
      [&](const Notification& n) { posted.push_back(n.userInfo.value_or(Dictionary{})); });
  center.deliverNotification(notification("before-1"));
  center.deliverNotification(notification("before-2"));
  ASSERT_TRUE(center.waitUntilIdle(5.0));
  ASSERT_EQ(first->calls().size(), 2u);

  FakeNotificationServer::Options takeOver;
  takeOver.replaceOwner = true;
  FakeNotificationServer::Options holding = takeOver;
  holding.holdReplies = true;
  auto second = std::make_unique<FakeNotificationServer>(holding);
  ASSERT_TRUE(second->ok());
  // Destroying the first server leaves the name with the second.
  first.reset();
  center.deliverNotification(notification("after"));
  ASSERT_TRUE(second->waitForCalls(1));
  // The second one stays connected after losing the name: its signals are no longer the server's,
  // nor is the id it answers late (which the third may give to another program's notification).
  FakeNotificationServer third(takeOver);
  ASSERT_TRUE(third.ok());
  second->releaseReplies();
  ASSERT_TRUE(center.waitUntilIdle(5.0));
  center.deliverNotification(notification("after"));
  ASSERT_TRUE(center.waitUntilIdle(5.0));
  ASSERT_EQ(third.calls().size(), 1u);
  EXPECT_EQ(third.calls()[0].replacesId, 0u) << "the late answer's id was kept";
  const std::uint32_t id = third.calls()[0].id;

  // Of these clicks only the third server's click on its own id may post.
  second->emitActionInvoked(id, "default");
  third.emitActionInvoked(2, "default");  // the first server's "before-2", gone with it
  third.emitActionInvoked(id, "default");
  ASSERT_TRUE(test::pumpMainUntil([&] { return !posted.empty(); }));
  // Checks over 0.3 seconds that no second activation is posted.
  EXPECT_TRUE(test::staysAbsent([&] { return posted.size() > 1; }, 0.3));
  EXPECT_EQ(posted[0].at(UserNotificationIdentifierKey), Value("after"));
}

// With no server, each delivery still ends so waitUntilIdle returns, and the missing server is
// logged once for three attempts. A server started afterwards gets the next delivery with
// replacesId 0, since the earlier timer-1 deliveries received no id.
TEST_F(FreedesktopNotificationCenterTest, MissingServerIsLoggedOnceAndAServerStartedLaterIsFound) {
  LogCapture capture;
  FreedesktopNotificationCenter center(testOptions());
  for (int i = 0; i < 3; ++i) {
    center.deliverNotification(notification("timer-1"));
    ASSERT_TRUE(center.waitUntilIdle(5.0));
  }
  EXPECT_EQ(linesContaining(capture, "no notification server"), 1u);

  FakeNotificationServer server;
  ASSERT_TRUE(server.ok());
  center.deliverNotification(notification("timer-1"));
  ASSERT_TRUE(center.waitUntilIdle(5.0));
  ASSERT_EQ(server.calls().size(), 1u);
  EXPECT_EQ(server.calls()[0].replacesId, 0u);
}

// The centre's call timeout is 0.3 s against a server that answers only when released, which never
// happens here, so both timer-1 deliveries must finish within the 5 s idle wait, and the timeout
// is logged once.
TEST_F(FreedesktopNotificationCenterTest, ServerThatNeverAnswersDoesNotHoldTheCaller) {
  FakeNotificationServer::Options options;
  options.holdReplies = true;
  FakeNotificationServer server(options);
  ASSERT_TRUE(server.ok());
  LogCapture capture;
  FreedesktopNotificationCenter center(testOptions(0.3));

  center.deliverNotification(notification("timer-1"));
  center.deliverNotification(notification("timer-1", "queued behind it"));
  ASSERT_TRUE(center.waitUntilIdle(5.0));
  EXPECT_EQ(linesContaining(capture, "did not answer in time"), 1u);
}

// No fixture here: the bus address names a socket path in an empty temporary directory, so
// connecting fails. Three deliveries each finish and the missing bus is logged once.
TEST(FreedesktopNotificationCenterWithoutBus, MissingBusIsLoggedOnceAndNothingBlocks) {
  test::TempDir dir;
  test::ScopedBusAddress address("unix:path=" + (dir.path() / "no-bus").string());
  LogCapture capture;
  FreedesktopNotificationCenter center(testOptions());
  for (int i = 0; i < 3; ++i) {
    center.deliverNotification(notification("timer-1"));
    ASSERT_TRUE(center.waitUntilIdle(5.0));
  }
  EXPECT_EQ(linesContaining(capture, "no session bus"), 1u);
}

}  // namespace
}  // namespace tw
