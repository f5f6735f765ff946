/*
 * What every tree builder shares: the expectation states of the grammar,
 * the keywords, the fixed stacks of one build, and the code for a refused
 * value. Private to core/ (and the reference builder of the tests).
 */
#ifndef QUARVO_BUILDER_STATES_H
#define QUARVO_BUILDER_STATES_H

#include "quarvo_internal.h"

/*==============================================================================
 * Expectation states
 *============================================================================*/

enum : uint8_t {
    QUARVO_EXPECT_VALUE = 0x01,      /* a string, number, keyword, [ or { */
    QUARVO_EXPECT_KEY = 0x02,        /* an object key */
    QUARVO_EXPECT_COLON = 0x04,      /* a : */
    QUARVO_EXPECT_COMMA = 0x08,      /* a , unless a permitted close comes */
    QUARVO_MAY_CLOSE_OBJECT = 0x10,  /* } */
    QUARVO_MAY_CLOSE_ARRAY = 0x20,   /* ] */
    QUARVO_ROOT_DONE = 0x40,         /* nothing may follow */
    QUARVO_AFTER_OPEN_OBJECT = QUARVO_EXPECT_KEY | QUARVO_MAY_CLOSE_OBJECT,      /* 0x12 */
    QUARVO_AFTER_MEMBER = QUARVO_EXPECT_COMMA | QUARVO_MAY_CLOSE_OBJECT,         /* 0x18 */
    QUARVO_AFTER_OPEN_ARRAY = QUARVO_EXPECT_VALUE | QUARVO_MAY_CLOSE_ARRAY,      /* 0x21 */
    QUARVO_AFTER_ELEMENT = QUARVO_EXPECT_COMMA | QUARVO_MAY_CLOSE_ARRAY,         /* 0x28 */
};

/* Keywords as little-endian-independent 4-byte words, compared with memcmp. */
static const char quarvo_keyword_true[4] = {'t', 'r', 'u', 'e'};
static const char quarvo_keyword_null[4] = {'n', 'u', 'l', 'l'};
static const char quarvo_keyword_false_head[4] = {'f', 'a', 'l', 's'}; /* its 'e' is tested on its own */

/* The working state of one build; lives on the builder's stack. */
typedef struct quarvo_builder_t {
    uint32_t container[QUARVO_MAX_DEPTH]; /* node index of each open container */
    uint8_t kind[QUARVO_MAX_DEPTH];       /* QUARVO_ARRAY or QUARVO_OBJECT */
    uint32_t counter[QUARVO_MAX_DEPTH];   /* child nodes written directly under it */
} quarvo_builder_t;

/* The code for a value token refused by the state test. */
static inline int32_t quarvo_value_refusal(uint8_t state) {
    if (state & QUARVO_EXPECT_COLON) return QUARVO_ERR_MISSING_COLON;
    if (state & QUARVO_EXPECT_COMMA) return QUARVO_ERR_MISSING_COMMA;
    return QUARVO_ERR_UNEXPECTED_TOKEN;
}

#endif /* QUARVO_BUILDER_STATES_H */
