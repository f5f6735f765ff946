/*
 * UTF-8 checking a vector at a time with byte lookups, 16 bytes wide (SSSE3:
 * the SSE2 family's string routine where the CPU has it), 32 bytes wide
 * (AVX2: the string routine, one string's content, and the AVX2 scan) and 64
 * bytes wide (the AVX-512 scan), the whole input in passing. The check itself is
 * written once (utf8_errors.inc) and compiled for each width. Private to
 * core/.
 */
#ifndef QUARVO_UTF8_X86_H
#define QUARVO_UTF8_X86_H

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#include <stdint.h>

#include "kernels.h"

/* Each function is compiled for its width's instructions wherever it is
 * included, and only called from code that runs after the CPU check. */
#define QUARVO_UTF8_AVX2 QUARVO_TARGET_AVX2 __attribute__((always_inline))
#define QUARVO_UTF8_AVX512 QUARVO_TARGET_AVX512 __attribute__((always_inline))
/* 16 bytes wide with SSSE3's byte shuffle: the SSE2 family's string
 * routine, on a CPU that has it. */
#define QUARVO_UTF8_SSSE3 __attribute__((target("ssse3"))) __attribute__((always_inline))

/* Bit flags of what a pair of neighbouring bytes can get wrong. A byte pair
 * is looked up three times, by the high and the low nibble of the first byte
 * and the high nibble of the second; a flag set in all three is an error. */
enum : uint8_t {
    QUARVO_U8_TOO_SHORT = 1 << 0,  /* a lead or ASCII where a continuation must come */
    QUARVO_U8_TOO_LONG = 1 << 1,   /* a continuation after ASCII */
    QUARVO_U8_OVERLONG_3 = 1 << 2, /* 0xE0 then 0x80-0x9F */
    QUARVO_U8_TOO_LARGE = 1 << 3,  /* 0xF4 then 0x90-0xBF, or 0xF5 and up */
    QUARVO_U8_SURROGATE = 1 << 4,  /* 0xED then 0xA0-0xBF */
    QUARVO_U8_OVERLONG_2 = 1 << 5, /* 0xC0, 0xC1 */
    QUARVO_U8_TOO_LARGE_1000 = 1 << 6, /* 0xF5 and up then 0x80-0x8F */
    QUARVO_U8_OVERLONG_4 = 1 << 6, /* 0xF0 then 0x80-0x8F (same bit: same second byte) */
    QUARVO_U8_TWO_CONTS = 1 << 7,  /* a continuation after a continuation */
    QUARVO_U8_CARRY = QUARVO_U8_TOO_SHORT | QUARVO_U8_TOO_LONG | QUARVO_U8_TWO_CONTS,
};

/* The three lookups of the check, one 16-byte row each (the same row in
 * every 128-bit lane of a vector). A byte pair is looked up by the high
 * and the low nibble of the first byte and the high nibble of the second. */
#define Q8_TS QUARVO_U8_TOO_SHORT
#define Q8_TL QUARVO_U8_TOO_LONG
#define Q8_O3 QUARVO_U8_OVERLONG_3
#define Q8_LG QUARVO_U8_TOO_LARGE
#define Q8_SU QUARVO_U8_SURROGATE
#define Q8_O2 QUARVO_U8_OVERLONG_2
#define Q8_L1 QUARVO_U8_TOO_LARGE_1000
#define Q8_O4 QUARVO_U8_OVERLONG_4
#define Q8_TC QUARVO_U8_TWO_CONTS
#define Q8_CA QUARVO_U8_CARRY
alignas(16) static constexpr uint8_t quarvo_utf8_first_high[16] = {
    Q8_TL, Q8_TL, Q8_TL, Q8_TL, Q8_TL, Q8_TL, Q8_TL, Q8_TL, Q8_TC, Q8_TC, Q8_TC, Q8_TC,
    Q8_TS | Q8_O2, Q8_TS, Q8_TS | Q8_O3 | Q8_SU, Q8_TS | Q8_LG | Q8_L1 | Q8_O4};
alignas(16) static constexpr uint8_t quarvo_utf8_first_low[16] = {
    Q8_CA | Q8_O3 | Q8_O2 | Q8_O4, Q8_CA | Q8_O2, Q8_CA, Q8_CA,
    Q8_CA | Q8_LG, Q8_CA | Q8_LG | Q8_L1, Q8_CA | Q8_LG | Q8_L1, Q8_CA | Q8_LG | Q8_L1,
    Q8_CA | Q8_LG | Q8_L1, Q8_CA | Q8_LG | Q8_L1, Q8_CA | Q8_LG | Q8_L1, Q8_CA | Q8_LG | Q8_L1,
    Q8_CA | Q8_LG | Q8_L1, Q8_CA | Q8_LG | Q8_L1 | Q8_SU, Q8_CA | Q8_LG | Q8_L1, Q8_CA | Q8_LG | Q8_L1};
alignas(16) static constexpr uint8_t quarvo_utf8_second_high[16] = {
    Q8_TS, Q8_TS, Q8_TS, Q8_TS, Q8_TS, Q8_TS, Q8_TS, Q8_TS,
    Q8_TL | Q8_O2 | Q8_TC | Q8_O3 | Q8_L1 | Q8_O4, Q8_TL | Q8_O2 | Q8_TC | Q8_O3 | Q8_LG,
    Q8_TL | Q8_O2 | Q8_TC | Q8_SU | Q8_LG, Q8_TL | Q8_O2 | Q8_TC | Q8_SU | Q8_LG,
    Q8_TS, Q8_TS, Q8_TS, Q8_TS};
#undef Q8_TS
#undef Q8_TL
#undef Q8_O3
#undef Q8_LG
#undef Q8_SU
#undef Q8_O2
#undef Q8_L1
#undef Q8_O4
#undef Q8_TC
#undef Q8_CA

/*------------------------------------------------------------------------------
 * The operations the check uses, per width: each takes a vector of its width
 * (`like` only tells the width), so that the one body below resolves them
 * by overloading.
 *----------------------------------------------------------------------------*/

QUARVO_UTF8_SSSE3 static inline __m128i quarvo_u8_and(__m128i a, __m128i b) { return _mm_and_si128(a, b); }
QUARVO_UTF8_SSSE3 static inline __m128i quarvo_u8_or(__m128i a, __m128i b) { return _mm_or_si128(a, b); }
QUARVO_UTF8_SSSE3 static inline __m128i quarvo_u8_xor(__m128i a, __m128i b) { return _mm_xor_si128(a, b); }
QUARVO_UTF8_SSSE3 static inline __m128i quarvo_u8_shift4(__m128i a) { return _mm_srli_epi16(a, 4); }
QUARVO_UTF8_SSSE3 static inline __m128i quarvo_u8_lookup(__m128i table, __m128i index) {
    return _mm_shuffle_epi8(table, index);
}
QUARVO_UTF8_SSSE3 static inline __m128i quarvo_u8_minus(__m128i a, __m128i b) { return _mm_subs_epu8(a, b); }
template <int N>
QUARVO_UTF8_SSSE3 static inline __m128i quarvo_prev_bytes(__m128i in, __m128i prev) {
    return _mm_alignr_epi8(in, prev, 16 - N);
}

QUARVO_UTF8_AVX2 static inline __m256i quarvo_u8_and(__m256i a, __m256i b) { return _mm256_and_si256(a, b); }
QUARVO_UTF8_AVX2 static inline __m256i quarvo_u8_or(__m256i a, __m256i b) { return _mm256_or_si256(a, b); }
QUARVO_UTF8_AVX2 static inline __m256i quarvo_u8_xor(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }
/* every byte's high nibble in its low half, the low half of the next one's
 * high byte above it (hence the AND with 0x0F after) */
QUARVO_UTF8_AVX2 static inline __m256i quarvo_u8_shift4(__m256i a) { return _mm256_srli_epi16(a, 4); }
/* table's byte index[k] for each byte k of index (0 to 15; 0 from 0x80) */
QUARVO_UTF8_AVX2 static inline __m256i quarvo_u8_lookup(__m256i table, __m256i index) {
    return _mm256_shuffle_epi8(table, index);
}
/* a - b for every byte, stopping at 0 */
QUARVO_UTF8_AVX2 static inline __m256i quarvo_u8_minus(__m256i a, __m256i b) { return _mm256_subs_epu8(a, b); }
/* The vector of the bytes N places before those of in, prev's last N bytes
 * first. */
template <int N>
QUARVO_UTF8_AVX2 static inline __m256i quarvo_prev_bytes(__m256i in, __m256i prev) {
    return _mm256_alignr_epi8(in, _mm256_permute2x128_si256(prev, in, 0x21), 16 - N);
}

QUARVO_UTF8_AVX512 static inline __m512i quarvo_u8_and(__m512i a, __m512i b) { return _mm512_and_si512(a, b); }
QUARVO_UTF8_AVX512 static inline __m512i quarvo_u8_or(__m512i a, __m512i b) { return _mm512_or_si512(a, b); }
QUARVO_UTF8_AVX512 static inline __m512i quarvo_u8_xor(__m512i a, __m512i b) { return _mm512_xor_si512(a, b); }
QUARVO_UTF8_AVX512 static inline __m512i quarvo_u8_shift4(__m512i a) { return _mm512_srli_epi16(a, 4); }
QUARVO_UTF8_AVX512 static inline __m512i quarvo_u8_lookup(__m512i table, __m512i index) {
    return _mm512_shuffle_epi8(table, index);
}
QUARVO_UTF8_AVX512 static inline __m512i quarvo_u8_minus(__m512i a, __m512i b) { return _mm512_subs_epu8(a, b); }
/* Only the last 16 bytes of prev are read: each 128-bit lane is preceded
 * by the lane before it (prev's last lane before the first), then shifted. */
template <int N>
QUARVO_UTF8_AVX512 static inline __m512i quarvo_prev_bytes(__m512i in, __m512i prev) {
    return _mm512_alignr_epi8(in, _mm512_alignr_epi64(in, prev, 6), 16 - N);
}

/*------------------------------------------------------------------------------
 * The check's constants: the three lookups (each row repeated in every
 * 128-bit lane), 0x0F, the two amounts taken off the bytes two and three
 * back, and 0x80. A check takes them from one of these.
 *----------------------------------------------------------------------------*/

/* Built where the check uses them: inside a loop that has the registers to
 * spare, the compiler makes them once before it. */
struct quarvo_utf8_built128_t {
    QUARVO_UTF8_SSSE3 static __m128i row(const uint8_t *r) { return _mm_load_si128((const __m128i *)r); }
    QUARVO_UTF8_SSSE3 __m128i first_high() const { return row(quarvo_utf8_first_high); }
    QUARVO_UTF8_SSSE3 __m128i first_low() const { return row(quarvo_utf8_first_low); }
    QUARVO_UTF8_SSSE3 __m128i second_high() const { return row(quarvo_utf8_second_high); }
    QUARVO_UTF8_SSSE3 __m128i nibble() const { return _mm_set1_epi8(0x0F); }
    QUARVO_UTF8_SSSE3 __m128i third() const { return _mm_set1_epi8((char)(0xE0 - 0x80)); }
    QUARVO_UTF8_SSSE3 __m128i fourth() const { return _mm_set1_epi8((char)(0xF0 - 0x80)); }
    QUARVO_UTF8_SSSE3 __m128i top() const { return _mm_set1_epi8((char)0x80); }
};

struct quarvo_utf8_built256_t {
    QUARVO_UTF8_AVX2 static __m256i row(const uint8_t *r) {
        return _mm256_broadcastsi128_si256(_mm_load_si128((const __m128i *)r));
    }
    QUARVO_UTF8_AVX2 __m256i first_high() const { return row(quarvo_utf8_first_high); }
    QUARVO_UTF8_AVX2 __m256i first_low() const { return row(quarvo_utf8_first_low); }
    QUARVO_UTF8_AVX2 __m256i second_high() const { return row(quarvo_utf8_second_high); }
    QUARVO_UTF8_AVX2 __m256i nibble() const { return _mm256_set1_epi8(0x0F); }
    QUARVO_UTF8_AVX2 __m256i third() const { return _mm256_set1_epi8((char)(0xE0 - 0x80)); }
    QUARVO_UTF8_AVX2 __m256i fourth() const { return _mm256_set1_epi8((char)(0xF0 - 0x80)); }
    QUARVO_UTF8_AVX2 __m256i top() const { return _mm256_set1_epi8((char)0x80); }
};

struct quarvo_utf8_built512_t {
    QUARVO_UTF8_AVX512 static __m512i row(const uint8_t *r) {
        return _mm512_broadcast_i32x4(_mm_load_si128((const __m128i *)r));
    }
    QUARVO_UTF8_AVX512 __m512i first_high() const { return row(quarvo_utf8_first_high); }
    QUARVO_UTF8_AVX512 __m512i first_low() const { return row(quarvo_utf8_first_low); }
    QUARVO_UTF8_AVX512 __m512i second_high() const { return row(quarvo_utf8_second_high); }
    QUARVO_UTF8_AVX512 __m512i nibble() const { return _mm512_set1_epi8(0x0F); }
    QUARVO_UTF8_AVX512 __m512i third() const { return _mm512_set1_epi8((char)(0xE0 - 0x80)); }
    QUARVO_UTF8_AVX512 __m512i fourth() const { return _mm512_set1_epi8((char)(0xF0 - 0x80)); }
    QUARVO_UTF8_AVX512 __m512i top() const { return _mm512_set1_epi8((char)0x80); }
};

/* The 32-byte constants laid out in memory, in the order above. */
struct quarvo_utf8_rows256_t {
    alignas(32) uint8_t row[7][32];
};
static constexpr quarvo_utf8_rows256_t quarvo_utf8_make_rows256() {
    quarvo_utf8_rows256_t t = {};
    for (int k = 0; k < 32; k++) {
        t.row[0][k] = quarvo_utf8_first_high[k % 16];
        t.row[1][k] = quarvo_utf8_first_low[k % 16];
        t.row[2][k] = quarvo_utf8_second_high[k % 16];
        t.row[3][k] = 0x0F;
        t.row[4][k] = 0xE0 - 0x80;
        t.row[5][k] = 0xF0 - 0x80;
        t.row[6][k] = 0x80;
    }
    return t;
}
alignas(32) static constexpr quarvo_utf8_rows256_t quarvo_utf8_rows256 = quarvo_utf8_make_rows256();

/* Read from memory at every use, through a pointer the compiler cannot see
 * into: for a check on a rare path of a loop whose registers are all taken
 * (the AVX2 scan's), where the compiler would otherwise rebuild every
 * constant from immediates each time, and spill the rows. A load costs none
 * of the vector ports the loop is short of. */
struct quarvo_utf8_loaded256_t {
    const uint8_t (*rows)[32];

    QUARVO_UTF8_AVX2 quarvo_utf8_loaded256_t() : rows(quarvo_utf8_rows256.row) {
        __asm__("" : "+r"(rows));
    }
    QUARVO_UTF8_AVX2 __m256i at(int k) const { return _mm256_load_si256((const __m256i *)rows[k]); }
    QUARVO_UTF8_AVX2 __m256i first_high() const { return at(0); }
    QUARVO_UTF8_AVX2 __m256i first_low() const { return at(1); }
    QUARVO_UTF8_AVX2 __m256i second_high() const { return at(2); }
    QUARVO_UTF8_AVX2 __m256i nibble() const { return at(3); }
    QUARVO_UTF8_AVX2 __m256i third() const { return at(4); }
    QUARVO_UTF8_AVX2 __m256i fourth() const { return at(5); }
    QUARVO_UTF8_AVX2 __m256i top() const { return at(6); }
};

/*------------------------------------------------------------------------------
 * The check, once per width
 *----------------------------------------------------------------------------*/

#define QUARVO_UTF8_FN QUARVO_UTF8_SSSE3
#define QUARVO_UTF8_VEC __m128i
#define QUARVO_UTF8_BUILT quarvo_utf8_built128_t
#include "utf8_errors.inc"
#undef QUARVO_UTF8_FN
#undef QUARVO_UTF8_VEC
#undef QUARVO_UTF8_BUILT

#define QUARVO_UTF8_FN QUARVO_UTF8_AVX2
#define QUARVO_UTF8_VEC __m256i
#define QUARVO_UTF8_BUILT quarvo_utf8_built256_t
#include "utf8_errors.inc"
#undef QUARVO_UTF8_FN
#undef QUARVO_UTF8_VEC
#undef QUARVO_UTF8_BUILT

#define QUARVO_UTF8_FN QUARVO_UTF8_AVX512
#define QUARVO_UTF8_VEC __m512i
#define QUARVO_UTF8_BUILT quarvo_utf8_built512_t
#include "utf8_errors.inc"
#undef QUARVO_UTF8_FN
#undef QUARVO_UTF8_VEC
#undef QUARVO_UTF8_BUILT

/* Non-zero bytes where a sequence begun in the last three bytes of in needs
 * more bytes than in holds: a lead of 2 bytes in the last, of 3 in the last
 * two, of 4 in the last three. Tells whether a block may end the input, or
 * be followed by one of ASCII. */
QUARVO_UTF8_SSSE3 static inline __m128i quarvo_utf8_incomplete(__m128i in) {
    const __m128i limit = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, (char)(0xF0 - 1),
                                        (char)(0xE0 - 1), (char)(0xC0 - 1));
    return _mm_subs_epu8(in, limit);
}

QUARVO_UTF8_AVX2 static inline __m256i quarvo_utf8_incomplete(__m256i in) {
    const __m256i limit = _mm256_setr_epi8(
        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
        (char)(0xF0 - 1), (char)(0xE0 - 1), (char)(0xC0 - 1));
    return _mm256_subs_epu8(in, limit);
}

#endif /* x86-64 */
#endif /* QUARVO_UTF8_X86_H */
