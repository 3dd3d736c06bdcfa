// The program's results file. Where the path names a regular file (or
// nothing yet), the results are written to a temporary file beside it and
// renamed into place once they are complete: until then the path keeps what
// it held, and a run that fails or is interrupted (SIGHUP, SIGINT, SIGTERM)
// leaves it so, with the temporary file removed. Elsewhere (a FIFO, a
// device, a regular file with other names or whose owner the replacement
// could not keep) the path is opened for writing and written in place.
#ifndef VELQUOR_RESULTSFILE_H
#define VELQUOR_RESULTSFILE_H

#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace velquor {

class ResultsFile {
public:
    ResultsFile() = default;
    // A file still open: closed, and a temporary file removed.
    ~ResultsFile();

    ResultsFile(const ResultsFile&) = delete;
    ResultsFile& operator=(const ResultsFile&) = delete;
    ResultsFile(ResultsFile&&) = delete;
    ResultsFile& operator=(ResultsFile&&) = delete;

    // Opens the results file for writing at path; false, with nothing
    // created, where it cannot be written or where it is the file that
    // standard output writes to (other than a character device such as
    // /dev/null), so that results and trace would write over each other.
    [[nodiscard]] bool open(const char* path);
    [[nodiscard]] std::FILE* stream() const noexcept { return stream_; }
    // Closes the file; `written` says whether every write to it succeeded.
    // True when the results are at the path complete; false otherwise, and
    // then a temporary file is removed and the path holds what it held.
    [[nodiscard]] bool close(bool written);

private:
    // Opens a temporary file beside target with the owner, group and
    // permissions the file at target would keep (those of `existing`, or
    // those a new file gets); false if it cannot be had.
    bool open_temporary(const std::string& target, const struct stat* existing);
    // Removes the temporary file.
    void discard_temporary() noexcept;

    std::FILE* stream_ = nullptr;
    std::string temporary_;  // empty when the path is written in place
    std::string target_;     // the file the temporary one replaces
};

}  // namespace velquor

#endif  // VELQUOR_RESULTSFILE_H
