/*
 * Decides whether a finished upload request is retried, and waits a growing, jittered delay before
 * each retry. TSYNetworkResponseHandler makes the retry-or-fail decision for each response.
 * ORVNetworkRetryHandler keeps one ORVBackoffTimer per upload identifier in retryTimerMap_,
 * creating it on the first retry and erasing it when the request ends or has used up maxRetries.
 * Each timer counts its retries and schedules the retry on the main dispatch queue after
 * base^count times a random jitter, capped at kMaximumDelay. Authentication challenges go to a
 * certificate pinner unless there is none or the SDK runs in debug mode.
 */
#include "kits/analytics/ORVNetworkRetryHandler.h"

#include <cmath>
#include <cstdlib>

#include "kits/platform/Tessaly.h"
#include "kits/platform/net/TSYCertificatePinner.h"
#include "kits/platform/net/TSYNetworkResponseHandler.h"
#include "platform/foundation/Exception.h"

ORVBackoffTimer::ORVBackoffTimer(double initialValue, double jitterCoefficient)
    : initialValue_(initialValue), jitterCoefficient_(jitterCoefficient) {
  TW_PARAMETER_ASSERT(jitterCoefficientIsValid(jitterCoefficient));
}

// drand48 yields a value in [0, 1), so the result lies in [min, max).
double ORVBackoffTimer::randomDoubleWithMin(double min, double max) {
  return min + drand48() * (max - min);
}

double ORVBackoffTimer::generateRandomJitter() const {
  // An invalid stored coefficient falls back to kDefaultJitter; with c = 0.1 the multiplier falls
  // in [0.9, 1.1).
  double c = jitterCoefficientIsValid(jitterCoefficient_) ? jitterCoefficient_ : kDefaultJitter;
  return randomDoubleWithMin(1.0 - c, 1.0 + c);
}

double ORVBackoffTimer::computeDelayForInitialValue(double initialValue,
                                                    std::uint64_t retryCount) const {
  // A non-finite base counts as missing: the default base of 2 seconds.
  double base = std::isfinite(initialValue) ? std::max(2.0, initialValue) : 2.0;
  // Worked example: initial value 3 and retry count 2 give 3^2 = 9 seconds times the jitter; an
  // initial value of 1 is raised to the base 2.
  double n = retryCount == 0 ? 1.0 : static_cast<double>(retryCount);
  double delay = std::pow(base, n) * generateRandomJitter();
  // A pow result that overflows to infinity is caught here and capped as well.
  if (!std::isfinite(delay) || delay > kMaximumDelay) return kMaximumDelay;
  return delay;
}

void ORVBackoffTimer::executeBlockAfterNextInterval(tw::Block block) {
  // The count goes up before the delay is computed, so the first scheduled retry uses exponent 1.
  ++retryCount_;
  double delay = computeDelayForInitialValue(initialValue_, retryCount_);
  // Whole nanoseconds, as the scheduler counts them.
  delay = std::floor(delay * 1e9) / 1e9;
  // The block always runs on the main queue, whatever thread called this.
  tw::DispatchQueue::main()->after(delay, std::move(block));
}

ORVNetworkRetryHandler::ORVNetworkRetryHandler()
    : certPinner_(TSYCertificatePinner::withPinnedRoots()) {}

void ORVNetworkRetryHandler::handleChallenge(const tw::URLAuthenticationChallenge& challenge,
                                             const std::shared_ptr<MVXURLSession>& session,
                                             const tw::ChallengeCompletionHandler& completion) {
  // In debug mode pinning is skipped and the system's default handling applies.
  if (!certPinner_ || Tessaly::sharedSDK()->debug()) {
    completion(tw::URLSessionAuthChallengeDisposition::PerformDefaultHandling, nullptr);
    return;
  }
  certPinner_->handleChallenge(challenge, session, completion);
}

double ORVNetworkRetryHandler::retryValueForResponse(const tw::URLResponse* response) const {
  return TSYNetworkResponseHandler::retryValueForResponse(response);
}

tw::ErrorPtr ORVNetworkRetryHandler::errorWithCode(long code, const std::string& identifier,
                                                   const tw::URLRequest* request,
                                                   const tw::ErrorPtr& handlerError) const {
  // An error from the response handler takes precedence over the -6 and -7 codes built below.
  if (handlerError) return handlerError;
  tw::Dictionary info{{"ORVNetworkRetryHandlerIdentifier",
                       identifier.empty() ? std::string("(null)") : identifier}};
  if (request && !request->url.empty()) info["NSErrorFailingURLKey"] = request->url;
  return tw::Error::make(TSYNetworkErrorDomain, code, std::move(info));
}

void ORVNetworkRetryHandler::handleCompletedRequest(const tw::URLRequest& request,
                                                    const tw::URLResponse* response,
                                                    const std::string& identifier,
                                                    const tw::ErrorPtr& error,
                                                    const Completion& completion) {
  handleCompletedRequest(request, response, identifier, kDefaultMaxRetries, error, completion);
}

void ORVNetworkRetryHandler::handleCompletedRequest(
    const tw::URLRequest& request, const tw::URLResponse* response, const std::string& identifier,
    std::uint64_t maxRetries, const tw::ErrorPtr& error, const Completion& completion) {
  bool retry = false;
  tw::ErrorPtr handlerError;
  // The lambda captures locals by reference; if the callback has not run when this call returns,
  // retry stays false.
  TSYNetworkResponseHandler::handleCompletedResponse(response, request, error,
                                                     [&](bool shouldRetry, tw::ErrorPtr e) {
                                                       retry = shouldRetry;
                                                       handlerError = std::move(e);
                                                     });
  if (!retry) {
    // The upload has ended for good: its timer goes, so the map does not grow for ever.
    retryTimerMap_.erase(identifier);
    completion(false, handlerError);
    return;
  }
  // The response's retry value only seeds a newly created timer; an existing timer keeps its first
  // value.
  auto timer = timerForIdentifier(identifier, retryValueForResponse(response));
  if (!timer) {
    // A null timer means an empty identifier, which cannot be tracked, so the request fails with
    // -7.
    completion(false, errorWithCode(-7, identifier, &request, handlerError));
    return;
  }
  // This reads the count before executeBlockAfterNextInterval increments it.
  if (timer->retryCount() <= maxRetries) {
    timer->executeBlockAfterNextInterval(
        [completion, handlerError] { completion(true, handlerError); });
    return;
  }
  // Retries are used up: the timer is dropped and the request fails with -6.
  retryTimerMap_.erase(identifier);
  completion(false, errorWithCode(-6, identifier, &request, handlerError));
}

std::shared_ptr<ORVBackoffTimer> ORVNetworkRetryHandler::timerForIdentifier(
    const std::string& identifier, double initialRetryValue) {
  if (identifier.empty()) return nullptr;
  // operator[] inserts an empty slot for a new identifier, which the next line fills.
  auto& slot = retryTimerMap_[identifier];
  if (!slot) slot = std::make_shared<ORVBackoffTimer>(initialRetryValue);
  return slot;
}
