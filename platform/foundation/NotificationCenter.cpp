/*
 * Keeps a list of observers, filtered by name and sender, and delivers each posted notification to
 * those that match, either directly on the posting thread or through the observer's dispatch
 * queue. Registering returns a token that holds the entry and a weak reference to the centre. The
 * centre's mutex guards only the list, and every block runs after it is released. An entry is
 * ended by setting its removed flag, which every delivery path checks, so a delivery already
 * queued or copied out of the list does nothing once its entry is removed. Entries whose filtered
 * sender or owner has gone are pruned on each add, post and count.
 */
#include "platform/foundation/NotificationCenter.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/foundation/Exception.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/WeakPointer.h"

namespace tw {

struct NotificationEntry {
  std::string name;                        // empty: every name
  const Object* senderIdentity = nullptr;  // null: any sender
  std::weak_ptr<Object> sender;
  std::shared_ptr<DispatchQueue> queue;
  NotificationBlock block;
  bool hasLifetime = false;
  // Read only when hasLifetime is set. An empty weak pointer means no owner was given, which is
  // not the same as an expired one.
  std::weak_ptr<const void> lifetime;
  std::atomic<bool> removed{false};

  // A filtered sender or the observer's owner went away: the entry can never fire again.
  bool lapsed() const {
    return (senderIdentity && sender.expired()) || (hasLifetime && lifetime.expired());
  }
  bool matches(const Notification& n) const {
    return (name.empty() || name == n.name) &&
           (!senderIdentity || senderIdentity == n.object.get());
  }
};

namespace {

void run(const NotificationEntry& entry, const Notification& notification) {
  if (entry.removed.load(std::memory_order_acquire)) return;
  // Keeps the observer alive while its block runs.
  std::shared_ptr<const void> keepObserver;
  // The owner stays locked until the block returns. If the owner is gone, the block is skipped.
  if (entry.hasLifetime && !(keepObserver = entry.lifetime.lock())) return;
  if (entry.senderIdentity && entry.sender.expired()) return;
  callGuarded("notification observer", [&] { entry.block(notification); });
}

}  // namespace

struct NotificationCenter::Impl {
  // Guards entries; observers' blocks run after it is released.
  mutable std::mutex mutex;
  std::vector<std::shared_ptr<NotificationEntry>> entries;  // in registration order

  // Under the lock; what is dropped is handed back so it dies after the lock is released
  // (an observer's block may own anything).
  void pruneLapsed(std::vector<std::shared_ptr<NotificationEntry>>& dropped) {
    std::erase_if(entries, [&](std::shared_ptr<NotificationEntry>& e) {
      if (!e->lapsed()) return false;
      // Queued deliveries may still hold this entry; the flag makes them skip it.
      e->removed.store(true, std::memory_order_release);
      dropped.push_back(std::move(e));
      return true;
    });
  }
};

// ----- tokens

void NotificationToken::remove() const {
  if (!entry_) return;
  // With the centre gone its list can no longer be edited, so only the flag is set, and any queued
  // delivery still sees it.
  if (auto center = center_.lock())
    center->removeObserver(*this);
  else
    entry_->removed.store(true, std::memory_order_release);
}

bool NotificationToken::isActive() const {
  return entry_ && !entry_->removed.load(std::memory_order_acquire);
}

// ----- centre

NotificationCenter::NotificationCenter() : impl_(std::make_unique<Impl>()) {}

NotificationCenter::~NotificationCenter() {
  // Entries held by tokens or queued blocks outlive the centre; the flag makes them inert.
  for (auto& entry : impl_->entries) entry->removed.store(true, std::memory_order_release);
}

std::shared_ptr<NotificationCenter> NotificationCenter::defaultCenter() {
  // Never destroyed: objects released during static destruction may still remove observers.
  static NoDestructor<std::shared_ptr<NotificationCenter>> center(create());
  return *center;
}

std::shared_ptr<NotificationCenter> NotificationCenter::create() {
  // Owned by a shared_ptr from the start, so weak_from_this in addObserver gives tokens a usable
  // reference to the centre.
  return std::shared_ptr<NotificationCenter>(new NotificationCenter());
}

NotificationToken NotificationCenter::addObserver(std::string name,
                                                  const std::shared_ptr<Object>& sender,
                                                  std::shared_ptr<DispatchQueue> queue,
                                                  NotificationBlock block,
                                                  std::weak_ptr<const void> observerLifetime) {
  TW_PARAMETER_ASSERT(block);
  auto entry = std::make_shared<NotificationEntry>();
  entry->name = std::move(name);
  entry->senderIdentity = sender.get();
  entry->sender = sender;
  entry->queue = std::move(queue);
  entry->block = std::move(block);
  // An expired owner still counts as an owner here and lapses at the next prune.
  entry->hasLifetime = !isEmptyWeak(observerLifetime);
  entry->lifetime = std::move(observerLifetime);

  NotificationToken token;
  token.entry_ = entry;
  token.center_ = weak_from_this();
  // Declared before the lock, so pruned entries and the blocks they own are destroyed after it is
  // released.
  std::vector<std::shared_ptr<NotificationEntry>> dropped;
  std::lock_guard lock(impl_->mutex);
  impl_->pruneLapsed(dropped);
  impl_->entries.push_back(std::move(entry));
  return token;
}

void NotificationCenter::removeObserver(const NotificationToken& token) {
  if (!token.entry_) return;
  // Set before locking, so a post that already copied this entry into its matched list skips it.
  token.entry_->removed.store(true, std::memory_order_release);
  std::shared_ptr<NotificationEntry> dropped;
  std::lock_guard lock(impl_->mutex);
  auto& entries = impl_->entries;
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (*it == token.entry_) {
      dropped = std::move(*it);
      entries.erase(it);
      break;
    }
  }
}

void NotificationCenter::removeObserver(const std::shared_ptr<const void>& observer,
                                        std::string_view name, const Object* sender) {
  if (!observer) return;
  std::vector<std::shared_ptr<NotificationEntry>> dropped;
  std::lock_guard lock(impl_->mutex);
  std::erase_if(impl_->entries, [&](std::shared_ptr<NotificationEntry>& e) {
    // Entries added without an owner are never removed here. An empty name matches every name and
    // a null sender matches every sender.
    const bool sameObserver = e->hasLifetime && sameOwner(e->lifetime, observer);
    if (!sameObserver) return false;
    if (!name.empty() && e->name != name) return false;
    if (sender && e->senderIdentity != sender) return false;
    e->removed.store(true, std::memory_order_release);
    dropped.push_back(std::move(e));
    return true;
  });
}

void NotificationCenter::post(const Notification& notification) {
  std::vector<std::shared_ptr<NotificationEntry>> matched;
  {
    std::vector<std::shared_ptr<NotificationEntry>> dropped;
    std::lock_guard lock(impl_->mutex);
    impl_->pruneLapsed(dropped);
    for (const auto& entry : impl_->entries)
      if (entry->matches(notification)) matched.push_back(entry);
  }
  // Queued deliveries share one copy of the notification.
  std::shared_ptr<const Notification> shared;
  for (const auto& entry : matched) {
    // Checked again outside the lock: an entry removed after matching is not delivered.
    if (entry->removed.load(std::memory_order_acquire)) continue;
    // When the queue is the current one, the block runs synchronously, just as with no queue.
    if (entry->queue && !entry->queue->isCurrent()) {
      // For example, three matched entries on other queues share one copy made here.
      if (!shared) shared = std::make_shared<const Notification>(notification);
      // The lambda holds the entry, so it outlives removal; run() checks the flag when it
      // executes.
      entry->queue->async([entry, shared] { run(*entry, *shared); });
    } else {
      run(*entry, notification);
    }
  }
}

void NotificationCenter::post(std::string name, std::shared_ptr<Object> sender,
                              std::optional<Dictionary> userInfo) {
  post(Notification{std::move(name), std::move(sender), std::move(userInfo)});
}

std::size_t NotificationCenter::observerCount() const {
  std::vector<std::shared_ptr<NotificationEntry>> dropped;
  std::lock_guard lock(impl_->mutex);
  // Pruned first, so entries whose sender or owner has gone are not counted.
  impl_->pruneLapsed(dropped);
  return impl_->entries.size();
}

}  // namespace tw
