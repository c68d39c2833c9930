/*
 * Uploads report packages, keying each upload by the package's path relative to rootPath() (its
 * task description). A reservation is an inFlight_ entry that holds the package file's flock. It
 * keeps the same file from being sent twice, whether in this process or in another.
 * startImmediateUploadRequest blocks on a private ephemeral session until a reply arrives or a
 * bound passes. Other uploads run on the shared session and end in
 * URLSessionTaskDidCompleteWithError, which retries with a delay up to a limit. The delegate is
 * always told the outcome before the reservation is released.
 */
#include "kits/crash/reports/MVXNetworkClient.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "kits/crash/capture/MVXSetUp.h"
#include "kits/crash/crashtime/MVXSDKLog.h"
#include "kits/platform/Tessaly.h"
#include "kits/platform/net/TSYCertificatePinner.h"
#include "kits/platform/net/TSYNetworkClient.h"
#include "kits/platform/net/TSYNetworkResponseHandler.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"

namespace {

bool readable(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

}  // namespace

// The pinner used when none was passed in.
std::shared_ptr<TSYCertificatePinner> MVXNetworkClient::pinner() {
  return TSYCertificatePinner::withPinnedRoots();
}

bool MVXNetworkClient::debugMode() { return Tessaly::sharedSDK()->debug(); }

MVXNetworkClient::MVXNetworkClient(std::shared_ptr<tw::OperationQueue> queue,
                                   std::shared_ptr<MVXFileManager> fileManager,
                                   std::shared_ptr<TSYCertificatePinner> pinner)
    : operationQueue_(std::move(queue)),
      fileManager_(std::move(fileManager)),
      certPinner_(std::move(pinner)) {}

const std::shared_ptr<TSYCertificatePinner>& MVXNetworkClient::certPinner() const {
  // call_once creates the default pinner only on first use, and only once even when threads race.
  std::call_once(certPinnerMade_, [this] {
    if (!certPinner_) certPinner_ = pinner();
  });
  return certPinner_;
}

std::shared_ptr<MVXNetworkClient> MVXNetworkClient::create(
    std::shared_ptr<tw::OperationQueue> queue, std::shared_ptr<MVXFileManager> fileManager,
    const std::shared_ptr<MVXNetworkClientDelegate>& delegate,
    std::shared_ptr<TSYCertificatePinner> pinner) {
  // The delegate is kept weakly and is asked only once, here, whether background sessions may be
  // used.
  std::shared_ptr<MVXNetworkClient> client(
      new MVXNetworkClient(std::move(queue), std::move(fileManager), std::move(pinner)));
  client->delegate_ = delegate;
  if (delegate)
    client->canUseBackgroundSession_ = delegate->networkClientCanUseBackgroundSessions(*client);
  if (!client->supportsBackgroundRequests() && debugMode()) {
    tw::log(
        "[Morvex:Crash:Client] Background session uploading not supported, asynchronous "
        "uploading will be used");
  }
  return client;
}

MVXNetworkClient::~MVXNetworkClient() {
  if (session_) session_->invalidateAndCancel();
}

// The block runs only if the client still exists at that moment. Blocks that capture this, as
// several here do, depend on that check.
void MVXNetworkClient::onQueue(std::function<void()> block) {
  std::weak_ptr<MVXNetworkClient> weak = weak_from_this();
  operationQueue_->addOperationWithBlock([weak, block = std::move(block)] {
    if (weak.lock()) block();
  });
}

bool MVXNetworkClient::NSURLSessionAvailable() { return MVXURLSession::NSURLSessionShouldBeUsed(); }

// All three conditions must hold: not running in an extension, the session type usable, and the
// delegate's permission.
bool MVXNetworkClient::supportsBackgroundRequests() const {
  return !MVXApplicationExtensionPointIdentifier() && NSURLSessionAvailable() &&
         canUseBackgroundSession_;
}

// The session is cached once it is made. If creation fails, null is returned, and the next call
// tries again.
std::shared_ptr<MVXURLSession> MVXNetworkClient::session() {
  if (session_) return session_;
  std::shared_ptr<MVXURLSessionConfiguration> configuration;
  // Never true on Linux (no background sessions): kept for the session's contract.
  if (supportsBackgroundRequests())
    configuration =
        MVXURLSessionConfiguration::backgroundSessionConfiguration(kBackgroundSessionIdentifier);
  if (!configuration) configuration = MVXURLSessionConfiguration::defaultSessionConfiguration();
  if (configuration)
    session_ =
        MVXURLSession::sessionWithConfiguration(configuration, shared_from_this(), operationQueue_);
  if (!session_) tw::log("[Morvex:Crash:Client] Failed to initialize");
  return session_;
}

void MVXNetworkClient::attemptToReconnectBackgroundSessionWithCompletionBlock(
    std::function<void()> block) {
  // A null block is ignored.
  if (!block) return;
  // No Linux path takes the first branch: there are no background sessions to reconnect.
  if (supportsBackgroundRequests()) {
    tw::OperationQueue::main()->addOperationWithBlock(std::move(block));
  } else {
    block();
  }
}

void MVXNetworkClient::setBackgroundCompletionHandler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  backgroundCompletionHandler_ = std::move(handler);
}

std::string MVXNetworkClient::absolutePathForRelativeTaskPath(const std::string& relative) const {
  return rootPath() + "/" + relative;
}

// The root is matched with a trailing slash, and the path must be longer than that prefix. With
// root "/r", "/r/prepared/abc" gives "prepared/abc", while "/r/" and "/rx/a" are rejected.
std::optional<std::string> MVXNetworkClient::relativeTaskPathForAbsolutePath(
    const std::string& path) const {
  const std::string prefix = rootPath() + "/";
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) {
    MVXSDKLOG(4, "ERROR [%s:%d] Error: path '%s' is not at the root '%s'\n", path.c_str(),
              rootPath().c_str());
    return std::nullopt;
  }
  return path.substr(prefix.size());
}

bool MVXNetworkClient::taskArrayHasTaskMatchingDescription(
    const std::vector<std::shared_ptr<MVXURLSessionTask>>& tasks, const std::string& description) {
  // Null entries in the task list never match.
  return std::any_of(tasks.begin(), tasks.end(), [&](const auto& task) {
    return task && task->taskDescription() == description;
  });
}

void MVXNetworkClient::checkForExistingTaskMatchingDescription(
    const std::string& description, std::function<void(bool exists)> completion) {
  onQueue([this, description, completion = std::move(completion)] {
    // Reserved at once: a second start queued before the task exists is refused as well.
    if (!reserve(description)) return completion(true);
    auto s = session();
    if (!s) return completion(false);
    std::weak_ptr<MVXNetworkClient> weak = weak_from_this();
    s->getTasksWithCompletionHandler(
        [weak, description, completion](const MVXURLSession::TaskLists& lists) {
          if (!weak.lock()) return;
          completion(taskArrayHasTaskMatchingDescription(lists.uploadTasks, description) ||
                     taskArrayHasTaskMatchingDescription(lists.dataTasks, description) ||
                     taskArrayHasTaskMatchingDescription(lists.downloadTasks, description));
        });
  });
}

void MVXNetworkClient::startUploadRequest(const tw::URLRequest& request,
                                          const std::string& filePath, bool immediately) {
  // The immediate path does not check for existing tasks; it uses its own reservation.
  if (immediately) return startImmediateUploadRequest(request, filePath);
  const auto description = relativeTaskPathForAbsolutePath(filePath);
  if (!description) return;
  std::weak_ptr<MVXNetworkClient> weak = weak_from_this();
  checkForExistingTaskMatchingDescription(*description, [weak, request, filePath](bool exists) {
    auto self = weak.lock();
    if (!self) return;
    if (exists) {
      if (debugMode())
        tw::log("[Morvex:Crash:Client] A task currently exists for this upload, skipping");
      return;
    }
    self->startNewUploadRequest(request, filePath);
  });
}

void MVXNetworkClient::startImmediateUploadRequest(const tw::URLRequest& request,
                                                   const std::string& filePath) {
  // Never taken on Linux (no background sessions).
  if (supportsBackgroundRequests()) return startNewUploadRequest(request, filePath);
  if (!readable(filePath)) {
    MVXSDKLOG(3, "WARN  [%s:%d] Error: file unreadable\n");
    return;
  }
  const auto description = relativeTaskPathForAbsolutePath(filePath);
  // A file that a task is already sending is not sent a second time.
  if (description && !reserve(*description)) return;
  auto configuration = MVXURLSessionConfiguration::ephemeralSessionConfiguration();
  // A timeout of zero or less falls back to 10 seconds, which is used for both the request and the
  // resource limits.
  const double timeout = request.timeoutInterval > 0 ? request.timeoutInterval : 10;
  configuration->timeoutIntervalForRequest = timeout;
  configuration->timeoutIntervalForResource = timeout;
  auto session =
      MVXURLSession::sessionWithConfiguration(configuration, shared_from_this(), nullptr);
  std::optional<tw::URLResponse> response;
  if (session) {
    // The promise is shared, so a reply arriving after the wait has given up still has a live
    // promise to set.
    auto done = std::make_shared<std::promise<std::optional<tw::URLResponse>>>();
    auto result = done->get_future();
    auto task = session->uploadTaskWithRequest(
        request, filePath,
        [done](const tw::Data&, const std::optional<tw::URLResponse>& reply,
               const tw::ErrorPtr& error) { done->set_value(error ? std::nullopt : reply); });
    if (task) {
      task->resume();
      // The transfer's own limit ends it; the wait is bounded as well, in case it does not.
      if (result.wait_for(std::chrono::duration<double>(timeout + 1)) ==
          std::future_status::ready) {
        response = result.get();
      } else {
        task->cancel();
      }
    }
    session->finishTasksAndInvalidate();
  }
  bool success = false;
  TSYNetworkResponseHandler::clientResponseType(
      response ? &*response : nullptr,
      [&](long type, long) { success = type == TSYNetworkResponseTypeSuccess; });
  // Anything but success leaves the package for the next attempt. A sent one is handled (removed)
  // while it is still reserved: another start, here or in another process, that took the freed
  // lock first would find it still there and send it a second time.
  if (success) {
    if (auto delegate = delegate_.lock())
      delegate->networkClientDidFinishUploadWithPath(*this, filePath, nullptr);
  }
  // Releasing the entry drops the file lock. A path outside the root was never reserved, so
  // nothing is released for it.
  if (description) {
    std::lock_guard lock(mutex_);
    inFlight_.erase(*description);
  }
}

void MVXNetworkClient::startNewUploadRequest(const tw::URLRequest& request,
                                             const std::string& filePath) {
  // An unreadable file, no session, or a task that could not be made all lead to the failure
  // branch.
  auto s = readable(filePath) ? session() : nullptr;
  auto task = s ? s->uploadTaskWithRequest(request, filePath) : nullptr;
  const auto description = relativeTaskPathForAbsolutePath(filePath);
  if (!task || !description) {
    tw::Dictionary info{{"path", filePath}};
    auto error = tw::Error::make(MVXNetworkErrorDomain, -2, info);
    // A failure is reported later on the operation queue, with code -2 and the path, and then any
    // reservation for it is released.
    onQueue([this, filePath, description, error] {
      if (auto delegate = delegate_.lock())
        delegate->networkClientDidFinishUploadWithPath(*this, filePath, error);
      if (description) finishDescription(*description);
    });
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // try_emplace keeps an existing reservation, together with its lock. A direct start adds an
    // entry that holds no lock.
    inFlight_.try_emplace(*description);  // a direct start without a reservation
  }
  task->setTaskDescription(*description);
  task->resume();
}

void MVXNetworkClient::restartTask(const tw::URLRequest& originalRequest,
                                   const std::string& description,
                                   const std::optional<tw::URLResponse>& response) {
  // The server's retry delay is clamped to between 0 and kMaxRetryAfterSeconds. The reservation
  // stays in place through the wait.
  const double delay =
      std::clamp(TSYNetworkResponseHandler::retryValueForResponse(response ? &*response : nullptr),
                 0.0, TSYNetworkClient::kMaxRetryAfterSeconds);
  std::weak_ptr<MVXNetworkClient> weak = weak_from_this();
  tw::DispatchQueue::global()->after(delay, [weak, originalRequest, description] {
    auto self = weak.lock();
    if (!self) return;
    self->onQueue([self, originalRequest, description] {
      self->startNewUploadRequest(originalRequest,
                                  self->absolutePathForRelativeTaskPath(description));
    });
  });
}

// The in-memory set is checked first, then the file lock, both under the mutex. A readable file
// whose lock is held elsewhere is refused. A missing file is reserved with a null lock.
bool MVXNetworkClient::reserve(const std::string& description) {
  std::lock_guard lock(mutex_);
  if (inFlight_.count(description) != 0) return false;
  const std::string path = absolutePathForRelativeTaskPath(description);
  auto fileLock = tw::FileLock::tryLock(path, false);
  // A missing file is reserved all the same: starting it reports the failure.
  if (!fileLock && readable(path)) return false;
  inFlight_.emplace(description, std::move(fileLock));
  return true;
}

// Clears the retry count along with the reservation, so a later upload of the same path starts
// counting from zero.
void MVXNetworkClient::finishDescription(const std::string& description) {
  std::lock_guard lock(mutex_);
  inFlight_.erase(description);
  attempts_.erase(description);
}

void MVXNetworkClient::handleTaskDescriptionCompletedWithError(const std::string& description,
                                                               const tw::ErrorPtr& error) {
  // The outcome is handled (a sent package removed) before the reservation and its lock go, as
  // for the immediate path.
  if (auto delegate = delegate_.lock())
    delegate->networkClientDidFinishUploadWithPath(
        *this, absolutePathForRelativeTaskPath(description), error);
  finishDescription(description);
}

void MVXNetworkClient::URLSessionTaskDidCompleteWithError(
    const std::shared_ptr<MVXURLSession>& session, const std::shared_ptr<MVXURLSessionTask>& task,
    const tw::ErrorPtr& error) {
  // Tasks from other sessions are ignored, such as the ephemeral ones that also report to this
  // client. So are tasks that have no description.
  if (!task || session != session_) return;
  const std::string description = task->taskDescription();
  if (description.empty()) return;
  const auto response = task->response();
  TSYNetworkResponseHandler::handleCompletedResponse(
      response ? &*response : nullptr, task->originalRequest(), error,
      [&](bool retry, const tw::ErrorPtr& outcome) {
        if (!retry) return handleTaskDescriptionCompletedWithError(description, outcome);
        std::uint64_t attempts;
        {
          std::lock_guard lock(mutex_);
          attempts = ++attempts_[description];
        }
        // Attempts are counted per description, starting at 1 for the first retry. With a limit of
        // 3, the fourth retry request ends with error -6 instead of another restart.
        if (attempts > TSYNetworkClient::kDefaultRetryLimit) {
          // The client's rule: a bounded number of retries, then the caller's own schedule.
          tw::Dictionary info;
          info["retryLimit"] = static_cast<std::uint64_t>(TSYNetworkClient::kDefaultRetryLimit);
          info[tw::NSURLErrorFailingURLStringErrorKey] = task->originalRequest().url;
          return handleTaskDescriptionCompletedWithError(
              description, TSYNetworkResponseHandler::errorForCode(-6, std::move(info)));
        }
        restartTask(task->originalRequest(), description, response);
      });
}

void MVXNetworkClient::URLSessionDidReceiveChallenge(
    const std::shared_ptr<MVXURLSession>& session, const tw::URLAuthenticationChallenge& challenge,
    const tw::ChallengeCompletionHandler& handler) {
  // In debug mode the system's default handling is used instead of the pinner.
  const std::shared_ptr<TSYCertificatePinner> pinner = debugMode() ? nullptr : certPinner();
  if (!pinner) {
    handler(tw::URLSessionAuthChallengeDisposition::PerformDefaultHandling, nullptr);
    return;
  }
  pinner->handleChallenge(challenge, session, handler);
}

void MVXNetworkClient::URLSessionDidBecomeInvalidWithError(const std::shared_ptr<MVXURLSession>&,
                                                           const tw::ErrorPtr& error) {
  if (debugMode())
    tw::log(tw::format("[Morvex:Crash:Client] session became invalid: %@",
                       error ? error->localizedDescription() : std::string("(null)")));
}

void MVXNetworkClient::URLSessionDidFinishEventsForBackgroundURLSession(
    const std::shared_ptr<MVXURLSession>&) {
  // The handler is copied under the mutex and run on the main queue. It is cleared afterwards on
  // the operation queue.
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    handler = backgroundCompletionHandler_;
  }
  if (!handler) {
    tw::log("[Morvex:Crash:Client] background callback is nil?");
    return;
  }
  tw::DispatchQueue::main()->async([handler] { handler(); });
  onQueue([this] { setBackgroundCompletionHandler(nullptr); });
}
