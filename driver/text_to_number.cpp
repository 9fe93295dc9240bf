/*
 * Reads a number from the start of a text and rounds it to a 16-bit integer. TextToNumber skips
 * leading space, then hands what follows an '&' to RadixNumber and anything else to DecimalNumber.
 * Both stop at the first character that does not fit and give 0 when there was no digit, so
 * malformed text yields a number and not an error. RoundToInt16 is the step that can refuse a
 * value, by returning nullopt.
 */
#include "driver/text_to_number.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace zybra::driver {

namespace {

constexpr int kSignificantDigits = 18;
constexpr int kExponentCap = 9999;
constexpr int kHugeExponent = 4933;  // beyond the range of the extended format

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// 10 to the power n by repeated squaring, 0 <= n < kHugeExponent.
long double PowerOfTen(long n) {
    long double result = 1;
    long double square = 10;
    // For n = 5, binary 101, the result takes 10 and then 10^4, which makes 10^5.
    for (; n > 0; n >>= 1) {
        if ((n & 1) != 0) {
            result *= square;
        }
        square *= square;
    }
    return result;
}

std::size_t SkipLeadingSpace(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) {
        ++i;
    }
    return i;
}

int DigitValue(char c) {
    if (IsDigit(c)) {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    // Larger than every radix used here, so it ends the digit loop in RadixNumber.
    return 99;
}

// After the '&': the 16-bit pattern read as a signed number.
long double RadixNumber(std::string_view text) {
    std::size_t i = 0;
    int radix = 8;
    if (i < text.size()) {
        switch (text[i]) {
            case 'H':
            case 'h':
                radix = 16, ++i;
                break;
            case 'O':
            case 'o':
            case 'Q':
            case 'q':
                radix = 8, ++i;
                break;
            case 'B':
            case 'b':
                radix = 2, ++i;
                break;
            default:
                break;  // octal; the character is not consumed
        }
    }
    std::uint32_t value = 0;
    bool overflowed = false;
    for (; i < text.size() && DigitValue(text[i]) < radix; ++i) {
        value = value * static_cast<std::uint32_t>(radix) +
                static_cast<std::uint32_t>(DigitValue(text[i]));
        // The flag makes the result 0 whatever digits follow; the reset keeps `value` small enough
        // for the next multiplication.
        if (value > 0xFFFF) {
            overflowed = true;
            value = 0;
        }
    }
    if (overflowed) {
        return 0;
    }
    // &H7FFF stays 32767, while &HFFFF is 65535 here and comes back as -1.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}

long double DecimalNumber(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The number is the mantissa times 10 to the exponent: "0.05" gives 5 and -2, and "19.97E2"
    // gives 1997 and -2 + 2 = 0.
    std::uint64_t mantissa = 0;
    int significant = 0;
    long exponent = 0;  // decimal exponent of the mantissa's last digit
    bool anyDigit = false;
    bool afterPoint = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && !afterPoint) {
            afterPoint = true;
            continue;
        }
        if (!IsDigit(c)) {
            break;
        }
        anyDigit = true;
        if (mantissa == 0 && c == '0') {
            exponent -= afterPoint ? 1 : 0;  // leading zeros are not significant
            continue;
        }
        // Eighteen digits stay below 10^18 and so fit in 64 bits; further digits after the point
        // are dropped.
        if (significant < kSignificantDigits) {
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
            ++significant;
            exponent -= afterPoint ? 1 : 0;
        } else if (!afterPoint) {
            ++exponent;  // digits past the 18th only scale the value
        }
    }
    if (!anyDigit) {
        return 0;
    }
    if (i < text.size() && (text[i] == 'E' || text[i] == 'e' || text[i] == 'D' || text[i] == 'd')) {
        ++i;
        bool exponentNegative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            exponentNegative = text[i] == '-';
            ++i;
        }
        long written = 0;
        for (; i < text.size() && IsDigit(text[i]); ++i) {
            // Capping at each digit keeps a long written exponent from overflowing `written`.
            written = std::min<long>(written * 10 + (text[i] - '0'), kExponentCap);
        }
        exponent += exponentNegative ? -written : written;
    }
    long double value = 0;
    if (mantissa != 0) {
        // The range is judged by the leading digit, so the count of digits matters as well as the
        // exponent: 1997 with exponent 0 has magnitude 0 + 4 - 1 = 3.
        const long magnitude = exponent + significant - 1;  // decimal exponent of the leading digit
        if (magnitude >= kHugeExponent) {
            // Too large a value becomes the largest finite one, which RoundToInt16 then refuses.
            value = std::numeric_limits<long double>::max();
        } else if (magnitude <= -kHugeExponent) {
            value = 0;
        } else if (exponent >= 0) {
            value = static_cast<long double>(mantissa) * PowerOfTen(exponent);
        } else {
            value = static_cast<long double>(mantissa) / PowerOfTen(-exponent);
        }
    }
    return negative ? -value : value;
}

}  // namespace

long double TextToNumber(std::string_view text) {
    text.remove_prefix(SkipLeadingSpace(text));
    if (!text.empty() && text[0] == '&') {
        return RadixNumber(text.substr(1));
    }
    return DecimalNumber(text);
}

std::optional<std::int16_t> RoundToInt16(long double value) {
    // Has to come before the cast, which is undefined for a value that `long` cannot hold; the
    // negated form also catches NaN, for which both comparisons are false.
    if (!(value > -32769.0L && value < 32768.0L)) {  // far outside, or not a number
        return std::nullopt;
    }
    auto whole = static_cast<long>(value);  // toward zero
    const long double fraction = value - static_cast<long double>(whole);
    const long double half = 0.5L;
    // An exact half goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    if (fraction > half || (fraction == half && (whole & 1) != 0)) {
        ++whole;
    } else if (fraction < -half || (fraction == -half && (whole & 1) != 0)) {
        --whole;
    }
    // Rounding can still leave the range: 32767.5 goes up to 32768 and is refused, while -32768.5
    // becomes -32768 and is accepted.
    if (whole < -32768 || whole > 32767) {
        return std::nullopt;
    }
    return static_cast<std::int16_t>(whole);
}

}  // namespace zybra::driver
