/*
 * The structural scan: one pass over the input that records the byte offset
 * of every token, so that the tree builder can walk tokens instead of bytes.
 * It interprets no values; it only finds where tokens start and makes sure
 * every string it opens is closed.
 */
#include "quarvo_internal.h"

/*==============================================================================
 * Index limits
 *============================================================================*/

/* Largest index capacity, in entries, so that capacity x 4 bytes fits 64 bits. */
#define QUARVO_INDEX_MAX 0x3FFFFFFFFFFFFFFFull
/* Capacity taken by an index that has none when it must grow. */
#define QUARVO_INDEX_REGROW 64u


/*==============================================================================
 * Recording
 *============================================================================*/

static bool quarvo_index_grow(quarvo_index_t *index) {
    if (index->fixed) return false;
    uint64_t cap = index->capacity ? 2 * index->capacity : QUARVO_INDEX_REGROW;
    if (cap < index->capacity || cap > QUARVO_INDEX_MAX) return false;
    void *p = quarvo_mem_realloc(index->alloc, index->offsets,
                                 (size_t)(index->capacity * sizeof(uint32_t)),
                                 (size_t)(cap * sizeof(uint32_t)));
    if (!p) return false;
    index->offsets = (uint32_t *)p;
    index->capacity = cap;
    return true;
}

static inline bool quarvo_index_push(quarvo_index_t *index, uint64_t pos) {
    if (index->count == index->capacity && !quarvo_index_grow(index)) return false;
    index->offsets[index->count++] = (uint32_t)pos;
    return true;
}

/*==============================================================================
 * The reference scan: one byte at a time
 *============================================================================*/

namespace {

/* The byte loop's state: whether it is inside a string, whether the byte
 * at hand is escaped, and whether a token may start here. */
struct quarvo_byte_state_t {
    bool in_string;
    bool escaped;
    bool may_start;
};

/* The scan's rules over [from, to), a byte at a time, starting from and
 * updating state: what quarvo_scan_bytes does to the whole input (strict:
 * a control byte inside a string ends the scan),
 * quarvo_scan_bytes_leaving_controls (not strict: such a byte is content
 * like any other) or quarvo_scan_bytes_marking (not strict, and marks:
 * every backslash and control byte inside a string is an entry too), and
 * what a vector scan hands a block to where its arithmetic and these rules
 * would part. COMPLETE means the range was consumed; the end of input
 * inside a string is for the caller to judge. */
static quarvo_scan_status_t quarvo_scan_range(quarvo_index_t *index, const unsigned char *in,
                                              uint64_t from, uint64_t to,
                                              quarvo_byte_state_t *state, bool strict, bool marks) {
    uint64_t i = from;
    bool in_string = state->in_string;
    bool escaped = state->escaped;
    bool may_start = state->may_start;
    while (i < to) {
        if (in_string) {
            /* Inside a string only a quote, a backslash or a control byte
             * matters. */
            for (; i < to; i++) {
                const unsigned char c = in[i];
                if (c < 0x20 && strict) return QUARVO_SCAN_EARLY;
                if (marks && (c < 0x20 || c == '\\') && !quarvo_index_push(index, i)) return QUARVO_SCAN_NOMEM;
                if (escaped) {
                    escaped = false;
                } else if (c == '\\') {
                    escaped = true;
                } else if (c == '"') {
                    break;
                }
            }
            if (i == to) break;
            if (!quarvo_index_push(index, i)) return QUARVO_SCAN_NOMEM;
            in_string = false;
            may_start = true;
            i++;
        }
        for (; i < to; i++) {
            const unsigned char b = in[i];
            if (b == '"') {
                if (!quarvo_index_push(index, i)) return QUARVO_SCAN_NOMEM;
                in_string = true;
                i++;
                break;
            } else if (quarvo_is_structural(b)) {
                if (!quarvo_index_push(index, i)) return QUARVO_SCAN_NOMEM;
                may_start = true;
            } else if (quarvo_is_ws(b)) {
                may_start = true;
            } else {
                if (may_start && !quarvo_index_push(index, i)) return QUARVO_SCAN_NOMEM;
                may_start = false;
            }
        }
    }
    state->in_string = in_string;
    state->escaped = escaped;
    state->may_start = may_start;
    return QUARVO_SCAN_COMPLETE;
}

} // namespace

static quarvo_scan_status_t quarvo_scan_bytes_with(quarvo_index_t *index, const char *input,
                                                   uint64_t length, bool strict, bool marks) {
    index->utf8 = false; /* not checked here */
    index->marked = marks;
    quarvo_byte_state_t state = {false, false, true};
    const quarvo_scan_status_t st =
        quarvo_scan_range(index, (const unsigned char *)input, 0, length, &state, strict, marks);
    if (st != QUARVO_SCAN_COMPLETE) return st;
    if (state.in_string) return QUARVO_SCAN_EARLY;
    return index->count ? QUARVO_SCAN_COMPLETE : QUARVO_SCAN_EARLY;
}

quarvo_scan_status_t quarvo_scan_bytes(quarvo_index_t *index, const char *input, uint64_t length) {
    return quarvo_scan_bytes_with(index, input, length, true, false);
}

quarvo_scan_status_t quarvo_scan_bytes_leaving_controls(quarvo_index_t *index, const char *input,
                                                        uint64_t length) {
    return quarvo_scan_bytes_with(index, input, length, false, false);
}

quarvo_scan_status_t quarvo_scan_bytes_marking(quarvo_index_t *index, const char *input, uint64_t length) {
    return quarvo_scan_bytes_with(index, input, length, false, true);
}

/*==============================================================================
 * The block scan
 *
 * The input is read in blocks of 64 bytes. A vector classifier turns each
 * block into bit masks (bit k for the block's byte k); plain 64-bit
 * arithmetic then derives, for the whole block at once, what the byte loop
 * derives byte by byte:
 *
 *   escaped    bytes preceded by an odd run of backslashes, the run possibly
 *              begun in an earlier block;
 *   in_string  from each real opening quote up to, not including, its
 *              closing quote: the running XOR of the unescaped quotes;
 *   entries    structural bytes outside strings, every real quote, and each
 *              token byte outside strings whose predecessor is not one;
 *              in a scan that marks strings, also every backslash and
 *              control byte inside one.
 *
 * Three carries link one block to the next: a pending escape, whether the
 * block ends inside a string, and whether it ends on a token byte.
 *
 * The arithmetic treats every backslash as an escape, which the byte loop
 * does only inside strings. The two agree up to the first backslash outside
 * a string, and, in a strict scan, up to the first byte below 0x20 inside
 * one, where the byte loop ends the scan. A block holding either is handed
 * to the byte loop, resumed from the block's carries, so outcome, entries
 * and every growth of the index stay exactly those of the byte loop's
 * (quarvo_scan_bytes, or quarvo_scan_bytes_leaving_controls or
 * quarvo_scan_bytes_marking for a scan that is not strict).
 *
 * The parse uses the scans that are not strict: the builder refuses a
 * string holding a control byte. Only a document the builder refuses is
 * scanned again, strictly, since an early end of that scan decides over any
 * other fault (parse.cpp). The scans that check UTF-8 (AVX2, AVX-512) also
 * mark strings: the marks tell the builder which strings hold an escape or
 * a control byte, so that it reads no other string's content at all (the
 * scan has seen every byte already); the scans that leave UTF-8 to the
 * builder leave these to it too, as it reads every string anyway.
 *============================================================================*/

#include <string.h>

#include "kernels.h"
#include "pages.h"
#include "utf8_x86.h"

#if defined(__x86_64__) || defined(_M_X64)
#define QUARVO_SCAN_X86 1
#include <immintrin.h>
#elif defined(__aarch64__) && defined(__ARM_NEON) && defined(__GNUC__)
#define QUARVO_SCAN_NEON 1
#include <arm_neon.h>
#endif

/* Writing the entries of a block is eight scalar stores per step; packing
 * them into vector registers first (as the vectoriser likes to) costs more
 * than the stores. */
#if defined(__GNUC__) && !defined(__clang__) /* clang has no such pass to turn off */
#pragma GCC optimize("no-tree-slp-vectorize")
#endif

namespace {

/* One block's byte classes, bit k for byte k. */
struct quarvo_block_t {
    uint64_t quote;      /* '"' */
    uint64_t backslash;  /* '\' */
    uint64_t scalar;     /* none of space, tab, line feed, carriage return, " and the structural
                            characters: a byte of a number or keyword outside strings */
    uint64_t structural; /* { } [ ] , : */
    uint64_t control;    /* below 0x20 (0 in a scan that neither is strict nor marks) */
};

/* The carries between blocks. */
struct quarvo_carry_t {
    uint64_t escaped;   /* 1: the next block's first byte is escaped */
    uint64_t in_string; /* all ones: the next block starts inside a string */
    uint64_t token;     /* 1: the last byte was a token byte outside strings */
};

constexpr uint64_t QUARVO_EVEN_BITS = 0x5555555555555555ull;

/* Bytes escaped by a backslash: the second, fourth, ... byte of every run
 * that begins with a backslash. carry brings in and takes out the escape
 * pending across the block boundary. */
static inline __attribute__((always_inline)) uint64_t quarvo_escaped(uint64_t backslash,
                                                                     uint64_t *carry) {
    const uint64_t first = *carry;               /* byte 0 escaped */
    const uint64_t bs = backslash & ~first;      /* an escaped backslash escapes nothing */
    const uint64_t starts = bs & ~(bs << 1);     /* first backslash of each run */
    const uint64_t even_starts = starts & QUARVO_EVEN_BITS;
    const uint64_t odd_starts = starts & ~QUARVO_EVEN_BITS;
    /* Adding a run's start to the run clears it and sets the byte after it;
     * XOR with the backslashes leaves the run plus that byte. */
    const uint64_t even_runs = bs ^ (bs + even_starts);
    uint64_t odd_sum;
    const bool odd_out = __builtin_add_overflow(bs, odd_starts, &odd_sum);
    const uint64_t odd_runs = bs ^ odd_sum;
    /* A run escapes the bytes of the other parity than its start; one begun
     * on an odd bit that reaches bit 63 escapes the next block's byte 0. */
    *carry = odd_out ? 1 : 0;
    return (even_runs & ~QUARVO_EVEN_BITS) | (odd_runs & QUARVO_EVEN_BITS) | first;
}

/* The position of the lowest set bit of x; for x = 0 any number (the
 * writes past the last entry take it, and nobody reads them). On x86-64 the
 * one instruction tzcnt (bsf on a CPU without BMI, the same for x > 0),
 * with no test and nothing to set up, which the language's count of
 * trailing zeros, undefined at 0, cannot give. */
static inline __attribute__((always_inline)) uint32_t quarvo_trailing_zeros_any(uint64_t x) {
#if defined(__x86_64__) && defined(__GNUC__)
    uint64_t r;
    __asm__("tzcnt %1, %0" : "=r"(r) : "r"(x) : "cc");
    return (uint32_t)r;
#else
    return (uint32_t)__builtin_ctzll(x | (1ull << 63));
#endif
}

/* Forced inline: each family's scan is one function, every step of it
 * compiled for that family's instructions (scan_driver.inc). */
#define QUARVO_FORCE_INLINE inline __attribute__((always_inline))

/* Where a block scan writes its entries, kept in registers from block to
 * block: the index's own count is brought up to date (quarvo_tail_sync)
 * before anything else reads or grows the index, and taken back after. */
struct quarvo_tail_t {
    uint32_t *out;       /* where the next entry goes: the index's offsets + its count */
    uintptr_t roomy;     /* out below this address: 64 more entries fit (0 if the index holds
                            fewer than 64 in all) */
    uintptr_t roomy_two; /* out below this address: 128 more fit, two blocks' worth (or 0) */
};

/* The entries of the last two blocks, not written yet (see
 * quarvo_scan_block): a bit for each entry, 0 for none waiting. Blocks
 * wait only behind blocks that follow them directly, so their input
 * offsets are the scan's position less 128 and 64. */
struct quarvo_pending_t {
    uint64_t older, newer;
};

static inline __attribute__((always_inline)) quarvo_tail_t quarvo_tail_of(const quarvo_index_t *index) {
    const uint64_t capacity = index->capacity;
    uint32_t *const offsets = index->offsets;
    return {offsets + index->count, capacity >= 64 ? (uintptr_t)(offsets + (capacity - 63)) : 0,
            capacity >= 128 ? (uintptr_t)(offsets + (capacity - 127)) : 0};
}

static inline __attribute__((always_inline)) void quarvo_tail_sync(quarvo_index_t *index,
                                                                   const quarvo_tail_t &tail) {
    index->count = (uint64_t)(tail.out - index->offsets);
}

/* Record the positions base + k for every bit k of entries, in order, when
 * fewer than 64 entries of room may be left. The index grows exactly as
 * one push at a time would grow it; if growing fails it is first filled to
 * capacity, as the byte loop leaves it. */
__attribute__((noinline)) static bool quarvo_push_bits_growing(quarvo_index_t *index, uint64_t base,
                                                                 uint64_t entries) {
    const uint64_t n = (uint64_t)__builtin_popcountll(entries);
    while (index->capacity - index->count < n) {
        const uint64_t before = index->capacity;
        if (!quarvo_index_grow(index)) {
            for (uint64_t k = index->count; k < before; k++) {
                index->offsets[k] = (uint32_t)(base + (uint64_t)__builtin_ctzll(entries));
                entries &= entries - 1;
            }
            index->count = before;
            return false;
        }
    }
    uint32_t *out = index->offsets + index->count;
    while (entries) {
        *out++ = (uint32_t)(base + (uint64_t)__builtin_ctzll(entries));
        entries &= entries - 1;
    }
    index->count += n;
    return true;
}

/* A push short of room: through the index itself, and back. (The tail
 * stays a value of the caller's, which it can keep in registers.) */
static QUARVO_FORCE_INLINE bool quarvo_push_bits_short(quarvo_index_t *index, quarvo_tail_t *tail,
                                                       uint64_t base, uint64_t entries) {
    quarvo_tail_sync(index, *tail);
    const bool ok = quarvo_push_bits_growing(index, base, entries);
    *tail = quarvo_tail_of(index);
    return ok;
}

/* The number of bits set in x: with the instruction where the family has
 * it (Instruction), else, on x86-64's baseline, which lacks it, by
 * arithmetic in line -- the compiler's own fallback is a call into its
 * library at every block, around which the scan's loop must keep its
 * values out of the registers a call may change. */
template <bool Instruction>
static inline __attribute__((always_inline)) uint64_t quarvo_bit_count(uint64_t x) {
#if defined(__x86_64__) && !defined(__POPCNT__)
    if (!Instruction) {
        x -= (x >> 1) & 0x5555555555555555ull;
        x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
        x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
        return (x * 0x0101010101010101ull) >> 56;
    }
#endif
    return (uint64_t)__builtin_popcountll(x);
}

/* Record the positions base + k for every bit k of entries, in order,
 * the index having room for 64 more. Popcnt: the family has the
 * instruction. */
template <bool Popcnt>
static inline __attribute__((always_inline)) void quarvo_push_bits_roomy(quarvo_tail_t *tail, uint64_t base,
                                                                         uint64_t entries) {
    /* Write eight, then four at a time, past the last
     * entry if need be; count only the real ones. (Most blocks have up to
     * eight entries; dense ones, of numbers, mostly up to twelve.) Whether
     * more follow is decided by the count, known long before the positions
     * written are: a wrong guess on the positions left would show only at
     * the end of that chain. */
    uint32_t *out = tail->out;
    const uint32_t b = (uint32_t)base;
    const uint64_t n = quarvo_bit_count<Popcnt>(entries);
    tail->out += n;
    for (int k = 0; k < 8; k++) {
        out[k] = b + quarvo_trailing_zeros_any(entries);
        entries &= entries - 1;
    }
    for (uint64_t done = 8; done < n; done += 4) {
        for (int k = 0; k < 4; k++) {
            out[done + k] = b + quarvo_trailing_zeros_any(entries);
            entries &= entries - 1;
        }
    }
}

/* Record the positions base + k for every bit k of entries, in order. */
template <bool Popcnt>
static inline __attribute__((always_inline)) bool quarvo_push_bits(quarvo_index_t *index,
                                                                   quarvo_tail_t *tail,
                                                                   uint64_t base,
                                                                   uint64_t entries) {
    if (__builtin_expect((uintptr_t)tail->out >= tail->roomy, 0))
        return quarvo_push_bits_short(index, tail, base, entries);
    quarvo_push_bits_roomy<Popcnt>(tail, base, entries);
    return true;
}

/* The first half of a block: the escaped bytes and the real quotes. The
 * caller turns the quotes into the in-string mask (a running XOR, done with
 * the fastest instruction it has). */
static inline __attribute__((always_inline)) uint64_t quarvo_block_quotes(
    const quarvo_block_t &m, quarvo_carry_t *carry) {
    /* Most blocks hold no backslash: nothing is escaped. */
    if ((m.backslash | carry->escaped) == 0) return m.quote;
    return m.quote & ~quarvo_escaped(m.backslash, &carry->escaped);
}

/* Whether the byte loop must do a block, whose in-string mask (carry
 * included) is in_string: from its first backslash outside a string or
 * (Strict) byte below 0x20 inside one, the byte loop decides differently. */
template <bool Strict>
static inline __attribute__((always_inline)) bool quarvo_block_needs_bytes(const quarvo_block_t &m,
                                                                           uint64_t in_string) {
    return (((Strict ? m.control : 0) & in_string) | (m.backslash & ~in_string)) != 0;
}

/* The byte loop over the block at input offset base (valid: a bit for each
 * byte that belongs to the input), resumed from start, the carries before
 * the block; it records the block's entries itself and leaves the carries
 * after it. */
static quarvo_scan_status_t quarvo_block_bytes(quarvo_index_t *index, quarvo_tail_t *tail,
                                               const unsigned char *in, uint64_t base, uint64_t valid,
                                               const quarvo_carry_t &start, quarvo_carry_t *carry,
                                               bool strict, bool marks) {
    quarvo_byte_state_t s = {start.in_string != 0, start.escaped != 0, start.token == 0};
    quarvo_tail_sync(index, *tail);
    const quarvo_scan_status_t st =
        quarvo_scan_range(index, in, base, base + (uint64_t)__builtin_popcountll(valid), &s, strict, marks);
    *tail = quarvo_tail_of(index);
    if (st != QUARVO_SCAN_COMPLETE) return st;
    carry->escaped = s.escaped ? 1 : 0;
    carry->in_string = s.in_string ? ~0ull : 0;
    carry->token = (!s.in_string && !s.may_start) ? 1 : 0;
    return QUARVO_SCAN_COMPLETE;
}

/* The second half: the entries of a block the byte loop need not do, whose
 * real quotes are quotes and in-string mask (carry included) is in_string,
 * with the marks when Marks. valid has a bit for each byte that belongs to
 * the input; start is the carry before the block. */
template <bool Marks>
static inline __attribute__((always_inline)) uint64_t quarvo_block_entries(
    const quarvo_block_t &m, uint64_t quotes, uint64_t in_string, uint64_t valid,
    const quarvo_carry_t &start, quarvo_carry_t *carry) {
    carry->in_string = (uint64_t)((int64_t)in_string >> 63);
    const uint64_t token = m.scalar & ~in_string;
    const uint64_t token_starts = token & ~((token << 1) | start.token);
    carry->token = token >> 63;
    const uint64_t marks = Marks ? (m.backslash | m.control) & in_string : 0;
    return ((m.structural & ~in_string) | quotes | token_starts | marks) & valid;
}

/* What is left after the last block. dropped counts the entries earlier
 * steps recorded that are no longer in the index. */
static inline quarvo_scan_status_t quarvo_scan_end(const quarvo_index_t *index,
                                                   const quarvo_carry_t &carry, uint64_t dropped) {
    if (carry.in_string) return QUARVO_SCAN_EARLY;
    return index->count + dropped ? QUARVO_SCAN_COMPLETE : QUARVO_SCAN_EARLY;
}

/* Running XOR of the bits, bit k = XOR of bits 0..k, without carry-less
 * multiplication. */
static inline __attribute__((always_inline)) uint64_t quarvo_prefix_xor_shifts(uint64_t x) {
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
}

/* How far ahead of the block at hand the scan asks for input: 4 KiB, past
 * where the hardware's own prefetching reaches on an input that is not in
 * the cache (a prefetch of an address past the input is harmless). */
#define QUARVO_SCAN_AHEAD 4096

/* What each vector scan gives the driver below, a family's policy:
 *
 *   strict               whether a control byte inside a string ends the
 *                        scan (the byte loop's strict rules);
 *   marks                whether the scan marks strings (never a strict one);
 *   classify(p, &m)      a 64-byte block at p into its byte classes (the
 *                        control bytes only where strict or marking);
 *   prefix_xor(x)        the running XOR of the bits of x (bit k = XOR of
 *                        bits 0..k), with the fastest instruction it has;
 *   push(index, &tail, base, entries)
 *                        quarvo_push_bits' contract;
 *   push_roomy(&tail, base, entries)
 *                        the same where the index has room for 64 more;
 *   fill_last(last, from, rest)
 *                        the last partial block: rest bytes (1 to 63) from
 *                        `from`, then spaces up to 64, which change nothing;
 *   utf8_t               its UTF-8 check, made from a scan state, with
 *                        block(p) for each block, save(state) at the end of
 *                        a step and end() (true: well-formed) at the end of
 *                        the input; quarvo_no_utf8_t for a scan that leaves
 *                        UTF-8 to the builder.
 *
 * The driver itself is in scan_driver.inc. */

/* The UTF-8 hooks of a scan that leaves UTF-8 to the builder. */
struct quarvo_no_utf8_t {
    explicit quarvo_no_utf8_t(const quarvo_scan_state_t *) {}
    QUARVO_FORCE_INLINE void block(const unsigned char *) {}
    void save(quarvo_scan_state_t *) const {}
    bool end() const { return false; }
};

/* The last partial block copied: the load that follows waits for these
 * stores (one whole-block store, where a family has a masked load, spares
 * it that). */
static QUARVO_FORCE_INLINE void quarvo_fill_last_copy(unsigned char *last, const unsigned char *from,
                                                      uint64_t rest) {
    __builtin_memset(last, ' ', 64);
    __builtin_memcpy(last, from, (size_t)rest);
}

/* The push and the last block of the families without a compress
 * instruction (SSE2, NEON, AVX2): positions one at a time, and a copy.
 * Popcnt: the family has the bit-count instruction. */
template <bool Popcnt> struct quarvo_write_by_bits_t {
    static QUARVO_FORCE_INLINE bool push(quarvo_index_t *index, quarvo_tail_t *tail, uint64_t base,
                                         uint64_t entries) {
        return quarvo_push_bits<Popcnt>(index, tail, base, entries);
    }
    static QUARVO_FORCE_INLINE void push_roomy(quarvo_tail_t *tail, uint64_t base, uint64_t entries) {
        quarvo_push_bits_roomy<Popcnt>(tail, base, entries);
    }
    static QUARVO_FORCE_INLINE void fill_last(unsigned char *last, const unsigned char *from, uint64_t rest) {
        quarvo_fill_last_copy(last, from, rest);
    }
};

/* The scan with 16-byte vectors, the baseline of each CPU family (SSE2,
 * NEON). Ops gives the vector type and three operations: load (16 bytes),
 * classify16 (one vector against every class, a byte all ones where it
 * belongs) and bits (a class's four vectors to 64 bits, bit k for byte k).
 * No UTF-8 check: the builder checks each string instead. The running XOR
 * by shifts: carry-less multiplication is not in every such CPU. Popcnt:
 * the entries are counted by the bit-count instruction (a scan compiled for
 * it), else by arithmetic where the baseline lacks it. */
template <class Ops, bool Strict, bool Popcnt = false> struct quarvo_by_16_t : quarvo_write_by_bits_t<Popcnt> {
    typedef quarvo_no_utf8_t utf8_t;
    static constexpr bool strict = Strict;
    static constexpr bool marks = false;

    static QUARVO_FORCE_INLINE void classify(const unsigned char *p, quarvo_block_t *m) {
        typename Ops::vec q[4], b[4], w[4], s[4], c[4];
        for (int k = 0; k < 4; k++) Ops::classify16(Ops::load(p + 16 * k), &q[k], &b[k], &w[k], &s[k], &c[k]);
        m->quote = Ops::bits(q);
        m->backslash = Ops::bits(b);
        m->structural = Ops::bits(s);
        m->scalar = ~(Ops::bits(w) | m->structural | m->quote);
        m->control = Strict ? Ops::bits(c) : 0;
    }
    static uint64_t prefix_xor(uint64_t x) { return quarvo_prefix_xor_shifts(x); }
};

namespace baseline {
#include "scan_driver.inc"
} // namespace baseline

template <class Ops, bool Strict>
static quarvo_scan_status_t quarvo_scan_by_16(quarvo_index_t *index, const char *input, uint64_t length) {
    return baseline::quarvo_scan_whole(quarvo_by_16_t<Ops, Strict>(), index, input, length);
}

/*------------------------------------------------------------------------------
 * Skips: the byte loop's rules, a run at a time
 *
 * The portable family's scan: the byte loop's rules read a token at a time
 * instead of a byte at a time. A run of whitespace, a string's content up to
 * its closing quote (eight bytes at a time, where a word is tested for a
 * quote or a backslash only, and a control byte too when strict) and the
 * bytes of a number or keyword each pass in a loop of their own, with one
 * test a byte or a word, where the byte loop takes its whole state through
 * every byte. Entries, outcome and every growth of the index are the byte
 * loop's (quarvo_scan_bytes, or quarvo_scan_bytes_leaving_controls when not
 * strict): no entry is made inside a string, and a control byte there ends
 * a strict scan early as it does the byte loop. (A block scan on 8-byte
 * words, which classifies every byte into every class, ran at half this
 * speed.)
 *----------------------------------------------------------------------------*/

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define QUARVO_SCAN_SKIPS 1

/* Byte tests on an 8-byte word, byte k of the input in bits 8k..8k+7 (a
 * little-endian load): each gives a word with the top bit of each byte set
 * where the byte passes, and nothing else; exact for each byte, no carry
 * crossing into the next. */
constexpr uint64_t QUARVO_TOPS = 0x8080808080808080ull; /* each byte's top bit */
constexpr uint64_t QUARVO_LOWS = 0x7F7F7F7F7F7F7F7Full; /* each byte's low seven bits */

static constexpr uint64_t quarvo_splat(unsigned char c) { return 0x0101010101010101ull * c; }

/* The bytes of x (whose low seven bits are low) equal to c, below 0x80:
 * low ^ c is 0 exactly there, and adding 0x7F to any other value from 1
 * to 0x7F sets the top bit; a byte from 0x80 up sets it through x. */
static inline __attribute__((always_inline)) uint64_t quarvo_word_equal(uint64_t x, uint64_t low, unsigned char c) {
    const uint64_t t = low ^ quarvo_splat(c);
    return ~((t + QUARVO_LOWS) | x) & QUARVO_TOPS;
}

/* The bytes of x (whose low seven bits are low) below 0x20: adding 0x60
 * leaves their top bit clear. */
static inline __attribute__((always_inline)) uint64_t quarvo_word_control(uint64_t x, uint64_t low) {
    return ~((low + quarvo_splat(0x60)) | x) & QUARVO_TOPS;
}

/* Each byte's class for the skips: where a run of its class ends. */
enum : uint8_t {
    QUARVO_SKIP_SCALAR = 0,     /* a byte of a number or keyword (or any other byte a token may hold) */
    QUARVO_SKIP_WS = 1,         /* space, tab, line feed, carriage return */
    QUARVO_SKIP_STRUCTURAL = 2, /* { } [ ] , : */
    QUARVO_SKIP_QUOTE = 3,      /* '"' */
};

struct quarvo_skip_classes_t {
    uint8_t of[256];
};

static constexpr quarvo_skip_classes_t quarvo_skip_classes_make() {
    quarvo_skip_classes_t t = {};
    for (const char *b = " \t\n\r"; *b; b++) t.of[(unsigned char)*b] = QUARVO_SKIP_WS;
    for (const char *b = "{}[],:"; *b; b++) t.of[(unsigned char)*b] = QUARVO_SKIP_STRUCTURAL;
    t.of[(unsigned char)'"'] = QUARVO_SKIP_QUOTE;
    return t;
}

static constexpr quarvo_skip_classes_t quarvo_skip_classes = quarvo_skip_classes_make();

/* The offset of the closing quote of the string whose content starts at i;
 * length when the input ends first or, strict, a control byte comes first
 * (either way the scan ends early there). */
template <bool Strict>
static inline uint64_t quarvo_skip_string(const unsigned char *in, uint64_t i, uint64_t length) {
    while (i + 8 <= length) {
        uint64_t x;
        memcpy(&x, in + i, sizeof x);
        const uint64_t low = x & QUARVO_LOWS;
        uint64_t hit = quarvo_word_equal(x, low, '"') | quarvo_word_equal(x, low, '\\');
        if (Strict) hit |= quarvo_word_control(x, low);
        if (!hit) {
            i += 8;
            continue;
        }
        i += (uint64_t)__builtin_ctzll(hit) >> 3;
        const unsigned char c = in[i];
        if (c == '"') return i;
        if (Strict && (c < 0x20 || (i + 1 < length && in[i + 1] < 0x20))) return length;
        i += 2; /* a backslash and the byte it escapes */
    }
    while (i < length) {
        const unsigned char c = in[i];
        if (Strict && c < 0x20) return length;
        if (c == '"') return i;
        if (c == '\\') {
            if (Strict && i + 1 < length && in[i + 1] < 0x20) return length;
            i += 2;
        } else {
            i++;
        }
    }
    return length;
}

/* The skips' index writer: where the next entry goes and where the room
 * ends, in registers; the index's own count and capacity are brought up to
 * date only to grow it and at the end. */
struct quarvo_skip_writer_t {
    quarvo_index_t *index;
    uint32_t *out, *end;

    explicit quarvo_skip_writer_t(quarvo_index_t *ix)
        : index(ix), out(ix->offsets + ix->count), end(ix->offsets + ix->capacity) {}

    /* The count into the index. */
    void sync() const { index->count = (uint64_t)(out - index->offsets); }

    /* Record pos; false if the index was full and could not grow, exactly
     * as quarvo_index_push. */
    inline __attribute__((always_inline)) bool push(uint64_t pos) {
        if (__builtin_expect(out == end, 0) && !grow()) return false;
        *out++ = (uint32_t)pos;
        return true;
    }

    __attribute__((noinline)) bool grow() {
        sync();
        if (!quarvo_index_grow(index)) return false;
        out = index->offsets + index->count;
        end = index->offsets + index->capacity;
        return true;
    }
};

/* The skips over the whole input, recording through w. */
template <bool Strict>
static quarvo_scan_status_t quarvo_scan_skips_run(quarvo_skip_writer_t *w, const unsigned char *in,
                                                  uint64_t length) {
    const uint8_t *const of = quarvo_skip_classes.of;
    uint64_t i = 0;
    while (i < length) {
        switch (of[in[i]]) {
        case QUARVO_SKIP_WS:
            do i++;
            while (i < length && of[in[i]] == QUARVO_SKIP_WS);
            break;
        case QUARVO_SKIP_STRUCTURAL:
            if (!w->push(i)) return QUARVO_SCAN_NOMEM;
            i++;
            break;
        case QUARVO_SKIP_QUOTE:
            if (!w->push(i)) return QUARVO_SCAN_NOMEM;
            i = quarvo_skip_string<Strict>(in, i + 1, length);
            if (i >= length) return QUARVO_SCAN_EARLY; /* never closed, or a control byte in it */
            if (!w->push(i)) return QUARVO_SCAN_NOMEM;
            i++;
            break;
        default:
            /* A token's first byte: the token runs to whitespace, a
             * structural character or a quote. */
            if (!w->push(i)) return QUARVO_SCAN_NOMEM;
            do i++;
            while (i < length && of[in[i]] == QUARVO_SKIP_SCALAR);
            break;
        }
    }
    return QUARVO_SCAN_COMPLETE;
}

template <bool Strict>
static quarvo_scan_status_t quarvo_scan_skips_impl(quarvo_index_t *index, const char *input, uint64_t length) {
    index->utf8 = false; /* not checked here */
    index->marked = false;
    quarvo_skip_writer_t w(index);
    const quarvo_scan_status_t st = quarvo_scan_skips_run<Strict>(&w, (const unsigned char *)input, length);
    w.sync();
    if (st != QUARVO_SCAN_COMPLETE) return st;
    return index->count ? QUARVO_SCAN_COMPLETE : QUARVO_SCAN_EARLY;
}
#endif

#ifdef QUARVO_SCAN_X86

/*------------------------------------------------------------------------------
 * SSE2: every x86-64 CPU has it
 *----------------------------------------------------------------------------*/

/* The SSE2 operations of the 16-byte scan. */
struct quarvo_sse2_t {
    typedef __m128i vec;

    static inline __attribute__((always_inline)) vec load(const unsigned char *p) {
        return _mm_loadu_si128((const __m128i *)p);
    }

    static inline __attribute__((always_inline)) uint64_t bits(const vec v[4]) {
        return (uint64_t)(uint32_t)_mm_movemask_epi8(v[0]) |
               ((uint64_t)(uint32_t)_mm_movemask_epi8(v[1]) << 16) |
               ((uint64_t)(uint32_t)_mm_movemask_epi8(v[2]) << 32) |
               ((uint64_t)(uint32_t)_mm_movemask_epi8(v[3]) << 48);
    }

    static inline __attribute__((always_inline)) void classify16(vec v, vec *quote, vec *bs, vec *ws,
                                                                 vec *st, vec *ctl) {
        *quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
        *bs = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
        *ws = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')),
                                        _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))),
                           _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
                                        _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
        /* '[' and '{', ']' and '}' differ only in bit 5. */
        const __m128i v20 = _mm_or_si128(v, _mm_set1_epi8(0x20));
        *st = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v20, _mm_set1_epi8('{')),
                                        _mm_cmpeq_epi8(v20, _mm_set1_epi8('}'))),
                           _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')),
                                        _mm_cmpeq_epi8(v, _mm_set1_epi8(':'))));
        *ctl = _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
    }
};

template <bool Strict>
quarvo_scan_status_t quarvo_scan_sse2_impl(quarvo_index_t *index, const char *input,
                                           uint64_t length) {
    return quarvo_scan_by_16<quarvo_sse2_t, Strict>(index, input, length);
}

/* The same scan compiled for the bit-count instruction, which nearly every
 * x86-64 CPU has (not the first ones): counting a block's entries by
 * arithmetic is a tenth of the scan's time. Chosen at run time
 * (quarvo_x86_has_popcnt), so that the SSE2 family still runs everywhere. */
#define QUARVO_POPCNT_FEATURES "popcnt"
#define QUARVO_SSSE3_FEATURES "ssse3,popcnt"
#define QUARVO_SSSE3_TARGET __attribute__((target(QUARVO_SSSE3_FEATURES)))
QUARVO_TARGET_REGION_BEGIN(QUARVO_POPCNT_FEATURES)
namespace popcnt {
#include "scan_driver.inc"
} // namespace popcnt

template <bool Strict>
quarvo_scan_status_t quarvo_scan_sse2_popcnt_impl(quarvo_index_t *index, const char *input, uint64_t length) {
    return popcnt::quarvo_scan_whole(quarvo_by_16_t<quarvo_sse2_t, Strict, true>(), index, input, length);
}
QUARVO_TARGET_REGION_END

/*------------------------------------------------------------------------------
 * AVX2, with carry-less multiplication for the running XOR
 *----------------------------------------------------------------------------*/

#define QUARVO_AVX2_TARGET QUARVO_TARGET_AVX2

/* The classifier's two lookups, by high and by low nibble, repeated in every
 * 16-byte lane of a 64-byte vector (the AVX2 classifier reads the first 32
 * bytes). Every class is a set of high nibbles times a set of low nibbles,
 * so one lookup by each nibble and an AND give all classes at once, one bit
 * each:
 *   0x80 \   0x40 [ ] { }   0x20 ,   0x10 :   0x08 "   0x04 space
 *   0x02 tab, line feed, carriage return   0x01 below 0x20
 * The order lets a byte's class value answer two questions in one signed
 * comparison each: above 0x0F (the top bit clear, one of 0x70 set) is a
 * structural character, above 0x01 one that is no scalar's (a backslash,
 * alone in the top bit, and a control byte that is no white space both may
 * be a scalar's).
 * Bytes from 0x80 read 0 from the low-nibble lookup: they are in no class.
 * quarvo_iota_512: 0 to 63, the byte positions a block's entries are packed
 * from. */
#define QUARVO_NIBBLES_HIGH 0x03, 0x01, 0x2C, 0x10, 0, 0xC0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0
#define QUARVO_NIBBLES_LOW 0x05, 0x01, 0x09, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x03, 0x13, 0x41, 0xA1, 0x43, 0x01, 0x01
alignas(64) static const uint8_t quarvo_class_by_high[64] = {QUARVO_NIBBLES_HIGH, QUARVO_NIBBLES_HIGH,
                                                           QUARVO_NIBBLES_HIGH, QUARVO_NIBBLES_HIGH};
alignas(64) static const uint8_t quarvo_class_by_low[64] = {QUARVO_NIBBLES_LOW, QUARVO_NIBBLES_LOW,
                                                          QUARVO_NIBBLES_LOW, QUARVO_NIBBLES_LOW};
alignas(64) static const uint8_t quarvo_iota_512[64] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
    22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
    44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
#undef QUARVO_NIBBLES_HIGH
#undef QUARVO_NIBBLES_LOW

template <bool Strict>
QUARVO_AVX2_TARGET static inline __attribute__((always_inline)) void quarvo_avx2_classify(
    const unsigned char *p, quarvo_block_t *m) {
    /* The class of every byte from the two nibble lookups. */
    const __m256i by_high = _mm256_load_si256((const __m256i *)quarvo_class_by_high);
    const __m256i by_low = _mm256_load_si256((const __m256i *)quarvo_class_by_low);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i v0 = _mm256_loadu_si256((const __m256i *)p);
    const __m256i v1 = _mm256_loadu_si256((const __m256i *)(p + 32));
    const __m256i c0 = _mm256_and_si256(
        _mm256_shuffle_epi8(by_high, _mm256_and_si256(_mm256_srli_epi16(v0, 4), nibble)),
        _mm256_shuffle_epi8(by_low, v0));
    const __m256i c1 = _mm256_and_si256(
        _mm256_shuffle_epi8(by_high, _mm256_and_si256(_mm256_srli_epi16(v1, 4), nibble)),
        _mm256_shuffle_epi8(by_low, v1));
#define QUARVO_BITS(expr0, expr1)                                                         \
    ((uint64_t)(uint32_t)_mm256_movemask_epi8(expr0) |                                    \
     ((uint64_t)(uint32_t)_mm256_movemask_epi8(expr1) << 32))
    m->backslash = QUARVO_BITS(c0, c1); /* 0x80 */
    m->quote = QUARVO_BITS(_mm256_slli_epi16(c0, 4), _mm256_slli_epi16(c1, 4));   /* 0x08 */
    m->control = QUARVO_BITS(_mm256_slli_epi16(c0, 7), _mm256_slli_epi16(c1, 7)); /* 0x01: strict or marks */
    const __m256i no_scalar = _mm256_set1_epi8(0x01);
    m->scalar = ~QUARVO_BITS(_mm256_cmpgt_epi8(c0, no_scalar), _mm256_cmpgt_epi8(c1, no_scalar));
    m->structural = QUARVO_BITS(_mm256_cmpgt_epi8(c0, nibble), _mm256_cmpgt_epi8(c1, nibble));
#undef QUARVO_BITS
}

QUARVO_AVX2_TARGET static inline __attribute__((always_inline)) uint64_t quarvo_prefix_xor_clmul(
    uint64_t x) {
    /* Multiplying by all ones without carries XORs every lower bit in. */
    const __m128i r = _mm_clmulepi64_si128(_mm_set_epi64x(0, (long long)x), _mm_set1_epi8(-1), 0);
    return (uint64_t)_mm_cvtsi128_si64(r);
}

/* UTF-8 over the whole input in passing, so that the builder need not
 * check each string's content again: a string between two ASCII quotes of
 * well-formed text is itself well-formed. A block of ASCII only costs one
 * test; it ends any sequence the block before left open, which is then an
 * error. The padded last block ends in spaces and so ends every sequence;
 * after a full last block the check is made at the end. */
struct quarvo_utf8_scan_t {
    __m256i prev;       /* the last 32 bytes of the block before */
    __m256i errors;     /* non-zero: not well-formed */
    __m256i incomplete; /* non-zero: the block before ended inside a sequence */

    /* The state carried in a scan's state record. */
    QUARVO_AVX2_TARGET QUARVO_FORCE_INLINE explicit quarvo_utf8_scan_t(const quarvo_scan_state_t *state)
        : prev(_mm256_load_si256((const __m256i *)state->utf8[0])),
          errors(_mm256_load_si256((const __m256i *)state->utf8[1])),
          incomplete(_mm256_load_si256((const __m256i *)state->utf8[2])) {}

    QUARVO_AVX2_TARGET QUARVO_FORCE_INLINE void save(quarvo_scan_state_t *state) const {
        _mm256_store_si256((__m256i *)state->utf8[0], prev);
        _mm256_store_si256((__m256i *)state->utf8[1], errors);
        _mm256_store_si256((__m256i *)state->utf8[2], incomplete);
        state->utf8_errors = !_mm256_testz_si256(errors, errors);
    }

    QUARVO_AVX2_TARGET QUARVO_FORCE_INLINE bool end() const {
        const __m256i bad = _mm256_or_si256(errors, incomplete);
        return _mm256_testz_si256(bad, bad);
    }

    QUARVO_AVX2_TARGET QUARVO_FORCE_INLINE void block(const unsigned char *p) {
        const __m256i lo = _mm256_loadu_si256((const __m256i *)p);
        const __m256i hi = _mm256_loadu_si256((const __m256i *)(p + 32));
        if (__builtin_expect(_mm256_movemask_epi8(_mm256_or_si256(lo, hi)) == 0, 1)) {
            errors = _mm256_or_si256(errors, incomplete);
        } else {
            /* A set of constants for each half: shared, the compiler holds
             * them across both and spills the halves' values instead. */
            const quarvo_utf8_loaded256_t k0, k1;
            errors = _mm256_or_si256(errors, _mm256_or_si256(quarvo_utf8_errors(lo, prev, k0),
                                                             quarvo_utf8_errors(hi, lo, k1)));
            incomplete = quarvo_utf8_incomplete(hi);
        }
        prev = hi;
    }
};

/* quarvo_push_bits_roomy with the base added in vector registers, eight
 * positions and then four at a time: the scan's blocks wait for the scalar
 * units, of which the positions take two operations each here instead of
 * three (AVX2 scan 1-4 % faster). */
QUARVO_AVX2_TARGET static QUARVO_FORCE_INLINE void quarvo_push_bits_roomy_avx2(quarvo_tail_t *tail, uint64_t base,
                                                                             uint64_t entries) {
    uint32_t *out = tail->out;
    const uint64_t n = (uint64_t)__builtin_popcountll(entries);
    tail->out += n;
    uint32_t k[8];
    for (int i = 0; i < 8; i++) {
        k[i] = quarvo_trailing_zeros_any(entries);
        entries &= entries - 1;
    }
    const __m256i first = _mm256_setr_epi32((int)k[0], (int)k[1], (int)k[2], (int)k[3], (int)k[4], (int)k[5],
                                            (int)k[6], (int)k[7]);
    _mm256_storeu_si256((__m256i *)out, _mm256_add_epi32(first, _mm256_set1_epi32((int)(uint32_t)base)));
    for (uint64_t done = 8; done < n; done += 4) {
        for (int i = 0; i < 4; i++) {
            k[i] = quarvo_trailing_zeros_any(entries);
            entries &= entries - 1;
        }
        const __m128i more = _mm_setr_epi32((int)k[0], (int)k[1], (int)k[2], (int)k[3]);
        _mm_storeu_si128((__m128i *)(out + done), _mm_add_epi32(more, _mm_set1_epi32((int)(uint32_t)base)));
    }
}

/* The AVX2 family's policy for the driver. */
template <bool Strict> struct quarvo_avx2_t : quarvo_write_by_bits_t<true> {
    QUARVO_AVX2_TARGET static QUARVO_FORCE_INLINE void push_roomy(quarvo_tail_t *tail, uint64_t base,
                                                                  uint64_t entries) {
        quarvo_push_bits_roomy_avx2(tail, base, entries);
    }
    typedef quarvo_utf8_scan_t utf8_t;
    static constexpr bool strict = Strict;
    static constexpr bool marks = !Strict;

    QUARVO_AVX2_TARGET static QUARVO_FORCE_INLINE void classify(const unsigned char *p, quarvo_block_t *m) {
        quarvo_avx2_classify<Strict>(p, m);
    }
    QUARVO_AVX2_TARGET static QUARVO_FORCE_INLINE uint64_t prefix_xor(uint64_t x) {
        return quarvo_prefix_xor_clmul(x);
    }
};

QUARVO_TARGET_REGION_BEGIN(QUARVO_FEATURES_AVX2)
namespace avx2 {
#include "scan_driver.inc"
} // namespace avx2
QUARVO_TARGET_REGION_END

template <bool Strict>
QUARVO_AVX2_TARGET quarvo_scan_status_t quarvo_scan_avx2_impl(quarvo_index_t *index, const char *input,
                                                              uint64_t length) {
    return avx2::quarvo_scan_whole(quarvo_avx2_t<Strict>(), index, input, length);
}

template <bool Strict>
QUARVO_AVX2_TARGET quarvo_scan_status_t quarvo_scan_avx2_step_impl(quarvo_scan_state_t *state,
                                                                   quarvo_index_t *index, const char *input,
                                                                   uint64_t length, uint64_t limit) {
    return avx2::quarvo_scan_run(quarvo_avx2_t<Strict>(), state, index, input, length, limit);
}

/*------------------------------------------------------------------------------
 * SSSE3: the SSE2 family's scan where the CPU has SSSE3 and POPCNT
 *----------------------------------------------------------------------------*/

/* The SSE2 family's block scan with SSSE3's byte shuffle: every byte's
 * class from the two nibble lookups the AVX2 classifier uses (their first
 * 16 bytes), in four operations a vector, where SSE2 compares each byte with
 * every character of the classes; the class bits as the AVX2 classifier
 * reads them. Entries counted with POPCNT, the running XOR by shifts, and
 * no UTF-8 check, as in the other SSE2 scans. */
template <bool Strict> struct quarvo_ssse3_t : quarvo_write_by_bits_t<true> {
    typedef quarvo_no_utf8_t utf8_t;
    static constexpr bool strict = Strict;
    static constexpr bool marks = false;

    QUARVO_SSSE3_TARGET static QUARVO_FORCE_INLINE void classify(const unsigned char *p, quarvo_block_t *m) {
        const __m128i by_high = _mm_load_si128((const __m128i *)quarvo_class_by_high);
        const __m128i by_low = _mm_load_si128((const __m128i *)quarvo_class_by_low);
        const __m128i nibble = _mm_set1_epi8(0x0F), no_scalar = _mm_set1_epi8(0x01);
        uint64_t backslash = 0, quote = 0, control = 0, not_scalar = 0, structural = 0;
        for (int k = 0; k < 4; k++) {
            const __m128i v = _mm_loadu_si128((const __m128i *)(p + 16 * k));
            const __m128i c = _mm_and_si128(_mm_shuffle_epi8(by_high, _mm_and_si128(_mm_srli_epi16(v, 4), nibble)),
                                            _mm_shuffle_epi8(by_low, v));
            const unsigned at = 16 * (unsigned)k;
            backslash |= (uint64_t)(uint32_t)_mm_movemask_epi8(c) << at;                    /* 0x80 */
            quote |= (uint64_t)(uint32_t)_mm_movemask_epi8(_mm_slli_epi16(c, 4)) << at;     /* 0x08 */
            if (Strict) control |= (uint64_t)(uint32_t)_mm_movemask_epi8(_mm_slli_epi16(c, 7)) << at; /* 0x01 */
            not_scalar |= (uint64_t)(uint32_t)_mm_movemask_epi8(_mm_cmpgt_epi8(c, no_scalar)) << at;
            structural |= (uint64_t)(uint32_t)_mm_movemask_epi8(_mm_cmpgt_epi8(c, nibble)) << at;
        }
        m->backslash = backslash;
        m->quote = quote;
        m->control = control;
        m->scalar = ~not_scalar;
        m->structural = structural;
    }
    static uint64_t prefix_xor(uint64_t x) { return quarvo_prefix_xor_shifts(x); }
};

QUARVO_TARGET_REGION_BEGIN(QUARVO_SSSE3_FEATURES)
namespace ssse3 {
#include "scan_driver.inc"
} // namespace ssse3

template <bool Strict>
quarvo_scan_status_t quarvo_scan_ssse3_impl(quarvo_index_t *index, const char *input, uint64_t length) {
    return ssse3::quarvo_scan_whole(quarvo_ssse3_t<Strict>(), index, input, length);
}
QUARVO_TARGET_REGION_END

/*------------------------------------------------------------------------------
 * AVX-512: a whole block in one register, classes straight into bit masks
 *----------------------------------------------------------------------------*/

/* g++ 12 takes the unset upper parts that some AVX-512 intrinsics start
 * from for uninitialised reads. */
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif


#define QUARVO_AVX512_TARGET QUARVO_TARGET_AVX512

/* The classifier with its constants: made once before the loop and held
 * in registers there. (Built inside the loop, the compiler rebuilds three
 * of the class masks from immediates in every block.) */
template <bool Strict> struct quarvo_avx512_classifier_t {
    __m512i by_high, by_low, nibble; /* the nibble lookups; 0x0F */
    __m512i backslash, quote, control, nonscalar, structural; /* each class's bit(s) in those tables */

    QUARVO_AVX512_TARGET QUARVO_FORCE_INLINE void operator()(
        const unsigned char *p, quarvo_block_t *m) const {
        const __m512i v = _mm512_loadu_si512((const void *)p);
        const __m512i c = _mm512_and_si512(
            _mm512_shuffle_epi8(by_high, _mm512_and_si512(_mm512_srli_epi16(v, 4), nibble)),
            _mm512_shuffle_epi8(by_low, v));
        m->backslash = _mm512_test_epi8_mask(c, backslash);
        m->quote = _mm512_test_epi8_mask(c, quote);
        m->control = _mm512_test_epi8_mask(c, control); /* strict or marks */
        m->scalar = _mm512_testn_epi8_mask(c, nonscalar);
        m->structural = _mm512_test_epi8_mask(c, structural);
    }
};

template <bool Strict>
QUARVO_AVX512_TARGET static inline __attribute__((always_inline)) quarvo_avx512_classifier_t<Strict>
quarvo_avx512_classifier(void) {
    quarvo_avx512_classifier_t<Strict> k = {
        _mm512_loadu_si512((const void *)quarvo_class_by_high), _mm512_loadu_si512((const void *)quarvo_class_by_low),
        _mm512_set1_epi8(0x0F), _mm512_set1_epi8((char)0x80), _mm512_set1_epi8(0x08),
        _mm512_set1_epi8(0x01), _mm512_set1_epi8(0x7E), _mm512_set1_epi8(0x70)};
    /* Opaque from here on, so that the values stay in registers. */
    __asm__("" : "+v"(k.by_high), "+v"(k.by_low), "+v"(k.nibble), "+v"(k.backslash), "+v"(k.quote),
            "+v"(k.control), "+v"(k.nonscalar), "+v"(k.structural));
    return k;
}

/* quarvo_push_bits_roomy for AVX-512: the block's positions are packed
 * into bytes in one step, and widened and stored sixteen at a time -- one
 * store for all but the rare block with more than sixteen entries -- with
 * no branch per entry. */
QUARVO_AVX512_TARGET static inline __attribute__((always_inline)) void quarvo_push_bits512_roomy(
    quarvo_tail_t *tail, uint64_t base, uint64_t entries) {
    uint32_t *out = tail->out;
    const __m512i packed = _mm512_maskz_compress_epi8(entries, _mm512_loadu_si512((const void *)quarvo_iota_512));
    const __m512i at = _mm512_set1_epi32((int)(uint32_t)base);
    const uint64_t n = (uint64_t)__builtin_popcountll(entries);
    _mm512_storeu_si512((void *)out, _mm512_add_epi32(_mm512_cvtepu8_epi32(_mm512_castsi512_si128(packed)), at));
    if (__builtin_expect(n > 16, 0)) {
        for (unsigned q = 1; q < 4 && 16 * q < n; q++) {
            const __m128i part = q == 1 ? _mm512_extracti32x4_epi32(packed, 1)
                               : q == 2 ? _mm512_extracti32x4_epi32(packed, 2)
                                        : _mm512_extracti32x4_epi32(packed, 3);
            _mm512_storeu_si512((void *)(out + 16 * q), _mm512_add_epi32(_mm512_cvtepu8_epi32(part), at));
        }
    }
    tail->out += n;
}

/* The AVX2 scan's UTF-8 state and rules (the last 32 bytes of the block
 * before carried along, the end test), with the ASCII test made on the
 * whole block at once -- its top bits straight into a mask -- and a block
 * that holds more checked in one 64-byte step. */
struct quarvo_utf8_scan512_t : quarvo_utf8_scan_t {
    QUARVO_AVX512_TARGET QUARVO_FORCE_INLINE explicit quarvo_utf8_scan512_t(
        const quarvo_scan_state_t *state)
        : quarvo_utf8_scan_t(state) {}

    QUARVO_AVX512_TARGET QUARVO_FORCE_INLINE void block(const unsigned char *p) {
        const __m256i hi = _mm256_loadu_si256((const __m256i *)(p + 32));
        const __m512i v = _mm512_loadu_si512((const void *)p);
        if (__builtin_expect(_mm512_movepi8_mask(v) == 0, 1)) {
            errors = _mm256_or_si256(errors, incomplete);
        } else {
            /* Only the last 16 bytes of the block before are looked at. */
            const __m512i e = quarvo_utf8_errors(v, _mm512_inserti64x4(_mm512_setzero_si512(), prev, 1));
            errors = _mm256_or_si256(errors, _mm256_or_si256(_mm512_castsi512_si256(e),
                                                             _mm512_extracti64x4_epi64(e, 1)));
            incomplete = quarvo_utf8_incomplete(hi);
        }
        prev = hi;
    }
};

/* The AVX-512 family's policy for the driver, with the classifier's
 * constants. */
template <bool Strict> struct quarvo_avx512_t {
    typedef quarvo_utf8_scan512_t utf8_t;
    static constexpr bool strict = Strict;
    static constexpr bool marks = !Strict;
    quarvo_avx512_classifier_t<Strict> classifier;

    QUARVO_AVX512_TARGET QUARVO_FORCE_INLINE void classify(const unsigned char *p, quarvo_block_t *m) const {
        classifier(p, m);
    }
    QUARVO_AVX512_TARGET static QUARVO_FORCE_INLINE uint64_t prefix_xor(uint64_t x) {
        return quarvo_prefix_xor_clmul(x);
    }
    QUARVO_AVX512_TARGET static QUARVO_FORCE_INLINE bool push(quarvo_index_t *index, quarvo_tail_t *tail,
                                                              uint64_t base, uint64_t entries) {
        if (__builtin_expect((uintptr_t)tail->out >= tail->roomy, 0))
            return quarvo_push_bits_short(index, tail, base, entries);
        quarvo_push_bits512_roomy(tail, base, entries);
        return true;
    }
    QUARVO_AVX512_TARGET static QUARVO_FORCE_INLINE void push_roomy(quarvo_tail_t *tail, uint64_t base,
                                                                    uint64_t entries) {
        quarvo_push_bits512_roomy(tail, base, entries);
    }
    /* The last partial block in one masked load (the bytes past the input
     * are never read) and one store. */
    QUARVO_AVX512_TARGET static QUARVO_FORCE_INLINE void fill_last(unsigned char *last,
                                                                   const unsigned char *from, uint64_t rest) {
        const __m512i v = _mm512_mask_loadu_epi8(_mm512_set1_epi8(' '), (1ull << rest) - 1, from);
        _mm512_store_si512((void *)last, v);
    }
};

QUARVO_TARGET_REGION_BEGIN(QUARVO_FEATURES_AVX512)
namespace avx512 {
#include "scan_driver.inc"
} // namespace avx512
QUARVO_TARGET_REGION_END

template <bool Strict>
QUARVO_AVX512_TARGET quarvo_scan_status_t quarvo_scan_avx512_impl(quarvo_index_t *index, const char *input,
                                                                  uint64_t length) {
    return avx512::quarvo_scan_whole(quarvo_avx512_t<Strict>{quarvo_avx512_classifier<Strict>()}, index, input,
                                     length);
}

template <bool Strict>
QUARVO_AVX512_TARGET quarvo_scan_status_t quarvo_scan_avx512_step_impl(quarvo_scan_state_t *state,
                                                                       quarvo_index_t *index,
                                                                       const char *input, uint64_t length,
                                                                       uint64_t limit) {
    return avx512::quarvo_scan_run(quarvo_avx512_t<Strict>{quarvo_avx512_classifier<Strict>()}, state, index,
                                   input, length, limit);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif /* QUARVO_SCAN_X86 */

#ifdef QUARVO_SCAN_NEON

/*------------------------------------------------------------------------------
 * NEON: every AArch64 CPU has it
 *----------------------------------------------------------------------------*/

/* The NEON operations of the 16-byte scan. */
struct quarvo_neon_t {
    typedef uint8x16_t vec;

    static inline __attribute__((always_inline)) vec load(const unsigned char *p) { return vld1q_u8(p); }

    /* Each byte (all ones or zero) keeps the bit of its place within its
     * eight, and three rounds of pairwise adds sum each eight into one
     * byte, in order. */
    static inline __attribute__((always_inline)) uint64_t bits(const vec v[4]) {
        const uint8x16_t place = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
        const uint8x16_t ab = vpaddq_u8(vandq_u8(v[0], place), vandq_u8(v[1], place));
        const uint8x16_t cd = vpaddq_u8(vandq_u8(v[2], place), vandq_u8(v[3], place));
        const uint8x16_t abcd = vpaddq_u8(ab, cd);
        return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(abcd, abcd)), 0);
    }

    static inline __attribute__((always_inline)) void classify16(vec v, vec *quote, vec *bs, vec *ws,
                                                                 vec *st, vec *ctl) {
        *quote = vceqq_u8(v, vdupq_n_u8('"'));
        *bs = vceqq_u8(v, vdupq_n_u8('\\'));
        *ws = vorrq_u8(vorrq_u8(vceqq_u8(v, vdupq_n_u8(' ')), vceqq_u8(v, vdupq_n_u8('\t'))),
                       vorrq_u8(vceqq_u8(v, vdupq_n_u8('\n')), vceqq_u8(v, vdupq_n_u8('\r'))));
        /* '[' and '{', ']' and '}' differ only in bit 5. */
        const uint8x16_t v20 = vorrq_u8(v, vdupq_n_u8(0x20));
        *st = vorrq_u8(vorrq_u8(vceqq_u8(v20, vdupq_n_u8('{')), vceqq_u8(v20, vdupq_n_u8('}'))),
                       vorrq_u8(vceqq_u8(v, vdupq_n_u8(',')), vceqq_u8(v, vdupq_n_u8(':'))));
        *ctl = vcleq_u8(v, vdupq_n_u8(0x1F));
    }
};

template <bool Strict>
quarvo_scan_status_t quarvo_scan_neon_impl(quarvo_index_t *index, const char *input,
                                           uint64_t length) {
    return quarvo_scan_by_16<quarvo_neon_t, Strict>(index, input, length);
}

#endif /* QUARVO_SCAN_NEON */

} // namespace

/*==============================================================================
 * Each family's scan, and the one in use
 *============================================================================*/

#ifdef QUARVO_SCAN_X86
/* The SSE2 scan with POPCNT where the CPU has it, else SSE2 alone. */
template <bool Strict>
static quarvo_scan_status_t quarvo_scan_sse2_counting(quarvo_index_t *index, const char *input, uint64_t length) {
    return quarvo_x86_has_popcnt() ? quarvo_scan_sse2_popcnt_impl<Strict>(index, input, length)
                                   : quarvo_scan_sse2_impl<Strict>(index, input, length);
}

/* The SSE2 family's scan: with SSSE3's lookups and POPCNT where the CPU has
 * both, else as above. */
template <bool Strict>
static quarvo_scan_status_t quarvo_scan_sse2_any(quarvo_index_t *index, const char *input, uint64_t length) {
    return quarvo_x86_has_popcnt() && quarvo_x86_has_ssse3() ? quarvo_scan_ssse3_impl<Strict>(index, input, length)
                                                             : quarvo_scan_sse2_counting<Strict>(index, input, length);
}

quarvo_scan_status_t quarvo_scan_sse2(quarvo_index_t *index, const char *input, uint64_t length) {
    return quarvo_scan_sse2_any<false>(index, input, length);
}

quarvo_scan_status_t quarvo_scan_sse2_strict(quarvo_index_t *index, const char *input, uint64_t length) {
    return quarvo_scan_sse2_any<true>(index, input, length);
}

/* The middle form (POPCNT, no SSSE3), for the tests. */
quarvo_scan_status_t quarvo_scan_sse2_popcnt(quarvo_index_t *index, const char *input, uint64_t length) {
    return quarvo_scan_sse2_counting<false>(index, input, length);
}

quarvo_scan_status_t quarvo_scan_sse2_popcnt_strict(quarvo_index_t *index, const char *input, uint64_t length) {
    return quarvo_scan_sse2_counting<true>(index, input, length);
}

quarvo_scan_status_t quarvo_scan_sse2_baseline(quarvo_index_t *index, const char *input, uint64_t length) {
    return quarvo_scan_sse2_impl<false>(index, input, length);
}

quarvo_scan_status_t quarvo_scan_sse2_baseline_strict(quarvo_index_t *index, const char *input, uint64_t length) {
    return quarvo_scan_sse2_impl<true>(index, input, length);
}

quarvo_scan_status_t quarvo_scan_avx2(quarvo_index_t *index, const char *input, uint64_t length) {
    return quarvo_scan_avx2_impl<false>(index, input, length);
}

quarvo_scan_status_t quarvo_scan_avx2_strict(quarvo_index_t *index, const char *input, uint64_t length) {
    return quarvo_scan_avx2_impl<true>(index, input, length);
}

quarvo_scan_status_t quarvo_scan_avx2_step(quarvo_scan_state_t *state, quarvo_index_t *index,
                                           const char *input, uint64_t length, uint64_t limit) {
    return quarvo_scan_avx2_step_impl<false>(state, index, input, length, limit);
}

quarvo_scan_status_t quarvo_scan_avx2_strict_step(quarvo_scan_state_t *state, quarvo_index_t *index,
                                                  const char *input, uint64_t length, uint64_t limit) {
    return quarvo_scan_avx2_step_impl<true>(state, index, input, length, limit);
}

quarvo_scan_status_t quarvo_scan_avx512(quarvo_index_t *index, const char *input, uint64_t length) {
    return quarvo_scan_avx512_impl<false>(index, input, length);
}

quarvo_scan_status_t quarvo_scan_avx512_strict(quarvo_index_t *index, const char *input, uint64_t length) {
    return quarvo_scan_avx512_impl<true>(index, input, length);
}

quarvo_scan_status_t quarvo_scan_avx512_step(quarvo_scan_state_t *state, quarvo_index_t *index,
                                             const char *input, uint64_t length, uint64_t limit) {
    return quarvo_scan_avx512_step_impl<false>(state, index, input, length, limit);
}

quarvo_scan_status_t quarvo_scan_avx512_strict_step(quarvo_scan_state_t *state, quarvo_index_t *index,
                                                    const char *input, uint64_t length, uint64_t limit) {
    return quarvo_scan_avx512_step_impl<true>(state, index, input, length, limit);
}
#endif

#ifdef QUARVO_SCAN_SKIPS
quarvo_scan_status_t quarvo_scan_skips(quarvo_index_t *index, const char *input, uint64_t length) {
    return quarvo_scan_skips_impl<false>(index, input, length);
}

quarvo_scan_status_t quarvo_scan_skips_strict(quarvo_index_t *index, const char *input, uint64_t length) {
    return quarvo_scan_skips_impl<true>(index, input, length);
}
#else
/* A big-endian CPU: the byte loop. */
quarvo_scan_status_t quarvo_scan_skips(quarvo_index_t *index, const char *input, uint64_t length) {
    return quarvo_scan_bytes_leaving_controls(index, input, length);
}

quarvo_scan_status_t quarvo_scan_skips_strict(quarvo_index_t *index, const char *input, uint64_t length) {
    return quarvo_scan_bytes(index, input, length);
}
#endif

#ifdef QUARVO_SCAN_NEON
quarvo_scan_status_t quarvo_scan_neon(quarvo_index_t *index, const char *input, uint64_t length) {
    return quarvo_scan_neon_impl<false>(index, input, length);
}

quarvo_scan_status_t quarvo_scan_neon_strict(quarvo_index_t *index, const char *input, uint64_t length) {
    return quarvo_scan_neon_impl<true>(index, input, length);
}
#endif

const quarvo_scan_kernel_t quarvo_scan_kernels[] = {
    {"bytes", quarvo_scan_bytes_leaving_controls, quarvo_scan_bytes, QUARVO_FAMILY_PORTABLE, false, false, nullptr,
     nullptr},
    {"skips", quarvo_scan_skips, quarvo_scan_skips_strict, QUARVO_FAMILY_PORTABLE, false, false, nullptr, nullptr},
#ifdef QUARVO_SCAN_X86
    {"sse2", quarvo_scan_sse2, quarvo_scan_sse2_strict, QUARVO_FAMILY_SSE2, false, false, nullptr, nullptr},
    {"sse2-popcnt", quarvo_scan_sse2_popcnt, quarvo_scan_sse2_popcnt_strict, QUARVO_FAMILY_SSE2, false, false,
     nullptr, nullptr},
    {"sse2-baseline", quarvo_scan_sse2_baseline, quarvo_scan_sse2_baseline_strict, QUARVO_FAMILY_SSE2, false, false,
     nullptr, nullptr},
    {"avx2", quarvo_scan_avx2, quarvo_scan_avx2_strict, QUARVO_FAMILY_AVX2, true, true, quarvo_scan_avx2_step,
     quarvo_scan_avx2_strict_step},
    {"avx512", quarvo_scan_avx512, quarvo_scan_avx512_strict, QUARVO_FAMILY_AVX512, true, true,
     quarvo_scan_avx512_step, quarvo_scan_avx512_strict_step},
#endif
#ifdef QUARVO_SCAN_NEON
    {"neon", quarvo_scan_neon, quarvo_scan_neon_strict, QUARVO_FAMILY_NEON, false, false, nullptr, nullptr},
#endif
};

quarvo_scan_step_fn quarvo_scan_stepper(void) { return quarvo_family_kernels(quarvo_family())->step; }

quarvo_scan_status_t quarvo_scan_with(const quarvo_family_kernels_t *kernels, quarvo_index_t *index,
                                      const char *input, uint64_t length) {
    quarvo_prefer_large_pages(index->alloc, index->offsets, (size_t)(index->capacity * sizeof(uint32_t)));
    return kernels->scan(index, input, length);
}

quarvo_scan_status_t quarvo_scan(quarvo_index_t *index, const char *input, uint64_t length) {
    return quarvo_scan_with(quarvo_family_kernels(quarvo_family()), index, input, length);
}

const size_t quarvo_scan_kernel_count = sizeof(quarvo_scan_kernels) / sizeof(quarvo_scan_kernels[0]);
