#pragma once
// A visitor made of lambdas, one per variant alternative.

namespace tidelark::ui {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace tidelark::ui
