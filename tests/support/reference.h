/*
 * The reference forms the tests and fuzz targets hold the core against.
 */
#ifndef QUARVO_TEST_REFERENCE_H
#define QUARVO_TEST_REFERENCE_H

#include "quarvo_internal.h"

/* The reference builder: the contract of quarvo_build_tree, the plainest
 * form (one switch on the token, the state as bits, room checked before
 * every node). */
bool quarvo_build_tree_states(quarvo_doc_t *doc, const char *input, const quarvo_index_t *index);

#endif /* QUARVO_TEST_REFERENCE_H */
