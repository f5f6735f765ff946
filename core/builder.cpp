/*
 * The tree builder: walks the structural index token by token with a small
 * state machine that enforces the JSON grammar, and writes every value as a
 * node in document order. Nesting lives on three fixed stacks, not the heap
 * and not the call stack. Strings and numbers go to their token routines;
 * keywords and structure are checked here.
 */
#include <string.h>

#include "kernels.h"
#include "number_convert.h"
#include "builder_states.h"
#include "pages.h"

/*==============================================================================
 * Builder
 *============================================================================*/

/* A number token of one to four digits that fills its range (the next
 * token follows it directly): a whole number below 10000, the commonest
 * number of all (counts, indices, small ids). Its value is exact, so it
 * needs none of the conversion, and four bytes hold it: they are read at
 * once when the input has them (off + 4 <= length), else it is left to the
 * number routine. */
static inline bool quarvo_small_integer_word(quarvo_node_t *node, uint32_t word, uint64_t len);

static inline bool quarvo_small_integer(quarvo_node_t *node, const char *input, uint64_t off,
                                        uint64_t end, uint64_t length) {
    const uint64_t len = end - off; /* at least 1 */
    if (len > 4 || off + 4 > length) return false;
    uint32_t word;
    memcpy(&word, input + off, sizeof word);
    return quarvo_small_integer_word(node, word, len);
}

/* quarvo_small_integer's test and value, from the token's first len bytes
 * in word (byte 0 the first). */
static inline bool quarvo_small_integer_word(quarvo_node_t *node, uint32_t word, uint64_t len) {
    /* Byte k of x holds byte k's digit value, exactly as long as the bytes
     * before it are digits: a byte below '0' borrows only from the bytes
     * after it. A byte is no digit when its value is 10 or more, which
     * sets the top bit of the value or of the value plus 0x76. */
    const uint32_t x = word - 0x30303030u;
    const uint32_t token = 0xFFFFFFFFu >> (32 - 8 * (unsigned)len); /* its first len bytes */
    if (((x + 0x76767676u) | x) & 0x80808080u & token) return false;
    if (len > 1 && (word & 0xFF) == '0') return false; /* a leading zero */
    /* The digits to the top of the word, zeros before them; then pairs,
     * then the two pairs (byte 0 is the first digit). */
    uint32_t y = x << (32 - 8 * (unsigned)len);
    y = y * 10 + (y >> 8);
    const uint32_t value = (y & 0xFF) * 100 + ((y >> 16) & 0xFF);
    node->tag = QUARVO_NUMBER;
    node->payload.num = (double)value;
    return true;
}

/* 10^0 .. 10^16 as integers. */
static const uint64_t quarvo_pow10_words[17] = {1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull,
                                                1000000ull, 10000000ull, 100000000ull, 1000000000ull,
                                                10000000000ull, 100000000000ull, 1000000000000ull,
                                                10000000000000ull, 100000000000000ull,
                                                1000000000000000ull, 10000000000000000ull};

/* The value of eight digit values, one per byte, byte 0 the first digit:
 * pairs, fours, then the eight, each step one multiplication that adds a
 * neighbour times its weight. */
static inline uint64_t quarvo_digit_bytes_value(uint64_t x) {
    x = (x * (10 * 256 + 1)) >> 8;
    x = ((x & 0x00FF00FF00FF00FFull) * (100 * 65536 + 1)) >> 16;
    return ((x & 0x0000FFFF0000FFFFull) * (10000ull * 4294967296ull + 1)) >> 32;
}

/* A number token of five to sixteen digits and nothing else that fills its
 * range: a whole number below 10^16 (ids, timestamps, sizes), whose double
 * the one conversion instruction gives correctly rounded (exact up to
 * 2^53). Its digits are read as two 8-byte words that end where the token
 * does -- the index gives that end before a byte of the token is read --
 * and the bytes before the token in them count as leading zeros; two
 * independent chains of three multiplications give the two halves. A token
 * ending in the input's first 16 bytes is left to the other number paths. */
static inline bool quarvo_medium_integer(quarvo_node_t *node, const char *input, uint64_t off,
                                         uint64_t end) {
    const uint64_t len = end - off;
    if (len - 5 > 11 || end < 16) return false;
    uint64_t lo, hi;
    memcpy(&lo, input + end - 8, sizeof lo);
    memcpy(&hi, input + end - 16, sizeof hi);
    /* The token's bytes in each word are its top ones; the others become
     * '0' before '0' is taken off, so that no byte borrows. */
    const unsigned in_hi = len > 8 ? (unsigned)len - 8 : 0;
    const uint64_t keep_lo = ~0ull << (8 * (8 - (len > 8 ? 8 : (unsigned)len)));
    const uint64_t keep_hi = in_hi ? ~0ull << (8 * (8 - in_hi)) : 0;
    const uint64_t zeros = 0x3030303030303030ull;
    const uint64_t x_lo = ((lo & keep_lo) | (zeros & ~keep_lo)) - zeros;
    const uint64_t x_hi = ((hi & keep_hi) | (zeros & ~keep_hi)) - zeros;
    /* A byte is no digit when its value is 10 or more, which sets the top
     * bit of the value or of the value plus 0x76. */
    if ((((x_lo + 0x7676767676767676ull) | x_lo) | ((x_hi + 0x7676767676767676ull) | x_hi)) &
        0x8080808080808080ull)
        return false;
    if (input[off] == '0') return false; /* a leading zero */
    const uint64_t value = quarvo_digit_bytes_value(x_hi) * 100000000ull + quarvo_digit_bytes_value(x_lo);
    node->tag = QUARVO_NUMBER;
    node->payload.num = (double)(int64_t)value;
    return true;
}

/* quarvo_medium_integer for a token that ends in the input's first 16
 * bytes, which it declines: one of up to eight digits ending at byte 8 or
 * later is read from the one word that ends with it. (Outside the walk, so
 * that the walk's test stays one comparison.) */
static inline bool quarvo_medium_integer_near_start(quarvo_node_t *node, const char *input, uint64_t off,
                                                    uint64_t end) {
    const uint64_t len = end - off;
    if (len - 5 > 3 || end < 8 || end >= 16) return false;
    uint64_t word;
    memcpy(&word, input + end - 8, sizeof word);
    const uint64_t keep = ~0ull << (8 * (8 - (unsigned)len));
    const uint64_t zeros = 0x3030303030303030ull;
    const uint64_t x = ((word & keep) | (zeros & ~keep)) - zeros;
    if (((x + 0x7676767676767676ull) | x) & 0x8080808080808080ull) return false;
    if (input[off] == '0') return false; /* a leading zero */
    node->tag = QUARVO_NUMBER;
    node->payload.num = (double)(int64_t)quarvo_digit_bytes_value(x);
    return true;
}

/* Each byte of x (eight bytes, the first in the low byte) that is no
 * digit, as its top bit: exact for every byte, no carry crossing into the
 * next. */
static inline uint64_t quarvo_non_digit_bytes(uint64_t x) {
    const uint64_t t = x ^ 0x3030303030303030ull; /* a digit becomes its value */
    return (((t & 0x7F7F7F7F7F7F7F7Full) + 0x7676767676767676ull) | t) & 0x8080808080808080ull;
}

/* x shifted left by s bits, s in 0..64 (64: none left), without a branch. */
static inline uint64_t quarvo_shift_left(uint64_t x, unsigned s) {
    return (x << (s & 63)) & (0 - (uint64_t)(s < 64));
}

/* The byte position of the first flagged byte of a non-digit mask, 8 when
 * none is (a conditional move, not a branch). */
static inline unsigned quarvo_first_flagged(uint64_t bad) {
    return bad ? (unsigned)__builtin_ctzll(bad) >> 3 : 8;
}

/* A run of digits at p, read as two words (the caller guarantees 16
 * readable bytes): how many, up to 16 (16: at least 16), and their value.
 * No branch depends on the count, which varies from number to number in no
 * order: each word's digits are moved to its top, the place they leave read
 * as leading zeros, and valued as eight digits. */
static inline unsigned quarvo_digit_run(const char *p, uint64_t *value) {
    uint64_t x0, x1;
    memcpy(&x0, p, sizeof x0);
    memcpy(&x1, p + 8, sizeof x1);
    const unsigned n0 = quarvo_first_flagged(quarvo_non_digit_bytes(x0));
    const unsigned n1 = n0 == 8 ? quarvo_first_flagged(quarvo_non_digit_bytes(x1)) : 0;
    const uint64_t zeros = 0x3030303030303030ull;
    const uint64_t hi = quarvo_digit_bytes_value(quarvo_shift_left(x0 ^ zeros, 64 - 8 * n0));
    const uint64_t lo = quarvo_digit_bytes_value(quarvo_shift_left(x1 ^ zeros, 64 - 8 * n1));
    *value = hi * quarvo_pow10_words[n1] + lo;
    return n0 + n1;
}

/* Each byte of x that the plain string test refuses, as its top bit: a
 * backslash, a control byte (below 0x20) or a byte from 0x80 up. Exact for
 * every byte from 0x00 to 0x7F, no carry crossing into the next; a byte
 * from 0x80 up is refused whatever else it sets. */
static inline uint64_t quarvo_refused_bytes(uint64_t x) {
    const uint64_t low = x & 0x7F7F7F7F7F7F7F7Full;
    const uint64_t bs = low ^ 0x5C5C5C5C5C5C5C5Cull; /* a backslash becomes 0 */
    return (x | ~((bs + 0x7F7F7F7F7F7F7F7Full) | bs) | ~(low + 0x6060606060606060ull)) &
           0x8080808080808080ull;
}

/* A string the string routine would point into the input without further
 * checks: no backslash, no control byte and no byte from 0x80 up (whose
 * UTF-8 the routine checks), read as words of eight bytes in plain C. Up to
 * 8 content bytes, one load ending just before the closing quote, up to 16
 * two (so reaching back before the string, never past it; close >= 8 and
 * close >= 16 keep them inside the input), see all of it, and the bytes
 * before the string are masked off. (A branch on the length, which varies
 * from string to string in no order, costs less than testing a second word
 * for every short key: citm_catalog.json's portable parse 5 % faster.)
 * Longer content is read in words from its start, the last one ending at
 * its last byte. The caller takes the routine when this declines. */
static inline bool quarvo_plain_string_words(quarvo_node_t *node, const char *input, uint32_t open,
                                             uint32_t close) {
    const uint32_t n = close - open - 1;
    const char *const p = input + open + 1;
    uint64_t bad;
    if (n <= 8) {
        if (close < 8) return false;
        uint64_t hi;
        memcpy(&hi, input + close - 8, sizeof hi);
        bad = quarvo_refused_bytes(hi) & quarvo_shift_left(~0ull, 64 - 8 * n);
    } else if (n <= 16) {
        if (close < 16) return false;
        uint64_t lo, hi;
        memcpy(&lo, input + close - 16, sizeof lo);
        memcpy(&hi, input + close - 8, sizeof hi);
        /* The content is the top n of these 16 bytes. */
        bad = quarvo_refused_bytes(hi) | (quarvo_refused_bytes(lo) & quarvo_shift_left(~0ull, 128 - 8 * n));
    } else {
        if (n > QUARVO_MAX_SIZE) return false;
        uint64_t x;
        memcpy(&x, p + n - 8, sizeof x);
        bad = quarvo_refused_bytes(x);
        for (uint32_t k = 0; k < n - 8; k += 8) {
            memcpy(&x, p + k, sizeof x);
            bad |= quarvo_refused_bytes(x);
        }
    }
    if (bad) return false;
    node->tag = (n << 8) | QUARVO_STRING;
    node->payload.str = p;
    return true;
}

/* The node of a plain number the builder read: the integer w (k2 = 0) or
 * the decimal w x 10^-k2 of n digits, negative if sign; false when the
 * conversion leaves it in doubt (the number routine decides). An integer,
 * w < 10^19 < 2^64, takes the conversion instruction, which rounds to
 * nearest, ties to even, as the number routine does, also past 2^53. */
static inline __attribute__((always_inline)) bool quarvo_plain_number_node(quarvo_node_t *node, uint64_t w,
                                                                           unsigned k2, unsigned n, unsigned sign) {
    double d;
    if (k2) {
        if (!quarvo_convert_decimal(w, k2, n, &d)) return false;
    } else {
        d = (double)w;
    }
    node->tag = QUARVO_NUMBER;
    /* The sign bit set without a branch: signs come in no order. */
    uint64_t bits;
    memcpy(&bits, &d, sizeof bits);
    bits |= (uint64_t)sign << 63;
    memcpy(&node->payload.num, &bits, sizeof bits);
    return true;
}

/* The checks and the node of a number the filled readers (AVX2, SSE2) read
 * from the 32 bytes that end with it: first is its first byte there, token
 * a bit for each of its bytes, digits and points those of its digits and
 * points, over one past its first point (0: none), w its digits' value.
 * A second point is refused either by a test of its own (SecondPoint) or,
 * the first point alone counting as one, as a byte that is none of the
 * token's: the same answer, but GCC compiles each family's walk to fewer
 * instructions with a different one (AVX2 the first: canada.json's walk 5 %
 * fewer; SSE2 the second: 3 % fewer). */
template <bool SecondPoint>
static inline __attribute__((always_inline)) bool quarvo_filled_number_node(quarvo_node_t *node, const char *input,
                                                                            uint64_t off, unsigned first,
                                                                            uint32_t token, uint32_t digits,
                                                                            uint32_t points, unsigned over,
                                                                            uint64_t w) {
    const uint32_t point = SecondPoint ? points : points & (0u - points);
    const unsigned sign = input[off] == '-';
    /* Once the test's first part holds, the token is [sign] digits [point
     * digits], and its digits are all of its bytes but those two. */
    const unsigned n = (32 - first) - sign - (point != 0);
    const unsigned k2 = point ? 32 - over : 0;
    const unsigned k1 = n - k2;
    if ((digits | point | (sign << first)) != token || (SecondPoint && (points & (points - 1))) || k1 == 0 ||
        (point && k2 == 0) || n > 19 || k2 > 16 || (k1 > 1 && input[off + sign] == '0'))
        return false;
    return quarvo_plain_number_node(node, w, k2, n, sign);
}

/* A number token of the two commonest forms -- an integer of at most 19
 * digits, or a decimal with a fraction and no exponent of at most 19 digits
 * in all, at most 16 after the point -- followed in its range by whitespace
 * only, read eight bytes at a time in plain C. It gets the very value the
 * number routine gives it: the same w x 10^q (no digit is dropped at 19 or
 * fewer) through the routine's own conversion (number_convert.h); the
 * caller takes the routine when this declines. Everything else --
 * exponents, longer numbers, anything the grammar refuses, a token within
 * 64 bytes of the end of the input -- is declined. */
static inline __attribute__((always_inline)) bool quarvo_plain_number_words(quarvo_node_t *node, const char *input,
                                                                            uint64_t off, uint64_t end,
                                                                            uint64_t length) {
    if (off + 64 > length || end - off > 32) return false;
    const char *const s = input + off;
    const unsigned sign = s[0] == '-';
    uint64_t whole;
    unsigned k1 = quarvo_digit_run(s + sign, &whole);
    if (k1 == 16) {
        /* An integer part of 16 digits or more (ids, mostly): up to three
         * more make 19. */
        uint64_t more;
        const unsigned k = quarvo_digit_run(s + sign + 16, &more);
        if (k > 3) return false;
        whole = whole * quarvo_pow10_words[k] + more;
        k1 += k;
    }
    if (k1 == 0 || (k1 > 1 && s[sign] == '0')) return false;
    unsigned pos = sign + k1;
    unsigned k2 = 0;
    uint64_t w = whole;
    if (s[pos] == '.') {
        uint64_t fraction;
        const uint64_t range = end - off;
        if (range > pos + 1 && (unsigned char)(input[end - 1] - '0') <= 9 && end >= 16) {
            /* A decimal that ends its range: its fraction is the range's
             * last bytes, read from the two words that end with it (loads
             * that need not wait for the count of the digits before the
             * point), the bytes before it in them made zeros. */
            k2 = (unsigned)(range - pos - 1);
            if (k2 > 16 || k1 + k2 > 19) return false;
            uint64_t lo, hi;
            memcpy(&lo, input + end - 16, sizeof lo);
            memcpy(&hi, input + end - 8, sizeof hi);
            const uint64_t keep_hi = quarvo_shift_left(~0ull, 8 * (8 - (k2 > 8 ? 8 : k2)));
            const uint64_t keep_lo = k2 > 8 ? quarvo_shift_left(~0ull, 8 * (16 - k2)) : 0;
            const uint64_t zeros = 0x3030303030303030ull;
            const uint64_t x_lo = (lo & keep_lo) | (zeros & ~keep_lo);
            const uint64_t x_hi = (hi & keep_hi) | (zeros & ~keep_hi);
            if ((quarvo_non_digit_bytes(x_lo) | quarvo_non_digit_bytes(x_hi)) != 0) return false;
            fraction = quarvo_digit_bytes_value(x_lo ^ zeros) * 100000000ull + quarvo_digit_bytes_value(x_hi ^ zeros);
        } else {
            k2 = quarvo_digit_run(s + pos + 1, &fraction);
            if (k2 == 0 || k2 > 16 || k1 + k2 > 19) return false;
        }
        w = whole * quarvo_pow10_words[k2] + fraction;
        pos += 1 + k2;
    }
    /* Only whitespace from here to the end of the range. */
    if (pos > end - off) return false;
    for (uint64_t k = off + pos; k < end; k++)
        if (!quarvo_is_ws((unsigned char)input[k])) return false;
    /* quarvo_plain_number_node written out: through it GCC compiles the
     * portable walk to 2 % more instructions on canada.json. */
    double d;
    if (k2) {
        if (!quarvo_convert_decimal(w, k2, k1 + k2, &d)) return false;
    } else {
        /* w < 10^19 < 2^64: the conversion instruction rounds to nearest,
         * ties to even, as the number routine does. */
        d = (double)w;
    }
    node->tag = QUARVO_NUMBER;
    uint64_t bits;
    memcpy(&bits, &d, sizeof bits);
    bits |= (uint64_t)sign << 63;
    memcpy(&node->payload.num, &bits, sizeof bits);
    return true;
}

/*==============================================================================
 * Giving back the consumed part of the index
 *
 * The builder reads the index once, front to back, and never looks behind
 * the token it is on. On a large document the pages it has left behind are
 * handed back to the system as it goes, so the index and the node array,
 * which grows as fast as the index is consumed, are not both resident in
 * full at the end: the peak memory of a parse drops by most of the index.
 * Only for an index from the heap (no allocator hooks): the pages stay
 * mapped and read as zeros, and the index is released as usual afterwards.
 *============================================================================*/

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#define QUARVO_CAN_RELEASE 1
#endif

/* The entry at which the first hand-back happens; never, when the index is
 * small or not from the heap. */
static inline uint64_t quarvo_release_start(const quarvo_doc_t *doc, const quarvo_index_t *index) {
#ifdef QUARVO_CAN_RELEASE
    const quarvo_alloc_t *a = &doc->alloc;
    if (index->count >= QUARVO_RELEASE_MIN && !a->allocate && !a->reallocate && !a->release)
        return QUARVO_RELEASE_STEP;
#else
    (void)doc;
    (void)index;
#endif
    return UINT64_MAX;
}

/* The address of entry at of an index of count entries, which the walk
 * compares with its token pointer; UINTPTR_MAX (never) when the index ends
 * before it. */
static inline uintptr_t quarvo_release_address(const uint32_t *offsets, uint64_t count, uint64_t at) {
    return at < count ? (uintptr_t)(offsets + at) : UINTPTR_MAX;
}

/* Where the walk from tok stops next, the entries at hand ending at end:
 * short of the last one, or at the entry of the next hand-back if that
 * comes first (release_at, an address as quarvo_release_address gives it). */
static inline const uint32_t *quarvo_walk_stop(const uint32_t *tok, const uint32_t *end, uintptr_t release_at) {
    const uint32_t *stop = tok < end ? end - 1 : end;
    return release_at < (uintptr_t)stop ? (const uint32_t *)release_at : stop;
}

/* Hand back the whole pages of offsets[0, i) not handed back yet (*done is
 * the address up to which they are); returns the entry of the next turn. */
__attribute__((noinline, cold)) static uint64_t quarvo_release_consumed(const uint32_t *offsets,
                                                                        uint64_t i, uintptr_t *done) {
#ifdef QUARVO_CAN_RELEASE
    const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    /* The page holding offsets[0] may hold the allocator's own record. */
    uintptr_t from = ((uintptr_t)offsets + page - 1) & ~(page - 1);
    if (*done > from) from = *done;
    const uintptr_t to = (uintptr_t)(offsets + i) & ~(page - 1);
    if (to > from && madvise((void *)from, to - from, MADV_DONTNEED) == 0) *done = to;
#else
    (void)offsets;
    (void)done;
#endif
    return i + QUARVO_RELEASE_STEP;
}

/*==============================================================================
 * Strings in a marked index
 *
 * A marked index (quarvo_index_t) records every backslash and control byte
 * inside a string: a string whose two quotes are neighbours in the index
 * holds neither, and one that holds either has a mark for its second
 * entry. The builds for such an index take the second entry for the
 * closing quote without looking at it (a string costs them no read of the
 * input at all), and a mark taken for it shows at the next token: after a
 * string every state of the walk accepts only a colon, a comma or a
 * closing bracket, and refuses the mark or closing quote that follows a
 * mark. The build then does that string again.
 *============================================================================*/

/* A string of a marked index, from input the scan found well-formed UTF-8
 * (a string between two ASCII quotes of well-formed text is itself
 * well-formed), its node written with close taken for its closing quote;
 * only a size above the limit is left to the routine, which refuses it. */
static inline bool quarvo_marked_string(quarvo_node_t *node, const char *input, uint32_t open, uint32_t close) {
    const uint32_t n = close - open - 1;
    if (n > QUARVO_MAX_SIZE) return false;
    node->tag = (n << 8) | QUARVO_STRING;
    node->payload.str = input + open + 1;
    return true;
}

/* Whether the walk, stopped at tok (refused, or at its stop), took the
 * string before it with a mark for its closing quote: the entry before tok
 * is a backslash or a control byte. The walk stops at the first token after
 * such a string, so the string's two entries are the two before tok, both
 * among those at hand from window on. Every other entry the walk takes last
 * is a closing quote, a structural character or the start of a scalar it
 * finished, never a backslash or a control byte. */
static inline bool quarvo_taken_with_a_mark(const char *input, const uint32_t *window, const uint32_t *tok) {
    if (tok - window < 2) return false;
    const unsigned char c = (unsigned char)input[tok[-1]];
    return c == '\\' || c < 0x20;
}

/* A string's closing quote, from the entry after its opening quote on: the
 * first whose byte is a quote (those before it are the string's marks). */
static inline const uint32_t *quarvo_closing_quote(const char *input, const uint32_t *from) {
    while (input[*from] != '"') from++;
    return from;
}

/* The marks [from, to) of a string are at least one and all backslashes:
 * it holds no control byte and one escape at least. */
static inline bool quarvo_marks_all_backslashes(const char *input, const uint32_t *from, const uint32_t *to) {
    if (from == to) return false;
    for (; from < to; from++)
        if (input[*from] != '\\') return false;
    return true;
}

/*==============================================================================
 * The builder in use (builder_labels.inc)
 *============================================================================*/

/* What the walk carries from one stop to the next. */
typedef struct quarvo_walk_t {
    const uint32_t *tok;     /* the token at hand */
    const uint32_t *tok_end; /* where the walk stops to let the build look ahead */
    quarvo_node_t *nodes;
    uint64_t n;       /* nodes written */
    uint32_t depth;   /* containers open */
    uint32_t counter; /* values written directly under the innermost one */
    int32_t code;     /* QUARVO_STOP_FAIL: what failed */
    uint8_t state;    /* the state to go on in; where it stopped for QUARVO_STOP_END
                         and QUARVO_STOP_REFUSE */
    quarvo_builder_t st; /* the open containers (here, so that one pointer reaches
                            all of the walk's record) */
} quarvo_walk_t;

/* Why the walk stopped; the token at hand is w->tok. */
enum quarvo_stop_t : uint8_t {
    QUARVO_STOP_END,    /* the walk is at its stop */
    QUARVO_STOP_STRING, /* a string value for the string routine */
    QUARVO_STOP_KEY,    /* a key for the string routine */
    QUARVO_STOP_NUMBER, /* a number token (or no value at all) for the number routine */
    QUARVO_STOP_REFUSE, /* a token the state refuses */
    QUARVO_STOP_FAIL,   /* w->code */
};

/* The state to go on in after a value: the walk looks where it stood. */
#define QUARVO_AFTER_VALUE 0x80

/* The code for token b refused in state; in_array: the innermost open
 * container is an array. */
static int32_t quarvo_refusal(uint8_t state, unsigned char b, bool in_array) {
    switch (b) {
    case ',':
        return (state & QUARVO_EXPECT_COLON) ? QUARVO_ERR_MISSING_COLON : QUARVO_ERR_UNEXPECTED_TOKEN;
    case ':':
        return (state & QUARVO_EXPECT_COMMA) ? QUARVO_ERR_MISSING_COMMA : QUARVO_ERR_UNEXPECTED_TOKEN;
    case '}':
        return (state & QUARVO_EXPECT_KEY) ? QUARVO_ERR_TRAILING_COMMA : QUARVO_ERR_UNEXPECTED_TOKEN;
    case ']':
        return (state & QUARVO_EXPECT_VALUE) && in_array ? QUARVO_ERR_TRAILING_COMMA
                                                         : QUARVO_ERR_UNEXPECTED_TOKEN;
    default:
        return quarvo_value_refusal(state);
    }
}

/* What a build's walk is declared with besides: nothing, or for the x86
 * builds QUARVO_WALK_SCHEDULED. GCC then schedules the walk before it
 * allocates its registers too, which it does not by default on x86-64: in
 * the number readers, chains of vector operations that the allocation alone
 * leaves in an order the processor overlaps poorly (AVX2 canada.json 4-5 %
 * faster, mixed_1mb.json 3 %; SSE2 canada 2-3 % faster and twitter and
 * citm_catalog 1-2 % slower; the build for every CPU, and the scans, run
 * slower so compiled). */
#define QUARVO_WALK_ATTRIBUTES
#if defined(__GNUC__) && !defined(__clang__)
#define QUARVO_WALK_SCHEDULED __attribute__((optimize("schedule-insns")))
#else
#define QUARVO_WALK_SCHEDULED
#endif
/* Every CPU: the token routines, called in the walk. */
#define QUARVO_ROUTINES_IN_WALK
#define QUARVO_WALK_NAME quarvo_walk_labels
#define QUARVO_BUILD_NAME quarvo_build_labels
#define QUARVO_PLAIN_STRING(doc, node, input, open, close)  \
    (quarvo_plain_string_words(node, input, open, close) || \
     quarvo_parse_string_words(doc, node, input, open, close))
#define QUARVO_SIMPLE_NUMBER(doc, node, input, off, end, length) \
    (quarvo_plain_number_words(node, input, off, end, length) ||       \
     quarvo_parse_number(doc, node, (input) + (off), (input) + (end)))
#define QUARVO_STRING_ROUTINE(doc, node, input, open, close) \
    quarvo_parse_string_words(doc, node, input, *(open), *(close))
#include "builder_labels.inc"
#undef QUARVO_WALK_NAME
#undef QUARVO_BUILD_NAME
#undef QUARVO_PLAIN_STRING
#undef QUARVO_STRING_ROUTINE

bool quarvo_build_tree_labels(quarvo_doc_t *doc, const char *input, const quarvo_index_t *index) {
    return quarvo_build_labels(doc, input, index);
}

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>

/* quarvo_plain_string_words with 16-byte vectors (SSE2, every x86-64 CPU):
 * up to 16 content bytes in one load ending just before the closing quote,
 * the bytes before the string masked off; longer content in loads from
 * its start, the last one ending at its last byte. */
static inline bool quarvo_plain_string_sse2(quarvo_node_t *node, const char *input, uint32_t open, uint32_t close) {
    const uint32_t n = close - open - 1;
    const char *const p = input + open + 1;
    const __m128i bs = _mm_set1_epi8('\\'), c1f = _mm_set1_epi8(0x1F);
    /* Top bit set in each byte refused: a backslash, a control byte, a
     * byte from 0x80 up. */
    const auto refused = [&](__m128i v) {
        return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, bs), _mm_cmpeq_epi8(_mm_max_epu8(v, c1f), c1f)), v);
    };
    if (n <= 16) {
        if (close < 16) return false;
        /* The content is the top n bytes of the load. */
        const uint32_t bad = (uint32_t)_mm_movemask_epi8(refused(_mm_loadu_si128((const __m128i *)(input + close - 16))));
        if (bad >> (16 - n)) return false;
    } else {
        if (n > QUARVO_MAX_SIZE) return false;
        __m128i bad = refused(_mm_loadu_si128((const __m128i *)(p + n - 16)));
        for (uint32_t k = 0; k < n - 16; k += 16)
            bad = _mm_or_si128(bad, refused(_mm_loadu_si128((const __m128i *)(p + k))));
        if (_mm_movemask_epi8(bad)) return false;
    }
    node->tag = (n << 8) | QUARVO_STRING;
    node->payload.str = p;
    return true;
}

/* The value of the 16 digit values (0..9, one a byte) of d, byte 0 the
 * most significant, with SSE2 alone: widened to 16 bits, then combined
 * pairwise in one chain of multiply-adds, 2, 4 and 8 digits, and the two
 * eights as 64 bits. */
static inline uint64_t quarvo_sixteen_value_sse2(__m128i d) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i ten_one = _mm_set1_epi32(0x0001000A); /* 16-bit pairs (10, 1) */
    const __m128i two_lo = _mm_madd_epi16(_mm_unpacklo_epi8(d, zero), ten_one);
    const __m128i two_hi = _mm_madd_epi16(_mm_unpackhi_epi8(d, zero), ten_one);
    const __m128i four = _mm_madd_epi16(_mm_packs_epi32(two_lo, two_hi), _mm_set1_epi32(0x00010064)); /* (100, 1) */
    const __m128i eight = _mm_madd_epi16(_mm_packs_epi32(four, four), _mm_set1_epi32(0x00012710)); /* (10^4, 1) */
    /* eight: the first eight digits' value in its 32 bits 0, the last
     * eight's in bits 32. */
    const __m128i sixteen = _mm_add_epi64(_mm_mul_epu32(eight, _mm_set1_epi64x(100000000)), _mm_srli_epi64(eight, 32));
    return (uint64_t)_mm_cvtsi128_si64(sixteen);
}

/* quarvo_filled_number with SSE2's 16-byte vectors: a plain number that
 * ends its range, of at most 32 bytes at end >= 32, read from the 32 bytes
 * that end with it, so that no count of its digits stands at the head of
 * the chain that values them (see there). */
static inline __attribute__((always_inline)) bool quarvo_filled_number_sse2(quarvo_node_t *node, const char *input,
                                                                            uint64_t off, uint64_t end) {
    const unsigned first = 32 - (unsigned)(end - off); /* the token's first byte of the 32 */
    const __m128i y0 = _mm_loadu_si128((const __m128i *)(input + end - 32));
    const __m128i y1 = _mm_loadu_si128((const __m128i *)(input + end - 16));
    const __m128i zero_char = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9), dot = _mm_set1_epi8('.');
    const __m128i value0 = _mm_sub_epi8(y0, zero_char), value1 = _mm_sub_epi8(y1, zero_char);
    const __m128i digit0 = _mm_cmpeq_epi8(_mm_min_epu8(value0, nine), value0);
    const __m128i digit1 = _mm_cmpeq_epi8(_mm_min_epu8(value1, nine), value1);
    const __m128i iota0 = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i iota1 = _mm_setr_epi8(16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    const __m128i start = _mm_set1_epi8((char)(first - 1));
    const __m128i d0 = _mm_and_si128(_mm_and_si128(value0, digit0), _mm_cmpgt_epi8(iota0, start));
    const __m128i d1 = _mm_and_si128(_mm_and_si128(value1, digit1), _mm_cmpgt_epi8(iota1, start));
    const uint32_t token = ~0u << first;
    const uint32_t digits = ((uint32_t)_mm_movemask_epi8(digit0) | ((uint32_t)_mm_movemask_epi8(digit1) << 16)) & token;
    const uint32_t points = ((uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(y0, dot)) |
                             ((uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(y1, dot)) << 16)) &
                            token;
    /* Bytes below `over` (the point and those before it) take the byte
     * before them; byte 0 takes 0. */
    const unsigned over = points ? (unsigned)__builtin_ctz(points) + 1 : 0;
    const __m128i moved = _mm_set1_epi8((char)over);
    const __m128i m0 = _mm_cmpgt_epi8(moved, iota0), m1 = _mm_cmpgt_epi8(moved, iota1);
    const __m128i before0 = _mm_slli_si128(d0, 1);
    const __m128i before1 = _mm_or_si128(_mm_slli_si128(d1, 1), _mm_srli_si128(d0, 15));
    const __m128i z0 = _mm_or_si128(_mm_and_si128(m0, before0), _mm_andnot_si128(m0, d0));
    const __m128i z1 = _mm_or_si128(_mm_and_si128(m1, before1), _mm_andnot_si128(m1, d1));
    const uint64_t w = quarvo_sixteen_value_sse2(z0) * 10000000000000000ull + quarvo_sixteen_value_sse2(z1);
    return quarvo_filled_number_node<false>(node, input, off, first, token, digits, points, over, w);
}

/* The SSE2 family's plain numbers: quarvo_filled_number_sse2 for one that
 * ends its range, quarvo_plain_number_words for the others. */
static inline __attribute__((always_inline)) bool quarvo_plain_number_sse2(quarvo_node_t *node, const char *input,
                                                                           uint64_t off, uint64_t end,
                                                                           uint64_t length) {
    if (off + 64 <= length && end - off <= 32 && end >= 32 && (unsigned char)(input[end - 1] - '0') <= 9)
        return quarvo_filled_number_sse2(node, input, off, end);
    return quarvo_plain_number_words(node, input, off, end, length);
}

/* The same for the SSE2 family, with its string routine, whose UTF-8 check
 * takes 16 bytes at a time, and 16-byte tests of plain strings. */
#undef QUARVO_WALK_ATTRIBUTES
#define QUARVO_WALK_ATTRIBUTES QUARVO_WALK_SCHEDULED
#define QUARVO_WALK_NAME quarvo_walk_sse2
#define QUARVO_BUILD_NAME quarvo_build_sse2
#define QUARVO_PLAIN_STRING(doc, node, input, open, close) \
    (quarvo_plain_string_sse2(node, input, open, close) ||  \
     quarvo_parse_string_sse2(doc, node, input, open, close))
#define QUARVO_STRING_ROUTINE(doc, node, input, open, close) \
    quarvo_parse_string_sse2(doc, node, input, *(open), *(close))
#undef QUARVO_SIMPLE_NUMBER
#define QUARVO_SIMPLE_NUMBER(doc, node, input, off, end, length) \
    (quarvo_plain_number_sse2(node, input, off, end, length) ||        \
     quarvo_parse_number(doc, node, (input) + (off), (input) + (end)))
#include "builder_labels.inc"
#undef QUARVO_WALK_NAME
#undef QUARVO_BUILD_NAME
#undef QUARVO_PLAIN_STRING
#undef QUARVO_STRING_ROUTINE

bool quarvo_build_tree_sse2(quarvo_doc_t *doc, const char *input, const quarvo_index_t *index) {
    return quarvo_build_sse2(doc, input, index);
}
#endif
#undef QUARVO_SIMPLE_NUMBER
#undef QUARVO_ROUTINES_IN_WALK

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>

/* Everything from here to the region's end is compiled for AVX2. Only
 * called after the CPU check. */
QUARVO_TARGET_REGION_BEGIN(QUARVO_FEATURES_AVX2)

/* The byte-vector constants of the tests below, each one byte 32 times.
 * They are read through a pointer the compiler cannot see through
 * (quarvo_constants), so that each is an operand in memory: were their
 * values known to it, the compiler would build each from an immediate where
 * it is used, three instructions apiece, at every string and number. */
enum {
    QUARVO_C_BACKSLASH = 0, /* '\\' */
    QUARVO_C_1F = 1,        /* 0x1F: the last control byte */
    QUARVO_C_ZERO = 2,      /* '0' */
    QUARVO_C_NINE = 3,      /* 9: the largest digit value */
    QUARVO_C_COUNT = 4
};
#define QUARVO_X8(b) b, b, b, b, b, b, b, b
#define QUARVO_X32(b) QUARVO_X8(b), QUARVO_X8(b), QUARVO_X8(b), QUARVO_X8(b)
alignas(32) static const uint8_t quarvo_constant_bytes[QUARVO_C_COUNT][32] = {
    {QUARVO_X32('\\')}, {QUARVO_X32(0x1F)}, {QUARVO_X32('0')}, {QUARVO_X32(9)}};
#undef QUARVO_X32
#undef QUARVO_X8

static inline const __m256i *quarvo_constants(void) {
    const __m256i *c = (const __m256i *)quarvo_constant_bytes;
    __asm__("" : "+r"(c));
    return c;
}

/* The bytes of v the plain string test refuses, with their top bit set: a
 * backslash or a control byte (below 0x20: the byte is its own minimum with
 * 0x1F), all ones, and any byte from 0x80 up. c: the constants. */
static inline __m256i quarvo_plain_refused(__m256i v, const __m256i *c) {
    const __m256i r = _mm256_or_si256(_mm256_cmpeq_epi8(v, c[QUARVO_C_BACKSLASH]),
                                      _mm256_cmpeq_epi8(_mm256_min_epu8(v, c[QUARVO_C_1F]), v));
    return _mm256_or_si256(r, v);
}

/* A string the string routine would point into the input without further
 * checks: no backslash, no control byte (the scan takes those as content;
 * the routine refuses them), and no byte from 0x80 up (whose UTF-8 the
 * routine checks). Up to 31 content bytes, one load ending just before the
 * closing quote (so reaching back before the string, never past it) sees
 * all of it; close >= 32 keeps that load inside the input. Longer content
 * is read in 32-byte blocks inside it, the last one ending at its last
 * byte; a size above the limit is left to the routine, which refuses it.
 * (In a marked index close may be a mark: the content up to it is tested,
 * and the build does the string again; see quarvo_taken_with_a_mark.) */
static inline bool quarvo_plain_string(quarvo_node_t *node, const char *input, uint32_t open, uint32_t close) {
    const uint32_t n = close - open - 1;
    const __m256i *const c = quarvo_constants();
    if (n > 31) {
        if (n > QUARVO_MAX_SIZE) return false;
        const char *const p = input + open + 1;
        /* A byte's top bit in bad: a byte refused. */
        __m256i bad = quarvo_plain_refused(_mm256_loadu_si256((const __m256i *)(p + n - 32)), c);
        for (uint32_t k = 0; k < n - 32; k += 32)
            bad = _mm256_or_si256(bad, quarvo_plain_refused(_mm256_loadu_si256((const __m256i *)(p + k)), c));
        if (_mm256_movemask_epi8(bad)) return false;
        node->tag = (n << 8) | QUARVO_STRING;
        node->payload.str = p;
        return true;
    }
    if (close < 32) return false;
    const __m256i bad = quarvo_plain_refused(_mm256_loadu_si256((const __m256i *)(input + close - 32)), c);
    /* The content is the top n bytes of the load (n < 32): some is bad
     * exactly when the mask exceeds the value of its low 32 - n bits all
     * set. */
    if ((uint32_t)_mm256_movemask_epi8(bad) > (0xFFFFFFFFu >> n)) return false;
    node->tag = (n << 8) | QUARVO_STRING;
    node->payload.str = input + open + 1;
    return true;
}

/* The values of the two 16-byte halves of d, one digit value (0..9) a
 * byte, each half read as a 16-digit number, its first byte the most
 * significant digit: combined pairwise in one chain, 2, 4, 8 and 16
 * digits. */
static inline void quarvo_halves_value(__m256i d, uint64_t *v1, uint64_t *v2) {
    const __m256i two = _mm256_maddubs_epi16(d, _mm256_setr_epi8(10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1,
                                                                 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1));
    const __m256i four = _mm256_madd_epi16(two, _mm256_setr_epi16(100, 1, 100, 1, 100, 1, 100, 1, 100, 1, 100, 1,
                                                                  100, 1, 100, 1));
    const __m256i four16 = _mm256_packus_epi32(four, four);
    const __m256i eight = _mm256_madd_epi16(four16, _mm256_setr_epi16(10000, 1, 10000, 1, 10000, 1, 10000, 1, 10000,
                                                                       1, 10000, 1, 10000, 1, 10000, 1));
    /* Each half's first 64 bits: the high eight digits' value, then the
     * low eight's; high x 10^8 + low in each. */
    const __m256i sixteen = _mm256_add_epi64(_mm256_mul_epu32(eight, _mm256_set1_epi64x(100000000)),
                                             _mm256_srli_epi64(eight, 32));
    *v1 = (uint64_t)_mm256_extract_epi64(sixteen, 0);
    *v2 = (uint64_t)_mm256_extract_epi64(sixteen, 2);
}

/* The values of two runs of digits, one in each half of a 32-byte vector:
 * k1 digits at a and k2 at b (each 0..16; 16 bytes readable at both). Each
 * half moves its digits to its end, the front reading 0, and both are
 * combined pairwise in one chain: 2, 4, 8 and 16 digits. A run of 0 digits
 * has the value 0. (GCC leaves it a call in the AVX2 walks, on the path of
 * the numbers quarvo_filled_number does not take: forced in line, the walks'
 * registers come out worse, canada.json 5 % slower.) */
static inline void quarvo_digits_value2(const __m256i *c, const char *a, int k1, const char *b, int k2,
                                        uint64_t *v1, uint64_t *v2) {
    const __m256i x = _mm256_sub_epi8(
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i *)a)),
                                _mm_loadu_si128((const __m128i *)b), 1),
        c[QUARVO_C_ZERO]);
    /* Lane j of each half takes byte j - (16 - k); a negative index reads 0. */
    const __m256i at = _mm256_add_epi8(
        _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8,
                         9, 10, 11, 12, 13, 14, 15),
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_set1_epi8((char)(k1 - 16))),
                                _mm_set1_epi8((char)(k2 - 16)), 1));
    quarvo_halves_value(_mm256_shuffle_epi8(x, at), v1, v2);
}

/* A plain number that ends where its range does (before a comma or a
 * bracket, as nearly every number of a minified document): an integer or a
 * decimal of at most 19 digits, at most 16 after the point, at end >= 32.
 * Read from the 32 bytes that end with it, so that its digits lie at the
 * vector's end from the start: the digits before the point move up one
 * byte over it, and the chain of multiply-adds gives w at once, without
 * first counting either run of digits (a count that would stand at the
 * head of the chain: the processor overlaps the numbers of a document only
 * as far as each one's chain is short). The counts come from the same masks
 * beside the chain, for the checks and the conversion. False: not such a
 * number, or the product in doubt (the number routine decides). */
static inline __attribute__((always_inline)) bool quarvo_filled_number(quarvo_node_t *node, const char *input,
                                                                       uint64_t off, uint64_t end) {
    const __m256i *const c = quarvo_constants();
    const unsigned first = 32 - (unsigned)(end - off); /* the token's first byte in the vector */
    const __m256i y = _mm256_loadu_si256((const __m256i *)(input + end - 32));
    const __m256i value = _mm256_sub_epi8(y, c[QUARVO_C_ZERO]);
    const __m256i is_digit = _mm256_cmpeq_epi8(_mm256_min_epu8(value, c[QUARVO_C_NINE]), value);
    const __m256i iota = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                          21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    const __m256i inside = _mm256_cmpgt_epi8(iota, _mm256_set1_epi8((char)(first - 1)));
    const __m256i d = _mm256_and_si256(value, _mm256_and_si256(is_digit, inside));
    const uint32_t token = ~0u << first;
    const uint32_t digits = (uint32_t)_mm256_movemask_epi8(is_digit) & token;
    const uint32_t points = (uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(y, _mm256_set1_epi8('.'))) & token;
    /* Bytes below `over` (the point and those before it) take the byte
     * before them; byte 0 takes 0. */
    const unsigned over = points ? (unsigned)__builtin_ctz(points) + 1 : 0;
    const __m256i before = _mm256_alignr_epi8(d, _mm256_permute2x128_si256(d, d, 0x08), 15);
    const __m256i z = _mm256_blendv_epi8(d, before, _mm256_cmpgt_epi8(_mm256_set1_epi8((char)over), iota));
    uint64_t high, low;
    quarvo_halves_value(z, &high, &low);
    const uint64_t w = high * 10000000000000000ull + low;
    return quarvo_filled_number_node<true>(node, input, off, first, token, digits, points, over, w);
}

/* A number token of the two commonest forms -- an integer of at most 19
 * digits, or a decimal with a fraction and no exponent of at most 16 digits
 * before the point and 16 after, 19 in all -- followed in its range by
 * whitespace only. It gets the very value the number routine gives it: the
 * same w x 10^q (no digit is dropped at 19 or fewer) through the routine's
 * own conversion (number_convert.h), and the routine itself when that
 * declines. One that ends its range, past the input's first 32 bytes, is
 * quarvo_filled_number's; this one reads the others from their start.
 * Everything else -- exponents, longer numbers, anything the grammar
 * refuses, a token within 64 bytes of the end of the input -- is left to
 * the routine. (Forced in line; GCC still leaves quarvo_digits_value2 a call.) */
static inline __attribute__((always_inline)) bool quarvo_simple_number(quarvo_node_t *node, const char *input,
                                                                       uint64_t off, uint64_t end, uint64_t length) {
    if (off + 64 > length || end - off > 32) return false;
    if (__builtin_expect(end >= 32 && (unsigned char)(input[end - 1] - '0') <= 9, 1))
        return quarvo_filled_number(node, input, off, end);
    const char *const s = input + off;
    const __m256i *const c = quarvo_constants();
    const __m256i v = _mm256_loadu_si256((const __m256i *)s);
    const __m256i value = _mm256_sub_epi8(v, c[QUARVO_C_ZERO]);
    const uint32_t digit = (uint32_t)_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_min_epu8(value, c[QUARVO_C_NINE]), value));
    const __m256i ws_table = _mm256_setr_epi8(' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', 0, 0, '\r', 0, 0,
                                              ' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', 0, 0, '\r', 0, 0);
    const uint32_t ws = (uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(ws_table, v), v));

    const unsigned sign = s[0] == '-';
    /* Digits before the point (a run through the whole window stops at 31). */
    const unsigned k1 = (unsigned)__builtin_ctz(~(digit >> sign) | 0x80000000u);
    if (k1 == 0 || k1 > 19 || (k1 > 1 && s[sign] == '0')) return false;
    unsigned pos = sign + k1;
    unsigned k2 = 0; /* digits after the point */
    const bool point = s[pos] == '.';
    if (point) {
        k2 = (unsigned)__builtin_ctz(~(digit >> (pos + 1)));
        if (k1 > 16 || k2 == 0 || k2 > 16 || k1 + k2 > 19) return false;
    }
    /* Two runs of digits in one go: the whole part and the fraction; for an
     * integer of 17 to 19 digits (ids, mostly) its first digits and its
     * last 16; for a shorter integer, all of it and none. */
    const unsigned head = k1 > 16 ? k1 - 16 : k1;
    const unsigned tail = point ? k2 : k1 - head;
    uint64_t high, low;
    quarvo_digits_value2(c, s + sign, (int)head, point ? s + pos + 1 : s + sign + head, (int)tail, &high, &low);
    const uint64_t w = high * quarvo_pow10_words[tail] + low;
    pos += point ? 1 + k2 : 0;
    /* Only whitespace from here to the end of the range (e, E, or any
     * other byte: the routine decides). */
    const unsigned range = (unsigned)(end - off);
    if (pos > range) return false;
    if (pos < range) {
        const uint32_t rest = (range == 32 ? ~0u : (1u << range) - 1) & ~((1u << pos) - 1);
        if ((ws & rest) != rest) return false;
    }

    /* The rare decimal the product leaves in doubt goes to the routine. */
    return quarvo_plain_number_node(node, w, k2, k1 + k2, sign);
}

/* A whole number below 10000 that quarvo_small_integer declined only for
 * want of the four bytes it reads from the token's start (the token ends
 * the input): its bytes read instead as the four that end at the token's
 * end, or, in an input shorter than four bytes, one at a time. */
static inline bool quarvo_small_integer_at_end(quarvo_node_t *node, const char *input, uint64_t off, uint64_t end,
                                               uint64_t length) {
    const uint64_t len = end - off;
    if (len > 4 || off + 4 <= length) return false;
    uint32_t word = 0;
    if (end >= 4) {
        memcpy(&word, input + end - 4, sizeof word);
        word >>= 8 * (4 - (unsigned)len);
    } else {
        for (uint64_t k = off; k < end; k++) word |= (uint32_t)(unsigned char)input[k] << (8 * (k - off));
    }
    return quarvo_small_integer_word(node, word, len);
}

/* Two builds: one for a marked index of input the scan found well-formed
 * UTF-8, which reads no string's content (quarvo_marked_string), and one
 * for the rest. */
#define QUARVO_SIMPLE_NUMBER(doc, node, input, off, end, length) quarvo_simple_number(node, input, off, end, length)
#undef QUARVO_WALK_ATTRIBUTES
#define QUARVO_WALK_ATTRIBUTES QUARVO_WALK_SCHEDULED
#define QUARVO_WALK_NAME quarvo_walk_avx2_utf8
#define QUARVO_BUILD_NAME quarvo_build_tree_avx2_utf8
#define QUARVO_PLAIN_STRING(doc, node, input, open, close) quarvo_marked_string(node, input, open, close)
/* The routine gets the strings that hold a mark and those above the size
 * limit (which it refuses first). One whose marks are all backslashes is
 * decoded at once; one with a control byte is scanned first, so that the
 * control byte is refused before any escape is decoded, as in every other
 * build. */
#define QUARVO_STRING_ROUTINE(doc, node, input, open, close)                             \
    (quarvo_marks_all_backslashes(input, (open) + 1, close)                              \
         ? quarvo_parse_marked_string_avx2(doc, node, input, length, open, close)        \
         : quarvo_parse_string_avx2_utf8(doc, node, input, *(open), *(close), false))
#include "builder_labels.inc"
#undef QUARVO_WALK_NAME
#undef QUARVO_BUILD_NAME
#undef QUARVO_PLAIN_STRING
#undef QUARVO_STRING_ROUTINE
#define QUARVO_WALK_NAME quarvo_walk_avx2_any
#define QUARVO_BUILD_NAME quarvo_build_tree_avx2_any
#define QUARVO_PLAIN_STRING(doc, node, input, open, close) quarvo_plain_string(node, input, open, close)
#define QUARVO_STRING_ROUTINE(doc, node, input, open, close) \
    quarvo_parse_string_avx2(doc, node, input, *(open), *(close))
#include "builder_labels.inc"
#undef QUARVO_WALK_NAME
#undef QUARVO_BUILD_NAME
#undef QUARVO_PLAIN_STRING
#undef QUARVO_STRING_ROUTINE
#undef QUARVO_SIMPLE_NUMBER

bool quarvo_build_tree_avx2(quarvo_doc_t *doc, const char *input, const quarvo_index_t *index) {
    return index->utf8 && index->marked ? quarvo_build_tree_avx2_utf8(doc, input, index)
                                        : quarvo_build_tree_avx2_any(doc, input, index);
}

QUARVO_TARGET_REGION_END

const quarvo_build_kernel_t quarvo_build_kernels[] = {
    {"labels", quarvo_build_tree_labels, QUARVO_FAMILY_PORTABLE},
    {"labels-sse2", quarvo_build_tree_sse2, QUARVO_FAMILY_SSE2},
    {"labels-avx2", quarvo_build_tree_avx2, QUARVO_FAMILY_AVX2},
};
#else
const quarvo_build_kernel_t quarvo_build_kernels[] = {
    {"labels", quarvo_build_tree_labels, QUARVO_FAMILY_PORTABLE},
};
#endif

const size_t quarvo_build_kernel_count = sizeof(quarvo_build_kernels) / sizeof(quarvo_build_kernels[0]);

/* The builder of the family in use. */
bool quarvo_build_tree(quarvo_doc_t *doc, const char *input, const quarvo_index_t *index) {
    return quarvo_family_kernels(quarvo_family())->build(doc, input, index);
}
