/*
 * Uploads packaged event files over HTTP through a cached URL session, doing most of its state
 * changes as blocks on operationQueue_. ORVUploadOperation builds a POST request with fixed
 * headers and passes it to startUploadRequest, together with the file and a name taken from the
 * file's stem. startUploadRequest skips the upload if a task with that name is in inFlight_ or
 * listed by the session; otherwise startNewUploadRequest starts the task. When a task ends, the
 * delegate decides whether it is retried through restartTask or finished, which clears the name
 * and reports back. Changes to settings drop session_, so the next session() call builds a new
 * session with the new values.
 */
#include "kits/analytics/ORVUploader.h"

#include <unistd.h>

#include "kits/analytics/ORVApplication.h"
#include "kits/analytics/ORVFileUtils.h"
#include "kits/analytics/ORVLogger.h"
#include "kits/platform/KitServiceEndpoints.h"
#include "kits/platform/net/TSYMultipartMimeStreamEncoder.h"
#include "kits/platform/net/TSYNetworkResponseHandler.h"
#include "platform/foundation/Clock.h"

std::shared_ptr<ORVUploader> ORVUploader::create(std::shared_ptr<tw::OperationQueue> queue,
                                                 std::weak_ptr<ORVUploaderDelegate> delegate) {
  return std::make_shared<ORVUploader>(std::move(queue), std::move(delegate));
}

ORVUploader::ORVUploader(std::shared_ptr<tw::OperationQueue> queue,
                         std::weak_ptr<ORVUploaderDelegate> delegate)
    : operationQueue_(std::move(queue)), delegate_(std::move(delegate)) {}

// Wraps each block so it runs only if the uploader still exists when the operation runs. The weak
// pointer keeps queued work from holding the uploader alive, and a block that captures this is
// skipped instead of running after the uploader is gone.
void ORVUploader::onQueue(std::function<void()> block) {
  std::weak_ptr<ORVUploader> weak = weak_from_this();
  operationQueue_->addOperationWithBlock([weak, block = std::move(block)] {
    if (weak.lock()) block();
  });
}

// Dropping session_ makes the next session() call read the power state again and build a new
// configuration.
void ORVUploader::powerStageChanged() {
  onQueue([this] { session_.reset(); });
}

void ORVUploader::setLowPowerModeProvider(std::function<bool()> provider) {
  onQueue([this, provider = std::move(provider)] {
    lowPowerProvider_ = provider;
    session_.reset();
  });
}

// Extensions never use background requests, whatever shouldUseBackgroundRequests says.
bool ORVUploader::supportsBackgroundRequests() const {
  if (ORVApplication::hostApplication().isExtension()) return false;
  return shouldUseBackgroundRequests();
}

void ORVUploader::attemptToReconnectBackgroundSessionWithCompletionBlock(
    std::function<void()> block) {
  onQueue([this, block = std::move(block)] {
    // Always taken on Linux: there are no background sessions to reconnect.
    if (!supportsBackgroundRequests()) {
      if (block) block();
      return;
    }
    // With background support the block goes first to the main dispatch queue and only then onto
    // operationQueue_, so it still ends up running on the uploader's queue.
    auto queue = operationQueue_;
    tw::DispatchQueue::main()->async([queue, block] { queue->addOperationWithBlock(block); });
  });
}

void ORVUploader::setDefaultUploadTimeout(double seconds) {
  onQueue([this, seconds] {
    defaultUploadTimeout_ = seconds;
    session_.reset();
  });
}

void ORVUploader::setLowPowerUploadTimeout(double seconds) {
  onQueue([this, seconds] {
    lowPowerUploadTimeout_ = seconds;
    session_.reset();
  });
}

// Returns the cached session unless a low-power provider is set and its answer differs from the
// one the session was built with. For example, a session built with lowPower false is rebuilt once
// the provider reports true, now with cellular access off and lowPowerUploadTimeout_. Without a
// provider the cached session is always reused.
std::shared_ptr<MVXURLSession> ORVUploader::session() {
  // The power daemon's changes are not watched (that would keep a connection and a thread for
  // the life of the process); the state is read when a session is wanted, which is the only
  // moment it matters, and a change is treated as powerStageChanged would be.
  if (session_ && lowPowerProvider_ && lowPowerMode() != sessionLowPower_) session_.reset();
  if (session_) return session_;
  std::shared_ptr<MVXURLSessionConfiguration> configuration;
  // Never true on Linux (no background sessions).
  if (supportsBackgroundRequests())
    configuration = MVXURLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(
        "io.oriseth.background-session");
  if (!configuration) configuration = MVXURLSessionConfiguration::defaultSessionConfiguration();
  bool lowPower = lowPowerMode();
  // Remembers the mode this session was built for, which is the value the check at the top
  // compares against.
  sessionLowPower_ = lowPower;
  configuration->allowsCellularAccess = !lowPower;
  configuration->timeoutIntervalForResource =
      lowPower ? lowPowerUploadTimeout_ : defaultUploadTimeout_;
  // shared_from_this requires the uploader to be owned by a shared_ptr, which create provides.
  session_ =
      MVXURLSession::sessionWithConfiguration(configuration, shared_from_this(), operationQueue_);
  return session_;
}

tw::ErrorPtr ORVUploader::errorWithCode(long code, const tw::Dictionary& userInfo) {
  return tw::Error::make(TSYNetworkErrorDomain, code, userInfo);
}

tw::Dictionary ORVUploader::errorUserInfoWithFilePath(const std::filesystem::path& filePath,
                                                      const std::string& uniqueName) {
  // An empty path is recorded as the text "(null)" and not as an empty string.
  return {{"NSFilePath", filePath.empty() ? std::string("(null)") : filePath.string()},
          {"ORVUploaderUniqueName", uniqueName}};
}

void ORVUploader::startUploadRequest(const tw::URLRequest& request,
                                     const std::filesystem::path& filePath,
                                     const std::string& uniqueName) {
  // Duplicates are caught in two ways: inFlight_ holds names started by this uploader, and the
  // session's upload, data and download lists are checked by task description. A name found in
  // either place is logged and skipped.
  onQueue([this, request, filePath, uniqueName] {
    auto s = session();
    // With no session nothing is started and the delegate is not told.
    if (!s) return;
    std::weak_ptr<ORVUploader> weak = weak_from_this();
    s->getTasksWithCompletionHandler(
        [weak, request, filePath, uniqueName](const MVXURLSession::TaskLists& lists) {
          auto self = weak.lock();
          if (!self) return;
          bool exists = self->inFlight_.count(uniqueName) != 0;
          for (const auto* list : {&lists.uploadTasks, &lists.dataTasks, &lists.downloadTasks})
            for (const auto& task : *list)
              exists = exists || (task && task->taskDescription() == uniqueName);
          if (exists) {
            ORVLogger::sharedLogger().logWithLabel(
                "ORVUploader", "A task currently exists for '%@', skipping", uniqueName);
            return;
          }
          self->startNewUploadRequest(request, filePath, uniqueName);
        });
  });
}

void ORVUploader::startNewUploadRequest(const tw::URLRequest& request,
                                        const std::filesystem::path& filePath,
                                        const std::string& uniqueName) {
  // Every refusal reaches the delegate through the same completion path as a finished task, queued
  // so that it arrives asynchronously. The references are used only while the error is built; the
  // queued block copies uniqueName.
  auto refuse = [this, &filePath, &uniqueName](long code) {
    auto error = errorWithCode(code, errorUserInfoWithFilePath(filePath, uniqueName));
    onQueue(
        [this, uniqueName, error] { handleTaskDescriptionCompletedWithError(uniqueName, error); });
  };
  // An empty URL, path or name yields code -2. A file that this process cannot read yields -8.
  if (request.url.empty() || filePath.empty() || uniqueName.empty()) return refuse(-2);
  if (::access(filePath.c_str(), R_OK) != 0) return refuse(-8);
  auto task = session()->uploadTaskWithRequest(request, filePath);
  if (!task) return refuse(-2);
  task->setTaskDescription(uniqueName);
  // Recording the name before resume makes a second request for the same name be skipped, even
  // before the session lists the new task.
  inFlight_.insert(uniqueName);
  task->resume();
}

// Clears the name before telling the delegate. If the delegate is gone, the name is still cleared.
void ORVUploader::handleTaskDescriptionCompletedWithError(const std::string& description,
                                                          const tw::ErrorPtr& error) {
  inFlight_.erase(description);
  if (auto delegate = delegate_.lock())
    delegate->uploaderDidFinishUpload(*this, description, error);
}

// Asks the delegate for the file path again and goes back through startUploadRequest's duplicate
// check. If there is no delegate, the task is neither restarted nor reported.
void ORVUploader::restartTask(const tw::URLRequest& request, const std::string& uniqueName) {
  onQueue([this, request, uniqueName] {
    auto delegate = delegate_.lock();
    if (!delegate) return;
    auto path = delegate->uploaderFilePathForUniqueName(*this, uniqueName);
    startUploadRequest(request, path, uniqueName);
  });
}

// The delegate gets the challenge only if it says it implements it. Otherwise default handling is
// used, with no credential.
void ORVUploader::URLSessionDidReceiveChallenge(const std::shared_ptr<MVXURLSession>& session,
                                                const tw::URLAuthenticationChallenge& challenge,
                                                const tw::ChallengeCompletionHandler& handler) {
  auto delegate = delegate_.lock();
  if (delegate && delegate->implementsDidReceiveChallenge()) {
    delegate->uploaderDidReceiveChallenge(*this, session, challenge, handler);
    return;
  }
  handler(tw::URLSessionAuthChallengeDisposition::PerformDefaultHandling, nullptr);
}

void ORVUploader::URLSessionTaskDidCompleteWithError(const std::shared_ptr<MVXURLSession>&,
                                                     const std::shared_ptr<MVXURLSessionTask>& task,
                                                     const tw::ErrorPtr& error) {
  auto delegate = delegate_.lock();
  std::string name = task->taskDescription();
  // With no delegate, the name is just forgotten and there is no retry or report.
  if (!delegate) {
    inFlight_.erase(name);
    return;
  }
  tw::URLRequest request = task->originalRequest();
  std::weak_ptr<ORVUploader> weak = weak_from_this();
  delegate->uploaderCompletedRequest(
      *this, request, task->response(), name, error,
      [weak, request, name](bool retry, const tw::ErrorPtr& handlerError) {
        auto self = weak.lock();
        if (!self) return;
        // A finished task is reported with the error the delegate handed back, not with the task's
        // own error.
        if (!retry) {
          self->onQueue([self, name, handlerError] {
            self->handleTaskDescriptionCompletedWithError(name, handlerError);
          });
          return;
        }
        ORVLogger::sharedLogger().log("Retrying task with name %@", name);
        self->onQueue([self, request, name] {
          // The old task is over; the restart makes a new one under the same name.
          self->inFlight_.erase(name);
          // Without the erase above, the name would still be in inFlight_, so startUploadRequest
          // would log that a task exists and drop the retry.
          self->restartTask(request, name);
        });
      });
}

void ORVUploader::URLSessionDidBecomeInvalidWithError(const std::shared_ptr<MVXURLSession>&,
                                                      const tw::ErrorPtr& error) {
  ORVLogger::sharedLogger().logWithLabel("ORVUploader", "Error: session has become invalid %@",
                                         error ? error->localizedDescription() : "(null)");
}

ORVUploadOperation::ORVUploadOperation(std::shared_ptr<ORVUploader> uploader,
                                       std::string orisethURL, std::optional<std::string> apiKey,
                                       std::filesystem::path multipartURL,
                                       std::string multipartMimeBoundary)
    : uploader_(std::move(uploader)),
      orisethURL_(std::move(orisethURL)),
      apiKey_(std::move(apiKey)),
      multipartURL_(std::move(multipartURL)),
      multipartMimeBoundary_(std::move(multipartMimeBoundary)) {}

// Whole seconds of wall time, cut down and not rounded. Zero, negative or NaN time gives "0".
std::string ORVUploadOperation::currentTimestampString() {
  double now = tw::clock::wallNow();
  return std::to_string(now > 0 ? static_cast<unsigned long long>(now) : 0ULL);
}

tw::URLRequest ORVUploadOperation::makeRequest() const {
  tw::URLRequest request;
  request.url = orisethURL_;
  request.method = "POST";
  request.setValue(
      TSYMultipartMimeStreamEncoder::contentTypeHTTPHeaderValueWithBoundary(multipartMimeBoundary_),
      "Content-Type");
  // The length is the file size when the request is built, so the multipart file must already be
  // complete.
  request.setValue(std::to_string(ORVFileUtils::fileSizeAtURL(multipartURL_)), "Content-Length");
  request.setValue("Oriseth Mac SDK/1.4.0", "User-Agent");
  request.setValue(tw::kitservice::kDeveloperToken, "X-MORVEX-DEVELOPER-TOKEN");
  request.setValue("Oriseth Mac SDK", "X-MORVEX-API-CLIENT-TYPE");
  request.setValue("31", "X-MORVEX-API-CLIENT-VERSION");
  request.setValue("1.4.0", "X-MORVEX-API-CLIENT-DISPLAY-VERSION");
  request.setValue("31", "X-MORVEX-API-CLIENT-BUILD-VERSION");
  request.setValue(apiKey_, "X-MORVEX-API-KEY");
  request.setValue(currentTimestampString(), "X-Morvex-Api-Client-Packaged-Timestamp");
  return request;
}

void ORVUploadOperation::main() {
  // The file name without its extension is the task's name and the key used to find duplicates.
  // For example, "batch7.body" becomes "batch7". If uploader_ is null, the upload is only logged.
  std::string uniqueName = multipartURL_.stem().string();
  ORVLogger::sharedLogger().log("Transmitting packaged events for '%@'.", uniqueName);
  if (uploader_) uploader_->startUploadRequest(makeRequest(), multipartURL_, uniqueName);
}
