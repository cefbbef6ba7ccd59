// The file layer on a temporary folder: reads of text, binary and lines with
// part and seek, files of unknown size (pipes, /proc), writes with their
// open modes, directory listings, query, delete, rename, size, and the
// errors of missing and unreadable files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/date.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/percent.h"
#include "runtime/datatypes/time.h"
#include "runtime/services/file-io.h"
#include "tests/unit/text-values.h"

namespace kiv {
namespace {

using test::block_of;
using test::error_of;

// Each test runs in a fresh folder made under TMPDIR, or under /tmp when TMPDIR is unset or empty,
// with the file_io layer installed; TearDown deletes the folder and puts back the services that
// were set before SetUp.
class FileIo : public test::TextTest {
protected:
    void SetUp() override {
        test::TextTest::SetUp();
        binary::init();
        float_::init();
        percent::init();
        time::init();
        date::init();
        // Taken before file_io::init so that TearDown can restore exactly what the test found;
        // later tests in the same binary then see the services as they were.
        saved_ = file::services;
        file_io::init();
        const char* tmp = std::getenv("TMPDIR");
        // mkdtemp rewrites the trailing XXXXXX in place, so the pattern buffer itself becomes the
        // folder name; an ASSERT failure here ends the test before root_ is set.
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kiv-file-io-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // The trailing slash lets path() build every name by plain concatenation, e.g. root_ +
        // "d/a.txt".
        root_ = pattern + "/";
    }
    void TearDown() override {
        // Removes the folder with everything the test left in it, including fifos and files
        // chmod'ed to 0; a nonzero exit status counts as a test failure.
        const std::string command = "rm -rf '" + root_ + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        file::services = saved_;
        test::TextTest::TearDown();
    }

    std::string path(const std::string& name) const { return root_ + name; }
    // A file! value holding the full path, so results can be checked against the same path().
    Cell file(const std::string& name) const { return test::text(path(name).c_str(), 1, Type::file); }

    // Creates or truncates the file so that it holds exactly these bytes; an ASSERT that fails in
    // this helper returns from spit only, while the test is marked failed and goes on.
    void spit(const std::string& name, const std::string& bytes) const {
        const int fd = ::open(path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    // Reads the whole file back through the system in 4096-byte chunks; a file that cannot be
    // opened yields "<missing>", which no expected content here equals, rather than an empty
    // string.
    std::string slurp(const std::string& name) const {
        std::string out;
        const int fd = ::open(path(name).c_str(), O_RDONLY);
        if (fd < 0) return "<missing>";
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            out.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        return out;
    }

    std::string root_;
    file::Services saved_;
};

// A read result as text: a string's UTF-8, a binary's bytes in braces, a
// block's strings in brackets separated by "|".
std::string shown(Cell value) {
    // The bytes are copied untouched, so a \r or \n in binary data shows up as is between the
    // braces.
    if (value.is(Type::binary)) {
        const auto* p = binary::ks_head(&value);
        const auto n = static_cast<std::size_t>(binary::ks_length(&value));
        return "{" + std::string(reinterpret_cast<const char*>(p), n) + "}";
    }
    if (value.is(Type::block)) {
        std::string out = "[";
        for (std::int32_t i = 0; i < block::ks_length(&value); ++i) {
            if (i) out += "|";
            out += test::utf8(*block::ks_abs_at(&value, i));
        }
        return out + "]";
    }
    // Anything that is neither binary nor block must be a string; another type fails this check
    // and is still printed through utf8, so the mismatch is visible.
    EXPECT_TRUE(value.is(Type::string));
    return test::utf8(value);
}

TEST_F(FileIo, ReadsTextBinaryAndLines) {
    // Each pattern is read four ways. CRLF becomes LF in text while a lone CR stays; a lone "\n"
    // and an empty file both give no lines; an empty line between two others is kept. The three
    // leading bytes of the last case are dropped in text and lines but kept in binary.
    struct Case {
        const char* bytes;
        const char* text;
        const char* binary;
        const char* lines;
    } cases[] = {
        {"", "", "{}", "[]"},
        {"a\r\nb\n", "a\nb\n", "{a\r\nb\n}", "[a|b]"},
        {"a\n\nb", "a\n\nb", "{a\n\nb}", "[a||b]"},
        {"a\rb", "a\rb", "{a\rb}", "[a\rb]"},
        {"\n", "\n", "{\n}", "[]"},
        {"\xEF\xBB\xBFx\xC3\xA9", "x\xC3\xA9", "{\xEF\xBB\xBFx\xC3\xA9}", "[x\xC3\xA9]"},
    };
    for (const Case& c : cases) {
        spit("f", c.bytes);
        Cell f = file("f");
        Cell result;
        // With neither flag set the result is a string; the same result cell is reused for every
        // read, so each call must overwrite it whole.
        file_io::read(&f, nullptr, nullptr, false, false, &result);
        EXPECT_EQ(shown(result), c.text) << c.bytes;
        file_io::read(&f, nullptr, nullptr, true, false, &result);
        EXPECT_EQ(shown(result), c.binary) << c.bytes;
        // binary wins over lines
        file_io::read(&f, nullptr, nullptr, true, true, &result);
        EXPECT_EQ(shown(result), c.binary) << c.bytes;
        file_io::read(&f, nullptr, nullptr, false, true, &result);
        EXPECT_EQ(shown(result), c.lines) << c.bytes;
    }
}

TEST_F(FileIo, ReadsWithPartAndSeek) {
    spit("f", "abcdef");
    const Cell fl = [] {
        Cell c;
        return *float_::make_at(&c, 2.7);
    }();
    // has_part and has_seek decide whether the cell or nullptr is passed. With "abcdef": seek 3
    // and part 2 give "de"; part 0 gives nothing; a part of -1 reads like no part; 99 stops at the
    // end; a seek at or past the length 6 gives ""; the float 2.7 reads 2 characters, "ab".
    struct Case {
        Cell part;
        Cell seek;
        bool has_part, has_seek;
        const char* text;
    } cases[] = {
        {test::integer(2), test::integer(3), true, true, "de"},
        {test::integer(0), {}, true, false, ""},
        {test::integer(-1), {}, true, false, "abcdef"},
        {test::integer(99), {}, true, false, "abcdef"},
        {{}, test::integer(0), false, true, "abcdef"},
        {{}, test::integer(6), false, true, ""},
        {{}, test::integer(10), false, true, ""},
        {fl, {}, true, false, "ab"},
    };
    for (Case& c : cases) {
        Cell f = file("f");
        Cell result;
        file_io::read(&f, c.has_part ? &c.part : nullptr, c.has_seek ? &c.seek : nullptr, false, false,
                      &result);
        EXPECT_EQ(shown(result), c.text);
    }
    Cell f = file("f");
    // A text part is rejected outright rather than read as a number.
    Cell bad = test::text("x");
    Cell result;
    EXPECT_EQ(error_of([&] { file_io::read(&f, &bad, nullptr, false, false, &result); }),
              ErrorId::script_invalid_refine_arg);
}

TEST_F(FileIo, ReadsFilesOfUnknownSizeWhole) {
    // Files under /proc report a size of zero yet have content, so this passes only if the reader
    // keeps going until end of file.
    Cell proc = test::text("/proc/self/status", 1, Type::file);
    Cell result;
    file_io::read(&proc, nullptr, nullptr, false, false, &result);
    EXPECT_NE(shown(result).find("Name:"), std::string::npos);

    // A pipe longer than one read chunk, then one read from an offset.
    std::string content;
    // Lines "0\n", "1\n", ... until there are at least 200000 bytes.
    for (int i = 0; content.size() < 200000; ++i) content += std::to_string(i) + "\n";
    // LINUX: the runtime ignores SIGPIPE; the writer meets a reader that
    // stopped early as a failed write.
    ::signal(SIGPIPE, SIG_IGN);
    // Round 0 reads the whole pipe; round 1 asks for 5 characters at offset 100000, which a pipe
    // cannot seek to, and expects exactly content.substr(100000, 5).
    for (int round = 0; round < 2; ++round) {
        ::unlink(path("fifo").c_str());
        ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
        std::thread writer([&] {
            // Opening a fifo for writing blocks until a reader opens it, so the writer must run on
            // its own thread while file_io::read opens the other end.
            const int fd = ::open(path("fifo").c_str(), O_WRONLY);
            for (std::size_t done = 0; fd >= 0 && done < content.size();) {
                const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            if (fd >= 0) ::close(fd);
        });
        Cell f = file("fifo");
        Cell part = test::integer(5);
        Cell seek = test::integer(100000);
        if (round == 0) file_io::read(&f, nullptr, nullptr, false, false, &result);
        else file_io::read(&f, &part, &seek, false, false, &result);
        // Returns once the writer has sent everything or, in round 1, has hit the failed write
        // after the reader stopped.
        writer.join();
        EXPECT_EQ(shown(result), round == 0 ? content : content.substr(100000, 5));
    }
}

TEST_F(FileIo, WritesWithEachMode) {
    Cell bin;
    binary::load_at(&bin, reinterpret_cast<const std::uint8_t*>("\x01\n\x02"), 3);
    Cell lines = block_of({test::text("x"), test::integer(1)});
    Cell named = test::text("a.txt", 1, Type::file);
    Cell wide = test::text("\xC3\xA9\xE2\x82\xAC");
    // Bit flags combined per case: part2 and part0 both mean a part is given, with 2 or 0 as its
    // value, and seek0 and seek2 work the same way for the seek.
    enum Flags { none = 0, append = 1, lines_ = 2, seek0 = 4, seek2 = 8, part2 = 16, part0 = 32 };
    struct Case {
        const char* before;
        Cell data;
        int flags;
        const char* after;
    } cases[] = {
        {"", test::text("a\nb"), none, "a\nb"},
        {"", bin, none, "\x01\n\x02"},
        {"", lines, lines_, "x\n1\n"},
        {"", test::text("x"), lines_, "x\n"},
        {"", named, none, "%a.txt"},
        {"", wide, none, "\xC3\xA9\xE2\x82\xAC"},
        {"abcd", test::text("ab"), none, "ab"},
        {"ab", test::text("xy"), append, "abxy"},
        {"abcd", test::text("XY"), seek0, "XYcd"},
        {"abcd", test::text("XY"), seek2, "abXY"},
        {"ab", test::text("XY"), append | seek0, "abXY"},
        {"", test::text("abcd"), part2, "ab"},
        {"", test::text("abcd"), part0, ""},
        {"", bin, part2, "\x01\n"},
        {"", bin, part0, ""},
        {"", test::integer(42), lines_, "42\n"},
    };
    // Each case starts from a freshly written "before" file. Without append or seek the file is
    // truncated ("abcd" written with "ab" ends as "ab"); a seek overwrites in place ("XYcd",
    // "abXY"); append with seek 0 still appends ("abXY"); lines puts "\n" after each value, e.g.
    // [x 1] as "x\n1\n"; a file! value is written as its mold "%a.txt".
    for (Case& c : cases) {
        spit("w", c.before);
        Cell f = file("w");
        // Both cells are always built, but only the pointers chosen below reach write; a case with
        // no flags passes nullptr for both.
        Cell part = test::integer(c.flags & part2 ? 2 : 0);
        Cell seek = test::integer(c.flags & seek2 ? 2 : 0);
        const bool has_part = c.flags & (part2 | part0);
        const bool has_seek = c.flags & (seek0 | seek2);
        file_io::write(&f, &c.data, has_part ? &part : nullptr, has_seek ? &seek : nullptr, false,
                       c.flags & append, c.flags & lines_);
        EXPECT_EQ(slurp("w"), c.after) << c.after;
    }
}

TEST_F(FileIo, ErrorsOfMissingAndRefusedFiles) {
    Cell data = test::text("new");
    Cell result;
    Cell missing = file("missing");
    EXPECT_EQ(error_of([&] { file_io::read(&missing, nullptr, nullptr, false, false, &result); }),
              ErrorId::access_cannot_open);
    // The write would create the file but not the missing folders on its way, so the open fails.
    Cell nodir = file("no/such/file");
    EXPECT_EQ(error_of([&] { file_io::write(&nodir, &data, nullptr, nullptr, false, false, false); }),
              ErrorId::access_cannot_open);
    ASSERT_EQ(::mkdir(path("d").c_str(), 0755), 0);
    Cell plain_dir = file("d");  // a directory named without its slash
    // A directory is read only in its slash form; named without the slash, the open fails.
    EXPECT_EQ(error_of([&] { file_io::read(&plain_dir, nullptr, nullptr, false, false, &result); }),
              ErrorId::access_cannot_open);
    Cell missing_dir = file("nothing/");
    EXPECT_EQ(error_of([&] { file_io::read(&missing_dir, nullptr, nullptr, false, false, &result); }),
              ErrorId::access_cannot_open);

    // A bad /part writes nothing: the file keeps its content.
    spit("keep", "old");
    Cell keep = file("keep");
    // A negative part is refused on write, though a read takes -1 as the whole file.
    Cell negative = test::integer(-1);
    Cell text_part = test::text("2");
    EXPECT_EQ(error_of([&] { file_io::write(&keep, &data, &negative, nullptr, false, false, false); }),
              ErrorId::script_invalid_refine_arg);
    EXPECT_EQ(error_of([&] { file_io::write(&keep, &data, &text_part, nullptr, false, false, false); }),
              ErrorId::script_invalid_refine_arg);
    // Both refused writes left "old" in place, so the part is checked before anything truncates
    // the file.
    EXPECT_EQ(slurp("keep"), "old");

    // A NUL inside a name never reaches the system as a shorter name.
    Cell with_nul = file("keep");
    // The text becomes the path of keep followed by a NUL and "x"; the part before the NUL names a
    // file that exists, so reading would succeed if the name were cut there.
    string::append_utf8(&with_nul, std::string_view("\0x", 2));
    EXPECT_EQ(error_of([&] { file_io::read(&with_nul, nullptr, nullptr, false, false, &result); }),
              ErrorId::access_cannot_open);

    // A read or a write that the system refuses after the open: the write
    // is told as one that did not go in.
    Cell unreadable = test::text("/proc/self/mem", 1, Type::file);
    EXPECT_EQ(error_of([&] { file_io::read(&unreadable, nullptr, nullptr, false, false, &result); }),
              ErrorId::access_cannot_open);
    // /dev/full opens for writing but every write to it fails for lack of space, which the layer
    // reports as access_no_create rather than as a failed open.
    Cell full = test::text("/dev/full", 1, Type::file);
    EXPECT_EQ(error_of([&] { file_io::write(&full, &data, nullptr, nullptr, false, false, false); }),
              ErrorId::access_no_create);
    if (::geteuid() != 0) {  // permissions do not bind the superuser
        // Mode 0 takes every permission from the owner, so both the read open and the write open
        // fail; the folder stays writable, so TearDown can still remove the file.
        ASSERT_EQ(::chmod(path("keep").c_str(), 0), 0);
        EXPECT_EQ(error_of([&] { file_io::read(&keep, nullptr, nullptr, false, false, &result); }),
                  ErrorId::access_cannot_open);
        EXPECT_EQ(error_of([&] { file_io::write(&keep, &data, nullptr, nullptr, false, false, false); }),
                  ErrorId::access_cannot_open);
    }
}

TEST_F(FileIo, ListsDirectories) {
    ASSERT_EQ(::mkdir(path("d").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(path("d/sub").c_str(), 0755), 0);
    spit("d/a.txt", "x");
    spit("d/.hidden", "");
    // A relative symlink to sub; it is listed with a trailing slash like sub itself, so the
    // listing follows it to a directory.
    ASSERT_EQ(::symlink("sub", path("d/link").c_str()), 0);
    // Directory order is unspecified, so names are sorted; each entry must be a file! value
    // holding only its name, not the full path.
    auto listing = [](Cell value) {
        std::vector<std::string> names;
        for (std::int32_t i = 0; i < block::ks_length(&value); ++i) {
            Cell* entry = block::ks_abs_at(&value, i);
            EXPECT_TRUE(entry->is(Type::file));
            names.push_back(test::utf8(*entry));
        }
        std::sort(names.begin(), names.end());
        std::string out;
        for (const std::string& n : names) out += n + " ";
        return out;
    };
    // Three spellings of the same folder; all of them list the same entries, with "." and ".."
    // left out but the dot file kept.
    for (const char* name : {"d/", "d/.", "d/sub/.."}) {
        Cell dir = file(name);
        Cell result;
        file_io::read(&dir, nullptr, nullptr, false, false, &result);
        EXPECT_EQ(listing(result), ".hidden a.txt link/ sub/ ") << name;
        EXPECT_EQ(test::utf8(dir), path(name));  // the name is left as it was
    }
    // An empty folder lists as an empty block.
    Cell empty = file("d/sub/");
    Cell result;
    file_io::read(&empty, nullptr, nullptr, false, false, &result);
    EXPECT_EQ(listing(result), "");
    // The system root lists too; on Linux it holds proc, which the listing marks with its slash.
    Cell root = test::text("/", 1, Type::file);
    file_io::read(&root, nullptr, nullptr, false, false, &result);
    EXPECT_NE(listing(result).find("proc/"), std::string::npos);
}

TEST_F(FileIo, DirectoryForm) {
    struct Case {
        const char* text;
        bool dir;
    } cases[] = {
        {"", false},  {"a", false},    {"a/", true},    {"a\\", true}, {".", true},
        {"..", true}, {"a/.", true},   {"a/..", true},  {"a.", false}, {"a..", false},
        {"...", false}, {".a", false}, {"a\\..", true}, {"/", true},
    };
    // dir_q judges the text alone: a trailing "/" or "\", or a last part that is exactly "." or
    // "..", marks a directory; "a.", "a.." and "..." do not, nor does an empty name.
    for (const Case& c : cases) {
        const Cell f = test::text(c.text, 1, Type::file);
        EXPECT_EQ(file_io::dir_q(&f), c.dir) << c.text;
    }
    // From the value's index on.
    Cell f = test::text("ab/c", 1, Type::file);
    // data1 moves the start: from index 3 the text is "c" and from 4 it is empty, and both are
    // judged like the same names in the table.
    f.data1 = 3;
    EXPECT_FALSE(file_io::dir_q(&f));
    f.data1 = 4;
    EXPECT_FALSE(file_io::dir_q(&f));
}

TEST_F(FileIo, QueryDeleteRenameAndSize) {
    spit("f", "abcdef");
    ASSERT_EQ(::mkdir(path("d").c_str(), 0755), 0);
    Cell result;
    Cell f = file("f");
    // query gives the modification time as a date! in UTC; since the file was just written, its
    // year matches the clock's and its time of day lies within two minutes of now.
    file_io::query(&f, &result);
    ASSERT_TRUE(result.is(Type::date));
    const std::time_t now = std::time(nullptr);
    std::tm utc;
    ::gmtime_r(&now, &utc);
    EXPECT_EQ(date::year_of(date::packed(&result)), utc.tm_year + 1900);
    EXPECT_EQ(date::zone_of(date::packed(&result)), 0u);
    EXPECT_NEAR(date::time_of(&result), utc.tm_hour * 3600 + utc.tm_min * 60 + utc.tm_sec, 120);
    // A missing file and a plain file named with a trailing slash both give none.
    for (const char* name : {"missing", "f/"}) {
        Cell q = file(name);
        file_io::query(&q, &result);
        EXPECT_TRUE(result.is(Type::none)) << name;
    }
    Cell d = file("d/");
    file_io::query(&d, &result);
    EXPECT_TRUE(result.is(Type::date));

    spit("g", "g");
    Cell g = file("g");
    Cell h = file("h");
    // Renaming onto an existing name fails and leaves the content of g as it was.
    EXPECT_FALSE(file_io::rename(&f, &g));  // never replaces
    EXPECT_EQ(slurp("g"), "g");
    EXPECT_TRUE(file_io::rename(&f, &h));
    EXPECT_EQ(slurp("h"), "abcdef");
    // f is already gone after the successful rename, so a second rename fails.
    EXPECT_FALSE(file_io::rename(&f, &h));

    spit("d/x", "");
    // A folder with an entry is not removed; once x is deleted, a second delete of x fails and the
    // now empty folder goes.
    EXPECT_FALSE(file_io::delete_(&d));  // not empty
    Cell x = file("d/x");
    EXPECT_TRUE(file_io::delete_(&x));
    EXPECT_FALSE(file_io::delete_(&x));
    EXPECT_TRUE(file_io::delete_(&d));
    EXPECT_FALSE(file_io::file_exists_q(path("d").c_str()));
}

TEST_F(FileIo, SizesBeyondTwoGigabytes) {
    // A sparse file takes no room on disk.
    spit("big", "");
    // 3 << 30 is 3221225472, more than a 32-bit int holds, so the shift starts from int64; the
    // file is 3221225474 bytes, 2 more.
    ASSERT_EQ(::truncate(path("big").c_str(), (std::int64_t{3} << 30) + 2), 0);
    Cell big = file("big");
    Cell result;
    // Reading all of it as text is refused with script_too_long, while the binary read of 2 bytes
    // below succeeds.
    EXPECT_EQ(error_of([&] { file_io::read(&big, nullptr, nullptr, false, false, &result); }),
              ErrorId::script_too_long);
    Cell part = test::integer(2);
    file_io::read(&big, &part, nullptr, true, false, &result);
    EXPECT_EQ(binary::ks_length(&result), 2);
    // An offset past 2 GB, as a float!.
    Cell far;
    // 3.0 * 2^30 is 3221225472, so the read from there gets the last 2 bytes, which in a sparse
    // file are zeros; doing the product in double keeps it from overflowing an int.
    float_::make_at(&far, 3.0 * (1 << 30));
    file_io::read(&big, nullptr, &far, false, false, &result);
    EXPECT_EQ(string::ks_length(&result), 2);
}

TEST_F(FileIo, LowLevelAndTheFileActions) {
    // make_dir makes one folder: it fails when the name already exists or, for "x/y", when the
    // parent x is missing.
    EXPECT_TRUE(file_io::make_dir(path("m").c_str()));
    EXPECT_FALSE(file_io::make_dir(path("m").c_str()));
    EXPECT_FALSE(file_io::make_dir(path("x/y").c_str()));  // one level only
    EXPECT_TRUE(file_io::file_exists_q(path("m").c_str()));

    // The file! actions reach the layer through the hooks.
    Cell f = file("act");
    Cell data = test::text("hello");
    // find_unchecked picks the action from the type of f, here the file! row, whose write reaches
    // the layer installed by SetUp.
    registry::find_unchecked<Action::write>(&f)(&f, &data, false, false, false, false, nullptr, nullptr, nullptr,
                                      nullptr);
    Cell g = file("act");
    // The read's result replaces g itself, which is why shown(g) holds the content; the query
    // below likewise turns q into a date!.
    registry::find_unchecked<Action::read>(&g)(&g, nullptr, nullptr, false, false, false, nullptr);
    EXPECT_EQ(shown(g), "hello");
    Cell q = file("act");
    registry::find_unchecked<Action::query>(&q)(&q);
    EXPECT_TRUE(q.is(Type::date));
}

}  // namespace
}  // namespace kiv
