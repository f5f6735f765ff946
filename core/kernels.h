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
 * Structural scan (scan.cpp)
 *============================================================================*/

typedef quarvo_scan_status_t (*quarvo_scan_fn)(quarvo_index_t *index, const char *input,
                                               uint64_t length);

typedef struct quarvo_scan_kernel_t {
    const char *name;        /* "bytes", "sse2", "avx2", "avx512"; "neon" on Arm */
    quarvo_scan_fn scan;     /* same contract as quarvo_scan */
    bool (*available)(void); /* whether this CPU can run it */
    bool checks_utf8;        /* a complete scan sets index->utf8 exactly when
                                the input is well-formed UTF-8 (else leaves
                                it false) */
    quarvo_scan_step_fn step; /* the same scan in steps; NULL for one that
                                 does not check UTF-8 */
} quarvo_scan_kernel_t;

/* The byte loop first, then the vector scans in order of preference. */
extern const quarvo_scan_kernel_t quarvo_scan_kernels[];
extern const size_t quarvo_scan_kernel_count;

/*==============================================================================
 * String tokens (string.cpp)
 *============================================================================*/

typedef bool (*quarvo_string_fn)(quarvo_doc_t *doc, quarvo_node_t *node, const char *input,
                                 uint32_t open_offset, uint32_t close_offset);
typedef bool (*quarvo_utf8_fn)(const unsigned char *p, uint32_t n);

typedef struct quarvo_string_kernel_t {
    const char *name;        /* "words", "avx2" */
    quarvo_string_fn parse;  /* same contract as quarvo_parse_string */
    quarvo_utf8_fn utf8;     /* p[0, n) is well-formed UTF-8 */
    bool (*available)(void); /* whether this CPU can run it */
} quarvo_string_kernel_t;

/* The portable word scan and automaton first, then the vector forms. */
extern const quarvo_string_kernel_t quarvo_string_kernels[];
extern const size_t quarvo_string_kernel_count;

/*==============================================================================
 * Tree builder (builder.cpp)
 *============================================================================*/

typedef bool (*quarvo_build_fn)(quarvo_doc_t *doc, const char *input, const quarvo_index_t *index);

typedef struct quarvo_build_kernel_t {
    const char *name;        /* "states" (the reference), "labels", "labels-avx2" */
    quarvo_build_fn build;   /* same contract as quarvo_build_tree */
    bool (*available)(void);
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
 * that size, which on a 10 MB input cost more time (about a tenth of the
 * parse) than the memory it saved was worth. */
#define QUARVO_RELEASE_MIN (1u << 22)

/* The CPU has AVX2 with the bit instructions the vector forms use. */
bool quarvo_cpu_has_avx2(void);
/* ... and AVX-512 F, BW, DQ, VL and VBMI2 as well. */
bool quarvo_cpu_has_avx512(void);

#endif /* QUARVO_KERNELS_H */
