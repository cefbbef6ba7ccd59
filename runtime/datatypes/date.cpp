// date!: calendar arithmetic on day numbers, zones, the field table, the
// spec-block reader; then the actions in action order and the registration.
#include "runtime/datatypes/date.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "runtime/datatypes/fixed-words.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string-storage.h"
#include "runtime/datatypes/time.h"
#include "runtime/datatypes/unset.h"
#include "runtime/fire.h"
#include "runtime/memory/memory.h"
#include "runtime/datatypes/random.h"

namespace kiv::date {

namespace {

// Seconds in a day, used to carry stored times into day numbers and back.
constexpr double day_seconds = 86400.0;
// A zone's hours run from -15 to 15; with its quarters it stays below 16
// hours either way.
constexpr std::int32_t max_zone_hours = 15;
// Exclusive bound on a zone given as a time!: 15:45, the widest zone, is 56700 seconds, below
// these 57600.
constexpr double zone_end = 16 * 3600.0;

// Set by set_months_source; while null, append_month writes the built-in English names.
MonthsSource months_source = nullptr;

// Fires script type-limit with date! as its argument; used wherever a year or day number falls
// outside what a date holds.
[[noreturn, gnu::cold]] void fire_type_limit() {
    Cell type;
    registry::make_datatype(&type, Type::date);
    fire(ErrorId::script_type_limit, &type);
}

// Division and remainder rounding toward minus infinity.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    // q truncates toward zero, so when the remainder is nonzero and the signs differ it is one too
    // high: floor_div(-7, 2) gives -3 - 1 = -4, and floor_mod(-7, 2) then gives -7 + 8 = 1.
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return a - floor_div(a, b) * b; }

// Days from day 0 to 1 March of year y. The divisions round down so that
// the years before year 0 keep the Gregorian leap rule too (truncating ones
// would leave day numbers without a valid date there).
std::int64_t year_base(std::int64_t y) {
    // Years here start in March, so the leap day closes a year: year_base(0) is 0 and
    // year_base(-1) is -365 - 1 + 1 - 1 = -366, the March year holding 29 February of year 0.
    return 365 * y + floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400);
}

}  // namespace

// ---------------------------------------------------------------------------
// Zones.

std::uint32_t zone_bits(std::int32_t hours, std::int32_t minutes) {
    // Hours go in bits 2 and up and whole quarters of an hour in the low two bits, with minutes
    // past a quarter dropped: 5 hours 30 minutes gives (5 << 2) | 2 = 22. The sign comes from the
    // hours, or from the minutes when the hours are 0; a zone that packs to 0, such as -0:10,
    // loses its sign.
    const bool west = hours < 0 || (hours == 0 && minutes < 0);
    const std::uint32_t h = static_cast<std::uint32_t>(hours < 0 ? -hours : hours);
    const std::uint32_t m = static_cast<std::uint32_t>(minutes < 0 ? -minutes : minutes);
    const std::uint32_t bits = (h << 2) | (m / 15);
    return bits == 0 ? 0 : bits | (west ? zone_sign_bit : 0);
}

std::int32_t zone_seconds(std::uint32_t zone) {
    // Undoes zone_bits: 22 gives 5 * 3600 + 2 * 900 = 19800 seconds, negated when the sign bit is
    // set. Only four bits of hours are read, which holds 0 through 15.
    const std::int32_t s = static_cast<std::int32_t>((zone >> 2) & 0xF) * 3600 +
                           static_cast<std::int32_t>(zone & 3) * 900;
    return (zone & zone_sign_bit) ? -s : s;
}

// The stored time is universal; adding the zone's seconds gives the local clock, and to_utc takes
// them back off.
double to_local(double time, std::uint32_t zone) { return time + zone_seconds(zone); }
double to_utc(double time, std::uint32_t zone) { return time - zone_seconds(zone); }

// ---------------------------------------------------------------------------
// Calendar.

namespace {

// The day number of a year, month (1-12) and day of the month, for any
// year: a day past the month's end (or 0) carries into the next (or the
// previous) month.
std::int64_t days_of(std::int64_t year, int month, std::int64_t day) {
    // Months count from March (March 0, January 10, February 11), so January and February fall in
    // the previous March-based year. (306 * m + 5) / 10 is the days from 1 March to the month's
    // start, 306 for January. 1 January 2000 thus gives year_base(1999) + 306 = 730425. The month
    // must be 1 to 12 here; month_days wraps other months first.
    const std::int64_t m = (month + 9) % 12;
    const std::int64_t y = year - m / 10;
    return year_base(y) + (306 * m + 5) / 10 + (day - 1);
}

}  // namespace

// Day number of the packed year, month and day; the zone and time bits play no part.
std::int32_t to_days(std::uint32_t packed) {
    return static_cast<std::int32_t>(days_of(year_of(packed), month_of(packed), day_of(packed)));
}

// Estimates the March-based year by dividing by the mean Gregorian year length, then steps back a
// year if that overshot. mi is the month counted from March, and mi of 10 or 11 moves into the
// next calendar year. Tracing 730425: y = 1999, ddd = 306, mi = 10, giving year 2000, month 1, day
// 306 - 306 + 1 = 1.
std::uint32_t from_days(std::int32_t g, std::uint32_t zone, bool time) {
    auto y = static_cast<std::int64_t>(std::floor((10000.0 * g + 14780.0) / 3652425.0));
    std::int64_t ddd = g - year_base(y);
    if (ddd < 0) {
        --y;
        ddd = g - year_base(y);
    }
    const std::int64_t mi = (100 * ddd + 52) / 3060;
    const std::int64_t year = y + (mi + 2) / 12;
    // The range is checked on the calendar year, after January and February have moved it on.
    if (year < min_year || year > max_year) fire_type_limit();
    const int month = static_cast<int>((mi + 2) % 12 + 1);
    const int day = static_cast<int>(ddd - (306 * mi + 5) / 10 + 1);
    return pack(static_cast<std::int32_t>(year), month, day, zone, time);
}

// Day number of 1 January of the date's year, the base of year days and week counts.
std::int32_t jan_first(std::uint32_t packed) {
    return to_days(pack(year_of(packed), 1, 1, 0, false));
}

// The C++ remainder keeps the dividend's sign, but a zero test is unaffected, so negative years
// follow the same rule: -4 is leap, -100 is not.
bool leap_year_q(std::int32_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// 1 January is day 1.
std::int32_t year_day(std::uint32_t packed) { return to_days(packed) - jan_first(packed) + 1; }

// Monday is 1 and Sunday 7: 1 January 2000 (day 730425, a Saturday) gives floor_mod(730427, 7) + 1
// = 6. floor_mod keeps the result in range before year 0.
int weekday_of_days(std::int32_t days) { return static_cast<int>(floor_mod(days + 2, 7)) + 1; }

// Day number of the Monday that starts ISO week 1. When 1 January falls Monday to Thursday (w
// below 5), it is the Monday on or before it; otherwise it is the Monday after. A Saturday 1
// January (w = 6) gives jan1 + 2. The weekday of 1 January is also handed back when jan_weekday is
// not null.
std::int32_t week_one_start(std::uint32_t packed, int* jan_weekday) {
    const std::int32_t jan1 = jan_first(packed);
    const int w = weekday_of_days(jan1);
    if (jan_weekday) *jan_weekday = w;
    return jan1 + (w < 5 ? 1 : 8) - w;
}

// Days before week 1 belong to the previous year's last week. That week is 53 when that year ended
// on a Thursday (this year starts on a Friday), or on a Friday in a leap year. Days on or after
// next year's week-1 start are in week 1.
int iso_week(std::uint32_t packed) {
    const std::int32_t d = to_days(packed);
    int w;
    const std::int32_t start = week_one_start(packed, &w);
    if (d < start) {
        // The last week of the previous year.
        if (w == 5) return 53;
        if (w == 6) return leap_year_q(year_of(packed) - 1) ? 53 : 52;
        return 52;
    }
    const std::int32_t next = week_one_start(pack(year_of(packed) + 1, 1, 1, 0, false));
    return d < next ? (d - start) / 7 + 1 : 1;
}

int sunday_week(std::uint32_t packed) {
    // e counts the days from the Sunday on or before 1 January (Sunday 0 through Saturday 6), and
    // week 1 runs to the first Saturday. With 1 January a Saturday, e = 6, so week 1 is that one
    // day, and year day 2, a Sunday, gives (2 + 5) / 7 + 1 = 2.
    const auto e = static_cast<std::int32_t>(floor_mod(jan_first(packed) + 3, 7));
    const std::int32_t yd = year_day(packed);
    return yd <= 7 - e ? 1 : (yd + e - 1) / 7 + 1;
}

std::int32_t normalize(std::int32_t days, double* time, std::uint32_t zone) {
    // Moves whole days from the time into the day number so the local clock (time plus zone) lands
    // at or after midnight. The local hours are truncated, so a negative time first carries toward
    // zero and then borrows one more day. Time -3600 in zone 0 gives k = 0, then d - 1 and time
    // 82800; time 90000 gives k = 1 and time 3600.
    const double z = zone_seconds(zone) / 3600.0;
    double t = *time;
    const double hours = std::trunc(t / 3600.0 + z);
    // Beyond any day count a packed word can hold: let from_days refuse it.
    if (!(std::fabs(hours) < 1e12)) fire_type_limit();
    const auto k = static_cast<std::int64_t>(hours) / 24;
    std::int64_t d = days + k;
    t -= static_cast<double>(k) * day_seconds;
    if (z * 3600.0 + t < 0) {
        --d;
        t += day_seconds;
    }
    // The range is checked in 64 bits before narrowing back to 32.
    if (d < INT32_MIN || d > INT32_MAX) fire_type_limit();
    *time = t;
    return static_cast<std::int32_t>(d);
}

// ---------------------------------------------------------------------------
// Makers and in-place changes.

Cell* make_at(Cell* out, std::uint32_t packed, double time) {
    // Writes in place: the packed word goes to data1 and the time is stored through float_::set.
    out->set_type(Type::date);
    out->data1 = packed;
    float_::set(out, time);
    return out;
}

Cell* make_in(Cell* block, std::uint32_t packed, double time) {
    Cell* slot = memory::append_slot(block);
    *slot = make_cell(packed, time);
    return slot;
}

// The time is taken as the local clock and stored in universal time; without time_q the stored
// time is 0.
Cell* make_at_zone(Cell* out, std::int32_t year, int month, int day, double time,
                   std::int32_t zone_hours, std::int32_t zone_minutes, bool time_q) {
    const std::uint32_t zone = zone_bits(zone_hours, zone_minutes);
    *out = make_cell(pack(year, month, day, zone, time_q), time_q ? to_utc(time, zone) : 0.0);
    return out;
}

// Builds a universal-time date with a time; only the year is range-checked, and the month and day
// are packed as given.
Cell* make_at_time(Cell* out, std::int32_t year, int month, int day, int hour, int minute,
                   int second, std::int32_t nanoseconds) {
    if (year < min_year || year > max_year) fire_type_limit();
    const double t = hour * 3600.0 + minute * 60.0 + second + nanoseconds * 1e-9;
    *out = make_cell(pack(year, month, day, 0, true), t);
    return out;
}

// With local set, time is a local clock reading and is first made universal. Normalizing then
// carries whole days into the date: a local 25:00 moves the date one day on and keeps 1:00. The
// zone and the has-time flag stay.
void set_time(Cell* value, double time, bool local) {
    const std::uint32_t p = packed(value);
    if (local) time = to_utc(time, zone_of(p));
    const std::int32_t d = normalize(to_days(p), &time, zone_of(p));
    value->data1 = from_days(d, zone_of(p), has_time(p));
    float_::set(value, time);
}

namespace {

void move_to_day(Cell* value, std::int64_t days) {
    // Checked in 64 bits before narrowing; the zone, the has-time flag and the stored time stay as
    // they were.
    if (days < INT32_MIN || days > INT32_MAX) fire_type_limit();
    const std::uint32_t p = packed(value);
    value->data1 = from_days(static_cast<std::int32_t>(days), zone_of(p), has_time(p));
}

// The day number of a day of a month counted from a year, the month
// carrying whole years either way (13 is January of the next year, 0
// December of the previous one).
std::int64_t month_days(std::int64_t year, std::int64_t month, std::int64_t day) {
    // Month 13 of 2023 gives m0 = 12, so year 2024 and month 1. Month 0 gives floor_div(-1, 12) =
    // -1, so month 12 of the previous year.
    const std::int64_t m0 = month - 1;
    return days_of(year + floor_div(m0, 12), static_cast<int>(floor_mod(m0, 12)) + 1, day);
}

}  // namespace

void set_month(Cell* value, std::int32_t month) {
    // The day of the month is kept and carries: 31 January 2023 set to month 2 is 31 February,
    // which is 3 March.
    const std::uint32_t p = packed(value);
    move_to_day(value, month_days(year_of(p), month, day_of(p)));
}

void set_zone(Cell* value, const Cell* zone, bool keep_instant) {
    // A zone holds -15:45 to +15:45 (quarters of an hour; the minutes
    // beyond a quarter are dropped, as the loader drops them): a value
    // beyond, NaN or of another type names no zone.
    std::uint32_t bits;
    if (zone->is(Type::integer) && integer::get(zone) >= -max_zone_hours &&
        integer::get(zone) <= max_zone_hours) {
        bits = zone_bits(integer::get(zone), 0);
    } else if (zone->is(Type::time) && std::fabs(time::get(zone)) < zone_end) {
        // The sign is the time's, so -0:30 stays west.
        const auto minutes = static_cast<std::int32_t>(std::trunc(time::get(zone) / 60.0));
        bits = zone_bits(minutes / 60, minutes % 60);
    } else {
        fire(ErrorId::script_invalid_arg, zone);
    }
    const std::uint32_t p = packed(value);
    const double stored = time_of(value);
    // The zone field is replaced and the has-time flag set, so a date without a time gains a zone
    // and a time.
    value->data1 = (p & ~zone_mask) | bits | has_time_bit;
    // timezone keeps the instant: the stored universal time is passed as a local reading in the
    // new zone, which set_time turns back into the same universal time. It then normalizes against
    // the new local midnight, so the day may change. zone instead keeps the local clock: it reads
    // the clock in the old zone and stores it as universal time for the new one.
    if (keep_instant) {
        set_time(value, stored + zone_seconds(bits), true);
    } else {
        float_::set(value, to_utc(to_local(stored, zone_of(p)), bits));
    }
}

void set_yearday(Cell* value, std::int32_t n) {
    // n carries like the other setters: 0 is 31 December of the year before, and 367 in a leap
    // year is 1 January of the year after.
    move_to_day(value, std::int64_t{jan_first(packed(value))} + n - 1);
}

void set_weekday(Cell* value, std::int32_t n) {
    const std::int64_t d = to_days(packed(value));
    // d - floor_mod(d + 2, 7) is the Monday of the date's week, so n = 7 gives that week's Sunday
    // and n = 8 the next Monday.
    move_to_day(value, d + (std::int64_t{n} - 1) - floor_mod(d + 2, 7));
}

void set_isoweek(Cell* value, std::int32_t n) {
    // Lands on the Monday of ISO week n of the date's year, not on the date's own weekday; n = 0
    // gives the Monday before week 1.
    move_to_day(value, week_one_start(packed(value)) + 7 * (std::int64_t{n} - 1));
}

namespace {

void set_sunday_week(Cell* value, std::int32_t n) {
    // jan1 - e is the Sunday on or before 1 January, and week n starts 7 * (n - 1) days later.
    // Week 1 and below give 1 January itself.
    const std::int64_t jan1 = jan_first(packed(value));
    const std::int64_t e = floor_mod(jan1 + 3, 7);
    move_to_day(value, n <= 1 ? jan1 : jan1 + 7 * std::int64_t{n} - e - 7);
}

// Day number of 1 January 1970, the base of to_epoch and from_epoch.
const std::int32_t epoch_days = to_days(pack(1970, 1, 1, 0, false));

}  // namespace

bool valid_q(std::uint32_t p, double time) {
    // February has 29 days here, and the leap check below refuses 29 February of other years.
    static constexpr int month_length[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const std::int32_t year = year_of(p);
    const int month = month_of(p);
    const int day = day_of(p);
    if (year < min_year || year > max_year || month < 1 || month > 12 || day < 1 ||
        day > month_length[month - 1] || (month == 2 && day == 29 && !leap_year_q(year)))
        return false;
    // A date without a time must store exactly 0. With a time, the local clock may run from 0 up
    // to and including a full day.
    if (!has_time(p)) return time == 0.0;
    const double local = to_local(time, zone_of(p));
    return local >= 0.0 && local <= day_seconds;
}

// Seconds since 1970-01-01 universal time, rounded to nearest, with halves going up through the
// added 0.5.
std::int64_t to_epoch(const Cell* value) {
    const double s = (static_cast<double>(to_days(packed(value))) - epoch_days) * day_seconds +
                     time_of(value) + 0.5;
    return static_cast<std::int64_t>(std::floor(s));
}

// Seconds from date2 to date1, negative when date1 is earlier. The days are subtracted in double,
// so the difference of two 32-bit day numbers cannot wrap.
double difference(const Cell* date1, const Cell* date2) {
    const double days = static_cast<double>(to_days(packed(date1))) - to_days(packed(date2));
    return days * day_seconds + (time_of(date1) - time_of(date2));
}

// ---------------------------------------------------------------------------
// Fields.

int field_index(const Cell* word) {
    using words::Sym;
    // Each word's field number is its position plus one, the numbers the f_ cases of get_field and
    // set_field take. julian is read as yearday, and an unknown word gives -1.
    static constexpr Sym names[field_count] = {
        Sym::date, Sym::year, Sym::month, Sym::day, Sym::zone, Sym::time, Sym::hour,
        Sym::minute, Sym::second, Sym::weekday, Sym::yearday, Sym::timezone, Sym::week,
        Sym::isoweek,
    };
    for (int i = 0; i < field_count; ++i) {
        if (words::is(word, names[i])) return i + 1;
    }
    return words::is(word, Sym::julian) ? f_yearday : -1;
}

// hour, minute and second read the local clock whether or not the date has a time. date drops the
// zone and time, and any number past the named cases is read as the ISO week.
Cell* get_field(const Cell* value, int field, Cell* out) {
    const std::uint32_t p = packed(value);
    const double local = to_local(time_of(value), zone_of(p));
    switch (field) {
        case f_date: *out = make_cell(pack(year_of(p), month_of(p), day_of(p), 0, false), 0.0); break;
        case f_year: *out = integer::make_cell(year_of(p)); break;
        case f_month: *out = integer::make_cell(month_of(p)); break;
        case f_day: *out = integer::make_cell(day_of(p)); break;
        case f_zone:
        case f_timezone:
            if (!has_time(p)) return none::make_at(out);
            *out = time::make_cell(zone_seconds(zone_of(p)));
            break;
        case f_time:
            if (!has_time(p)) return none::make_at(out);
            *out = time::make_cell(local);
            break;
        case f_hour: *out = integer::make_cell(time::get_hours(local)); break;
        case f_minute: *out = integer::make_cell(time::get_minutes(local)); break;
        case f_second: *out = float_::make_cell(time::get_seconds(local)); break;
        case f_weekday: *out = integer::make_cell(weekday_of_days(to_days(p))); break;
        case f_yearday: *out = integer::make_cell(year_day(p)); break;
        case f_week: *out = integer::make_cell(sunday_week(p)); break;
        default: *out = integer::make_cell(iso_week(p)); break;
    }
    return out;
}

namespace {

std::int32_t integer_arg(const Cell* v) {
    // Any type other than integer! fires invalid-arg with v itself.
    if (!v->is(Type::integer)) fire(ErrorId::script_invalid_arg, v);
    return integer::get(v);
}

void set_year(Cell* value, std::int32_t year) {
    // The year is checked before packing. Month and day stay and carry, so 29 February set to a
    // non-leap year becomes 1 March.
    if (year < min_year || year > max_year) fire_type_limit();
    const std::uint32_t p = packed(value);
    move_to_day(value, to_days(pack(year, month_of(p), day_of(p), 0, false)));
}

void set_day(Cell* value, std::int32_t day) {
    const std::uint32_t p = packed(value);
    // The day counts from the day before the 1st: day 0 is the last day of the previous month, and
    // 32 in January is 1 February.
    move_to_day(value, std::int64_t{to_days(pack(year_of(p), month_of(p), 1, 0, false))} - 1 + day);
}

// hour, minute and second change the local time through time!'s field
// writer, so the instant moves by exactly the change.
void set_clock_field(Cell* value, int field, const Cell* v) {
    const std::uint32_t p = packed(value);
    // field - f_hour + 1 turns hour, minute and second into time!'s fields 1, 2 and 3. Setting the
    // has-time flag gives a date without a time a clock, and set_time carries an hour of 25 into
    // the next day.
    const double local = time::set_field(to_local(time_of(value), zone_of(p)), field - f_hour + 1, v);
    value->data1 = p | has_time_bit;
    set_time(value, local, true);
}

}  // namespace

void set_field(Cell* value, int field, const Cell* v) {
    const std::uint32_t p = packed(value);
    switch (field) {
        case f_date:
            if (!v->is(Type::date)) fire(ErrorId::script_invalid_arg, v);
            // Takes the other date's year, month, day and has-time flag, but keeps this value's
            // zone and stored time.
            value->data1 = (packed(v) & ~zone_mask) | zone_of(p);
            // A date without time keeps no time, as `time: none` leaves it.
            if (!has_time(value->data1)) float_::set(value, 0.0);
            break;
        case f_year: set_year(value, integer_arg(v)); break;
        case f_month: set_month(value, integer_arg(v)); break;
        case f_day: set_day(value, integer_arg(v)); break;
        case f_zone: set_zone(value, v, false); break;
        case f_timezone: set_zone(value, v, true); break;
        case f_time:
            // none drops the time, while a time! is read as the local clock.
            if (v->is(Type::none)) {
                value->data1 = p & ~has_time_bit;
                float_::set(value, 0.0);
            } else if (v->is(Type::time)) {
                value->data1 = p | has_time_bit;
                set_time(value, time::get(v), true);
            } else {
                fire(ErrorId::script_invalid_arg, v);
            }
            break;
        case f_hour:
        case f_minute:
        case f_second: set_clock_field(value, field, v); break;
        case f_weekday: set_weekday(value, integer_arg(v)); break;
        case f_yearday: set_yearday(value, integer_arg(v)); break;
        case f_week: set_sunday_week(value, integer_arg(v)); break;
        default: set_isoweek(value, integer_arg(v)); break;
    }
}

// ---------------------------------------------------------------------------
// Arithmetic.

Cell* do_math(Cell* left, Cell* right, MathOp op) {
    // An integer counts days. A time! counts seconds and gives the result a time. A date may only
    // be subtracted, with its day number and stored time both taken off. Date minus date answers
    // the whole days left after carrying the time difference: 1 March 2024 minus 29 February 2024
    // at 1:00 in zone 0 gives d = 1 and t = -3600, which normalize turns into 0 days.
    std::int64_t days = 0;
    double seconds = 0.0;
    bool gives_time = false;
    switch (right->type()) {
        case Type::integer: days = integer::get(right); break;
        case Type::time:
            seconds = time::get(right);
            gives_time = true;
            break;
        case Type::date:
            if (op == MathOp::add) integer::fire_not_related("add", Type::date);
            days = to_days(packed(right));
            seconds = time_of(right);
            break;
        default: integer::fire_invalid_type(right);
    }
    const std::uint32_t p = packed(left);
    const bool add = op == MathOp::add;
    const std::int64_t d = std::int64_t{to_days(p)} + (add ? days : -days);
    double t = add ? time_of(left) + seconds : time_of(left) - seconds;
    if (d < INT32_MIN || d > INT32_MAX) fire_type_limit();
    // The time is carried into days in the left value's zone.
    const std::int32_t carried = normalize(static_cast<std::int32_t>(d), &t, zone_of(p));
    if (right->is(Type::date)) return integer::make_at(left, carried);
    return make_at(left, from_days(carried, zone_of(p), has_time(p) || gives_time), t);
}

// Passing null goes back to the built-in names, as append_month checks for it.
void set_months_source(MonthsSource source) { months_source = source; }

// ---------------------------------------------------------------------------
// The spec block of make and to: day month year, then a time as hour minute
// second or as a time!, then a zone as hours minutes or as a time!.

namespace {

// Index of each read value in SpecFields::slot; a second given as an integer and one given as a
// float have their own slots.
enum Slot : std::int8_t {
    s_day, s_month, s_year, s_hour, s_minute, s_isecond, s_zone_hours, s_zone_minutes,
    s_fsecond, s_time, s_zone_time, slot_count
};

// One entry of spec_steps: the state to go to and the slot the value is stored in.
struct Step {
    std::int8_t next;  // -1: dead
    std::int8_t slot;
};

// spec_steps is read by state and by the value's type. Day, month and year must be integers. Then
// come either hour, minute and second (only the second may be a float) or a time!, and after
// either one, zone hours and minutes or a zone time!. States 5, 7, 11 and 13 take nothing more.
constexpr Step dead{-1, 0};

// By state, for an integer!, a time! and a float!.
constexpr Step spec_steps[14][3] = {
    {{1, s_day}, dead, dead},
    {{2, s_month}, dead, dead},
    {{3, s_year}, dead, dead},
    {{8, s_hour}, {4, s_time}, dead},
    {{6, s_zone_hours}, {5, s_zone_time}, dead},
    {dead, dead, dead},
    {{7, s_zone_minutes}, dead, dead},
    {dead, dead, dead},
    {{9, s_minute}, dead, dead},
    {{10, s_isecond}, dead, {10, s_fsecond}},
    {{12, s_zone_hours}, {11, s_zone_time}, dead},
    {dead, dead, dead},
    {{13, s_zone_minutes}, dead, dead},
    {dead, dead, dead},
};

struct SpecFields {
    // Slots start at 0, so a part left out reads as 0. state is where the reading stopped, and
    // count is how many values were read.
    double slot[slot_count] = {};
    int state = 0;
    std::int64_t count = 0;
};

SpecFields read_spec(const Cell* spec) {
    // Reads from the position in data1 to the end of the series in data2. Any of these fires
    // bad-to with the whole spec: a value other than integer!, time! or float!, a type the state
    // does not take, or fewer than three values. [1 2 2020 10:00 5] walks states 1, 2, 3, 4 and 6.
    memory::SeriesBuffer* b = memory::buffer_of(spec->data2);
    const std::uint32_t length = b->length();
    SpecFields f;
    for (std::uint32_t i = spec->data1; i < length; ++i, ++f.count) {
        const Cell* v = b->cells() + i;
        int kind;
        double n;
        switch (v->type()) {
            case Type::integer: kind = 0; n = integer::get(v); break;
            case Type::time: kind = 1; n = time::get(v); break;
            case Type::float_: kind = 2; n = float_::get(v); break;
            default: registry::fire_bad_to(Type::date, spec);
        }
        const Step step = spec_steps[f.state][kind];
        if (step.next < 0) registry::fire_bad_to(Type::date, spec);
        f.state = step.next;
        f.slot[step.slot] = n;
    }
    if (f.count < 3) registry::fire_bad_to(Type::date, spec);
    return f;
}

// The zone as signed minutes east of universal time: a time below 16 hours
// either way, or hours from -15 to 15 and minutes below 60 (their sign is
// the hours'). Any other zone fires script bad-to-arg with the spec.
std::int32_t spec_zone_minutes(const SpecFields& f, const Cell* spec) {
    // States 5 and 11 end on a zone time!, whose whole minutes are kept.
    if (f.state == 5 || f.state == 11) {
        const double t = f.slot[s_zone_time];
        if (!(std::fabs(t) < zone_end)) registry::fire_bad_to(Type::date, spec);
        return static_cast<std::int32_t>(std::trunc(t / 60.0));
    }
    const double h = f.slot[s_zone_hours];
    const double m = f.slot[s_zone_minutes];
    if (std::fabs(h) > max_zone_hours || std::fabs(m) >= 60) registry::fire_bad_to(Type::date, spec);
    const auto hours = static_cast<std::int32_t>(h);
    const auto minutes = static_cast<std::int32_t>(std::fabs(m));
    // The hours' sign goes to the minutes: -5 and 30 give -330.
    return hours * 60 + (hours < 0 ? -minutes : minutes);
}

double spec_time(const SpecFields& f) {
    // States below 8 took the time as a time!, or 0 when only day, month and year were given. From
    // state 8 on, the clock parts are summed, with a nonzero float second taking the place of the
    // integer one.
    if (f.state < 8) return f.slot[s_time];
    const double s = f.slot[s_fsecond] != 0.0 ? f.slot[s_fsecond] : f.slot[s_isecond];
    return f.slot[s_hour] * 3600.0 + f.slot[s_minute] * 60.0 + s;
}

Cell* from_spec(Cell* out, const Cell* spec, bool validate) {
    SpecFields f = read_spec(spec);
    double& day = f.slot[s_day];
    double& year = f.slot[s_year];
    // A day of 100 or more that is above the year is read as year-first order: [2020 3 15] swaps
    // to day 15, year 2020.
    if (day >= 100 && day > year) std::swap(day, year);
    // The bounds on day and month keep the casts below within 32 bits; NaN fails each test.
    if (!(year >= min_year && year <= max_year) || !(std::fabs(day) < 1e9) ||
        !(std::fabs(f.slot[s_month]) < 1e9)) {
        registry::fire_bad_to(Type::date, spec);
    }
    const double t = spec_time(f);
    if (!std::isfinite(t) || !std::isfinite(f.slot[s_zone_time])) registry::fire_bad_to(Type::date, spec);
    const auto y = static_cast<std::int32_t>(year);
    const auto m = static_cast<std::int32_t>(f.slot[s_month]);
    const auto d = static_cast<std::int32_t>(day);
    // The day is counted from the month's start in one step: a date at an
    // end of the years held passes no other date beyond them.
    Cell value = make_cell(pack(y, 1, 1, 0, false), 0.0);
    move_to_day(&value, month_days(y, m, 1) - 1 + d);
    // The has-time flag is set only when more than three values were given. The time is first
    // applied in zone 0, so an hour of 24 or more carries into the next day, which validation then
    // refuses.
    if (f.count > 3) value.data1 |= has_time_bit;
    set_time(&value, t, false);
    // make validates: the fields must come out as given, with no carry, the hours must be 0 to 23,
    // and when clock parts were given the minutes must be as given.
    if (validate) {
        const std::uint32_t p = packed(&value);
        bool ok = year_of(p) == y && month_of(p) == m && day_of(p) == d;
        if (t != 0.0) {
            const std::int32_t hours = time::get_hours(t);
            ok = ok && hours >= 0 && hours <= 23;
            if (f.state >= 8) ok = ok && time::get_minutes(t) == f.slot[s_minute];
        }
        if (!ok) registry::fire_bad_to(Type::date, spec);
    }
    // Only now is the zone put in. set_time then reads the stored time as the local clock in that
    // zone, so [1 2 2020 10:00 5] stores 36000 - 18000 = 18000.
    const std::int32_t zone = spec_zone_minutes(f, spec);
    value.data1 = (value.data1 & ~zone_mask) | zone_bits(zone / 60, zone % 60);
    set_time(&value, time_of(&value), true);
    return make_at(out, packed(&value), time_of(&value));
}

Cell* from_epoch(Cell* out, std::int32_t n) {
    // The division truncates toward zero, so a negative n leaves a negative time, for which
    // set_time borrows a day: n = -1 gives 31 December 1969 at 23:59:59.
    make_at(out, from_days(epoch_days + n / 86400, 0, true), n % 86400);
    if (n < 0) set_time(out, time_of(out), false);
    return out;
}

Cell* make_or_to(Cell* proto, Cell* spec, bool validate) {
    switch (spec->type()) {
        // A date is copied as it is. An integer is seconds since 1970 for to only, and make
        // refuses it. Blocks, parens and hashes are read as a spec.
        case Type::date: return cell::copy(spec, proto);
        case Type::integer:
            if (validate) return registry::refuse_to(Type::date, spec);
            return from_epoch(proto, integer::get(spec));
        case Type::block:
        case Type::paren:
        case Type::hash: return from_spec(proto, spec, validate);
        default: return registry::refuse_to(Type::date, spec);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Actions.

namespace {

// make checks the spec's fields, while to lets them carry.
Cell* make(Cell* proto, Cell* spec, Type) { return make_or_to(proto, spec, true); }
Cell* to(Cell* proto, Cell* spec, Type) { return make_or_to(proto, spec, false); }

std::int32_t random_word(bool secure) { return secure ? random::secure_next() : random::next(); }

Cell* random(Cell* value, bool seed, bool secure, bool) {
    const std::uint32_t p = packed(value);
    if (seed) {
        // Seeding mixes the packed word with the stored time's whole seconds (0 when those do not
        // fit in 32 bits) and answers unset.
        const double t = std::trunc(time_of(value));
        const auto whole = std::isfinite(t) && std::fabs(t) < 2147483648.0 ? static_cast<std::int32_t>(t) : 0;
        random::seed(static_cast<std::int32_t>(p + static_cast<std::uint32_t>(whole)));
        return unset::make_at(value);
    }
    // Otherwise the day comes from random::uniform bounded by the date's own day number, less one.
    // A date with a time also gets random zone bits and a clock time.
    const std::int32_t r = random::uniform(secure, to_days(p));
    value->data1 = from_days(r - 1, zone_of(p), has_time(p));
    if (!has_time(p)) return value;
    value->data1 = (value->data1 & ~zone_mask) | (static_cast<std::uint32_t>(random_word(secure)) & zone_mask);
    double x;
    if (secure) {
        const double r1 = random_word(true);
        const double r2 = random_word(true);
        x = (r1 / 2147483647.0 + r2) / (2147483648.0 / 3600.0);
    } else {
        x = random_word(false) / 2147483647.0 * 3600.0;
    }
    // The floor of x is multiplied by 24, so the clock lands on a multiple of 24 seconds, which
    // set_time reads as local time and normalizes.
    set_time(value, std::floor(x) * 24.0, true);
    return value;
}

// The built-in month names, until system/locale/months takes over.
constexpr const char* english_months[12] = {
    "January", "February", "March", "April", "May", "June",
    "July", "August", "September", "October", "November", "December",
};

// Writes the month's first three characters; answers how many it wrote.
int append_month(Cell* buffer, int month) {
    // The months source is read as strings from the position in data1. An entry past the end, or
    // one that is not a string, fires invalid-months. The answer is 3, or the name's length when
    // it is shorter.
    const Cell* names = months_source ? months_source() : nullptr;
    if (!names) {
        string::append_bytes(buffer, english_months[month - 1], 3);
        return 3;
    }
    memory::SeriesBuffer* b = memory::buffer_of(names->data2);
    const std::uint32_t at = names->data1 + static_cast<std::uint32_t>(month) - 1;
    if (at >= b->length() || !b->cells()[at].is(Type::string)) fire(ErrorId::script_invalid_months);
    Cell name = b->cells()[at];
    const std::int32_t length = string::ks_length(&name);
    string::append_string(buffer, &name, 3);
    return length < 3 ? length : 3;
}

// The date and local time as text writes them. The loader takes hours below
// 24 only, so a time that rounds up to midnight at the written digits (or
// that the zone's addition put a hair past it) is written as midnight of
// the next day. When that day is past the years a date holds, the time is
// written with every digit instead, which stays below midnight.
struct Shown {
    std::uint32_t packed;
    double local;
    bool exact;
    double stored;  // the stored time from the midnight of the date shown
};

// time::written gives the local time as it will be printed. Its floor in days (1 when it rounds up
// to midnight) moves the date, the local time and the stored time by that many days. When the
// moved day would be past the years held, the digits are written exactly instead.
Shown shown(const Cell* value, bool exact) {
    const std::uint32_t p = packed(value);
    Shown r{p, to_local(time_of(value), zone_of(p)), exact, time_of(value)};
    if (!has_time(p)) return r;
    const double days = std::floor(time::written(r.local, exact) / day_seconds);
    // Nothing moves when the written time stays within the day, or when it is a million days or
    // more either way.
    if (days == 0 || !(std::fabs(days) < 1e6)) return r;
    const std::int64_t d = to_days(p) + static_cast<std::int64_t>(days);
    if (d < to_days(pack(min_year, 1, 1, 0, false)) || d > to_days(pack(max_year, 12, 31, 0, false))) {
        r.exact = true;
        return r;
    }
    r.packed = from_days(static_cast<std::int32_t>(d), zone_of(p), true);
    // When the local time sat a hair below midnight, taking off the day leaves it a hair below 0,
    // which is clamped to 0.
    r.local = std::max(0.0, r.local - days * day_seconds);
    r.stored -= days * day_seconds;
    return r;
}

int write(Cell* value, Cell* buffer, int part, bool exact_digits) {
    const Shown v = shown(value, exact_digits);
    const std::uint32_t p = v.packed;
    // Negative years use "/" between the parts and a minus sign before the year, and years below
    // 100 get four digits: 15 March of year -44 is written 15/Mar/-0044, and of year 99
    // 15-Mar-0099.
    const char* separator = year_of(p) < 0 ? "/" : "-";
    char text[32];
    int n = std::snprintf(text, sizeof text, "%d%s", day_of(p), separator);
    string::append_literal(buffer, text);
    int written = n + append_month(buffer, month_of(p));
    const std::int32_t y = year_of(p) < 0 ? -year_of(p) : year_of(p);
    n = std::snprintf(text, sizeof text, y < 100 ? "%s%s%04d" : "%s%s%d", separator,
                      year_of(p) < 0 ? "-" : "", y);
    string::append_literal(buffer, text);
    written += n;
    if (has_time(p)) {
        char clock[time::text_size + 16];
        char t[time::text_size];
        // time::format writes the shown local time. The zone follows as a sign, hours and minutes
        // taken from its bits, so bits 22 write +05:30; zone 0 writes no zone.
        const time::Reader reader{true, static_cast<double>(zone_seconds(zone_of(p))), v.stored};
        time::format(v.local, t, v.exact, reader);
        n = std::snprintf(clock, sizeof clock, "/%s", t);
        const std::uint32_t z = zone_of(p);
        if (z != 0) {
            n += std::snprintf(clock + n, sizeof clock - n, "%c%02u:%02u", (z & zone_sign_bit) ? '-' : '+',
                               (z >> 2) & 0xF, (z & 3) * 15);
        }
        string::append_literal(buffer, clock);
        written += n;
    }
    // written counts the bytes snprintf reports plus the month's, and part is lowered by that.
    return part - written;
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* grand_parent,
                Cell* previous, int, bool, bool, bool, bool report) {
    // A path element is a field number from 1 to field_count or a field word; anything else fires
    // invalid-path.
    int field = -1;
    if (element->is(Type::integer)) {
        const std::int32_t n = integer::get(element);
        if (n >= 1 && n <= field_count) field = n;
    } else if (element->is(Type::word)) {
        field = field_index(element);
    }
    if (field < 0) fire(ErrorId::script_invalid_path, path, element);
    if (!value) {
        // get_field writes into parent, so it reads from a copy.
        const Cell date = *parent;
        return get_field(&date, field, parent);
    }
    // Every check happens before the cell changes.
    const Cell old = *parent;
    Cell changed = old;
    set_field(&changed, field, value);
    *parent = changed;
    // The report receives both the old and the new date.
    if (report) pair::report_path_write(grand_parent, previous, &old, parent, value, field);
    return value;
}

// Two dates compare as instants: the day number in seconds plus the stored
// time, which is universal time from the local midnight.
double instant(const Cell* value) {
    return static_cast<double>(to_days(packed(value))) * day_seconds + time_of(value);
}

int compare(Cell* value1, Cell* value2, CompareOp op) {
    // A date! only compares with another date!. same needs all three payload words equal, so 1
    // January 2020 at 1:00 in +1:00 and 1 January 2020 at 0:00 universal are equal (the same
    // instant) but not same.
    if (!value2->is(Type::date)) return not_comparable;
    if (op == CompareOp::same) {
        return value1->data1 == value2->data1 && value1->data2 == value2->data2 &&
                       value1->data3 == value2->data3
                   ? 0
                   : 1;
    }
    const double a = instant(value1);
    const double b = instant(value2);
    if (float_::equal_q(a, b)) return 0;
    // Non-ordering ops answer 1 for different instants; for ordering, a NaN on either side counts
    // as equal.
    if (!is_order_or_sort(op)) return 1;
    if (std::isnan(a) || std::isnan(b)) return 0;
    return a < b ? -1 : 1;
}

Cell* add(Cell* value1, Cell* value2) { return do_math(value1, value2, MathOp::add); }
Cell* subtract(Cell* value1, Cell* value2) { return do_math(value1, value2, MathOp::subtract); }

Cell* pick(Cell* series, int index, Cell* index_arg) {
    // A word is mapped through field_index. A number outside 1 to field_count fires out-of-range
    // with the argument, or with the index made an integer when no argument was given.
    int field = index;
    if (index_arg && index_arg->is(Type::word)) {
        field = field_index(index_arg);
        if (field < 0) fire(ErrorId::script_out_of_range, index_arg);
    } else if (field < 1 || field > field_count) {
        const Cell n = index_arg ? *index_arg : integer::make_cell(index);
        fire(ErrorId::script_out_of_range, &n);
    }
    // get_field writes over series, so the date is read from a copy.
    const Cell date = *series;
    return get_field(&date, field, series);
}

// form and mold are time!'s wrappers around write, which differ in whether every digit is written.
constexpr ActionRow actions{
    .make = make,
    .random = random,
    .to = to,
    .form = time::form_with<write>,
    .mold = time::mold_with<write>,
    .eval_path = eval_path,
    .compare = compare,
    .add = add,
    .subtract = subtract,
    .pick = pick,
};

}  // namespace

void init() { registry::register_type(Type::date, registry::no_parent, "date!", actions); }

}  // namespace kiv::date
