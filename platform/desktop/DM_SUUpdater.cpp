/*
 * Checks an update feed for a newer version of the application, and keeps the check settings in
 * the user defaults as observable keys. check validates the configured address and marks a check
 * as running. It then fetches the feed with libcurl on the updater's serial queue and posts the
 * body or an error text back to the main queue. There finishCheck parses the JSON, records the
 * check date and tells the delegate or the log. A weak pointer carries the updater across both
 * hops, and the two keys are read straight from the defaults, with their change notifications sent
 * by hand through change scopes.
 */
#include "platform/desktop/DM_SUUpdater.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/UserDefaults.h"

namespace {

// Holds the response as it arrives. tooLarge separates the size cutoff from other transfer errors,
// since both end curl_easy_perform with a failure code.
struct Download {
  std::string body;
  bool tooLarge = false;
};

// libcurl write callback: returning fewer bytes than offered makes the transfer fail. For example,
// with 62,000 bytes held, a 4,000-byte chunk would pass kMaximumFeedBytes (65,536) and ends the
// download, so a feed is either kept whole or refused.
size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* download = static_cast<Download*>(user);
  const size_t bytes = size * count;
  if (download->body.size() + bytes > DM_SUUpdater::kMaximumFeedBytes) {
    download->tooLarge = true;
    return 0;  // ends the transfer
  }
  download->body.append(data, bytes);
  return bytes;
}

// The feed's body, or an error text. Runs on the updater's queue.
std::string fetch(const std::string& url, std::string& error) {
  // Each call makes and cleans up its own handle, so no curl state is shared between checks.
  CURL* curl = curl_easy_init();
  if (!curl) {
    error = "the HTTP client could not be started";
    return {};
  }
  Download download;
  char message[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Only HTTPS and HTTP are allowed and redirects are not followed, so the address fetched is the
  // one isAllowedFeedURL accepted.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https,http");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps curl from using signals for its timeout, since this runs on the updater's queue rather
  // than the main thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(DM_SUUpdater::kRequestTimeoutSeconds * 1000));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &download);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  // Read before cleanup, while the handle still exists; status stays 0 when no response arrived.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // The size cutoff is tested first because it also shows up as a failing code. For other
  // failures, curl's detailed message is preferred over the generic text for the code.
  if (download.tooLarge) {
    error = "the update feed is larger than expected";
  } else if (code != CURLE_OK) {
    error = message[0] ? message : curl_easy_strerror(code);
  } else if (status != 200) {
    error = "the update feed answered with status " + std::to_string(status);
  } else {
    return download.body;
  }
  return {};
}

bool isLoopbackHost(const std::string& url) {
  // http://<host>[:port]/...
  const auto start = url.find("://");
  if (start == std::string::npos) return false;
  std::string host = url.substr(start + 3);
  host = host.substr(0, host.find_first_of("/?#"));
  if (host.find('@') != std::string::npos) return false;
  if (!host.empty() && host.front() == '[') {
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

// Lowercases only the first `length` characters, for a case-blind scheme test; shorter text gives
// a shorter prefix, which then fails to match.
std::string lowercasePrefix(const std::string& text, std::size_t length) {
  std::string prefix = text.substr(0, length);
  for (char& c : prefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return prefix;
}

}  // namespace

// Built on the first call from the main bundle and the standard defaults; NoDestructor keeps it
// from being destroyed at exit.
std::shared_ptr<DM_SUUpdater> DM_SUUpdater::sharedUpdater() {
  static const tw::NoDestructor<std::shared_ptr<DM_SUUpdater>> shared(
      std::make_shared<DM_SUUpdater>(optionsFromBundle(tw::Bundle::main()),
                                     tw::UserDefaults::standard()));
  return *shared;
}

// A missing or non-string feed key leaves feedURL empty, which check treats as no feed. The name
// falls back to a fixed one when CFBundleName is not a string.
DM_SUUpdater::Options DM_SUUpdater::optionsFromBundle(const tw::Bundle& bundle) {
  Options options;
  const tw::Value& feed = bundle.objectForInfoDictionaryKey(kFeedURLKey);
  if (const std::string* text = feed.string()) options.feedURL = *text;
  options.currentVersion = bundle.shortVersionString();
  const tw::Value& name = bundle.objectForInfoDictionaryKey("CFBundleName");
  options.applicationName = name.string() ? *name.string() : "Tickwell";
  return options;
}

DM_SUUpdater::DM_SUUpdater(Options options, tw::UserDefaults& defaults)
    : options_(std::move(options)),
      defaults_(defaults),
      queue_(tw::DispatchQueue::createSerial("com.velmora.tickwell.updater.check")) {
  // Delivered on the main queue, as is the updater's destruction: removing the token in the
  // destructor keeps a queued delivery from reaching a destroyed updater.
  reloadObserver_ = tw::NotificationCenter::defaultCenter()->addObserver(
      tw::UserDefaultsDidReloadNotification, nullptr, tw::DispatchQueue::main(),
      [this](const tw::Notification& n) {
        // Null when the notification carries no key list; observers then hear nothing.
        const tw::Array* keys = defaults_.reloadedKeysIn(n);
        if (!keys) return;
        const tw::Array& named = *keys;
        const std::pair<const char*, const char*> observed[] = {
            {kAutomaticChecksDefaultsKey, "automaticallyChecksForUpdates"},
            {kLastCheckDefaultsKey, "lastUpdateCheckDate"}};
        // Each reloaded defaults key is matched to its observable key, and an empty change scope
        // announces it. The getters read the defaults every time, so nothing else needs
        // refreshing.
        for (const auto& [stored, key] : observed)
          if (std::find(named.begin(), named.end(), tw::Value(stored)) != named.end()) {
            // Already in effect: the scope only tells observers.
            tw::ChangeScope change(*this, key);
          }
      });
}

DM_SUUpdater::~DM_SUUpdater() = default;

bool DM_SUUpdater::automaticallyChecksForUpdates() const {
  return defaults_.boolForKey(kAutomaticChecksDefaultsKey);
}

void DM_SUUpdater::setAutomaticallyChecksForUpdates(bool value) {
  // A box that follows a value the file brought sets it back: that changes nothing, not even a
  // key the file no longer holds.
  if (value == automaticallyChecksForUpdates()) return;
  // Automatic notification is off for this key, so this scope is how observers learn of the store.
  tw::ChangeScope change(*this, "automaticallyChecksForUpdates");
  defaults_.setBool(value, kAutomaticChecksDefaultsKey);
}

std::optional<tw::Date> DM_SUUpdater::lastUpdateCheckDate() const {
  // Any stored value that is not a date counts as no check yet.
  const tw::Value value = defaults_.objectForKey(kLastCheckDefaultsKey);
  if (const tw::Date* date = value.date()) return *date;
  return std::nullopt;
}

// Both keys are served from the defaults, and a missing date becomes a null value; other keys go
// to the base class.
bool DM_SUUpdater::getValueForKey(std::string_view key, tw::Value& out) const {
  if (key == "automaticallyChecksForUpdates") {
    out = tw::Value(automaticallyChecksForUpdates());
  } else if (key == "lastUpdateCheckDate") {
    const auto date = lastUpdateCheckDate();
    out = date ? tw::Value(*date) : tw::Value();
  } else {
    return tw::Object::getValueForKey(key, out);
  }
  return true;
}

// Only automaticallyChecksForUpdates can be set by key; lastUpdateCheckDate falls through to the
// base class.
bool DM_SUUpdater::setValueForKeyImpl(std::string_view key, const tw::Value& value) {
  if (key == "automaticallyChecksForUpdates") {
    setAutomaticallyChecksForUpdates(value.boolValue());
    return true;
  }
  return tw::Object::setValueForKeyImpl(key, value);
}

// Off for both keys because the setter, finishCheck and the reload observer announce their changes
// themselves through ChangeScope.
bool DM_SUUpdater::automaticallyNotifiesObserversForKey(std::string_view key) const {
  if (key == "automaticallyChecksForUpdates" || key == "lastUpdateCheckDate") return false;
  return tw::Object::automaticallyNotifiesObserversForKey(key);
}

void DM_SUUpdater::checkForUpdates(const std::shared_ptr<tw::Object>&) { check(true); }

void DM_SUUpdater::checkForUpdatesInBackground() { check(false); }

// A last check 23 hours ago gives an age of 82,800 s, under 86,400, so it is not due. A check 25
// hours ago, or no stored date, starts one.
bool DM_SUUpdater::checkAtLaunchIfDue() {
  if (!automaticallyChecksForUpdates()) return false;
  if (const auto last = lastUpdateCheckDate()) {
    const double age = tw::clock::wallNow() - last->secondsSince1970;
    // A date in the future (the clock was set back) counts as due.
    if (age >= 0 && age < kAutomaticCheckInterval) return false;
  }
  checkForUpdatesInBackground();
  return true;
}

bool DM_SUUpdater::isAllowedFeedURL(const std::string& url) {
  if (lowercasePrefix(url, 8) == "https://") return url.size() > 8;
  return lowercasePrefix(url, 7) == "http://" && isLoopbackHost(url);
}

// The tests run in order: no feed, then a bad address, then a check already running. A check
// already running drops the new request silently, even one the user asked for.
void DM_SUUpdater::check(bool userInitiated) {
  const std::string& name = options_.applicationName;
  if (options_.feedURL.empty()) {
    tw::log("<DM_SUUpdater> No update feed configured: updates come from the package manager");
    if (userInitiated)
      tell(tw::localized("Updates come from your package manager"),
           tw::localizedFormat("%@ is installed and kept up to date by your system's package "
                               "manager. Use it to look for a newer version.",
                               name));
    return;
  }
  if (!isAllowedFeedURL(options_.feedURL)) {
    tw::logf("<DM_SUUpdater> The update feed address is not an https address: %@",
             options_.feedURL);
    if (userInitiated)
      tell(tw::localized("Update check failed"),
           tw::localized("The update feed address of this build is not valid."));
    return;
  }
  if (checking_) return;
  checking_ = true;
  // shared_from_this needs the updater to be owned by a shared_ptr. The weak copy lets the result
  // be dropped if the updater is gone.
  std::weak_ptr<DM_SUUpdater> weak = std::static_pointer_cast<DM_SUUpdater>(shared_from_this());
  const std::string url = options_.feedURL;
  // The address is copied, so the background task never touches options_.
  queue_->async([weak, url, userInitiated] {
    std::string error;
    std::string body = fetch(url, error);
    // What the HTTP client left in OpenSSL for this thread (its error queue, its random
    // generators) is freed now, not when the thread ends: the queue's thread may still be ending
    // as the process exits, after OpenSSL's own exit handler has gone, and leave it behind.
    OPENSSL_thread_stop();
    tw::DispatchQueue::main()->async([weak, userInitiated, body = std::move(body), error] {
      if (auto self = weak.lock()) self->finishCheck(userInitiated, body, error);
    });
  });
}

void DM_SUUpdater::finishCheck(bool userInitiated, const std::string& body,
                               const std::string& fetchError) {
  // Cleared first, so every outcome, success or failure, allows the next check.
  checking_ = false;
  std::string error = fetchError;
  std::optional<FeedEntry> entry;
  // Parsing runs only after a good fetch. For the user, a fetch error is wrapped with the name and
  // address, while a parse error is shown as is.
  if (error.empty()) entry = parseFeed(body, &error);
  if (!entry) {
    tw::logf("<DM_SUUpdater> Update check failed: %@: %@", options_.feedURL, error);
    // The address is in the message, so the user can try it elsewhere or report it.
    if (userInitiated)
      tell(tw::localized("Update check failed"),
           fetchError.empty()
               ? error
               : tw::localizedFormat("%@ could not reach %@: %@.", options_.applicationName,
                                     options_.feedURL, fetchError));
    return;
  }
  {
    // Stored only once a feed parsed, so a failed check does not push back the next automatic one.
    tw::ChangeScope change(*this, "lastUpdateCheckDate");
    defaults_.setObject(tw::Value(tw::Date{tw::clock::wallNow()}), kLastCheckDefaultsKey);
  }
  const std::string& name = options_.applicationName;
  // A newer version is told even after a background check; for example, feed "1.10" against
  // current "1.9" gives 1. An equal or older version is told only when the user asked.
  if (compareVersions(entry->version, options_.currentVersion) > 0) {
    tw::logf("<DM_SUUpdater> Version %@ is available", entry->version);
    tell(tw::localizedFormat("%@ %@ is available", name, entry->version),
         tw::localizedFormat("You have version %@. Get the new version from %@.",
                             options_.currentVersion, entry->url));
  } else if (userInitiated) {
    tell(tw::localized("You're up to date!"),
         tw::localizedFormat("%@ %@ is the newest version available.", name,
                             options_.currentVersion));
  }
}

// The delegate is held weakly; once it is gone, messages go to the log.
void DM_SUUpdater::tell(const std::string& title, const std::string& message) {
  if (auto delegate = delegate_.lock()) {
    delegate->updaterShowMessage(*this, title, message);
  } else {
    tw::logf("<DM_SUUpdater> %@: %@", title, message);
  }
}

std::optional<DM_SUUpdater::FeedEntry> DM_SUUpdater::parseFeed(const std::string& body,
                                                               std::string* error) {
  // The error pointer may be null; the text is then dropped.
  auto fail = [&](const std::string& text) -> std::optional<FeedEntry> {
    if (error) *error = text;
    return std::nullopt;
  };
  // With exceptions off, malformed input gives a discarded value instead of throwing. A version
  // must be a non-empty string, and url is left empty when missing or not a string.
  const auto json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_object()) return fail("the update feed is not a JSON object");
  const auto version = json.find("version");
  if (version == json.end() || !version->is_string() || version->get<std::string>().empty())
    return fail("the update feed names no version");
  FeedEntry entry;
  entry.version = version->get<std::string>();
  if (const auto url = json.find("url"); url != json.end() && url->is_string())
    entry.url = url->get<std::string>();
  return entry;
}

// Splits on '.' and keeps empty parts, so "1..2" gives "1", "", "2". Missing trailing parts count
// as "0", so "1.0" equals "1".
int DM_SUUpdater::compareVersions(const std::string& a, const std::string& b) {
  auto parts = [](const std::string& text) {
    std::vector<std::string> out;
    std::string part;
    for (char c : text) {
      if (c == '.') {
        out.push_back(part);
        part.clear();
      } else {
        part += c;
      }
    }
    out.push_back(part);
    return out;
  };
  auto isNumber = [](const std::string& text) {
    // At most 18 digits always fit a long long for stoll. Longer or mixed parts compare as text:
    // "10a" against "9" compares '1' with '9' and gives -1.
    return !text.empty() && text.size() < 19 && std::all_of(text.begin(), text.end(), [](char c) {
      return std::isdigit(static_cast<unsigned char>(c));
    });
  };
  const auto left = parts(a), right = parts(b);
  for (std::size_t n = 0; n < std::max(left.size(), right.size()); ++n) {
    const std::string l = n < left.size() ? left[n] : "0";
    const std::string r = n < right.size() ? right[n] : "0";
    int order = 0;
    if (isNumber(l) && isNumber(r)) {
      const long long x = std::stoll(l), y = std::stoll(r);
      order = x < y ? -1 : (x > y ? 1 : 0);
    } else {
      order = l.compare(r) < 0 ? -1 : (l.compare(r) > 0 ? 1 : 0);
    }
    if (order != 0) return order;
  }
  return 0;
}
