#pragma once
// Result<T, E>: the result type of every fallible function, a std::expected marked [[nodiscard]] as a
// type. Each library names it with its own error (StoreResult<T> is Result<T, StoreError>, ...), so a
// call whose result is dropped does not compile in the warnings-as-errors build; a plain std::expected
// is not marked, and GCC says nothing when one is dropped. Where dropping a result is right, the call
// says so with an explicit (void) and the reason beside it.
#include <expected>
#include <utility>

namespace kivo {

template <class T, class E>
class [[nodiscard]] Result : public std::expected<T, E> {
 public:
  using Base = std::expected<T, E>;
  using Base::Base;
  Result(Base b) : Base(std::move(b)) {}  // NOLINT(google-explicit-constructor)
};

// The comparisons std::expected has, taken on its side: the standard's comparison with a plain value
// accepts anything as that value, a result or an unexpected error included, and would otherwise be
// chosen for them. Every side is deduced, so a plain value never converts into a result here.
template <class T1, class E1, class T2, class E2>
bool operator==(const Result<T1, E1>& a, const Result<T2, E2>& b) {
  return static_cast<const std::expected<T1, E1>&>(a) == static_cast<const std::expected<T2, E2>&>(b);
}
template <class T1, class E1, class T2, class E2>
bool operator==(const Result<T1, E1>& a, const std::expected<T2, E2>& b) {
  return static_cast<const std::expected<T1, E1>&>(a) == b;
}
template <class T, class E, class G>
bool operator==(const Result<T, E>& a, const std::unexpected<G>& e) {
  return static_cast<const std::expected<T, E>&>(a) == e;
}

}  // namespace kivo
