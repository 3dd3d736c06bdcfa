#include "program/ResultsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace velquor {

namespace {

// The signals that end a run from outside; on each, the temporary file is
// removed before the signal ends the process as it would have.
constexpr int interrupting_signals[] = {SIGHUP, SIGINT, SIGTERM};

// The temporary file being written, for the handler. Set and cleared only
// while the interrupting signals are blocked.
const char* volatile pending_temporary = nullptr;

extern "C" void remove_pending_temporary(int signal_number) {
    if (const char* const name = pending_temporary) {
        unlink(name);
    }
    // SA_RESETHAND has restored the default action: the signal, raised
    // again, ends the process (at the latest when the handler returns).
    raise(signal_number);
}

// Installs the handler once, on the signals that are not ignored: a run
// started with SIGINT ignored (in the background, under nohup) keeps it so.
void remove_temporary_on_interrupt() {
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    for (const int s : interrupting_signals) {
        struct sigaction old {};
        if (sigaction(s, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = remove_pending_temporary;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        sigaction(s, &action, nullptr);
    }
}

// The interrupting signals held back for a scope, so that the handler never
// sees the temporary file's name half set or a file already renamed.
class InterruptsHeld {
public:
    InterruptsHeld() noexcept {
        sigset_t held;
        sigemptyset(&held);
        for (const int s : interrupting_signals) {
            sigaddset(&held, s);
        }
        sigprocmask(SIG_BLOCK, &held, &before_);
    }
    ~InterruptsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;
    InterruptsHeld(InterruptsHeld&&) = delete;
    InterruptsHeld& operator=(InterruptsHeld&&) = delete;

private:
    sigset_t before_{};
};

// Whether st is the file standard output writes to. A character device
// (/dev/null, a terminal) is not counted: writes to it do not overwrite
// each other.
bool is_standard_output(const struct stat& st) {
    struct stat out {};
    return fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == st.st_dev && out.st_ino == st.st_ino &&
           !S_ISCHR(st.st_mode);
}

struct FreeDeleter {
    void operator()(char* p) const noexcept { std::free(p); }
};

}  // namespace

ResultsFile::~ResultsFile() {
    if (stream_ != nullptr) {
        std::fclose(stream_);
    }
    discard_temporary();
}

bool ResultsFile::open(const char* path) {
    struct stat st {};
    if (stat(path, &st) == 0) {
        if (is_standard_output(st)) {
            return false;
        }
        // A regular file with this one name is replaced. Through a symbolic
        // link, the file it leads to; and only a file this process may write,
        // as opening it for writing would require.
        if (S_ISREG(st.st_mode) && st.st_nlink == 1) {
            const std::unique_ptr<char, FreeDeleter> resolved(realpath(path, nullptr));
            const int probe = resolved ? ::open(resolved.get(), O_WRONLY | O_NOCTTY | O_CLOEXEC) : -1;
            if (probe >= 0) {
                ::close(probe);
                if (open_temporary(resolved.get(), &st)) {
                    return true;
                }
            }
        }
    } else if (errno == ENOENT && *path != '\0') {
        // Nothing at the path (and not a link to nothing): a new file.
        struct stat link {};
        if (lstat(path, &link) != 0 && errno == ENOENT && open_temporary(path, nullptr)) {
            return true;
        }
    }
    // The path as given, as the program has always opened it; its failure
    // is the one to report.
    stream_ = std::fopen(path, "w");
    return stream_ != nullptr;
}

bool ResultsFile::open_temporary(const std::string& target, const struct stat* existing) {
    // A path that ends in '/' names a directory; it is left to fopen to refuse.
    if (target.empty() || target.back() == '/') {
        return false;
    }
    // In the same directory, so that the rename replaces the file in one
    // step; a name of mkstemp's (created with O_EXCL, mode 0600, never
    // through a link), of a length that does not depend on the target's.
    std::string name = target.substr(0, target.rfind('/') + 1) + ".Velquor-XXXXXX";
    remove_temporary_on_interrupt();
    int fd = -1;
    {
        const InterruptsHeld held;
        fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        temporary_ = std::move(name);
        pending_temporary = temporary_.c_str();
    }
    target_ = target;

    // The owner, group and permission bits of the file replaced; for a new
    // file those of fopen's: mode 0666 less the umask.
    bool kept = true;
    struct stat mine {};
    if (existing != nullptr) {
        kept = fstat(fd, &mine) == 0;
        if (kept && (mine.st_uid != existing->st_uid || mine.st_gid != existing->st_gid)) {
            kept = fchown(fd, existing->st_uid, existing->st_gid) == 0;
        }
        kept = kept && fchmod(fd, existing->st_mode & 0777) == 0;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        kept = fchmod(fd, 0666 & ~mask) == 0;
    }
    stream_ = kept ? fdopen(fd, "w") : nullptr;
    if (stream_ == nullptr) {
        ::close(fd);
        discard_temporary();
        return false;
    }
    return true;
}

void ResultsFile::discard_temporary() noexcept {
    if (temporary_.empty()) {
        return;
    }
    const InterruptsHeld held;
    unlink(temporary_.c_str());
    pending_temporary = nullptr;
    temporary_.clear();
}

bool ResultsFile::close(bool written) {
    if (stream_ == nullptr) {
        return false;
    }
    written = std::ferror(stream_) == 0 && written;
    written = std::fclose(stream_) == 0 && written;
    stream_ = nullptr;
    if (temporary_.empty()) {
        return written;
    }
    if (written) {
        const InterruptsHeld held;
        if (std::rename(temporary_.c_str(), target_.c_str()) == 0) {
            pending_temporary = nullptr;
            temporary_.clear();
            return true;
        }
    }
    discard_temporary();
    return false;
}

}  // namespace velquor
