// Text read back from the files a run writes: a whole file as its bytes, and
// text split into its lines.
#ifndef VELQUOR_TESTS_TEXT_FILES_H
#define VELQUOR_TESTS_TEXT_FILES_H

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

}  // namespace velquor_tests

#endif  // VELQUOR_TESTS_TEXT_FILES_H
