/*
 * The conversion of w x 10^q to the correctly rounded double, shared by the
 * number routine (number.cpp) and the builder's inline path for plain
 * numbers (builder.cpp), so both give one and the same double and neither
 * pays a call for it. Private to core/.
 */
#ifndef QUARVO_NUMBER_CONVERT_H
#define QUARVO_NUMBER_CONVERT_H

#include <string.h>

#include "quarvo_internal.h"

/* The tables of powers of ten (their contents are in pow10_table.inc,
 * compiled in number.cpp). */
#include "pow10_table.h"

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

typedef unsigned __int128 quarvo_u128;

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
            uint64_t b = ((uint64_t)(e + 1022) << 52) + (hi1 >> shift) + (dropped > rbit);
            if (b >= QUARVO_INF_BITS) b = QUARVO_INF_BITS;
            *out = quarvo_bits_to_double(b);
            return true;
        }
    } else if (quarvo_round_product(z1, scale, exact, (quarvo_u128)1 << 63,
                                    (quarvo_u128)1 << 63, &bits)) {
        /* Exact products (ties to even) and subnormal results. */
        *out = quarvo_bits_to_double(bits);
        return true;
    }
    /* Second try: m x floor(t) / 2^64 with the low word. It lies at most 2
     * below m x t / 2^64 (one from the cut product, one from floor(t)). */
    const uint64_t lo = quarvo_pow10_lo[i];
    const uint64_t hi = sig - (lo >> 63);
    const quarvo_u128 z2 = (quarvo_u128)m * hi + (uint64_t)(((quarvo_u128)m * lo) >> 64);
    if (quarvo_round_product(z2, scale, false, 0, 2, &bits)) {
        *out = quarvo_bits_to_double(bits);
        return true;
    }
    return false;
}

/*
 * quarvo_convert for the builder's plain decimals: 1 <= k <= 16 digits after
 * the point, q = -k, w < 10^digits, digits <= 19 the number's count of
 * digits. The way is chosen by that count, which the builder knows as soon
 * as it has classified the token's bytes, not by w, known only at the end of
 * a long chain of arithmetic: documents mix short and long decimals in no
 * order, and a branch on w that goes the wrong way throws away all the work
 * begun since (on canada.json a sixth of the numbers). Up to 15 digits, w <
 * 10^15 < 2^53 is exact, as 10^k is, and the one IEEE division rounds
 * correctly; longer ones take the high-word product, right unless its
 * dropped bits leave doubt. False only in that rare case: the caller then
 * takes quarvo_convert, which decides it.
 */
static inline __attribute__((always_inline)) bool quarvo_convert_decimal(uint64_t w, unsigned k,
                                                                         unsigned digits, double *out) {
    if (digits <= 15) {
        *out = (double)(int64_t)w / quarvo_pow10_pos[k];
        return true;
    }
    /* For w >= 1, 10^-16 <= w x 10^-k < 10^19: always a normal double, so
     * the product is read from its high word alone, as in quarvo_convert.
     * (w = 0, zeros only, leaves all dropped bits zero, which is doubt: it
     * goes to quarvo_convert. w | 1 keeps clz defined.) */
    const int lz = __builtin_clzll(w | 1);
    const uint64_t m = w << lz;
    const unsigned i = (unsigned)(-(int32_t)k - QUARVO_POW10_MIN);
    const quarvo_u128 z1 = (quarvo_u128)m * quarvo_pow10_sig[i];
    const uint64_t hi1 = (uint64_t)(z1 >> 64);
    const unsigned top = (unsigned)(hi1 >> 63);
    const int32_t e = quarvo_pow10_exp[i] - lz + 126 + (int32_t)top;
    const unsigned shift = 10 + top;
    const uint64_t rbit = 1ull << (shift - 1);
    const uint64_t dropped = hi1 & (2 * rbit - 1);
    const uint64_t bits = ((uint64_t)(e + 1022) << 52) + (hi1 >> shift) + (dropped > rbit);
    memcpy(out, &bits, sizeof bits);
    return ((dropped + 1) & (rbit - 1)) > 1;
}

#endif /* QUARVO_NUMBER_CONVERT_H */
