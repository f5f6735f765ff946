/*
 * Every structural scan this build holds, for the tests that compare them
 * with the byte loop on every path a CPU could take, not only the one this
 * CPU picks. Private to core/ and its tests.
 */
#ifndef QUARVO_SCAN_KERNELS_H
#define QUARVO_SCAN_KERNELS_H

#include "quarvo_internal.h"

typedef quarvo_scan_status_t (*quarvo_scan_fn)(quarvo_index_t *index, const char *input,
                                               uint64_t length);

typedef struct quarvo_scan_kernel_t {
    const char *name;       /* "bytes", "sse2", "avx2" */
    quarvo_scan_fn scan;    /* same contract as quarvo_scan */
    bool (*available)(void); /* whether this CPU can run it */
} quarvo_scan_kernel_t;

/* The byte loop first, then the vector scans in order of preference. */
extern const quarvo_scan_kernel_t quarvo_scan_kernels[];
extern const size_t quarvo_scan_kernel_count;

#endif /* QUARVO_SCAN_KERNELS_H */
