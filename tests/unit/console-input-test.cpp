#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "console/console-input.h"
#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/string.h"
#include "runtime/fire.h"
#include "runtime/memory/data-buffer.h"
#include "runtime/services/standard-input.h"
#include "tests/unit/scalar-support.h"

namespace kiv {

namespace {

// Where standard input comes from: both are read ahead, and each gives back
// what was not taken in its own way.
enum class Source { pipe, file };

// Standard input replaced by a pipe or a file holding `data`, for the
// test's length. A pipe is filled by a thread, so that data larger than
// the pipe's capacity can be read.
class RedirectedStdin {
public:
    explicit RedirectedStdin(const std::string& data, Source source = Source::pipe) {
        int fd = -1;
        if (source == Source::pipe) {
            int fds[2];
            EXPECT_EQ(::pipe(fds), 0);
            writer_ = std::thread([data, out = fds[1]] {
                for (std::size_t at = 0; at < data.size();) {
                    const ssize_t n = ::write(out, data.data() + at, data.size() - at);
                    if (n <= 0) break;
                    at += static_cast<std::size_t>(n);
                }
                ::close(out);
            });
            fd = fds[0];
        } else {
            char name[] = "/tmp/kiv-stdin-XXXXXX";
            fd = ::mkstemp(name);
            EXPECT_GE(fd, 0);
            ::unlink(name);
            EXPECT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
            ::lseek(fd, 0, SEEK_SET);
        }
        saved_ = ::dup(STDIN_FILENO);
        ::dup2(fd, STDIN_FILENO);
        ::close(fd);
        standard_input::forget();
    }
    ~RedirectedStdin() {
        // A writer still blocked on a full pipe meets its closed end.
        ::dup2(saved_, STDIN_FILENO);
        ::close(saved_);
        if (writer_.joinable()) writer_.join();
        standard_input::forget();
    }

private:
    int saved_;
    std::thread writer_;
};

// What standard input still holds, read straight from the system.
std::string rest_of_stdin() {
    std::string rest;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) return rest;
        rest.append(chunk, static_cast<std::size_t>(n));
    }
}

class ConsoleInputTest : public test::ScalarTest {
protected:
    // `ask` as the console runs it: a new string, the history, the read;
    // "<end>" once the input has ended (the string must then stay empty).
    std::string ask(Cell* history) {
        Cell line;
        string::make_at(&line, 1);
        console_input::set_buffer_history(&line, history);
        Cell prompt = test::text_of(">> ", Type::string);
        const bool read = console_input::read_input(&prompt, false);
        std::string text = string::to_utf8(&line);
        if (read) return text;
        return text.empty() ? "<end>" : "<end, holding " + text + ">";
    }
};

TEST_F(ConsoleInputTest, RedirectedInputIsReadLineByLine) {
    // Lines longer than a block of the read-ahead (64 KB), one with a
    // character cut by the blocks' edge.
    const std::string long_line(70000, 'a');
    const std::string cut_line = std::string(65535, 'b') + "\xC3\xA9";
    for (Source source : {Source::pipe, Source::file}) {
        RedirectedStdin in("1 + 1\nsecond\r\n\xC3\xA9t\xC3\xA9 \xE4\xB8\xAD\n\n" + long_line + "\n" +
                               cut_line + "\nlast",
                           source);
        Cell history;
        block::make_at(&history, 4);
        EXPECT_EQ(ask(&history), "1 + 1");
        EXPECT_EQ(ask(&history), "second\r");
        EXPECT_EQ(ask(&history), "\xC3\xA9t\xC3\xA9 \xE4\xB8\xAD");
        EXPECT_EQ(ask(&history), "");
        EXPECT_EQ(ask(&history), long_line);
        EXPECT_EQ(ask(&history), cut_line);
        EXPECT_EQ(ask(&history), "last");
        // Redirected lines are never added to the history.
        EXPECT_EQ(block::ks_length(&history), 0);
        // Nothing is left, and stays so: the caller decides what that ends.
        EXPECT_EQ(ask(&history), "<end>");
        EXPECT_EQ(ask(&history), "<end>");
    }
}

// Another reader of standard input (a child, what runs after the process)
// starts right after the last line the program took, whatever was read
// ahead: a file is sought back, a pipe keeps what was not taken.
TEST_F(ConsoleInputTest, WhatWasReadAheadIsGivenBack) {
    for (Source source : {Source::pipe, Source::file}) {
        RedirectedStdin in("first\nsecond\n" + std::string(100000, 'c') + "\nlast\n", source);
        Cell history;
        block::make_at(&history, 4);
        EXPECT_EQ(ask(&history), "first");
        standard_input::give_back();
        EXPECT_EQ(ask(&history), "second");
        standard_input::give_back();
        EXPECT_EQ(rest_of_stdin(), std::string(100000, 'c') + "\nlast\n");
        EXPECT_EQ(ask(&history), "<end>");
    }
}

// A line longer than the reader may hold stops at that size, no more kept,
// and what follows it is left for the next read.
TEST_F(ConsoleInputTest, ALineTooLongStopsAtTheLimit) {
    for (Source source : {Source::pipe, Source::file}) {
        RedirectedStdin in("ok\n" + std::string(200000, 'x') + "\nnext\n", source);
        memory::DataBuffer spill;
        const std::uint8_t* bytes = nullptr;
        std::size_t size = 0;
        EXPECT_EQ(standard_input::read_line(spill, 100000, &bytes, &size), standard_input::LineRead::line);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), size), "ok");
        EXPECT_EQ(standard_input::read_line(spill, 100000, &bytes, &size),
                  standard_input::LineRead::too_long);
        EXPECT_LE(spill.capacity(), 100000u);
        standard_input::give_back();
        EXPECT_EQ(rest_of_stdin(), std::string(100000, 'x') + "\nnext\n");
    }
}

TEST_F(ConsoleInputTest, MalformedInputFires) {
    const char* inputs[] = {"ab\xC3(\n", "\x80x\n", "\xED\xA0\x80\n"};
    for (const char* data : inputs) {
        RedirectedStdin in(data);
        Cell history;
        block::make_at(&history, 4);
        EXPECT_THROW(ask(&history), KivError) << data;
    }
}

TEST_F(ConsoleInputTest, PlainReaders) {
    for (Source source : {Source::pipe, Source::file}) {
        RedirectedStdin in("one\ntwo and more", source);
        Cell line;
        string::make_at(&line, 1);
        console_input::input_stdin(&line);
        EXPECT_EQ(string::to_utf8(&line), "one");
        Cell bytes;
        binary::make_at(&bytes, 4);
        EXPECT_EQ(console_input::read_stdin(&bytes, 3), 3);
        EXPECT_EQ(console_input::read_stdin(&bytes, 100), 9);
        EXPECT_EQ(binary::ks_length(&bytes), 12);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(binary::ks_head(&bytes)), 12), "two and more");
        EXPECT_EQ(console_input::read_stdin(&bytes, 10), 0);
        EXPECT_EQ(binary::ks_length(&bytes), 12);
        string::make_at(&line, 1);
        console_input::input_stdin(&line);
        EXPECT_EQ(string::to_utf8(&line), "");
    }
}

}  // namespace

}  // namespace kiv
