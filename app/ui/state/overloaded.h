#pragma once
// A visitor made of lambdas, one per variant alternative.

namespace tidelark::ui {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// C++20 deduces this for an aggregate by itself; clang before 17 (the fuzz
// build's compiler) needs the guide spelled out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace tidelark::ui
