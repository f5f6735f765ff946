/*
 * The one dispatch: which kernel family this CPU runs, decided once, and
 * each family's kernels. Every routine with a vector form (the scan, the
 * stepped scan, the builder, the string routine) reaches its kernel
 * through here, so a family is always used whole.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kernels.h"

/*==============================================================================
 * The families' kernels
 *============================================================================*/

#if defined(__x86_64__) || defined(_M_X64)
#define QUARVO_FAMILY_X86 1
#elif defined(__aarch64__) && defined(__ARM_NEON) && defined(__GNUC__)
#define QUARVO_FAMILY_NEON_BUILD 1
#endif

/* Indexed by quarvo_family_t; a family this build lacks has no scan. */
static const quarvo_family_kernels_t quarvo_families[QUARVO_FAMILY_COUNT] = {
    {"portable", quarvo_scan_words, NULL, quarvo_build_tree_labels, quarvo_parse_string_words,
     quarvo_scan_words_strict, NULL},
#ifdef QUARVO_FAMILY_X86
    {"sse2", quarvo_scan_sse2, NULL, quarvo_build_tree_sse2, quarvo_parse_string_sse2, quarvo_scan_sse2_strict,
     NULL},
    {"avx2", quarvo_scan_avx2, quarvo_scan_avx2_step, quarvo_build_tree_avx2, quarvo_parse_string_avx2,
     quarvo_scan_avx2_strict, quarvo_scan_avx2_strict_step},
    {"avx512", quarvo_scan_avx512, quarvo_scan_avx512_step, quarvo_build_tree_avx2, quarvo_parse_string_avx2,
     quarvo_scan_avx512_strict, quarvo_scan_avx512_strict_step},
#else
    {"sse2", NULL, NULL, NULL, NULL, NULL, NULL},
    {"avx2", NULL, NULL, NULL, NULL, NULL, NULL},
    {"avx512", NULL, NULL, NULL, NULL, NULL, NULL},
#endif
#ifdef QUARVO_FAMILY_NEON_BUILD
    {"neon", quarvo_scan_neon, NULL, quarvo_build_tree_labels, quarvo_parse_string_words, quarvo_scan_neon_strict,
     NULL},
#else
    {"neon", NULL, NULL, NULL, NULL, NULL, NULL},
#endif
};

/*==============================================================================
 * What the CPU runs
 *============================================================================*/

#ifdef QUARVO_FAMILY_X86
#include <cpuid.h>

/* LZCNT: bit 5 of ECX in CPUID leaf 0x80000001 (AMD's ABM). Read here:
 * not every compiler's feature test has a name for it. */
static bool quarvo_cpu_has_lzcnt(void) {
    unsigned a, b, c, d;
    return __get_cpuid(0x80000001u, &a, &b, &c, &d) && (c & (1u << 5));
}
#endif

bool quarvo_family_available(quarvo_family_t family) {
    switch (family) {
    case QUARVO_FAMILY_PORTABLE:
        return true;
#ifdef QUARVO_FAMILY_X86
    case QUARVO_FAMILY_SSE2:
        return true;
    case QUARVO_FAMILY_AVX2:
        /* Every instruction of QUARVO_FEATURES_AVX2; the run-time library
         * also checks that the system saves the AVX registers. */
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
               __builtin_cpu_supports("bmi2") && quarvo_cpu_has_lzcnt() &&
               __builtin_cpu_supports("pclmul") &&
               __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("sse4.1");
    case QUARVO_FAMILY_AVX512:
        /* ... and those QUARVO_FEATURES_AVX512 adds. */
        return quarvo_family_available(QUARVO_FAMILY_AVX2) && __builtin_cpu_supports("avx512f") &&
               __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
               __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi2");
#endif
#ifdef QUARVO_FAMILY_NEON_BUILD
    case QUARVO_FAMILY_NEON:
        return true;
#endif
    default:
        return false;
    }
}

const quarvo_family_kernels_t *quarvo_family_kernels(quarvo_family_t family) {
    if ((unsigned)family >= QUARVO_FAMILY_COUNT || !quarvo_families[family].scan) return NULL;
    return &quarvo_families[family];
}

int quarvo_family_by_name(const char *name) {
    for (int f = 0; f < QUARVO_FAMILY_COUNT; f++) {
        if (name && strcmp(quarvo_families[f].name, name) == 0) return f;
    }
    return -1;
}

/* The best family the CPU runs: the widest vectors first. */
static quarvo_family_t quarvo_family_detect(void) {
    static const quarvo_family_t preference[] = {QUARVO_FAMILY_AVX512, QUARVO_FAMILY_AVX2,
                                                 QUARVO_FAMILY_NEON, QUARVO_FAMILY_SSE2};
    for (quarvo_family_t f : preference) {
        if (quarvo_family_available(f)) return f;
    }
    return QUARVO_FAMILY_PORTABLE;
}

#ifdef QUARVO_FAMILY_SETTING
/* Test builds only (the shipped module has no such setting): the family
 * named by the environment variable QUARVO_FAMILY, so that whole test
 * suites run with each family. A name this build does not know stops the
 * process with status 2, and a family this CPU cannot run with status 77,
 * the code test runners read as "skipped": a run must never test another
 * family than the one it names. */
static quarvo_family_t quarvo_family_choose(void) {
    const char *name = getenv("QUARVO_FAMILY");
    if (!name || !*name) return quarvo_family_detect();
    const int f = quarvo_family_by_name(name);
    if (f < 0 || !quarvo_family_kernels((quarvo_family_t)f)) {
        fprintf(stderr, "quarvo: QUARVO_FAMILY=%s names no kernel family of this build\n", name);
        exit(2);
    }
    if (!quarvo_family_available((quarvo_family_t)f)) {
        fprintf(stderr, "quarvo: skipped: this CPU cannot run the %s family\n", name);
        exit(77);
    }
    return (quarvo_family_t)f;
}

/* Decided as the program starts, so that a family the CPU lacks stops it
 * before any test runs. */
__attribute__((constructor)) static void quarvo_family_check(void) { (void)quarvo_family(); }
#else
static quarvo_family_t quarvo_family_choose(void) { return quarvo_family_detect(); }
#endif

quarvo_family_t quarvo_family(void) {
    /* Decided on first use, and constant from then on: the only state the
     * core keeps between calls. */
    static const quarvo_family_t chosen = quarvo_family_choose();
    return chosen;
}
