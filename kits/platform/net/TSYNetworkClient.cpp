/*
 * Runs URL-session data and download tasks with automatic retries, and acts as the session's
 * delegate for server-trust challenges. Every create function ends in
 * createWithSessionConfiguration, which stores an optional certificate pinner and makes a session
 * with the client as its delegate. startTask starts one attempt, and its completion goes to
 * handleAttempt. handleAttempt asks TSYNetworkResponseHandler whether to retry, then either
 * reports to the caller or schedules another attempt after a delay from computeDelayForResponse. A
 * client must be owned by a shared_ptr, because each attempt captures shared_from_this.
 */
#include "kits/platform/net/TSYNetworkClient.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "kits/platform/Tessaly.h"
#include "kits/platform/net/TSYNetworkResponseHandler.h"

std::shared_ptr<TSYNetworkClient> TSYNetworkClient::create() { return createWithQueue(nullptr); }

std::shared_ptr<TSYNetworkClient> TSYNetworkClient::createWithQueue(
    std::shared_ptr<tw::OperationQueue> queue) {
  return createWithQueue(std::move(queue), std::shared_ptr<TSYCertificatePinner>());
}

std::shared_ptr<TSYNetworkClient> TSYNetworkClient::createWithQueue(
    std::shared_ptr<tw::OperationQueue> queue,
    std::optional<std::vector<std::shared_ptr<tw::Certificate>>> pinnedCertificates) {
  // With certificates given, even an empty list, a pinner is built from them; without any, there
  // is no pinner, and challenges get default handling.
  return createWithQueue(
      std::move(queue), pinnedCertificates
                            ? std::make_shared<TSYCertificatePinner>(std::move(*pinnedCertificates))
                            : nullptr);
}

std::shared_ptr<TSYNetworkClient> TSYNetworkClient::createWithQueue(
    std::shared_ptr<tw::OperationQueue> queue, std::shared_ptr<TSYCertificatePinner> pinner) {
  return createWithSessionConfiguration(MVXURLSessionConfiguration::defaultSessionConfiguration(),
                                        std::move(queue), std::move(pinner));
}

std::shared_ptr<TSYNetworkClient> TSYNetworkClient::createWithSessionConfiguration(
    const std::shared_ptr<MVXURLSessionConfiguration>& configuration,
    std::shared_ptr<tw::OperationQueue> queue, std::shared_ptr<TSYCertificatePinner> pinner) {
  std::shared_ptr<TSYNetworkClient> client(new TSYNetworkClient());
  client->certPinner_ = std::move(pinner);
  client->session_ =
      MVXURLSession::sessionWithConfiguration(configuration, client, std::move(queue));
  // When no session can be made, no client is returned at all, so every client these functions
  // return has session_ set.
  if (!client->session_) return nullptr;
  return client;
}

TSYNetworkClient::~TSYNetworkClient() {
  // Running tasks may finish before the session is invalidated.
  if (session_) session_->finishTasksAndInvalidate();
}

double TSYNetworkClient::randomDoubleWithMin(double min, double max) {
  // drand48 returns values in [0, 1), so the result lies in [min, max).
  return min + drand48() * (max - min);
}

double TSYNetworkClient::generateRandomJitter() {
  // The float literals widen to doubles close to, but not exactly, 0.9 and 1.1.
  return randomDoubleWithMin(static_cast<double>(0.9f), static_cast<double>(1.1f));
}

double TSYNetworkClient::computeDelayForResponse(const tw::URLResponse* response,
                                                 std::uint64_t retryCount) {
  return computeDelayForResponse(response, retryCount, generateRandomJitter());
}

// pow(max(2, Retry-After), n or 1) x jitter, in floating point. The product is clamped to
// kMaxRetryDelaySeconds so that large counts or values cannot overflow the scheduler's clock,
// and never falls below the server's own Retry-After (itself honoured up to a day).
double TSYNetworkClient::computeDelayForResponse(const tw::URLResponse* response,
                                                 std::uint64_t retryCount, double jitter) {
  const double retryAfter = TSYNetworkResponseHandler::retryValueForResponse(response);
  // A floor of 2 makes delays grow with the retry count even when Retry-After is small or absent.
  const double base = std::max(2.0, retryAfter);
  // For example, Retry-After 3, retryCount 2 and jitter 1.0 give base 3, exponent 2 and a 9-second
  // delay; retryCount 0 and 1 both use exponent 1.
  const double exponent = retryCount == 0 ? 1.0 : static_cast<double>(retryCount);
  double delay = std::pow(base, exponent) * jitter;
  if (!std::isfinite(delay) || delay > kMaxRetryDelaySeconds) delay = kMaxRetryDelaySeconds;
  // For example, if a Retry-After header yields 5, with retryCount 1 and jitter 0.9, the product
  // 4.5 is raised back to 5, provided kMaxRetryAfterSeconds is at least 5.
  const bool serverAsked = response && response->valueForHTTPHeaderField("Retry-After");
  if (serverAsked) delay = std::max(delay, std::min(retryAfter, kMaxRetryAfterSeconds));
  return std::max(0.0, delay);
}

void TSYNetworkClient::runAfterRetryValueFromResponse(
    const tw::URLResponse* response, std::uint64_t attempts,
    const std::shared_ptr<tw::DispatchQueue>& queue, tw::Block block) {
  queue->after(computeDelayForResponse(response, attempts), std::move(block));
}

void TSYNetworkClient::runAfterRetryValueFromResponse(const tw::URLResponse* response,
                                                      std::uint64_t attempts, tw::Block block) {
  // Without a caller-given queue, the delayed block runs on the global Default-QoS queue.
  runAfterRetryValueFromResponse(response, attempts, tw::DispatchQueue::global(tw::QoS::Default),
                                 std::move(block));
}

void TSYNetworkClient::handleAttempt(const tw::URLRequest& request,
                                     const std::optional<tw::URLResponse>& response,
                                     const tw::ErrorPtr& transportError, std::uint64_t retryLimit,
                                     std::uint64_t tries,
                                     const std::function<void(tw::ErrorPtr)>& report,
                                     tw::Block retry) {
  const tw::URLResponse* head = response ? &*response : nullptr;
  TSYNetworkResponseHandler::handleCompletedResponse(
      head, request, transportError, [&](bool shouldRetry, const tw::ErrorPtr& error) {
        // With retryLimit 3, attempts with tries 0, 1 and 2 may retry and tries 3 gives up, so
        // there are at most four attempts; retryLimit 0 never retries.
        if (!shouldRetry) {
          report(error);
        } else if (tries >= retryLimit) {
          tw::Dictionary info;
          info["retryLimit"] = static_cast<std::uint64_t>(retryLimit);
          // The -6 error carries the limit and the failing URL so the caller can see why it
          // stopped.
          info[tw::NSURLErrorFailingURLStringErrorKey] = request.url;
          report(TSYNetworkResponseHandler::errorForCode(-6, std::move(info)));
        } else {
          // The delay uses tries, not tries + 1: the first two retries (tries 0 and 1) both get
          // exponent 1, and the third gets exponent 2.
          runAfterRetryValueFromResponse(head, tries, std::move(retry));
        }
      });
}

namespace {

// The retry rule gave up: the handler hears only the error, without the last attempt's data.
bool retriesUsedUp(const tw::ErrorPtr& outcome) {
  // Checking the domain as well keeps a -6 code from another error domain from being taken for an
  // exhausted retry count.
  return outcome && outcome->code() == -6 && outcome->domain() == TSYNetworkErrorDomain;
}

// The session made no task (it was invalidated): the caller hears so at once.
template <class Handler>
void failWithoutTask(const Handler& handler) {
  // Payload and response are both empty; only the -3 error is passed.
  if (handler) handler(std::nullopt, std::nullopt, TSYNetworkResponseHandler::errorForCode(-3, {}));
}

}  // namespace

template <class Handler, class MakeTask>
void TSYNetworkClient::startTask(const tw::URLRequest& request, std::uint64_t retryLimit,
                                 std::uint64_t tries, Handler handler, MakeTask makeTask) {
  // Holding self keeps the client alive while attempts are in flight, even if the caller drops its
  // reference.
  auto self = shared_from_this();
  auto task = makeTask(*this, request,
                       [self, request, retryLimit, tries, handler, makeTask](
                           const auto& payload, const std::optional<tw::URLResponse>& response,
                           const tw::ErrorPtr& error) {
                         self->handleAttempt(
                             request, response, error, retryLimit, tries,
                             [&](const tw::ErrorPtr& outcome) {
                               if (!handler) return;
                               // When retries are used up, the last attempt's payload and response
                               // are dropped; otherwise they are passed along with the outcome.
                               if (retriesUsedUp(outcome)) {
                                 handler(std::nullopt, std::nullopt, outcome);
                               } else {
                                 handler(payload, response, outcome);
                               }
                             },
                             [self, request, retryLimit, tries, handler, makeTask] {
                               // Each retry builds a new task through the same makeTask, with the
                               // count raised by one.
                               self->startTask(request, retryLimit, tries + 1, handler, makeTask);
                             });
                       });
  if (task) {
    task->resume();
  } else {
    // With no task there is nothing to retry, so the handler hears the failure at once.
    failWithoutTask(handler);
  }
}

void TSYNetworkClient::startDataTaskWithRequest(const tw::URLRequest& request,
                                                std::uint64_t retryLimit, std::uint64_t tries,
                                                DataHandler handler) {
  startTask(request, retryLimit, tries, std::move(handler),
            [](TSYNetworkClient& client, const tw::URLRequest& r, auto finished) {
              // The session's completion is wrapped so that a failed attempt hands over empty
              // data.
              return client.session_->dataTaskWithRequest(
                  r,
                  [finished](const tw::Data& data, const std::optional<tw::URLResponse>& response,
                             tw::ErrorPtr error) {
                    // A failed attempt hands over no data.
                    finished(error ? std::nullopt : std::optional<tw::Data>(data), response, error);
                  });
            });
}

void TSYNetworkClient::startDataTaskWithRequest(const tw::URLRequest& request,
                                                std::uint64_t retryLimit, DataHandler handler) {
  startDataTaskWithRequest(request, retryLimit, 0, std::move(handler));
}

void TSYNetworkClient::startDataTaskWithRequest(const tw::URLRequest& request,
                                                DataHandler handler) {
  startDataTaskWithRequest(request, kDefaultRetryLimit, 0, std::move(handler));
}

void TSYNetworkClient::startDownloadTaskWithRequest(const tw::URLRequest& request,
                                                    std::uint64_t retryLimit, std::uint64_t tries,
                                                    DownloadHandler handler) {
  startTask(request, retryLimit, tries, std::move(handler),
            [](TSYNetworkClient& client, const tw::URLRequest& r, auto finished) {
              // The download completion goes to the retry logic unchanged.
              return client.session_->downloadTaskWithRequest(r, finished);
            });
}

void TSYNetworkClient::startDownloadTaskWithRequest(const tw::URLRequest& request,
                                                    std::uint64_t retryLimit,
                                                    DownloadHandler handler) {
  startDownloadTaskWithRequest(request, retryLimit, 0, std::move(handler));
}

void TSYNetworkClient::startDownloadTaskWithRequest(const tw::URLRequest& request,
                                                    DownloadHandler handler) {
  startDownloadTaskWithRequest(request, kDefaultRetryLimit, 0, std::move(handler));
}

// session_ is set for every client made by the create functions.
void TSYNetworkClient::invalidateAndCancel() { session_->invalidateAndCancel(); }

void TSYNetworkClient::URLSessionDidReceiveChallenge(
    const std::shared_ptr<MVXURLSession>& session, const tw::URLAuthenticationChallenge& challenge,
    const tw::ChallengeCompletionHandler& handler) {
  // Debug mode, or having no pinner, bypasses pinning and leaves trust to the session's default
  // handling.
  if (Tessaly::sharedSDK()->debug() || !certPinner_) {
    handler(tw::URLSessionAuthChallengeDisposition::PerformDefaultHandling, nullptr);
    return;
  }
  // The returned bool is not needed here, because handleChallenge has already called the handler.
  certPinner_->handleChallenge(challenge, session, handler);
}
