#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace qv::db {

// An exact decimal number as Firebird keeps NUMERIC and DECIMAL: units * 10^-scale.
struct Decimal {
    std::int64_t units = 0;
    int scale = 0; // digits after the point, 0 or more

    bool operator==(const Decimal&) const = default;
};

// A date, a time of day or both, in Firebird's own encoding: days since 1858-11-17 and
// ten-thousandths of a second since midnight.
struct Moment {
    enum class Kind { Date, Time, Timestamp };
    Kind kind = Kind::Timestamp;
    std::int32_t days = 0;
    std::uint32_t fraction = 0;

    bool operator==(const Moment&) const = default;
};

// Database text: the bytes exactly as stored, never re-encoded.
struct Text {
    std::string bytes;

    bool operator==(const Text&) const = default;
};

// One typed field value, or null. Conversions follow the reading rules the transfer
// stages rely on: null reads as the empty text or 0, numbers read as text in their
// shortest decimal form, text reads as a number only when it is one.
class Value {
public:
    Value() = default; // null
    static Value integer(std::int64_t v) { return Value(Decimal{v, 0}); }
    static Value decimal(std::int64_t units, int scale) { return Value(Decimal{units, scale}); }
    static Value floating(double v) { return Value(v); }
    static Value text(std::string bytes) { return Value(Text{std::move(bytes)}); }
    static Value moment(Moment m) { return Value(m); }

    bool isNull() const noexcept { return std::holds_alternative<std::monostate>(v_); }
    bool isText() const noexcept { return std::holds_alternative<Text>(v_); }
    bool isNumber() const noexcept { return std::holds_alternative<Decimal>(v_) || std::holds_alternative<double>(v_); }
    const Decimal* asDecimal() const noexcept { return std::get_if<Decimal>(&v_); }
    const double* asFloating() const noexcept { return std::get_if<double>(&v_); }
    const Text* asTextValue() const noexcept { return std::get_if<Text>(&v_); }
    const Moment* asMoment() const noexcept { return std::get_if<Moment>(&v_); }

    // Null gives "". Numbers give their shortest decimal form (12.5, 2, 0.25, -3); a
    // floating value at most 15 significant digits. Dates give YYYY-MM-DD, times
    // HH:MM:SS, timestamps both with a blank between. Text gives its bytes unchanged.
    std::string toText() const;
    // Null gives 0. A decimal or floating value is truncated toward zero. Text must write
    // a whole number in the 64-bit range (blanks around and a sign allowed; no point, no
    // exponent) and reads exactly; anything else, the empty text included, throws
    // FieldError, as does a floating value outside the range.
    std::int64_t toInt() const;
    // Null gives 0. Text must read as a number (blanks around allowed), else FieldError.
    double toDouble() const;

    bool operator==(const Value&) const = default;

private:
    template <typename T>
    explicit Value(T v) : v_(std::move(v)) {}

    std::variant<std::monostate, Decimal, double, Text, Moment> v_;
};

} // namespace qv::db
