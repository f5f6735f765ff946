// Number tokens: the grammar, the correctly rounded value of every text
// (checked bit for bit against glibc's strtod in the "C" locale), the powers
// of ten table, the heap buffer of long texts, and the error offsets of a
// whole parse.
#include <gtest/gtest.h>

#include <locale.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

#include "pow10_table.h"

namespace {

constexpr uint64_t kInf = 0x7FF0000000000000ull;
constexpr uint64_t kSign = 0x8000000000000000ull;

uint64_t bits_of(double d) {
    uint64_t b;
    memcpy(&b, &d, sizeof b);
    return b;
}

double double_of(uint64_t b) {
    double d;
    memcpy(&d, &b, sizeof d);
    return d;
}

struct Outcome {
    int code;      // 0 on success, else the stored error
    uint64_t bits; // the payload on success
};

// Parse text as one token from a heap block of exactly its size, so that a
// read past the end shows under AddressSanitizer.
Outcome parse_token(const std::string &text, quarvo_doc_t *doc = nullptr) {
    quarvo_doc_t local{};
    if (!doc) doc = &local;
    std::unique_ptr<char[]> buf(new char[text.size() ? text.size() : 1]);
    memcpy(buf.get(), text.data(), text.size());
    quarvo_node_t node{};
    node.payload.bits = 0x5A5A5A5A5A5A5A5Aull;
    doc->error = 0;
    const bool ok = quarvo_parse_number(doc, &node, buf.get(), buf.get() + text.size());
    EXPECT_EQ(node.tag, uint32_t(QUARVO_NUMBER)) << text;
    if (!ok) {
        EXPECT_NE(doc->error, 0) << text;
        return {doc->error, 0};
    }
    EXPECT_EQ(doc->error, 0) << text;
    return {0, node.payload.bits};
}

std::string show(const std::string &text) {
    std::string s;
    for (unsigned char c : text.substr(0, 120)) {
        if (c >= 0x20 && c < 0x7F) {
            s += char(c);
        } else {
            char esc[8];
            snprintf(esc, sizeof esc, "\\x%02X", c);
            s += esc;
        }
    }
    if (text.size() > 120) s += "... (" + std::to_string(text.size()) + " bytes)";
    return s;
}

/*==============================================================================
 * Exact decimal expansions
 *============================================================================*/

// A non-negative integer in base 10^9, least significant limb first: enough
// to write the exact decimal value of any double or of a midpoint between
// two neighbouring doubles.
struct Decimal {
    std::vector<uint32_t> limbs{0};

    explicit Decimal(uint64_t v) {
        limbs = {uint32_t(v % 1000000000), uint32_t(v / 1000000000 % 1000000000),
                 uint32_t(v / 1000000000000000000ull)};
        trim();
    }
    void trim() {
        while (limbs.size() > 1 && limbs.back() == 0) limbs.pop_back();
    }
    void mul(uint32_t f) {
        uint64_t carry = 0;
        for (uint32_t &l : limbs) {
            uint64_t t = uint64_t(l) * f + carry;
            l = uint32_t(t % 1000000000);
            carry = t / 1000000000;
        }
        while (carry) {
            limbs.push_back(uint32_t(carry % 1000000000));
            carry /= 1000000000;
        }
    }
    void mul_pow(uint32_t base, uint32_t batch, uint32_t batch_value, int n) {
        for (; n >= int(batch); n -= batch) mul(batch_value);
        uint32_t f = 1;
        for (; n > 0; n--) f *= base;
        if (f > 1) mul(f);
    }
    void mul_pow5(int n) { mul_pow(5, 13, 1220703125u, n); }
    void mul_pow2(int n) { mul_pow(2, 31, 0x80000000u, n); }
    std::string str() const {
        std::string s = std::to_string(limbs.back());
        char part[16];
        for (size_t i = limbs.size() - 1; i-- > 0;) {
            snprintf(part, sizeof part, "%09u", limbs[i]);
            s += part;
        }
        return s;
    }
};

// A positive decimal value: digits (no leading zero) x 10^(point - 1), i.e.
// the first digit stands for 10^(point - 1).
struct Digits {
    std::string digits;
    int point;
};

// The exact decimal value of n x 2^k.
Digits exact_decimal(uint64_t n, int k) {
    Decimal d(n);
    if (k >= 0) {
        d.mul_pow2(k);
        std::string s = d.str();
        return {s, int(s.size())};
    }
    d.mul_pow5(-k); // n x 2^k = n x 5^-k / 10^-k
    std::string s = d.str();
    return {s, int(s.size()) + k};
}

// The point half way between the positive finite double of bits b and the
// next one up (2^1024 above the largest).
Digits midpoint_above(uint64_t b) {
    const uint64_t frac = b & 0xFFFFFFFFFFFFFull;
    const int field = int(b >> 52);
    const uint64_t m = field ? frac | (1ull << 52) : frac;
    const int e = field ? field - 1075 : -1074;
    return exact_decimal(2 * m + 1, e - 1);
}

// digits with 1 added in the last place (may grow by a digit).
Digits increment_last(Digits d) {
    int i = int(d.digits.size()) - 1;
    while (i >= 0 && d.digits[i] == '9') d.digits[i--] = '0';
    if (i < 0) {
        d.digits.insert(d.digits.begin(), '1');
        d.point++;
    } else {
        d.digits[i]++;
    }
    return d;
}

// digits with 1 taken from the last place (10^k becomes 99...9).
Digits decrement_last(Digits d) {
    int i = int(d.digits.size()) - 1;
    while (d.digits[i] == '0') d.digits[i--] = '9';
    d.digits[i]--;
    if (d.digits[0] == '0') {
        d.digits.erase(d.digits.begin());
        d.point--;
    }
    return d;
}

/*==============================================================================
 * Number texts
 *============================================================================*/

// splitmix64: a small, fixed generator so that every run tests the same texts.
struct Rng {
    uint64_t s;
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int range(int lo, int hi) { return lo + int(next() % uint64_t(hi - lo + 1)); }
    bool coin() { return next() & 1; }
};

std::string random_digits(Rng &r, int n) {
    std::string s(n, '0');
    for (char &c : s) c = char('0' + r.next() % 10);
    s[0] = char('1' + r.next() % 9);
    return s;
}

std::string exponent_text(Rng &r, long long x) {
    std::string s = r.coin() ? "e" : "E";
    if (x < 0) {
        s += '-';
        x = -x;
    } else if (r.range(0, 3) == 0) {
        s += '+';
    }
    if (r.range(0, 15) == 0) s += std::string(r.range(1, 4), '0');
    return s + std::to_string(x);
}

// A JSON number text for d in one of several shapes: scientific, integer
// digits with an exponent, plain with a decimal point, or a point placed
// anywhere with the exponent adjusted.
std::string format_digits(Rng &r, const Digits &d, bool negative) {
    const std::string &s = d.digits;
    const int n = int(s.size());
    const int sci = d.point - 1; // exponent of the first digit
    std::string out = negative ? "-" : "";
    switch (r.range(0, 3)) {
    case 0:
        out += s.substr(0, 1);
        if (n > 1) out += "." + s.substr(1);
        return out + exponent_text(r, sci);
    case 1:
        return out + s + exponent_text(r, sci - (n - 1));
    case 2:
        if (sci > -40 && sci < 40) {
            if (sci >= n - 1) return out + s + std::string(sci - (n - 1), '0');
            if (sci >= 0) return out + s.substr(0, sci + 1) + "." + s.substr(sci + 1);
            return out + "0." + std::string(-sci - 1, '0') + s;
        }
        [[fallthrough]];
    default: {
        const int cut = r.range(1, n);
        out += s.substr(0, cut);
        if (cut < n) out += "." + s.substr(cut);
        return out + exponent_text(r, sci - (cut - 1));
    }
    }
}

// A finite positive double drawn over every binade, subnormals included.
uint64_t random_finite_bits(Rng &r) {
    for (;;) {
        uint64_t b = r.next() & 0x7FFFFFFFFFFFFFFFull;
        if (b < kInf && b != 0) return b;
    }
}

std::string printed(double v, int precision) {
    char buf[64];
    snprintf(buf, sizeof buf, "%.*e", precision, v);
    return buf;
}

// Texts a little under, at and a little over the midpoint above b: the
// exact expansion, and its prefixes of 16 to 25 digits (below) with one
// added in the last place (above).
void near_midpoint(Rng &r, uint64_t b, std::vector<std::string> &out, bool long_forms) {
    const Digits mid = midpoint_above(b);
    const bool neg = r.coin();
    const int n = int(mid.digits.size());
    const size_t last_nonzero = mid.digits.find_last_not_of('0');
    for (int k = 0; k < 3; k++) {
        const int len = r.range(16, 25);
        if (len > int(last_nonzero)) continue; // the prefix would equal the midpoint
        Digits below{mid.digits.substr(0, len), mid.point};
        out.push_back(format_digits(r, below, neg));
        out.push_back(format_digits(r, increment_last(below), neg));
    }
    if (long_forms || n <= 40) {
        out.push_back(format_digits(r, mid, neg));
        out.push_back(format_digits(r, Digits{mid.digits + "000001", mid.point}, neg));
        out.push_back(format_digits(r, decrement_last(mid), neg));
    }
}

// Append cases of every family until out holds at least count texts.
void make_cases(size_t count, std::vector<std::string> &out) {
    Rng r{0x5155415256304E55ull};
    while (out.size() < count) {
        const int family = r.range(0, 99);
        const bool neg = r.coin();
        if (family < 25) {
            // Short decimals as data files hold them.
            Digits d{random_digits(r, r.range(1, 9)), r.range(-8, 10)};
            out.push_back(format_digits(r, d, neg));
        } else if (family < 55) {
            // 15 to 25 significant digits over the whole exponent range.
            Digits d{random_digits(r, r.range(15, 25)), r.range(-345, 312)};
            out.push_back(format_digits(r, d, neg));
        } else if (family < 67) {
            // Printed doubles: shortest-ish and 17-digit round trips.
            const double v = double_of(random_finite_bits(r));
            out.push_back((neg ? "-" : "") + printed(v, r.range(0, 16)));
        } else if (family < 82) {
            near_midpoint(r, random_finite_bits(r), out, false);
        } else if (family < 84) {
            near_midpoint(r, random_finite_bits(r), out, true);
        } else if (family < 90) {
            // Subnormals and the normal/subnormal boundary.
            const uint64_t b = r.coin() ? 1 + r.next() % 0xFFFFFFFFFFFFFull
                                        : 0x000FFFFFFFFFF000ull + r.next() % 0x2000;
            if (r.coin()) {
                out.push_back((neg ? "-" : "") + printed(double_of(b), r.range(0, 18)));
            } else {
                near_midpoint(r, b, out, r.range(0, 7) == 0);
            }
        } else if (family < 93) {
            // The overflow edge: around the largest double and 2^1024.
            const uint64_t b = 0x7FEFFFFFFFFFFFFFull - r.next() % 4;
            if (r.coin()) {
                Digits d{"17976931348623157" + random_digits(r, r.range(1, 20)), 309};
                if (r.coin()) d.digits[16] = '8';
                out.push_back(format_digits(r, d, neg));
            } else {
                near_midpoint(r, b, out, true);
            }
        } else if (family < 96) {
            // Around 600 digits: longer than the stack scratch.
            Digits d{random_digits(r, r.range(500, 620)), r.range(-330, 310)};
            if (r.coin()) {
                const Digits mid = midpoint_above(random_finite_bits(r));
                d = {mid.digits + std::string(r.range(0, 600), '0') + (r.coin() ? "1" : ""),
                     mid.point};
            }
            out.push_back(format_digits(r, d, neg));
        } else if (family < 98) {
            // Long runs of zeros against a large exponent, and exponents
            // written with many digits or leading zeros.
            const int pick = r.range(0, 255);
            const int zeros = pick > 3 ? r.range(1, 3000) : pick ? r.range(9990, 10100)
                                                                 : r.range(99990, 100010);
            const std::string s = random_digits(r, r.range(1, 20));
            const int shift = r.range(-330, 320);
            out.push_back(std::string(neg ? "-" : "") + "0." + std::string(zeros, '0') + s +
                          exponent_text(r, zeros + shift));
            out.push_back(std::string(neg ? "-" : "") + s + std::string(zeros, '0') +
                          exponent_text(r, -zeros + shift));
        } else {
            static const char *const huge[] = {
                "1e99999999999999999999999999", "1e-99999999999999999999999999",
                "0e99999999999999999999999999", "0.000e-9999999999999999999999",
                "1e000000000000000000000000000000000017",
                "123456789012345678901234567890e-00000000000000000000000029",
                "1e18446744073709551616",         "1e-18446744073709551617",
                "1e100000000000000000",           "1e-100000000000000000",
                "98765432109876543210987e-99999999999999999999",
                "98765432109876543210987e+99999999999999999999",
            };
            out.push_back((neg ? "-" : "") + std::string(huge[r.next() % 12]));
        }
        if (r.range(0, 19) == 0) out.back() += r.coin() ? " " : "\r\n\t ";
    }
}

// A million texts by default; QUARVO_NUMBER_CASES asks for another count.
size_t case_count() {
    if (const char *env = getenv("QUARVO_NUMBER_CASES"); env && *env) return strtoull(env, nullptr, 10);
    return 1000000;
}

/*==============================================================================
 * Grammar
 *============================================================================*/

struct GrammarCase {
    const char *text;
    size_t len; // 0: strlen
    int code;
};

TEST(NumberGrammar, RejectsAndAccepts) {
    const GrammarCase cases[] = {
        {"01", 0, 6},       {"-01", 0, 6},       {"00", 0, 6},        {"-", 0, 6},
        {"", 0, 6},         {"1.", 0, 6},        {"2.e3", 0, 6},      {"1e", 0, 6},
        {"1e+", 0, 6},      {"1e-", 0, 6},       {"1E", 0, 6},        {".5", 0, 6},
        {"+1", 0, 6},       {"0x10", 0, 6},      {"1x", 0, 6},        {"Infinity", 0, 6},
        {"NaN", 0, 6},      {"-Infinity", 0, 6}, {"abc", 0, 6},       {"1\v", 0, 6},
        {"1\f", 0, 6},      {"-.5", 0, 6},       {"- 1", 0, 6},       {"1 2", 0, 6},
        {"1.5.2", 0, 6},    {"1e5e5", 0, 6},     {"1e5.5", 0, 6},     {"1e+-5", 0, 6},
        {"1e 5", 0, 6},     {"0.e1", 0, 6},      {"--1", 0, 6},       {"1,", 0, 6},
        {"1\0", 2, 6},      {"\xEF\xBB\xBF" "1", 0, 6},                {"1\xC2\xA0", 0, 6},
        {"12345678901234567890123x", 0, 6},      {"0.00000000000000000000001y", 0, 6},
        {"1e99999999999999999999z", 0, 6},
        // Bytes just past '9' and before '0' inside an eight-byte run.
        {"1234567:", 0, 6}, {"0.1234567;", 0, 6}, {"1.234?56789", 0, 6},
        {"9876543210/", 0, 6}, {"0.00000000000000000001234567>", 0, 6},
        {"0", 0, 0},        {"-0", 0, 0},        {"7", 0, 0},         {"-0.0e10", 0, 0},
        {"10", 0, 0},       {"1E5", 0, 0},       {"1e+5", 0, 0},      {"1e-5", 0, 0},
        {"0.5", 0, 0},      {"123.456e-7", 0, 0}, {"1 ", 0, 0},       {"1\t", 0, 0},
        {"1\n", 0, 0},      {"1\r", 0, 0},       {"1 \t\n\r  ", 0, 0}, {"0e0", 0, 0},
    };
    for (const GrammarCase &c : cases) {
        const std::string text(c.text, c.len ? c.len : strlen(c.text));
        EXPECT_EQ(parse_token(text).code, c.code) << show(text);
    }
}

TEST(NumberGrammar, RangeEndsTheNumber) {
    // The token may stop in the middle of a digit run: only [start, end)
    // counts, whatever follows in memory.
    const char buf[] = "1234e56";
    quarvo_doc_t doc{};
    quarvo_node_t node{};
    ASSERT_TRUE(quarvo_parse_number(&doc, &node, buf, buf + 2));
    EXPECT_EQ(node.payload.num, 12.0);
    ASSERT_TRUE(quarvo_parse_number(&doc, &node, buf, buf + 6));
    EXPECT_EQ(node.payload.num, 1234e5);
    EXPECT_FALSE(quarvo_parse_number(&doc, &node, buf, buf + 5)); // "1234e"
    EXPECT_EQ(doc.error, QUARVO_ERR_INVALID_NUMBER);
}

/*==============================================================================
 * Values
 *============================================================================*/

struct ValueCase {
    std::string text;
    uint64_t bits;
};

TEST(NumberValue, EdgeValuesBitForBit) {
    const std::string zeros99996(99996, '0');
    const ValueCase cases[] = {
        {"0", 0},
        {"-0", kSign},
        {"-0.0e10", kSign},
        {"0.000", 0},
        {"0.3", 0x3FD3333333333333},
        {"3.14159", 0x400921F9F01B866E},
        {"0.1", 0x3FB999999999999A},
        {"1e-7", 0x3E7AD7F29ABCAF48},
        {"-65.613616999999977", 0xC0506745803CD140},
        // Exact ties between neighbouring doubles go to the even one.
        {"9007199254740993", 0x4340000000000000},
        {"9007199254740992", 0x4340000000000000},
        {"9007199254740995", 0x4340000000000002},
        {"4503599627370496.5", 0x4330000000000000},
        {"4503599627370497.5", 0x4330000000000002},
        {"1.00000000000000011102230246251565404236316680908203125", 0x3FF0000000000000},
        {"1.00000000000000011102230246251565404236316680908203126", 0x3FF0000000000001},
        {"1e22", 0x4480F0CF064DD592},
        {"1e23", 0x44B52D02C7E14AF6},
        {"1e15", 0x430C6BF526340000},
        {"7.2057594037927933e16", 0x4370000000000000},
        // Overflow.
        {"1e400", kInf},
        {"1e99999", kInf},
        {"-1e400", kInf | kSign},
        {"1e309", kInf},
        {"1.8e308", kInf},
        {"1.7976931348623157e308", 0x7FEFFFFFFFFFFFFF},
        {"1.7976931348623158079e308", 0x7FEFFFFFFFFFFFFF},
        {"1.7976931348623158080e308", kInf},
        {"1" + std::string(600, '0'), kInf},
        {"1e99999999999999999999999", kInf},
        // Underflow and subnormals.
        {"1e-400", 0},
        {"1e-99999", 0},
        {"-1e-400", kSign},
        {"4.9e-324", 0x1},
        {"2.4703282292062328e-324", 0x1},
        {"2.4703282292062327e-324", 0},
        {"2.2250738585072011e-308", 0x000FFFFFFFFFFFFF},
        {"2.2250738585072014e-308", 0x0010000000000000},
        {"-1e-99999999999999999999999", kSign},
        {"12345678901234567890123e-99999999999999999999", 0},
        {"-12345678901234567890123e99999999999999999999", kInf | kSign},
        {"0.1234567890123456789012e-99999999999999999999", 0},
        // More than 19 digits.
        {"12345678901234567890", 0x43E56A95319D63E1},
        {"1" + std::string(400, '0') + "e-400", 0x3FF0000000000000},
        // Long exponents: leading zeros are free, and a long exponent may
        // cancel a long run of zeros.
        {"1e0000000005", 0x40F86A0000000000},
        {"0." + zeros99996 + "1e100000", 0x408F400000000000},
        {"0." + zeros99996 + "1e-100000", 0},
        {"0." + zeros99996 + "1e99999999999999999999", kInf},
    };
    for (const ValueCase &c : cases) {
        const Outcome got = parse_token(c.text);
        EXPECT_EQ(got.code, 0) << show(c.text);
        EXPECT_EQ(got.bits, c.bits) << show(c.text) << std::hex << " got 0x" << got.bits
                                    << " want 0x" << c.bits;
    }
}

TEST(NumberValue, LargestDoubleAndTwoToThe1024) {
    // Half way between the largest double and 2^1024 rounds up (to even),
    // so overflows; a hair below it stays finite.
    const Digits mid = midpoint_above(0x7FEFFFFFFFFFFFFFull);
    ASSERT_EQ(mid.point, 309);
    const std::string text = mid.digits + "e" + std::to_string(mid.point - int(mid.digits.size()));
    EXPECT_EQ(parse_token(text).bits, kInf) << text;
    const Digits below = decrement_last(mid);
    const std::string text_below =
        below.digits + "e" + std::to_string(below.point - int(below.digits.size()));
    EXPECT_EQ(parse_token(text_below).bits, 0x7FEFFFFFFFFFFFFFull) << text_below;
}

TEST(NumberValue, MatchesStrtodOnAMillionTexts) {
    locale_t c_locale = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    ASSERT_NE(c_locale, (locale_t)0);
    std::vector<std::string> texts;
    const size_t count = case_count();
    texts.reserve(count + 16);
    make_cases(count, texts);

    size_t mismatches = 0;
    quarvo_doc_t doc{};
    for (const std::string &text : texts) {
        char *stop = nullptr;
        const double want = strtod_l(text.c_str(), &stop, c_locale);
        size_t used = size_t(stop - text.c_str());
        while (used < text.size() && strchr(" \t\r\n", text[used])) used++;
        ASSERT_EQ(used, text.size()) << "the reference stopped early in " << show(text);

        quarvo_node_t node{};
        doc.error = 0;
        const bool ok = quarvo_parse_number(&doc, &node, text.data(), text.data() + text.size());
        if (!ok || node.payload.bits != bits_of(want)) {
            if (++mismatches <= 10) {
                ADD_FAILURE() << show(text) << std::hex << ": got 0x" << node.payload.bits
                              << " (code " << std::dec << doc.error << "), want 0x" << std::hex
                              << bits_of(want);
            }
        }
    }
    freelocale(c_locale);
    EXPECT_EQ(mismatches, 0u) << "of " << texts.size() << " texts";
    EXPECT_GE(texts.size(), count);
}

/*==============================================================================
 * Fast conversion on its own
 *============================================================================*/

TEST(NumberFast, DeclinesOrDecidesCorrectly) {
    double v = -1.0;
    // Dropped digits leave the value open: always declined.
    EXPECT_FALSE(quarvo_fast_double(1234567890123456789ull, 1, true, &v));
    EXPECT_EQ(v, -1.0);
    // Out of the table: decided without a product.
    ASSERT_TRUE(quarvo_fast_double(9999999999999999999ull, -349, false, &v));
    EXPECT_EQ(bits_of(v), 0u);
    ASSERT_TRUE(quarvo_fast_double(1, 343, false, &v));
    EXPECT_EQ(bits_of(v), kInf);
    // A tie met through 10^-1, which no table entry holds exactly: either
    // declined or decided to even, never rounded up.
    if (quarvo_fast_double(45035996273704965ull, -1, false, &v)) {
        EXPECT_EQ(v, 4503599627370496.0);
    }
    // Ties with an exact power of ten are decided, to even.
    ASSERT_TRUE(quarvo_fast_double(9007199254740993ull, 0, false, &v));
    EXPECT_EQ(bits_of(v), 0x4340000000000000u);
}

/*==============================================================================
 * Powers of ten
 *============================================================================*/

TEST(NumberTables, TellingRowsAndExactPowers) {
    struct Row {
        int q;
        uint64_t sig;
        int exp;
    };
    const Row rows[] = {
        {-348, 0xFA8FD5A0081C0288, -1220}, {-1, 0xCCCCCCCCCCCCCCCD, -67},
        {0, 0x8000000000000000, -63},      {1, 0xA000000000000000, -60},
        {22, 0x878678326EAC9000, 10},      {23, 0xA968163F0A57B400, 13},
        {342, 0x892179BE91D43A44, 1073},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(quarvo_pow10_sig[r.q + 348], r.sig) << "q=" << r.q;
        EXPECT_EQ(quarvo_pow10_exp[r.q + 348], r.exp) << "q=" << r.q;
    }
    // 10^0 .. 10^27 fit 64 bits: there sig x 2^exp is 10^q exactly and the
    // low word is empty.
    unsigned __int128 p = 1;
    for (int q = 0; q <= 27; q++, p *= 10) {
        const int e = quarvo_pow10_exp[q - QUARVO_POW10_MIN];
        const unsigned __int128 sig = quarvo_pow10_sig[q - QUARVO_POW10_MIN];
        EXPECT_EQ(e < 0 ? sig : sig << e, e < 0 ? p << -e : p) << "q=" << q;
        EXPECT_EQ(quarvo_pow10_lo[q - QUARVO_POW10_MIN], 0u) << "q=" << q;
    }
    // Every entry is normalised, and the exponent grows with q by
    // log2(10) on average: 3 or 4 per step.
    for (int i = 0; i < QUARVO_POW10_COUNT; i++) {
        EXPECT_GE(quarvo_pow10_sig[i], 0x8000000000000000ull) << i;
        if (i == 0) continue;
        const int step = quarvo_pow10_exp[i] - quarvo_pow10_exp[i - 1];
        EXPECT_TRUE(step == 3 || step == 4) << i << ": " << step;
    }
}

/*==============================================================================
 * Long texts and memory
 *============================================================================*/

TEST(NumberMemory, LongTextsUseOneReleasedHeapBuffer) {
    struct Case {
        std::string text;
        size_t heap_bytes; // 0: the stack serves
        uint64_t bits;
    };
    const Case cases[] = {
        {"1" + std::string(510, '0'), 0, kInf},   // 511 bytes: the stack
        {"1" + std::string(511, '0'), 513, kInf}, // 512 bytes: the heap
        {"1" + std::string(600, '0'), 602, kInf},
        {"-1" + std::string(510, '0'), 0, kInf | kSign}, // the sign is not copied
        {"1." + std::string(600, '2'), 603, 0x3FF38E38E38E38E4},
    };
    for (const Case &c : cases) {
        AllocLog log;
        quarvo_doc_t doc{};
        doc.alloc = log.hooks();
        const Outcome got = parse_token(c.text, &doc);
        EXPECT_EQ(got.code, 0) << show(c.text);
        EXPECT_EQ(got.bits, c.bits) << show(c.text);
        if (c.heap_bytes) {
            ASSERT_EQ(log.events.size(), 1u) << show(c.text);
            EXPECT_EQ(log.events[0].size, c.heap_bytes) << show(c.text);
        } else {
            EXPECT_TRUE(log.events.empty()) << show(c.text);
        }
        EXPECT_EQ(log.live, 0u) << show(c.text);
    }
}

TEST(NumberMemory, NoHeapMeansCodeOneButBadTextStillSix) {
    AllocLog log;
    log.fail_at = 1;
    quarvo_doc_t doc{};
    doc.alloc = log.hooks();
    EXPECT_EQ(parse_token("1" + std::string(600, '1'), &doc).code, QUARVO_ERR_NOMEM);
    EXPECT_EQ(log.live, 0u);
    // The grammar is settled before any memory is asked for.
    AllocLog untouched;
    untouched.fail_at = 1;
    doc.alloc = untouched.hooks();
    EXPECT_EQ(parse_token("1" + std::string(600, '1') + "x", &doc).code,
              QUARVO_ERR_INVALID_NUMBER);
    EXPECT_TRUE(untouched.events.empty());
}

/*==============================================================================
 * Through a whole parse
 *============================================================================*/

TEST(NumberParse, ErrorsStopAtTheToken) {
    struct Case {
        const char *text;
        int code;
        uint64_t offset;
    };
    const Case cases[] = {
        {"[1,01]", 6, 3},      {"-", 6, 0},           {"[1.]", 6, 1},
        {"{\"a\":-Infinity}", 6, 5}, {"[1\f]", 6, 1},  {"[0, +1]", 6, 4},
        {"\xEF\xBB\xBF" "1", 6, 0},  {"[1e5x ,2]", 6, 1}, {"  2.e3", 6, 2},
        {"[-01.5]", 6, 1},    {"{\"a\":1.5.2}", 6, 5}, {"[7, 2.5e+]", 6, 4},
        {"[012345]", 6, 1},   {"{\"a\":12a45}", 6, 5}, {"[1234 5]", 9, 6},
        {"[1,-00.25]", 6, 3}, {"[0.5,1.2.5]", 6, 5}, {"[1-2]", 6, 1},
        {"[00.5]", 6, 1},     {"[-1.5-]", 6, 1},     {"[2.5,--1]", 6, 5},
        {"[0.5,12.3.4]", 6, 5},
    };
    // Each also 40 bytes into the input and 64 from its end, where the
    // builder reads a number that ends its range from the 32 bytes ending
    // with it.
    const std::string before(40, ' '), after(64, ' ');
    for (const Case &c : cases) {
        for (const bool deep : {false, true}) {
            const std::string text = deep ? before + c.text + after : std::string(c.text);
            DocPtr d = parse(text);
            ASSERT_TRUE(d);
            EXPECT_FALSE(d->valid) << show(text);
            EXPECT_EQ(d->error, c.code) << show(text);
            EXPECT_EQ(d->error_offset, c.offset + (deep ? before.size() : 0)) << show(text);
        }
    }
}

TEST(NumberParse, ValuesLandInNodes) {
    DocPtr d = parse("[0.3 , -0,1e400,\n 9007199254740993\t, 4.9e-324]  ");
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->valid) << quarvo_error_string(d->error);
    const uint64_t want[] = {0x3FD3333333333333, kSign, kInf, 0x4340000000000000, 0x1};
    ASSERT_EQ(quarvo_size(d->root), 5u);
    for (uint32_t k = 0; k < 5; k++) {
        const quarvo_value_t v = quarvo_arr_get(d->root, k);
        EXPECT_EQ(quarvo_type(v), QUARVO_NUMBER) << k;
        EXPECT_EQ(bits_of(quarvo_get_num(v)), want[k]) << k;
    }
}

// The plain numbers the tests below parse: edge cases, then random_count
// random decimals of every length.
std::vector<std::string> plain_number_texts(int random_count) {
    std::vector<std::string> texts = {"9013105.0", "819745.00", "1071063.5", "43381431557364.50",
                                      "6312333823996.000", "76172427441187.75", "0.0088981180", "0.5",
                                      "-12.25", "9007199254740991.5", "0.0000000000000001",
                                      "0.000000000000000", "-0.0000000000000000", "0.25", "-0.000123",
                                      "123.4567890123456789", "1.2345678901234567890", "12345678901234567",
                                      "9999999999999999", "10000000000000000", "1234567890123456789",
                                      "-9999999999999999999", "99999999999999999999", "9007199254740993",
                                      "-9223372036854775809", "0", "-0", "7.00000000000000000001",
                                      "12345678901234567.5", "-123456789012345678.9", "1234567890123456789.5",
                                      "99999999999999999.99", "0.0000000000000000", "-65.613616999999977"};
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int i = 0; i < random_count; i++) {
        const int whole = 1 + int(next() % 16);
        const int fraction = 1 + int(next() % unsigned(19 - std::max(whole, 3)));
        std::string t = next() % 2 ? "-" : "";
        t += char('1' + next() % 9);
        for (int k = 1; k < whole; k++) t += char('0' + next() % 10);
        t += '.';
        for (int k = 0; k < fraction; k++) t += char('0' + next() % 10);
        texts.push_back(t);
    }
    /* Doubles printed with 15 to 17 significant digits, as coordinates are:
     * such a decimal lies so near a double that the fast product is often
     * in doubt. */
    for (int i = 0; i < random_count / 4; i++) {
        double x;
        const uint64_t raw = (next() >> 12) | 0x3FF0000000000000ull; /* [1, 2) */
        memcpy(&x, &raw, sizeof x);
        x = (x - 1.0) * 360.0 - 180.0;
        char buf[64];
        snprintf(buf, sizeof buf, "%.*g", 15 + int(next() % 3), x);
        if (strchr(buf, 'e') == nullptr) texts.push_back(buf);
    }
    return texts;
}

// Plain decimals (digits, a point, digits; at most 19 digits) and integers
// of up to 19 digits are finished by the builder itself, not by the number
// routine the tests above check. Random decimals of every length, and some
// whose value is exactly a double (halves, quarters, whole numbers written
// with a fraction) or lies very near one (doubles printed with 15 to 17
// digits), where a fast product is in doubt; integers about the 16- and
// 19-digit edges, and texts just past what the builder takes: as one
// document, each both right before a comma and followed by whitespace (with
// room after the last, so that none is left to the routine for being near
// the end), against strtod bit for bit.
TEST(NumberParse, PlainDecimalsInADocumentMatchStrtod) {
    locale_t c_locale = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    ASSERT_NE(c_locale, (locale_t)0);
    const std::vector<std::string> texts = plain_number_texts(100000);
    /* Each text twice: ending where its token's range does (the comma
     * right after it), and followed by whitespace -- the builder reads the
     * two differently. */
    std::string doc = "[";
    const char *const after[] = {" ,", "\n\t,", "\r\n ,"};
    for (size_t i = 0; i < texts.size(); i++) doc += texts[i] + "," + texts[i] + after[i % 3];
    doc.back() = ']';
    doc += std::string(64, ' ');

    DocPtr d = parse(doc);
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->valid) << quarvo_error_string(d->error);
    quarvo_iter_t it = quarvo_iter_init(d->root);
    size_t mismatches = 0;
    for (const std::string &t : texts) {
        const uint64_t want = bits_of(strtod_l(t.c_str(), nullptr, c_locale));
        for (const char *form : {"filling its range", "before whitespace"}) {
            ASSERT_TRUE(quarvo_iter_next(&it));
            const uint64_t got = bits_of(quarvo_get_num(it.value));
            if (got != want && ++mismatches <= 10) {
                ADD_FAILURE() << t << " (" << form << ")" << std::hex << ": got 0x" << got << ", want 0x" << want;
            }
        }
    }
    freelocale(c_locale);
    EXPECT_EQ(mismatches, 0u) << "of " << 2 * texts.size() << " decimals";
}

// The same numbers, and integers of five to nine digits, as the last value
// of small documents, where the 64 bytes the builder reads from a number's
// start run past the input's end (and the 16 it reads before a number's end
// reach back before the input's start), in several shapes (alone, closing
// an array or an object, before whitespace): against strtod bit for bit.
TEST(NumberParse, PlainNumbersNearTheEndMatchStrtod) {
    locale_t c_locale = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    ASSERT_NE(c_locale, (locale_t)0);
    const char *const shapes[][2] = {{"", ""}, {"[", "]"}, {"{\"k\":", "}\n"}, {"[1,", " \t]"}, {" ", "\r\n"}};
    std::vector<std::string> texts = plain_number_texts(3000);
    for (const char *t : {"10000", "99999", "12345", "-12345", "1234567", "12345678", "98765432", "123456789",
                          "-99999999", "100000000"})
        texts.push_back(t);
    size_t mismatches = 0;
    for (const std::string &t : texts) {
        const uint64_t want = bits_of(strtod_l(t.c_str(), nullptr, c_locale));
        for (const auto &shape : shapes) {
            const std::string doc = std::string(shape[0]) + t + shape[1];
            DocPtr d = parse(doc);
            ASSERT_TRUE(d);
            ASSERT_TRUE(d->valid) << show(doc) << ": " << quarvo_error_string(d->error);
            quarvo_value_t v = d->root;
            if (quarvo_type(v) == QUARVO_ARRAY) v = quarvo_arr_get(v, quarvo_size(v) - 1);
            if (quarvo_type(v) == QUARVO_OBJECT) v = quarvo_obj_get(v, "k", 1);
            ASSERT_EQ(quarvo_type(v), QUARVO_NUMBER) << show(doc);
            const uint64_t got = bits_of(quarvo_get_num(v));
            if (got != want && ++mismatches <= 10) {
                ADD_FAILURE() << show(doc) << std::hex << ": got 0x" << got << ", want 0x" << want;
            }
        }
    }
    freelocale(c_locale);
    EXPECT_EQ(mismatches, 0u);
}

} // namespace
