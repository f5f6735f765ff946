// The public conformance suites through the core: every file parsed from an
// exact-sized heap buffer (so that a read past its end is caught under ASan)
// and the whole document checked, valid or not, by the same consistency
// checks the fuzz targets apply.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>

#include "doc_check.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
    bool valid;
    int32_t error;
    uint64_t offset;
    uint64_t length;
    std::string check; // empty when the document passed the consistency checks
};

Outcome parse_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto buf = std::make_unique<char[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), buf.get());
    DocPtr doc(quarvo_parse(buf.get(), bytes.size()));
    Outcome o{false, -1, 0, bytes.size(), ""};
    o.check = qcheck::check_document(doc.get(), buf.get(), bytes.size());
    if (doc) o = {doc->valid == 1, doc->error, doc->error_offset, bytes.size(), o.check};
    return o;
}

std::vector<fs::path> json_files(const fs::path &dir) {
    std::vector<fs::path> files;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.is_regular_file() && e.path().extension() == ".json") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

bool starts_with(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

// A rejected file: a code the parser produces, at an offset inside the input.
void expect_rejected(const std::string &name, const Outcome &o) {
    EXPECT_FALSE(o.valid) << name << " accepted";
    EXPECT_GE(o.error, 1) << name;
    EXPECT_LE(o.error, 16) << name;
    EXPECT_NE(o.error, QUARVO_ERR_UNTERMINATED_STRING) << name;
    EXPECT_NE(o.error, QUARVO_ERR_TRAILING_GARBAGE) << name;
    EXPECT_LE(o.offset, o.length) << name;
}

} // namespace

TEST(Conformance, JsonTestSuite) {
    const fs::path dir = fs::path(data_dir()) / "conformance" / "jsontestsuite" / "test_parsing";
    if (!fs::is_directory(dir)) GTEST_SKIP() << "no conformance files at " << dir;
    size_t y = 0, n = 0, i = 0;
    std::vector<std::string> i_accepted, i_rejected;
    for (const fs::path &path : json_files(dir)) {
        const std::string name = path.filename().string();
        const Outcome o = parse_file(path);
        EXPECT_EQ(o.check, "") << name;
        if (starts_with(name, "y_")) {
            y++;
            EXPECT_TRUE(o.valid) << name << " rejected: code " << o.error << " at " << o.offset;
        } else if (starts_with(name, "n_")) {
            n++;
            expect_rejected(name, o);
        } else if (starts_with(name, "i_")) {
            i++;
            (o.valid ? i_accepted : i_rejected).push_back(name + (o.valid ? "" : " (code " + std::to_string(o.error) + ")"));
        } else {
            ADD_FAILURE() << "file of no known class: " << name;
        }
    }
    // An emptied or misplaced folder must not pass as a clean run.
    EXPECT_GT(y, 0u);
    EXPECT_GT(n, 0u);
    EXPECT_GT(i, 0u);
    std::cout << "y_ " << y << ", n_ " << n << ", i_ " << i << " (" << i_accepted.size() << " accepted)\n";
    for (const auto &s : i_accepted) std::cout << "  i_ accepted: " << s << "\n";
    for (const auto &s : i_rejected) std::cout << "  i_ rejected: " << s << "\n";
}

TEST(Conformance, JsonChecker) {
    const fs::path dir = fs::path(data_dir()) / "conformance" / "jsonchecker";
    if (!fs::is_directory(dir)) GTEST_SKIP() << "no conformance files at " << dir;
    size_t pass = 0, fail = 0, exclude = 0;
    for (const fs::path &path : json_files(dir)) {
        const std::string name = path.filename().string();
        const Outcome o = parse_file(path);
        EXPECT_EQ(o.check, "") << name;
        if (name.find("_EXCLUDE") != std::string::npos) {
            // These test a scalar root and a nesting limit of 20; both are
            // allowed here, so the files must be accepted.
            exclude++;
            EXPECT_TRUE(o.valid) << name << " rejected: code " << o.error << " at " << o.offset;
        } else if (starts_with(name, "pass")) {
            pass++;
            EXPECT_TRUE(o.valid) << name << " rejected: code " << o.error << " at " << o.offset;
        } else if (starts_with(name, "fail")) {
            fail++;
            expect_rejected(name, o);
        } else {
            ADD_FAILURE() << "file of no known class: " << name;
        }
    }
    EXPECT_GT(pass, 0u);
    EXPECT_GT(fail, 0u);
    EXPECT_EQ(exclude, 2u);
    std::cout << "pass " << pass << ", fail " << fail << ", excluded-rule files " << exclude << "\n";
}
