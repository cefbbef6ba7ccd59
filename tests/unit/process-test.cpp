// Process calls below the language: which descriptors the child gets, that
// the caller keeps none and leaves no child behind on any outcome, and
// that a quoted text reaches the program unchanged.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/tracked-alloc.h"
#include "runtime/services/process.h"

namespace kiv::process {
namespace {

class Process : public ::testing::Test {
protected:
    // The runtime ignores SIGPIPE; a child that closes its input early
    // would otherwise end the test.
    void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }
};

std::string captured(const Stream& s) {
    return std::string(reinterpret_cast<const char*>(s.captured.data()), s.captured.size());
}

// The descriptors open in this process; with `inheritable` only those
// without close-on-exec, which every child gets.
std::set<int> open_descriptors(bool inheritable) {
    std::set<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    const int own = dirfd(dir);
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const int fd = std::atoi(e->d_name);
        if (fd == own) continue;
        if (inheritable && (fcntl(fd, F_GETFD) & FD_CLOEXEC)) continue;
        fds.insert(fd);
    }
    closedir(dir);
    return fds;
}

bool no_child_left() {
    int status;
    return waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

TEST_F(Process, ChildGetsOnlyItsThreeStreamsAndWhatTheCallerLetsEveryChildInherit) {
    // The shell's own test sees the descriptors without opening one.
    const char* list = "for f in /proc/self/fd/*; do [ -e \"$f\" ] && echo \"${f##*/}\"; done; true";
    std::set<int> expected = open_descriptors(true);
    expected.insert({0, 1, 2});
    Stream in;
    in.data = reinterpret_cast<const std::uint8_t*>("x");
    in.count = 1;
    Stream out;
    Stream err;
    ASSERT_EQ(os_call(list, true, false, &in, &out, &err), 0);
    std::set<int> seen;
    std::istringstream lines(captured(out));
    for (std::string line; std::getline(lines, line);) seen.insert(std::stoi(line));
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(captured(err), "");
}

TEST_F(Process, NoDescriptorOrChildOutlivesACallWhateverItsOutcome) {
    if (!no_child_left()) GTEST_SKIP() << "the test process has children of its own";
    const std::set<int> before = open_descriptors(false);
    const std::string dir = testing::TempDir();
    const std::string missing = dir + "/kiv-process-missing/none";
    struct Case {
        const char* command;
        bool wait;
        const char* in_path;
        const char* out_path;
        std::int32_t result;  // -2: a process id
    } cases[] = {
        {"exit 7", true, nullptr, nullptr, 7},
        {"cat", true, "/dev/null", nullptr, 0},
        {"cat", true, missing.c_str(), nullptr, failed},
        {"echo x", true, nullptr, missing.c_str(), failed},
        {"echo x", true, nullptr, dir.c_str(), failed},  // a directory is no output file
        {"exit 0", false, nullptr, nullptr, -2},
        {"sleep 1", false, nullptr, nullptr, -2},
    };
    for (const Case& c : cases) {
        Stream in;
        Stream out;
        in.path = c.in_path;
        out.path = c.out_path;
        const std::int32_t result = os_call(c.command, c.wait, false, c.in_path ? &in : nullptr,
                                            c.out_path ? &out : nullptr, nullptr);
        if (c.result == -2) EXPECT_GT(result, 0) << c.command;
        else EXPECT_EQ(result, c.result) << c.command;
    }
    EXPECT_EQ(open_descriptors(false), before);
    // A child nobody waits for, still running or not, is not ours to reap.
    EXPECT_TRUE(no_child_left());
}

TEST_F(Process, PipesWorkWhenTheCallersOwnStandardStreamsAreClosed) {
    // New pipes then take the numbers 0 and 1, which the child's wiring
    // must not confuse with its own standard streams.
    const int saved_in = dup(0);
    const int saved_out = dup(1);
    close(0);
    close(1);
    Stream in;
    in.data = reinterpret_cast<const std::uint8_t*>("abc");
    in.count = 3;
    Stream out;
    const std::int32_t result = os_call("cat", true, false, &in, &out, nullptr);
    dup2(saved_in, 0);
    dup2(saved_out, 1);
    close(saved_in);
    close(saved_out);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(captured(out), "abc");
}

TEST_F(Process, QuotedTextReachesTheProgramUnchanged) {
    const char* texts[] = {"a b", "it's", "$(echo no)", "`echo no`", "a\"b\\c", "*", "-n", ""};
    for (const char* text : texts) {
        const std::string command = "printf %s " + shell_quote(text);
        Stream out;
        ASSERT_EQ(os_call(command.c_str(), true, false, nullptr, &out, nullptr), 0);
        EXPECT_EQ(captured(out), text);
    }
}

TEST_F(Process, AnOutputPastWhatMayBeKeptEndsAChildThatNeverStopsWriting) {
    if (!no_child_left()) GTEST_SKIP() << "the test process has children of its own";
    const std::set<int> before = open_descriptors(false);
    // The last one ignores the signals that a closed pipe and a request to
    // end send, and only killing ends it.
    const char* commands[] = {"yes", "cat /dev/zero >&2",
                              "trap '' TERM PIPE; while :; do cat /dev/zero; done"};
    for (const char* command : commands) {
        Stream out;
        Stream err;
        out.most = err.most = 1 << 20;
        os_call(command, true, false, nullptr, &out, &err);
        const Stream& cut = out.cut != Stream::Cut::none ? out : err;
        EXPECT_EQ(cut.cut, Stream::Cut::too_long) << command;
        EXPECT_EQ(cut.captured.size(), cut.most) << command;
        EXPECT_TRUE(no_child_left()) << command;
    }
    EXPECT_EQ(open_descriptors(false), before);
}

// How long a program that must answer may take, in milliseconds: a limit
// that only a program that hangs reaches, however loaded the machine.
constexpr int answers_within_ms = 60000;

// Whether the process has ended: gone, or a zombie waiting for a reaper;
// false only when it is still there after a minute.
bool process_ended(pid_t pid) {
    for (int i = 0; i < 6000; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        const std::size_t name_end = line.rfind(')');
        if (name_end != std::string::npos && line.compare(name_end, 3, ") Z") == 0) return true;
        usleep(10000);
    }
    return false;
}

TEST_F(Process, HelperProgramsRunWithoutAShellWithinTheirTime) {
    const std::set<int> before = open_descriptors(false);
    struct Case {
        std::vector<const char*> argv;
        const char* input;
        int limit_ms;
        std::int32_t result;
        const char* output;  // null: not compared (a process id)
    } cases[] = {
        // Arguments reach the program as they are.
        {{"printf", "%s|%s", "a b", "$(echo no) *"}, nullptr, answers_within_ms, 0, "a b|$(echo no) *"},
        {{"cat"}, "fed", answers_within_ms, 0, "fed"},
        {{"sh", "-c", "exit 3"}, nullptr, answers_within_ms, 3, ""},
        {{"kiv-no-such-program"}, nullptr, answers_within_ms, failed, ""},
        // The program ends while a process it left holds its output.
        {{"sh", "-c", "sleep 30 & echo $!"}, nullptr, answers_within_ms, 0, nullptr},
        // Killed at the limit with the process it started.
        {{"sh", "-c", "sleep 30 & echo $!; wait"}, nullptr, 300, timed_out, nullptr},
    };
    for (Case& c : cases) {
        c.argv.push_back(nullptr);
        Stream in;
        if (c.input) {
            in.data = reinterpret_cast<const std::uint8_t*>(c.input);
            in.count = static_cast<std::int64_t>(std::strlen(c.input));
        }
        Stream out;
        const std::int32_t result = run_program(c.argv.data(), c.input ? &in : nullptr, &out, c.limit_ms);
        const std::string text = captured(out);
        EXPECT_EQ(result, c.result) << c.argv[0] << " " << c.argv[1];
        if (c.output) {
            EXPECT_EQ(text, c.output) << c.argv[0];
            continue;
        }
        // A program killed at its limit on a loaded machine may not have
        // got as far as telling the id: then there is no process to check.
        if (result == timed_out && text.empty()) continue;
        const pid_t left = static_cast<pid_t>(std::atoi(text.c_str()));
        ASSERT_GT(left, 0);
        if (result == timed_out) EXPECT_TRUE(process_ended(left));
        else kill(left, SIGKILL);
    }
    EXPECT_EQ(open_descriptors(false), before);
}

}  // namespace
}  // namespace kiv::process
