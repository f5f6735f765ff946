/*
 * UTF-8 checking a vector at a time with byte lookups, 32 bytes wide (AVX2:
 * the string routine, one string's content, and the AVX2 scan) and 64 bytes
 * wide (the AVX-512 scan), the whole input in passing. The check itself is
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
alignas(16) static const uint8_t quarvo_utf8_first_high[16] = {
    Q8_TL, Q8_TL, Q8_TL, Q8_TL, Q8_TL, Q8_TL, Q8_TL, Q8_TL, Q8_TC, Q8_TC, Q8_TC, Q8_TC,
    Q8_TS | Q8_O2, Q8_TS, Q8_TS | Q8_O3 | Q8_SU, Q8_TS | Q8_LG | Q8_L1 | Q8_O4};
alignas(16) static const uint8_t quarvo_utf8_first_low[16] = {
    Q8_CA | Q8_O3 | Q8_O2 | Q8_O4, Q8_CA | Q8_O2, Q8_CA, Q8_CA,
    Q8_CA | Q8_LG, Q8_CA | Q8_LG | Q8_L1, Q8_CA | Q8_LG | Q8_L1, Q8_CA | Q8_LG | Q8_L1,
    Q8_CA | Q8_LG | Q8_L1, Q8_CA | Q8_LG | Q8_L1, Q8_CA | Q8_LG | Q8_L1, Q8_CA | Q8_LG | Q8_L1,
    Q8_CA | Q8_LG | Q8_L1, Q8_CA | Q8_LG | Q8_L1 | Q8_SU, Q8_CA | Q8_LG | Q8_L1, Q8_CA | Q8_LG | Q8_L1};
alignas(16) static const uint8_t quarvo_utf8_second_high[16] = {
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

QUARVO_UTF8_AVX2 static inline __m256i quarvo_u8_and(__m256i a, __m256i b) { return _mm256_and_si256(a, b); }
QUARVO_UTF8_AVX2 static inline __m256i quarvo_u8_or(__m256i a, __m256i b) { return _mm256_or_si256(a, b); }
QUARVO_UTF8_AVX2 static inline __m256i quarvo_u8_xor(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }
QUARVO_UTF8_AVX2 static inline __m256i quarvo_u8_high_nibbles(__m256i a) {
    return _mm256_and_si256(_mm256_srli_epi16(a, 4), _mm256_set1_epi8(0x0F));
}
QUARVO_UTF8_AVX2 static inline __m256i quarvo_u8_low_nibbles(__m256i a) {
    return _mm256_and_si256(a, _mm256_set1_epi8(0x0F));
}
/* row[k] for each byte k of index (0 to 15) */
QUARVO_UTF8_AVX2 static inline __m256i quarvo_u8_lookup(const uint8_t *row, __m256i index) {
    return _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(_mm_load_si128((const __m128i *)row)), index);
}
/* a - c for every byte, stopping at 0 */
QUARVO_UTF8_AVX2 static inline __m256i quarvo_u8_minus(__m256i a, uint8_t c) {
    return _mm256_subs_epu8(a, _mm256_set1_epi8((char)c));
}
QUARVO_UTF8_AVX2 static inline __m256i quarvo_u8_splat(__m256i like, uint8_t c) {
    (void)like;
    return _mm256_set1_epi8((char)c);
}
/* The vector of the bytes N places before those of in, prev's last N bytes
 * first. */
template <int N>
QUARVO_UTF8_AVX2 static inline __m256i quarvo_prev_bytes(__m256i in, __m256i prev) {
    return _mm256_alignr_epi8(in, _mm256_permute2x128_si256(prev, in, 0x21), 16 - N);
}

QUARVO_UTF8_AVX512 static inline __m512i quarvo_u8_and(__m512i a, __m512i b) { return _mm512_and_si512(a, b); }
QUARVO_UTF8_AVX512 static inline __m512i quarvo_u8_or(__m512i a, __m512i b) { return _mm512_or_si512(a, b); }
QUARVO_UTF8_AVX512 static inline __m512i quarvo_u8_xor(__m512i a, __m512i b) { return _mm512_xor_si512(a, b); }
QUARVO_UTF8_AVX512 static inline __m512i quarvo_u8_high_nibbles(__m512i a) {
    return _mm512_and_si512(_mm512_srli_epi16(a, 4), _mm512_set1_epi8(0x0F));
}
QUARVO_UTF8_AVX512 static inline __m512i quarvo_u8_low_nibbles(__m512i a) {
    return _mm512_and_si512(a, _mm512_set1_epi8(0x0F));
}
QUARVO_UTF8_AVX512 static inline __m512i quarvo_u8_lookup(const uint8_t *row, __m512i index) {
    return _mm512_shuffle_epi8(_mm512_broadcast_i32x4(_mm_load_si128((const __m128i *)row)), index);
}
QUARVO_UTF8_AVX512 static inline __m512i quarvo_u8_minus(__m512i a, uint8_t c) {
    return _mm512_subs_epu8(a, _mm512_set1_epi8((char)c));
}
QUARVO_UTF8_AVX512 static inline __m512i quarvo_u8_splat(__m512i like, uint8_t c) {
    (void)like;
    return _mm512_set1_epi8((char)c);
}
/* Only the last 16 bytes of prev are read: each 128-bit lane is preceded
 * by the lane before it (prev's last lane before the first), then shifted. */
template <int N>
QUARVO_UTF8_AVX512 static inline __m512i quarvo_prev_bytes(__m512i in, __m512i prev) {
    return _mm512_alignr_epi8(in, _mm512_alignr_epi64(in, prev, 6), 16 - N);
}

/*------------------------------------------------------------------------------
 * The check, once per width
 *----------------------------------------------------------------------------*/

#define QUARVO_UTF8_FN QUARVO_UTF8_AVX2
#define QUARVO_UTF8_VEC __m256i
#include "utf8_errors.inc"
#undef QUARVO_UTF8_FN
#undef QUARVO_UTF8_VEC

#define QUARVO_UTF8_FN QUARVO_UTF8_AVX512
#define QUARVO_UTF8_VEC __m512i
#include "utf8_errors.inc"
#undef QUARVO_UTF8_FN
#undef QUARVO_UTF8_VEC

/* Non-zero bytes where a sequence begun in the last three bytes of in needs
 * more bytes than in holds: a lead of 2 bytes in the last, of 3 in the last
 * two, of 4 in the last three. Tells whether a block may end the input. */
QUARVO_UTF8_AVX2 static inline __m256i quarvo_utf8_incomplete(__m256i in) {
    const __m256i limit = _mm256_setr_epi8(
        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
        (char)(0xF0 - 1), (char)(0xE0 - 1), (char)(0xC0 - 1));
    return _mm256_subs_epu8(in, limit);
}

#endif /* x86-64 */
#endif /* QUARVO_UTF8_X86_H */
