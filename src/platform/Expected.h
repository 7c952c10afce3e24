#pragma once

#include "platform/Error.h"

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace folivo {

// Either a value of T or an Error (what std::expected<T, Error> will be).
//
//   Expected<Book> load(...);           return book;  or  return Error{...};
//   if (auto r = load(...)) use(*r); else log(r.error());
//
// value()/operator* on an error, or error() on a value, is a programming
// fault (asserted in debug builds).
template <typename T> class [[nodiscard]] Expected
{
    static_assert(!std::is_same_v<std::remove_cv_t<T>, Error>, "Expected<Error> is ambiguous");

public:
    Expected(const T &value)
        : m_data(std::in_place_index<0>, value)
    {
    }
    Expected(T &&value)
        : m_data(std::in_place_index<0>, std::move(value))
    {
    }
    Expected(const Error &error)
        : m_data(std::in_place_index<1>, error)
    {
    }
    Expected(Error &&error)
        : m_data(std::in_place_index<1>, std::move(error))
    {
    }

    bool hasValue() const { return m_data.index() == 0; }
    explicit operator bool() const { return hasValue(); }

    T &value() &
    {
        Q_ASSERT(hasValue());
        return std::get<0>(m_data);
    }
    const T &value() const &
    {
        Q_ASSERT(hasValue());
        return std::get<0>(m_data);
    }
    T &&value() &&
    {
        Q_ASSERT(hasValue());
        return std::get<0>(std::move(m_data));
    }
    T &operator*() & { return value(); }
    const T &operator*() const & { return value(); }
    T &&operator*() && { return std::move(*this).value(); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }

    template <typename U> T valueOr(U &&fallback) const &
    {
        return hasValue() ? std::get<0>(m_data) : T(std::forward<U>(fallback));
    }

    const Error &error() const
    {
        Q_ASSERT(!hasValue());
        return std::get<1>(m_data);
    }

private:
    std::variant<T, Error> m_data;
};

// Success without a value, or an Error.
template <> class [[nodiscard]] Expected<void>
{
public:
    Expected() = default;
    Expected(const Error &error)
        : m_error(error)
    {
    }
    Expected(Error &&error)
        : m_error(std::move(error))
    {
    }

    bool hasValue() const { return !m_error.has_value(); }
    explicit operator bool() const { return hasValue(); }
    const Error &error() const
    {
        Q_ASSERT(m_error.has_value());
        return *m_error;
    }

private:
    std::optional<Error> m_error;
};

} // namespace folivo
