// Multipart bodies, service URLs and response classification: what the kits put on the wire and
// how they read what comes back.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "kits/platform/net/TSYMultipartMimeStreamEncoder.h"
#include "kits/platform/net/TSYNetworkResponseHandler.h"
#include "kits/platform/net/TSYURLBuilder.h"
#include "platform/foundation/Json.h"
#include "platform/testsupport/TestSupport.h"
#include "tools/kitservice/KitServiceFixture.h"

namespace {

// Copies the bytes into a std::string so comparisons are byte for byte, including embedded zero
// bytes.
std::string text(const tw::Data& d) { return std::string(d.begin(), d.end()); }

// With no parts the encoder writes only the MIME header and the closing boundary, so length() and
// Content-Length count just those bytes.
TEST(MultipartEncoder, EmptyBodyIsHeaderAndFooterAndLengthMatches) {
  auto stream = std::make_shared<tw::MemoryOutputStream>();
  TSYMultipartMimeStreamEncoder encoder(stream, std::string("B"));
  EXPECT_TRUE(encoder.encode({}));
  // The 19-byte header plus the 7-byte closing line make 26 bytes, so the Content-Length value
  // expected is "26".
  EXPECT_EQ(text(stream->data()), "MIME-Version: 1.0\r\n--B--\r\n");
  EXPECT_EQ(encoder.length(), stream->data().size());
  EXPECT_EQ(encoder.contentLengthHTTPHeaderValue(), std::to_string(stream->data().size()));
  EXPECT_EQ(encoder.contentTypeHTTPHeaderValue(), "multipart/form-data; boundary=B");
}

TEST(MultipartEncoder, PartsParseBackWithAnIndependentParser) {
  tw::test::TempDir dir;
  auto file = dir.path() / "report.bin";
  // 300 KiB is 307200 bytes, and the zero byte at offset 1000 checks that file contents are not
  // cut at a NUL.
  std::string big(std::size_t{300} * 1024, 'x');  // spans several read chunks
  big[1000] = '\0';
  std::ofstream(file, std::ios::binary) << big;
  { std::ofstream empty(dir.path() / "empty.bin"); }

  tw::URLRequest request;
  // Eight parts are added but only four come out: the null value, the empty data, the data without
  // a filename and the empty file are all dropped.
  ASSERT_TRUE(TSYMultipartMimeStreamEncoder::populateRequest(request, [&](auto& e) {
    e.addValue(42, "number");
    e.addValue(std::string("héllo"), "greeting");
    e.addValue(tw::Value(), "skipped");
    e.addFileData({1, 2, 3}, "a.dat", std::nullopt, "raw");
    e.addFileData({}, "b.dat", std::string("x/y"), "empty");  // logged, left out
    e.addFileData({1}, "", std::string("x/y"), "nameless");   // logged, left out
    e.addFile(file, "report.bin", std::string("application/x-report"), "file");
    e.addFile(dir.path() / "empty.bin", "empty.bin", std::nullopt, "emptyfile");  // left out
  }));
  const auto type = *request.valueForHTTPHeaderField("Content-Type");
  // The boundary is whatever follows '=' in the Content-Type value; populateRequest chose it, and
  // the test expects 36 characters.
  const auto boundary = type.substr(type.find('=') + 1);
  EXPECT_EQ(boundary.size(), 36u);
  EXPECT_EQ(*request.valueForHTTPHeaderField("Content-Length"),
            std::to_string(request.body.size()));

  // Read back by the kits' test service's reader (python's email package, independent of ours).
  auto parsed = tw::test::KitService::readMultipart(type, text(request.body));
  ASSERT_EQ(parsed["parts"].count(), 4u) << parsed;
  EXPECT_EQ(parsed["problems"].count(), 0u) << parsed;
  const auto& parts = parsed["parts"];
  EXPECT_EQ(*parts.at(0)["text"].string(), "42");
  EXPECT_EQ(*parts.at(0)["content_type"].string(), "text/plain");
  EXPECT_EQ(*parts.at(1)["name"].string(), "greeting");
  EXPECT_EQ(*parts.at(2)["content_type"].string(), "application/octet-stream");
  EXPECT_TRUE(parts.at(2)["cte"].isNull());  // no transfer-encoding line without a type
  EXPECT_EQ(parts.at(2)["length"].integerValue(), 3);
  EXPECT_EQ(*parts.at(3)["filename"].string(), "report.bin");
  EXPECT_EQ(*parts.at(3)["cte"].string(), "binary");
  // The length must be all 307200 bytes, so the zero byte and chunked reads lost nothing.
  EXPECT_EQ(parts.at(3)["length"].integerValue(), static_cast<long>(big.size()));
}

// A sink that accepts only a few bytes, as a full disk would.
class ShortStream : public tw::OutputStream {
 public:
  // Each write takes at most the room left and reports how much it took, so once room_ reaches
  // zero every later write reports 0.
  explicit ShortStream(std::size_t room) : room_(room) {}
  bool open() override { return true; }
  long write(const std::uint8_t*, std::size_t length) override {
    std::size_t n = std::min(length, room_);
    room_ -= n;
    return static_cast<long>(n);
  }
  void close() override {}

 private:
  std::size_t room_;
};

TEST(MultipartEncoder, FailedWritesAndUnreadableFilesAreReported) {
  // With 30 bytes of room the 19-byte header fits whole, but a later write is cut short, so encode
  // returns false and failed() stays set.
  TSYMultipartMimeStreamEncoder shortEncoder(std::make_shared<ShortStream>(30), std::string("B"));
  EXPECT_FALSE(shortEncoder.encode([](auto& e) { e.addValue("value", "field"); }));
  EXPECT_TRUE(shortEncoder.failed());
  EXPECT_EQ(shortEncoder.length(), 19u);  // only the header went through whole

  tw::URLRequest request;
  // An unreadable file makes populateRequest fail before it touches the request, leaving both the
  // body and Content-Length unset.
  EXPECT_FALSE(TSYMultipartMimeStreamEncoder::populateRequest(
      request, [](auto& e) { e.addFile("/nonexistent/file", "f", std::nullopt, "file"); }));
  EXPECT_TRUE(request.body.empty());
  EXPECT_FALSE(request.valueForHTTPHeaderField("Content-Length"));
}

// The base and appendComponent pieces go in raw; escapeAndAppendComponent escapes the space; query
// values are escaped but names are not; a null value adds no parameter.
TEST(URLBuilder, EscapesOutsidePiecesAndOrdersQueryParameters) {
  auto builder = TSYURLBuilder::URLWithBase("https://h.example/x y");
  builder->appendComponent("/a");
  builder->escapeAndAppendComponent("/b c");
  builder->appendValue(7, "n");
  builder->appendValue(tw::Value(), "x");
  builder->appendValue(std::string("v"), "m");
  builder->appendValue(std::string("é&%"), "na me");
  // é becomes its UTF-8 bytes %C3%A9 and % becomes %25, while & is left as is; the three
  // parameters keep the order they were appended.
  EXPECT_EQ(builder->URLString(), "https://h.example/x y/a/b%20c?n=7&m=v&na me=%C3%A9&%25");
  EXPECT_EQ(builder->queryParams(), 3u);
  EXPECT_FALSE(builder->URL());  // raw spaces from the unescaped pieces make no URL
  EXPECT_EQ(TSYURLBuilder::URLWithBase("https://h.example")->URL(), "https://h.example");
}

tw::URLResponse reply(long status, tw::HeaderList headers = {}) {
  return tw::URLResponse{"https://h/", status, std::move(headers)};
}

// Runs the shared classifier and checks that its callback fires exactly once, returning the retry
// flag and the error it passed.
std::pair<bool, tw::ErrorPtr> classify(const tw::URLResponse* response,
                                       const tw::URLRequest& request = {},
                                       const tw::ErrorPtr& transport = nullptr) {
  std::pair<bool, tw::ErrorPtr> out;
  int calls = 0;
  TSYNetworkResponseHandler::handleCompletedResponse(response, request, transport,
                                                     [&](bool retry, const tw::ErrorPtr& error) {
                                                       ++calls;
                                                       out = {retry, error};
                                                     });
  EXPECT_EQ(calls, 1);
  return out;
}

TEST(ResponseClassification, StatusesMapToTypesCodesAndRetries) {
  struct Case {
    long status;
    bool retry;
    long code;  // 0: no error
  };
  // Each row gives a status, whether a retry is asked for, and the error code expected: 203 and
  // 302 give -4, 404 and 431 give -5, and 408, 420, 429 and 503 are retried with -1.
  for (auto c :
       {Case{200, false, 0}, Case{304, false, 0}, Case{203, false, -4}, Case{404, false, -5},
        Case{431, false, -5}, Case{429, true, -1}, Case{420, true, -1}, Case{408, true, -1},
        Case{503, true, -1}, Case{302, false, -4}}) {
    auto r = reply(c.status, {{"X-Request-Id", "rid"}});
    auto [retry, error] = classify(&r);
    EXPECT_EQ(retry, c.retry) << c.status;
    EXPECT_EQ(error ? error->code() : 0, c.code) << c.status;
    if (error) {
      EXPECT_EQ(error->domain(), "TSYNetworkError");
      // userInfo holds four entries: status_code, request_id taken from X-Request-Id, and
      // content_type, which is empty when the reply has none.
      EXPECT_EQ(error->userInfo().size(), 4u);
      EXPECT_EQ(error->userInfo().at("status_code").integerValue(), c.status);
      EXPECT_EQ(*error->userInfo().at("request_id").string(), "rid");
      EXPECT_EQ(*error->userInfo().at("content_type").string(), "");
    }
  }
  // A response that carries no status code at all is classified with code -4.
  tw::URLResponse noStatus{"file:///x", std::nullopt, {}};
  EXPECT_EQ(classify(&noStatus).second->code(), -4);
}

TEST(ResponseClassification, RetryAfterAndTransportErrors) {
  // A numeric Retry-After is used as given; negative, infinite or NaN values and a missing header
  // give 2, and text that is not a number gives 0.
  auto value = [](const char* header) {
    auto r = reply(429, {{"retry-after", header}});
    return TSYNetworkResponseHandler::retryValueForResponse(&r);
  };
  EXPECT_EQ(value("30"), 30);
  EXPECT_EQ(value("-5"), 2);
  EXPECT_EQ(value("soon"), 0);
  EXPECT_EQ(value("inf"), 2);
  EXPECT_EQ(value("nan"), 2);
  auto none = reply(429);
  EXPECT_EQ(TSYNetworkResponseHandler::retryValueForResponse(&none), 2);

  auto urlError = [](long code) { return tw::Error::make(tw::NSURLErrorDomain, code); };
  // In NSURLErrorDomain, timeouts, lost connections, failed connects and cancellation are retried;
  // the other codes are not, and the same number from another domain is never retried.
  for (long code : {-1001L, -1005L, -1004L, -999L}) {
    EXPECT_TRUE(classify(nullptr, {}, urlError(code)).first) << code;
  }
  for (long code : {-1000L, -1002L, -1007L, -1200L, -1202L, -1206L, -1100L}) {
    EXPECT_FALSE(classify(nullptr, {}, urlError(code)).first) << code;
  }
  EXPECT_FALSE(classify(nullptr, {}, tw::Error::make("Other", -1001)).first);
  // The cancel reason comes from the background-task key in userInfo, and is -1 when that key is
  // absent.
  auto cancelled = tw::Error::make(tw::NSURLErrorDomain, -999,
                                   {{NSURLErrorBackgroundTaskCancelledReasonKey, 2}});
  EXPECT_EQ(TSYNetworkResponseHandler::cancelReasonFromURLError(cancelled), 2);
  EXPECT_EQ(TSYNetworkResponseHandler::cancelReasonFromURLError(urlError(-999)), -1);
}

TEST(ResponseClassification, ContentTypeMustMatchAcceptAndCharset) {
  // With Accept and Accept-Charset set, the reply must match both: UTF-8 matches utf-8, while
  // latin1, a missing Content-Type or another type each yield -4.
  tw::URLRequest request;
  request.setValue("application/json", "Accept");
  request.setValue("utf-8", "Accept-Charset");
  auto utf8 = reply(200, {{"Content-Type", "application/json; charset=UTF-8"}});
  EXPECT_FALSE(classify(&utf8, request).second);
  request.setValue("latin1", "Accept-Charset");
  EXPECT_EQ(classify(&utf8, request).second->code(), -4);
  auto bare = reply(200);
  EXPECT_EQ(classify(&bare, request).second->code(), -4);
  auto other = reply(200, {{"Content-Type", "text/html"}});
  EXPECT_EQ(classify(&other, request).second->code(), -4);
  EXPECT_FALSE(classify(&other, tw::URLRequest{}).second);  // no Accept: anything matches
}

}  // namespace
