// The JSON reader's routine. See json-reader.h.
#include "library/json-reader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/map.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/string-storage.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/text/case-folding.h"
#include "runtime/text/number-text.h"
#include "runtime/text/unicode.h"

namespace kiv::json_reader {

namespace {

constexpr std::uint32_t header_of(Type t) { return static_cast<std::uint32_t>(t); }

// Deeper nesting than this is left to the grammar, which keeps its own
// stack of open containers.
constexpr int deepest = 200;

class Reader {
public:
    explicit Reader(std::string text) : text_(std::move(text)), p_(0) {}

    // The document's value in `out`; false when the grammar must read it.
    bool document(Cell* out) {
        skip_ws();
        if (!value(out, 0)) return false;
        skip_ws();
        return p_ == text_.size();
    }

private:
    std::string text_;  // UTF-8
    std::size_t p_;
    // The word each key text reads as, or a string cell's absence (false).
    std::unordered_map<std::string, std::pair<bool, Cell>> keys_;

    int peek() const { return p_ < text_.size() ? static_cast<unsigned char>(text_[p_]) : -1; }
    void skip_ws() {
        while (p_ < text_.size()) {
            const char c = text_[p_];
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n') break;
            ++p_;
        }
    }
    bool literal(const char* word) {
        const std::size_t n = std::strlen(word);
        if (text_.compare(p_, n, word) != 0) return false;
        p_ += n;
        return true;
    }

    bool value(Cell* out, int depth) {
        switch (peek()) {
            case '"': {
                std::string s;
                if (!string_text(&s)) return false;
                return make_string(s, out);
            }
            case '[': return array(out, depth + 1);
            case '{': return object(out, depth + 1);
            case 't': if (!literal("true")) return false; logic::make_at(out, true); return true;
            case 'f': if (!literal("false")) return false; logic::make_at(out, false); return true;
            case 'n': if (!literal("null")) return false; none::make_at(out); return true;
            default: return number(out);
        }
    }

    // A string's text, escapes undone, as UTF-8.
    bool string_text(std::string* s) {
        ++p_;
        const std::size_t start = p_;
        while (p_ < text_.size()) {
            const unsigned char c = static_cast<unsigned char>(text_[p_]);
            if (c == '"') {
                s->append(text_, start, p_ - start);
                ++p_;
                return true;
            }
            if (c < 0x20) return false;
            if (c == '\\') break;
            ++p_;
        }
        s->append(text_, start, p_ - start);
        while (p_ < text_.size()) {
            const unsigned char c = static_cast<unsigned char>(text_[p_]);
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c < 0x20) return false;
            if (c != '\\') {
                s->push_back(static_cast<char>(c));
                ++p_;
                continue;
            }
            std::uint32_t cp = 0;
            if (!escape(&cp)) return false;
            std::uint8_t bytes[4];
            s->append(reinterpret_cast<const char*>(bytes), unicode::encode_utf8_char(cp, bytes));
        }
        return false;
    }
    int hex4() {
        if (p_ + 4 > text_.size()) return -1;
        int n = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[p_ + i];
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0) return -1;
            n = n * 16 + d;
        }
        p_ += 4;
        return n;
    }
    // One escape from its backslash: the character it stands for, a
    // surrogate pair's as one. A lone surrogate half is left to the grammar.
    bool escape(std::uint32_t* cp) {
        if (p_ + 1 >= text_.size()) return false;
        const char e = text_[p_ + 1];
        p_ += 2;
        if (e != 'u') {
            const std::int32_t c = letter_escape(static_cast<unsigned char>(e));
            *cp = static_cast<std::uint32_t>(c);
            return c >= 0;
        }
        const int high = hex4();
        if (high <= 0 || (high >= 0xDC00 && high <= 0xDFFF)) return false;
        if (high < 0xD800 || high > 0xDBFF) {
            *cp = static_cast<std::uint32_t>(high);
            return true;
        }
        if (p_ + 2 > text_.size() || text_[p_] != '\\' || text_[p_ + 1] != 'u') return false;
        p_ += 2;
        const int low = hex4();
        if (low < 0xDC00 || low > 0xDFFF) return false;
        *cp = 0x10000 + ((static_cast<std::uint32_t>(high) - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
        return true;
    }
    bool make_string(const std::string& s, Cell* out) {
        // A leading byte order mark would be dropped by the UTF-8 loader.
        if (s.size() >= 3 && static_cast<unsigned char>(s[0]) == 0xEF && static_cast<unsigned char>(s[1]) == 0xBB &&
            static_cast<unsigned char>(s[2]) == 0xBF)
            return false;
        out->header = header_of(Type::unset);
        const NodeId node = string::load_utf8_new(reinterpret_cast<const std::uint8_t*>(s.data()),
                                                  static_cast<std::int64_t>(s.size()));
        *out = Cell{header_of(Type::string), 0, node, 0};
        return true;
    }

    // A number as the grammar matches it, read as read-number reads it.
    bool number(Cell* out) {
        const std::size_t start = p_;
        const auto digit = [this] { return peek() >= '0' && peek() <= '9'; };
        if (peek() == '-') ++p_;
        if (peek() == '0') {
            ++p_;
        } else {
            if (!digit()) return false;
            while (digit()) ++p_;
        }
        if (peek() == '.') {
            ++p_;
            if (!digit()) return false;
            while (digit()) ++p_;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++p_;
            if (peek() == '+' || peek() == '-') ++p_;
            if (!digit()) return false;
            while (digit()) ++p_;
        }
        const auto* s = reinterpret_cast<const std::uint8_t*>(text_.data() + start);
        const auto* e = reinterpret_cast<const std::uint8_t*>(text_.data() + p_);
        const number_text::IntegerToken n = number_text::read_integer(s, e);
        if (n.result == number_text::IntegerToken::integer) {
            *out = Cell{header_of(Type::integer), 0, static_cast<std::uint32_t>(n.value), 0};
            return true;
        }
        double v = 0;
        if (!number_text::text_to_float(text_.data() + start, p_ - start, 0, v)) return false;
        float_::make_at(out, v);
        return true;
    }

    bool array(Cell* out, int depth) {
        if (depth > deepest) return false;
        ++p_;
        Cell block;
        block::make_at(&block, 4);
        skip_ws();
        if (peek() == ']') {
            ++p_;
            *out = block;
            return true;
        }
        for (;;) {
            skip_ws();
            Cell item;
            none::make_at(&item);
            if (!value(&item, depth)) return false;
            block::ks_append(&block, &item);
            skip_ws();
            if (peek() == ',') {
                ++p_;
                continue;
            }
            if (peek() != ']') return false;
            ++p_;
            *out = block;
            return true;
        }
    }

    // A key: a word when it is ASCII and loads as the word it spells, as
    // to word! makes it; a string when it surely does not (it is empty,
    // begins with a digit or holds a character that no word holds) or
    // loads as something else; any other key is left to the grammar.
    bool key(Cell* out) {
        std::string s;
        if (peek() != '"' || !string_text(&s)) return false;
        auto known = keys_.find(s);
        if (known != keys_.end()) {
            if (known->second.first) {
                *out = known->second.second;
                return true;
            }
            return make_string(s, out);
        }
        // a key outside ASCII may fold as a word or a map key would: left
        // to the grammar
        for (const char c : s)
            if (static_cast<unsigned char>(c) >= 0x80) return false;
        bool word_like = !s.empty() && ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'));
        bool never_word = s.empty() || (s[0] >= '0' && s[0] <= '9') || s[0] == '\'';
        for (const char c : s) {
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                               c == '_';
            if (!plain) word_like = false;
            if (std::strchr("/\\^,[]()\"{}#%$@:;\n \t\r<>", c) && c != 0) never_word = true;
        }
        if (never_word) {
            keys_.emplace(s, std::pair<bool, Cell>{false, Cell{}});
            return make_string(s, out);
        }
        if (!word_like) return false;
        Cell text;
        if (!make_string(s, &text)) return false;
        // Such a key may still read as something else ("Eh", "FFh" are
        // hexadecimal integers): a string then, as to word! refuses it.
        Cell word;
        const bool is_word = word::spelled_by(&text, &word);
        keys_.emplace(s, std::pair<bool, Cell>{is_word, word});
        *out = is_word ? word : text;
        return true;
    }

    bool object(Cell* out, int depth) {
        if (depth > deepest) return false;
        ++p_;
        Cell pairs;
        block::make_at(&pairs, 8);
        skip_ws();
        if (peek() != '}') {
            for (;;) {
                skip_ws();
                Cell k;
                none::make_at(&k);
                if (!key(&k)) return false;
                skip_ws();
                if (peek() != ':') return false;
                ++p_;
                skip_ws();
                if (k.is(Type::word)) k.set_type(Type::set_word);
                block::ks_append(&pairs, &k);
                Cell v;
                none::make_at(&v);
                if (!value(&v, depth)) return false;
                block::ks_append(&pairs, &v);
                skip_ws();
                if (peek() == ',') {
                    ++p_;
                    continue;
                }
                if (peek() != '}') return false;
                break;
            }
        }
        ++p_;
        // Keys compared case-sensitively, as JSON compares them: a repeated
        // key gives its first entry its last value, as the grammar's put/case
        // of each pair does.
        map::make_at(out, &pairs, std::max<std::int32_t>(1, block::ks_length(&pairs) / 2), true);
        return true;
    }
};

// The text as UTF-8; false for a surrogate code point, which UTF-8 has no
// bytes for.
bool utf8_of(const Cell* text, std::string* out) {
    memory::SeriesBuffer* b = string::buffer(text);
    const std::int64_t tail = b->length();
    const std::uint32_t unit = b->unit();
    const std::uint32_t shift = string::shift_of(unit);
    out->reserve(static_cast<std::size_t>(tail));
    for (std::int64_t i = std::min<std::int64_t>(text->data1, tail); i < tail; ++i) {
        const std::uint32_t c = string::get_char(b->head() + (i << shift), unit);
        if (c < 0x80) {
            out->push_back(static_cast<char>(c));
            continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF) return false;
        std::uint8_t bytes[4];
        out->append(reinterpret_cast<const char*>(bytes), unicode::encode_utf8_char(c, bytes));
    }
    return true;
}

}  // namespace

std::int32_t letter_escape(std::uint32_t letter) {
    switch (letter) {
        case '"': case '\\': case '/': return static_cast<std::int32_t>(letter);
        case 'b': return 0x08;
        case 'f': return 0x0C;
        case 'n': return 0x0A;
        case 'r': return 0x0D;
        case 't': return 0x09;
        default: return -1;
    }
}

std::int32_t read_document(const routine::Raw* args) {
    Cell* out = args[1].cell;
    std::string text;
    if (!utf8_of(args[0].cell, &text)) {
        none::make_at(out);
        return 0;
    }
    Reader reader(std::move(text));
    Cell value;
    none::make_at(&value);
    if (!reader.document(&value)) {
        none::make_at(out);
        return 0;
    }
    block::make_at(out, 1);
    block::ks_append(out, &value);
    return 0;
}

}  // namespace kiv::json_reader
