// A call to something the caller keeps alive for as long as the callee runs: two pointers, no
// copy of the callable, none of std::function's managers in the stub.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

namespace sx {

template <typename Signature>
class TCallback;

template <typename R, typename... A>
class TCallback<R(A...)> {
 public:
  TCallback(std::nullptr_t = nullptr) noexcept {}  // NOLINT: as a std::function's empty value
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, TCallback>>>
  TCallback(const F& callable) noexcept  // NOLINT: a lambda converts where the call takes one
      : object_(&callable), call_([](const void* object, A... args) -> R {
          return (*static_cast<const F*>(object))(std::forward<A>(args)...);
        }) {}

  explicit operator bool() const noexcept { return call_ != nullptr; }
  R operator()(A... args) const { return call_(object_, std::forward<A>(args)...); }

 private:
  const void* object_ = nullptr;
  R (*call_)(const void*, A...) = nullptr;
};

}  // namespace sx
