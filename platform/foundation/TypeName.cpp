/*
 * Turns a std::type_info into a readable type name with no namespace or class prefixes.
 * demangleCxxName runs the C++ ABI demangler and frees its buffer; withoutQualifiers strips the
 * prefixes; demangledTypeName stores each result per type under one mutex. If demangling fails,
 * the raw mangled name is stripped instead.
 */
#include "platform/foundation/TypeName.h"

#include <cxxabi.h>

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "platform/foundation/NoDestructor.h"

namespace tw {

namespace {

bool isIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// "tw::(anonymous namespace)::Outer<int>::Inner" -> "Inner"; qualifiers inside template
// arguments go too ("Box<tw::Foo>" -> "Box<Foo>").
std::string withoutQualifiers(std::string_view name) {
  static constexpr std::string_view kAnonymous = "(anonymous namespace)";
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Only "::" marks a qualifier; a lone or final ':' is copied as it is.
    if (name[i] != ':' || i + 1 >= name.size() || name[i + 1] != ':') {
      out += name[i];
      continue;
    }
    ++i;
    // "(anonymous namespace)" ends in ')', which the identifier loop below would not remove, so it
    // is cut whole.
    if (out.ends_with(kAnonymous)) {
      out.resize(out.size() - kAnonymous.size());
      continue;
    }
    // For "Outer<int>::" this pops back to the matching '<' (depth 1 to 0), and then the loop
    // removes "Outer".
    if (!out.empty() && out.back() == '>') {
      int depth = 0;
      while (!out.empty()) {
        char c = out.back();
        out.pop_back();
        if (c == '>') ++depth;
        if (c == '<' && --depth == 0) break;
      }
    }
    while (!out.empty() && isIdentifierChar(out.back())) out.pop_back();
  }
  return out;
}

}  // namespace

std::optional<std::string> demangleCxxName(const char* mangled) {
  if (mangled == nullptr) return std::nullopt;
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::optional<std::string> result;
  // A non-zero status means the demangler failed, so the caller falls back to the raw name.
  if (status == 0 && demangled != nullptr) result = std::string(demangled);
  std::free(demangled);
  return result;
}

std::string demangledTypeName(const std::type_info& type) {
  // Never destroyed: static destructors elsewhere may still name classes in their logs.
  static tw::NoDestructor<std::mutex> mutex;
  static tw::NoDestructor<std::unordered_map<std::type_index, std::string>> cache;
  std::lock_guard lock(*mutex);
  auto it = cache->find(type);
  if (it != cache->end()) return it->second;
  const auto demangled = demangleCxxName(type.name());
  std::string name = withoutQualifiers(demangled ? *demangled : std::string(type.name()));
  cache->emplace(type, name);
  return name;
}

}  // namespace tw
