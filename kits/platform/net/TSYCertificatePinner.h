#pragma once
// TSYCertificatePinner: settles the server-trust challenges of the kits' URL sessions by trusting
// only a fixed set of certificate authorities (chains are verified with OpenSSL against a store
// holding those roots alone, host name included). Its set does not change after creation; any
// thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "kits/platform/net/ServerTrust.h"

class MVXURLSession;

// Trust results, as the evaluation reports them.
enum TSYTrustResult : std::uint32_t {
  TSYTrustResultInvalid = 0,
  TSYTrustResultProceed = 1,
  TSYTrustResultUnspecified = 4,
  TSYTrustResultRecoverableTrustFailure = 5,
  TSYTrustResultFatalTrustFailure = 6,
};

class TSYCertificatePinner {
 public:
  static std::shared_ptr<tw::Certificate> createCertificationWithData(const std::uint8_t* bytes,
                                                                      std::size_t length);
  using Certificates = std::vector<std::shared_ptr<tw::Certificate>>;
  explicit TSYCertificatePinner(Certificates certificates)
      : certificates_(std::move(certificates)) {}
  // The certificates are asked of `source` when a challenge first needs them.
  explicit TSYCertificatePinner(std::function<Certificates()> source)
      : source_(std::move(source)) {}
  // Trusts the kits' built-in roots, read when a server is first checked: a launch that talks
  // to no server never parses them (and never starts OpenSSL for them).
  static std::shared_ptr<TSYCertificatePinner> withPinnedRoots();

  // 0 on success (the verdict in `result`), else a failure status.
  std::int16_t evaluateTrust(const tw::ServerTrust& trust, std::uint32_t* result) const;
  // True when it settled the challenge with a credential.
  bool handleChallenge(const tw::URLAuthenticationChallenge& challenge,
                       const std::shared_ptr<MVXURLSession>& session,
                       const tw::ChallengeCompletionHandler& completionHandler) const;
  const Certificates& certificates() const;

 private:
  mutable std::once_flag sourced_;
  mutable std::function<Certificates()> source_;
  mutable Certificates certificates_;
};
