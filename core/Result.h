#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <variant>

// The result of an operation that can fail with a reason: a value, or one line that says why.
namespace pcmd {

// Why an operation failed; converts to any Result: return Failure{"DEV missing"};
struct Failure {
    std::string reason;
};

template <typename T>
class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure.reason)) {}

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

    // The reason of a failure; empty for a value.
    const std::string& error() const {
        static const std::string none;
        return ok() ? none : std::get<1>(state_);
    }

  private:
    std::variant<T, std::string>& Checked() {
        if (!ok()) {
            std::abort();
        }
        return state_;
    }
    const std::variant<T, std::string>& Checked() const {
        if (!ok()) {
            std::abort();
        }
        return state_;
    }

    std::variant<T, std::string> state_;
};

// Success without a value (Status{} or Status::Done()), or a reason.
template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Failure failure) : reason_(std::move(failure.reason)) {}
    static Result Done() { return Result(); }

    bool ok() const { return !reason_.has_value(); }
    explicit operator bool() const { return ok(); }
    const std::string& error() const {
        static const std::string none;
        return reason_ ? *reason_ : none;
    }

  private:
    std::optional<std::string> reason_;
};

using Status = Result<void>;

}  // namespace pcmd
