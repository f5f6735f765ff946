/*
 * UTF-8 checking 32 bytes at a time with AVX2 lookups, for the string
 * routine (one string's content) and the vector scans (the whole input in
 * passing). Private to core/.
 */
#ifndef QUARVO_UTF8_AVX2_H
#define QUARVO_UTF8_AVX2_H

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#include <stdint.h>

#include "kernels.h"

/* Each function is compiled for AVX2 wherever it is included, and only
 * called from code that runs after the CPU check. */
#define QUARVO_UTF8_AVX2 QUARVO_TARGET_AVX2 __attribute__((always_inline))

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

/* The 32 bytes before in, ending with prev's last n bytes. */
template <int N>
QUARVO_UTF8_AVX2 static inline __m256i quarvo_prev_bytes(__m256i in, __m256i prev) {
    return _mm256_alignr_epi8(in, _mm256_permute2x128_si256(prev, in, 0x21), 16 - N);
}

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

/* Non-zero bytes where the 32 bytes in, preceded by prev, break UTF-8. A
 * continuation that a lead two or three bytes back requires shows up as a
 * second continuation (TWO_CONTS) and is cancelled by the XOR; a missing one
 * stays as 0x80. */
QUARVO_UTF8_AVX2 static inline __m256i quarvo_utf8_errors(__m256i in, __m256i prev) {
    const __m256i first_high = _mm256_broadcastsi128_si256(_mm_load_si128((const __m128i *)quarvo_utf8_first_high));
    const __m256i first_low = _mm256_broadcastsi128_si256(_mm_load_si128((const __m128i *)quarvo_utf8_first_low));
    const __m256i second_high = _mm256_broadcastsi128_si256(_mm_load_si128((const __m128i *)quarvo_utf8_second_high));
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i prev1 = quarvo_prev_bytes<1>(in, prev);
    const __m256i special = _mm256_and_si256(
        _mm256_and_si256(
            _mm256_shuffle_epi8(first_high, _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble)),
            _mm256_shuffle_epi8(first_low, _mm256_and_si256(prev1, nibble))),
        _mm256_shuffle_epi8(second_high, _mm256_and_si256(_mm256_srli_epi16(in, 4), nibble)));
    /* Third byte of a 3- or 4-byte sequence, or fourth of a 4-byte one:
     * top bit set exactly where a continuation is required. */
    const __m256i third = _mm256_subs_epu8(quarvo_prev_bytes<2>(in, prev), _mm256_set1_epi8((char)(0xE0 - 0x80)));
    const __m256i fourth = _mm256_subs_epu8(quarvo_prev_bytes<3>(in, prev), _mm256_set1_epi8((char)(0xF0 - 0x80)));
    const __m256i required = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8((char)0x80));
    return _mm256_xor_si256(required, special);
}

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
#endif /* QUARVO_UTF8_AVX2_H */
