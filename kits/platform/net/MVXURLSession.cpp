/*
 * Runs URL session tasks on libcurl. Resuming a task builds a Transfer, a curl easy handle plus
 * the state its callbacks fill, and posts it to the session's Engine: a detached thread driving a
 * curl multi handle. On that thread the header, write, read and TLS-verify callbacks fill the
 * response, body or download file, and events for delegates are queued on the session's delegate
 * queue. When curl reports a transfer done, finish turns the result into an error or none and
 * calls completeTask, which marks the task completed once and delivers the outcome on the delegate
 * queue. The session keeps a set of live tasks; once invalidated, removing the last one announces
 * the invalidation.
 */
#include "kits/platform/net/MVXURLSession.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/file.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <future>
#include <map>
#include <thread>

#include "kits/platform/TSYAppInfo.h"
#include "kits/platform/TSYKitQueues.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/UUID.h"

namespace {

// Shared by every session in the process; the first task gets 1.
std::atomic<std::uint64_t> gNextTaskIdentifier{1};
// Guards gDownloadWrite.
std::mutex gDownloadWriteMutex;
// When set, download bytes go through this hook instead of fwrite.
tw::NoDestructor<MVXURLSessionDownloadTask::WriteFunction> gDownloadWrite;

// Copies the hook under its mutex and calls the copy outside it, so no lock is held during the
// write. Returns the bytes written; onWrite treats 0 as a failed write.
std::size_t writeDownload(const char* bytes, std::size_t length, std::FILE* file) {
  MVXURLSessionDownloadTask::WriteFunction write;
  {
    std::lock_guard<std::mutex> lock(gDownloadWriteMutex);
    write = *gDownloadWrite;
  }
  return write ? write(bytes, length, file) : std::fwrite(bytes, 1, length, file);
}

// Guards gTrustFileForTesting.
std::mutex gTrustFileMutex;
// When non-empty, startTask gives this CA file to every easy handle it sets up.
tw::NoDestructor<std::filesystem::path> gTrustFileForTesting;

// Guards gEngineWaitObserver, and is held while it runs.
std::mutex gEngineWaitMutex;
// Called once per engine loop iteration, just before the poll, with whether transfers are running
// and the chosen wait in milliseconds.
tw::NoDestructor<MVXURLSession::EngineWaitObserver> gEngineWaitObserver;

// A session's engine thread can still be inside a TLS handshake when the process exits (a kit
// request in flight at quit). OpenSSL's own exit handler would free its tables under that thread
// and crash the ending, so it is told not to register one; the process's end frees the memory.
// This runs while the program's objects are made, before any OpenSSL call can register the
// handler: whichever call initialises OpenSSL first decides.
const bool gOpenSslWithoutExitHandler = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

// Runs curl_global_init at most once in the process, and before the first multi handle is made,
// even when engines are built on several threads at once.
void ensureCurlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// An NSURL-domain error carrying the failing URL; an empty detail leaves the localized description
// out.
tw::ErrorPtr urlError(long code, const std::string& url, const std::string& detail = {}) {
  tw::Dictionary info;
  info[tw::NSURLErrorFailingURLStringErrorKey] = url;
  if (!detail.empty()) info[tw::kLocalizedDescriptionKey] = detail;
  return tw::Error::make(tw::NSURLErrorDomain, code, std::move(info));
}

// A short download write makes curl fail with a write error, which falls to the default here;
// finish checks downloadFailed first, so that case never reaches this map.
long urlErrorCodeForCurl(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return tw::NSURLErrorTimedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return tw::NSURLErrorCannotFindHost;
    case CURLE_COULDNT_CONNECT:
      return tw::NSURLErrorCannotConnectToHost;
    case CURLE_URL_MALFORMAT:
      return tw::NSURLErrorBadURL;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return tw::NSURLErrorUnsupportedURL;
    case CURLE_TOO_MANY_REDIRECTS:
      return tw::NSURLErrorHTTPTooManyRedirects;
    case CURLE_PEER_FAILED_VERIFICATION:
      return tw::NSURLErrorServerCertificateUntrusted;
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CLIENTCERT:
      return tw::NSURLErrorClientCertificateRequired;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
      return tw::NSURLErrorSecureConnectionFailed;
    case CURLE_ABORTED_BY_CALLBACK:
      return tw::NSURLErrorCancelled;
    default:
      // Dropped, reset or truncated replies, and anything else on an open connection.
      return tw::NSURLErrorNetworkConnectionLost;
  }
}

// Strips spaces, tabs, CR and LF from both ends; a string of only these gives an empty one.
std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// One running transfer: the curl handle and everything its callbacks fill in. Touched only on the
// session's worker thread.
struct MVXURLSessionTask::Transfer {
  // Holds the task alive while curl works on it.
  std::shared_ptr<MVXURLSessionTask> task;
  std::shared_ptr<MVXURLSession> session;  // running tasks keep their session alive
  // Owned; the destructor cleans it up.
  CURL* easy = nullptr;
  // curl keeps this list by pointer for the life of the handle; the destructor frees it only after
  // the handle is cleaned up.
  curl_slist* headers = nullptr;
  // Read by onRead; set only for body-file uploads.
  std::FILE* upload = nullptr;
  std::FILE* download = nullptr;
  // Temporary download file; finish removes it when the task ends in error.
  std::filesystem::path downloadPath;
  // Set by onWrite on a short write; in finish it outranks curl's own error code.
  bool downloadFailed = false;
  // Set by onVerify when the delegate cancels, so finish reports a cancellation rather than a TLS
  // failure.
  bool challengeCancelled = false;
  // The URL's host with IPv6 brackets removed; given to the server trust in a challenge.
  std::string host;
  // CURLOPT_POSTFIELDS points into these bytes without copying them, so they must live as long as
  // the transfer.
  tw::Data body;
  // The reply body, gathered for tasks that don't download to a file.
  tw::Data data;
  // Filled by onHeader; after redirects it holds only the last reply head.
  tw::URLResponse response;
  bool headersComplete = false;  // the blank line after the reply's head arrived
  // Ensures the response is stored and announced once.
  bool announced = false;

  // Releases whatever is still open. finish closes the download stream itself and nulls it first,
  // so it is not closed twice.
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
    if (upload) std::fclose(upload);
    if (download) std::fclose(download);
  }

  void announceResponse();
  // An upload whose reply head arrived whole with a 2xx status.
  bool uploadAccepted() const {
    return task->kind_ == MVXURLSessionTask::Kind::Upload && headersComplete &&
           response.statusCode && *response.statusCode >= 200 && *response.statusCode < 300;
  }
};

// One per session. Other threads hand it work through adds and cancels under the mutex, then wake
// curl_multi_poll with curl_multi_wakeup. Its thread starts on the first post and holds the engine
// through shared_from_this, so the engine outlives the session until the loop returns.
struct MVXURLSession::Engine : std::enable_shared_from_this<MVXURLSession::Engine> {
  using Transfer = MVXURLSessionTask::Transfer;
  // Null if curl_multi_init fails; startTask then fails tasks instead of posting them.
  CURLM* multi = nullptr;
  // Guards adds, cancels, running and the two flags; multi is the engine thread's.
  std::mutex mutex;
  // Transfers posted but not yet added to the multi handle.
  std::vector<std::unique_ptr<Transfer>> adds;
  // Tasks to pull out of running at the next loop pass.
  std::vector<std::shared_ptr<MVXURLSessionTask>> cancels;
  // Keyed by easy handle, the same key curl's done messages carry.
  std::map<CURL*, std::unique_ptr<Transfer>> running;
  bool stopping = false;
  bool started = false;

  // Global init must come before the multi handle is made.
  Engine() {
    ensureCurlGlobalInit();
    multi = curl_multi_init();
  }
  ~Engine() {
    if (multi) curl_multi_cleanup(multi);
  }

  // Queues the transfer, starts the thread on first use and wakes the poll so the transfer is
  // added at once.
  void post(std::unique_ptr<Transfer> transfer) {
    std::lock_guard<std::mutex> lock(mutex);
    adds.push_back(std::move(transfer));
    startLocked();
    curl_multi_wakeup(multi);
  }
  // The loop handles adds before cancels, so a task posted before its cancel is found. One not in
  // running by then (already finished) is dropped without effect.
  void cancel(std::shared_ptr<MVXURLSessionTask> task) {
    std::lock_guard<std::mutex> lock(mutex);
    cancels.push_back(std::move(task));
    curl_multi_wakeup(multi);
  }
  // The loop returns only once running is empty, so transfers in flight still finish after a stop.
  void stop() {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
    if (multi) curl_multi_wakeup(multi);
  }
  // Called with the mutex held; started makes it start the thread once.
  void startLocked() {
    if (started) return;
    started = true;
    // The thread owns the engine until it ends; nothing joins it.
    tw::startThread("tw.urlsession", [self = shared_from_this()] { self->loop(); }).detach();
  }
  void loop();
  void finish(std::unique_ptr<Transfer> transfer, CURLcode code, bool cancelled);
};

namespace {
// An idle engine's wait; curl_multi_wakeup ends it early.
constexpr int kIdlePollMs = 24 * 60 * 60 * 1000;
}  // namespace

// Each pass drains adds and cancels under the lock, finishes cancelled transfers outside it,
// drives curl, finishes each transfer curl reports done, then waits for work or a wake-up.
void MVXURLSession::Engine::loop() {
  for (;;) {
    std::vector<std::unique_ptr<Transfer>> cancelledNow;
    {
      std::lock_guard<std::mutex> lock(mutex);
      for (auto& transfer : adds) {
        CURL* easy = transfer->easy;
        // A handle the multi refuses is finished as cancelled rather than left pending.
        if (curl_multi_add_handle(multi, easy) == CURLM_OK) {
          running.emplace(easy, std::move(transfer));
        } else {
          cancelledNow.push_back(std::move(transfer));
        }
      }
      adds.clear();
      // Linear search by task; the first match is removed from the multi handle and from running.
      for (auto& task : cancels) {
        for (auto it = running.begin(); it != running.end(); ++it) {
          if (it->second->task == task) {
            curl_multi_remove_handle(multi, it->first);
            cancelledNow.push_back(std::move(it->second));
            running.erase(it);
            break;
          }
        }
      }
      cancels.clear();
      // Adds were already moved into running or cancelledNow, so a post racing with stop still
      // gets finished before the loop returns.
      if (stopping && running.empty() && cancelledNow.empty()) return;
    }
    // Outside the engine mutex: finish takes the task's mutex and queues work on the delegate
    // queue.
    for (auto& transfer : cancelledNow) finish(std::move(transfer), CURLE_OK, true);

    int stillRunning = 0;
    // The curl callbacks for all transfers run inside this call, on this thread.
    curl_multi_perform(multi, &stillRunning);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      // Only completion messages matter.
      if (message->msg != CURLMSG_DONE) continue;
      std::unique_ptr<Transfer> transfer;
      {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = running.find(message->easy_handle);
        // A handle no longer in running, for example one cancelled this pass, is skipped.
        if (it == running.end()) continue;
        transfer = std::move(it->second);
        running.erase(it);
      }
      const CURLcode result = message->data.result;
      // The handle leaves the multi handle before finish destroys the Transfer, and with it the
      // easy handle.
      curl_multi_remove_handle(multi, transfer->easy);
      finish(std::move(transfer), result, false);
    }
    // With no transfer there is nothing to time: sleep until post, cancel or stop wakes the
    // multi handle, rather than waking every second for nothing.
    bool idle;
    {
      std::lock_guard<std::mutex> lock(mutex);
      idle = running.empty();
    }
    // While transfers run, the wait is at most a second, so curl is driven at least that often.
    const int waitMs = idle ? kIdlePollMs : 1000;
    {
      std::lock_guard<std::mutex> lock(gEngineWaitMutex);
      // Called under its mutex, so the testing setter can't replace the observer during a call.
      if (*gEngineWaitObserver) (*gEngineWaitObserver)(!idle, waitMs);
    }
    curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
  }
}

// Cancellation (by the caller or by the challenge) comes first. Then a failed download write, with
// code -1 in the download domain. Then an accepted upload, treated as success. Otherwise curl's
// code is mapped to an NSURL error.
void MVXURLSession::Engine::finish(std::unique_ptr<Transfer> transfer, CURLcode code,
                                   bool cancelled) {
  auto& t = *transfer;
  const std::string url = t.task->originalRequest().url;
  tw::ErrorPtr error;
  if (cancelled || t.challengeCancelled) {
    error = urlError(tw::NSURLErrorCancelled, url, "cancelled");
  } else if (t.downloadFailed) {
    error = tw::Error::make(MVXURLSessionDownloadTaskErrorDomain, -1);
  } else if (code != CURLE_OK && t.uploadAccepted()) {
    // The service took the upload; what became of its reply's body changes nothing, and
    // sending it again would deliver it twice.
    code = CURLE_OK;
  } else if (code != CURLE_OK) {
    error = urlError(urlErrorCodeForCurl(code), url, curl_easy_strerror(code));
  }
  // Status and final URL are read only on success; after redirects the effective URL is the last
  // one requested.
  if (t.easy && !cancelled && code == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status > 0) t.response.statusCode = status;
    char* effective = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &effective);
    if (effective) t.response.url = effective;
  }
  // The downloaded file is complete and closed before anyone is told of it.
  std::optional<std::filesystem::path> file;
  // A failed close on an otherwise good download becomes the task's error.
  if (t.download) {
    const bool closed = std::fclose(t.download) == 0;
    t.download = nullptr;
    if (!closed && !error) error = tw::Error::make(MVXURLSessionDownloadTaskErrorDomain, -1);
  }
  // On error the temporary file is deleted here; on success its path is handed on, and
  // completeTask's block removes it after the handler or delegate has seen it.
  if (!t.downloadPath.empty()) {
    if (error) {
      std::error_code ec;
      std::filesystem::remove(t.downloadPath, ec);
    } else {
      file = t.downloadPath;
    }
  }
  // Announces a response no body byte triggered, for example after a HEAD request or an empty
  // body.
  if (!error) t.announceResponse();
  auto task = t.task;
  auto session = t.session;
  auto data = std::move(t.data);
  // The Transfer owns task, session and data, so they are copied or moved out before it is
  // destroyed. Its destruction frees the easy handle and streams before completion is queued.
  transfer.reset();
  session->completeTask(task, error, std::move(data), std::move(file));
}

// Stores the response under the task's mutex so response() sees it. Only tasks without a
// completion handler tell the delegate, and then on the delegate queue. Without a status nothing
// happens and it may be tried again later.
void MVXURLSessionTask::Transfer::announceResponse() {
  if (announced || !response.statusCode) return;
  announced = true;
  {
    std::lock_guard<std::mutex> lock(task->mutex_);
    task->response_ = response;
  }
  if (!task->invokesDelegate_) return;
  auto delegate = session->delegate();
  if (!delegate || !delegate->implementsDidReceiveResponse()) return;
  session->deliver([session = session, task = task, response = response, delegate] {
    delegate->URLSessionDataTaskDidReceiveResponse(session, task, response);
  });
}

// --------------------------------------------------------------------------------------------
// curl callbacks

namespace {

using Transfer = MVXURLSessionTask::Transfer;

// curl calls this once per header line, including the status line of each reply. For example
// "HTTP/1.1 301 Moved\r\n" clears earlier headers and sets status 301; the following "HTTP/1.1 200
// OK" after the redirect replaces it. Returning any count other than length would abort the
// transfer.
size_t onHeader(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t length = size * count;
  std::string line(buffer, length);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new reply head (after a redirect or an interim reply) replaces the previous one.
    t->response.headers.clear();
    t->response.statusCode.reset();
    t->headersComplete = false;
    const auto space = line.find(' ');
    // atol reads the number after the first space and stops at the next one: "200 OK" gives 200.
    if (space != std::string::npos) t->response.statusCode = std::atol(line.c_str() + space + 1);
    return length;
  }
  if (line == "\r\n" || line == "\n") {
    t->headersComplete = true;
    return length;
  }
  const auto colon = line.find(':');
  if (colon != std::string::npos) {
    // Repeated names are kept as separate entries in arrival order; lines without a colon are
    // dropped.
    t->response.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return length;
}

size_t onWrite(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t length = size * count;
  // The first body byte announces the response, so a delegate gets it before any data.
  t->announceResponse();
  if (t->download) {
    // Every byte must land in the file; anything less fails the task.
    size_t written = 0;
    while (written < length) {
      const size_t n = writeDownload(buffer + written, length - written, t->download);
      // A zero write ends the loop; returning 0 to curl then aborts the transfer.
      if (n == 0) break;
      written += n;
    }
    if (written < length) {
      t->downloadFailed = true;
      return 0;
    }
    return length;
  }
  // The body is gathered even when the delegate is fed chunks.
  t->data.insert(t->data.end(), buffer, buffer + length);
  if (t->task->invokesDelegate() && !t->task->hasCompletionHandler()) {
    auto delegate = t->session->delegate();
    if (delegate && delegate->implementsDidReceiveData()) {
      // A copy, since curl's buffer is reused after the callback returns.
      tw::Data chunk(buffer, buffer + length);
      t->session->deliver([session = t->session, task = t->task, chunk, delegate] {
        delegate->URLSessionDataTaskDidReceiveData(session, task, chunk);
      });
    }
  }
  return length;
}

// Returns the items read; 0 at end of file ends the upload, and a read error aborts the transfer.
size_t onRead(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = std::fread(buffer, size, count, t->upload);
  if (n == 0 && std::ferror(t->upload)) return CURL_READFUNC_ABORT;
  return n;
}

// Resolves a challenge the delegate may answer on another thread; a handler dropped without an
// answer counts as a cancelled challenge.
struct ChallengeAnswer {
  // The engine thread waits on this promise's future.
  std::promise<tw::URLSessionAuthChallengeDisposition> promise;
  // Guards answered, so the promise is set once.
  std::mutex mutex;
  // Only the first answer sets the promise; later ones are ignored.
  bool answered = false;
  void answer(tw::URLSessionAuthChallengeDisposition disposition) {
    std::lock_guard<std::mutex> lock(mutex);
    if (answered) return;
    answered = true;
    promise.set_value(disposition);
  }
  // Runs when the last reference drops. If the delegate drops the handler unanswered, this answers
  // with a cancel and the engine thread doesn't wait forever.
  ~ChallengeAnswer() {
    answer(tw::URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge);
  }
};

// Takes the place of OpenSSL's chain check when the delegate answers challenges. It hands the
// chain, leaf first, to the delegate's queue and waits on this engine thread for the answer, so no
// other transfer of this session moves meanwhile.
int onVerify(X509_STORE_CTX* ctx, void* user) {
  auto* t = static_cast<Transfer*>(user);
  auto delegate = t->session->delegate();
  if (!delegate || !delegate->implementsDidReceiveChallenge()) return X509_verify_cert(ctx);

  std::vector<std::shared_ptr<tw::Certificate>> chain;
  if (X509* leaf = X509_STORE_CTX_get0_cert(ctx)) {
    // A reference is taken for each certificate handed to tw::Certificate.
    X509_up_ref(leaf);
    chain.push_back(std::make_shared<tw::Certificate>(leaf));
  }
  if (STACK_OF(X509)* rest = X509_STORE_CTX_get0_untrusted(ctx)) {
    for (int i = 0; i < sk_X509_num(rest); ++i) {
      X509* cert = sk_X509_value(rest, i);
      // The untrusted stack may begin with the leaf itself; that copy is skipped so the leaf
      // appears once.
      if (i == 0 && !chain.empty() && X509_cmp(cert, chain.front()->x509()) == 0) continue;
      X509_up_ref(cert);
      chain.push_back(std::make_shared<tw::Certificate>(cert));
    }
  }
  tw::URLAuthenticationChallenge challenge{
      std::make_shared<const tw::ServerTrust>(t->host, std::move(chain))};
  auto answer = std::make_shared<ChallengeAnswer>();
  auto future = answer->promise.get_future();
  // Runs on the delegate queue. After its own copy is reset, the handler holds the only reference
  // to answer, so dropping the handler without calling it cancels.
  t->session->deliver([session = t->session, delegate, challenge, answer]() mutable {
    tw::ChallengeCompletionHandler handler = [answer](tw::URLSessionAuthChallengeDisposition d,
                                                      const std::shared_ptr<tw::URLCredential>& c) {
      using D = tw::URLSessionAuthChallengeDisposition;
      // UseCredential without a credential counts as a cancel.
      answer->answer(d == D::UseCredential && !c ? D::CancelAuthenticationChallenge : d);
    };
    answer.reset();
    delegate->URLSessionDidReceiveChallenge(session, challenge, handler);
  });
  // Drops this thread's reference, so only the handler keeps the answer alive.
  answer.reset();
  using D = tw::URLSessionAuthChallengeDisposition;
  switch (future.get()) {
    // The delegate accepts the chain, whatever OpenSSL's own check would have said.
    case D::UseCredential:
      X509_STORE_CTX_set_error(ctx, X509_V_OK);
      return 1;
    case D::CancelAuthenticationChallenge:
      t->challengeCancelled = true;
      X509_STORE_CTX_set_error(ctx, X509_V_ERR_APPLICATION_VERIFICATION);
      return 0;
    // PerformDefaultHandling and any other answer run OpenSSL's own verification.
    default:
      return X509_verify_cert(ctx);
  }
}

// curl calls this when it builds a connection's TLS context; it installs onVerify with this
// transfer as its argument.
CURLcode onSSLContext(CURL*, void* sslContext, void* user) {
  SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(sslContext), onVerify, user);
  return CURLE_OK;
}

}  // namespace

// --------------------------------------------------------------------------------------------
// Configuration

std::shared_ptr<MVXURLSessionConfiguration>
MVXURLSessionConfiguration::defaultSessionConfiguration() {
  return std::make_shared<MVXURLSessionConfiguration>();
}

std::shared_ptr<MVXURLSessionConfiguration>
MVXURLSessionConfiguration::ephemeralSessionConfiguration() {
  // Built the same way as the default configuration.
  return std::make_shared<MVXURLSessionConfiguration>();
}

std::shared_ptr<MVXURLSessionConfiguration>
MVXURLSessionConfiguration::backgroundSessionConfiguration(const std::string& identifier) {
  return backgroundSessionConfigurationWithIdentifier(identifier);
}

std::shared_ptr<MVXURLSessionConfiguration>
MVXURLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(const std::string&) {
  // Always null, and sessionWithConfiguration returns null for a null configuration, so no
  // background session can be made.
  return nullptr;
}

std::shared_ptr<MVXURLSessionConfiguration> MVXURLSessionConfiguration::copy() const {
  return std::make_shared<MVXURLSessionConfiguration>(*this);
}

void MVXURLSessionDelegate::URLSessionDidReceiveChallenge(
    const std::shared_ptr<MVXURLSession>&, const tw::URLAuthenticationChallenge&,
    const tw::ChallengeCompletionHandler& handler) {
  // By default the challenge gets default handling, which in onVerify means OpenSSL's own check.
  if (handler) handler(tw::URLSessionAuthChallengeDisposition::PerformDefaultHandling, nullptr);
}

// --------------------------------------------------------------------------------------------
// Tasks

MVXURLSessionTask::MVXURLSessionTask(Kind kind, const std::shared_ptr<MVXURLSession>& session,
                                     tw::URLRequest request)
    : kind_(kind),
      identifier_(gNextTaskIdentifier++),
      session_(session),
      originalRequest_(std::move(request)) {}

MVXURLSessionTask::~MVXURLSessionTask() = default;

// Only the first resume starts a task; a completed or cancelled one is ignored, and so is one
// whose session is gone.
void MVXURLSessionTask::resume() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (resumed_ || completed_) return;
    resumed_ = true;
  }
  if (auto session = session_.lock()) session->startTask(shared_from_this());
}

// A started task is pulled out by the engine. An unstarted one is completed here with a
// cancellation error, and resumed_ keeps a later resume from starting it.
void MVXURLSessionTask::cancel() {
  bool started;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (completed_) return;
    started = resumed_;
    resumed_ = true;  // a cancelled task never starts
  }
  auto session = session_.lock();
  if (!session) return;
  if (started) {
    session->cancelTask(shared_from_this());
  } else {
    session->completeTask(shared_from_this(),
                          urlError(tw::NSURLErrorCancelled, originalRequest_.url, "cancelled"), {},
                          std::nullopt);
  }
}

// Set by announceResponse, and cleared by completeTask when the task fails.
std::optional<tw::URLResponse> MVXURLSessionTask::response() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return response_;
}

tw::ErrorPtr MVXURLSessionTask::error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

std::string MVXURLSessionTask::taskDescription() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return taskDescription_;
}

void MVXURLSessionTask::setTaskDescription(std::string description) {
  std::lock_guard<std::mutex> lock(mutex_);
  taskDescription_ = std::move(description);
}

std::filesystem::path MVXURLSessionDownloadTask::downloadsDirectory() {
  return tw::paths::cacheHome() / "com.morvex.data" / TSYGetEscapedBundleIdentifier() / "downloads";
}

// A fresh UUID per call, so concurrent downloads never share a file.
std::filesystem::path MVXURLSessionDownloadTask::temporaryFileURL() {
  return downloadsDirectory() / ("download-" + tw::makeUUIDString());
}

// Deletes files in the downloads folder that no live download holds. A running download keeps an
// exclusive lock, so the non-blocking lock fails and its file stays. O_NONBLOCK keeps a FIFO from
// blocking the open, and O_NOFOLLOW makes a symlink fail to open. All entries are listed before
// any is unlinked, so unlinking doesn't disturb the iteration.
std::size_t MVXURLSessionDownloadTask::removeDownloadLeftovers() {
  std::size_t removed = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(downloadsDirectory(), ec), end;
  std::vector<std::filesystem::path> entries;
  for (; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  for (const auto& path : entries) {
    // A running download holds its file's lock until it is closed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(path.c_str()) == 0) ++removed;
    ::close(fd);
  }
  return removed;
}

// Affects every download in the process; writeDownload reads it for each chunk.
void MVXURLSessionDownloadTask::setDownloadWriteForTesting(WriteFunction write) {
  std::lock_guard<std::mutex> lock(gDownloadWriteMutex);
  *gDownloadWrite = std::move(write);
}

// --------------------------------------------------------------------------------------------
// Session

bool MVXURLSession::NSURLSessionShouldBeUsed() { return false; }

std::shared_ptr<MVXURLSession> MVXURLSession::sessionWithConfiguration(
    const std::shared_ptr<MVXURLSessionConfiguration>& configuration) {
  return sessionWithConfiguration(configuration, nullptr, nullptr);
}

// A null configuration gives null. The session keeps its own copy of the configuration, gets its
// own engine and sweeps download leftovers on each creation.
std::shared_ptr<MVXURLSession> MVXURLSession::sessionWithConfiguration(
    const std::shared_ptr<MVXURLSessionConfiguration>& configuration,
    const std::shared_ptr<MVXURLSessionDelegate>& delegate,
    std::shared_ptr<tw::OperationQueue> delegateQueue) {
  if (!configuration) return nullptr;
  std::shared_ptr<MVXURLSession> session(new MVXURLSession());
  session->delegate_ = delegate;
  session->delegateQueue_ = delegateQueue ? std::move(delegateQueue) : newDefaultDelegateQueue();
  session->configuration_ = configuration->copy();
  session->engine_ = std::make_shared<Engine>();
  MVXURLSessionDownloadTask::removeDownloadLeftovers();
  return session;
}

std::shared_ptr<tw::OperationQueue> MVXURLSession::newDefaultDelegateQueue() {
  char name[64];
  std::snprintf(name, sizeof name, "MVXURLSession %p",
                static_cast<const void*>(&gNextTaskIdentifier));
  return TSYCreateOperationQueue(name);
}

void MVXURLSession::setSystemTrustFileForTesting(const std::filesystem::path& caFile) {
  std::lock_guard<std::mutex> lock(gTrustFileMutex);
  *gTrustFileForTesting = caFile;
}

void MVXURLSession::setEngineWaitObserverForTesting(EngineWaitObserver observer) {
  std::lock_guard<std::mutex> lock(gEngineWaitMutex);
  *gEngineWaitObserver = std::move(observer);
}

// Running and queued transfers hold the session, so this runs only once the engine has none; stop
// then lets its thread end at the next wake.
MVXURLSession::~MVXURLSession() {
  if (engine_) engine_->stop();
}

// Held weakly; null once the delegate is gone or after invalidation is announced.
std::shared_ptr<MVXURLSessionDelegate> MVXURLSession::delegate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return delegate_.lock();
}

std::string MVXURLSession::sessionDescription() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sessionDescription_;
}

void MVXURLSession::setSessionDescription(std::string description) {
  std::lock_guard<std::mutex> lock(mutex_);
  sessionDescription_ = std::move(description);
}

// Adds the configuration's extra headers to the request, then records the task in the set that
// invalidation and getTasksWithCompletionHandler use.
void MVXURLSession::configureTask(const std::shared_ptr<MVXURLSessionTask>& task) {
  for (const auto& [name, value] : configuration_->HTTPAdditionalHeaders) {
    task->originalRequest_.addValue(value, name);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  tasks_.insert(task);
}

// An invalidated session makes no tasks. A completion handler takes the place of the delegate for
// this task.
std::shared_ptr<MVXURLSessionDataTask> MVXURLSession::dataTaskWithRequest(
    const tw::URLRequest& request, DataCompletion completion) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (invalidated_) return nullptr;
  }
  std::shared_ptr<MVXURLSessionDataTask> task(
      new MVXURLSessionDataTask(MVXURLSessionTask::Kind::Data, shared_from_this(), request));
  if (completion) {
    task->completionHandler_ = std::move(completion);
    task->invokesDelegate_ = false;
  }
  configureTask(task);
  return task;
}

std::shared_ptr<MVXURLSessionUploadTask> MVXURLSession::uploadTaskWithRequest(
    const tw::URLRequest& request, const std::filesystem::path& fromFile,
    DataCompletion completion) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (invalidated_) return nullptr;
  }
  // The in-memory body is dropped; startTask streams the body from the file.
  tw::URLRequest upload = request;
  upload.body.clear();
  upload.bodyFile = fromFile;
  std::shared_ptr<MVXURLSessionUploadTask> task(
      new MVXURLSessionUploadTask(MVXURLSessionTask::Kind::Upload, shared_from_this(), upload));
  if (completion) {
    task->completionHandler_ = std::move(completion);
    task->invokesDelegate_ = false;
  }
  configureTask(task);
  return task;
}

std::shared_ptr<MVXURLSessionDownloadTask> MVXURLSession::downloadTaskWithRequest(
    const tw::URLRequest& request, DownloadCompletion completion) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (invalidated_) return nullptr;
  }
  std::shared_ptr<MVXURLSessionDownloadTask> task(new MVXURLSessionDownloadTask(
      MVXURLSessionTask::Kind::Download, shared_from_this(), request));
  if (completion) {
    task->downloadCompletionHandler_ = std::move(completion);
    task->invokesDelegate_ = false;
  }
  configureTask(task);
  return task;
}

std::shared_ptr<MVXURLSessionDownloadTask> MVXURLSession::downloadTaskWithURL(
    const std::string& url) {
  tw::URLRequest request;
  request.url = url;
  return downloadTaskWithRequest(request);
}

// Any failure during setup completes the task with an error at once, before the engine sees it.
// The unposted Transfer is then destroyed on return, freeing whatever was already opened.
void MVXURLSession::startTask(const std::shared_ptr<MVXURLSessionTask>& task) {
  auto transfer = std::make_unique<MVXURLSessionTask::Transfer>();
  auto& t = *transfer;
  t.task = task;
  t.session = shared_from_this();
  const tw::URLRequest& request = task->originalRequest_;
  auto fail = [&](long code, const std::string& detail) {
    completeTask(task, urlError(code, request.url, detail), {}, std::nullopt);
  };

  t.easy = curl_easy_init();
  // Without a multi handle the engine's wait would return at once, forever: fail instead.
  if (!t.easy || !engine_->multi)
    return fail(tw::NSURLErrorCannotConnectToHost, "no transfer handle");
  // If curl_url itself fails, the checks are skipped and host stays empty.
  if (CURLU* parsed = curl_url()) {
    char* host = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, request.url.c_str(), 0) != CURLUE_OK) {
      curl_url_cleanup(parsed);
      return fail(tw::NSURLErrorBadURL, "bad URL");
    }
    if (curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK && host) {
      t.host = host;
      // An IPv6 literal such as "[::1]" becomes "::1".
      if (t.host.size() > 2 && t.host.front() == '[') t.host = t.host.substr(1, t.host.size() - 2);
      curl_free(host);
    }
    char* scheme = nullptr;
    std::string schemeText;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme) {
      schemeText = scheme;
      curl_free(scheme);
    }
    curl_url_cleanup(parsed);
    if (schemeText != "http" && schemeText != "https") {
      return fail(tw::NSURLErrorUnsupportedURL, "unsupported URL");
    }
  }

  CURL* e = t.easy;
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  // Keeps curl from using signals, which a program with many threads needs.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  // A 17th redirect fails with CURLE_TOO_MANY_REDIRECTS, which becomes
  // NSURLErrorHTTPTooManyRedirects.
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 16L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  // The callbacks get the Transfer's address. It sits on the heap, so the address stays valid as
  // the unique_ptr moves into adds and then running.
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, onSSLContext);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &t);
  if (auto d = delegate(); d && d->implementsDidReceiveChallenge()) {
    // Every connection must meet the delegate: no resumed TLS sessions skip the challenge.
    curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  }
  {
    std::lock_guard<std::mutex> lock(gTrustFileMutex);
    if (!gTrustFileForTesting->empty()) {
      curl_easy_setopt(e, CURLOPT_CAINFO, gTrustFileForTesting->c_str());
    }
  }
  // The request time-out is an idle time-out: the task fails when no byte moves for that long.
  double idle = configuration_->timeoutIntervalForRequest;
  // The smaller positive of the two intervals wins. For request 2.5 and configuration 60: a 2500
  // ms connect limit and a 3-second stall limit after ceil. With both at 0 no idle limit is set.
  if (request.timeoutInterval > 0 && (idle <= 0 || request.timeoutInterval < idle)) {
    idle = request.timeoutInterval;
  }
  if (idle > 0) {
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(idle * 1000));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(std::ceil(idle))));
  }
  // A limit on the whole transfer, from start to end.
  if (configuration_->timeoutIntervalForResource > 0) {
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(configuration_->timeoutIntervalForResource * 1000));
  }

  const std::string method = request.method.empty() ? "GET" : request.method;
  bool hasBody = false;
  // Streams from the file with its size declared; a GET with a body file goes out as POST.
  if (request.bodyFile) {
    t.upload = tw::paths::openRegularStream(request.bodyFile->c_str(), "rb");
    std::error_code ec;
    const auto size = std::filesystem::file_size(*request.bodyFile, ec);
    if (!t.upload || ec) return fail(tw::NSURLErrorCannotConnectToHost, "cannot read body file");
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, onRead);
    curl_easy_setopt(e, CURLOPT_READDATA, &t);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method == "GET" ? "POST" : method.c_str());
    hasBody = true;
  } else if (!request.body.empty() || (method != "GET" && method != "HEAD")) {
    t.body = request.body;
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS,
                     t.body.empty() ? "" : reinterpret_cast<const char*>(t.body.data()));
    if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    hasBody = true;
  } else if (method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }

  // The request's headers go out as given; the body's length is always curl's exact count.
  for (const auto& [name, value] : request.headers) {
    if (strcasecmp(name.c_str(), "Content-Length") == 0) continue;
    std::string line = name;
    // curl sends "Name;" as a header with an empty value; "Name:" would instead remove that
    // header.
    line += value.empty() ? ";" : ": ";
    line += value;
    t.headers = curl_slist_append(t.headers, line.c_str());
  }
  // An empty "Name:" removes curl's own header. This drops Expect: 100-continue, and curl's
  // default Accept and Content-Type when the request sets none.
  t.headers = curl_slist_append(t.headers, "Expect:");
  if (!request.valueForHTTPHeaderField("Accept"))
    t.headers = curl_slist_append(t.headers, "Accept:");
  if (hasBody && !request.valueForHTTPHeaderField("Content-Type")) {
    t.headers = curl_slist_append(t.headers, "Content-Type:");
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);

  // The download file is opened before posting, so failing to create it fails the task without any
  // network traffic.
  if (task->kind_ == MVXURLSessionTask::Kind::Download) {
    t.downloadPath = MVXURLSessionDownloadTask::temporaryFileURL();
    (void)tw::paths::createDirectories(t.downloadPath.parent_path());  // fopen says what fails
    t.download = tw::paths::openRegularStream(t.downloadPath.c_str(), "wbe");
    if (!t.download) return fail(tw::NSURLErrorCannotCreateFile, "cannot create download file");
    // Held until the file is closed, so a start elsewhere leaves it alone.
    ::flock(::fileno(t.download), LOCK_EX | LOCK_NB);
  }
  curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
  // From here the Transfer belongs to the engine thread.
  engine_->post(std::move(transfer));
}

void MVXURLSession::cancelTask(const std::shared_ptr<MVXURLSessionTask>& task) {
  engine_->cancel(task);
}

// Every delegate call and completion handler runs through the delegate queue, in the order queued.
void MVXURLSession::deliver(std::function<void()> block) {
  delegateQueue_->addOperationWithBlock(std::move(block));
}

// Only the first completion counts; a later one deletes the file it brought. A failed task's
// response is cleared. The queued block calls the completion handler, the download handler (the
// file is deleted once it returns) or the delegate, in that order of choice. Clearing the handlers
// drops what they captured, and removing the task last lets the invalidation notice follow the
// task's final callback.
void MVXURLSession::completeTask(const std::shared_ptr<MVXURLSessionTask>& task,
                                 const tw::ErrorPtr& error, tw::Data data,
                                 std::optional<std::filesystem::path> file) {
  std::optional<tw::URLResponse> response;
  {
    std::lock_guard<std::mutex> lock(task->mutex_);
    if (task->completed_) {
      if (file) {
        std::error_code ec;
        std::filesystem::remove(*file, ec);
      }
      return;
    }
    task->completed_ = true;
    task->error_ = error;
    if (error) task->response_.reset();
    response = task->response_;
  }
  auto self = shared_from_this();
  auto delegate = this->delegate();
  deliver([self, task, error, data = std::move(data), file, response, delegate] {
    auto removeFile = [&] {
      if (!file) return;
      std::error_code ec;
      std::filesystem::remove(*file, ec);
    };
    if (task->completionHandler_) {
      task->completionHandler_(data, response, error);
    } else if (task->downloadCompletionHandler_) {
      task->downloadCompletionHandler_(file, response, error);
      removeFile();
    } else if (delegate) {
      if (file && delegate->implementsDidFinishDownloading()) {
        delegate->URLSessionDownloadTaskDidFinishDownloadingToURL(self, task, *file);
      }
      removeFile();
      if (delegate->implementsDidComplete()) {
        delegate->URLSessionTaskDidCompleteWithError(self, task, error);
      }
    } else {
      removeFile();
    }
    task->completionHandler_ = nullptr;
    task->downloadCompletionHandler_ = nullptr;
    self->removeTaskFromSet(task);
  });
}

// Runs on the delegate queue, so the invalidation notice is sent directly. It goes out once, after
// the last task of an invalidated session, and the delegate reference is dropped then.
void MVXURLSession::removeTaskFromSet(const std::shared_ptr<MVXURLSessionTask>& task) {
  std::shared_ptr<MVXURLSessionDelegate> announceTo;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.erase(task);
    if (invalidated_ && tasks_.empty() && !invalidationAnnounced_) {
      invalidationAnnounced_ = true;
      announceTo = delegate_.lock();
      delegate_.reset();
    }
  }
  if (announceTo) announceTo->URLSessionDidBecomeInvalidWithError(shared_from_this(), nullptr);
}

// Tasks are cancelled outside the session mutex, since cancel can reach completeTask, which locks
// it through delegate().
void MVXURLSession::invalidateAndCancel() {
  std::vector<std::shared_ptr<MVXURLSessionTask>> running;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    invalidated_ = true;
    running.assign(tasks_.begin(), tasks_.end());
  }
  for (auto& task : running) task->cancel();
  finishTasksAndInvalidate();
}

// No new tasks are made after this. With no tasks left the notice is queued now; otherwise
// removeTaskFromSet sends it after the last task completes.
void MVXURLSession::finishTasksAndInvalidate() {
  std::shared_ptr<MVXURLSessionDelegate> announceTo;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    invalidated_ = true;
    if (tasks_.empty() && !invalidationAnnounced_) {
      invalidationAnnounced_ = true;
      announceTo = delegate_.lock();
      delegate_.reset();
    }
  }
  if (announceTo) {
    auto self = shared_from_this();
    deliver([self, announceTo] { announceTo->URLSessionDidBecomeInvalidWithError(self, nullptr); });
  }
}

// The lists are built on the delegate queue, so tasks whose completion was queued earlier are
// already gone from them.
void MVXURLSession::getTasksWithCompletionHandler(std::function<void(const TaskLists&)> handler) {
  if (!handler) return;
  auto self = shared_from_this();
  deliver([self, handler = std::move(handler)] {
    TaskLists lists;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      for (const auto& task : self->tasks_) {
        switch (task->kind()) {
          case MVXURLSessionTask::Kind::Data:
            lists.dataTasks.push_back(task);
            break;
          case MVXURLSessionTask::Kind::Upload:
            lists.uploadTasks.push_back(task);
            break;
          case MVXURLSessionTask::Kind::Download:
            lists.downloadTasks.push_back(task);
            break;
        }
      }
    }
    // Outside the lock: a handler may start a task on this session.
    handler(lists);
  });
}
