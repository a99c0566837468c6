#pragma once
// One visitor made of several callables, one per alternative of a variant:
// std::visit(core::overloaded{[](const A&) {...}, [](const B&) {...}}, v).

namespace tessalune::core {

template <class... F>
struct overloaded : F... {
  using F::operator()...;
};
template <class... F>
overloaded(F...) -> overloaded<F...>;

}  // namespace tessalune::core
