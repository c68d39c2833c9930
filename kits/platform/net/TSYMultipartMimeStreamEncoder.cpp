/*
 * Writes a multipart/form-data body to an output stream and counts its bytes so callers can set
 * Content-Length. encode brackets the caller's block with beginEncoding (reset counters, open the
 * stream, write the MIME-Version line) and endEncoding (closing boundary, then close). Between
 * them, addValue, addFileData and addFile each write one boundary-delimited part. All writes pass
 * through writeData or writeBytes, which stop at the first failure and set failed_; later writes
 * become no-ops and encode returns false. populateRequest runs the whole sequence into memory and
 * fills a request's body and headers.
 */
#include "kits/platform/net/TSYMultipartMimeStreamEncoder.h"

#include <cstdio>
#include <memory>
#include <system_error>

#include "kits/platform/TSYAppInfo.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"

namespace {

// 256 KiB, or 262144 bytes, per read, so a large file is streamed rather than loaded whole.
constexpr std::size_t kFileChunk = std::size_t{256} * 1024;

std::string describe(const tw::Value& value) {
  // Strings go out verbatim; any other value uses its description().
  if (const auto* s = value.string()) return *s;
  return value.description();
}

}  // namespace

bool TSYMultipartMimeStreamEncoder::populateRequest(tw::URLRequest& request,
                                                    const EncodeBlock& block) {
  auto stream = std::make_shared<tw::MemoryOutputStream>();
  TSYMultipartMimeStreamEncoder encoder(stream, generateBoundary());
  // The parts land in the memory stream; if encoding fails, the request is left unchanged.
  if (!encoder.encode([&](TSYMultipartMimeStreamEncoder& e) {
        if (block) block(e);
      })) {
    return false;
  }
  // The headers are read only after encode, because length_ is final only once the footer is
  // written; it then equals the size of stream->data().
  request.setValue(encoder.contentTypeHTTPHeaderValue(), "Content-Type");
  request.setValue(encoder.contentLengthHTTPHeaderValue(), "Content-Length");
  request.body = stream->data();
  // Clearing bodyFile leaves the in-memory body as the request's only body source.
  request.bodyFile.reset();
  return true;
}

std::string TSYMultipartMimeStreamEncoder::contentTypeHTTPHeaderValueWithBoundary(
    const std::string& boundary) {
  return "multipart/form-data; boundary=" + boundary;
}

std::shared_ptr<TSYMultipartMimeStreamEncoder> TSYMultipartMimeStreamEncoder::encoderWithStream(
    std::shared_ptr<tw::OutputStream> stream, std::optional<std::string> boundary) {
  return std::make_shared<TSYMultipartMimeStreamEncoder>(std::move(stream), std::move(boundary));
}

std::string TSYMultipartMimeStreamEncoder::generateBoundary() { return TSYGenerateUUIDString(); }

TSYMultipartMimeStreamEncoder::TSYMultipartMimeStreamEncoder(
    std::shared_ptr<tw::OutputStream> stream, std::optional<std::string> boundary)
    : outputStream_(std::move(stream)), boundary_(boundary ? *boundary : generateBoundary()) {}

bool TSYMultipartMimeStreamEncoder::encode(const EncodeBlock& block) {
  // The block runs even if opening failed; its writes then fail at once, and encode still returns
  // false.
  beginEncoding();
  if (block) block(*this);
  endEncoding();
  return !failed_;
}

std::string TSYMultipartMimeStreamEncoder::contentTypeHTTPHeaderValue() const {
  return contentTypeHTTPHeaderValueWithBoundary(boundary_);
}

std::string TSYMultipartMimeStreamEncoder::contentLengthHTTPHeaderValue() const {
  return std::to_string(length_);
}

void TSYMultipartMimeStreamEncoder::beginEncoding() {
  // Resetting here lets the same encoder encode again with a fresh count and status.
  length_ = 0;
  failed_ = false;
  if (!outputStream_ || !outputStream_->open()) {
    tw::log("[Tessaly] Failed to open the output stream");
    failed_ = true;
    return;
  }
  writeText(headerData());
}

void TSYMultipartMimeStreamEncoder::endEncoding() {
  writeText(footerData());
  if (!outputStream_) return;
  // Only a FileOutputStream reports close errors, such as buffered data that fclose cannot flush,
  // so only that kind can turn closing into a failure; other streams are closed unchecked.
  if (auto* file = dynamic_cast<tw::FileOutputStream*>(outputStream_.get())) {
    if (!file->closeChecked()) {
      tw::log("[Tessaly] Failed to write data to stream");
      failed_ = true;
    }
  } else {
    outputStream_->close();
  }
}

std::string TSYMultipartMimeStreamEncoder::headerData() { return "MIME-Version: 1.0\r\n"; }

std::string TSYMultipartMimeStreamEncoder::footerData() const {
  return "--" + boundary_ + "--\r\n";
}

std::string TSYMultipartMimeStreamEncoder::fileHead(const std::string& fileName,
                                                    const std::optional<std::string>& mimeType,
                                                    const std::string& fieldName) const {
  // For example, field "doc", file "a.txt" and type "text/plain" give the boundary line, a
  // Content-Disposition line naming both, Content-Type: text/plain, Content-Transfer-Encoding:
  // binary, then a blank line before the bytes.
  std::string head = "--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"" + fieldName +
                     "\"; filename=\"" + fileName + "\"\r\n";
  if (mimeType) {
    head += "Content-Type: " + *mimeType + "\r\nContent-Transfer-Encoding: binary\r\n\r\n";
  } else {
    head += "Content-Type: application/octet-stream\r\n\r\n";
  }
  return head;
}

void TSYMultipartMimeStreamEncoder::addFileData(const tw::Data& data, const std::string& fileName,
                                                const std::optional<std::string>& mimeType,
                                                const std::string& fieldName) {
  // Empty data or a missing name is logged and skipped without setting failed_, so the rest of the
  // body still goes out.
  if (data.empty()) {
    tw::log("[Tessaly] Unable to MIME encode data with zero length (" + fieldName + ")");
    return;
  }
  if (fieldName.empty() || fileName.empty()) {
    tw::log("[Tessaly] name (" + fieldName + ") or fieldname (" + fileName + ") is invalid");
    return;
  }
  writeText(fileHead(fileName, mimeType, fieldName));
  writeData(data);
  writeText("\r\n");
}

void TSYMultipartMimeStreamEncoder::addValue(const tw::Value& value, const std::string& fieldName) {
  if (value.isNull() || fieldName.empty()) {
    tw::log("[Tessaly] name (" + fieldName + ") or value (" +
            (value.isNull() ? std::string("(null)") : describe(value)) + ") is invalid");
    return;
  }
  writeText("--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"" + fieldName +
            "\"\r\nContent-Type: text/plain\r\n\r\n" + describe(value) + "\r\n");
}

void TSYMultipartMimeStreamEncoder::addFile(const std::filesystem::path& file,
                                            const std::string& fileName,
                                            const std::optional<std::string>& mimeType,
                                            const std::string& fieldName) {
  std::error_code ec;
  // The file_size error is checked together with the open result below; either problem fails the
  // whole encoding instead of just skipping the part.
  const auto size = std::filesystem::file_size(file, ec);
  // Only a regular file: a FIFO in a report's folder would hold the packaging for ever.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(
      tw::paths::openRegularStream(file.c_str(), "rb"), std::fclose);
  if (ec || !in) {
    // A part that cannot be read must not turn into a package that looks complete.
    tw::log("[Tessaly] Unable to read file for MIME encoding (" + file.string() + ")");
    failed_ = true;
    return;
  }
  // Unlike an unreadable file, an empty one is only skipped.
  if (size == 0) {
    tw::log("[Tessaly] Unable to MIME encode data with zero length (" + fieldName + ")");
    return;
  }
  if (fieldName.empty() || fileName.empty()) {
    tw::log("[Tessaly] name (" + fieldName + ") or fieldname (" + fileName + ") is invalid");
    return;
  }
  writeText(fileHead(fileName, mimeType, fieldName));
  // The loop ends at end of file or at the first write that fails.
  std::vector<std::uint8_t> buffer(kFileChunk);
  std::uintmax_t total = 0;
  for (;;) {
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in.get());
    if (got == 0) break;
    total += got;
    if (!writeBytes(buffer.data(), got)) break;
  }
  // Comparing the bytes read with the size taken before reading catches a file that changed in
  // between; for example, size 1000 with 600 bytes read marks the encoding failed.
  if (std::ferror(in.get()) || total != size) {
    tw::log("[Tessaly] Unable to read file for MIME encoding (" + file.string() + ")");
    failed_ = true;
  }
  // This is written even after a failure; with failed_ set, it writes nothing.
  writeText("\r\n");
}

bool TSYMultipartMimeStreamEncoder::writeBytes(const std::uint8_t* bytes, std::size_t length) {
  if (failed_ || !outputStream_) {
    failed_ = true;
    return false;
  }
  long accepted = outputStream_->write(bytes, length);
  // A short write counts as failure; the remainder is not retried.
  if (accepted < 0 || static_cast<std::size_t>(accepted) != length) {
    tw::log("[Tessaly] Failed to write bytes to stream");
    failed_ = true;
    return false;
  }
  // length_ grows only by writes the stream accepted in full, which keeps Content-Length equal to
  // what was written.
  length_ += length;
  return true;
}

void TSYMultipartMimeStreamEncoder::writeData(const tw::Data& data) {
  TSYEnumerateDataByteRanges(
      data, [&](const std::uint8_t* bytes, std::size_t, std::size_t length, bool* stop) {
        // This applies the same rule as writeBytes to each range the data is enumerated in;
        // setting stop ends the enumeration at the first failure.
        if (failed_ || !outputStream_) {
          failed_ = true;
          *stop = true;
          return;
        }
        long accepted = outputStream_->write(bytes, length);
        if (accepted < 0 || static_cast<std::size_t>(accepted) != length) {
          tw::log("[Tessaly] Failed to write data to stream");
          failed_ = true;
          *stop = true;
          return;
        }
        length_ += length;
      });
}

void TSYMultipartMimeStreamEncoder::writeText(const std::string& text) {
  // The text's bytes are copied as they are, with no conversion.
  writeData(tw::Data(text.begin(), text.end()));
}
