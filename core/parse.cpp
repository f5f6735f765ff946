/*
 * The parse: the record, then the structural scan and the tree builder of
 * the kernel family in use -- the whole scan first and the build over its
 * index, or, for a large input, the builder following the scan step by
 * step through the feed -- and the outcome recorded in the document.
 */
#include <string.h>

#include "kernels.h"

/*==============================================================================
 * Whole, or in steps
 *============================================================================*/

/* The code of a scan that ended early: no entry at all means every byte
 * was whitespace (or none came), since any other byte outside a string
 * starts a token and a string records its opening quote. */
static int32_t quarvo_scan_refusal(quarvo_scan_status_t status, uint64_t entries) {
    if (status == QUARVO_SCAN_NOMEM) return QUARVO_ERR_NOMEM;
    return entries == 0 ? QUARVO_ERR_EMPTY : QUARVO_ERR_UNEXPECTED_TOKEN;
}

/* After the builder refused the document, the outcome of the strict scan
 * (quarvo_scan_bytes' rules) over it. The scans the parse uses take a
 * control byte inside a string as content, and the builder refuses a string
 * holding one only if it reaches it; the strict scan stops at the first one,
 * and its early end decides over whatever the builder found, as it does
 * before any build. */
static void quarvo_overrule(quarvo_doc_t *doc, quarvo_scan_status_t strict, uint64_t entries) {
    if (strict == QUARVO_SCAN_COMPLETE) return;
    quarvo_doc_drop_nodes(doc);
    doc->valid = 0;
    doc->error_offset = doc->input_length;
    doc->error = quarvo_scan_refusal(strict, entries);
}

/* The build over an index the family's scan completed, and, if the builder
 * refuses the document, the strict scan in the same index. */
static void quarvo_build_whole(quarvo_doc_t *doc, const quarvo_family_kernels_t *kernels, quarvo_index_t *index) {
    if (kernels->build(doc, doc->input, index)) return;
    index->count = 0;
    const quarvo_scan_status_t strict = kernels->strict(index, doc->input, doc->input_length);
    quarvo_overrule(doc, strict, index->count);
}

/* The whole scan, then the build over its index. */
static void quarvo_parse_whole(quarvo_doc_t *doc, const quarvo_family_kernels_t *kernels) {
    const char *input = doc->input;
    const uint64_t length = doc->input_length;
    uint32_t small[QUARVO_SMALL_INPUT];
    quarvo_index_t index = {};
    if (length <= QUARVO_SMALL_INPUT) {
        index.offsets = small;
        index.capacity = QUARVO_SMALL_INPUT;
        index.fixed = true;
    } else {
        index.capacity = quarvo_index_capacity(length);
        index.offsets = (uint32_t *)quarvo_mem_alloc(&doc->alloc, (size_t)(index.capacity * sizeof(uint32_t)));
        if (!index.offsets) {
            doc->error = QUARVO_ERR_NOMEM;
            return;
        }
    }
    index.alloc = &doc->alloc;

    quarvo_scan_status_t status = quarvo_scan_with(kernels, &index, input, length);
    if (status == QUARVO_SCAN_COMPLETE) {
        quarvo_build_whole(doc, kernels, &index);
    } else {
        doc->error_offset = length;
        doc->error = quarvo_scan_refusal(status, index.count);
    }
    if (!index.fixed) quarvo_mem_free(&doc->alloc, index.offsets);
}

/* Entries the window of a stepped parse holds beyond one step's worth: those
 * kept from the step before (a few) and the block stores' overrun (64). */
#define QUARVO_WINDOW_SLACK 256u

/* The build following the scan step by step, each step's entries consumed
 * while they are in the cache; the outcome, recorded in doc, is that of the
 * whole scan and build (running out of memory included). The builder takes
 * every string's UTF-8 as checked by the scan, so it stops at the first
 * step that finds malformed UTF-8: then, and only then, this returns true,
 * and the caller must start again with the whole scan. */
static bool quarvo_parse_fed_found_bad_utf8(quarvo_doc_t *doc, const quarvo_family_kernels_t *kernels,
                                           uint64_t step) {
    quarvo_feed_t feed = {};
    feed.step_fn = kernels->step;
    feed.input = doc->input;
    feed.length = doc->input_length;
    feed.step = step;
    feed.status = QUARVO_SCAN_COMPLETE;
    const uint64_t capacity = step + QUARVO_WINDOW_SLACK;
    feed.window.offsets = (uint32_t *)quarvo_mem_alloc(&doc->alloc, (size_t)(capacity * sizeof(uint32_t)));
    if (!feed.window.offsets) {
        doc->error = QUARVO_ERR_NOMEM;
        return false;
    }
    feed.window.capacity = capacity;
    feed.window.alloc = &doc->alloc;

    quarvo_index_t view = {};
    view.offsets = feed.window.offsets;
    view.utf8 = true; /* each step's entries are handed over only once checked */
    view.marked = true; /* by scans that check UTF-8 */
    view.feed = &feed;
    const bool built = kernels->build(doc, doc->input, &view);
    const bool again = !built && feed.bad_utf8;
    /* The builder refused a token, or the scan stopped it. A scan that ends
     * early decides instead, as it does before any build: this one, or,
     * where the builder refused, the strict scan, which also stops at a
     * control byte in a string. That one runs from where the scan stood
     * before the step that recorded the first entry the builder had not
     * taken (every string before that entry the builder took, and so holds
     * no control byte; from there the strict scan goes on as it would have
     * from the start) to the end. */
    if (!built && !again) {
        if (feed.status == QUARVO_SCAN_COMPLETE) {
            feed.scan = feed.oldest;
            feed.window.count = 0;
            feed.ended = false;
            feed.step_fn = kernels->strict_step;
            quarvo_feed_finish(&feed);
        }
        quarvo_overrule(doc, feed.status, feed.window.count + feed.scan.dropped);
    }
    quarvo_mem_free(&doc->alloc, feed.window.offsets);
    return again;
}

/* Largest input whose every offset, and its length, fits 32 bits. */
#define QUARVO_MAX_INPUT 0xFFFFFFFFull

/* A tiny input without a string (a number, a keyword, a few of them in a
 * container: up to 8 bytes, no quote) is scanned by the byte loop, whatever
 * the family: a vector scan's fixed cost -- its state, the last block
 * padded in a copy -- is several times the loop's over so few bytes. Its
 * index is the family's, as the byte loop's always is; only the marks and
 * the UTF-8 check are missing, which no string needs. (With a string, the
 * builder would then read it, which costs more than the vector scan saves.) */
static inline bool quarvo_tiny_without_strings(const char *input, uint64_t length) {
    if (length > 8) return false;
    for (uint64_t k = 0; k < length; k++)
        if (input[k] == '"') return false;
    return true;
}

/* A small input on the heap: the scan first, into an index on the stack,
 * then one block for the record and as many nodes as the index has
 * entries (the most the build can write), then the build. */
static quarvo_doc_t *quarvo_parse_small(const char *input, uint64_t length,
                                        const quarvo_family_kernels_t *kernels) {
    uint32_t small[QUARVO_SMALL_INPUT];
    quarvo_index_t index = {};
    index.offsets = small;
    index.capacity = QUARVO_SMALL_INPUT;
    index.fixed = true;
    const quarvo_scan_status_t status = quarvo_tiny_without_strings(input, length)
                                            ? quarvo_scan_bytes_leaving_controls(&index, input, length)
                                            : quarvo_scan_with(kernels, &index, input, length);
    const bool scanned = status == QUARVO_SCAN_COMPLETE;
    quarvo_doc_t *doc = quarvo_doc_new_with_nodes(input, length, scanned ? index.count : 0);
    if (!doc) return NULL;
    index.alloc = &doc->alloc;
    if (scanned) {
        quarvo_build_whole(doc, kernels, &index);
    } else {
        doc->error_offset = length;
        doc->error = quarvo_scan_refusal(status, index.count);
    }
    return doc;
}

quarvo_doc_t *quarvo_parse_family(const quarvo_alloc_t *hooks, const char *input, uint64_t length,
                                  uint64_t step, quarvo_family_t family) {
    const quarvo_family_kernels_t *kernels = quarvo_family_kernels(family);
    if (hooks == NULL && step == 0 && length <= QUARVO_SMALL_INPUT) return quarvo_parse_small(input, length, kernels);
    quarvo_doc_t *doc = quarvo_doc_new(hooks, input, length);
    if (!doc) return NULL;
    /* Offsets are 32 bits: refuse what they cannot index, reading nothing. */
    if (length > QUARVO_MAX_INPUT) {
        doc->error = QUARVO_ERR_SIZE_LIMIT;
        doc->error_offset = 0;
        return doc;
    }
    if (step && kernels->step) {
        if (!quarvo_parse_fed_found_bad_utf8(doc, kernels, step)) return doc;
        /* Malformed UTF-8 somewhere: start again from the whole scan, which
         * picks the builder that checks each string. */
        quarvo_doc_free(doc);
        doc = quarvo_doc_new(hooks, input, length);
        if (!doc) return NULL;
    }
    quarvo_parse_whole(doc, kernels);
    return doc;
}

quarvo_doc_t *quarvo_parse_in_steps(const quarvo_alloc_t *hooks, const char *input, uint64_t length,
                                    uint64_t step) {
    return quarvo_parse_family(hooks, input, length, step, quarvo_family());
}

quarvo_doc_t *quarvo_parse_with(const quarvo_alloc_t *hooks, const char *input, uint64_t length) {
    return quarvo_parse_in_steps(hooks, input, length, length >= QUARVO_STEPS_FROM ? QUARVO_STEP : 0);
}

quarvo_doc_t *quarvo_parse(const char *input, uint64_t length) {
    return quarvo_parse_with(NULL, input, length);
}

/*==============================================================================
 * Feeding a builder step by step
 *============================================================================*/

static inline bool quarvo_is_structural_entry(const char *input, uint32_t offset) {
    return quarvo_is_structural((unsigned char)input[offset]);
}

int quarvo_feed_more(quarvo_feed_t *feed, const uint32_t **tok, const uint32_t **tok_end) {
    quarvo_index_t *w = &feed->window;
    if (feed->ended) return 0;
    /* Keep what the builder has not consumed; it was not handed over yet. */
    const uint64_t keep = (uint64_t)(w->offsets + w->count - *tok);
    memmove(w->offsets, *tok, (size_t)(keep * sizeof(uint32_t)));
    feed->scan.dropped += w->count - keep;
    w->count = keep;
    for (;;) {
        /* Entries kept or scanned before this step hold no structural
         * character: the builder consumed up to the last one. */
        const uint64_t before = w->count;
        if (before == 0) feed->oldest = feed->scan;
        const quarvo_scan_status_t st =
            feed->step_fn(&feed->scan, w, feed->input, feed->length, feed->scan.pos + feed->step);
        if (st != QUARVO_SCAN_COMPLETE) {
            feed->status = st;
            return -1;
        }
        const bool last = feed->scan.pos >= feed->length;
        feed->ended = last;
        if (last ? !w->utf8 : feed->scan.utf8_errors) {
            feed->bad_utf8 = true;
            return -1;
        }
        uint64_t hand = w->count;
        if (!last) {
            /* Up to the last structural character: what the builder reads
             * after a string or a scalar -- its closing quote, the token that
             * ends it -- is then among what it is given. */
            while (hand > before && !quarvo_is_structural_entry(feed->input, w->offsets[hand - 1])) hand--;
            /* Only this step's entries are looked at, so that a long run of
             * tokens without one costs time in proportion to its length. */
            if (hand == before) hand = 0;
        }
        if (hand || last) {
            *tok = w->offsets;
            *tok_end = w->offsets + hand;
            return 1;
        }
    }
}

quarvo_scan_status_t quarvo_feed_finish(quarvo_feed_t *feed) {
    quarvo_index_t *w = &feed->window;
    while (!feed->ended && feed->status == QUARVO_SCAN_COMPLETE) {
        feed->scan.dropped += w->count;
        w->count = 0;
        feed->status = feed->step_fn(&feed->scan, w, feed->input, feed->length, feed->scan.pos + feed->step);
        feed->ended = feed->scan.pos >= feed->length;
    }
    return feed->status;
}
