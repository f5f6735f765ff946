// quarvo_parse_best FILE [ROUNDS]: the whole parse of FILE, in MB/s of input,
// from the fastest of ROUNDS rounds (default 5) of 20 parses each.
//
// For comparing two builds of the core on a machine whose speed wanders:
// run the two builds' copies in turn, many times over (bench/ab.sh does),
// and compare the best figure of each. One figure of one run says little.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "quarvo.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [ROUNDS]\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot open %s\n", argv[0], argv[1]);
        return 2;
    }
    std::ostringstream buf;
    buf << in.rdbuf();
    const std::string text = buf.str();
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    constexpr int parses = 20;
    double best = 0;
    for (int r = 0; r < rounds; r++) {
        const auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < parses; k++) {
            quarvo_doc_t *doc = quarvo_parse(text.data(), text.size());
            const bool ok = doc && doc->valid;
            quarvo_doc_free(doc);
            if (!ok) {
                std::fprintf(stderr, "%s: %s does not parse\n", argv[0], argv[1]);
                return 1;
            }
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double rate = double(text.size()) * parses / seconds / 1e6;
        if (rate > best) best = rate;
    }
    std::printf("%.0f\n", best);
    return 0;
}
