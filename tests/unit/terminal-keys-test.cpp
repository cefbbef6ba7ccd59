/*
 * Tests the key decoding shared by the line editor and the view. One table sends the same bytes
 * through terminal_keys::decode with the console and view dialects and checks the kind, code and
 * consumed length from each. A second test reads a byte stream key by key through
 * key_decoder::read_key, using a string-backed ByteSource.
 */
#include <gtest/gtest.h>

#include <string>

#include "console/key-decoder.h"
#include "runtime/text/terminal-keys.h"

namespace kiv {

namespace {

using terminal_keys::Kind;

// Adapts a std::string to the pointer-and-length form that terminal_keys::decode takes.
terminal_keys::Element decode(const std::string& bytes, const terminal_keys::Dialect& dialect) {
    return terminal_keys::decode(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                 static_cast<std::uint32_t>(bytes.size()), dialect);
}

// The same bytes through the line editor's and the view's dialects: each
// gets the keys it understands, and both take the same bytes.
TEST(TerminalKeys, DialectsDifferOnlyWhereTheyMust) {
    // The lengths are bytes consumed. For "\x1bPab\x1b\\" the console takes 2 (Alt-P) and the view
    // skips all 6 as one string; "\x08" decodes as character 127 in both dialects.
    struct Case {
        std::string bytes;
        Kind console_kind;
        std::int32_t console_code;
        Kind view_kind;
        std::int32_t view_code;
        std::uint32_t console_length;
        std::uint32_t view_length;
    } cases[] = {
        {"\x1b[1;5C", Kind::special, terminal_keys::key::right, Kind::nothing, 0, 6, 6},
        {"\x1b[3;5~", Kind::special, terminal_keys::key::delete_, Kind::special, terminal_keys::key::delete_, 6, 6},
        {"\x1bPab\x1b\\", Kind::nothing, 0, Kind::nothing, 0, 2, 6},  // Alt-P, or a skipped string
        {"\x1b]0;t\x07", Kind::nothing, 0, Kind::nothing, 0, 2, 6},
        {"\x1b[Z", Kind::special, terminal_keys::key::back_tab, Kind::special, terminal_keys::key::back_tab, 3, 3},
        {"\x08", Kind::character, 127, Kind::character, 127, 1, 1},
    };
    for (const Case& c : cases) {
        const auto console = decode(c.bytes, terminal_keys::console_dialect);
        const auto view = decode(c.bytes, terminal_keys::view_dialect);
        EXPECT_EQ(console.kind, c.console_kind) << c.bytes;
        EXPECT_EQ(console.code, c.console_code) << c.bytes;
        EXPECT_EQ(console.length, c.console_length) << c.bytes;
        EXPECT_EQ(view.kind, c.view_kind) << c.bytes;
        EXPECT_EQ(view.code, c.view_code) << c.bytes;
        EXPECT_EQ(view.length, c.view_length) << c.bytes;
    }
}

// Serves the string one byte at a time as 0 to 255 and ignores next's argument. Once the bytes run
// out it returns failed, which read_key reports as key::failed.
class Bytes final : public key_decoder::ByteSource {
public:
    explicit Bytes(std::string bytes) : bytes_(std::move(bytes)) {}
    int next(int) override {
        if (at_ == bytes_.size()) return failed;
        return static_cast<unsigned char>(bytes_[at_++]);
    }

private:
    std::string bytes_;
    std::size_t at_ = 0;
};

// A byte that ends one element and begins the next is kept for the next key.
TEST(TerminalKeys, ConsoleKeepsTheByteThatStartsTheNextKey) {
    // Traced through the expectations: "\x1b[12" is cut short by the next ESC and gives none, that
    // ESC then begins "\x1b[A" (up), "\xC3" gives none and leaves 'b' to be read, "\x1bOH" gives
    // home, and the empty source gives failed.
    Bytes source("\x1b[12\x1b[A\xC3" "b\x1bOH");
    EXPECT_EQ(key_decoder::read_key(source), key_decoder::key::none);
    EXPECT_EQ(key_decoder::read_key(source), key_decoder::key::up);
    EXPECT_EQ(key_decoder::read_key(source), key_decoder::key::none);
    EXPECT_EQ(key_decoder::read_key(source), 'b');
    EXPECT_EQ(key_decoder::read_key(source), key_decoder::key::home);
    EXPECT_EQ(key_decoder::read_key(source), key_decoder::key::failed);
}

}  // namespace
}  // namespace kiv
