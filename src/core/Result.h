// A value or the error that explains why there is none.
//
//   noxa::Result<TimeSpec, TimeParseError> r = TimeParser::parse(text, now, calendar);
//   if (!r) return r.error().message();
//   use(*r);
//
// Errors are values: no exceptions cross module boundaries.
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace noxa {

template <typename T, typename E>
class [[nodiscard]] Result final {
    static_assert(!std::is_same_v<T, E>, "value and error types must differ");

public:
    Result(T value) : m_data(std::in_place_index<0>, std::move(value)) {}  // NOLINT
    Result(E error) : m_data(std::in_place_index<1>, std::move(error)) {}  // NOLINT

    [[nodiscard]] bool ok() const { return m_data.index() == 0; }
    explicit operator bool() const { return ok(); }

    [[nodiscard]] const T& value() const& {
        assert(ok());
        return std::get<0>(m_data);
    }
    T& value() & {
        assert(ok());
        return std::get<0>(m_data);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(m_data));
    }
    const T& operator*() const& { return value(); }
    T& operator*() & { return value(); }
    const T* operator->() const { return &value(); }
    T* operator->() { return &value(); }

    [[nodiscard]] const E& error() const {
        assert(!ok());
        return std::get<1>(m_data);
    }

    bool operator==(const Result&) const = default;

private:
    std::variant<T, E> m_data;
};

// A result without a value: success, or the error.
template <typename E>
class [[nodiscard]] Result<void, E> final {
public:
    Result() = default;
    Result(E error) : m_error(std::move(error)) {}  // NOLINT

    [[nodiscard]] bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    [[nodiscard]] const E& error() const {
        assert(!ok());
        return *m_error;
    }

    bool operator==(const Result&) const = default;

private:
    std::optional<E> m_error;
};

template <typename E>
using Status = Result<void, E>;

}  // namespace noxa
