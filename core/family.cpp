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
    {"portable", quarvo_scan_skips, NULL, quarvo_build_tree_labels, quarvo_parse_string_words,
     quarvo_scan_skips_strict, NULL},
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

/* The x86 features the AVX2 and AVX-512 families need, read from CPUID and
 * XCR0 here rather than from the compiler's run-time library (whose CPU
 * model some toolchains leave empty): an instruction set counts only when
 * the CPU has it and the system saves its registers. Read once. */
typedef struct quarvo_x86_features_t {
    bool avx2;   /* and every instruction QUARVO_FEATURES_AVX2 names */
    bool avx512; /* and every instruction QUARVO_FEATURES_AVX512 adds */
    bool popcnt; /* POPCNT, for the SSE2 family's scan */
    bool ssse3;  /* SSSE3, for the SSE2 family's UTF-8 check */
} quarvo_x86_features_t;

static quarvo_x86_features_t quarvo_x86_features_read(void) {
    quarvo_x86_features_t f = {false, false, false, false};
    unsigned a, b, c, d;
    if (!__get_cpuid(1u, &a, &b, &c, &d)) return f;
    const bool sse41 = c & (1u << 19), popcnt = c & (1u << 23), pclmul = c & (1u << 1);
    f.popcnt = popcnt;
    f.ssse3 = c & (1u << 9);
    const bool osxsave = c & (1u << 27), avx = c & (1u << 28);
    if (!osxsave || !avx) return f;
    unsigned xcr0_lo, xcr0_hi;
    __asm__ volatile("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0u));
    (void)xcr0_hi;
    const bool saves_ymm = (xcr0_lo & 0x6u) == 0x6u;         /* SSE and AVX state */
    const bool saves_zmm = saves_ymm && (xcr0_lo & 0xE0u) == 0xE0u; /* opmask, ZMM upper halves, ZMM16-31 */
    /* LZCNT: bit 5 of ECX in leaf 0x80000001 (AMD's ABM). */
    const bool lzcnt = __get_cpuid(0x80000001u, &a, &b, &c, &d) && (c & (1u << 5));
    if (!__get_cpuid_count(7u, 0u, &a, &b, &c, &d)) return f;
    const bool avx2 = b & (1u << 5), bmi = b & (1u << 3), bmi2 = b & (1u << 8);
    const bool avx512f = b & (1u << 16), avx512dq = b & (1u << 17), avx512bw = b & (1u << 30),
               avx512vl = b & (1u << 31), avx512vbmi2 = c & (1u << 6);
    f.avx2 = saves_ymm && avx2 && bmi && bmi2 && lzcnt && pclmul && popcnt && sse41;
    f.avx512 = f.avx2 && saves_zmm && avx512f && avx512bw && avx512dq && avx512vl && avx512vbmi2;
    return f;
}

static quarvo_x86_features_t quarvo_x86_features(void) {
    static const quarvo_x86_features_t features = quarvo_x86_features_read();
    return features;
}

bool quarvo_x86_has_popcnt(void) { return quarvo_x86_features().popcnt; }
bool quarvo_x86_has_ssse3(void) { return quarvo_x86_features().ssse3; }
#endif

bool quarvo_family_available(quarvo_family_t family) {
    switch (family) {
    case QUARVO_FAMILY_PORTABLE:
        return true;
#ifdef QUARVO_FAMILY_X86
    case QUARVO_FAMILY_SSE2:
        return true;
    case QUARVO_FAMILY_AVX2:
        return quarvo_x86_features().avx2;
    case QUARVO_FAMILY_AVX512:
        return quarvo_x86_features().avx512;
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
