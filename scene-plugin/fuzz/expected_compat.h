// Stand-in for std::expected and std::unexpected in the fuzzing build only: clang 14
// cannot instantiate libstdc++ 12's <expected> (its special members rely on
// constrained destructors that clang supports from version 16). It offers exactly the
// subset the scene records code uses, with the same meaning.
#pragma once

#include <expected>

#if !defined(__cpp_lib_expected)
#include <cstdlib>
#include <type_traits>
#include <utility>
#include <variant>

namespace std {

template <class E>
class unexpected {
public:
    constexpr explicit unexpected(E error) : error_(std::move(error)) {}
    constexpr E& error() & noexcept { return error_; }
    constexpr const E& error() const& noexcept { return error_; }
    constexpr E&& error() && noexcept { return std::move(error_); }

private:
    E error_;
};

template <class E>
unexpected(E) -> unexpected<E>;

template <class T, class E>
class expected {
    template <class U>
    static constexpr bool is_unexpected = false;
    template <class G>
    static constexpr bool is_unexpected<unexpected<G>> = true;

public:
    using value_type = T;
    using error_type = E;

    constexpr expected() : storage_(std::in_place_index<0>) {}

    template <class U = T>
        requires(!std::is_same_v<std::remove_cvref_t<U>, expected> &&
                 !is_unexpected<std::remove_cvref_t<U>> && std::is_constructible_v<T, U>)
    constexpr expected(U&& value) : storage_(std::in_place_index<0>, std::forward<U>(value)) {}

    template <class G>
    constexpr expected(const unexpected<G>& error) : storage_(std::in_place_index<1>, error.error()) {}
    template <class G>
    constexpr expected(unexpected<G>&& error) : storage_(std::in_place_index<1>, std::move(error).error()) {}

    constexpr bool has_value() const noexcept { return storage_.index() == 0; }
    constexpr explicit operator bool() const noexcept { return has_value(); }

    constexpr T& value() & { return checked(std::get_if<0>(&storage_)); }
    constexpr const T& value() const& { return checked(std::get_if<0>(&storage_)); }
    constexpr T& operator*() & { return value(); }
    constexpr const T& operator*() const& { return value(); }
    constexpr T&& operator*() && { return std::move(value()); }
    constexpr T* operator->() { return &value(); }
    constexpr const T* operator->() const { return &value(); }

    constexpr E& error() & { return checked(std::get_if<1>(&storage_)); }
    constexpr const E& error() const& { return checked(std::get_if<1>(&storage_)); }
    constexpr E&& error() && { return std::move(error()); }

    template <class U>
    constexpr T value_or(U&& fallback) const& {
        return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
    }

private:
    // Reading the wrong side is a bug the fuzzer must see, not undefined behaviour.
    template <class P>
    static constexpr auto& checked(P* pointer) {
        if (pointer == nullptr) {
            std::abort();
        }
        return *pointer;
    }

    std::variant<T, E> storage_;
};

}  // namespace std
#endif
