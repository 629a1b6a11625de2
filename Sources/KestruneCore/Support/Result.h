/*
 * Functions return either a plain value or unexpected(e), and both convert into a Result. The
 * general form keeps one std::variant whose index records success, while the void form keeps a
 * flag beside an error. Callers test has_value() before reading value() or error(), which assert
 * that the matching side is held.
 */
#pragma once
// A small expected-like result: a value or an error, never both.
#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace kestrune {

template <class E>
struct Unexpected {
    E error;
};

// Decays the argument so the error is held by value: unexpected("no file") gives Unexpected<const
// char*>, which a Result<int, std::string> then converts to its own error type.
template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
    return Unexpected<std::decay_t<E>>{std::forward<E>(error)};
}

template <class T, class E>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    // The alternative is chosen by index, not by type, so T and E may be the same type.
    Result(const T& value) : storage_(std::in_place_index<0>, value) {}
    Result(T&& value) : storage_(std::in_place_index<0>, std::move(value)) {}
    template <class G>
    Result(Unexpected<G> error) : storage_(std::in_place_index<1>, E(std::move(error.error))) {}

    bool has_value() const { return storage_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { assert(has_value()); return std::get<0>(storage_); }
    const T& value() const& { assert(has_value()); return std::get<0>(storage_); }
    T&& value() && { assert(has_value()); return std::get<0>(std::move(storage_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const E& error() const& { assert(!has_value()); return std::get<1>(storage_); }
    E&& error() && { assert(!has_value()); return std::get<1>(std::move(storage_)); }

    template <class U>
    T value_or(U&& fallback) const& {
        return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
    }

    bool operator==(const Result&) const = default;

private:
    std::variant<T, E> storage_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    Result() = default;
    template <class G>
    Result(Unexpected<G> error) : error_(E(std::move(error.error))), failed_(true) {}

    bool has_value() const { return !failed_; }
    explicit operator bool() const { return has_value(); }
    void value() const { assert(has_value()); }
    const E& error() const { assert(failed_); return error_; }

    bool operator==(const Result&) const = default;

private:
    // Stays default-constructed on success, so E needs a default constructor and two successes
    // compare equal.
    E error_{};
    bool failed_ = false;
};

}  // namespace kestrune
