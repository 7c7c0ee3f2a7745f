#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

// The result of an operation that can fail with a reason: a value, or why not. The reason is
// one line of text unless the caller needs more (which step failed, on which file): then E is
// a structure that holds those parts, and the caller words them.
namespace pcmd {

// Why an operation failed; converts to any Result whose reason is text (a structured reason
// is returned as itself):
// return Failure{"DEV missing"};
struct Failure {
    std::string reason;
};

template <typename T, typename E = std::string>
class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) requires std::is_same_v<E, std::string>
        : state_(std::in_place_index<1>, std::move(failure.reason)) {}
    // A structured reason: return FileError{"Cannot open", path, reason};
    Result(E error) requires(!std::is_same_v<E, std::string>)
        : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // The value; asking a failure for its value is a programming error and ends the process.
    T& value() & { return std::get<0>(Checked()); }
    const T& value() const& { return std::get<0>(Checked()); }
    T&& value() && { return std::get<0>(std::move(Checked())); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    // The reason of a failure; an empty one for a value.
    const E& error() const {
        static const E none{};
        return ok() ? none : std::get<1>(state_);
    }

  private:
    std::variant<T, E>& Checked() {
        if (!ok()) {
            std::abort();
        }
        return state_;
    }
    const std::variant<T, E>& Checked() const {
        if (!ok()) {
            std::abort();
        }
        return state_;
    }

    std::variant<T, E> state_;
};

// Success without a value (Status{} or Status::Done()), or a reason.
template <typename E>
class [[nodiscard]] Result<void, E> {
  public:
    Result() = default;
    Result(Failure failure) requires std::is_same_v<E, std::string>
        : reason_(std::move(failure.reason)) {}
    Result(E error) requires(!std::is_same_v<E, std::string>) : reason_(std::move(error)) {}
    static Result Done() { return Result(); }

    bool ok() const { return !reason_.has_value(); }
    explicit operator bool() const { return ok(); }
    const E& error() const {
        static const E none{};
        return reason_ ? *reason_ : none;
    }

  private:
    std::optional<E> reason_;
};

// Done, or why not in words; Result<void, E> when the reason is a structure.
using Status = Result<void>;

}  // namespace pcmd
