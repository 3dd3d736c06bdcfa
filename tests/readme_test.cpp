// The README's example of calling the integrator is this repository's
// readme_example.cpp, word for word, and it runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Readme, ShowsTheExampleThatIsBuilt) {
    const std::string readme = read_file(README_FILE);
    const std::string example = read_file(EXAMPLE_SOURCE);
    ASSERT_FALSE(example.empty());
    EXPECT_NE(readme.find("```cpp\n" + example + "```"), std::string::npos)
        << "README.md does not show tests/readme_example.cpp as it is";
}

TEST(Readme, ExampleIntegratesTheOscillator) {
    std::FILE* pipe = popen(VELQUOR_EMULATOR " " EXAMPLE_EXE, "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        out.append(buffer, got);
    }
    EXPECT_EQ(pclose(pipe), 0);
    // y(10) = e^-1 (cos 10w + 10.1/w sin 10w) = -2.1903088, w = sqrt(0.99)
    EXPECT_NE(out.find("x = 10: y = -2.190309, y' ="), std::string::npos) << out;
    // y falls through 0 where tan wx = -w/10.1 with y' < 0: at
    // x = (pi - atan(w/10.1))/w = 3.0587281 and 2 pi/w later, 9.3735670
    EXPECT_NE(out.find("y falls through 0 at x = 3.058728, y' = -7.474459\n"
                       "y falls through 0 at x = 9.373567, y' = -3.974933\n"),
              std::string::npos)
        << out;
}

}  // namespace
