// The scan that parsing uses against the byte-at-a-time reference, in both
// forms (taking a control byte in a string as content, with the marks of
// strings where the scan makes them; strict, stopping at it): the same
// status, the same number of entries and every entry equal,
// for any input, and a UTF-8 verdict that agrees with the string routine's
// automaton. Each scan gets its own index, started small so that growth is
// exercised. The scan in steps, where the CPU has one, against the same
// reference.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernels.h"

namespace {

struct Index {
    quarvo_index_t ix = {};
    explicit Index(uint64_t capacity) {
        ix.capacity = capacity;
        ix.offsets = static_cast<uint32_t *>(std::malloc(capacity * sizeof(uint32_t)));
    }
    ~Index() { std::free(ix.offsets); }
};

const char *form = "";

[[noreturn]] void fail(const char *what, unsigned long long a, unsigned long long b) {
    std::fprintf(stderr, "scan mismatch%s: %s (reference %llu, in use %llu)\n", form, what, a, b);
    std::abort();
}

// One form: reference against the family's scan and, if any, its steps.
void check(const uint8_t *data, size_t size, quarvo_scan_fn reference, quarvo_scan_fn scan,
           quarvo_scan_step_fn step) {
    const char *text = reinterpret_cast<const char *>(data);
    // The first byte picks the starting capacity of the index in use, so that
    // both the sized-up-front and the growing paths are compared.
    const uint64_t cap = size ? 1 + (data[0] & 0x3F) : 1;
    Index ref(64), fast(cap);
    const quarvo_scan_status_t a = reference(&ref.ix, text, size);
    const quarvo_scan_status_t b = scan(&fast.ix, text, size);
    if (a != b) fail("status", a, b);
    if (a == QUARVO_SCAN_NOMEM) fail("out of memory on a small input", a, b);
    // The contract is the whole index, early ends included: the tokens
    // recorded before the scan stopped must be the same ones.
    if (ref.ix.count != fast.ix.count) fail("entry count", ref.ix.count, fast.ix.count);
    for (uint64_t i = 0; i < ref.ix.count; i++)
        if (ref.ix.offsets[i] != fast.ix.offsets[i]) fail("entry", ref.ix.offsets[i], fast.ix.offsets[i]);
    for (uint64_t i = 1; i < ref.ix.count; i++)
        if (ref.ix.offsets[i] <= ref.ix.offsets[i - 1]) fail("entries not increasing", i, ref.ix.offsets[i]);
    // A complete scan's UTF-8 verdict: the builder trusts a "well-formed",
    // so it must never be given wrongly; a scan that checks UTF-8 (the
    // families with a scan in steps) must give it whenever it holds, so
    // that the target can run with any family forced (QUARVO_FAMILY).
    if (a == QUARVO_SCAN_COMPLETE) {
        const bool valid = quarvo_string_kernels[0].utf8(data, static_cast<uint32_t>(size));
        if (fast.ix.utf8 && !valid) fail("well-formed UTF-8 claimed", valid, fast.ix.utf8);
        if (valid && step && !fast.ix.utf8) fail("well-formed UTF-8 missed", valid, fast.ix.utf8);
    }
    // The same scan in steps of 64 bytes, as a stepped parse runs it: the same
    // entries, outcome and verdict; and no step claims malformed UTF-8 in
    // input that is well-formed.
    if (step) {
        Index steps(cap);
        quarvo_scan_state_t state = {};
        quarvo_scan_status_t c;
        bool flagged = false;
        do {
            c = step(&state, &steps.ix, text, size, state.pos + 64);
            flagged |= c == QUARVO_SCAN_COMPLETE && state.pos < size && state.utf8_errors;
        } while (c == QUARVO_SCAN_COMPLETE && state.pos < size);
        if (c != a) fail("status in steps", a, c);
        if (steps.ix.count != ref.ix.count) fail("entry count in steps", ref.ix.count, steps.ix.count);
        for (uint64_t i = 0; i < ref.ix.count; i++)
            if (ref.ix.offsets[i] != steps.ix.offsets[i]) fail("entry in steps", ref.ix.offsets[i], steps.ix.offsets[i]);
        if (a == QUARVO_SCAN_COMPLETE && steps.ix.utf8 != fast.ix.utf8) fail("UTF-8 in steps", fast.ix.utf8, steps.ix.utf8);
        if (flagged && quarvo_string_kernels[0].utf8(data, static_cast<uint32_t>(size)))
            fail("malformed UTF-8 claimed by a step", 0, 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const quarvo_family_kernels_t *k = quarvo_family_kernels(quarvo_family());
    form = "";
    // The scans that check UTF-8 mark strings (they are the ones with steps).
    check(data, size, k->step ? quarvo_scan_bytes_marking : quarvo_scan_bytes_leaving_controls, quarvo_scan,
          quarvo_scan_stepper());
    form = " (strict)";
    check(data, size, quarvo_scan_bytes, k->strict, k->strict_step);
    return 0;
}
