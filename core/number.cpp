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
#include "number_convert.h"

/* The contents of the tables of pow10_table.h. */
#include "pow10_table.inc"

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
static inline bool quarvo_is_digit_word(uint64_t x) {
    return (((x & QUARVO_HIGH_NIBBLES) ^ QUARVO_ZEROS) |
            (((x + QUARVO_SIXES) & QUARVO_HIGH_NIBBLES) ^ QUARVO_ZEROS)) == 0;
}

/* The value of a word of eight digits, the first the most significant:
 * adjacent digits are paired, then pairs and quads combined by
 * multiplication. */
static inline uint64_t quarvo_digit_word_value(uint64_t x) {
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
        if (!quarvo_is_digit_word(x)) break;
        v = v * 100000000 + quarvo_digit_word_value(x);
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
        while (p < e && quarvo_is_ws(*p)) p++;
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
