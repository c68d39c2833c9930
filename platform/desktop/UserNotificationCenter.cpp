/*
 * Keeps the process-wide default user notification centre, and the base-class bookkeeping for
 * notifications scheduled ahead of time. Each schedule gets a serial and a delayed work item on
 * the main queue. When the item fires, scheduledDue looks up the serial, removes the entry and
 * delivers it. An entry removed earlier is simply not found. mutex_ guards scheduled_ and
 * nextSerial_.
 */
#include "platform/desktop/UserNotificationCenter.h"

#include <algorithm>

#include "platform/desktop/FreedesktopNotificationCenter.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/NotificationCenter.h"

namespace tw {

namespace {
std::mutex& defaultMutex() {
  static std::mutex m;
  return m;
}
// Never destroyed: the default centre may still be delivering while static destructors run.
std::shared_ptr<UserNotificationCenter>& defaultSlot() {
  static NoDestructor<std::shared_ptr<UserNotificationCenter>> slot;
  return *slot;
}
}  // namespace

// Cancels every pending work item, since each one captured this.
UserNotificationCenter::~UserNotificationCenter() {
  std::lock_guard lock(mutex_);
  for (auto& s : scheduled_) s.work.cancel();
}

std::shared_ptr<UserNotificationCenter> UserNotificationCenter::defaultUserNotificationCenter() {
  std::lock_guard lock(defaultMutex());
  auto& slot = defaultSlot();
  // Created on first use. Setting the slot to null makes the next call create a fresh one.
  if (!slot) slot = std::make_shared<FreedesktopNotificationCenter>();
  return slot;
}

void UserNotificationCenter::setDefaultUserNotificationCenter(
    std::shared_ptr<UserNotificationCenter> center) {
  std::shared_ptr<UserNotificationCenter> previous;
  {
    std::lock_guard lock(defaultMutex());
    previous = std::exchange(defaultSlot(), std::move(center));
  }
  // `previous` goes outside the lock: a centre's destructor may wait for its own thread.
}

void UserNotificationCenter::scheduleNotification(const UserNotification& notification) {
  double delay = 0;
  if (notification.deliveryDate)
    delay = notification.deliveryDate->secondsSince1970 - clock::wallNow();
  std::lock_guard lock(mutex_);
  // Serials start at 1 and increase, so an entry is told apart even from an equal notification.
  const std::uint64_t serial = ++nextSerial_;
  // The work is cancelled before this centre goes, so `this` is valid whenever it runs.
  DelayedWork work = DispatchQueue::main()->after(delay, [this, serial] { scheduledDue(serial); });
  scheduled_.push_back(Scheduled{serial, notification, std::move(work)});
}

void UserNotificationCenter::scheduledDue(std::uint64_t serial) {
  std::optional<UserNotification> due;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(scheduled_.begin(), scheduled_.end(),
                           [&](const Scheduled& s) { return s.serial == serial; });
    if (it == scheduled_.end()) return;
    // Moved out and delivered after the lock is released, so deliverNotification may call schedule
    // or remove without deadlocking on mutex_.
    due = std::move(it->notification);
    scheduled_.erase(it);
  }
  deliverNotification(*due);
}

void UserNotificationCenter::removeScheduledNotification(const UserNotification& notification) {
  std::lock_guard lock(mutex_);
  auto matches = [&](const Scheduled& s) {
    // With an identifier, only identifiers are compared; without one, the whole notification must
    // be equal.
    if (notification.identifier) return s.notification.identifier == notification.identifier;
    return s.notification == notification;
  };
  // Work items are cancelled explicitly before their entries go. A work item already waiting for
  // the lock then finds its serial gone.
  for (auto& s : scheduled_)
    if (matches(s)) s.work.cancel();
  std::erase_if(scheduled_, matches);
}

std::vector<UserNotification> UserNotificationCenter::scheduledNotifications() const {
  std::lock_guard lock(mutex_);
  std::vector<UserNotification> out;
  out.reserve(scheduled_.size());
  // Returns copies, so the caller holds nothing under the lock.
  for (const auto& s : scheduled_) out.push_back(s.notification);
  return out;
}

void UserNotificationCenter::postActivation(const std::optional<std::string>& identifier,
                                            const std::optional<Dictionary>& userInfo) {
  Dictionary info;
  // Each key is present only when its value was given.
  if (identifier) info[UserNotificationIdentifierKey] = *identifier;
  if (userInfo) info[UserNotificationUserInfoKey] = *userInfo;
  onMain([info = std::move(info)] {
    NotificationCenter::defaultCenter()->post(UserNotificationActivatedNotification, nullptr, info);
  });
}

}  // namespace tw
