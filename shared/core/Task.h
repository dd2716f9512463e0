#pragma once

// A callable that runs once, posted to a clock. A small one is kept in the
// task itself, without a heap allocation: the in-memory links post one for
// every block they carry. A larger one is kept on the heap.

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace brovik {

class Task {
public:
    static constexpr std::size_t InlineSize = 64;

    Task() = default;
    template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Task>>>
    Task(F&& f) { // NOLINT: converts from any callable, as std::function does
        using Stored = std::decay_t<F>;
        if constexpr (sizeof(Stored) <= InlineSize &&
                      alignof(Stored) <= alignof(std::max_align_t) &&
                      std::is_nothrow_move_constructible_v<Stored>) {
            ::new (static_cast<void*>(storage_)) Stored(std::forward<F>(f));
            ops_ = &InlineOps<Stored>::ops;
        } else {
            ::new (static_cast<void*>(storage_)) Stored*(new Stored(std::forward<F>(f)));
            ops_ = &HeapOps<Stored>::ops;
        }
    }
    Task(Task&& other) noexcept { take(other); }
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            reset();
            take(other);
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { reset(); }

    explicit operator bool() const { return ops_ != nullptr; }
    // Runs the callable; an empty task does nothing.
    void operator()() {
        if (ops_) {
            ops_->invoke(storage_);
        }
    }

private:
    struct Ops {
        void (*invoke)(void* storage);
        // Moves the callable from one storage into another (raw) one and
        // ends it in the first.
        void (*relocate)(void* from, void* to) noexcept;
        void (*destroy)(void* storage) noexcept;
    };

    template <typename F> struct InlineOps {
        static F* get(void* s) { return std::launder(static_cast<F*>(s)); }
        static void invoke(void* s) { (*get(s))(); }
        static void relocate(void* from, void* to) noexcept {
            ::new (to) F(std::move(*get(from)));
            get(from)->~F();
        }
        static void destroy(void* s) noexcept { get(s)->~F(); }
        static constexpr Ops ops{&invoke, &relocate, &destroy};
    };

    template <typename F> struct HeapOps {
        static F* get(void* s) { return *std::launder(static_cast<F**>(s)); }
        static void invoke(void* s) { (*get(s))(); }
        static void relocate(void* from, void* to) noexcept { ::new (to) F*(get(from)); }
        static void destroy(void* s) noexcept { delete get(s); }
        static constexpr Ops ops{&invoke, &relocate, &destroy};
    };

    void take(Task& other) noexcept {
        if (other.ops_) {
            other.ops_->relocate(other.storage_, storage_);
            ops_ = std::exchange(other.ops_, nullptr);
        }
    }
    void reset() noexcept {
        if (ops_) {
            std::exchange(ops_, nullptr)->destroy(storage_);
        }
    }

    alignas(std::max_align_t) unsigned char storage_[InlineSize];
    const Ops* ops_ = nullptr;
};

} // namespace brovik
