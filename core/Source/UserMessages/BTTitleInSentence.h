#pragma once
// BTTitleInSentence: a time object's title as a sentence of an alert names it. A title of any
// length (people paste whole paragraphs) is cut after its first kMaxCharacters characters with
// "…", so the alert keeps the width it has for a short title; shorter titles stay as they are.

#include <cstddef>
#include <string>

inline std::string BTTitleInSentence(const std::string& title) {
  constexpr std::size_t kMaxCharacters = 60;
  std::size_t characters = 0;
  for (std::size_t at = 0; at < title.size(); ++at) {
    // A UTF-8 character begins at every byte that is not a continuation byte.
    if ((static_cast<unsigned char>(title[at]) & 0xC0) == 0x80) continue;
    if (characters++ == kMaxCharacters) return title.substr(0, at) + "\u2026";
  }
  return title;
}
