#pragma once
// tw::DesktopEntry: what a desktop entry file (an installed application's ".desktop" file) says
// of itself: its shown name, icon, whether menus list it, and the program it runs. Read on request
// from the file; a file that is missing, unreadable or not a desktop entry gives nothing. Plain
// data and functions: any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

struct DesktopEntry {
  std::string name;    // the entry's Name, never empty
  std::string icon;    // the entry's Icon; may be empty
  bool listed = true;  // false for NoDisplay or Hidden entries and for non-applications
  // The entry's Exec and TryExec, their escapes (\s, \\ ...) undone; Exec keeps its quoting.
  std::string exec;
  std::string tryExec;

  // Entries are a few kilobytes; a larger file is not read.
  static constexpr std::uintmax_t kMaxBytes = std::uintmax_t{1024} * 1024;

  // Reads the "[Desktop Entry]" group of `path`; nothing when the file has no Name there. Only a
  // regular file is read, and only up to kMaxBytes; `problem` (when given) says why a file that
  // could not be read was not (and stays untouched for one that was read).
  static std::optional<DesktopEntry> read(const std::string& path, std::string* problem = nullptr);
  // The name to show for an application at `path`: the entry's Name for a desktop entry that
  // has one, else the path's last component.
  static std::string displayName(std::string_view path);

  // The program Exec runs: its first word, unquoted; empty when Exec is empty or its quoting
  // is broken.
  std::string program() const;
};

}  // namespace tw
