// Text read back from the files a run writes: a whole file as its bytes, and
// text split into its lines; and the directory a test runs a program in.
#ifndef VELQUOR_TESTS_TEXT_FILES_H
#define VELQUOR_TESTS_TEXT_FILES_H

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace velquor_tests {

// The bytes of the file, unchanged; empty when it cannot be opened.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The lines of text, without their '\n'.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A fresh, empty directory for the running test, named for it and for this
// process, so that builds tested side by side do not share it.
inline std::filesystem::path scratch_directory() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "velquor_";
    name.append(info->name()).append("_").append(std::to_string(getpid()));
    std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace velquor_tests

#endif  // VELQUOR_TESTS_TEXT_FILES_H
