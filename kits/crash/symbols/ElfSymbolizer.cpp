/*
 * Names addresses inside loaded ELF images. `load` reads each image's file once, keyed by build-id
 * and path, and rejects it if its build-id differs from the image's. When the file lacks a full
 * symbol table, `load` looks for a separate debug file, first under each debug root's `.build-id`
 * tree, then through the file's `.gnu_debuglink`. Every outcome is cached, failures as an empty
 * slot, so a repeated image never rereads files and leaves `lastError_` as it was. `lookup` turns
 * a runtime address into a file address by removing the load bias, finds the symbol there, and
 * adds the bias back to the symbol's start.
 */
#include "kits/crash/symbols/ElfSymbolizer.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <filesystem>

#include "platform/foundation/Paths.h"

namespace tw {

namespace {

// The CRC-32 that ".gnu_debuglink" records, of the whole file; nullopt when it cannot be read.
std::optional<std::uint32_t> fileCrc(const std::string& path) {
  const int fd = paths::openRegularFile(path.c_str(), O_RDONLY);
  if (fd < 0) return std::nullopt;
  // `crc32(0, nullptr, 0)` yields zlib's starting value, which each chunk of up to 64 KiB then
  // extends in file order.
  uLong crc = crc32(0, nullptr, 0);
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // A read cut short by a signal is retried; any other read error gives up on the whole file.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer), static_cast<uInt>(n));
  }
  close(fd);
  return static_cast<std::uint32_t>(crc);
}

}  // namespace

ElfSymbolizer::ElfSymbolizer(std::vector<std::string> debugRoots)
    : debugRoots_(std::move(debugRoots)) {
  std::error_code ec;
  // On failure `ec` is set and the path is empty, so only an image with an empty path counts as
  // the main program below.
  exePath_ = std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

std::shared_ptr<const ElfSymbolFile> ElfSymbolizer::matching(const std::string& path,
                                                             const std::string& buildId) {
  auto file = ElfSymbolFile::read(path);
  if (!file) return nullptr;
  // An empty build-id accepts whatever file is found; otherwise the file's build-id must equal it
  // exactly.
  if (!buildId.empty() && (*file)->buildId() != buildId) return nullptr;
  return *file;
}

const ElfSymbolizer::Loaded* ElfSymbolizer::load(const Image& image) {
  // The newline keeps the two parts apart, so each build-id/path pair has its own cache entry.
  const std::string key = image.buildId + "\n" + image.path;
  auto found = cache_.find(key);
  if (found != cache_.end()) return found->second ? &*found->second : nullptr;
  // The slot is inserted empty before any work, so each early return below leaves a cached failure
  // and `lookup` will not retry it.
  std::optional<Loaded>& slot = cache_[key];
  lastError_.clear();

  // The main program is read through /proc/self/exe: its path may name a newer file by now.
  const bool mainProgram = image.path.empty() || image.path == exePath_;
  const std::string path = mainProgram ? std::string("/proc/self/exe") : image.path;
  auto own = ElfSymbolFile::read(path);
  if (!own) {
    lastError_ = own.error();
    return nullptr;
  }
  if (!image.buildId.empty() && (*own)->buildId() != image.buildId) {
    lastError_ = path + ": build-id differs from the loaded image";
    return nullptr;
  }
  // Both fields start as the image's own file; only `symbols` may be replaced by a debug file
  // below.
  Loaded loaded{*own, *own};
  if (!(*own)->hasFullSymbolTable()) {
    std::shared_ptr<const ElfSymbolFile> debug;
    const std::string& id = image.buildId;
    for (const auto& root : debugRoots_) {
      // The first two build-id characters name the directory and the rest the file, so "ab12cd"
      // under root R gives `R/.build-id/ab/12cd.debug`; shorter ids cannot form that path.
      if (debug || id.size() < 3) break;
      debug = matching(root + "/.build-id/" + id.substr(0, 2) + "/" + id.substr(2) + ".debug", id);
    }
    if (!debug && (*own)->debugLink()) {
      const auto& link = *(*own)->debugLink();
      const std::string dir = std::filesystem::path(image.path).parent_path().string();
      std::vector<std::string> candidates = {dir + "/" + link.name, dir + "/.debug/" + link.name};
      // The image's directory is repeated under each root: root "/usr/lib/debug" and directory
      // "/usr/lib" give "/usr/lib/debug/usr/lib/<name>".
      for (const auto& root : debugRoots_) candidates.push_back(root + dir + "/" + link.name);
      for (const auto& candidate : candidates) {
        if (candidate == image.path) continue;
        // With a build-id the candidate must carry the same one; without it, the CRC-32 recorded
        // in the debug link must match the candidate's whole contents.
        if (!id.empty()) {
          debug = matching(candidate, id);
        } else if (fileCrc(candidate) == link.crc) {
          auto file = ElfSymbolFile::read(candidate);
          if (file) debug = *file;
        }
        if (debug) break;
      }
    }
    // A debug file without any symbols is dropped, so the image's own table stays in use.
    if (debug && debug->symbolCount() > 0) loaded.symbols = debug;
  }
  slot = std::move(loaded);
  return &*slot;
}

std::optional<ElfSymbolizer::Symbol> ElfSymbolizer::lookup(const Image& image,
                                                           std::uintptr_t address) {
  const Loaded* loaded = load(image);
  if (loaded == nullptr || address < image.base) return std::nullopt;
  // The image's base is its first loaded byte; the file places that byte at baseVirtualAddress.
  const std::uint64_t bias = image.base - loaded->image->baseVirtualAddress();
  const auto match = loaded->symbols->lookup(address - bias);
  if (!match) return std::nullopt;
  return Symbol{std::string(match->name), static_cast<std::uintptr_t>(match->start + bias)};
}

}  // namespace tw
