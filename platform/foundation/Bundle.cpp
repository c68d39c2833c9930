/*
 * Finds the program's resource folder, loads its Info.plist into a dictionary, and answers key
 * lookups with fallbacks. It also finds resource files in the folder or its per-language
 * subfolders. main() builds a single shared instance from mainBundleDirectory(), and fromDirectory
 * builds independent ones. A missing Info.plist is silent; any other read or parse failure is
 * logged. In both cases the dictionary stays empty and every getter returns its default.
 */
#include "platform/foundation/Bundle.h"

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"

namespace fs = std::filesystem;

namespace tw {

namespace {

constexpr const char* kDefaultIdentifier = "com.velmora.Tickwell";

// The order is a non-empty TICKWELL_BUNDLE_DIR, then bin/../share/Tickwell next to the executable,
// then bin/../resources. For example, /opt/t/bin/app gives /opt/t/share/Tickwell if that folder
// exists, else /opt/t/resources.
fs::path mainBundleDirectory() {
  if (const char* dir = std::getenv("TICKWELL_BUNDLE_DIR"); dir && *dir) return fs::path(dir);
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path(ec);
  fs::path exeDir = exe.parent_path();
  fs::path installed = exeDir / ".." / "share" / "Tickwell";
  if (fs::is_directory(installed, ec)) return installed.lexically_normal();
  return (exeDir / ".." / "resources").lexically_normal();
}

std::string stringOr(const Value& v, const char* fallback) {
  // A non-string value and an empty string both count as missing.
  if (const std::string* s = v.string(); s && !s->empty()) return *s;
  return fallback;
}

}  // namespace

Bundle& Bundle::main() {
  // NoDestructor never destroys the bundle, so code that runs during exit can still use it.
  static NoDestructor<Bundle> shared(mainBundleDirectory());  // lives through exit
  return *shared;
}

std::shared_ptr<Bundle> Bundle::fromDirectory(fs::path directory) {
  return std::make_shared<Bundle>(std::move(directory));
}

Bundle::Bundle(fs::path directory) : directory_(std::move(directory)) {
  fs::path infoFile = directory_ / "Info.plist";
  int err = 0;
  auto bytes = paths::readFile(infoFile, &err);
  if (bytes) {
    auto value = PropertyList::read(*bytes);
    if (value && value->dictionary())
      info_ = *value->dictionary();
    else
      log(LogLevel::Error, fmt::format("Bundle: ignoring {}: {}", infoFile.string(),
                                       value ? "not a dictionary" : value.error()));
  } else if (err != ENOENT) {
    log(LogLevel::Error, fmt::format("Bundle: ignoring {}: {}", infoFile.string(), bytes.error()));
  }
  // The identifier is read once here, after info_ is filled, so later calls do not look it up
  // again.
  identifier_ = stringOr(objectForInfoDictionaryKey("CFBundleIdentifier"), kDefaultIdentifier);
}

const Value& Bundle::objectForInfoDictionaryKey(std::string_view key) const {
  auto it = info_.find(key);
  return it == info_.end() ? Value::null() : it->second;
}

std::string Bundle::shortVersionString() const {
  return stringOr(objectForInfoDictionaryKey("CFBundleShortVersionString"), "1.0");
}

std::string Bundle::bundleVersion() const {
  return stringOr(objectForInfoDictionaryKey("CFBundleVersion"), "1");
}

std::string Bundle::developmentRegion() const {
  return stringOr(objectForInfoDictionaryKey("CFBundleDevelopmentRegion"), "en");
}

std::optional<fs::path> Bundle::pathForResource(std::string_view name, std::string_view ext) const {
  if (name.empty()) return std::nullopt;
  std::string file(name);
  // Both "png" and ".png" give "name.png", and an empty ext uses name alone.
  if (!ext.empty()) {
    if (ext.front() != '.') file += '.';
    file += ext;
  }
  std::error_code ec;
  fs::path direct = directory_ / file;
  if (fs::exists(direct, ec)) return direct;
  // The bundle root wins over localized copies. Then each language's .lproj folder is tried in
  // localizationSearchOrder, and the first existing file is returned. Filesystem errors count as
  // the file being absent.
  for (const std::string& lang : localizationSearchOrder(*this)) {
    fs::path localized = directory_ / (lang + ".lproj") / file;
    if (fs::exists(localized, ec)) return localized;
  }
  return std::nullopt;
}

}  // namespace tw
