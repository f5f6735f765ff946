/*
 * The string token routine: turns the bytes between two quotes into a string
 * node. Content without a backslash is left where it is and the node points
 * into the input; content with one is decoded into a copy from the
 * document's arena. Keys and values alike come through here.
 *
 * Checks run in a fixed order so that one content gives one code: the size,
 * then raw control bytes, then UTF-8 over the raw bytes, then the copy, then
 * each escape in text order.
 */
#include <string.h>

#include "kernels.h"
#include "utf8_x86.h"

#if defined(__x86_64__) || defined(_M_X64)
#define QUARVO_STRING_X86 1
#include <immintrin.h>
#define QUARVO_AVX2_DECL QUARVO_TARGET_AVX2
#endif

/*==============================================================================
 * Word tests
 *
 * The scan looks at 8 content bytes per step. Each test is exact for every
 * byte of the word: no borrow or carry crosses from one byte into the next
 * where it could change the answer.
 *============================================================================*/

/* Every byte 0x01: the subtrahend of the zero-byte test. */
#define QUARVO_ONES 0x0101010101010101ull
/* Every byte 0x80: the top bit of each byte. */
#define QUARVO_HIGHS 0x8080808080808080ull
/* Every byte '\\' (0x5C): XORed in so a backslash becomes a zero byte. */
#define QUARVO_BACKSLASHES 0x5C5C5C5C5C5C5C5Cull
/* Every byte 0x60: added to a byte of 0x00..0x7F it reaches 0x80 exactly
 * when the byte is 0x20 or more. */
#define QUARVO_CONTROL_ADD 0x6060606060606060ull
/* Bytes per word load. */
#define QUARVO_WORD 8u

/* Some byte of w is a backslash. */
static inline bool quarvo_word_has_backslash(uint64_t w) {
    uint64_t x = w ^ QUARVO_BACKSLASHES;
    return ((x - QUARVO_ONES) & ~x & QUARVO_HIGHS) != 0;
}

/* Some byte of w is below 0x20. Bytes of 0x80 and up keep their top bit
 * through h; the rest are at most 0x7F, so adding 0x60 carries into no
 * neighbour. */
static inline bool quarvo_word_has_control(uint64_t w) {
    uint64_t h = w & QUARVO_HIGHS;
    uint64_t t = ((w ^ h) + QUARVO_CONTROL_ADD) | h;
    return (~t & QUARVO_HIGHS) != 0;
}

/*==============================================================================
 * UTF-8 without vectors
 *
 * Runs of ASCII are passed over eight bytes at a time; each other character
 * is read whole, its lead byte deciding how many continuation bytes follow
 * and the range the first of them must lie in. Together the tests accept
 * exactly the well-formed UTF-8 sequences: no stray continuation bytes, no
 * 0xC0/0xC1/0xF5..0xFF, no overlong forms, no encoded surrogates, nothing
 * above U+10FFFF, nothing cut short. (A byte-at-a-time automaton does the
 * same with two dependent table reads per byte; text outside ASCII, several
 * bytes per character, made it the slowest part of a string.)
 *============================================================================*/

/* A continuation byte: 0x80..0xBF. */
static inline bool quarvo_utf8_cont(unsigned char c) { return (c & 0xC0) == 0x80; }

/* The content is well-formed UTF-8 from start to end. */
static bool quarvo_utf8_valid(const unsigned char *p, uint32_t n) {
    uint32_t k = 0;
    while (k < n) {
        if (n - k >= QUARVO_WORD) {
            uint64_t w;
            memcpy(&w, p + k, sizeof w);
            const uint64_t high = w & QUARVO_HIGHS;
            if (!high) {
                k += QUARVO_WORD;
                continue;
            }
            k += (uint32_t)__builtin_ctzll(high) >> 3; /* the first byte from 0x80 up */
        } else if (p[k] < 0x80) {
            k++;
            continue;
        }
        const unsigned char b = p[k];
        const uint32_t left = n - k;
        if (b < 0xC2) return false; /* a continuation byte, or 0xC0/0xC1 (overlong) */
        if (b < 0xE0) {
            if (left < 2 || !quarvo_utf8_cont(p[k + 1])) return false;
            k += 2;
            continue;
        }
        if (b < 0xF0) {
            /* After 0xE0 the first continuation byte is 0xA0 or more (not
             * overlong), after 0xED at most 0x9F (no surrogate). */
            if (left < 3) return false;
            const unsigned char c1 = p[k + 1];
            const unsigned char lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
            if (c1 < lo || c1 > hi || !quarvo_utf8_cont(p[k + 2])) return false;
            k += 3;
            continue;
        }
        /* After 0xF0 the first continuation byte is 0x90 or more (not
         * overlong), after 0xF4 at most 0x8F (U+10FFFF at most). */
        if (b > 0xF4 || left < 4) return false;
        const unsigned char c1 = p[k + 1];
        const unsigned char lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
        if (c1 < lo || c1 > hi || !quarvo_utf8_cont(p[k + 2]) || !quarvo_utf8_cont(p[k + 3])) return false;
        k += 4;
    }
    return true;
}

/*==============================================================================
 * Escapes
 *============================================================================*/

/* First high surrogate; high ones run to 0xDBFF. */
#define QUARVO_HIGH_SURROGATE 0xD800u
/* First low surrogate; low ones run to 0xDFFF. */
#define QUARVO_LOW_SURROGATE 0xDC00u
/* One past the last low surrogate. */
#define QUARVO_SURROGATE_END 0xE000u
/* First code point beyond the Basic Multilingual Plane: a pair's base. */
#define QUARVO_SUPPLEMENTARY 0x10000u
/* Bytes of one \uXXXX escape. */
#define QUARVO_U_ESCAPE 6u
/* Bytes of a surrogate pair written as two \u escapes. */
#define QUARVO_U_PAIR 12u

/* The value of each byte as a hexadecimal digit of either case (0..15),
 * or 0xF0 for a byte that is none: four lookups ORed together have a high
 * nibble exactly when one of the four bytes is no digit. */
struct quarvo_hex_table_t {
    uint8_t value[256];
};
static constexpr quarvo_hex_table_t quarvo_make_hex_table() {
    quarvo_hex_table_t t = {};
    for (int c = 0; c < 256; c++) {
        t.value[c] = c >= '0' && c <= '9'   ? uint8_t(c - '0')
                     : c >= 'a' && c <= 'f' ? uint8_t(c - 'a' + 10)
                     : c >= 'A' && c <= 'F' ? uint8_t(c - 'A' + 10)
                                            : uint8_t(0xF0);
    }
    return t;
}
static constexpr quarvo_hex_table_t quarvo_hex = quarvo_make_hex_table();

/* The byte each one-character escape stands for, by the character after
 * the backslash; 0 for every other character ('u' included: \u escapes
 * are decoded on their own). A lookup, not a switch: in text with escapes,
 * quotes, newlines and returns follow each other in no order, and the
 * switch's jump guessed wrong about as often as not. */
struct quarvo_escape_table_t {
    uint8_t byte[256];
};
static constexpr quarvo_escape_table_t quarvo_make_escape_table() {
    quarvo_escape_table_t t = {};
    t.byte[(unsigned char)'"'] = '"';
    t.byte[(unsigned char)'\\'] = '\\';
    t.byte[(unsigned char)'/'] = '/';
    t.byte[(unsigned char)'b'] = 0x08;
    t.byte[(unsigned char)'f'] = 0x0C;
    t.byte[(unsigned char)'n'] = 0x0A;
    t.byte[(unsigned char)'r'] = 0x0D;
    t.byte[(unsigned char)'t'] = 0x09;
    return t;
}
static constexpr quarvo_escape_table_t quarvo_escape = quarvo_make_escape_table();

/* Four hexadecimal digits at p, without a branch per digit: in the escapes
 * of text outside ASCII, letters and decimal digits mix in no order. */
static inline bool quarvo_hex4(const unsigned char *p, uint32_t *out) {
    const uint32_t a = quarvo_hex.value[p[0]], b = quarvo_hex.value[p[1]];
    const uint32_t c = quarvo_hex.value[p[2]], d = quarvo_hex.value[p[3]];
    *out = (a << 12) | (b << 8) | (c << 4) | d;
    return ((a | b | c | d) & 0xF0) == 0;
}

bool quarvo_read_hex4(const char *p, uint32_t *out) {
    uint32_t v;
    if (!quarvo_hex4((const unsigned char *)p, &v)) return false;
    *out = v;
    return true;
}

/* Write cp (at most 0x10FFFF, no surrogate) as UTF-8 at out; returns the
 * byte after the last one written. */
static inline unsigned char *quarvo_put_utf8(unsigned char *out, uint32_t cp) {
    if (cp < 0x80) {
        *out++ = (unsigned char)cp;
    } else if (cp < 0x800) {
        *out++ = (unsigned char)(0xC0 | (cp >> 6));
        *out++ = (unsigned char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = (unsigned char)(0xE0 | (cp >> 12));
        *out++ = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
        *out++ = (unsigned char)(0x80 | (cp & 0x3F));
    } else {
        *out++ = (unsigned char)(0xF0 | (cp >> 18));
        *out++ = (unsigned char)(0x80 | ((cp >> 12) & 0x3F));
        *out++ = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
        *out++ = (unsigned char)(0x80 | (cp & 0x3F));
    }
    return out;
}

/* The escape whose backslash is p[k], of content [p, p + n), decoded to
 * *out (which moves past what it writes): the bytes it takes (2, 6 or 12),
 * or 0 for a faulty escape. */
static inline __attribute__((always_inline)) uint32_t quarvo_escape_at(const unsigned char *p, uint32_t k,
                                                                       uint32_t n, unsigned char **out) {
    if (n - k < 2) return 0; /* the backslash ends the content */
    /* \u first, on its own: text outside ASCII escaped comes in runs,
     * which the test predicts; the one-character escapes by lookup. */
    if (p[k + 1] == 'u') {
        uint32_t c;
        if (n - k < QUARVO_U_ESCAPE || !quarvo_hex4(p + k + 2, &c)) return 0;
        if (c >= QUARVO_HIGH_SURROGATE && c < QUARVO_LOW_SURROGATE) {
            uint32_t d;
            if (n - k < QUARVO_U_PAIR || p[k + 6] != '\\' || p[k + 7] != 'u' || !quarvo_hex4(p + k + 8, &d) ||
                d < QUARVO_LOW_SURROGATE || d >= QUARVO_SURROGATE_END)
                return 0;
            const uint32_t cp =
                QUARVO_SUPPLEMENTARY + (((c - QUARVO_HIGH_SURROGATE) << 10) | (d - QUARVO_LOW_SURROGATE));
            *out = quarvo_put_utf8(*out, cp);
            return QUARVO_U_PAIR;
        }
        if (c >= QUARVO_LOW_SURROGATE && c < QUARVO_SURROGATE_END) return 0;
        *out = quarvo_put_utf8(*out, c);
        return QUARVO_U_ESCAPE;
    }
    const unsigned char e = quarvo_escape.byte[p[k + 1]];
    if (!e) return 0;
    *(*out)++ = e;
    return 2; /* a simple escape */
}

/* Decode content [p, p + n) into out, which has room for n bytes (no escape
 * lengthens its text). Returns the decoded length, or -1 after storing the
 * code of the first faulty escape or raw control byte in doc->error. */
#ifdef QUARVO_STRING_X86
static inline uint32_t quarvo_copy_plain_sse2(const unsigned char *p, uint32_t len, unsigned char *out);
QUARVO_AVX2_DECL static uint32_t quarvo_copy_plain_avx2(const unsigned char *p, uint32_t len,
                                                       unsigned char *out);
QUARVO_AVX2_DECL static uint32_t quarvo_copy_plain_tail_avx2(const unsigned char *p, uint32_t n,
                                                            uint32_t k, unsigned char *out);
#endif

/* back: the 32 bytes before p + n may be read (the string does not start
 * within the input's first 32 bytes), which lets the AVX2 form take the
 * last bytes of the content in one load too. The body of both forms; the
 * AVX2 one is compiled inside an AVX2 function (quarvo_decode_avx2), so
 * that its copy steps are inlined rather than called between escapes. */
template <bool Avx2, bool Sse2 = false>
static inline __attribute__((always_inline)) int64_t quarvo_decode(quarvo_doc_t *doc, const unsigned char *p,
                                                                   uint32_t n, unsigned char *out, bool back) {
    unsigned char *const start = out;
    uint32_t k = 0;
    while (k < n) {
#ifdef QUARVO_STRING_X86
        /* Runs of ordinary bytes are copied 32 at a time, and a run in the
         * last 31 bytes in one step. */
        if (Avx2 && n - k >= 32) {
            const uint32_t run = quarvo_copy_plain_avx2(p + k, n - k, out);
            out += run;
            k += run;
            if (k == n) break;
        } else if (Avx2 && back) {
            const uint32_t run = quarvo_copy_plain_tail_avx2(p, n, k, out);
            out += run;
            k += run;
            if (k == n) break;
        } else if (Sse2 && n - k >= 16) {
            const uint32_t run = quarvo_copy_plain_sse2(p + k, n - k, out);
            out += run;
            k += run;
            if (k == n) break;
        }
#else
        (void)back;
#endif
        unsigned char b = p[k];
        if (b != '\\') {
            if (b < 0x20) {
                doc->error = QUARVO_ERR_CONTROL_CHAR;
                return -1;
            }
            *out++ = b;
            k++;
            continue;
        }
        const uint32_t taken = quarvo_escape_at(p, k, n, &out);
        if (!taken) {
            doc->error = QUARVO_ERR_INVALID_ESCAPE;
            return -1;
        }
        k += taken;
    }
    return out - start;
}

/*==============================================================================
 * AVX2 forms
 *
 * Both give exactly what the word scan and the UTF-8 check without vectors
 * give, on contents of any length; neither reads past the closing quote.
 *============================================================================*/

#ifdef QUARVO_STRING_X86

#define QUARVO_AVX2 QUARVO_TARGET_AVX2

/* The leading bytes of p[0, len) that are neither a backslash nor a
 * control byte, copied to out while at least 32 bytes remain; returns how
 * many. Each step stores all 32 bytes it read: the decoded text is never
 * longer than the content, so out has room for every byte not yet read. */
QUARVO_AVX2 static uint32_t quarvo_copy_plain_avx2(const unsigned char *p, uint32_t len,
                                                  unsigned char *out) {
    const __m256i bs = _mm256_set1_epi8('\\');
    const __m256i c1f = _mm256_set1_epi8(0x1F);
    uint32_t i = 0;
    for (; len - i >= 32; i += 32) {
        const __m256i v = _mm256_loadu_si256((const __m256i *)(p + i));
        _mm256_storeu_si256((__m256i *)(out + i), v);
        const uint32_t special = (uint32_t)_mm256_movemask_epi8(
            _mm256_or_si256(_mm256_cmpeq_epi8(v, bs), _mm256_cmpeq_epi8(_mm256_max_epu8(v, c1f), c1f)));
        if (special) return i + (uint32_t)__builtin_ctz(special);
    }
    return i;
}

/* run bytes (sizeof(T) to 2 * sizeof(T) of them) from src to out, as two
 * moves of T: the first run bytes' front and back, overlapping in the
 * middle. */
template <typename T>
QUARVO_AVX2 static inline void quarvo_copy_overlapping(unsigned char *out, const unsigned char *src, uint32_t run) {
    T front, back;
    memcpy(&front, src, sizeof front);
    memcpy(&back, src + run - sizeof back, sizeof back);
    memcpy(out, &front, sizeof front);
    memcpy(out + run - sizeof back, &back, sizeof back);
}

/* The bytes of p[k, n) (fewer than 32) before the first backslash or
 * control byte among them, copied to out; returns how many. One load of
 * the 32 bytes that end at p + n, which the caller allows to reach back
 * before p; the run is copied with two overlapping moves of its size
 * class, neither reaching past p + n nor past out + (n - k). */
QUARVO_AVX2 static uint32_t quarvo_copy_plain_tail_avx2(const unsigned char *p, uint32_t n, uint32_t k,
                                                       unsigned char *out) {
    const uint32_t rem = n - k; /* 1..31 */
    const __m256i v = _mm256_loadu_si256((const __m256i *)(p + n - 32));
    const __m256i c1f = _mm256_set1_epi8(0x1F);
    const uint32_t special = (uint32_t)_mm256_movemask_epi8(_mm256_or_si256(
                                 _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\')),
                                 _mm256_cmpeq_epi8(_mm256_max_epu8(v, c1f), c1f))) >>
                             (32 - rem);
    const uint32_t run = special ? (uint32_t)__builtin_ctz(special) : rem;
    const unsigned char *const src = p + k;
    if (run >= 16) {
        quarvo_copy_overlapping<__m128i>(out, src, run);
    } else if (run >= 8) {
        quarvo_copy_overlapping<uint64_t>(out, src, run);
    } else if (run >= 4) {
        quarvo_copy_overlapping<uint32_t>(out, src, run);
    } else if (run) {
        out[0] = src[0];
        out[run / 2] = src[run / 2];
        out[run - 1] = src[run - 1];
    }
    return run;
}

/* p[0, n) is well-formed UTF-8. The bytes after the last full 32 are
 * copied into a block of zeros: a sequence the content cuts short then meets
 * an ASCII byte, which is an error, and so does one that ends the last full
 * block when no byte follows it (the block is then all zeros). */
QUARVO_AVX2 static bool quarvo_utf8_valid_avx2(const unsigned char *p, uint32_t n) {
    __m256i prev = _mm256_setzero_si256();
    __m256i errors = _mm256_setzero_si256();
    uint32_t k = 0;
    for (; n - k >= 32; k += 32) {
        const __m256i in = _mm256_loadu_si256((const __m256i *)(p + k));
        errors = _mm256_or_si256(errors, quarvo_utf8_errors(in, prev));
        prev = in;
    }
    alignas(32) unsigned char last[32] = {0};
    memcpy(last, p + k, n - k);
    errors = _mm256_or_si256(errors, quarvo_utf8_errors(_mm256_load_si256((const __m256i *)last), prev));
    return _mm256_testz_si256(errors, errors);
}

/* The scan's two flags and the OR of the bytes, exactly as the word scan
 * and its byte tail would leave them, over the whole content.
 *
 * Full 32-byte blocks go first. What is left, fewer than 32 bytes, is read
 * in one load that ends at the closing quote, reaching back before the
 * content (into the input, which the caller guarantees from offset 0); for
 * a short string that one load is the whole scan. Then, from bit masks of
 * backslashes and control bytes: the first 8-byte word holding either
 * settles both flags from that word alone; if no word does, the last 0 to 7
 * bytes note every backslash and a control byte only before the first
 * backslash. Returns false when the load would start before the input: the
 * caller then uses the word scan. */
QUARVO_AVX2 static bool quarvo_string_scan_avx2(const unsigned char *p, uint32_t n, uint32_t close_offset,
                                               bool *backslash_out, bool *control_out, bool *high_out) {
    if (close_offset < 31) return false;
    const __m256i bsv = _mm256_set1_epi8('\\');
    const __m256i c1f = _mm256_set1_epi8(0x1F);
    bool settled = false; /* a word with a backslash or control byte was seen */
    bool backslash = false, control = false;
    uint32_t high = 0;
    uint32_t k = 0;
    for (; n - k >= 32; k += 32) {
        const __m256i v = _mm256_loadu_si256((const __m256i *)(p + k));
        high |= (uint32_t)_mm256_movemask_epi8(v);
        if (!settled) {
            const uint32_t b = (uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, bsv));
            const uint32_t c = (uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(v, c1f), c1f));
            if (b | c) {
                const unsigned word = (unsigned)__builtin_ctz(b | c) & ~7u;
                backslash = ((b >> word) & 0xFF) != 0;
                control = ((c >> word) & 0xFF) != 0;
                settled = true;
            }
        }
    }
    const uint32_t r = n - k; /* 0..31 bytes left, from p + k */
    if (r) {
        /* Bytes p[k - (32 - r) + 1 .. k + r]: the last r content bytes then
         * the closing quote, in the top bits. */
        const __m256i v = _mm256_loadu_si256((const __m256i *)(p + n + 1 - 32));
        const unsigned shift = 31 - r;
        const uint32_t keep = (1u << r) - 1;
        const uint32_t b = ((uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, bsv)) >> shift) & keep;
        const uint32_t c = ((uint32_t)_mm256_movemask_epi8(
                                _mm256_cmpeq_epi8(_mm256_max_epu8(v, c1f), c1f)) >> shift) & keep;
        high |= ((uint32_t)_mm256_movemask_epi8(v) >> shift) & keep;
        const unsigned words = r & ~7u; /* bytes in whole 8-byte words */
        const uint32_t tail_b = b >> words;
        if (!settled) {
            const uint32_t in_words = (b | c) & ((1u << words) - 1);
            if (in_words) {
                const unsigned word = (unsigned)__builtin_ctz(in_words) & ~7u;
                backslash = ((b >> word) & 0xFF) != 0;
                control = ((c >> word) & 0xFF) != 0;
            } else {
                const uint32_t tail_c = c >> words;
                const uint32_t before_backslash = tail_b ? (tail_b & (0u - tail_b)) - 1 : ~0u;
                control = (tail_c & before_backslash) != 0;
            }
        }
        backslash = backslash || tail_b != 0;
    }
    *backslash_out = backslash;
    *control_out = control;
    *high_out = high != 0;
    return true;
}

/* The decoder with AVX2 copy steps, compiled for AVX2. */
QUARVO_AVX2 static int64_t quarvo_decode_avx2(quarvo_doc_t *doc, const unsigned char *p, uint32_t n,
                                              unsigned char *out, bool back) {
    return quarvo_decode<true>(doc, p, n, out, back);
}

#endif /* QUARVO_STRING_X86 */

#ifdef QUARVO_STRING_X86

/*==============================================================================
 * SSE2 form of the UTF-8 check
 *
 * Every x86-64 CPU has SSE2, but not the byte shuffle of SSSE3 on which the
 * lookups of the AVX2 check rest; this one compares byte ranges instead.
 * Well-formed UTF-8 is exactly: a byte is a continuation (0x80-0xBF) if
 * and only if a lead byte one place before it (0xC0 and up), two places
 * before (0xE0 and up) or three (0xF0 and up) calls for it; no byte is
 * 0xC0, 0xC1 or 0xF5 and up; and after 0xE0 comes 0xA0 or more, after
 * 0xED 0x9F or less, after 0xF0 0x90 or more, after 0xF4 0x8F or less.
 * 16 bytes at a time; a block of ASCII only costs one test.
 *============================================================================*/

/* The leading bytes of p[0, len) that are neither a backslash nor a
 * control byte, copied to out while at least 16 bytes remain; returns how
 * many. Each step stores all 16 bytes it read: the decoded text is never
 * longer than the content, so out has room for every byte not yet read. */
static inline uint32_t quarvo_copy_plain_sse2(const unsigned char *p, uint32_t len, unsigned char *out) {
    const __m128i bs = _mm_set1_epi8('\\');
    const __m128i c1f = _mm_set1_epi8(0x1F);
    uint32_t i = 0;
    for (; len - i >= 16; i += 16) {
        const __m128i v = _mm_loadu_si128((const __m128i *)(p + i));
        _mm_storeu_si128((__m128i *)(out + i), v);
        const uint32_t special = (uint32_t)_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(v, bs), _mm_cmpeq_epi8(_mm_max_epu8(v, c1f), c1f)));
        if (special) return i + (uint32_t)__builtin_ctz(special);
    }
    return i;
}

/* quarvo_string_scan_avx2 with 16-byte vectors (SSE2): the same flags and
 * OR of the bytes as the word scan leaves them. Returns false when the
 * last load would start before the input: the caller then uses the word
 * scan. */
static bool quarvo_string_scan_sse2(const unsigned char *p, uint32_t n, uint32_t close_offset, bool *backslash_out,
                                    bool *control_out, bool *high_out) {
    if (close_offset < 15) return false;
    const __m128i bsv = _mm_set1_epi8('\\');
    const __m128i c1f = _mm_set1_epi8(0x1F);
    bool settled = false; /* a word with a backslash or control byte was seen */
    bool backslash = false, control = false;
    uint32_t high = 0;
    uint32_t k = 0;
    for (; n - k >= 16; k += 16) {
        const __m128i v = _mm_loadu_si128((const __m128i *)(p + k));
        high |= (uint32_t)_mm_movemask_epi8(v);
        if (!settled) {
            const uint32_t b = (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(v, bsv));
            const uint32_t c = (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, c1f), c1f));
            if (b | c) {
                const unsigned word = (unsigned)__builtin_ctz(b | c) & ~7u;
                backslash = ((b >> word) & 0xFF) != 0;
                control = ((c >> word) & 0xFF) != 0;
                settled = true;
            }
        }
    }
    const uint32_t r = n - k; /* 0..15 bytes left, from p + k */
    if (r) {
        /* Bytes p[k - (16 - r) + 1 .. k + r]: the last r content bytes then
         * the closing quote, in the top bits. */
        const __m128i v = _mm_loadu_si128((const __m128i *)(p + n + 1 - 16));
        const unsigned shift = 15 - r;
        const uint32_t keep = (1u << r) - 1;
        const uint32_t b = ((uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(v, bsv)) >> shift) & keep;
        const uint32_t c = ((uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, c1f), c1f)) >> shift) & keep;
        high |= ((uint32_t)_mm_movemask_epi8(v) >> shift) & keep;
        const unsigned words = r & ~7u; /* bytes in whole 8-byte words */
        const uint32_t tail_b = b >> words;
        if (!settled) {
            const uint32_t in_words = (b | c) & ((1u << words) - 1);
            if (in_words) {
                const unsigned word = (unsigned)__builtin_ctz(in_words) & ~7u;
                backslash = ((b >> word) & 0xFF) != 0;
                control = ((c >> word) & 0xFF) != 0;
            } else {
                const uint32_t tail_c = c >> words;
                const uint32_t before_backslash = tail_b ? (tail_b & (0u - tail_b)) - 1 : ~0u;
                control = (tail_c & before_backslash) != 0;
            }
        }
        backslash = backslash || tail_b != 0;
    }
    *backslash_out = backslash;
    *control_out = control;
    *high_out = high != 0;
    return true;
}

/* The decoder with SSE2 copy steps. */
static int64_t quarvo_decode_sse2(quarvo_doc_t *doc, const unsigned char *p, uint32_t n, unsigned char *out,
                                  bool back) {
    return quarvo_decode<false, true>(doc, p, n, out, back);
}

/* All ones in the bytes of x (as sx = x ^ 0x80) that are c or more. */
static inline __m128i quarvo_sse2_at_least(__m128i sx, unsigned char c) {
    return _mm_cmpgt_epi8(sx, _mm_set1_epi8((char)((unsigned char)(c - 1) ^ 0x80)));
}

/* The bytes of x N places before their own, the last N of prev first. */
template <int N>
static inline __m128i quarvo_sse2_before(__m128i x, __m128i prev) {
    return _mm_or_si128(_mm_slli_si128(x, N), _mm_srli_si128(prev, 16 - N));
}

/* The carries of the check from one block of 16 to the next. */
struct quarvo_sse2_utf8_t {
    __m128i prev = _mm_setzero_si128(); /* the block before */
    __m128i lead2 = _mm_setzero_si128(), lead3 = _mm_setzero_si128(), lead4 = _mm_setzero_si128();
    __m128i errors = _mm_setzero_si128();
    bool open = false; /* the block before ends inside a sequence */

    void block(__m128i v) {
        const __m128i sv = _mm_xor_si128(v, _mm_set1_epi8((char)0x80));
        const __m128i l2 = quarvo_sse2_at_least(sv, 0xC0), l3 = quarvo_sse2_at_least(sv, 0xE0),
                      l4 = quarvo_sse2_at_least(sv, 0xF0);
        const __m128i from_80 = _mm_cmpgt_epi8(sv, _mm_set1_epi8(-1)); /* 0x80 and up */
        const __m128i cont = _mm_andnot_si128(l2, from_80);
        const __m128i called = _mm_or_si128(_mm_or_si128(quarvo_sse2_before<1>(l2, lead2), quarvo_sse2_before<2>(l3, lead3)),
                                            quarvo_sse2_before<3>(l4, lead4));
        __m128i bad = _mm_xor_si128(called, cont);
        bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8((char)0xC0)),
                                             _mm_cmpeq_epi8(v, _mm_set1_epi8((char)0xC1))));
        bad = _mm_or_si128(bad, quarvo_sse2_at_least(sv, 0xF5));
        const __m128i before = quarvo_sse2_before<1>(v, prev);
        const __m128i from_90 = quarvo_sse2_at_least(sv, 0x90), from_a0 = quarvo_sse2_at_least(sv, 0xA0);
        bad = _mm_or_si128(bad, _mm_andnot_si128(from_a0, _mm_cmpeq_epi8(before, _mm_set1_epi8((char)0xE0))));
        bad = _mm_or_si128(bad, _mm_and_si128(from_a0, _mm_cmpeq_epi8(before, _mm_set1_epi8((char)0xED))));
        bad = _mm_or_si128(bad, _mm_andnot_si128(from_90, _mm_cmpeq_epi8(before, _mm_set1_epi8((char)0xF0))));
        bad = _mm_or_si128(bad, _mm_and_si128(from_90, _mm_cmpeq_epi8(before, _mm_set1_epi8((char)0xF4))));
        errors = _mm_or_si128(errors, bad);
        /* A lead in the last byte, 0xE0 and up in the last two, 0xF0 and up
         * in the last three, calls for bytes of the next block. */
        open = ((_mm_movemask_epi8(l2) >> 15) | (_mm_movemask_epi8(l3) >> 14) | (_mm_movemask_epi8(l4) >> 13)) != 0;
        prev = v;
        lead2 = l2;
        lead3 = l3;
        lead4 = l4;
    }

    /* A block of ASCII: nothing to check in it, but it must not follow an
     * open sequence. */
    void ascii(__m128i v) {
        if (open) errors = _mm_set1_epi8(-1);
        open = false;
        prev = v;
        lead2 = lead3 = lead4 = _mm_setzero_si128();
    }
};

/* p[0, n) is well-formed UTF-8. The bytes after the last full 16 are
 * checked in a block of zeros, which ends any sequence left open. */
static bool quarvo_utf8_valid_sse2(const unsigned char *p, uint32_t n) {
    quarvo_sse2_utf8_t c;
    uint32_t k = 0;
    for (; n - k >= 16; k += 16) {
        const __m128i v = _mm_loadu_si128((const __m128i *)(p + k));
        if (_mm_movemask_epi8(v) == 0) {
            c.ascii(v);
        } else {
            c.block(v);
        }
    }
    alignas(16) unsigned char last[16] = {0};
    memcpy(last, p + k, n - k);
    c.block(_mm_load_si128((const __m128i *)last));
    return _mm_movemask_epi8(c.errors) == 0;
}

/* The same check with the byte lookups of the AVX2 one, 16 bytes at a time
 * (SSSE3 has the byte shuffle they need, which SSE2 lacks): about two fifths of
 * the operations of the range comparisons above. A block of ASCII only
 * costs one test, and ends any sequence the block before left open, which
 * is then an error. The bytes after the last full 16 are checked in a block
 * of zeros, which ends any sequence left open. */
__attribute__((target("ssse3"))) static bool quarvo_utf8_valid_ssse3(const unsigned char *p, uint32_t n) {
    const __m128i zero = _mm_setzero_si128();
    __m128i prev = zero, errors = zero;
    uint32_t k = 0;
    for (; n - k >= 16; k += 16) {
        const __m128i in = _mm_loadu_si128((const __m128i *)(p + k));
        if (_mm_movemask_epi8(in) == 0) {
            errors = _mm_or_si128(errors, quarvo_utf8_incomplete(prev));
        } else {
            errors = _mm_or_si128(errors, quarvo_utf8_errors(in, prev));
        }
        prev = in;
    }
    alignas(16) unsigned char last[16] = {0};
    memcpy(last, p + k, n - k);
    errors = _mm_or_si128(errors, quarvo_utf8_errors(_mm_load_si128((const __m128i *)last), prev));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(errors, zero)) == 0xFFFF;
}

/* The SSE2 family's check: with SSSE3's lookups where the CPU has them. */
static bool quarvo_utf8_valid_sse2_any(const unsigned char *p, uint32_t n) {
    return quarvo_x86_has_ssse3() ? quarvo_utf8_valid_ssse3(p, n) : quarvo_utf8_valid_sse2(p, n);
}

#endif /* QUARVO_STRING_X86 */

/* The decoder without vector steps. */
static int64_t quarvo_decode_words(quarvo_doc_t *doc, const unsigned char *p, uint32_t n,
                                   unsigned char *out, bool back) {
    return quarvo_decode<false>(doc, p, n, out, back);
}

/*==============================================================================
 * The routine
 *============================================================================*/

/* Scan content [k, n) from where an earlier scan stopped: 8-byte words,
 * then the last 0 to 7 bytes one at a time. */
static inline void quarvo_string_scan_words(const unsigned char *p, uint32_t n, uint32_t k,
                                            bool *backslash_out, bool *control_out, uint64_t *all_out) {
    bool backslash = *backslash_out;
    bool control = *control_out;
    uint64_t all = 0;
    for (; n - k >= QUARVO_WORD; k += QUARVO_WORD) {
        uint64_t w;
        memcpy(&w, p + k, sizeof w);
        all |= w;
        if (!backslash && !control) {
            backslash = quarvo_word_has_backslash(w);
            control = quarvo_word_has_control(w);
        }
    }
    for (; k < n; k++) {
        unsigned char b = p[k];
        all |= b;
        if (b == '\\') {
            backslash = true;
        } else if (b < 0x20 && !backslash && !control) {
            control = true;
        }
    }
    *backslash_out = backslash;
    *control_out = control;
    *all_out = all;
}

/* KnownUtf8: the whole input is known to be well-formed UTF-8, so the
 * content is too and its check is left out. holds_backslash: the caller
 * knows the content holds a backslash and no control byte, so it is decoded
 * at once, without a first scan. */
template <bool Avx2, bool KnownUtf8 = false, bool Sse2 = false>
static inline bool quarvo_parse_string_impl(quarvo_doc_t *doc, quarvo_node_t *node, const char *input,
                                            uint32_t open_offset, uint32_t close_offset,
                                            bool holds_backslash = false) {
    /* Offsets are 32 bits, and so is the length between them. */
    const uint32_t n = close_offset - open_offset - 1;
    if (n > QUARVO_MAX_SIZE) {
        doc->error = QUARVO_ERR_SIZE_LIMIT;
        return false;
    }
    const unsigned char *const p = (const unsigned char *)input + open_offset + 1;

    /* Scan: note a backslash and a raw control byte, and OR every byte so
     * one test afterwards says whether any byte is 0x80 or above. Once
     * either is noted the answer is settled (a control byte fails now; after
     * a backslash the decoder meets every later control byte itself), so
     * the tests stop and only the OR goes on. */
    bool backslash = false;
    bool control = false;
    bool high = false;
#ifdef QUARVO_STRING_X86
    const bool known = holds_backslash;
    backslash = known;
    const bool scanned = known || (Avx2 && quarvo_string_scan_avx2(p, n, close_offset, &backslash, &control, &high)) ||
                         (Sse2 && quarvo_string_scan_sse2(p, n, close_offset, &backslash, &control, &high));
#else
    const bool scanned = false;
#endif
    if (!scanned) {
        uint64_t all;
        quarvo_string_scan_words(p, n, 0, &backslash, &control, &all);
        high = (all & QUARVO_HIGHS) != 0;
    }
    if (control) {
        doc->error = QUARVO_ERR_CONTROL_CHAR;
        return false;
    }

    /* Raw bytes only: escapes decode to ASCII or to whole, valid sequences. */
    if (high && !KnownUtf8) {
#ifdef QUARVO_STRING_X86
        const bool valid = Avx2 ? quarvo_utf8_valid_avx2(p, n)
                           : Sse2 ? quarvo_utf8_valid_sse2_any(p, n)
                                  : quarvo_utf8_valid(p, n);
#else
        const bool valid = quarvo_utf8_valid(p, n);
#endif
        if (!valid) {
            doc->error = QUARVO_ERR_INVALID_UTF8;
            return false;
        }
    }

    if (!backslash) {
        node->tag = (n << 8) | QUARVO_STRING;
        node->payload.str = (const char *)p;
        return true;
    }

    /* One block of n + 1 bytes: the decoded text is never longer than the
     * content, and a NUL follows it. */
    unsigned char *out = (unsigned char *)quarvo_arena_alloc(doc, (uint64_t)n + 1);
    if (!out) {
        doc->error = QUARVO_ERR_NOMEM;
        return false;
    }
#ifdef QUARVO_STRING_X86
    const int64_t len = Avx2   ? quarvo_decode_avx2(doc, p, n, out, close_offset >= 32)
                        : Sse2 ? quarvo_decode_sse2(doc, p, n, out, close_offset >= 32)
                               : quarvo_decode_words(doc, p, n, out, close_offset >= 32);
#else
    const int64_t len = quarvo_decode_words(doc, p, n, out, close_offset >= 32);
#endif
    if (len < 0) return false;
    out[len] = '\0';
    node->tag = ((uint32_t)len << 8) | QUARVO_STRING;
    node->payload.str = (const char *)out;
    return true;
}

bool quarvo_parse_string_words(quarvo_doc_t *doc, quarvo_node_t *node, const char *input,
                               uint32_t open_offset, uint32_t close_offset) {
    return quarvo_parse_string_impl<false>(doc, node, input, open_offset, close_offset);
}

#ifdef QUARVO_STRING_X86
bool quarvo_parse_string_sse2(quarvo_doc_t *doc, quarvo_node_t *node, const char *input,
                              uint32_t open_offset, uint32_t close_offset) {
    return quarvo_parse_string_impl<false, false, true>(doc, node, input, open_offset, close_offset);
}

bool quarvo_parse_string_avx2(quarvo_doc_t *doc, quarvo_node_t *node, const char *input,
                              uint32_t open_offset, uint32_t close_offset) {
    return quarvo_parse_string_impl<true>(doc, node, input, open_offset, close_offset);
}

bool quarvo_parse_string_avx2_utf8(quarvo_doc_t *doc, quarvo_node_t *node, const char *input,
                                   uint32_t open_offset, uint32_t close_offset, bool holds_backslash) {
    return quarvo_parse_string_impl<true, true>(doc, node, input, open_offset, close_offset,
                                                holds_backslash);
}

/* The bytes [src, src + run) copied to out in moves of 32 bytes, the first
 * made whatever the run (most are shorter): no byte they read or write
 * lies more than 31 past the run's end. */
QUARVO_AVX2 static inline void quarvo_copy_run_avx2(unsigned char *out, const unsigned char *src, uint32_t run) {
    _mm256_storeu_si256((__m256i *)out, _mm256_loadu_si256((const __m256i *)src));
    for (uint32_t k = 32; k < run; k += 32)
        _mm256_storeu_si256((__m256i *)(out + k), _mm256_loadu_si256((const __m256i *)(src + k)));
}

QUARVO_AVX2 bool quarvo_parse_marked_string_avx2(quarvo_doc_t *doc, quarvo_node_t *node, const char *input,
                                                uint64_t length, const uint32_t *open, const uint32_t *close) {
    /* As the routine: the size, then the block of n + 1 bytes, then the
     * escapes in text order. */
    const uint32_t n = *close - *open - 1;
    if (n > QUARVO_MAX_SIZE) {
        doc->error = QUARVO_ERR_SIZE_LIMIT;
        return false;
    }
    const unsigned char *const p = (const unsigned char *)input + *open + 1;
    unsigned char *const start = (unsigned char *)quarvo_arena_alloc(doc, (uint64_t)n + 1);
    if (!start) {
        doc->error = QUARVO_ERR_NOMEM;
        return false;
    }
    unsigned char *out = start;
    /* The moves below read no further than 31 bytes past the closing
     * quote and write no further than 31 bytes past the decoded text, into
     * the arena chunk's free room: with less input after the string, or
     * less room, the decoder does it. */
    if (*close + (uint64_t)32 > length || doc->arena_capacity - doc->arena_used < 32) {
        const int64_t len = quarvo_decode_avx2(doc, p, n, out, *close >= 32);
        if (len < 0) return false;
        out += len;
        *out = '\0';
        node->tag = ((uint32_t)len << 8) | QUARVO_STRING;
        node->payload.str = (const char *)start;
        return true;
    }
    /* The runs between the escapes, found from the marks: each mark is an
     * escape's backslash, or one its escape took already (the second of
     * two backslashes, the backslash of a surrogate pair's second half). */
    uint32_t k = 0;
    for (const uint32_t *mark = open + 1; mark < close; mark++) {
        const uint32_t at = *mark - *open - 1;
        if (at < k) continue;
        quarvo_copy_run_avx2(out, p + k, at - k);
        out += at - k;
        const uint32_t taken = quarvo_escape_at(p, at, n, &out);
        if (!taken) {
            doc->error = QUARVO_ERR_INVALID_ESCAPE;
            return false;
        }
        k = at + taken;
    }
    quarvo_copy_run_avx2(out, p + k, n - k);
    out += n - k;
    *out = '\0';
    node->tag = ((uint32_t)(out - start) << 8) | QUARVO_STRING;
    node->payload.str = (const char *)start;
    return true;
}
#endif

/* The routine of the family in use. */
bool quarvo_parse_string(quarvo_doc_t *doc, quarvo_node_t *node, const char *input,
                         uint32_t open_offset, uint32_t close_offset) {
    return quarvo_family_kernels(quarvo_family())->string(doc, node, input, open_offset, close_offset);
}



const quarvo_string_kernel_t quarvo_string_kernels[] = {
    {"words", quarvo_parse_string_words, quarvo_utf8_valid, QUARVO_FAMILY_PORTABLE},
#ifdef QUARVO_STRING_X86
    {"sse2", quarvo_parse_string_sse2, quarvo_utf8_valid_sse2_any, QUARVO_FAMILY_SSE2},
    /* The check the SSE2 routine takes on a CPU without SSSE3. */
    {"sse2-baseline", quarvo_parse_string_sse2, quarvo_utf8_valid_sse2, QUARVO_FAMILY_SSE2},
    {"avx2", quarvo_parse_string_avx2, quarvo_utf8_valid_avx2, QUARVO_FAMILY_AVX2},
#endif
};

const size_t quarvo_string_kernel_count = sizeof(quarvo_string_kernels) / sizeof(quarvo_string_kernels[0]);
