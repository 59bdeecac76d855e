// SPDX-License-Identifier: MIT
// Result<T>: the interface of std::expected<T, Error>, written out because clang cannot
// compile libstdc++ 12's <expected>. Keep it a strict subset of std::expected so the
// type can become an alias later.
//
// TRY and CO_TRY use GNU statement expressions; both g++ and clang accept them and we
// build for nothing else.
#pragma once

#include "base/error.h"
#include "base/panic.h"

#include <type_traits>
#include <utility>
#include <variant>

namespace velmarin {

// Carries either a value or an Error out of a function. A failure starts as an unexpected, often
// made by fail(), and converts implicitly to a Result of whatever type the function returns.
// Result<T> holds value or error in a variant, while Result<void> needs only an optional Error.
// Reading the value of a failed Result panics, so callers test has_value() first or let TRY and
// CO_TRY pass the error on.
template<typename E>
class unexpected {
public:
    constexpr explicit unexpected(E e)
        : m_error(std::move(e))
    {
    }
    constexpr E const& error() const& { return m_error; }
    constexpr E& error() & { return m_error; }
    constexpr E&& error() && { return std::move(m_error); }

private:
    E m_error;
};

template<typename E>
unexpected(E) -> unexpected<E>;

/// Shorthand for `unexpected(Error::message(text))`.
inline unexpected<Error> fail(std::string text) { return unexpected(Error::message(std::move(text))); }
// Keeps the error's chain and typed details. Error's constructor from a string is explicit, so
// fail("text") matches only the overload above.
inline unexpected<Error> fail(Error error) { return unexpected(std::move(error)); }

template<typename T>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = Error;

    // A default Result is a success holding a value-initialised T: Result<int>() holds 0, not an
    // error.
    Result() requires std::is_default_constructible_v<T>
        : m_storage(std::in_place_index<0>)
    {
    }
    // Excluding Result itself leaves copies and moves to their own constructors, and excluding
    // unexpected<Error> keeps a failure from being stored as a value when T could be built from
    // one. U defaults to T so that a braced initialiser also works.
    template<typename U = T>
        requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Result> && !std::is_same_v<std::remove_cvref_t<U>, unexpected<Error>>)
    Result(U&& value)
        : m_storage(std::in_place_index<0>, std::forward<U>(value))
    {
    }
    // Error is constructed explicitly, so a G of std::string is accepted too and becomes a plain
    // message error.
    template<typename G>
    Result(unexpected<G> e)
        : m_storage(std::in_place_index<1>, Error(std::move(e).error()))
    {
    }

    bool has_value() const { return m_storage.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() &
    {
        check();
        return std::get<0>(m_storage);
    }
    T const& value() const&
    {
        check();
        return std::get<0>(m_storage);
    }
    // Returns a reference into this Result, so a caller must move the value out before a temporary
    // Result dies.
    T&& value() &&
    {
        check();
        return std::get<0>(std::move(m_storage));
    }
    // Call only on a failure: on a success std::get throws std::bad_variant_access.
    Error& error() & { return std::get<1>(m_storage); }
    Error const& error() const& { return std::get<1>(m_storage); }
    Error&& error() && { return std::get<1>(std::move(m_storage)); }

    T* operator->() { return &value(); }
    T const* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    T const& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }

    // The fallback argument is evaluated before the call, even when a value is present.
    template<typename U>
    T value_or(U&& fallback) const&
    {
        return has_value() ? std::get<0>(m_storage) : static_cast<T>(std::forward<U>(fallback));
    }
    template<typename U>
    T value_or(U&& fallback) &&
    {
        return has_value() ? std::get<0>(std::move(m_storage)) : static_cast<T>(std::forward<U>(fallback));
    }

private:
    // Runs before std::get so that misuse raises a PanicError carrying the whole error chain as
    // text.
    void check() const
    {
        if (!has_value()) [[unlikely]]
            panic("Result::value() on an error: " + std::get<1>(m_storage).full_text());
    }
    // Accessed by index rather than by type, because with T = Error both alternatives have the
    // same type.
    std::variant<T, Error> m_storage;
};

// A variant cannot hold void, so success is stored here as the absence of an error.
template<>
class [[nodiscard]] Result<void> {
public:
    using value_type = void;
    using error_type = Error;

    // Leaves m_error empty, so "return {};" reports success.
    Result() = default;
    template<typename G>
    Result(unexpected<G> e)
        : m_error(Error(std::move(e).error()))
    {
    }

    bool has_value() const { return !m_error.has_value(); }
    explicit operator bool() const { return has_value(); }
    void value() const
    {
        if (m_error) [[unlikely]]
            panic("Result::value() on an error: " + m_error->full_text());
    }
    // Call only on a failure: dereferencing the empty optional of a success is undefined
    // behaviour.
    Error& error() & { return *m_error; }
    Error const& error() const& { return *m_error; }
    Error&& error() && { return std::move(*m_error); }
    void operator*() const { value(); }

private:
    std::optional<Error> m_error;
};

}

/// Evaluates a Result; on error returns it from the enclosing function, else yields the value.
#define TRY(expression)                                                      \
    ({                                                                       \
        auto&& _velmarin_try = (expression);                                 \
        if (!_velmarin_try.has_value()) [[unlikely]]                         \
            return ::velmarin::unexpected(std::move(_velmarin_try).error()); \
        std::move(_velmarin_try).value();                                    \
    })

/// TRY for coroutines.
#define CO_TRY(expression)                                                      \
    ({                                                                          \
        auto&& _velmarin_try = (expression);                                    \
        if (!_velmarin_try.has_value()) [[unlikely]]                            \
            co_return ::velmarin::unexpected(std::move(_velmarin_try).error()); \
        std::move(_velmarin_try).value();                                       \
    })

/// Evaluates a Result that cannot fail unless the program is wrong; panics otherwise.
#define MUST(expression)                                       \
    ({                                                         \
        auto&& _velmarin_must = (expression);                  \
        if (!_velmarin_must.has_value()) [[unlikely]]          \
            ::velmarin::panic("MUST failed: " #expression ": " \
                + _velmarin_must.error().full_text());         \
        std::move(_velmarin_must).value();                     \
    })
