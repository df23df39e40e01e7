#pragma once
// A move-only callable with no arguments: the unit of work the runtime runs.
// std::function needs copyable targets, and a job owns move-only things (its
// job guard, its channel sender, a prepared audio source).

#include <memory>
#include <type_traits>
#include <utility>

namespace tidelark::runtime {

class Task {
public:
    Task() = default;
    template <class F>
        requires(!std::is_same_v<std::decay_t<F>, Task> && std::is_invocable_v<std::decay_t<F>&>)
    Task(F&& f) : impl_(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(f))) {}

    Task(Task&&) noexcept = default;
    Task& operator=(Task&&) noexcept = default;

    void operator()() { impl_->call(); }
    explicit operator bool() const { return impl_ != nullptr; }
    // Destroys the callable (and everything it owns) now.
    void reset() { impl_.reset(); }

private:
    struct Concept {
        virtual ~Concept() = default;
        virtual void call() = 0;
    };
    template <class F>
    struct Model final : Concept {
        template <class G>
        explicit Model(G&& g) : f(std::forward<G>(g)) {}
        void call() override { f(); }
        F f;
    };
    std::unique_ptr<Concept> impl_;
};

}  // namespace tidelark::runtime
