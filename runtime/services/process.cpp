// Process calls over POSIX: the child's standard streams are wired with
// dup2 actions of posix_spawn, input is fed and output and error drained
// together by one poll loop, and the child is reaped before the call
// returns, or handed to the system's reaper when nobody waits for it. A
// child whose output is captured leads a process group of its own, which
// is ended whole when its output is cut, and which holds the terminal's
// foreground while it runs when this process held it.
// Helper programs run the same way with a deadline on a steady clock: the
// loop polls in short slices, and a child past the deadline is killed with
// its process group.
//
// GC: the command, the input bytes and the paths are taken from the values
// (their side buffers or their own buffers, which the pointers on this
// stack keep in place) before the child starts; the captured bytes sit in
// tracked buffers until the child has ended, and only then become values.
#include "runtime/services/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/char.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/string.h"
#include "runtime/error-exit.h"
#include "runtime/evaluator/natives/natives-system.h"
#include "runtime/evaluator/test-hooks.h"
#include "runtime/fire.h"
#include "runtime/services/file-io.h"
#include "runtime/services/standard-input.h"
#include "runtime/text/unicode-strings.h"

extern char** environ;

namespace kiv::process {

namespace {

// How often a helper's loop looks whether the program has ended while its
// pipes are quiet, in milliseconds.
constexpr int check_ms = 20;
// How long a child whose output is no longer read has to end after it is
// asked to, in milliseconds, before it is killed.
constexpr int grace_ms = 200;

// The most bytes moved through a pipe in one read or write.
constexpr std::int64_t chunk = 65536;

// Closes a descriptor on every way out.
class Descriptor {
public:
    Descriptor() = default;
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    void take(int fd) {
        reset();
        fd_ = fd;
    }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Moves a descriptor above the standard three, so that wiring it onto 0, 1
// or 2 in the child never meets its own number (a dup2 onto itself would
// leave it close-on-exec). Answers the descriptor to use, or -1.
int above_standard(int fd) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

// Opens a file for the child: for reading, or for writing at its end,
// created when missing. A directory is refused. -1 on failure.
int open_for_child(const char* path, bool output) {
    if (!path) return -1;
    const int flags = output ? O_WRONLY | O_CREAT | O_APPEND : O_RDONLY;
    int fd;
    do fd = ::open(path, flags | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
        ::close(fd);
        return -1;
    }
    return above_standard(fd);
}

// A close-on-exec pipe: its read end in `reader`, its write end in `writer`.
bool make_pipe(Descriptor& reader, Descriptor& writer) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    reader.take(above_standard(ends[0]));
    writer.take(above_standard(ends[1]));
    return reader.open() && writer.open();
}

// The child's end of a redirected stream in `child`; for bytes fed or
// captured, the caller's end of the pipe in `parent`.
bool wire(Stream* stream, bool output, Descriptor& child, Descriptor& parent) {
    if (stream->path) {
        child.take(open_for_child(stream->path, output));
        return child.open();
    }
    if (output) return make_pipe(parent, child);
    if (!make_pipe(child, parent)) return false;
    // The feed must never block: poll says when the pipe has room, and the
    // loop writes only what fits.
    return ::fcntl(parent.get(), F_SETFL, O_NONBLOCK) == 0;
}

// The prepared start of a child with three descriptors as its standard
// input, output and error (-1: the caller's own), optionally leading a
// process group of its own, which then takes the foreground of the
// terminal open at `terminal` (-1: none) before the program runs.
// Preparing allocates; starting does not, so a forked intermediate can
// start it.
class Spawner {
public:
    explicit Spawner(const int child[3], bool own_group = false, int terminal = -1) {
        posix_spawn_file_actions_init(&actions_);
        // LINUX: glibc's start sets the foreground in the child, after the
        // new group is made and with every signal held (the SIGTTOU a
        // group outside the foreground gets for it among them). A child
        // that reads the terminal at once then finds it its own: set by
        // the caller after the start, the foreground would come late when
        // the child runs first, and its read would stop it, or fail where
        // SIGTTIN is ignored (as under tmux).
        if (own_group && terminal >= 0) posix_spawn_file_actions_addtcsetpgrp_np(&actions_, terminal);
        for (int i = 0; i < 3; ++i)
            if (child[i] >= 0) posix_spawn_file_actions_adddup2(&actions_, child[i], i);
        posix_spawnattr_init(&attributes_);
        // The runtime ignores SIGPIPE, and an ignored signal stays ignored
        // across exec: without this a writer into a closed pipe (`yes |
        // head`) would print errors and run on instead of ending.
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes_, &defaults);
        short flags = POSIX_SPAWN_SETSIGDEF;
        if (own_group) {
            posix_spawnattr_setpgroup(&attributes_, 0);
            flags |= POSIX_SPAWN_SETPGROUP;
        }
        posix_spawnattr_setflags(&attributes_, flags);
    }
    ~Spawner() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }
    Spawner(const Spawner&) = delete;
    Spawner& operator=(const Spawner&) = delete;

    // `/bin/sh -c command`: the child's process id, or -1.
    pid_t start(const char* command) const {
        const char* const argv[] = {"sh", "-c", command, nullptr};
        pid_t pid;
        return posix_spawn(&pid, "/bin/sh", &actions_, &attributes_, const_cast<char* const*>(argv),
                           environ) == 0
                   ? pid
                   : -1;
    }

    // The program of argv[0], searched on the path: its process id, or -1.
    pid_t start_program(const char* const* argv) const {
        pid_t pid;
        return posix_spawnp(&pid, argv[0], &actions_, &attributes_, const_cast<char* const*>(argv),
                            environ) == 0
                   ? pid
                   : -1;
    }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

// The exit code of a wait status: 128 plus the signal's number when a
// signal ended the child.
std::int32_t exit_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return failed;
}

// Waits for the child to end: its wait status, or -1 when it cannot be
// waited for.
int reap_status(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return status;
}

// Waits for the child to end: its exit code, or -1 when it cannot be
// waited for.
std::int32_t reap(pid_t pid) {
    const int status = reap_status(pid);
    return status < 0 ? failed : exit_code(status);
}

// Milliseconds on a steady clock.
std::int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Whether the child has ended, leaving it to be reaped.
bool ended(pid_t pid) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno != EINTR;
    return info.si_pid != 0;
}

// Kills the child's process group and reaps the child.
std::int32_t kill_group(pid_t pid) {
    ::kill(-pid, SIGKILL);
    reap(pid);
    return timed_out;
}

// Asks the child's process group to end, waits for the child until it has
// ended or the grace time is over, then kills what is left of the group
// and reaps the child: its exit code. The kill comes before the reaping,
// while the child's id still names its group: a process the child started
// that ignores the request (or stops) ends all the same.
std::int32_t end_child(pid_t pid) {
    ::kill(-pid, SIGTERM);
    const std::int64_t deadline = now_ms() + grace_ms;
    while (!ended(pid) && now_ms() < deadline) {
        const timespec pause{0, 2 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    ::kill(-pid, SIGKILL);
    return reap(pid);
}

// Waits for the child until the deadline; past it the child's process group
// is killed.
std::int32_t reap_within(pid_t pid, std::int64_t deadline) {
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return exit_code(status);
        if (done < 0 && errno != EINTR) return failed;
        if (now_ms() >= deadline) return kill_group(pid);
        const timespec pause{0, 2 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

// Starts the child through an intermediate process that starts it, reports
// its id through a pipe and exits at once. Reaping the intermediate leaves
// the child to the system's reaper, which collects it when it ends.
pid_t start_detached(const Spawner& spawner, const char* command) {
    Descriptor reader;
    Descriptor writer;
    if (!make_pipe(reader, writer)) return -1;
    const pid_t middle = ::fork();
    if (middle == 0) {
        // Only what is safe after fork in a process with threads: the start
        // was prepared beforehand and allocates nothing.
        const pid_t pid = spawner.start(command);
        const ssize_t ignored = ::write(writer.get(), &pid, sizeof pid);
        (void)ignored;
        ::_exit(0);
    }
    writer.reset();
    if (middle < 0) return -1;
    pid_t pid = -1;
    ssize_t n;
    do n = ::read(reader.get(), &pid, sizeof pid);
    while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof pid)) pid = -1;
    reap(middle);
    return pid;
}

// One pipe of a running call: the feed of the input, or the drain of the
// output or the error into its stream's buffer.
struct Channel {
    Descriptor* fd;
    Stream* stream;
    bool feed;
    std::int64_t done = 0;  // bytes written (feed)
};

void feed_step(Channel& c) {
    const std::int64_t rest = c.stream->count - c.done;
    const ssize_t n = ::write(c.fd->get(), c.stream->data + c.done,
                              static_cast<std::size_t>(rest < chunk ? rest : chunk));
    if (n > 0) c.done += n;
    else if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    // The child closed its input (or ended) before reading it all: what it
    // did not take is dropped, as a pipe drops it.
    else c.fd->reset();
    if (c.done >= c.stream->count) c.fd->reset();
}

void drain_step(Channel& c) {
    Stream& s = *c.stream;
    memory::DataBuffer& b = s.captured;
    if (b.size() == b.capacity()) {
        if (b.size() >= s.most) s.cut = Stream::Cut::too_long;
        else if (!b.make_room(1, s.most)) s.cut = Stream::Cut::no_memory;
        if (s.cut != Stream::Cut::none) return;
    }
    const ssize_t n = ::read(c.fd->get(), b.data() + b.size(), b.capacity() - b.size());
    if (n > 0) b.set_size(b.size() + static_cast<std::size_t>(n));
    else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) c.fd->reset();
}

// The controlling terminal, for a child that leads a process group of its
// own while this process's group is the terminal's foreground: the child's
// group takes the foreground as it starts (see Spawner), as a shell gives
// it to a job, so that the child reads the keys typed and Ctrl-C,
// Ctrl-\ and Ctrl-Z reach it; the caller's group takes it back when the
// call ends, and also when the start failed after the child had taken it.
// What those keys do to the child they do to this process afterwards: a
// child ended by Ctrl-C or Ctrl-\ ends it by the same signal, and a child
// stopped by Ctrl-Z stops it, to go on together when the shell continues
// it.
class Foreground {
public:
    // Holds the terminal only when this process's group is its foreground.
    Foreground() {
        terminal_.take(above_standard(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)));
        if (terminal_.open() && ::tcgetpgrp(terminal_.get()) != ::getpgrp()) terminal_.reset();
    }
    ~Foreground() {
        if (terminal_.open()) hand_to(::getpgrp());
    }
    Foreground(const Foreground&) = delete;
    Foreground& operator=(const Foreground&) = delete;

    // The terminal for the child's start to give its group, -1 when not
    // held.
    int descriptor() const { return terminal_.get(); }

    // Names the child's group, which took the foreground as it started.
    void given_to(pid_t group) {
        if (terminal_.open()) group_ = group;
    }
    bool given() const { return group_ > 0; }

    // While the pipes are quiet: a child stopped for reading or setting
    // the terminal while its group was not the foreground (a program in
    // it gave the foreground away) goes on with the foreground back; one
    // stopped otherwise (Ctrl-Z) stops this process too, and both go on
    // once this process is continued.
    void resume_stopped() const {
        siginfo_t info{};
        if (group_ <= 0 || ::waitid(P_PID, static_cast<id_t>(group_), &info, WSTOPPED | WNOHANG) != 0 ||
            info.si_pid == 0)
            return;
        if (info.si_status != SIGTTIN && info.si_status != SIGTTOU) {
            hand_to(::getpgrp());
            ::raise(SIGTSTP);
        }
        hand_to(group_);
        ::kill(-group_, SIGCONT);
    }

    // Once the child has ended (its wait status, -1 when unknown): the
    // terminal is the caller's again, and a child ended by Ctrl-C or
    // Ctrl-\ ends this process by the same signal.
    void end(int status) {
        if (!terminal_.open()) return;
        hand_to(::getpgrp());
        terminal_.reset();
        group_ = 0;
        if (status < 0 || !WIFSIGNALED(status)) return;
        const int signal = WTERMSIG(status);
        if (signal == SIGINT || signal == SIGQUIT) ::raise(signal);
    }

private:
    // LINUX: a process outside the foreground group that sets it is sent
    // SIGTTOU, which would stop it, unless the signal is blocked; this
    // thread blocks it for the change alone.
    void hand_to(pid_t group) const {
        sigset_t ttou;
        sigset_t saved;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        ::pthread_sigmask(SIG_BLOCK, &ttou, &saved);
        ::tcsetpgrp(terminal_.get(), group);
        ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    }

    Descriptor terminal_;
    pid_t group_ = 0;
};

// Names the child's process group to the interrupt handlers while a call
// waits for it.
class ChildGroup {
public:
    explicit ChildGroup(pid_t group) : named_(group > 0) {
        if (named_) runtime::set_child_group(group);
    }
    ~ChildGroup() {
        if (named_) runtime::set_child_group(0);
    }
    ChildGroup(const ChildGroup&) = delete;
    ChildGroup& operator=(const ChildGroup&) = delete;

private:
    bool named_;
};

// How a pump ended.
enum class Pumped : std::uint8_t {
    done,  // every pipe closed, or the child ended
    late,  // the deadline came first
    cut,   // an output outgrew what may be kept of it
};

// Feeds the input and drains output and error together until every pipe
// is closed: a child that fills one pipe while the caller still writes
// the other would otherwise block both sides for ever. It stops at once
// when an output is cut, and with a deadline (steady-clock milliseconds,
// -1 for none) when the deadline comes first; with a child it also stops
// once the child has ended and no pipe is ready. With a terminal given to
// the child's group it looks, while the pipes are quiet, whether the child
// was stopped.
Pumped pump(Channel* channels, int count, std::int64_t deadline = -1, pid_t child = -1,
            const Foreground* terminal = nullptr) {
    // Set once the child has ended: what it wrote before is in the pipes
    // already, and polls that do not wait take it before the pump stops.
    bool last_look = false;
    for (;;) {
        pollfd fds[3];
        Channel* owner[3];
        int n = 0;
        for (int i = 0; i < count; ++i) {
            if (!channels[i].fd->open()) continue;
            fds[n] = {channels[i].fd->get(),
                      static_cast<short>(channels[i].feed ? POLLOUT : POLLIN), 0};
            owner[n++] = channels + i;
        }
        if (n == 0) return Pumped::done;
        int timeout = -1;
        if (deadline >= 0) {
            const std::int64_t left = deadline - now_ms();
            if (left <= 0) return Pumped::late;
            timeout = static_cast<int>(std::min<std::int64_t>(left, check_ms));
        } else if (terminal) {
            timeout = check_ms;
        }
        if (last_look) timeout = 0;
        const int ready = ::poll(fds, static_cast<nfds_t>(n), timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            // Polling itself failed: closing the pipes ends the child's
            // input and output, so the wait that follows cannot hang.
            for (int i = 0; i < n; ++i) owner[i]->fd->reset();
            return Pumped::done;
        }
        if (ready == 0) {
            if (last_look) return Pumped::done;
            last_look = child > 0 && ended(child);
            if (terminal) terminal->resume_stopped();
            continue;
        }
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (owner[i]->feed) {
                feed_step(*owner[i]);
                continue;
            }
            drain_step(*owner[i]);
            if (owner[i]->stream->cut != Stream::Cut::none) return Pumped::cut;
        }
    }
}

}  // namespace

std::int32_t os_call(const char* command, bool wait, bool console, Stream* in, Stream* out,
                     Stream* err) {
    Stream* streams[3] = {in, out, err};
    Descriptor child[3];
    Descriptor parent[3];
    Descriptor null_device;
    for (int i = 0; i < 3; ++i) {
        if (!streams[i]) continue;
        if (!wire(streams[i], i > 0, child[i], parent[i])) return failed;
        wait = true;
    }
    int wiring[3] = {child[0].get(), child[1].get(), child[2].get()};
    if (!console && (!out || !err)) {
        null_device.take(open_for_child("/dev/null", true));
        if (!null_device.open()) return failed;
        for (int i = 1; i < 3; ++i)
            if (!streams[i]) wiring[i] = null_device.get();
    }
    // A child whose output is captured is ended when its output is cut: it
    // leads a process group of its own, so that what it started ends with
    // it, and takes the terminal's foreground while it runs.
    const bool own_group = (out && !out->path) || (err && !err->path);
    std::optional<Foreground> terminal;
    if (own_group) terminal.emplace();
    // A child that shares standard input starts where the program's
    // reading stands, not past what was read ahead.
    if (!in) standard_input::give_back();
    pid_t pid;
    {
        const Spawner spawner(wiring, own_group, terminal ? terminal->descriptor() : -1);
        pid = wait || console ? spawner.start(command) : start_detached(spawner, command);
    }
    // The child holds its own copies now; the caller's would keep its pipes
    // open and the end of input or output would never be seen.
    for (Descriptor& d : child) d.reset();
    null_device.reset();
    if (pid < 0) return failed;
    if (!wait && !console) return pid;
    if (own_group) runtime::test_hooks::child_started(pid);
    if (terminal) terminal->given_to(pid);
    const ChildGroup signalled(own_group ? pid : 0);

    Channel channels[3];
    int count = 0;
    for (int i = 0; i < 3; ++i)
        if (parent[i].open()) channels[count++] = Channel{&parent[i], streams[i], i == 0};
    // Empty input: the child sees the end of its input at once.
    if (in && parent[0].open() && in->count <= 0) parent[0].reset();
    const Foreground* watched = terminal && terminal->given() ? &*terminal : nullptr;
    if (pump(channels, count, -1, -1, watched) == Pumped::done) {
        const int status = reap_status(pid);
        if (terminal) terminal->end(status);
        return status < 0 ? failed : exit_code(status);
    }
    // A child that may never stop writing: with its pipes closed it meets
    // their end (or SIGPIPE) at its next write, and it is asked to end in
    // case it does not write again.
    for (Descriptor& d : parent) d.reset();
    return end_child(pid);
}

std::int32_t run_program(const char* const* argv, Stream* in, Stream* out, int limit_ms) {
    const std::int64_t deadline = now_ms() + limit_ms;
    Stream* streams[2] = {in, out};
    Descriptor child[2];
    Descriptor parent[2];
    for (int i = 0; i < 2; ++i) {
        if (!streams[i]) continue;
        if (!wire(streams[i], i > 0, child[i], parent[i])) return failed;
    }
    // LINUX: never the console's own streams: a helper reading the terminal
    // would take the user's keys, and its messages would land in the view.
    Descriptor null_input;
    Descriptor null_output;
    null_input.take(open_for_child("/dev/null", false));
    null_output.take(open_for_child("/dev/null", true));
    if (!null_input.open() || !null_output.open()) return failed;
    const int wiring[3] = {in ? child[0].get() : null_input.get(),
                           out ? child[1].get() : null_output.get(), null_output.get()};
    pid_t pid;
    {
        const Spawner spawner(wiring, true);
        pid = spawner.start_program(argv);
    }
    for (Descriptor& d : child) d.reset();
    null_input.reset();
    null_output.reset();
    if (pid < 0) return failed;

    Channel channels[2];
    int count = 0;
    for (int i = 0; i < 2; ++i)
        if (parent[i].open()) channels[count++] = Channel{&parent[i], streams[i], i == 0};
    if (in && parent[0].open() && in->count <= 0) parent[0].reset();
    if (pump(channels, count, deadline, pid) != Pumped::done) return kill_group(pid);
    for (Descriptor& d : parent) d.reset();
    return reap_within(pid, deadline);
}

std::string shell_quote(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    quoted += '\'';
    return quoted;
}

namespace {

// A NUL in a command or a path would end it for the system, which would
// run a shorter command or open another file: it is refused.
[[noreturn]] void fire_nul() {
    Cell nul;
    fire(ErrorId::script_invalid_char, char_::make_at(&nul, 0));
}

// The command's text for the shell.
void command_text(Cell* cmd, std::string* text) {
    if (cmd->is(Type::file)) {
        const char* path = file_io::os_path(cmd);
        if (!path) fire_nul();
        *text = shell_quote(path);
        return;
    }
    string::check_utf8_encodable(cmd, -1);
    long length = -1;
    const auto* bytes = reinterpret_cast<const char*>(unicode::to_utf8(cmd, &length));
    if (std::strlen(bytes) != static_cast<std::size_t>(length)) fire_nul();
    text->assign(bytes, static_cast<std::size_t>(length));
}

// Fills the stream of a redirection value.
void stream_of(Cell* value, Stream* stream) {
    if (value->is(Type::file)) {
        stream->path = file_io::os_path(value);
        if (!stream->path) fire_nul();
        return;
    }
    if (value->is(Type::binary)) {
        stream->data = binary::ks_head(value);
        stream->count = binary::ks_length(value);
    } else if (value->is(Type::string)) {
        // LINUX: input text is UTF-8 with its LF line ends as they are.
        string::check_utf8_encodable(value, -1);
        long length = -1;
        stream->data = unicode::to_utf8(value, &length);
        stream->count = length;
    }
}

// Inserts the captured bytes at the target's index: a binary! takes them
// as they are, a string! takes their UTF-8 text with each CR before an LF
// dropped.
void insert_output(Cell* target, Stream& stream) {
    const memory::DataBuffer& bytes = stream.captured;
    if (bytes.size() == 0) return;
    const auto n = static_cast<std::int32_t>(bytes.size());
    if (target->is(Type::binary)) {
        binary::insert_bytes(target, 0, bytes.data(), n);
        return;
    }
    Cell text;
    file_io::load_text(bytes.data(), n, false, &text);
    string::concatenate(target, &text, -1, 0, string::Mode::insert);
}

}  // namespace

std::int32_t call(Cell* cmd, bool wait, bool, bool console, bool, Cell* in, Cell* out,
                  Cell* err) {
    // LINUX: the shell runs every command, so /shell changes nothing, and
    // there is no window for /show to reveal.
    std::string command;
    command_text(cmd, &command);
    Stream captures[3];
    Cell* values[3] = {in, out, err};
    Stream* streams[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < 3; ++i) {
        if (!values[i]) continue;
        stream_of(values[i], &captures[i]);
        streams[i] = &captures[i];
    }
    const std::int32_t result =
        os_call(command.c_str(), wait, console, streams[0], streams[1], streams[2]);
    // An output cut short raises before any target changes, its child
    // ended; what was kept is given back first, since running out of
    // memory may be why it was cut.
    for (int i = 1; i < 3; ++i) {
        const Stream::Cut cut = captures[i].cut;
        if (cut == Stream::Cut::none) continue;
        for (Stream& s : captures) s.captured.release();
        if (cut == Stream::Cut::too_long) fire(ErrorId::script_too_long);
        memory::fire_no_memory();
    }
    if (result == failed) return failed;
    // Every target that can take its output gets it before a text target
    // whose output is not UTF-8 is refused; the error then carries that
    // output whole, the position of the first bad byte and the exit code,
    // so that neither is lost.
    int refused = 0;
    std::int64_t bad_at = -1;
    for (int i = 1; i < 3; ++i) {
        if (!values[i] || values[i]->is(Type::file)) continue;
        const Stream& s = captures[i];
        if (values[i]->is(Type::string) && !refused) {
            bad_at = string::utf8_error_at(s.captured.data(), static_cast<std::int64_t>(s.captured.size()));
            if (bad_at >= 0) {
                refused = i;
                continue;
            }
        }
        insert_output(values[i], captures[i]);
    }
    if (refused) {
        const Stream& s = captures[refused];
        Cell output;
        string::make_binary(&output, s.captured.data(), static_cast<std::int64_t>(s.captured.size()));
        Cell position;
        integer::make_at(&position, static_cast<std::int32_t>(bad_at + 1));
        Cell code;
        integer::make_at(&code, result);
        fire(ErrorId::access_call_output, &output, &position, &code);
    }
    return result;
}

void init() { natives_system::call_program = call; }

}  // namespace kiv::process
