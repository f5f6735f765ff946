/*
 * Number tokens: one pass that checks the JSON number grammar and gathers
 * the leading significant digits and the decimal exponent, then the
 * conversion to the correctly rounded double (IEEE 754, round half to
 * even) -- by one exact floating-point operation, by 128-bit products with
 * a table of powers of ten, or, for the rare texts those cannot decide, by
 * the C++ library's locale-independent conversion.
 */
#include <charconv>
#include <string.h>

#include "quarvo_internal.h"

/*==============================================================================
 * Constants and tables
 *============================================================================*/

/* Decimal digits gathered into w: 10^19 - 1 still fits in 64 bits. */
#define QUARVO_MAX_SIG_DIGITS 19
/* Exponent digits are taken while the exponent is below this; beyond it the
 * value is only "far out of range". It exceeds the digit count of any text
 * (offsets are 32-bit) by so much that a saturated exponent still decides
 * between infinity and zero exactly as the real one would. */
#define QUARVO_EXP_DIGITS_CAP 100000000000000000LL
/* |q| handed to the conversion is clamped here: any w x 10^q of at most 19
 * digits with |q| this large is 0 or infinity (the tables end at +-348). */
#define QUARVO_Q_CLAMP 1000000
/* Stack bytes for the text of a slow conversion, NUL included; longer
 * texts borrow from the document's allocator. */
#define QUARVO_NUMBER_SCRATCH 512
/* Largest w that a double holds exactly: 2^53 - 1. */
#define QUARVO_EXACT_W_MAX 0x1FFFFFFFFFFFFFull
/* Largest q for which 10^q is an exact double (10^22 < 2^53 x 2^22). */
#define QUARVO_EXACT_Q_MAX 22
/* Bits of +infinity; any finite encoding at or above it overflowed. */
#define QUARVO_INF_BITS 0x7FF0000000000000ull

/* 10^0 .. 10^22, each exact in a double. */
static const double quarvo_pow10_pos[QUARVO_EXACT_Q_MAX + 1] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22,
};

/* quarvo_pow10_sig, quarvo_pow10_exp and quarvo_pow10_lo for q = -348..342,
 * with QUARVO_POW10_MIN, QUARVO_POW10_MAX and QUARVO_POW10_EXACT_MAX. */
extern const uint64_t quarvo_pow10_sig[691];
extern const int16_t quarvo_pow10_exp[691];
extern const uint64_t quarvo_pow10_lo[691];
#include "pow10_table.inc"

typedef unsigned __int128 quarvo_u128;

/* Lets a measuring build count which conversion served each number. */
#ifndef QUARVO_NUMBER_PATH
#define QUARVO_NUMBER_PATH(name) ((void)0)
#endif

/*==============================================================================
 * Conversion of w x 10^q
 *============================================================================*/

static inline double quarvo_bits_to_double(uint64_t bits) {
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
}

/*
 * Round a product to a double. The value is X x 2^scale, where X is a real
 * number known to lie in (z - below, z + above) -- or to equal z when exact.
 * z's top bit is bit 126 or 127. The double keeps 53 bits from z's top bit,
 * fewer when it is subnormal; the bits below are dropped. Succeeds only when the interval leaves no doubt about the rounding: it
 * must lie wholly inside one of the two halves of the dropped range, so that
 * X is in the same binade as z and rounds the same way as z.
 */
static inline bool quarvo_round_product(quarvo_u128 z, int32_t scale, bool exact,
                                        quarvo_u128 below, quarvo_u128 above, uint64_t *bits) {
    const uint64_t hi = (uint64_t)(z >> 64);
    const unsigned top = (unsigned)(hi >> 63);
    const int32_t e = scale + 126 + (int32_t)top; /* exponent of two of z's top bit */
    unsigned shift = 10 + top;                    /* of hi: keep 53 bits */
    uint64_t field = 0;                           /* biased exponent - 1, 0 if subnormal */
    if (e >= -1022) {
        field = (uint64_t)(e + 1022);
    } else {
        shift += (unsigned)(-1022 - e); /* subnormal: the unit is 2^-1074 */
        if (shift > 63) return false;   /* about the smallest subnormal or below */
    }
    /* Everything below bit 64 + shift of z is dropped; shift >= 10, so the
     * dropped part is the low word and the low bits of hi. */
    const quarvo_u128 full = (quarvo_u128)(1ull << shift) << 64;
    const quarvo_u128 half = full >> 1;
    const quarvo_u128 rest = ((quarvo_u128)(hi & ((1ull << shift) - 1)) << 64) | (uint64_t)z;
    uint64_t mant = hi >> shift;
    bool up;
    if (exact) {
        up = (rest > half) | ((rest == half) & (bool)(mant & 1));
    } else {
        /* Both tests without branches: which way is a coin toss, whether it
         * is sure hardly ever fails. */
        const bool sure_down = (rest >= below) & (rest + above <= half);
        const bool sure_up = (rest > half + below) & (rest + above <= full);
        if (!(sure_down | sure_up)) return false;
        up = sure_up;
    }
    mant += up;
    /* Adding the mantissa with its leading bit carries into the exponent
     * field, so a mantissa rounded up to 2^53 (or a subnormal rounded up to
     * 2^52) lands on the next binade by itself. */
    uint64_t b = (field << 52) + mant;
    if (b >= QUARVO_INF_BITS) b = QUARVO_INF_BITS;
    *bits = b;
    return true;
}

/* The body of quarvo_fast_double, inlined into the token routine. */
static inline __attribute__((always_inline)) bool quarvo_convert(uint64_t w, int32_t q,
                                                                 bool truncated, double *out) {
    if (truncated) return false; /* the value lies somewhere above w x 10^q */
    if (w == 0) {
        *out = 0.0;
        return true;
    }
    /* Both operands exact: the one IEEE multiplication or division rounds
     * correctly. (Multiplying by a rounded 10^-k would not.) */
    if (w <= QUARVO_EXACT_W_MAX && q >= -QUARVO_EXACT_Q_MAX && q <= QUARVO_EXACT_Q_MAX) {
        QUARVO_NUMBER_PATH(exact);
        const double d = (double)w;
        *out = q >= 0 ? d * quarvo_pow10_pos[q] : d / quarvo_pow10_pos[-q];
        return true;
    }
    /* 1 <= w < 10^19: past the table's ends w x 10^q is below 10^-330,
     * which rounds to zero, or at least 10^343, which overflows. */
    if (q < QUARVO_POW10_MIN) {
        *out = 0.0;
        return true;
    }
    if (q > QUARVO_POW10_MAX) {
        *out = quarvo_bits_to_double(QUARVO_INF_BITS);
        return true;
    }

    /* m = w x 2^lz with its top bit set; 10^q = t x 2^(exp - 64) with t in
     * [2^127, 2^128); so w x 10^q = (m x t / 2^64) x 2^(exp - lz). */
    const int lz = __builtin_clzll(w);
    const uint64_t m = w << lz;
    const unsigned i = (unsigned)(q - QUARVO_POW10_MIN);
    const uint64_t sig = quarvo_pow10_sig[i];
    const int32_t scale = quarvo_pow10_exp[i] - lz;
    uint64_t bits;

    /* First try: m x sig. sig is within 1/2 of t / 2^64, so the product is
     * within m / 2 < 2^63 of m x t / 2^64 -- or exact for small q >= 0. */
    const quarvo_u128 z1 = (quarvo_u128)m * sig;
    const bool exact = q >= 0 && q <= QUARVO_POW10_EXACT_MAX;
    const uint64_t hi1 = (uint64_t)(z1 >> 64);
    const unsigned top = (unsigned)(hi1 >> 63);
    const int32_t e = scale + 126 + (int32_t)top;
    if (!exact && e >= -1022) {
        /* A normal result, decided from the high word alone: the dropped
         * bits of hi1 (10 or 11) are the rounding bit r and below it d.
         * The doubt, under half a unit of hi1, moves hi1 by at most one;
         * unless d is all zeros or all ones that changes neither r nor the
         * kept bits, and r says which way to round. */
        const unsigned shift = 10 + top;
        const uint64_t rbit = 1ull << (shift - 1);
        const uint64_t dropped = hi1 & (2 * rbit - 1);
        if (((dropped + 1) & (rbit - 1)) > 1) {
            QUARVO_NUMBER_PATH(product);
            uint64_t b = ((uint64_t)(e + 1022) << 52) + (hi1 >> shift) + (dropped > rbit);
            if (b >= QUARVO_INF_BITS) b = QUARVO_INF_BITS;
            *out = quarvo_bits_to_double(b);
            return true;
        }
    } else if (quarvo_round_product(z1, scale, exact, (quarvo_u128)1 << 63,
                                    (quarvo_u128)1 << 63, &bits)) {
        /* Exact products (ties to even) and subnormal results. */
        QUARVO_NUMBER_PATH(product);
        *out = quarvo_bits_to_double(bits);
        return true;
    }
    /* Second try: m x floor(t) / 2^64 with the low word. It lies at most 2
     * below m x t / 2^64 (one from the cut product, one from floor(t)). */
    const uint64_t lo = quarvo_pow10_lo[i];
    const uint64_t hi = sig - (lo >> 63);
    const quarvo_u128 z2 = (quarvo_u128)m * hi + (uint64_t)(((quarvo_u128)m * lo) >> 64);
    if (quarvo_round_product(z2, scale, false, 0, 2, &bits)) {
        QUARVO_NUMBER_PATH(product2);
        *out = quarvo_bits_to_double(bits);
        return true;
    }
    return false;
}

bool quarvo_fast_double(uint64_t w, int32_t q, bool truncated, double *out) {
    return quarvo_convert(w, q, truncated, out);
}

/*==============================================================================
 * Slow conversion
 *============================================================================*/

/* Convert the unsigned number text [text, text_end) with the library's
 * correctly rounded, locale-independent conversion. digits and q are the
 * gathered digit count and exponent: they tell overflow from underflow when
 * the conversion reports its result out of range. */
__attribute__((noinline, cold)) static bool quarvo_slow_double(quarvo_doc_t *doc,
                                                               const char *text,
                                                               const char *text_end, int digits,
                                                               int32_t q, double *out) {
    QUARVO_NUMBER_PATH(slow);
    const size_t len = (size_t)(text_end - text);
    char scratch[QUARVO_NUMBER_SCRATCH];
    char *buf = scratch;
    if (len >= QUARVO_NUMBER_SCRATCH) {
        buf = (char *)quarvo_mem_alloc(&doc->alloc, len + 1);
        if (!buf) {
            doc->error = QUARVO_ERR_NOMEM;
            return false;
        }
    }
    memcpy(buf, text, len);
    buf[len] = '\0';
    double value = 0.0;
    const std::from_chars_result r = std::from_chars(buf, buf + len, value);
    if (buf != scratch) quarvo_mem_free(&doc->alloc, buf);
    if (r.ec == std::errc::result_out_of_range) {
        /* The value is left unset: the leading digit's place decides. */
        value = (int64_t)digits + q > 0 ? quarvo_bits_to_double(QUARVO_INF_BITS) : 0.0;
    } else if (r.ec != std::errc() || r.ptr != buf + len) {
        doc->error = QUARVO_ERR_INVALID_NUMBER;
        return false;
    }
    *out = value;
    return true;
}

/*==============================================================================
 * Digits eight at a time
 *
 * A word holds the next eight bytes of the token, the first in its low byte;
 * eight digits are checked and valued together, without a branch per digit.
 *============================================================================*/

/* Each byte 0x30 ('0'); subtracted to get digit values. */
#define QUARVO_ZEROS 0x3030303030303030ull
/* Each byte 0xF0: the high nibble, 3 for every digit. */
#define QUARVO_HIGH_NIBBLES 0xF0F0F0F0F0F0F0F0ull
/* Each byte 6: pushes 0x3A..0x3F out of the 0x3_ nibble. */
#define QUARVO_SIXES 0x0606060606060606ull

static inline bool quarvo_is_digit(unsigned char c) { return (unsigned char)(c - '0') < 10; }

/* Whether all eight bytes of the word are digits: each high nibble is 3,
 * and adding 6 keeps it 3 (so the low nibble is at most 9). */
static inline bool quarvo_eight_digits(uint64_t x) {
    return (((x & QUARVO_HIGH_NIBBLES) ^ QUARVO_ZEROS) |
            (((x + QUARVO_SIXES) & QUARVO_HIGH_NIBBLES) ^ QUARVO_ZEROS)) == 0;
}

/* The value of a word of eight digits, the first the most significant:
 * adjacent digits are paired, then pairs and quads combined by
 * multiplication. */
static inline uint64_t quarvo_eight_digits_value(uint64_t x) {
    x -= QUARVO_ZEROS;
    x = x * 10 + (x >> 8); /* 2-digit values in bytes 0, 2, 4, 6 */
    return (((x & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
            (((x >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >> 32;
}

/* Append to *w the digits at p, at most room of them; returns how many.
 * Whole words of eight digits first, then byte by byte: the loop exits are
 * branches the processor predicts and runs ahead of, where counting the
 * digits of a word would chain each load to the one before. */
static inline int quarvo_take_digits(const unsigned char *p, const unsigned char *end, int room,
                                     uint64_t *w) {
    const unsigned char *const first = p;
    uint64_t v = *w;
    while (room >= 8 && end - p >= 8) {
        uint64_t x;
        memcpy(&x, p, 8);
        if (!quarvo_eight_digits(x)) break;
        v = v * 100000000 + quarvo_eight_digits_value(x);
        p += 8;
        room -= 8;
    }
    const unsigned char *const stop = end - p > room ? p + room : end;
    while (p < stop && quarvo_is_digit(*p)) v = 10 * v + (uint64_t)(*p++ - '0');
    *w = v;
    return (int)(p - first);
}

/*==============================================================================
 * The token
 *============================================================================*/

static inline bool quarvo_is_number_ws(unsigned char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

bool quarvo_parse_number(quarvo_doc_t *doc, quarvo_node_t *node, const char *start,
                         const char *end) {
    node->tag = QUARVO_NUMBER;
    const unsigned char *const s = (const unsigned char *)start;
    const unsigned char *const e = (const unsigned char *)end;
    const unsigned char *p = s;
    bool negative = false;
    if (p < e && *p == '-') {
        negative = true;
        p++;
    }
    const unsigned char *const text = p; /* the number without its sign */
    if (p == e) goto invalid;

    {
        uint64_t w = 0;
        int digits = 0;  /* digits taken into w, 0..19 */
        int64_t q = 0;   /* w x 10^q is the value, up to dropped digits */
        bool truncated = false;

        /* Integer part: 0 alone, or 1-9 followed by digits. */
        if (*p == '0') {
            p++;
            if (p < e && quarvo_is_digit(*p)) goto invalid;
        } else if (quarvo_is_digit(*p)) {
            digits = quarvo_take_digits(p, e, QUARVO_MAX_SIG_DIGITS, &w);
            p += digits;
            if (p < e && quarvo_is_digit(*p)) {
                /* Past 19 digits each one still scales the value. */
                const unsigned char *const more = p;
                while (p < e && quarvo_is_digit(*p)) p++;
                q = p - more;
                truncated = true;
            }
        } else {
            goto invalid;
        }

        /* Fraction: '.' and at least one digit. Zeros before the first
         * significant digit only move the exponent. */
        if (p < e && *p == '.') {
            p++;
            if (p == e || !quarvo_is_digit(*p)) goto invalid;
            if (w == 0) {
                const unsigned char *const zeros = p;
                while (p < e && *p == '0') p++;
                q -= p - zeros;
            }
            const int taken = quarvo_take_digits(p, e, QUARVO_MAX_SIG_DIGITS - digits, &w);
            p += taken;
            digits += taken;
            q -= taken;
            if (p < e && quarvo_is_digit(*p)) {
                while (p < e && quarvo_is_digit(*p)) p++;
                truncated = true;
            }
        }

        /* Exponent: 'e' or 'E', an optional sign, at least one digit. */
        if (p < e && (*p | 0x20) == 'e') {
            p++;
            bool exp_negative = false;
            if (p < e && (*p == '+' || *p == '-')) exp_negative = *p++ == '-';
            if (p == e || !quarvo_is_digit(*p)) goto invalid;
            int64_t x = 0;
            do {
                if (x < QUARVO_EXP_DIGITS_CAP) x = 10 * x + (*p - '0');
                p++;
            } while (p < e && quarvo_is_digit(*p));
            q += exp_negative ? -x : x;
        }

        /* Only whitespace may follow inside the token. */
        const unsigned char *const number_end = p;
        while (p < e && quarvo_is_number_ws(*p)) p++;
        if (p != e) goto invalid;

        const int32_t q32 = (int32_t)(q < -QUARVO_Q_CLAMP  ? -QUARVO_Q_CLAMP
                                      : q > QUARVO_Q_CLAMP ? QUARVO_Q_CLAMP
                                                           : q);
        double value;
        if (!quarvo_convert(w, q32, truncated, &value) &&
            !quarvo_slow_double(doc, (const char *)text, (const char *)number_end, digits, q32,
                                &value))
            return false;
        node->payload.num = negative ? -value : value;
        return true;
    }

invalid:
    doc->error = QUARVO_ERR_INVALID_NUMBER;
    return false;
}
