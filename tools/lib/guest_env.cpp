// Usage: guest-env EMULATOR [ARG...]
//
// Runs a user-mode emulator (qemu-aarch64) with the LD_PRELOAD that was meant
// for the program it emulates. The emulator is a dynamically linked host
// program, so the host's loader would act on LD_PRELOAD first: it tries to
// load the guest's library into the emulator and prints an error on standard
// error, which the tests that preload the failing calloc count as the
// program's. guest-env takes LD_PRELOAD out of its environment and hands it to
// the emulator as "-E LD_PRELOAD=...", which sets it in the guest's
// environment only; everything else is passed on as it is. Built statically,
// so that no loader runs for guest-env itself.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: guest-env EMULATOR [ARG...]\n", stderr);
        return 2;
    }
    std::vector<std::string> words(argv + 1, argv + argc);
    if (const char* preload = std::getenv("LD_PRELOAD"); preload != nullptr) {
        std::string setting = "LD_PRELOAD=";
        setting.append(preload);
        unsetenv("LD_PRELOAD");
        // The emulator's options come before the program.
        words.insert(words.begin() + 1, {"-E", setting});
    }
    std::vector<char*> args;
    args.reserve(words.size() + 1);
    for (std::string& w : words) {
        args.push_back(w.data());
    }
    args.push_back(nullptr);
    execvp(args[0], args.data());
    std::fprintf(stderr, "guest-env: cannot run %s: %s\n", args[0], std::strerror(errno));
    return 127;
}
