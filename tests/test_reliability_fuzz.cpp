// Replays every input the stream fuzzer ever found a fault with
// (tests/data/fuzz-regressions/) through the fuzzer's own harness, in every
// build: no crash, no sanitizer report, no leak, no hang. Inputs of faults
// that are not mended yet are listed in kOpen and skipped with the finding.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "test_reliability_support.h"

using namespace m4v::reliability;

namespace {

struct OpenFinding {
    std::string file;
    std::string finding;
};

// Faults found by the fuzzer in code that is still being written; each entry
// names the fault and where it is. Remove the entry with the mend.
const std::vector<OpenFinding> kOpen = {};

std::vector<std::string> regressionInputs() {
    std::vector<std::string> names;
    const std::filesystem::path dir = sourcePath("tests/data/fuzz-regressions");
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.is_regular_file() && e.path().extension() != ".md") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class FuzzRegression : public testing::TestWithParam<std::string> {};

}  // namespace

TEST_P(FuzzRegression, RunsClean) {
    const std::string& name = GetParam();
    for (const OpenFinding& f : kOpen)
        if (name == f.file) GTEST_SKIP() << "open finding: " << f.finding;
    const Bytes input = readFile(sourcePath("tests/data/fuzz-regressions/" + name));
    ASSERT_FALSE(input.empty()) << name;
    const char* problem = m4v::fuzzing::runInput(input.data(), input.size());
    EXPECT_EQ(problem, nullptr) << name << ": " << problem;
}

INSTANTIATE_TEST_SUITE_P(Inputs, FuzzRegression, testing::ValuesIn(regressionInputs()),
                         [](const testing::TestParamInfo<std::string>& i) {
                             std::string n = i.param;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FuzzRegression);
