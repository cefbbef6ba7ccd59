// Number, time, date and money text. See number-text.h.
#include "runtime/text/number-text.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "runtime/cell.h"
#include "runtime/text/float-text.h"

namespace kiv::number_text {

namespace {

constexpr int type_id(Type t) { return static_cast<int>(t); }

bool is_digit(int c) { return c >= '0' && c <= '9'; }

const char* chars_of(const std::uint8_t* p) { return reinterpret_cast<const char*>(p); }

}  // namespace

// ---------------------------------------------------------------------------
// Float syntax and reading
// ---------------------------------------------------------------------------

bool float_syntax(const char* s, std::size_t n) {
    // Over-long text is refused before any state is walked; scan_float copies into a buffer of
    // max_float_text + 1 characters only after its own equal length check.
    if (n > max_float_text) return false;
    // States: 0 start, 1 integer digits, 2 after "'", 3 fraction digits,
    // 4 after a leading "." or a fraction "'", 5 after "digits.", 6 after
    // the exponent letter, 7 exponent sign, 8 exponent digits; -1 rejects.
    enum { sign, digit, exp, dot, quote, other };
    // Rows are states and columns character classes. For example, "1'000.5e-3" runs 0 → 1 → 2 → 1
    // (three digits) → 5 → 3 → 6 → 7 → 8 and ends accepted. A single "'" may only come between
    // digits of one part, because state 2 and state 4 take only a digit next.
    static constexpr signed char next[9][6] = {
        //  sign digit exp dot quote other
        {0, 1, -1, 4, -1, -1},    // 0
        {-1, 1, 6, 5, 2, -1},     // 1
        {-1, 1, -1, -1, -1, -1},  // 2
        {-1, 3, 6, -1, 4, -1},    // 3
        {-1, 3, -1, -1, -1, -1},  // 4
        {-1, 3, -1, -1, -1, -1},  // 5
        {7, 8, -1, -1, -1, -1},   // 6
        {-1, 8, -1, -1, -1, -1},  // 7
        {-1, 8, -1, -1, -1, -1},  // 8
    };
    // A text may end after digits or after "digits." ("1." is accepted), but not after an exponent
    // letter or its sign, so "1e" and "1e+" fail.
    static constexpr bool accepts_end[9] = {false, true, true, true, true, true, false, false, true};
    int state = 0;
    for (std::size_t i = 0; i < n; ++i) {
        char c = s[i];
        // A "," falls into other and is rejected here, so callers that allow a decimal comma
        // (read_seconds, scan_float) turn it into "." before calling.
        int k = is_digit(c) ? digit
                : (c == '+' || c == '-') ? sign
                : (c == 'e' || c == 'E') ? exp
                : c == '.' ? dot
                : c == '\'' ? quote
                            : other;
        state = next[state][k];
        if (state < 0) return false;
    }
    return accepts_end[state];
}

// Builds a copy without "'" separators and with "," as ".", because the dtoa reader takes neither.
// For example, "1'000,5" becomes "1000.5". The result counts only when that reader consumed every
// character.
bool text_to_float(const char* s, std::size_t n, int extra_exponent, double& out) {
    // The shared reader takes "." only and no separators.
    char small[max_float_text + 1];
    // The heap string is sized only when the text will not fit the stack buffer; `text` then
    // points into it.
    std::string large;
    char* text = small;
    if (n > max_float_text) {
        large.resize(n);
        text = large.data();
    }
    std::size_t len = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (s[i] == '\'') continue;
        text[len++] = s[i] == ',' ? '.' : s[i];
    }
    int unread = 0;
    double value = dtoa::text_to_float(text, text + len, extra_exponent, &unread);
    // An empty copy (no text, or only "'" characters) is refused whatever the reader reports.
    if (unread != 0 || len == 0) return false;
    out = value;
    return true;
}

// ---------------------------------------------------------------------------
// Integer, hex, float, percent, pair, tuple, point tokens
// ---------------------------------------------------------------------------

IntegerToken read_integer(const std::uint8_t* s, const std::uint8_t* e) {
    const std::uint8_t* p = s;
    bool negative = false;
    // A leading sign is noted and skipped; `p` then marks where the digits start.
    if (p < e && (*p == '+' || *p == '-')) negative = *p++ == '-';
    int digits = 0;
    // The first pass only validates: digits are counted, and any other byte, or a "'" directly
    // after another "'", makes the token invalid.
    for (const std::uint8_t* q = p; q < e; ++q) {
        if (*q == '\'') {
            if (q > p && q[-1] == '\'') return {IntegerToken::invalid, 0};
        } else if (is_digit(*q)) {
            ++digits;
        } else {
            return {IntegerToken::invalid, 0};
        }
    }
    // Also refuses a "'" right after the sign. When there are no digits, the count test comes
    // first, so `*p` is never read at the end.
    if (digits == 0 || *p == '\'') return {IntegerToken::invalid, 0};
    // More than ten digits cannot fit 32 bits, and the accumulation below never has to hold more
    // than ten digits in 64 bits.
    if (digits > 10) return {IntegerToken::floating, 0};
    std::int64_t v = 0;
    for (const std::uint8_t* q = p; q < e; ++q)
        if (*q != '\'') v = v * 10 + (*q - '0');
    // Only the bare text "-2147483648" (sign plus ten digits, 11 bytes) keeps the lowest int32
    // value. "-2'147'483'648" is 14 bytes and becomes a float.
    if (v > 0x7FFFFFFF) {
        if (negative && v == 0x80000000LL && e - s == 11)
            return {IntegerToken::integer, std::numeric_limits<std::int32_t>::min()};
        return {IntegerToken::floating, 0};
    }
    auto value = static_cast<std::int32_t>(v);
    // `value` is at most 0x7FFFFFFF here, so the negation cannot overflow.
    return {IntegerToken::integer, negative ? -value : value};
}

int read_hex(const std::uint8_t* s, const std::uint8_t* e, std::int32_t& out) {
    // `h` points at the final "h", and `n` counts the hex digits before it.
    const std::uint8_t* h = e - 1;
    long n = h - s;
    // One non-digit before "h" (for example "Ah") is reported as a word error; other wrong
    // lengths, such as "1h" or nine digits, are reported as integer errors.
    if (n == 1 && !is_digit(*s)) return type_id(Type::word);
    if (n < 2 || n > 8) return type_id(Type::integer);
    std::uint32_t v = 0;
    for (const std::uint8_t* p = s; p < h; ++p) {
        std::uint8_t b = *p;
        // Only uppercase A-F count as hex digits; a lowercase letter gives the integer error, as a
        // sign or "'" does.
        int d = is_digit(b) ? b - '0' : (b >= 'A' && b <= 'F') ? b - 'A' + 10 : -1;
        if (d < 0) return type_id(Type::integer);  // a sign or a "'"
        v = v * 16 + static_cast<std::uint32_t>(d);
    }
    // Eight digits can exceed int32; the conversion wraps, so "FFFFFFFFh" reads as -1.
    out = static_cast<std::int32_t>(v);
    return 0;
}

bool read_float(const std::uint8_t* s, const std::uint8_t* e, double& out) {
    auto n = static_cast<std::size_t>(e - s);
    // The syntax check comes first, because the shared reader on its own does not enforce the
    // single-"'" rules.
    return float_syntax(chars_of(s), n) && text_to_float(chars_of(s), n, 0, out);
}

bool read_special_float(const std::uint8_t* s, const std::uint8_t* e, double& out) {
    const std::uint8_t* p = s;
    bool negative = false;
    if (p < e && (*p == '+' || *p == '-')) negative = *p++ == '-';
    // After the optional sign, exactly six bytes must follow, starting with "1.#". A NaN's sign is
    // ignored.
    if (e - p != 6 || p[0] != '1' || p[1] != '.' || p[2] != '#') return false;
    auto is = [&](const char* name) {
        for (int i = 0; i < 3; ++i)
            if ((p[3 + i] | 0x20) != name[i]) return false;
        return true;
    };
    if (is("inf")) {
        out = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return true;
    }
    if (is("nan")) {
        out = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    return false;
}

bool read_percent(const std::uint8_t* s, const std::uint8_t* e, double& out) {
    auto n = static_cast<std::size_t>(e - s);
    // An extra exponent of -2 divides by 100 inside the correctly rounded read: "15" gives 0.15
    // with no separate division.
    return float_syntax(chars_of(s), n) && text_to_float(chars_of(s), n, -2, out);
}

bool read_pair(const std::uint8_t* s, const std::uint8_t* e, std::int32_t& x, std::int32_t& y) {
    // A "." anywhere rejects the pair, so neither side can be a float.
    if (std::memchr(s, '.', static_cast<std::size_t>(e - s))) return false;
    // The search starts one byte in, so the first byte is never taken as the separator; the first
    // "x" or "X" after it splits the sides.
    const std::uint8_t* mid = s + 1;
    while (mid < e && *mid != 'x' && *mid != 'X') ++mid;
    if (mid >= e) return false;
    // A side beyond 32 bits is an error rather than a silently changed value.
    IntegerToken left = read_integer(s, mid), right = read_integer(mid + 1, e);
    // A `floating` result, meaning a side beyond 32 bits, is refused along with invalid sides. For
    // example, "3x-4" gives 3 and -4.
    if (left.result != IntegerToken::integer || right.result != IntegerToken::integer) return false;
    x = left.value;
    y = right.value;
    return true;
}

int read_tuple(const std::uint8_t* s, const std::uint8_t* e, std::uint8_t out[12]) {
    int count = 0;
    const std::uint8_t* p = s;
    for (;;) {
        // Each part must begin with a digit, so an empty part, a trailing "." or a 13th part
        // returns 0.
        if (p == e || !is_digit(*p) || count == 12) return 0;
        int v = 0;
        for (; p < e && is_digit(*p); ++p)
            if ((v = v * 10 + (*p - '0')) > 255) return 0;
        out[count++] = static_cast<std::uint8_t>(v);
        if (p == e) break;
        if (*p++ != '.') return 0;
    }
    // Fewer than three parts is invalid, so "1.2" gives 0.
    return count >= 3 ? count : 0;
}

namespace {

bool is_blank(std::uint8_t b) { return b == ' ' || b == '\t'; }

// One coordinate of a point: a float, or a special float with "#".
bool read_coordinate(const std::uint8_t* s, const std::uint8_t* e, float& out) {
    double v = 0;
    // A "#" sends the coordinate to the special-float reader. The narrowed value is stored even
    // when reading failed.
    bool ok = std::memchr(s, '#', static_cast<std::size_t>(e - s)) ? read_special_float(s, e, v)
                                                                   : read_float(s, e, v);
    out = static_cast<float>(v);
    return ok;
}

}  // namespace

int read_point(const std::uint8_t* s, const std::uint8_t* e, Point& out) {
    // Points are read one coordinate at a time: skip blanks, take the text up to a "," or blank,
    // read it, then expect the end or a ",".
    out.count = 0;
    const std::uint8_t* p = s;
    for (;;) {
        while (p < e && is_blank(*p)) ++p;
        const std::uint8_t* q = p;
        while (q < e && *q != ',' && !is_blank(*q)) ++q;
        // An empty coordinate (for example ",2" or "1,,2") is a point2D error.
        if (q == p) return type_id(Type::point2d);
        // `out.count` is at most 2 when it is used as an index here, because the loop leaves once
        // three coordinates are stored.
        if (!read_coordinate(p, q, out.xyz[out.count++])) return type_id(Type::float_);
        p = q;
        while (p < e && is_blank(*p)) ++p;
        // "1.5, 2" ends here with count 2; a lone "1" ends with count 1 and is a point2D error.
        if (p == e) return out.count >= 2 ? 0 : type_id(Type::point2d);
        // A "," after a third coordinate ("1,2,3,4") gives the point3D error. Any other byte after
        // a coordinate gives the error for the current size.
        if (*p != ',' || out.count == 3) return type_id(out.count == 3 ? Type::point3d : Type::point2d);
        ++p;
    }
}

// ---------------------------------------------------------------------------
// Times
// ---------------------------------------------------------------------------

namespace {

// Digits with "'" separators into a 32-bit value; false on overflow or when
// there are none. `p` moves past them.
bool read_count(const std::uint8_t*& p, const std::uint8_t* e, std::int64_t& out) {
    out = 0;
    bool any = false;
    // A "'" counts only after at least one digit, so the count cannot start with a separator;
    // reading stops at the first other byte and leaves `p` there.
    for (; p < e && (is_digit(*p) || (*p == '\'' && any)); ++p) {
        if (*p == '\'') continue;
        any = true;
        out = out * 10 + (*p - '0');
        // Checking after each digit keeps `out` at most 0x7FFFFFFF before the next multiplication,
        // so the 64-bit value never overflows.
        if (out > 0x7FFFFFFF) return false;
    }
    return any;
}

// Seconds text: "," is a decimal point here too.
bool read_seconds(const std::uint8_t* s, const std::uint8_t* e, double& out) {
    std::string text(chars_of(s), static_cast<std::size_t>(e - s));
    // The "," is changed before float_syntax, which rejects it. A negative result, such as from
    // "-5", is refused as seconds.
    for (char& c : text)
        if (c == ',') c = '.';
    return float_syntax(text.data(), text.size()) && text_to_float(text.data(), text.size(), 0, out) &&
           out >= 0;
}

}  // namespace

bool read_time(const std::uint8_t* s, const std::uint8_t* e, double& seconds) {
    const std::uint8_t* p = s;
    bool negative = false;
    if (p < e && (*p == '+' || *p == '-')) negative = *p++ == '-';
    std::int64_t hours, minutes;
    // Hours and a ":" are required; "1" alone or "1.5" is not a time.
    if (!read_count(p, e, hours) || p == e || *p != ':') return false;
    const std::uint8_t* minutes_start = ++p;
    if (!read_count(p, e, minutes)) return false;
    double secs = 0;
    if (p < e) {
        // A trailing ":" with nothing after it, as in "1:30:", is refused.
        if (*p == ':' && p + 1 == e) return false;
        // Exponent letters anywhere in the token are refused, although the float syntax would
        // accept them in the seconds.
        if (std::memchr(s, 'e', static_cast<std::size_t>(e - s)) ||
            std::memchr(s, 'E', static_cast<std::size_t>(e - s)))
            return false;
        // With "1:30.5" the first number is the minutes. Seconds are re-read from the minutes
        // text, so this gives 1 × 60 + 30.5 = 90.5 seconds.
        if (*p == '.' || *p == ',') {
            // minutes ":" seconds: the first number was the minutes
            if (!read_seconds(minutes_start, e, secs)) return false;
            minutes = hours;
            hours = 0;
        } else if (*p == ':') {
            // "1:30:45.5" gives 1 × 3600 + 30 × 60 + 45.5 = 5445.5 seconds.
            if (!read_seconds(p + 1, e, secs)) return false;
        } else {
            return false;
        }
    }
    seconds = secs + static_cast<double>(minutes) * 60 + static_cast<double>(hours) * 3600;
    // The sign applies to the whole time: "-1:30" is -5400 seconds.
    if (negative) seconds = -seconds;
    return true;
}

// ---------------------------------------------------------------------------
// Dates
// ---------------------------------------------------------------------------

namespace {

constexpr const char* month_names[12] = {"january", "february", "march",     "april",   "may",      "june",
                                          "july",    "august",   "september", "october", "november", "december"};

bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int month_length(int y, int m) {
    static constexpr int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // `m` must be 1 to 12. valid_date tests the month range before it calls this function.
    return m == 2 && leap_year(y) ? 29 : lengths[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
long days_from_civil(long y, long m, long d) {
    // Counting years from March puts the leap day at the end of the year. For example, 1970-01-01
    // becomes year 1969, day 306 of its year, and gives 0 days; 2000-03-01 gives 11017.
    y -= m <= 2;
    // Floors the division for negative years, so each era is a full 400-year cycle of 146097 days.
    long era = (y >= 0 ? y : y - 399) / 400;
    long yoe = y - era * 400;
    // Day of the year counted from 1 March: March 1 is 0, January 1 is 306.
    long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(long z, int& y, int& m, int& d) {
    // This is the inverse of days_from_civil; both use the same eras and the same March-based
    // year.
    z += 719468;
    long era = (z >= 0 ? z : z - 146096) / 146097;
    long doe = z - era * 146097;
    // The small terms remove the leap days counted so far in the era, so that dividing by 365
    // gives the year of the era.
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the next calendar year of the March-based year.
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// A cursor over a date token.
struct DateText {
    const std::uint8_t* p;
    const std::uint8_t* e;

    bool at(char c) const { return p < e && *p == c; }
    bool at_digit() const { return p < e && is_digit(*p); }
    bool take(char c) {
        if (!at(c)) return false;
        ++p;
        return true;
    }
    // Between `min` and `max` digits; their count in `n`.
    bool digits(int min, int max, int& value, int* n = nullptr) {
        // Reads greedily up to `max` digits and stops there even when more digits follow. For
        // example, digits(2, 2) on "2000" takes "20" and leaves "00".
        int count = 0;
        value = 0;
        while (count < max && at_digit()) {
            value = value * 10 + (*p++ - '0');
            ++count;
        }
        if (n) *n = count;
        return count >= min;
    }
    // Digits and at most one "." as seconds.
    bool seconds(double& out) {
        // Takes digits with an optional "." fraction and nothing more. The cursor has already
        // moved when the read fails.
        const std::uint8_t* s = p;
        while (at_digit()) ++p;
        if (p == s) return false;
        if (at('.')) {
            ++p;
            while (at_digit()) ++p;
        }
        return text_to_float(chars_of(s), static_cast<std::size_t>(p - s), 0, out);
    }
};

// "Z", or a zone "+" or "-" hours [":"] minutes; nothing is also fine.
bool read_zone(DateText& t, Date& out) {
    // A "Z" sets offset 0. When no zone sign follows, the function still succeeds and has_zone
    // stays false.
    if (t.take('Z')) {
        out.has_zone = true;
        out.zone_minutes = 0;
        return true;
    }
    if (!t.at('+') && !t.at('-')) return true;
    bool negative = *t.p++ == '-';
    int hours, minutes = 0, n;
    // `n` records whether the hours had one or two digits.
    if (!t.digits(1, 2, hours, &n)) return false;
    if (t.take(':')) {
        if (!t.digits(1, 2, minutes)) return false;
    } else if (t.at_digit()) {
        if (n != 2 || !t.digits(2, 2, minutes)) return false;
    }
    // Offsets up to ±15:59 are accepted. For example, "-05:30" gives -330.
    if (hours > 15 || minutes >= 60) return false;
    out.has_zone = true;
    out.zone_minutes = (negative ? -1 : 1) * (hours * 60 + minutes);
    return true;
}

// hours ":" minutes [":" seconds], then a zone.
bool read_clock(DateText& t, Date& out) {
    int hours, minutes;
    double secs = 0;
    if (!t.digits(1, 2, hours) || !t.take(':') || !t.digits(1, 2, minutes)) return false;
    // Seconds come only after a second ":", as in "12:30:15.5".
    if (t.take(':') && !t.seconds(secs)) return false;
    if (hours >= 24 || minutes >= 60 || secs >= 60.0) return false;
    out.has_time = true;
    // The time is stored as seconds since midnight; 12:30:15.5 gives 45015.5.
    out.seconds = hours * 3600.0 + minutes * 60.0 + secs;
    return read_zone(t, out);
}

// "20000101T120000Z": after the year's four digits.
bool read_basic_form(DateText& t, Date& out) {
    int hours, minutes;
    double secs = 0;
    // The day is not checked against the month here; read_date does that at the end through
    // valid_date.
    if (!t.digits(2, 2, out.month) || !t.digits(2, 2, out.day) || !t.take('T')) return false;
    if (!t.digits(2, 2, hours) || !t.digits(2, 2, minutes)) return false;
    // Seconds are optional: both "T1200" and "T120000" are accepted.
    if (t.at_digit() && !t.seconds(secs)) return false;
    if (hours >= 24 || minutes >= 60 || secs >= 60.0) return false;
    out.has_time = true;
    out.seconds = hours * 3600.0 + minutes * 60.0 + secs;
    return read_zone(t, out);
}

// Sets the date from a day count since 1970-01-01.
void set_days(Date& out, long days) { civil_from_days(days, out.year, out.month, out.day); }

// "2000-W01-1": after "-W".
bool read_week_form(DateText& t, Date& out) {
    int week, weekday = 1;
    // The weekday defaults to 1, the Monday of the week.
    if (!t.digits(2, 2, week) || week < 1 || week > 53) return false;
    if (t.take('-') && (!t.digits(1, 1, weekday) || weekday < 1 || weekday > 7)) return false;
    // Week 1 is the week (from Monday) that holds 4 January.
    long jan4 = days_from_civil(out.year, 1, 4);
    // Maps a day count to an ISO weekday 1 to 7 (Monday = 1); the + 7 undoes the negative
    // remainders of days before 1970. For example, 2000-01-04 is day 10960, and (5 + 7 + 3) % 7 +
    // 1 = 2 makes it a Tuesday.
    long jan4_weekday = ((jan4 % 7) + 7 + 3) % 7 + 1;  // 1970-01-01 was a Thursday (4)
    // Steps back to the Monday of week 1, then forward by weeks and days. "2000-W01-1" gives
    // 2000-01-03.
    set_days(out, jan4 - (jan4_weekday - 1) + (week - 1) * 7 + (weekday - 1));
    // Without a "T", any text left over is caught by read_date's end check.
    return !t.take('T') || read_clock(t, out);
}

// "2000-032": after "-".
bool read_ordinal_form(DateText& t, Date& out) {
    int day;
    // Three digits exactly, from 1 to 365 or 366. "2000-032" is 1 February.
    if (!t.digits(3, 3, day) || day < 1 || day > (leap_year(out.year) ? 366 : 365)) return false;
    set_days(out, days_from_civil(out.year, 1, 1) + day - 1);
    return !t.take('T') || read_clock(t, out);
}

// A month: 1 or 2 digits, or 3 to 9 letters that begin a month's name.
bool read_month(DateText& t, int& month) {
    // Letters are read until the first non-letter. Names are tried in calendar order, and a name
    // shorter than the prefix is skipped. So "jun" gives 6, "Sept" gives 9, and "ju" is too short.
    if (t.at_digit()) return t.digits(1, 2, month);
    const std::uint8_t* s = t.p;
    while (t.p < t.e && ((*t.p | 0x20) >= 'a' && (*t.p | 0x20) <= 'z')) ++t.p;
    long n = t.p - s;
    if (n < 3 || n > 9) return false;
    for (int m = 0; m < 12; ++m) {
        const char* name = month_names[m];
        if (static_cast<long>(std::strlen(name)) < n) continue;
        bool same = true;
        for (long i = 0; i < n && same; ++i) same = (s[i] | 0x20) == name[i];
        if (same) {
            month = m + 1;
            return true;
        }
    }
    return false;
}

// An optional "-" and up to four digits.
bool read_field(DateText& t, int& value, int& digit_count) {
    bool negative = t.take('-');
    // Up to four digits, so a fifth digit stays in the text; read_date relies on this to tell the
    // basic form.
    if (!t.digits(1, 4, value, &digit_count)) return false;
    if (negative) value = -value;
    return true;
}

bool valid_date(const Date& d) {
    // The month is tested before month_length indexes its table, thanks to short-circuit
    // evaluation.
    return d.month >= 1 && d.month <= 12 && d.year >= -9999 && d.year <= 9999 && d.day >= 1 &&
           d.day <= month_length(d.year, d.month);
}

}  // namespace

bool read_date(const std::uint8_t* s, const std::uint8_t* e, Date& out) {
    // All fields are cleared first, so the time and zone flags stay false unless read.
    out = Date{0, 0, 0, false, 0.0, false, 0};
    DateText t{s, e};
    int first, first_digits;
    if (!read_field(t, first, first_digits)) return false;
    bool ok;
    // A digit right after the first field means it stopped at four digits, as in
    // "20000101T120000Z".
    if (t.at_digit()) {
        out.year = first;
        ok = first_digits == 4 && read_basic_form(t, out);
    } else if (first_digits == 4 && t.at('-') && t.p + 1 < e && t.p[1] == 'W') {
        t.p += 2;
        out.year = first;
        ok = read_week_form(t, out);
    } else if (t.at('-') && e - t.p >= 4 && is_digit(t.p[1]) && is_digit(t.p[2]) && is_digit(t.p[3]) &&
               (t.p + 4 == e || !is_digit(t.p[4]))) {
        ++t.p;
        out.year = first;
        ok = read_ordinal_form(t, out);
    } else {
        char separator = t.p < e ? static_cast<char>(*t.p) : '\0';
        int third, third_digits;
        // Both separators must be the same byte, so "2000-01/15" fails.
        ok = (separator == '-' || separator == '/') && t.take(separator) && read_month(t, out.month) &&
             t.take(separator) && read_field(t, third, third_digits);
        if (ok) {
            // A third field that is negative, above 31, or a first field below 100 means
            // day-month-year. So "1-Jan-2000" gives day 1 of 2000, and "2000-01-15" gives day 15.
            bool day_first = third < 0 || third > 31 || first < 100;
            out.day = day_first ? first : third;
            out.year = day_first ? third : first;
            int year_digits = day_first ? third_digits : first_digits;
            // A year written with one or two digits is placed in a century: "15/03/99" gives 1999
            // and "15/03/49" gives 2049. "099" stays as year 99.
            if (out.year >= 0 && out.year < 100 && year_digits < 3) out.year += out.year < 50 ? 2000 : 1900;
            if (t.take('/') || t.take('T')) ok = read_clock(t, out);
        }
    }
    // The whole token must be consumed, and the date must be a real calendar day within ±9999
    // years.
    return ok && t.p == e && valid_date(out);
}

// ---------------------------------------------------------------------------
// Money
// ---------------------------------------------------------------------------

bool read_money(const std::uint8_t* s, const std::uint8_t* e, MoneyText& out) {
    out = MoneyText{false, "", {}, {}};
    const std::uint8_t* p = s;
    if (p < e && (*p == '-' || *p == '+')) out.negative = *p++ == '-';
    const std::uint8_t* dollar = p;
    while (dollar < e && *dollar != '$') ++dollar;
    // The text before "$" must be empty or exactly three bytes. Its content is not checked here.
    if (dollar == e || (dollar - p != 0 && dollar - p != 3)) return false;
    std::memcpy(out.currency, p, static_cast<std::size_t>(dollar - p));
    out.currency[dollar - p] = '\0';
    p = dollar + 1;
    // The amount must start with a digit; a missing amount or a leading ".", "," or "'" is
    // refused.
    if (p == e || *p == '.' || *p == ',' || *p == '\'') return false;
    // Leading zeros and separators go; one zero stays before "." or the end.
    while (p + 1 < e && (*p == '0' || *p == '\'') && p[1] != '.' && p[1] != ',') ++p;
    bool after_quote = false;
    for (; p < e && *p != '.' && *p != ','; ++p) {
        if (*p == '\'') {
            // `after_quote` refuses two "'" in a row, and also, through the check after the loop,
            // a trailing "'".
            if (after_quote) return false;
            after_quote = true;
        } else if (is_digit(*p)) {
            out.integer_digits.push_back(static_cast<char>(*p));
            after_quote = false;
        } else {
            return false;
        }
    }
    if (after_quote || out.integer_digits.empty()) return false;
    if (p < e) {
        // A "." or "," must have digits after it. The fraction allows digits only, with no
        // separators.
        if (++p == e) return false;
        for (; p < e; ++p) {
            if (!is_digit(*p)) return false;
            out.fraction_digits.push_back(static_cast<char>(*p));
        }
    }
    // At most 18 integer digits (after the leading zeros are dropped) and at most 5 fraction
    // digits.
    return out.integer_digits.size() <= 18 && out.fraction_digits.size() <= 5;
}

// ---------------------------------------------------------------------------
// Conversion scanners
// ---------------------------------------------------------------------------

namespace {

std::uint32_t char_at(const void* chars, int width, int i) {
    // Any width other than 1 or 2 is read as 4-byte units.
    switch (width) {
        case 1: return static_cast<const std::uint8_t*>(chars)[i];
        case 2: return static_cast<const std::uint16_t*>(chars)[i];
        default: return static_cast<const std::uint32_t*>(chars)[i];
    }
}

bool is_letter(std::uint32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::int32_t scan_integer(const void* chars, int count, int width, int& error) {
    error = 0;
    int i = 0;
    bool negative = false;
    if (count > 0 && (char_at(chars, width, 0) == '+' || char_at(chars, width, 0) == '-')) {
        negative = char_at(chars, width, 0) == '-';
        i = 1;
    }
    // The negative limit is one larger, so "-2147483648" fits.
    const std::int64_t limit = negative ? 0x80000000LL : 0x7FFFFFFFLL;
    std::int64_t v = 0;
    for (; i < count; ++i) {
        std::uint32_t c = char_at(chars, width, i);
        // A "'" is skipped anywhere, even when repeated or at either end.
        if (c == '\'') continue;
        if (c < '0' || c > '9') {
            // Stops at the first non-digit but still returns the value read so far: "12a" gives 12
            // with error -1. An empty text or a lone sign gives 0 with error 0.
            error = -1;
            break;
        }
        v = v * 10 + (c - '0');
        if (v > limit) {
            error = -2;
            return 0;
        }
    }
    // For the negative limit the negation happens in 64 bits, and the result, -2147483648, fits
    // the cast.
    return static_cast<std::int32_t>(negative ? -v : v);
}

double scan_float(const void* chars, int count, int width, int& error) {
    // The error is set to -1 first, so every early return reports failure with a NaN.
    error = -1;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (count < 0 || count > static_cast<int>(max_float_text)) return nan;
    char text[max_float_text + 1];
    for (int i = 0; i < count; ++i) {
        std::uint32_t c = char_at(chars, width, i);
        // A character beyond ASCII can be no part of a number (and must not
        // be cut down to a byte that looks like one).
        if (c > 127) return nan;
        // The "," becomes "." before float_syntax, which would otherwise refuse it.
        text[i] = c == ',' ? '.' : static_cast<char>(c);
    }
    double value;
    auto n = static_cast<std::size_t>(count);
    if (!float_syntax(text, n) || !text_to_float(text, n, 0, value)) return nan;
    error = 0;
    return value;
}

int scan_money(const void* chars, int count, int width, MoneyText& out) {
    out = MoneyText{false, "", {}, {}};
    int i = 0;
    // Positions past the end read as 0, so look-ahead never matches past the text.
    auto at = [&](int k) { return k < count ? char_at(chars, width, k) : 0u; };
    if (count < 1) return -1;
    if (at(0) == '-' || at(0) == '+') out.negative = at(i++) == '-';
    if (is_letter(at(i))) {
        // A code needs three letters, a "$" and at least one more character, as in "USD$1".
        if (count - i < 5 || !is_letter(at(i + 1)) || !is_letter(at(i + 2)) || at(i + 3) != '$') return -1;
        for (int k = 0; k < 3; ++k) out.currency[k] = static_cast<char>(at(i + k));
        out.currency[3] = '\0';
        i += 4;
    } else if (at(i) == '$') {
        ++i;
    }
    const int first = i;
    bool point = false;
    for (; i < count; ++i) {
        std::uint32_t c = at(i);
        bool first_or_last = i == first || i == count - 1;
        if (c == '\'') {
            // `first_or_last` is tested first, so at(i - 1) is never read before the amount
            // starts. A "'" is allowed only inside the integer part, never twice in a row.
            if (first_or_last || point || at(i - 1) == '\'') return -1;
        } else if (c == '.') {
            // At most one ".", not at either end and not right after a "'". Unlike read_money,
            // leading zeros and digit counts are kept as written.
            if (first_or_last || point || at(i - 1) == '\'') return -1;
            point = true;
        } else if (c >= '0' && c <= '9') {
            (point ? out.fraction_digits : out.integer_digits).push_back(static_cast<char>(c));
        } else {
            return -1;
        }
    }
    // At least one integer digit is required, so "$" alone or "-" alone gives -1.
    return out.integer_digits.empty() ? -1 : 0;
}

}  // namespace kiv::number_text
