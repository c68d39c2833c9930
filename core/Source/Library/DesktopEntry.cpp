#include "core/Source/Library/DesktopEntry.h"

#include "platform/foundation/Paths.h"

namespace tw {

namespace {
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// A string value's escapes: \s \n \t \r \\ (others stay as written).
std::string unescaped(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out.push_back(value[i]);
      continue;
    }
    switch (const char c = value[++i]) {
      case 's':
        out.push_back(' ');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case '\\':
        out.push_back('\\');
        break;
      default:
        out.push_back('\\');
        out.push_back(c);
    }
  }
  return out;
}

std::string_view lastComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos || path == "/" ? path : path.substr(slash + 1);
}
}  // namespace

std::optional<DesktopEntry> DesktopEntry::read(const std::string& path, std::string* problem) {
  // Another program's file, read while a window waits for it: only a regular file, and only as
  // much as an entry can hold (a FIFO would wait for ever, a device never end).
  auto bytes = paths::readTextFile(path, nullptr, kMaxBytes);
  if (!bytes) {
    if (problem) *problem = bytes.error();
    return std::nullopt;
  }
  DesktopEntry entry;
  bool inGroup = false;
  bool application = true;
  std::string_view rest = *bytes;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    const std::string_view text = trimmed(line);
    if (text.empty() || text.front() == '#') continue;
    if (text.front() == '[') {
      if (inGroup) break;  // only the main group counts
      inGroup = text == "[Desktop Entry]";
      continue;
    }
    if (!inGroup) continue;
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trimmed(text.substr(0, equals));
    const std::string_view value = trimmed(text.substr(equals + 1));
    if (key == "Name")
      entry.name = value;
    else if (key == "Icon")
      entry.icon = value;
    else if (key == "Exec")
      entry.exec = unescaped(value);
    else if (key == "TryExec")
      entry.tryExec = unescaped(value);
    else if (key == "Type")
      application = value == "Application";
    else if ((key == "NoDisplay" || key == "Hidden") && value == "true")
      entry.listed = false;
  }
  if (entry.name.empty()) return std::nullopt;
  if (!application) entry.listed = false;
  return entry;
}

std::string DesktopEntry::displayName(std::string_view path) {
  constexpr std::string_view suffix = ".desktop";
  if (path.size() > suffix.size() && path.substr(path.size() - suffix.size()) == suffix)
    if (auto entry = read(std::string(path))) return entry->name;
  return std::string(lastComponent(path));
}

std::string DesktopEntry::program() const {
  // The command line is read as a shell reads its first word: blanks end it, quotes (single, or
  // double with backslash escapes) and a backslash outside quotes keep what they enclose.
  const std::string& line = exec;
  std::string word;
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\n')) ++i;
  for (; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\n') break;
    if (c == '\\') {
      if (++i == line.size()) return {};
      word.push_back(line[i]);
    } else if (c == '\'' || c == '"') {
      for (++i; i < line.size() && line[i] != c; ++i) {
        if (c == '"' && line[i] == '\\' && i + 1 < line.size() &&
            std::string_view("\"\\`$").find(line[i + 1]) != std::string_view::npos)
          ++i;
        word.push_back(line[i]);
      }
      if (i == line.size()) return {};  // unclosed quote
    } else {
      word.push_back(c);
    }
  }
  return word;
}

}  // namespace tw
