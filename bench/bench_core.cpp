// quarvo's core against simdjson's and RapidJSON's DOM parse on the corpus
// files, in MB/s of input, for every kernel family this CPU runs: quarvo
// with that family's kernels (quarvo_parse_family) beside simdjson held to
// its implementation for the same instructions. quarvo is timed in parts as
// well as whole:
//   quarvo_scan        the structural scan alone, into an index allocated
//                      once outside the loop (and the byte loop, for scale);
//   quarvo_build       the tree builder alone over a finished index;
//   quarvo_parse       the whole parse, allocation and release included;
// and simdjson's structural stage alone (simdjson_stage1) beside the scan.
// Built as quarvo_bench_peers (bench/CMakeLists.txt), the simdjson is one
// built elsewhere, and yyjson's DOM parse (yyjson_dom) joins the rows.
// Corpus files come from $QUARVO_DATA_DIR/corpus (default: the folder the
// build was configured with); a missing file is skipped, saying so.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <simdjson.h>
#ifdef QUARVO_BENCH_WITH_YYJSON
#include <yyjson.h>
#endif

#include "kernels.h"

namespace {

std::string data_dir() {
    if (const char *env = std::getenv("QUARVO_DATA_DIR"); env && *env) return env;
    return QUARVO_DATA_DIR_DEFAULT;
}

bool read_whole(const std::string &path, std::string *out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    *out = s.str();
    return true;
}

// One index as quarvo_parse sizes it; kept across iterations.
struct Index {
    quarvo_index_t index = {};
    explicit Index(uint64_t length) {
        index.capacity = quarvo_index_capacity(length);
        index.offsets = static_cast<uint32_t *>(std::malloc(index.capacity * sizeof(uint32_t)));
    }
    ~Index() { std::free(index.offsets); }
};

void scan_with(benchmark::State &state, const std::string &text, quarvo_scan_fn fn) {
    Index ix(text.size());
    for (auto _ : state) {
        ix.index.count = 0;
        quarvo_scan_status_t st = fn(&ix.index, text.data(), text.size());
        benchmark::DoNotOptimize(st);
        if (st != QUARVO_SCAN_COMPLETE) {
            state.SkipWithError("scan did not complete");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.counters["entries"] = double(ix.index.count);
}

// One document under one kernel family.
struct Case {
    const std::string *text;
    quarvo_family_t family;
    const char *simdjson_impl; // simdjson's implementation for the same instructions
};

void bm_quarvo_scan(benchmark::State &state, Case c) {
    scan_with(state, *c.text, quarvo_family_kernels(c.family)->scan);
}

void bm_quarvo_scan_bytes(benchmark::State &state, const std::string *text) {
    scan_with(state, *text, quarvo_scan_bytes);
}

void bm_quarvo_build(benchmark::State &state, Case c) {
    const std::string *text = c.text;
    const quarvo_family_kernels_t *k = quarvo_family_kernels(c.family);
    Index ix(text->size());
    if (k->scan(&ix.index, text->data(), text->size()) != QUARVO_SCAN_COMPLETE) {
        state.SkipWithError("scan did not complete");
        return;
    }
    uint64_t nodes = 0;
    // A builder that hands the consumed index back as it goes leaves it
    // zeroed: such a large index is made again, untimed, for each build.
    const bool rescan = ix.index.count >= QUARVO_RELEASE_MIN;
    for (auto _ : state) {
        if (rescan) {
            state.PauseTiming();
            ix.index.count = 0;
            k->scan(&ix.index, text->data(), text->size());
            state.ResumeTiming();
        }
        // A bare document record, as quarvo_parse makes it before the build.
        quarvo_doc_t *doc = static_cast<quarvo_doc_t *>(std::calloc(1, sizeof(quarvo_doc_t)));
        doc->input = text->data();
        doc->input_length = text->size();
        bool ok = k->build(doc, text->data(), &ix.index);
        nodes = doc->node_count;
        quarvo_doc_free(doc);
        if (!ok) {
            state.SkipWithError("build failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text->size()));
    state.counters["nodes"] = double(nodes);
}

void bm_quarvo_parse(benchmark::State &state, Case c) {
    const std::string *text = c.text;
    // In steps from the size quarvo_parse steps at, as quarvo_parse does.
    const uint64_t step = text->size() >= QUARVO_STEPS_FROM ? QUARVO_STEP : 0;
    for (auto _ : state) {
        quarvo_doc_t *doc = quarvo_parse_family(nullptr, text->data(), text->size(), step, c.family);
        bool ok = doc && doc->valid;
        quarvo_doc_free(doc);
        if (!ok) {
            state.SkipWithError("parse failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text->size()));
}

void bm_simdjson_dom(benchmark::State &state, Case c) {
    const std::string *text = c.text;
    // The implementation is chosen when the parser takes its buffers.
    simdjson::get_active_implementation() = simdjson::get_available_implementations()[c.simdjson_impl];
    simdjson::padded_string padded(*text); // simdjson needs padding: made once, outside
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element root;
        auto error = parser.parse(padded).get(root);
        if (error) {
            state.SkipWithError(simdjson::error_message(error));
            break;
        }
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text->size()));
}

// simdjson's structural stage alone (its stage 1: the index of structural
// characters and scalar starts, UTF-8 checked), the counterpart of
// quarvo_scan, through the parser's implementation, which simdjson exposes
// for benchmarks. Its index leaves out closing quotes, which quarvo's has.
void bm_simdjson_stage1(benchmark::State &state, Case c) {
    const std::string *text = c.text;
    simdjson::get_active_implementation() = simdjson::get_available_implementations()[c.simdjson_impl];
    simdjson::padded_string padded(*text);
    simdjson::dom::parser parser;
    if (parser.allocate(padded.size())) {
        state.SkipWithError("simdjson could not allocate");
        return;
    }
    for (auto _ : state) {
        auto error = parser.implementation->stage1(reinterpret_cast<const uint8_t *>(padded.data()),
                                                   padded.size(), simdjson::stage1_mode::regular);
        if (error) {
            state.SkipWithError(simdjson::error_message(error));
            break;
        }
        benchmark::DoNotOptimize(parser.implementation->n_structural_indexes);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text->size()));
    state.counters["entries"] = double(parser.implementation->n_structural_indexes);
}

#ifdef QUARVO_BENCH_WITH_YYJSON
// yyjson's DOM parse of the bytes as they are (read-only input: its
// strings are copied out), the document freed in the loop as quarvo's is.
void bm_yyjson_dom(benchmark::State &state, const std::string *text) {
    for (auto _ : state) {
        yyjson_read_err err;
        yyjson_doc *doc = yyjson_read_opts(const_cast<char *>(text->data()), text->size(), 0, nullptr, &err);
        if (!doc) {
            state.SkipWithError(err.msg);
            break;
        }
        benchmark::DoNotOptimize(yyjson_doc_get_root(doc));
        yyjson_doc_free(doc);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text->size()));
}
#endif

template <unsigned Flags>
void bm_rapidjson_dom(benchmark::State &state, const std::string *text) {
    for (auto _ : state) {
        rapidjson::Document d;
        d.Parse<Flags>(text->data(), text->size());
        if (d.HasParseError()) {
            state.SkipWithError("rapidjson parse error");
            break;
        }
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text->size()));
}

} // namespace

int main(int argc, char **argv) {
    // Google Benchmark takes its own flags out of argv; what is left are
    // extra documents to time beside the corpus (the generated ones, say).
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("simdjson", std::to_string(simdjson::SIMDJSON_VERSION_MAJOR) + "." +
                                                std::to_string(simdjson::SIMDJSON_VERSION_MINOR) + "." +
                                                std::to_string(simdjson::SIMDJSON_VERSION_REVISION));
#ifdef QUARVO_BENCH_WITH_YYJSON
    benchmark::AddCustomContext("yyjson", YYJSON_VERSION_STRING);
#endif
    const std::string dir = data_dir() + "/corpus/";
    static std::vector<std::pair<std::string, std::string>> files; // name, bytes
    for (const char *name : {"twitter.json", "citm_catalog.json", "canada.json"}) {
        std::string text;
        if (!read_whole(dir + name, &text)) {
            std::fprintf(stderr, "skipping %s: cannot read %s%s (set QUARVO_DATA_DIR)\n", name,
                         dir.c_str(), name);
            continue;
        }
        files.emplace_back(name, std::move(text));
    }
    for (int i = 1; i < argc; ++i) {
        std::string text;
        if (!read_whole(argv[i], &text)) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        std::string name = argv[i];
        if (auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
        files.emplace_back(name, std::move(text));
    }
    // Each family with simdjson's implementation for the same instructions.
    const struct {
        quarvo_family_t family;
        const char *simdjson_impl;
    } families[] = {{QUARVO_FAMILY_AVX512, "icelake"}, {QUARVO_FAMILY_AVX2, "haswell"},
                    {QUARVO_FAMILY_NEON, "arm64"}, {QUARVO_FAMILY_SSE2, "westmere"},
                    {QUARVO_FAMILY_PORTABLE, "fallback"}};
    for (const auto &f : families) {
        if (!quarvo_family_available(f.family)) {
            std::fprintf(stderr, "skipping the %s family: this CPU cannot run it\n",
                         quarvo_family_kernels(f.family) ? quarvo_family_kernels(f.family)->name : "neon");
            continue;
        }
        const auto *impl = simdjson::get_available_implementations()[f.simdjson_impl];
        const bool simdjson_here = impl && impl->supported_by_runtime_system();
        const std::string family = quarvo_family_kernels(f.family)->name;
        for (const auto &[name, text] : files) {
            const Case c{&text, f.family, f.simdjson_impl};
            const std::string at = "/" + family + "/" + name;
            benchmark::RegisterBenchmark(("quarvo_scan" + at).c_str(), bm_quarvo_scan, c);
            benchmark::RegisterBenchmark(("quarvo_build" + at).c_str(), bm_quarvo_build, c);
            benchmark::RegisterBenchmark(("quarvo_parse" + at).c_str(), bm_quarvo_parse, c);
            if (simdjson_here) {
                benchmark::RegisterBenchmark(("simdjson_stage1" + at).c_str(), bm_simdjson_stage1, c);
                benchmark::RegisterBenchmark(("simdjson_dom" + at).c_str(), bm_simdjson_dom, c);
            }
        }
    }
    for (const auto &[name, text] : files) {
        const std::string *t = &text;
        benchmark::RegisterBenchmark(("quarvo_scan_bytes/" + name).c_str(), bm_quarvo_scan_bytes, t);
#ifdef QUARVO_BENCH_WITH_YYJSON
        benchmark::RegisterBenchmark(("yyjson_dom/" + name).c_str(), bm_yyjson_dom, t);
#endif
        benchmark::RegisterBenchmark(("rapidjson_dom/" + name).c_str(),
                                     bm_rapidjson_dom<rapidjson::kParseDefaultFlags>, t);
        benchmark::RegisterBenchmark(("rapidjson_dom_fullprec/" + name).c_str(),
                                     bm_rapidjson_dom<rapidjson::kParseFullPrecisionFlag>, t);
    }
    if (files.empty()) {
        std::fprintf(stderr, "no corpus file found under %s: nothing to run\n", dir.c_str());
        return 0;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
