#pragma once

#include <charconv>
#include <concepts>
#include <string>
#include <string_view>
#include <utility>

// Where a command writes its text: standard output and error, or a string in tests and in the
// windows. A C++ stream would do, but the first stream a process makes sets up the whole locale
// machinery of the C++ run-time, which costs a command as much as its own work; this writes
// text as it is, in the C locale's digits whatever the user's locale.
namespace pcmd {

class TextOut {
  public:
    TextOut() = default;
    TextOut(const TextOut&) = delete;
    TextOut& operator=(const TextOut&) = delete;
    virtual ~TextOut() = default;

    TextOut& operator<<(std::string_view text) {
        Put(text);
        return *this;
    }
    TextOut& operator<<(const char* text) { return *this << std::string_view(text); }
    TextOut& operator<<(const std::string& text) { return *this << std::string_view(text); }
    // A character, as streams write char, signed char and unsigned char.
    template <typename C>
    requires std::same_as<C, char> || std::same_as<C, signed char> || std::same_as<C, unsigned char>
        TextOut& operator<<(C c) {
        const char one = static_cast<char>(c);
        Put(std::string_view(&one, 1));
        return *this;
    }
    // A whole number in decimal.
    template <std::integral N>
    requires(!std::same_as<N, bool> && !std::same_as<N, char> && !std::same_as<N, signed char> &&
             !std::same_as<N, unsigned char>) TextOut&
    operator<<(N n) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
        Put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
        return *this;
    }

    // A manipulator: << Flush, << EndLine.
    TextOut& operator<<(TextOut& (*manipulator)(TextOut&)) { return manipulator(*this); }

    // Writes on what is held back (a descriptor's buffer); nothing for a string.
    void flush() { WriteHeld(); }
    // Whether everything written so far could be written.
    bool good() const { return AllWritten(); }
    explicit operator bool() const { return good(); }

  protected:
    virtual void Put(std::string_view text) = 0;
    virtual void WriteHeld() {}
    virtual bool AllWritten() const { return true; }
};

// What std::flush and std::endl are to a stream.
inline TextOut& Flush(TextOut& out) {
    out.flush();
    return out;
}
inline TextOut& EndLine(TextOut& out) {
    out << '\n';
    out.flush();
    return out;
}

// Text kept in a string.
class TextString final : public TextOut {
  public:
    const std::string& str() const { return text_; }
    void str(std::string text) { text_ = std::move(text); }

  private:
    void Put(std::string_view text) override { text_ += text; }

    std::string text_;
};

// Standard error as the C library's stderr is: each piece written at once, nothing held back.
// Writes go on after a failure; good() says whether one failed.
class ErrorOut final : public TextOut {
  private:
    void Put(std::string_view text) override;
    bool AllWritten() const override { return !failed_; }

    bool failed_ = false;
};

// The program's standard error.
TextOut& StandardError();

}  // namespace pcmd
