// Velquor as its users run it: the fixed run against its golden files and
// published figures, the command line, and the failures it must survive.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/calloc_fault.h"
#include "support/fault_points.h"
#include "support/text_files.h"

namespace {

namespace fs = std::filesystem;

using velquor_tests::lines_of;
using velquor_tests::read_file;

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (const char c : s) {
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}

struct Outcome {
    int exit_status = -1;
    std::string out;
    std::string err;
};

// A fresh, empty working directory per test; the captured streams live
// beside it so that the directory shows exactly what Velquor created.
class Program : public testing::Test {
protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        // Named for the test and this process, so that builds tested side by side do not share it.
        std::string name = "velquor_";
        name.append(info->test_suite_name()).append("_").append(info->name()).append("_");
        name.append(std::to_string(getpid()));
        base_ = fs::path(testing::TempDir()) / name;
        fs::remove_all(base_);
        work_ = base_ / "work";
        fs::create_directories(work_);
    }
    void TearDown() override { fs::remove_all(base_); }

    // Runs Velquor in the working directory with the given arguments, each
    // passed as one word, after the given environment assignments, with its
    // standard output captured (or sent to stdout_to). An environment that
    // preloads a library runs the build of the program that has the shared
    // C library.
    [[nodiscard]] Outcome run(const std::vector<std::string>& args, const std::string& env = "",
                              const std::string& stdout_to = "") const {
        std::string redirections = ">";
        redirections.append(quoted(stdout_to.empty() ? (base_ / "stdout").string() : stdout_to));
        redirections.append(" 2>").append(quoted((base_ / "stderr").string()));
        return run_redirected(args, env, redirections);
    }
    // The same with the shell redirections given; the outcome holds what
    // they leave in base_/stdout and base_/stderr.
    [[nodiscard]] Outcome run_redirected(const std::vector<std::string>& args, const std::string& env,
                                         const std::string& redirections) const {
        fs::remove(base_ / "stdout");
        fs::remove(base_ / "stderr");
        const bool preloads = env.find("LD_PRELOAD=") != std::string::npos;
        std::string command = "cd ";
        command.append(quoted(work_.string())).append(" && ").append(env).append(" ").append(VELQUOR_EMULATOR);
        command.append(" ").append(quoted(preloads ? VELQUOR_DYNAMIC_EXE : VELQUOR_EXE));
        for (const std::string& a : args) {
            command.append(" ").append(quoted(a));
        }
        command.append(" ").append(redirections);
        const int status = std::system(command.c_str());
        Outcome o;
        o.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        o.out = read_file(base_ / "stdout");
        o.err = read_file(base_ / "stderr");
        return o;
    }
    // Runs Velquor with both streams in one file, as 2>&1 to a file leaves
    // them: standard output fully buffered, standard error not at all.
    [[nodiscard]] std::string run_combined(const std::vector<std::string>& args, const std::string& env = "") const {
        return run_redirected(args, env, ">" + quoted((base_ / "stdout").string()) + " 2>&1").out;
    }
    // Starts Velquor in the working directory with its standard output on
    // out_fd, its standard error into err_path and the signals as a shell
    // leaves them; the caller waits for it.
    [[nodiscard]] pid_t start(const std::vector<std::string>& args, int out_fd, const std::string& err_path) const {
        const pid_t child = fork();
        if (child != 0) {
            return child;
        }
        for (const int s : {SIGPIPE, SIGHUP, SIGINT, SIGTERM}) {
            std::signal(s, SIG_DFL);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0 || chdir(work_.c_str()) != 0 || dup2(out_fd, 1) < 0 || dup2(err, 2) < 0) {
            _exit(127);
        }
        // The emulator of a cross build (its words), then the program.
        std::vector<std::string> words;
        std::istringstream emulator(VELQUOR_EMULATOR);
        for (std::string w; emulator >> w;) {
            words.push_back(w);
        }
        words.emplace_back(VELQUOR_EXE);
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        argv.reserve(words.size() + 1);
        for (std::string& w : words) {
            argv.push_back(w.data());
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // Runs Velquor with its standard output on a pipe whose reader has
    // already gone, and SIGPIPE as a shell leaves it: every write to
    // standard output fails.
    [[nodiscard]] Outcome run_into_closed_pipe(const std::vector<std::string>& args) const {
        int fds[2];
        if (pipe(fds) != 0) {
            return {};
        }
        close(fds[0]);
        const std::string err_path = (base_ / "stderr").string();
        const pid_t child = start(args, fds[1], err_path);
        close(fds[1]);
        int status = 0;
        waitpid(child, &status, 0);
        Outcome o;
        o.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        o.err = read_file(err_path);
        return o;
    }
    void clear_work() const {
        fs::remove_all(work_);
        fs::create_directories(work_);
    }
    [[nodiscard]] std::vector<fs::path> created() const {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(work_)) {
            files.push_back(e.path().filename());
        }
        return files;
    }

    fs::path base_;
    fs::path work_;
};

const std::string storage_lines = "initializing storage!\nmemory initialized!\n";

TEST_F(Program, FixedRunMatchesTheGoldenFiles) {
    const Outcome o = run({"results.csv"});
    EXPECT_EQ(o.exit_status, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(o.out == read_file(fs::path(GOLDEN_DIR) / "fixed_run.out")) << "standard output differs";
    EXPECT_TRUE(read_file(work_ / "results.csv") == read_file(fs::path(GOLDEN_DIR) / "results.csv"))
        << "results file differs";
}

// The published figures, asserted on their own so that a golden file
// regenerated by mistake cannot hide a change.
TEST_F(Program, FixedRunHasThePublishedFigures) {
    const Outcome o = run({"results.csv"});
    const std::string summary = "nok: 326 nbad: 36 Total: 362";
    ASSERT_GE(o.out.size(), summary.size());
    EXPECT_EQ(o.out.substr(o.out.size() - summary.size()), summary);  // and no line end after it
    EXPECT_EQ(o.out.substr(0, storage_lines.size()), storage_lines);

    const std::vector<std::string> out = lines_of(o.out);
    const std::vector<std::string> step1 = {"1", "errmax: 0.000274", "errmax: 0.000000",
                                            "0.221303, 3.123110, 9.115537, ",
                                            "hdid: 0.221303 hnext: 0.311622 x-x2: -99.778697"};
    ASSERT_GE(out.size(), 7U);
    EXPECT_EQ(std::vector<std::string>(out.begin() + 2, out.begin() + 7), step1);
    EXPECT_NE(o.out.find("\n362\n"), std::string::npos);
    EXPECT_EQ(o.out.find("\n363\n"), std::string::npos);
    EXPECT_NE(
        o.out.find("100.000000, -0.000372, 0.000311, \nhdid: 0.141533 hnext: 0.314624 x-x2: 0.000000\n" + summary),
        std::string::npos);

    const std::vector<std::string> csv = lines_of(read_file(work_ / "results.csv"));
    ASSERT_EQ(csv.size(), 101U);  // the header and 100 samples
    EXPECT_EQ(csv[0], "x, y[0], y[1]");
    EXPECT_EQ(csv[1], "0.000000, 1.000000, 10.000000");
    EXPECT_EQ(csv[2].substr(0, 10), "0.532925, ");
    EXPECT_EQ(csv[99].substr(0, 11), "55.076515, ");
    EXPECT_EQ(csv[100], "100.000000, -0.000372, 0.000311");
}

TEST_F(Program, WrongArgumentCountPrintsOnlyTheUsage) {
    const std::vector<std::vector<std::string>> calls = {{}, {"a.csv", "b.csv"}, {"a.csv", "b.csv", "c.csv"}};
    for (const auto& args : calls) {
        const Outcome o = run(args);
        EXPECT_EQ(o.exit_status, 0) << args.size() << " arguments";
        EXPECT_EQ(o.out, "Usage: Velquor filename\n") << args.size() << " arguments";
        EXPECT_EQ(o.err, "");
        EXPECT_TRUE(created().empty()) << args.size() << " arguments";
    }
}

TEST_F(Program, UnopenableFileIsReportedAndNothingIsRun) {
    const std::string path = (work_ / "missing" / "results.csv").string();
    const Outcome o = run({path});
    EXPECT_EQ(o.exit_status, 0);
    EXPECT_EQ(o.out, storage_lines + "Cannot open file: " + path + " for write\n");
    EXPECT_EQ(o.err, "Cannot open file: " + path + " for write\n");
}

// The fixed run's standard output with text between the trace and the
// summary that ends it.
std::string golden_with_before_summary(const std::string& text) {
    const std::string golden = read_file(fs::path(GOLDEN_DIR) / "fixed_run.out");
    const std::size_t summary = golden.rfind('\n') + 1;
    return golden.substr(0, summary) + text + golden.substr(summary);
}

// The results that could not be written are reported on both streams, ahead
// of the summary: the line on standard output remains where standard error
// fails too.
TEST_F(Program, FailedWriteIsReportedAndTheRunStillPrintsItsTrace) {
    const std::string line = "Cannot write file: /dev/full\n";
    Outcome o = run({"/dev/full"});
    EXPECT_EQ(o.exit_status, 0);
    EXPECT_EQ(o.err, line);
    EXPECT_TRUE(o.out == golden_with_before_summary(line));

    o = run_redirected({"/dev/full"}, "", ">" + quoted((base_ / "stdout").string()) + " 2>/dev/full");
    EXPECT_EQ(o.exit_status, 0);
    EXPECT_TRUE(o.out == golden_with_before_summary(line)) << "standard error on /dev/full";
}

// Names a user can give, as root too (so permission bits prove nothing):
// each is opened as given, or gives the cannot-open line and nothing is run.
TEST_F(Program, HostilePathsAreOpenedAsGivenOrReported) {
    const std::string golden_out = read_file(fs::path(GOLDEN_DIR) / "fixed_run.out");
    const std::string golden_csv = read_file(fs::path(GOLDEN_DIR) / "results.csv");
    std::string beyond_path_max;
    while (beyond_path_max.size() <= PATH_MAX) {
        beyond_path_max += "dir/../";  // would resolve to the working directory
    }
    beyond_path_max += "results.csv";
    const struct {
        const char* why;
        std::string path;
        bool opens;
    } cases[] = {
        {"parent is a regular file", "plain/results.csv", false},
        {"parent does not exist", "missing/results.csv", false},
        {"an existing directory", "dir", false},
        {"a directory to be", "newdir/", false},
        {"empty path", "", false},
        {"name over NAME_MAX", std::string(NAME_MAX + 1, 'n'), false},
        {"path over PATH_MAX", beyond_path_max, false},
        {"name of NAME_MAX", std::string(NAME_MAX, 'n'), true},
        {"spaces", " my results .csv", true},
        {"non-ASCII letters", "r\xc3\xa9sultats-\xce\xa9-\xe6\x95\xb0.csv", true},
        {"leading dash", "-o", true},
        {"two leading dashes", "--help", true},
        {"a dash alone", "-", true},
    };
    for (const auto& c : cases) {
        clear_work();
        std::ofstream(work_ / "plain") << "a regular file\n";
        fs::create_directory(work_ / "dir");
        const Outcome o = run({c.path});
        EXPECT_EQ(o.exit_status, 0) << c.why;
        if (c.opens) {
            EXPECT_EQ(o.err, "") << c.why;
            EXPECT_TRUE(o.out == golden_out) << c.why;
            EXPECT_TRUE(read_file(work_ / c.path) == golden_csv) << c.why;
            EXPECT_EQ(created().size(), 3U) << c.why;
        } else {
            EXPECT_EQ(o.out, storage_lines + "Cannot open file: " + c.path + " for write\n") << c.why;
            EXPECT_EQ(o.err, "Cannot open file: " + c.path + " for write\n") << c.why;
            EXPECT_EQ(created().size(), 2U) << c.why;  // plain and dir only
        }
    }
}

// The results file is created or emptied: a second run on the same path, or
// a run over any file already there, leaves exactly the run's results.
TEST_F(Program, RunReplacesAnExistingResultsFile) {
    const std::string golden_csv = read_file(fs::path(GOLDEN_DIR) / "results.csv");
    EXPECT_EQ(run({"results.csv"}).exit_status, 0);
    EXPECT_EQ(run({"results.csv"}).exit_status, 0);
    EXPECT_TRUE(read_file(work_ / "results.csv") == golden_csv) << "a second run on the same path";

    const struct {
        const char* why;
        std::string before;
    } cases[] = {
        {"a longer file", std::string(3 * golden_csv.size(), '#')},
        {"a shorter file", "x\n"},
    };
    for (const auto& c : cases) {
        std::ofstream(work_ / "results.csv", std::ios::binary | std::ios::trunc) << c.before;
        EXPECT_EQ(run({"results.csv"}).exit_status, 0) << c.why;
        EXPECT_TRUE(read_file(work_ / "results.csv") == golden_csv) << c.why;
    }
}

// A results file that is the file standard output writes to (the same
// file, by any name) would have the trace written over the results: it is
// refused like one that cannot be opened, and nothing is run. A character
// device is no such file: /dev/null takes both.
TEST_F(Program, ResultsFileThatIsStandardOutputIsRefused) {
    const struct {
        const char* why;
        std::string path;
        std::string redirection;  // of standard output, in the working directory
        std::string before;       // the file standard output writes to, before the run
    } cases[] = {
        {"the same name", "r.csv", ">r.csv", ""},     {"appended to", "r.csv", ">>r.csv", "earlier output\n"},
        {"/dev/stdout", "/dev/stdout", ">r.csv", ""}, {"a symbolic link", "link.csv", ">r.csv", ""},
        {"a hard link", "other.csv", ">r.csv", ""},
    };
    for (const auto& c : cases) {
        clear_work();
        std::ofstream(work_ / "r.csv") << c.before;
        fs::create_symlink("r.csv", work_ / "link.csv");
        fs::create_hard_link(work_ / "r.csv", work_ / "other.csv");
        const std::string line = "Cannot open file: " + c.path + " for write\n";
        const Outcome o = run_redirected({c.path}, "", c.redirection + " 2>" + quoted((base_ / "stderr").string()));
        EXPECT_EQ(o.exit_status, 0) << c.why;
        EXPECT_EQ(o.err, line) << c.why;
        std::string expected = c.before;
        expected.append(storage_lines).append(line);
        EXPECT_EQ(read_file(work_ / "r.csv"), expected) << c.why;
        EXPECT_EQ(created().size(), 3U) << c.why;
    }
    const Outcome o = run_redirected({"/dev/null"}, "", ">/dev/null 2>" + quoted((base_ / "stderr").string()));
    EXPECT_EQ(o.exit_status, 0);
    EXPECT_EQ(o.err, "") << "/dev/null for both";
}

// A file size limit (ulimit -f) ends no run: the write beyond it fails and
// is reported, and results that did not fit leave the earlier ones in place.
// (The limit's unit is 512 or 1024 bytes, as the shell counts it: the
// results, 3101 bytes, exceed 2 units; 16 units hold them, not the trace.)
TEST_F(Program, FileSizeLimitIsReportedAndEndsNoRun) {
    const std::string golden_csv = read_file(fs::path(GOLDEN_DIR) / "results.csv");
    const std::string earlier = "earlier results\n";
    const struct {
        int limit;
        bool trace_to_file;
        std::string err;
        std::string csv;  // the results file after the run
    } cases[] = {
        {2, false, "Cannot write file: results.csv\n", earlier},
        {16, true, "Cannot write standard output\n", golden_csv},
    };
    for (const auto& c : cases) {
        clear_work();
        std::ofstream(work_ / "results.csv") << earlier;
        const std::string out = c.trace_to_file ? quoted((base_ / "stdout").string()) : "/dev/null";
        const Outcome o = run_redirected({"results.csv"}, "ulimit -f " + std::to_string(c.limit) + " &&",
                                         ">" + out + " 2>" + quoted((base_ / "stderr").string()));
        EXPECT_EQ(o.exit_status, 0) << "limit " << c.limit;
        EXPECT_EQ(o.err, c.err) << "limit " << c.limit;
        EXPECT_TRUE(read_file(work_ / "results.csv") == c.csv) << "limit " << c.limit;
        EXPECT_EQ(created().size(), 1U) << "limit " << c.limit;
    }
}

// A run ended by SIGHUP, SIGINT or SIGTERM while it integrates (held there
// by a full pipe on standard output) leaves the path as it was: the earlier
// results, or no file; the signal ends it as it would any program.
TEST_F(Program, InterruptedRunLeavesTheEarlierResults) {
    const std::string earlier = "earlier results\n";
    for (const int signal_number : {SIGHUP, SIGINT, SIGTERM}) {
        for (const bool had_results : {true, false}) {
            clear_work();
            if (had_results) {
                std::ofstream(work_ / "results.csv") << earlier;
            }
            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            // The smallest pipe: the trace (37 kB) fills it and the stream's buffer long before its end.
            ASSERT_GT(fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
            ASSERT_LE(fcntl(fds[1], F_GETPIPE_SZ), 16384);
            const pid_t child = start({"results.csv"}, fds[1], (base_ / "stderr").string());
            close(fds[1]);
            // Until the run has its temporary file (at most 10 s).
            const std::size_t files_before = created().size();
            for (int waited = 0; created().size() == files_before && waited < 10000; ++waited) {
                usleep(1000);
            }
            EXPECT_EQ(created().size(), files_before + 1) << "no file appeared";
            kill(child, signal_number);
            int status = 0;
            waitpid(child, &status, 0);
            close(fds[0]);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << signal_number;
            if (had_results) {
                EXPECT_EQ(read_file(work_ / "results.csv"), earlier) << signal_number;
                EXPECT_EQ(created().size(), 1U) << signal_number;
            } else {
                EXPECT_TRUE(created().empty()) << signal_number;
            }
        }
    }
}

// The file that receives the results is the one a plain open for writing
// would have written: through a symbolic link, with the permissions it had
// (a new one those of the umask), in place where it has other names too.
TEST_F(Program, ResultsFileKeepsItsNameLinksAndPermissions) {
    const std::string golden_csv = read_file(fs::path(GOLDEN_DIR) / "results.csv");
    const struct {
        const char* why;
        std::string setup;  // shell commands in the working directory before the run
        fs::path written;   // where the results must be
        fs::perms perms;
        std::size_t files;  // in the working directory afterwards
    } cases[] = {
        {"new, umask 022", "umask 022 &&", "results.csv", fs::perms(0644), 1},
        {"new, umask 077", "umask 077 &&", "results.csv", fs::perms(0600), 1},
        {"existing, mode 0640", "echo old >results.csv && chmod 0640 results.csv && umask 0 &&", "results.csv",
         fs::perms(0640), 1},
        {"a symbolic link", "mkdir data && echo old >data/to.csv && ln -s data/to.csv results.csv &&", "data/to.csv",
         fs::perms(0644), 2},
        {"a hard link", "echo old >results.csv && ln results.csv other.csv &&", "other.csv", fs::perms(0644), 2},
    };
    for (const auto& c : cases) {
        clear_work();
        const Outcome o = run({"results.csv"}, "umask 022 && " + c.setup);
        EXPECT_EQ(o.exit_status, 0) << c.why;
        EXPECT_EQ(o.err, "") << c.why;
        EXPECT_TRUE(read_file(work_ / "results.csv") == golden_csv) << c.why;
        EXPECT_TRUE(read_file(work_ / c.written) == golden_csv) << c.why;
        EXPECT_EQ(fs::status(work_ / c.written).permissions(), c.perms) << c.why;
        EXPECT_EQ(created().size(), c.files) << c.why;
        if (fs::exists(work_ / "data")) {
            EXPECT_TRUE(fs::is_symlink(work_ / "results.csv")) << c.why;
            EXPECT_EQ(std::distance(fs::directory_iterator(work_ / "data"), fs::directory_iterator()), 1) << c.why;
        }
    }
}

// Standard output that fails (a reader that went away, a full disk) is
// reported at the end in one line; the results file is written completely.
TEST_F(Program, FailingStandardOutputLosesNoResults) {
    const std::string golden_csv = read_file(fs::path(GOLDEN_DIR) / "results.csv");
    const std::string line = "Cannot write standard output\n";

    Outcome o = run_into_closed_pipe({"results.csv"});
    EXPECT_EQ(o.exit_status, 0);
    EXPECT_EQ(o.err, line);
    EXPECT_TRUE(read_file(work_ / "results.csv") == golden_csv);

    clear_work();
    o = run({"results.csv"}, "", "/dev/full");
    EXPECT_EQ(o.exit_status, 0);
    EXPECT_EQ(o.err, line);
    EXPECT_TRUE(read_file(work_ / "results.csv") == golden_csv);

    // The other paths report it too.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"/dev/full"}, "Cannot write file: /dev/full\n" + line},
        {{"missing/results.csv"}, "Cannot open file: missing/results.csv for write\n" + line},
        {{}, line},
    };
    for (const auto& c : cases) {
        o = run_into_closed_pipe(c.args);
        EXPECT_EQ(o.exit_status, 0) << c.err;
        EXPECT_EQ(o.err, c.err);
        o = run(c.args, "", "/dev/full");
        EXPECT_EQ(o.exit_status, 0) << c.err;
        EXPECT_EQ(o.err, c.err);
    }
}

// Standard streams the caller closed (Velquor results.csv >&-): the results
// file must not take their descriptors, so it holds the results and nothing
// else; a closed standard output is reported at the end.
TEST_F(Program, ClosedStandardStreamsLeaveTheResultsFileWhole) {
    const std::string golden_out = read_file(fs::path(GOLDEN_DIR) / "fixed_run.out");
    const std::string golden_csv = read_file(fs::path(GOLDEN_DIR) / "results.csv");
    const struct {
        bool in;
        bool out;
        bool err;
    } cases[] = {
        {false, true, true},  {true, false, true},  {true, true, false},   {false, false, true},
        {false, true, false}, {true, false, false}, {false, false, false},
    };
    for (const auto& c : cases) {
        std::string redirections = c.in ? "" : "<&- ";
        redirections.append(c.out ? ">" + quoted((base_ / "stdout").string()) : ">&-");
        redirections.append(c.err ? " 2>" + quoted((base_ / "stderr").string()) : " 2>&-");
        clear_work();
        const Outcome o = run_redirected({"results.csv"}, "", redirections);
        EXPECT_EQ(o.exit_status, 0) << redirections;
        EXPECT_TRUE(read_file(work_ / "results.csv") == golden_csv) << redirections;
        EXPECT_EQ(created().size(), 1U) << redirections;
        if (c.out) {
            EXPECT_TRUE(o.out == golden_out) << redirections;
        }
        if (c.err) {
            EXPECT_EQ(o.err, c.out ? "" : "Cannot write standard output\n") << redirections;
        }
    }

    // A message written while the results file is open: the driver's
    // allocation fails, and the file holds its header and nothing else.
    if (calloc_fault_usable) {
        clear_work();
        std::string env = "CALLOC_FAIL_AT=5 LD_PRELOAD=";
        env.append(quoted(CALLOC_FAULT_LIB));
        EXPECT_EQ(run_redirected({"results.csv"}, env, ">/dev/null 2>&-").exit_status, 0);
        EXPECT_EQ(read_file(work_ / "results.csv"), "x, y[0], y[1]\n") << "2>&- and a failure";
    }
}

// With both streams in one file, every message on standard error follows the
// output printed before it.
TEST_F(Program, MessagesFollowTheOutputBeforeThemInOneStream) {
    const std::string cannot_open = "Cannot open file: missing/results.csv for write\n";
    EXPECT_EQ(run_combined({"missing/results.csv"}), storage_lines + cannot_open + cannot_open);
    const std::string cannot_write = "Cannot write file: /dev/full\n";
    EXPECT_TRUE(run_combined({"/dev/full"}) == golden_with_before_summary(cannot_write + cannot_write));
}

// Heap allocation k fails. Velquor makes 4 for its sample storage, then the
// driver 1 for all its vectors, and none after that: 5 in all.
TEST_F(Program, AllocationFailureIsReportedAndKeepsWhatWasComputed) {
    const std::string golden = read_file(fs::path(GOLDEN_DIR) / "fixed_run.out");
    const struct {
        int fail_at;
        const char* message;
        const char* summary;  // empty: none is printed
        std::size_t samples;  // data lines in the results file
    } cases[] = {
        {1, "Out of memory in Velquor\n", "", 0},
        {4, "Out of memory in Velquor\n", "", 0},
        {5, "Out of memory in ODESolve\n", "nok: 0 nbad: 0 Total: 0", 0},
    };
    if (!calloc_fault_usable) {
        GTEST_SKIP() << "the failing calloc cannot be preloaded under AddressSanitizer";
    }
    for (const auto& c : cases) {
        std::string env = "CALLOC_FAIL_AT=";
        env.append(std::to_string(c.fail_at)).append(" LD_PRELOAD=").append(quoted(CALLOC_FAULT_LIB));
        const Outcome o = run({"results.csv"}, env);
        EXPECT_EQ(o.exit_status, 0) << c.fail_at;
        EXPECT_EQ(o.err, c.message) << c.fail_at;
        const std::string summary = c.summary;
        if (summary.empty()) {
            EXPECT_EQ(o.out, "") << c.fail_at;
            EXPECT_TRUE(created().empty()) << c.fail_at;
            continue;
        }
        // The trace up to the failure is that of the fixed run.
        ASSERT_GE(o.out.size(), summary.size()) << c.fail_at;
        const std::string trace = o.out.substr(0, o.out.size() - summary.size());
        EXPECT_EQ(o.out.substr(trace.size()), summary) << c.fail_at;
        EXPECT_EQ(golden.compare(0, trace.size(), trace), 0) << c.fail_at;
        const std::vector<std::string> csv = lines_of(read_file(work_ / "results.csv"));
        EXPECT_EQ(csv.size(), c.samples + 1) << c.fail_at;
        fs::remove(work_ / "results.csv");
    }
}

// Every allocation of the fixed run fails in turn, and one more than it makes
// fails none. Each run ends cleanly: exit 0, the one line of the routine
// that met the failure, the trace up to that point, the samples recorded
// until then in the results file, and every block freed (the failing calloc
// reports a block left over on standard error).
TEST_F(Program, EveryAllocationFailureEndsCleanly) {
    if (!calloc_fault_usable) {
        GTEST_SKIP() << "the failing calloc cannot be preloaded under AddressSanitizer";
    }
    const std::string golden = read_file(fs::path(GOLDEN_DIR) / "fixed_run.out");
    const std::vector<std::string> csv = lines_of(read_file(fs::path(GOLDEN_DIR) / "results.csv"));
    const std::size_t trace_end = golden.rfind('\n') + 1;  // the summary follows
    const std::string trace = golden.substr(storage_lines.size(), trace_end - storage_lines.size());
    constexpr long main_allocations = 4;  // xs, the row table, two rows

    long k = 1;
    for (;; ++k) {
        std::string env = "CALLOC_FAIL_AT=";
        env.append(std::to_string(k)).append(" LD_PRELOAD=").append(quoted(CALLOC_FAULT_LIB));
        clear_work();
        const Outcome o = run({"results.csv"}, env);
        ASSERT_EQ(o.exit_status, 0) << "allocation " << k;
        if (k <= main_allocations) {
            EXPECT_EQ(o.err, "Out of memory in Velquor\n") << "allocation " << k;
            EXPECT_EQ(o.out, "") << "allocation " << k;
            EXPECT_TRUE(created().empty()) << "allocation " << k;
            continue;
        }
        const velquor_tests::FaultPoint p = velquor_tests::fault_point(trace, k - main_allocations);
        if (!p.fails) {
            EXPECT_EQ(o.err, "");
            EXPECT_TRUE(o.out == golden);
            EXPECT_TRUE(read_file(work_ / "results.csv") == read_file(fs::path(GOLDEN_DIR) / "results.csv"));
            break;
        }
        EXPECT_EQ(o.err, p.message) << "allocation " << k;
        std::string summary = "nok: ";
        summary.append(std::to_string(p.nok)).append(" nbad: ").append(std::to_string(p.nbad));
        summary.append(" Total: ").append(std::to_string(p.nok + p.nbad));
        std::string expected_out = storage_lines;
        expected_out.append(p.trace).append(summary);
        EXPECT_TRUE(o.out == expected_out) << "allocation " << k;
        // The interior samples whose x is at most that of the failing step's start.
        const double xstart = p.xstart.empty() ? 0.0 : std::stod(p.xstart);
        std::vector<std::string> expected = {csv[0]};
        for (std::size_t j = 1; p.step > 0 && j + 1 < csv.size() && std::stod(csv[j]) <= xstart; ++j) {
            expected.push_back(csv[j]);
        }
        EXPECT_EQ(lines_of(read_file(work_ / "results.csv")), expected) << "allocation " << k;
    }
    EXPECT_EQ(k, 6);  // 4 in main, 1 in the driver, none per step
}

// The same for allocation failures: the message of the routine that met it
// comes after the trace up to that point, and before the summary.
TEST_F(Program, AllocationFailureMessagesFollowTheTraceInOneStream) {
    if (!calloc_fault_usable) {
        GTEST_SKIP() << "the failing calloc cannot be preloaded under AddressSanitizer";
    }
    const std::string golden = read_file(fs::path(GOLDEN_DIR) / "fixed_run.out");
    const std::string trace = golden.substr(storage_lines.size(), golden.rfind('\n') + 1 - storage_lines.size());
    constexpr long main_allocations = 4;
    // In main; the driver's own, its only one.
    for (const long k : {1L, 5L}) {
        std::string env = "CALLOC_FAIL_AT=";
        env.append(std::to_string(k)).append(" LD_PRELOAD=").append(quoted(CALLOC_FAULT_LIB));
        clear_work();
        std::string expected = "Out of memory in Velquor\n";
        if (k > main_allocations) {
            const velquor_tests::FaultPoint p = velquor_tests::fault_point(trace, k - main_allocations);
            ASSERT_TRUE(p.fails) << "allocation " << k;
            expected = storage_lines;
            expected.append(p.trace).append(p.message).append("nok: ").append(std::to_string(p.nok));
            expected.append(" nbad: ").append(std::to_string(p.nbad));
            expected.append(" Total: ").append(std::to_string(p.nok + p.nbad));
        }
        EXPECT_TRUE(run_combined({"results.csv"}, env) == expected) << "allocation " << k;
    }
}

}  // namespace
