// Arbitrary bytes through quarvo_parse. A failed parse must carry a code and
// offset that fit the input; a valid one must hold together under every
// reader: raw nodes, iterator, getters, lookups and pointers.
#include <cstdio>
#include <cstdlib>

#include "doc_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *text = reinterpret_cast<const char *>(data);
    quarvo_doc_t *doc = quarvo_parse(text, size);
    std::string err = qcheck::check_document(doc, text, size);
    if (!err.empty()) {
        std::fprintf(stderr, "document check failed: %s\n", err.c_str());
        std::abort();
    }
    quarvo_doc_free(doc);
    return 0;
}
