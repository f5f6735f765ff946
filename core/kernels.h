/*
 * Every variant of the routines that have a faster form, next to the plain
 * form each must agree with exactly. The parser picks one per call for the
 * CPU it runs on; the tests and the benchmarks run each of them, not only the
 * one this CPU picks. Private to core/ and its tests and benchmarks.
 */
#ifndef QUARVO_KERNELS_H
#define QUARVO_KERNELS_H

#include "quarvo_internal.h"

/*==============================================================================
 * Kernel families (family.cpp)
 *
 * A family is every kernel one kind of vector unit runs: the structural
 * scan and its stepped form, the tree builder, and the string routine the
 * builder calls. The process picks one family, the best this CPU can run,
 * the first time it needs one, and keeps it; each family's kernels give
 * exactly the documents, codes and offsets of the portable family's.
 *============================================================================*/

typedef enum quarvo_family_t {
    QUARVO_FAMILY_PORTABLE = 0, /* byte loops and 8-byte words: every CPU */
    QUARVO_FAMILY_SSE2 = 1,     /* 16-byte vectors: every x86-64 CPU */
    QUARVO_FAMILY_AVX2 = 2,     /* 32-byte vectors, with QUARVO_FEATURES_AVX2 */
    QUARVO_FAMILY_AVX512 = 3,   /* 64-byte vectors, with QUARVO_FEATURES_AVX512 */
    QUARVO_FAMILY_NEON = 4,     /* 16-byte vectors: every AArch64 CPU */
} quarvo_family_t;

/* Families 0 to QUARVO_FAMILY_COUNT - 1. */
#define QUARVO_FAMILY_COUNT 5

/* The instructions each x86 family's kernels are compiled for: one target
 * per family, and the CPU test of that family asks for each of them. */
#define QUARVO_FEATURES_AVX2 "avx2,bmi,bmi2,lzcnt,pclmul,popcnt,sse4.1"
#define QUARVO_FEATURES_AVX512 "avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi2," QUARVO_FEATURES_AVX2
#define QUARVO_TARGET_AVX2 __attribute__((target(QUARVO_FEATURES_AVX2)))
/* The same as a pragma, for a region of functions. */
#define QUARVO_PRAGMA_(x) _Pragma(#x)
#define QUARVO_PRAGMA(x) QUARVO_PRAGMA_(x)
#define QUARVO_TARGET_AVX512 __attribute__((target(QUARVO_FEATURES_AVX512)))

/* Every function (templates included) defined from QUARVO_TARGET_REGION_BEGIN
 * to the matching END is compiled for the instructions FEATURES names: g++
 * by its target pragma, clang (which ignores that pragma) by an attribute
 * on each function. */
#if defined(__clang__)
#define QUARVO_TARGET_REGION_BEGIN(features) \
    QUARVO_PRAGMA(clang attribute push(__attribute__((target(features))), apply_to = function))
#define QUARVO_TARGET_REGION_END QUARVO_PRAGMA(clang attribute pop)
#else
#define QUARVO_TARGET_REGION_BEGIN(features) \
    QUARVO_PRAGMA(GCC push_options) QUARVO_PRAGMA(GCC target(features))
#define QUARVO_TARGET_REGION_END QUARVO_PRAGMA(GCC pop_options)
#endif

typedef quarvo_scan_status_t (*quarvo_scan_fn)(quarvo_index_t *index, const char *input,
                                               uint64_t length);
typedef bool (*quarvo_build_fn)(quarvo_doc_t *doc, const char *input, const quarvo_index_t *index);
typedef bool (*quarvo_string_fn)(quarvo_doc_t *doc, quarvo_node_t *node, const char *input,
                                 uint32_t open_offset, uint32_t close_offset);

typedef struct quarvo_family_kernels_t {
    const char *name;          /* "portable", "sse2", "avx2", "avx512", "neon" */
    quarvo_scan_fn scan;       /* the whole scan; contract of
                                  quarvo_scan_bytes_leaving_controls, or of
                                  quarvo_scan_bytes_marking for a scan that
                                  marks strings */
    quarvo_scan_step_fn step;  /* the scan in steps; NULL: this family builds
                                  after the whole scan only */
    quarvo_build_fn build;     /* contract of quarvo_build_tree */
    quarvo_string_fn string;   /* contract of quarvo_parse_string */
    quarvo_scan_fn strict;     /* the whole scan, contract of quarvo_scan_bytes:
                                  for a document the builder refused */
    quarvo_scan_step_fn strict_step; /* the same in steps; NULL where step is */
} quarvo_family_kernels_t;

/* Whether this CPU (and this build) can run the family. */
bool quarvo_family_available(quarvo_family_t family);
#if defined(__x86_64__) || defined(_M_X64)
/* Whether this x86-64 CPU has the bit-count instruction (POPCNT), and
 * SSSE3's byte shuffle, which the SSE2 family takes where they are. */
bool quarvo_x86_has_popcnt(void);
bool quarvo_x86_has_ssse3(void);
#endif
/* The family's kernels; NULL for one this build does not have. */
const quarvo_family_kernels_t *quarvo_family_kernels(quarvo_family_t family);
/* The family this process parses with, chosen once. */
quarvo_family_t quarvo_family(void);
/* The family named name ("avx2", ...), or -1. */
int quarvo_family_by_name(const char *name);

/* quarvo_scan with one family's scan. */
quarvo_scan_status_t quarvo_scan_with(const quarvo_family_kernels_t *kernels, quarvo_index_t *index,
                                      const char *input, uint64_t length);

/* quarvo_parse_in_steps with the kernels of one family, which must be
 * available: for tests and benchmarks that hold the families against each
 * other. */
quarvo_doc_t *quarvo_parse_family(const quarvo_alloc_t *hooks, const char *input, uint64_t length,
                                  uint64_t step, quarvo_family_t family);

/*==============================================================================
 * Structural scan (scan.cpp)
 *============================================================================*/

typedef struct quarvo_scan_kernel_t {
    const char *name;        /* "bytes", "skips", "sse2", "sse2-popcnt", "sse2-baseline", "avx2", "avx512";
                                "neon" on Arm */
    quarvo_scan_fn scan;     /* same contract as quarvo_scan */
    quarvo_scan_fn strict;   /* the same scan, stopping at a control byte in a
                                string: contract of quarvo_scan_bytes */
    quarvo_family_t family;  /* runs wherever this family runs */
    bool checks_utf8;        /* a complete scan sets index->utf8 exactly when
                                the input is well-formed UTF-8 (else leaves
                                it false) */
    bool marks;              /* scan (not strict) marks strings: contract of
                                quarvo_scan_bytes_marking */
    quarvo_scan_step_fn step; /* the same scan in steps; NULL for one that
                                 does not check UTF-8 */
    quarvo_scan_step_fn strict_step; /* strict in steps; NULL where step is */
} quarvo_scan_kernel_t;

/* The byte loop first, then the vector scans in order of preference. */
extern const quarvo_scan_kernel_t quarvo_scan_kernels[];
extern const size_t quarvo_scan_kernel_count;

/*==============================================================================
 * String tokens (string.cpp)
 *============================================================================*/

typedef bool (*quarvo_utf8_fn)(const unsigned char *p, uint32_t n);

typedef struct quarvo_string_kernel_t {
    const char *name;        /* "words", "sse2", "sse2-baseline", "avx2" */
    quarvo_string_fn parse;  /* same contract as quarvo_parse_string */
    quarvo_utf8_fn utf8;     /* p[0, n) is well-formed UTF-8 */
    quarvo_family_t family;  /* runs wherever this family runs */
} quarvo_string_kernel_t;

/* The portable word scan and UTF-8 check first, then the vector forms. */
extern const quarvo_string_kernel_t quarvo_string_kernels[];
extern const size_t quarvo_string_kernel_count;

/*==============================================================================
 * Tree builder (builder.cpp)
 *============================================================================*/

typedef struct quarvo_build_kernel_t {
    const char *name;        /* "states" (the reference), "labels", "labels-avx2" */
    quarvo_build_fn build;   /* same contract as quarvo_build_tree */
    quarvo_family_t family;  /* runs wherever this family runs */
} quarvo_build_kernel_t;

/* The reference first: one switch per token over the state bits. */
extern const quarvo_build_kernel_t quarvo_build_kernels[];
extern const size_t quarvo_build_kernel_count;

/* The builders other than the reference hand the consumed part of a large
 * index back to the system as they go (builder.cpp). Entries between two
 * hand-backs: 1 MiB of index. */
#define QUARVO_RELEASE_STEP (1u << 18)
/* The smallest index handed back: 16 MiB (inputs of some 20 MB and up).
 * Pages handed back are cleared and faulted in again by the next parse of
 * that size, which costs more time than a smaller index's memory is worth. */
#define QUARVO_RELEASE_MIN (1u << 22)

/*==============================================================================
 * Each family's kernels, for the family table
 *============================================================================*/

/* Each scan, and its strict form (_strict: stopping at a control byte in a
 * string). */
/* The byte loop's rules a run at a time (the portable family's scan). */
quarvo_scan_status_t quarvo_scan_skips(quarvo_index_t *index, const char *input, uint64_t length);
quarvo_scan_status_t quarvo_scan_skips_strict(quarvo_index_t *index, const char *input, uint64_t length);
/* The SSE2 scan classifies with SSSE3's byte shuffle and counts entries
 * with the bit-count instruction where the CPU has them; the _popcnt forms
 * never take SSSE3, the _baseline forms neither (for the tests, on CPUs
 * that have them). */
quarvo_scan_status_t quarvo_scan_sse2(quarvo_index_t *index, const char *input, uint64_t length);
quarvo_scan_status_t quarvo_scan_sse2_strict(quarvo_index_t *index, const char *input, uint64_t length);
quarvo_scan_status_t quarvo_scan_sse2_popcnt(quarvo_index_t *index, const char *input, uint64_t length);
quarvo_scan_status_t quarvo_scan_sse2_popcnt_strict(quarvo_index_t *index, const char *input, uint64_t length);
quarvo_scan_status_t quarvo_scan_sse2_baseline(quarvo_index_t *index, const char *input, uint64_t length);
quarvo_scan_status_t quarvo_scan_sse2_baseline_strict(quarvo_index_t *index, const char *input, uint64_t length);
quarvo_scan_status_t quarvo_scan_avx2(quarvo_index_t *index, const char *input, uint64_t length);
quarvo_scan_status_t quarvo_scan_avx2_strict(quarvo_index_t *index, const char *input, uint64_t length);
quarvo_scan_status_t quarvo_scan_avx2_step(quarvo_scan_state_t *state, quarvo_index_t *index,
                                           const char *input, uint64_t length, uint64_t limit);
quarvo_scan_status_t quarvo_scan_avx2_strict_step(quarvo_scan_state_t *state, quarvo_index_t *index,
                                                  const char *input, uint64_t length, uint64_t limit);
quarvo_scan_status_t quarvo_scan_avx512(quarvo_index_t *index, const char *input, uint64_t length);
quarvo_scan_status_t quarvo_scan_avx512_strict(quarvo_index_t *index, const char *input, uint64_t length);
quarvo_scan_status_t quarvo_scan_avx512_step(quarvo_scan_state_t *state, quarvo_index_t *index,
                                             const char *input, uint64_t length, uint64_t limit);
quarvo_scan_status_t quarvo_scan_avx512_strict_step(quarvo_scan_state_t *state, quarvo_index_t *index,
                                                    const char *input, uint64_t length, uint64_t limit);
quarvo_scan_status_t quarvo_scan_neon(quarvo_index_t *index, const char *input, uint64_t length);
quarvo_scan_status_t quarvo_scan_neon_strict(quarvo_index_t *index, const char *input, uint64_t length);

/* The builder for the families without AVX2 (the same with the SSE2
 * string routine for the SSE2 family), and the one for AVX2 and AVX-512;
 * each calls its family's string routine directly. */
bool quarvo_build_tree_labels(quarvo_doc_t *doc, const char *input, const quarvo_index_t *index);
bool quarvo_build_tree_sse2(quarvo_doc_t *doc, const char *input, const quarvo_index_t *index);
bool quarvo_build_tree_avx2(quarvo_doc_t *doc, const char *input, const quarvo_index_t *index);

/* The string routine with word scans, and the one with AVX2. */
bool quarvo_parse_string_words(quarvo_doc_t *doc, quarvo_node_t *node, const char *input,
                               uint32_t open_offset, uint32_t close_offset);
/* The routine with word scans and an SSE2 UTF-8 check (every x86-64 CPU). */
bool quarvo_parse_string_sse2(quarvo_doc_t *doc, quarvo_node_t *node, const char *input,
                              uint32_t open_offset, uint32_t close_offset);
bool quarvo_parse_string_avx2(quarvo_doc_t *doc, quarvo_node_t *node, const char *input,
                              uint32_t open_offset, uint32_t close_offset);
/* The AVX2 one for input a scan found well-formed UTF-8 (index->utf8): the
 * content's UTF-8 is not checked again, and a string whose caller knows it
 * to hold a backslash and no control byte (holds_backslash) is decoded at
 * once, without a first scan. */
bool quarvo_parse_string_avx2_utf8(quarvo_doc_t *doc, quarvo_node_t *node, const char *input,
                                   uint32_t open_offset, uint32_t close_offset, bool holds_backslash);
/* The same for a string of a marked index, from the entries of its quotes,
 * every mark between them a backslash: the escapes are taken where the
 * marks say, and the runs between them copied without a look at their
 * bytes. input holds length bytes. */
bool quarvo_parse_marked_string_avx2(quarvo_doc_t *doc, quarvo_node_t *node, const char *input,
                                     uint64_t length, const uint32_t *open, const uint32_t *close);

#endif /* QUARVO_KERNELS_H */
