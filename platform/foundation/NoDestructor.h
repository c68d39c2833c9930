#pragma once
// A holder for an object that lives as long as the process: the object is built in place when the
// holder is, and its destructor never runs. Every object of ours with static storage that is not
// trivially destructible is held this way, so a thread still running while the process ends (a
// network thread verifying a certificate, a timer firing) never meets an object that static
// destructors have already torn down. Work an object must do at the end (flush, save) belongs in
// the application's ordered shut-down, before main returns, not in a destructor.
//
//   std::map<std::string, int>& registry() {
//     static tw::NoDestructor<std::map<std::string, int>> registry;  // built on first use
//     return *registry;
//   }
//   const std::vector<std::string>& names() {
//     static const tw::NoDestructor<std::vector<std::string>> names{"a", "b"};  // braced lists too
//     return *names;
//   }
//
// It is the one way to keep such an object: never a static pointer to (or reference into) an
// object made with new.
//
// The holder owns the object and never gives it up; nothing else deletes it. A holder that is a
// function-local static is built once, on first use, safely from any thread (the language's
// guarded initialisation). At namespace scope it suits only an object that needs no other static
// to be built first. The holder adds no locking: the held object guards itself as it would have.
// Header only.

#include <initializer_list>
#include <new>
#include <type_traits>
#include <utility>

namespace tw {

template <class T>
class NoDestructor {
 public:
  // An aggregate (std::array) is built from its elements.
  template <class... Args>
  explicit NoDestructor(Args&&... args) {
    if constexpr (std::is_aggregate_v<T>) {
      new (storage_) T{std::forward<Args>(args)...};
    } else {
      new (storage_) T(std::forward<Args>(args)...);
    }
  }

  // A braced list of the held container's elements (strings from literals, a map's pairs): it
  // does not pass through the forwarding constructor, whose arguments cannot be braced lists.
  // Taken as a list of T's own value_type, so a list that is not one (a literal for a string)
  // still reaches T's other constructors through the one above.
  template <class U = T>
  requires requires {
    typename U::value_type;
  } && std::is_constructible_v<U, std::initializer_list<typename U::value_type>>
  explicit NoDestructor(std::initializer_list<typename U::value_type> list) {
    new (storage_) T(list);
  }

  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;
  ~NoDestructor() = default;

  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
  const T& get() const { return *std::launder(reinterpret_cast<const T*>(storage_)); }
  T& operator*() { return get(); }
  const T& operator*() const { return get(); }
  T* operator->() { return &get(); }
  const T* operator->() const { return &get(); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

// The holder itself must leave nothing for exit to do.
static_assert(std::is_trivially_destructible_v<NoDestructor<std::pair<int, int>>>);

}  // namespace tw
