/*
 * Gathers application information from the main bundle's Info dictionary, which tests can replace.
 * It also provides hex and SHA digest helpers built on `TSYBytesToHexCString`. Operating-system
 * and hardware questions are answered from `uname`, `/sys` and `/proc`, keyed by sysctl-style
 * names. Lookups that find nothing give empty strings or nullopt rather than failing.
 */
#include "kits/platform/TSYAppInfo.h"

// The one-shot digest functions, not EVP: the first EVP digest of a process loads OpenSSL's
// configuration and builds its provider's method tables (about a millisecond of CPU), and a
// launch digests its identifiers before anything else of OpenSSL is needed.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>
#include <sys/utsname.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>

#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/UUID.h"

namespace {

// Guards gTestBundle.
std::mutex gBundleMutex;
// Empty unless a test sets it; `kitMainBundle` prefers it when set.
tw::NoDestructor<std::shared_ptr<tw::Bundle>> gTestBundle;

// A value that is not a string counts as absent.
std::optional<std::string> infoString(std::string_view key) {
  auto bundle = tw::kitMainBundle();
  if (const std::string* s = bundle->objectForInfoDictionaryKey(key).string()) return *s;
  return std::nullopt;
}

// A property-list value read as a boolean by tw::Value's coercion (numbers by value, text by its
// leading number or word), so a hand-written "YES" in Info.plist counts; anything else is false.
bool infoBool(const tw::Value& v) {
  return v.isNumber() || v.isBool() || v.isString() ? v.boolValue() : false;
}

// A null `bytes` hashes the empty input and ignores `length`. Any OpenSSL failure gives an empty
// string. The buffer has one extra byte for the terminator that `TSYBytesToHexCString` writes, and
// the resize then drops it. SHA-1's 20 bytes give 40 characters.
template <typename Context, std::size_t DigestLength>
std::string digestHex(int (*init)(Context*), int (*update)(Context*, const void*, std::size_t),
                      int (*final)(unsigned char*, Context*), const void* bytes,
                      std::size_t length) {
  unsigned char out[DigestLength];
  Context context{};
  static const unsigned char kEmpty = 0;
  if (init(&context) != 1 || update(&context, bytes ? bytes : &kEmpty, bytes ? length : 0) != 1 ||
      final(out, &context) != 1)
    return {};
  std::string text(2 * DigestLength + 1, '\0');
  TSYBytesToHexCString(out, DigestLength, text.data());
  text.resize(2 * DigestLength);
  return text;
}

// Trailing spaces, CR and LF are stripped, so "Foo \r" gives "Foo". A missing file, or an empty or
// blank first line, gives nullopt.
std::optional<std::string> firstLine(const char* path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == ' ' || line.back() == '\n' || line.back() == '\r'))
    line.pop_back();
  if (line.empty()) return std::nullopt;
  return line;
}

// Uses the first "model name" line and its text after the colon, with leading spaces skipped. A
// value that is empty after the colon gives "". Such a line without a colon ends the search with
// nullopt.
std::optional<std::string> cpuBrand() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) == 0) {
      auto colon = line.find(':');
      if (colon == std::string::npos) break;
      auto start = line.find_first_not_of(' ', colon + 1);
      return start == std::string::npos ? std::string() : line.substr(start);
    }
  }
  return std::nullopt;
}

}  // namespace

namespace tw {

// A shared pointer with a no-op deleter, so releasing it never frees the main bundle.
std::shared_ptr<const Bundle> kitMainBundle() {
  std::lock_guard lock(gBundleMutex);
  if (*gTestBundle) return *gTestBundle;
  // The main bundle lives through exit; the pointer only borrows it.
  return std::shared_ptr<const Bundle>(&Bundle::main(), [](const Bundle*) {});
}

void setKitMainBundleForTesting(std::shared_ptr<Bundle> bundle) {
  std::lock_guard lock(gBundleMutex);
  *gTestBundle = std::move(bundle);
}

}  // namespace tw

bool TSYIsAppStoreReceiptPresent() {
  // No application store hands out receipts on Linux.
  return false;
}

// Turns '/' into '_' so the identifier is a single path component, as `MVXUserDefaults` uses it.
// For example, "a/b" becomes "a_b".
std::string TSYGetEscapedBundleIdentifier() {
  std::string id = tw::kitMainBundle()->bundleIdentifier();
  std::replace(id.begin(), id.end(), '/', '_');
  return id;
}

std::string TSYGetBundleVersion() { return infoString("CFBundleVersion").value_or(""); }

std::string TSYGetBundleShortVersionString() {
  return infoString("CFBundleShortVersionString").value_or("");
}

// Tries the display name, then the bundle name, and falls back to the version string.
std::string TSYGetApplicationDisplayName() {
  if (auto name = infoString("CFBundleDisplayName")) return *name;
  if (auto name = infoString("CFBundleName")) return *name;
  return TSYGetBundleVersion();
}

// The receipt check above always gives false, so the result here depends only on the
// signed-for-distribution flag.
int TSYGetInstallSource() {
  if (TSYIsAppStoreReceiptPresent()) return 4;
  if (TSYIsSignedForDistribution()) return 3;
  return 1;
}

bool TSYIsSignedForDistribution() {
  return infoBool(tw::kitMainBundle()->objectForInfoDictionaryKey("MorvexSignedForDistribution"));
}

// The first of these that applies decides: `emberlynMode` set gives false; `ReportIdentifiers` in
// the config dictionary; the older top-level key; and otherwise true. A config dictionary without
// that key falls through to the older key.
bool TSYShouldCollectDeviceIdentifiers(bool emberlynMode) {
  if (emberlynMode) return false;
  auto bundle = tw::kitMainBundle();
  if (const tw::Dictionary* config = bundle->objectForInfoDictionaryKey("Tessaly").dictionary()) {
    if (auto it = config->find("ReportIdentifiers"); it != config->end())
      return infoBool(it->second);
  }
  const tw::Value& legacy = bundle->objectForInfoDictionaryKey("MorvexCollectDeviceIdentifiers");
  if (!legacy.isNull()) return infoBool(legacy);
  return true;
}

// High nibble first, so 0xA7 writes 'a' then '7'. No terminator is written.
void TSYByteToHex(std::uint8_t byte, char* output) {
  static constexpr char kAlphabet[] = "0123456789abcdef";
  if (!output) return;
  output[0] = kAlphabet[byte >> 4];
  output[1] = kAlphabet[byte & 0xf];
}

// `output` must hold 2n+1 characters. It is zero-filled first, so a null `bytes` leaves an empty C
// string.
void TSYBytesToHexCString(const std::uint8_t* bytes, std::size_t n, char* output) {
  if (!output) return;
  std::fill(output, output + 2 * n + 1, '\0');
  if (!bytes) return;
  for (std::size_t i = 0; i < n; ++i) TSYByteToHex(bytes[i], output + 2 * i);
}

std::string TSYDataToHexString(const tw::Data& data) {
  std::string text(2 * data.size() + 1, '\0');
  TSYBytesToHexCString(data.data(), data.size(), text.data());
  text.resize(2 * data.size());
  return text;
}

std::string TSYSHA1HexStringForBytes(const void* bytes, std::size_t length) {
  return digestHex<SHA_CTX, SHA_DIGEST_LENGTH>(SHA1_Init, SHA1_Update, SHA1_Final, bytes, length);
}

std::string TSYSHA1HexStringForData(const tw::Data& data) {
  return TSYSHA1HexStringForBytes(data.data(), data.size());
}

std::string TSYSHA256HexStringForBytes(const void* bytes, std::size_t length) {
  return digestHex<SHA256_CTX, SHA256_DIGEST_LENGTH>(SHA256_Init, SHA256_Update, SHA256_Final,
                                                     bytes, length);
}

std::string TSYSHA256HexStringForData(const tw::Data& data) {
  return TSYSHA256HexStringForBytes(data.data(), data.size());
}

// Hands the whole buffer over as one range starting at 0; the stop flag is never read.
void TSYEnumerateDataByteRanges(const tw::Data& data, const TSYByteRangeBlock& block) {
  if (!block) return;
  bool stop = false;
  block(data.data(), 0, data.size(), &stop);
}

std::string TSYGenerateUUIDString() { return tw::makeUUIDString(); }

// A null `bytes` gives an empty string, because the zero-filled buffer is cut to length 0.
std::string TSYUUIDBytesToHexString(const std::uint8_t bytes[16]) {
  char text[33];
  TSYBytesToHexCString(bytes, 16, text);
  return std::string(text, bytes ? 32 : 0);
}

TSYOperatingSystemVersion TSYGetOperatingSystemVersion() {
  auto v = tw::ProcessInfo::processInfo().operatingSystemVersion();
  return {v.majorVersion, v.minorVersion, v.patchVersion};
}

// Maps minors 6 to 16 onto the table, capped by `highestMinor`. Minor 8 gives `kNumbers[2]` =
// 1080. Minor 14 with `highestMinor` 12 gives 0, and so does any minor below 6.
long tw::kitVersionNumberForMinor(std::int64_t minor, std::int64_t highestMinor) {
  // The numbers of minors 6 to 16; each caller knows the range it was written for.
  static constexpr long kNumbers[] = {1060,   1070,   1080,   1090,   101000, 101100,
                                      101200, 101300, 101400, 101500, 101600};
  constexpr std::int64_t kLowest = 6;
  constexpr auto kHighest = kLowest + static_cast<std::int64_t>(std::size(kNumbers)) - 1;
  if (minor < kLowest || minor > std::min(highestMinor, kHighest)) return 0;
  return kNumbers[minor - kLowest];
}

// Uses the running system's minor version; any minor outside the table gives 0.
long TSYGetMacOSVersionNumber() {
  return tw::kitVersionNumberForMinor(TSYGetOperatingSystemVersion().minorVersion);
}

// Only five names are known, and any other name gives nullopt. `hw.model` falls back to the
// machine string when the DMI product name is missing or blank.
std::optional<std::string> TSYGetSysctlString(std::string_view name) {
  std::optional<std::string> value;
  struct utsname u {};
  bool haveUname = uname(&u) == 0;
  if (name == "kern.osversion") {
    if (haveUname) value = u.version;
  } else if (name == "kern.osrelease") {
    if (haveUname) value = u.release;
  } else if (name == "hw.machine") {
    if (haveUname) value = u.machine;
  } else if (name == "hw.model") {
    value = firstLine("/sys/class/dmi/id/product_name");
    if (!value && haveUname) value = u.machine;
  } else if (name == "machdep.cpu.brand_string") {
    value = cpuBrand();
  }
  // The values came through a 128-byte buffer: longer ones were refused.
  if (value && value->size() > 127) return std::nullopt;
  return value;
}

std::string TSYGetOSBuildVersion() { return TSYGetSysctlString("kern.osversion").value_or(""); }

// Joins the three parts with dots, e.g. 6, 1, 0 gives "6.1.0".
std::string TSYGetOSDisplayVersion() {
  auto v = TSYGetOperatingSystemVersion();
  return std::to_string(v.majorVersion) + "." + std::to_string(v.minorVersion) + "." +
         std::to_string(v.patchVersion);
}

std::string TSYGetHardwareModel() { return TSYGetSysctlString("hw.model").value_or(""); }
