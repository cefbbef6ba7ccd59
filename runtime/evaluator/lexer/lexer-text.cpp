// Text tokens of the lexer: decoding and checks. See lexer-text.h.
#include "runtime/evaluator/lexer/lexer-text.h"

#include <cstring>

namespace kiv::lexer {

namespace {

// Gives the integer id of a datatype; the read functions below answer these ids, and callers treat
// any nonzero answer as the type of the error to raise.
constexpr int type_id(Type t) { return static_cast<int>(t); }

// Answers the value of one hex digit in either case, or -1 for any other byte.
int hex_value(std::uint8_t b) {
    if (b >= '0' && b <= '9') return b - '0';
    if (b >= 'A' && b <= 'F') return b - 'A' + 10;
    if (b >= 'a' && b <= 'f') return b - 'a' + 10;
    return -1;
}

// Lowers only ASCII capitals; bytes of 128 and up pass through unchanged, so names compare
// case-blind only in ASCII.
std::uint8_t lower(std::uint8_t b) { return b >= 'A' && b <= 'Z' ? static_cast<std::uint8_t>(b + 32) : b; }

// Compares [s, e) with the first `n` characters of an ASCII name, without
// regard to case.
bool same_name(const std::uint8_t* s, const std::uint8_t* e, const char* name, std::size_t n) {
    // The lengths must match exactly, so a prefix never matches: "nul" is not "null".
    if (static_cast<std::size_t>(e - s) != n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (lower(s[i]) != lower(static_cast<std::uint8_t>(name[i]))) return false;
    return true;
}

bool same_name(const std::uint8_t* s, const std::uint8_t* e, const char* name) {
    return same_name(s, e, name, std::strlen(name));
}

struct EscapeName {
    const char* name;
    std::int32_t code_point;
};
// Named escapes of the "^(name)" form, looked up before hex digits are tried, so "^(back)" gives
// 8.
constexpr EscapeName escape_names[] = {
    {"null", 0}, {"back", 8}, {"tab", 9}, {"line", 10}, {"page", 12}, {"esc", 27}, {"del", 127},
};

// "^(" ... ")": a name or 1 to 6 hex digits. `p` is after the "(".
std::int32_t read_paren_escape(const std::uint8_t*& p, const std::uint8_t* e, int& width) {
    // Looks for the closing ")"; when there is none, -1 is answered and `p` stays after the "(".
    const std::uint8_t* close = p;
    while (close < e && *close != ')') ++close;
    if (close == e) return -1;
    const std::uint8_t* s = p;
    p = close + 1;
    // Names are tried first and leave `width` as the caller set it.
    for (const EscapeName& n : escape_names)
        if (same_name(s, close, n.name)) return n.code_point;
    // An empty "^()" or more than six digits fails; six hex digits can reach 0xFFFFFF, hence the
    // check that follows.
    long digits = close - s;
    if (digits < 1 || digits > 6) return -1;
    std::int32_t v = 0;
    for (const std::uint8_t* q = s; q < close; ++q) {
        int h = hex_value(*q);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    // Code points above U+10FFFF are no characters.
    if (v > 0x10FFFF) return -1;
    // The width comes from how many digits were written, not from the value: "^(41)" gives width
    // 1, but "^(0041)" gives width 2.
    width = digits > 4 ? 4 : digits > 2 ? 2 : 1;
    return v;
}

// Bytes per stored character needed for a code point: U+00E9 needs 1, U+20AC needs 2, U+1F600
// needs 4.
int width_for(std::int32_t cp) { return cp > 0xFFFF ? 4 : cp > 0xFF ? 2 : 1; }

// One character of text at `p` (no escape): its code point and length.
std::int32_t read_plain(const std::uint8_t*& p, const std::uint8_t* e) {
    std::uint8_t b = *p;
    if (b < 0xC0) {  // ASCII, or a continuation byte standing alone
        ++p;
        return b;
    }
    std::int32_t cp;
    // decode_utf8 answers the byte length it used and puts the code point (negative when
    // undecodable) in `cp`.
    p += decode_utf8(p, e, cp);
    return cp;
}

// The starting width is read off the flags alone: a token with a 4-byte lead gets 4, one with any
// 2- or 3-byte lead gets 2, so "é" (lead 195) already gives 2 though it fits in one byte.
int start_width(std::uint32_t flags) {
    return (flags & flag::wider) ? 4 : (flags & flag::wide) ? 2 : 1;
}

// Walks the text, calling `emit` with each code point; false when undecodable.
template <class Emit>
bool walk_text(const std::uint8_t* s, const std::uint8_t* e, std::uint32_t flags, int& width, Emit emit) {
    // Escapes are decoded only when the token held a "^"; callers clear that flag for kinds where
    // "^" is literal.
    bool escapes = flags & flag::caret;
    bool wide = flags & (flag::wide | flag::wider);
    for (const std::uint8_t* p = s; p < e;) {
        std::int32_t cp;
        if (escapes && *p == '^') {
            ++p;
            int w = 1;
            cp = read_escape(p, e, w);
            // Only escapes can raise the width here; plain multi-byte characters are covered by
            // start_width.
            if (w > width) width = w;
        } else if (wide) {
            cp = read_plain(p, e);
        } else {
            // Without caret or wide flags every byte is its own code point.
            cp = *p++;
        }
        // Stops at the first undecodable character, so `emit` has seen only the characters before
        // it.
        if (cp < 0) return false;
        emit(cp);
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Words, refinements, issues
// ---------------------------------------------------------------------------

int read_word(const std::uint8_t* s, const std::uint8_t* e, WordForm& out) {
    // Starts as a plain word spanning the whole token; the branches below narrow the name and pick
    // the form.
    out = WordForm{Type::word, s, e};
    // A lone ":" is not counted as trailing, so ":" reaches the get-word branch with an empty
    // name.
    bool trailing = e - s > 1 && e[-1] == ':';
    // "'a" gives a lit-word named "a"; "'a:" answers the lit-word error.
    if (*s == '\'') {
        if (trailing) return type_id(Type::lit_word);
        out.type = Type::lit_word;
        out.name = s + 1;
    } else if (*s == ':') {
        // ":a:" cannot be both get-word and set-word and answers the word error.
        if (trailing) return type_id(Type::word);
        out.type = Type::get_word;
        out.name = s + 1;
    } else if (trailing) {
        out.type = Type::set_word;
        out.name_end = e - 1;
    }
    // An empty name ("'" or ":" alone) answers the error of the form reached.
    if (out.name >= out.name_end) return type_id(out.type);
    // A colon left inside the name ("a:b") is an error; a lit-word keeps its own type as the
    // error.
    if (std::memchr(out.name, ':', static_cast<std::size_t>(out.name_end - out.name)))
        return type_id(out.type == Type::lit_word ? Type::lit_word : Type::word);
    // 0 means `out` holds a valid form.
    return 0;
}

// Answers 0 with `out` filled, or the refinement type as the error; the word "/" is shared static
// storage.
int read_refinement(const std::uint8_t* s, const std::uint8_t* e, WordForm& out) {
    static const std::uint8_t slash[] = "/";
    long n = e - s;
    out = WordForm{Type::word, slash, slash + 1};
    // The tokens "/", "'/", ":/" and "/:" are the word "/" in its four forms, not refinements.
    if (n == 1 && s[0] == '/') return 0;
    if (n == 2 && s[1] == '/' && (s[0] == '\'' || s[0] == ':')) {
        out.type = s[0] == '\'' ? Type::lit_word : Type::get_word;
        return 0;
    }
    if (n == 2 && s[0] == '/' && s[1] == ':') {
        out.type = Type::set_word;
        return 0;
    }
    // Anything else must start with "/" and have a name; "//" gives a refinement named "/".
    if (s[0] != '/' || n < 2) return type_id(Type::refinement);
    out = WordForm{Type::refinement, s + 1, e};
    return 0;
}

// "#" and at least one byte: digits before the "#" (a binary's base that
// no binary follows) make no issue.
bool read_issue(const std::uint8_t* s, const std::uint8_t* e, WordForm& out) {
    // The name is everything after the "#", filled even when the answer is false.
    out = WordForm{Type::issue, s + 1, e};
    return e - s >= 2 && *s == '#';
}

// Answers the position of the first code point is_unicode_blank accepts, or null; ASCII bytes are
// skipped undecoded, and a bad sequence sets `*bad` and stops the search.
const std::uint8_t* find_unicode_blank(const std::uint8_t* s, const std::uint8_t* e, bool* bad) {
    for (const std::uint8_t* p = s; p < e;) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        std::int32_t cp;
        int n = decode_utf8(p, e, cp);
        if (cp < 0) {
            if (bad) *bad = true;
            return nullptr;
        }
        if (is_unicode_blank(static_cast<std::uint32_t>(cp))) return p;
        p += n;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Strings and chars
// ---------------------------------------------------------------------------

std::int32_t read_escape(const std::uint8_t*& p, const std::uint8_t* e, int& width) {
    // `p` is after the "^"; on return it is after the whole escape.
    width = 1;
    // A "^" at the very end of the text has nothing to escape and fails.
    if (p >= e) return -1;
    std::uint8_t b = *p;
    if (b == '(') {
        ++p;
        return read_paren_escape(p, e, width);
    }
    if (b >= 0xC0) {
        // "^" before a multi-byte character: that character, whole.
        std::int32_t cp = read_plain(p, e);
        if (cp >= 0) width = width_for(cp);
        return cp;
    }
    // One ASCII byte follows; a few have their own meaning: "^/" is a line feed, "^-" a tab, "^@"
    // NUL, "^~" DEL.
    ++p;
    switch (b) {
        case '@': return 0;
        case '/': return 10;
        case '-': return 9;
        case '~': return 127;
        case '"': case '{': case '}': case '^': return b;
        default: break;
    }
    // Letters name control codes: "^a" and "^A" are both 1, "^M" is 13.
    if (b >= 'a' && b <= 'z') return b - 'a' + 1;
    // The range 'A' to '_' also covers "[\]^_": "^[" gives 27 (escape), "^_" gives 31.
    if (b >= 'A' && b <= '_') return b - 'A' + 1;
    // Any other byte stands for itself, so "^1" is "1".
    return b;
}

// Computes how many characters the text holds and the storage width they need, so decode_text can
// be given a buffer of count times width bytes.
bool measure_text(const std::uint8_t* s, const std::uint8_t* e, std::uint32_t flags, TextShape& out) {
    out.width = start_width(flags);
    out.count = 0;
    // With no escape and no multi-byte lead, each byte is one character of width 1: "abc" gives
    // count 3.
    if (!(flags & (flag::caret | flag::wide | flag::wider))) {
        out.count = static_cast<int>(e - s);
        return true;
    }
    int count = 0;
    // On failure `count` holds only the characters before the bad one.
    bool ok = walk_text(s, e, flags, out.width, [&](std::int32_t) { ++count; });
    out.count = count;
    return ok;
}

// `out` must hold shape.count units of shape.width bytes, and the shape must come from
// measure_text over the same text and flags, or the units written would not match the characters.
void decode_text(const std::uint8_t* s, const std::uint8_t* e, std::uint32_t flags,
                 const TextShape& shape, void* out) {
    int width = shape.width;
    int i = 0;
    auto store = [&](std::int32_t cp) {
        // Characters beyond the measured count are dropped rather than written past the buffer.
        if (i >= shape.count) return;
        auto v = static_cast<std::uint32_t>(cp);
        switch (shape.width) {
            case 1: static_cast<std::uint8_t*>(out)[i] = static_cast<std::uint8_t>(v); break;
            case 2: static_cast<std::uint16_t*>(out)[i] = static_cast<std::uint16_t>(v); break;
            default: static_cast<std::uint32_t*>(out)[i] = v; break;
        }
        ++i;
    };
    // The fast path matches measure_text's own: plain single-byte text is copied as it is.
    if (!(flags & (flag::caret | flag::wide | flag::wider)) && shape.width == 1) {
        std::memcpy(out, s, static_cast<std::size_t>(shape.count));
        return;
    }
    walk_text(s, e, flags, width, store);
}

// Answers the code point of a char token such as #"a" or #"^/", or -1 when it is not exactly one
// valid character.
std::int32_t read_char(const std::uint8_t* s, const std::uint8_t* e) {
    // The character must end exactly at `e`, so for #"a" `e` points at the closing quote; #"ab"
    // fails.
    const std::uint8_t* p = s + 2;  // after '#"'
    if (p >= e) return -1;
    std::int32_t cp;
    if (*p == '^') {
        ++p;
        int width;
        cp = read_escape(p, e, width);
    } else {
        cp = read_plain(p, e);
    }
    // Escapes and plain decoding can give values past U+10FFFF, which are refused here.
    if (p != e || cp < 0 || cp >= 0x110000) return -1;
    return cp;
}

// %"a b" is quoted, with its text after the quote; %a/b is not, with its text after the "%".
FileText file_text(const std::uint8_t* s, const std::uint8_t* e) {
    if (e - s >= 2 && s[1] == '"') return FileText{true, s + 2, e};
    return FileText{false, s + 1, e};
}

// For "%{abc}%" (n is 1) the text runs from after "{" up to the "}"; for "%%{a}%%" two bytes are
// trimmed at each end.
void raw_string_text(const std::uint8_t* s, const std::uint8_t* e, const std::uint8_t*& text,
                     const std::uint8_t*& text_end) {
    const std::uint8_t* brace = s;
    while (*brace == '%') ++brace;
    long n = brace - s;
    text = brace + 1;
    // `e` is taken to end just after the closing "%"s, whose count must match the opening ones.
    text_end = e - n - 1;
}

// ---------------------------------------------------------------------------
// Binaries
// ---------------------------------------------------------------------------

namespace {

// Skips blanks and ";" comments of a binary's content.
bool skip_binary_blank(const std::uint8_t*& p, const std::uint8_t* e, bool base64) {
    std::uint8_t b = *p;
    // A ";" comment runs up to the line feed, which the next call skips as a blank.
    if (b == ';') {
        while (p < e && *p != '\n') ++p;
        return true;
    }
    bool blank = b == '\t' || b == '\n' || b == '\r' || b == ' ';
    // Base-64 content also accepts backspace, form feed and apostrophe as separators.
    if (base64) blank = blank || b == 8 || b == 12 || b == '\'';
    if (blank) ++p;
    return blank;
}

// Each pair of hex digits makes a byte; blanks may fall even inside a pair, so "A B" gives 0xAB.
// With `out` null the content is only checked.
bool decode_base16(const std::uint8_t* p, const std::uint8_t* e, std::string* out) {
    int high = -1;
    while (p < e) {
        if (skip_binary_blank(p, e, false)) continue;
        int h = hex_value(*p++);
        if (h < 0) return false;
        if (high < 0) {
            high = h;
        } else {
            if (out) out->push_back(static_cast<char>(high * 16 + h));
            high = -1;
        }
    }
    // An odd count of digits leaves a half byte and fails.
    return high < 0;
}

// Eight binary digits make a byte, high bit first: "00000001" gives 1; a partial byte fails.
bool decode_base2(const std::uint8_t* p, const std::uint8_t* e, std::string* out) {
    int bits = 0, value = 0;
    while (p < e) {
        if (skip_binary_blank(p, e, false)) continue;
        std::uint8_t b = *p++;
        if (b != '0' && b != '1') return false;
        value = value * 2 + (b - '0');
        if (++bits == 8) {
            if (out) out->push_back(static_cast<char>(value));
            bits = value = 0;
        }
    }
    return bits == 0;
}

int base64_value(std::uint8_t b) {
    if (b >= 'A' && b <= 'Z') return b - 'A';
    if (b >= 'a' && b <= 'z') return b - 'a' + 26;
    if (b >= '0' && b <= '9') return b - '0' + 52;
    if (b == '+') return 62;
    if (b == '/') return 63;
    return -1;
}

// Four characters make three bytes: "TWFu" gives "Man".
bool decode_base64(const std::uint8_t* p, const std::uint8_t* e, std::string* out) {
    std::uint32_t group = 0;
    int n = 0;
    while (p < e) {
        if (skip_binary_blank(p, e, true)) continue;
        std::uint8_t b = *p++;
        if (b == '=') {
            // Padding ends the data: 2 characters give 1 byte, 3 give 2.
            if (n < 2) return false;
            if (out) {
                // With "TWE=" n is 3 and the 18 bits yield "M" (bits 17 to 10) and "a" (bits 9 to
                // 2); with two characters the top 8 of 12 bits give one byte.
                out->push_back(static_cast<char>(group >> (n == 2 ? 4 : 10)));
                if (n == 3) out->push_back(static_cast<char>((group >> 2) & 0xFF));
            }
            // Anything after the first "=" is ignored.
            return true;
        }
        int v = base64_value(b);
        if (v < 0) return false;
        group = (group << 6) | static_cast<std::uint32_t>(v);
        if (++n == 4) {
            if (out) {
                out->push_back(static_cast<char>(group >> 16));
                out->push_back(static_cast<char>((group >> 8) & 0xFF));
                out->push_back(static_cast<char>(group & 0xFF));
            }
            group = 0;
            n = 0;
        }
    }
    // Without padding the characters must come in complete groups of four.
    return n == 0;
}

}  // namespace

// The digits before "#" choose the base: none or 16, 2, or 64; any other base fails. `out` may be
// null to check only.
bool read_binary(const std::uint8_t* s, const std::uint8_t* e, std::string* out) {
    const std::uint8_t* sharp = s;
    while (sharp < e && *sharp != '#') ++sharp;
    // At least two bytes must follow from the "#", taken as "#{", before the content starts.
    if (e - sharp < 2) return false;
    const std::uint8_t* content = sharp + 2;  // after "#{"
    long digits = sharp - s;
    if (digits == 0 || (digits == 2 && s[0] == '1' && s[1] == '6')) return decode_base16(content, e, out);
    if (digits == 1 && s[0] == '2') return decode_base2(content, e, out);
    if (digits == 2 && s[0] == '6' && s[1] == '4') return decode_base64(content, e, out);
    return false;
}

// ---------------------------------------------------------------------------
// Urls and constructs
// ---------------------------------------------------------------------------

int check_url_token(const std::uint8_t* s, const std::uint8_t*) {
    // A url token that starts with ":" or "'" answers the get-word or lit-word error; the end
    // pointer is not used.
    if (*s == ':') return type_id(Type::get_word);
    if (*s == '\'') return type_id(Type::lit_word);
    return 0;
}

namespace {

struct TypeName {
    const char* name;
    int id;
};
// One entry per datatype, built from KIV_TYPE_LIST: its name (ending in "!") and its id.
constexpr TypeName type_names[] = {
#define KIV_CONSTRUCT_TYPE_NAME(id, ident, name) {name, id},
    KIV_TYPE_LIST(KIV_CONSTRUCT_TYPE_NAME)
#undef KIV_CONSTRUCT_TYPE_NAME
};

}  // namespace

// Recognises "#(true)", "#(false)", "#(none)", "#(unset)" and datatype names, all without regard
// to case; `e` is taken to point at the closing ")".
bool read_construct(const std::uint8_t* s, const std::uint8_t* e, Construct& out) {
    const std::uint8_t* name = s + 2;  // after "#("
    struct Fixed {
        const char* name;
        Construct::Form form;
        Type type;
    };
    static constexpr Fixed fixed[] = {
        {"true", Construct::logic_true, Type::logic},
        {"false", Construct::logic_false, Type::logic},
        {"none", Construct::none, Type::none},
        {"unset", Construct::unset, Type::unset},
    };
    for (const Fixed& f : fixed)
        if (same_name(name, e, f.name)) {
            out = Construct{f.form, type_id(f.type), 0};
            return true;
        }
    for (const TypeName& t : type_names) {
        std::size_t n = std::strlen(t.name);  // with its "!"
        // A datatype may be written with or without its "!": "#(integer!)" and "#(INTEGER)" both
        // match.
        if (same_name(name, e, t.name, n) || same_name(name, e, t.name, n - 1)) {
            // The third field carries the datatype's id; the fixed forms carry 0.
            out = Construct{Construct::datatype, type_id(Type::datatype), t.id};
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Inside a scan
// ---------------------------------------------------------------------------

void scan_string(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t flags) {
    TextShape shape;
    // Skips the opening quote or brace; a bad text raises with lx.forced_type when that is
    // positive, else the string type.
    if (!measure_text(s + 1, e, flags, shape))
        throw_error(lx, s, e, lx.forced_type > 0 ? lx.forced_type : type_id(Type::string));
    lx.type = type_id(Type::string);
}

void scan_word(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t flags) {
    // Only tokens with a multi-byte lead can hold a Unicode blank, which ends the word.
    if (flags & (flag::wide | flag::wider)) {
        bool bad = false;
        if (const std::uint8_t* blank = find_unicode_blank(s, e, &bad)) {
            e = blank;
            // Moving the token end and the scan position makes the scan resume at the blank
            // instead of after it.
            lx.token_end = lx.position = blank;
        } else if (bad) {
            throw_error(lx, s, e, type_id(Type::word));
        }
    }
    WordForm form;
    if (int error = read_word(s, e, form)) throw_error(lx, s, e, error);
    // In a path, "b:" of "a/b:" ends the path as a set-path; the ":" must be
    // followed by the path's end ("/" is left to the path, which refuses it).
    if (lx.path_element && e < lx.input_end && *e == ':') {
        // For "a/b: " the byte after ":" is a blank and ends the path; "a/b:1" raises the word
        // error; a ":" at the very end of the input is accepted.
        const std::uint8_t* after = e + 1;
        if (after < lx.input_end && *after != '/' && !ends_path(static_cast<int>(byte_classes[*after] & 0xFF)))
            throw_error(lx, s, e, type_id(Type::word));
    }
    // Reports the form read_word chose: word, set-word, get-word or lit-word.
    lx.type = type_id(form.type);
}

void scan_issue(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t) {
    WordForm form;
    if (!read_issue(s, e, form)) throw_error(lx, s, e, type_id(Type::issue));
    lx.type = type_id(Type::issue);
}

namespace check {

// Records the token's type; in load mode these checkers then raise an error of that type, after
// the token has passed its own checks.
void unavailable(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, bool load, int type) {
    lx.type = type;
    if (load) throw_error(lx, s, e, type);
}

// A path word is only reported, with the path type.
void path_word(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t, bool load) {
    unavailable(lx, s, e, load, type_id(Type::path));
}

void construct(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t, bool load) {
    Construct value;
    // An unknown construct raises code::malconstruct rather than a type id.
    if (!read_construct(s, e, value)) throw_error(lx, s, e, code::malconstruct);
    // A construct reports the type of the value it names: logic, none, unset or datatype.
    unavailable(lx, s, e, load, value.type);
}

void string(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t flags, bool load) {
    scan_string(lx, s, e, flags);
    unavailable(lx, s, e, load, type_id(Type::string));
}

void word(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t, bool load) {
    WordForm form;
    if (int error = read_word(s, e, form)) throw_error(lx, s, e, error);
    unavailable(lx, s, e, load, type_id(form.type));
}

void issue(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t flags, bool load) {
    scan_issue(lx, s, e, flags);
    unavailable(lx, s, e, load, type_id(Type::issue));
}

void refinement(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t, bool load) {
    WordForm form;
    if (int error = read_refinement(s, e, form)) throw_error(lx, s, e, error);
    unavailable(lx, s, e, load, type_id(form.type));
}

void char_(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t, bool load) {
    if (read_char(s, e) < 0) throw_error(lx, s, e, type_id(Type::char_));
    unavailable(lx, s, e, load, type_id(Type::char_));
}

void file(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t flags, bool load) {
    FileText f = file_text(s, e);
    TextShape shape;
    // "^" escapes count only in quoted files; in %a^b the "^" is part of the name.
    if (!measure_text(f.text, f.text_end, f.quoted ? flags : flags & ~flag::caret, shape))
        throw_error(lx, s, e, type_id(Type::file));
    unavailable(lx, s, e, load, type_id(Type::file));
}

void binary(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t, bool load) {
    if (!read_binary(s, e, nullptr)) throw_error(lx, s, e, type_id(Type::binary));
    unavailable(lx, s, e, load, type_id(Type::binary));
}

void tag(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t flags, bool load) {
    TextShape shape;
    // Skips the "<"; "^" is not an escape in a tag.
    if (!measure_text(s + 1, e, flags & ~flag::caret, shape)) throw_error(lx, s, e, type_id(Type::tag));
    unavailable(lx, s, e, load, type_id(Type::tag));
}

void url(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t, bool load) {
    if (int error = check_url_token(s, e)) throw_error(lx, s, e, error);
    unavailable(lx, s, e, load, type_id(Type::url));
}

void email(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t, bool load) {
    // An email token has no further check here.
    unavailable(lx, s, e, load, type_id(Type::email));
}

void raw_string(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t flags, bool load) {
    const std::uint8_t *text, *text_end;
    raw_string_text(s, e, text, text_end);
    TextShape shape;
    // A raw string's text is taken literally: its "^" is no escape.
    if (!measure_text(text, text_end, flags & ~flag::caret, shape)) throw_error(lx, s, e, type_id(Type::string));
    unavailable(lx, s, e, load, type_id(Type::string));
}

void ref(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t, bool load) {
    // A ref token has no further check here.
    unavailable(lx, s, e, load, type_id(Type::ref));
}

}  // namespace check

}  // namespace kiv::lexer
