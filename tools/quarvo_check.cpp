// quarvo_check FILE...: parse each file with the core and report whether it
// is valid, or the error message and the byte offset where parsing stopped.
// Exit status: 0 all valid, 1 some invalid, 2 some unreadable.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "quarvo.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
        return 2;
    }
    int status = 0;
    for (int a = 1; a < argc; a++) {
        std::ifstream in(argv[a], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "%s: cannot read file\n", argv[a]);
            status = 2;
            continue;
        }
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        quarvo_doc_t *doc = quarvo_parse(text.data(), text.size());
        if (!doc) {
            std::fprintf(stderr, "%s: out of memory\n", argv[a]);
            status = 2;
        } else if (doc->valid) {
            std::printf("%s: valid (%llu values)\n", argv[a], (unsigned long long)doc->node_count);
        } else {
            std::printf("%s: invalid: %s (byte %llu)\n", argv[a], quarvo_error_string(doc->error),
                        (unsigned long long)doc->error_offset);
            if (status == 0) status = 1;
        }
        quarvo_doc_free(doc);
    }
    return status;
}
