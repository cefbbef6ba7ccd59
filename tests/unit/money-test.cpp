// money!: the text reader and the currency list hooks, conversions to and
// from floats and integers, signs and paths, and random draws. What money
// does in the language is in datatypes/money.txt.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/money.h"
#include "runtime/datatypes/percent.h"
#include "runtime/text/number-text.h"
#include "tests/unit/runtime-support.h"

namespace kiv {

namespace {

using test::error_of;

// Fixture that brings up the number types money converts to and from, and clears both list hooks
// after each test.
class MoneyTest : public test::RuntimeTest {
protected:
    void SetUp() override {
        test::RuntimeTest::SetUp();
        integer::init();
        float_::init();
        percent::init();
        money::init();
    }
    void TearDown() override {
        // Reset to null because the currency test installs a source that reads a static cell, and
        // that source must not reach the next test.
        money::set_digits_source(nullptr);
        money::set_currency_source(nullptr);
        test::RuntimeTest::TearDown();
    }
};

// A money! from its literal text, as the lexer reads it.
Cell money_of(const char* text) {
    // read_money splits the literal into sign, currency, integer digits and fraction digits;
    // make_at_text then builds the cell, and both must succeed for the case to mean anything.
    number_text::MoneyText m;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text);
    EXPECT_TRUE(number_text::read_money(s, s + std::strlen(text), m)) << text;
    Cell c = money::zero_cell();
    EXPECT_TRUE(money::make_at_text(&c, m.negative, m.currency, m.integer_digits, m.fraction_digits)) << text;
    return c;
}

Cell i(std::int32_t n) { return integer::make_cell(n); }

// A text cell for the cases: the mold of a value, or an error's name.
std::string outcome(Cell value, bool all = false) { return test::mold(value, all); }

// Runs body and molds its cell, or names the error it raised, so table rows can list values and
// errors in one column.
template <class Body>
std::string outcome_of(Body&& body, bool all = false) {
    try {
        return outcome(body(), all);
    } catch (const KivError& e) {
        return std::string("error ") + error_info(e.id).name;
    }
}

}  // namespace

TEST_F(MoneyTest, UnknownCurrencyAndLongDigitsAreRefused) {
    Cell c = money::zero_cell();
    // A code not in the list is refused.
    EXPECT_FALSE(money::make_at_text(&c, false, "QQQ", "1", ""));
    // Eighteen integer digits are refused, but leading zeros do not count: the 24-character string
    // holds 17 significant digits and is accepted.
    EXPECT_FALSE(money::make_at_text(&c, false, "", "123456789012345678", ""));
    EXPECT_TRUE(money::make_at_text(&c, false, "", "000000012345678901234567", ""));
    // Currency codes are found without regard to case.
    EXPECT_EQ(money::find_currency_code("usd"), money::find_currency_code("USD"));
    // A list from the locale takes over, by canonical word.
    // GC: the list lives in a static cell, which the collector must see.
    static Cell list;
    collector::register_root_cell(&list);
    list = test::block_of({test::word_of("ABC"), test::word_of("usd")});
    // The lambda captures nothing, so it can reach list only because list is static.
    money::set_currency_source([]() -> const Cell* { return &list; });
    // Entries count from 1 and match by canonical word, so "USD" finds the list's second word
    // "usd".
    EXPECT_EQ(money::find_currency_code("USD"), 2);
    const Cell usd = test::word_of("USD");
    EXPECT_EQ(money::find_currency(&usd), 2);
    // "abc" resolves through the list to its first entry and molds as "ABC".
    EXPECT_EQ(test::mold(money_of("abc$1")), "ABC$1.00");
}

TEST_F(MoneyTest, Conversions) {
    struct FloatCase { double d; bool strict; const char* result; };
    // Strict refuses a float that does not fit five fraction digits, where non-strict truncates
    // it, e.g. 1.123456 becomes $1.12345; 1e-6 is refused even non-strict, as are 1e17 and
    // infinity, while 99999999999999984.0 is accepted.
    const FloatCase floats[] = {
        {0.1, true, "$0.10000"},           {-2.5, true, "-$2.50000"},
        {1.123456, true, "error bad-make-arg"}, {1.123456, false, "$1.12345"},
        {1e-5, true, "$0.00001"},          {1e-6, false, "error bad-make-arg"},
        {1e17, false, "error bad-make-arg"}, {99999999999999984.0, false, "$99999999999999980.00000"},
        {1.0 / 0.0, false, "error bad-make-arg"}, {0.0, true, "$0.00000"},
        {123456789.125, true, "$123456789.12500"},
    };
    for (const FloatCase& c : floats) {
        // The true argument asks the mold for all five fraction digits; the short mold shows two.
        EXPECT_EQ(outcome_of([&] { Cell out; return *money::from_float(&out, c.d, c.strict); }, true), c.result) << c.d;
    }
    struct IntCase { const char* literal; const char* result; };
    // to_integer truncates toward zero (-$2.7 gives -2) and fires type-limit once the value,
    // fraction included, leaves the 32-bit range: $2147483647 passes but $2147483647.00001 does
    // not.
    const IntCase ints[] = {
        {"$2147483647", "2147483647"},    {"$2147483647.00001", "error type-limit"},
        {"-$2147483648", "-2147483648"},  {"-$2147483648.00001", "error type-limit"},
        {"-$2.7", "-2"},                  {"$12345678901", "error type-limit"},
    };
    for (const IntCase& c : ints) {
        // money_of returns by value; the cast binds that temporary to a const reference so its
        // address can be taken for the call.
        EXPECT_EQ(outcome_of([&] { return integer::make_cell(money::to_integer(&(const Cell&)money_of(c.literal))); }),
                  c.result)
            << c.literal;
    }
    Cell out;
    // The lowest 32-bit integer is written as -2147483647 - 1 because 2147483648 does not fit an
    // int literal before negation.
    money::from_integer(&out, -2147483647 - 1);
    EXPECT_EQ(test::mold(out), "-$2147483648.00");
    // Conversion must land on the same double as the C++ literal 0.1.
    EXPECT_EQ(money::to_float(&(const Cell&)money_of("$0.1")), 0.1);
    EXPECT_EQ(money::to_float(&(const Cell&)money_of("-$12345.67891")), -12345.67891);
    // to integer! and to float! of money.
    Cell spec = money_of("-$7.9");
    Cell proto = i(0);
    EXPECT_EQ(test::mold(*registry::lookup_unchecked<Action::to>(Type::integer)(&proto, &spec, Type::integer)), "-7");
    spec = money_of("$7.25");
    EXPECT_EQ(test::mold(*registry::lookup_unchecked<Action::to>(Type::float_)(&proto, &spec, Type::float_)), "7.25");
}

TEST_F(MoneyTest, SignsPathsAndParity) {
    Cell negative_zero = money_of("$0");
    // A zero with its sign set counts as neither negative nor positive, has sign 0 and molds
    // without a minus.
    money::set_sign(&negative_zero, true);
    EXPECT_FALSE(money::negative_q(&negative_zero));
    EXPECT_FALSE(money::positive_q(&negative_zero));
    EXPECT_EQ(money::sign(&negative_zero), 0);
    EXPECT_EQ(test::mold(negative_zero), "$0.00");
    // The smallest step, in the fifth fraction digit, is still negative.
    EXPECT_EQ(money::sign(&(const Cell&)money_of("-$0.00001")), -1);

    Cell v = money_of("-USD$12.5");
    EXPECT_EQ(test::mold(*registry::lookup<Action::absolute>(Type::money)(&v)), "USD$12.50");
    // absolute changed v in place, so negating it afterwards gives back the negative.
    EXPECT_EQ(test::mold(*registry::lookup<Action::negate>(Type::money)(&v)), "-USD$12.50");
    auto even = registry::lookup<Action::even_q>(Type::money);
    // Parity follows the integer part: 12.5 is even, 13 and -13.9 are odd, and zero is even.
    for (auto [literal, is_even] : {std::pair{"$12.5", true}, {"$13", false}, {"-$13.9", false}, {"$0", true}}) {
        Cell c = money_of(literal);
        EXPECT_EQ(even(&c), is_even) << literal;
    }

    auto eval_path = registry::lookup_unchecked<Action::eval_path>(Type::money);
    auto pick = registry::lookup_unchecked<Action::pick>(Type::money);
    Cell path = none::value;
    Cell money = money_of("USD$12.5");
    Cell code = test::word_of("code");
    Cell amount = test::word_of("amount");
    // A read leaves its answer in the parent cell it was given: each reads a copy.
    Cell probe = money;
    // code reads the currency and amount reads the value without it; a money with no currency
    // reads none for code.
    EXPECT_EQ(test::mold(*eval_path(&probe, &code, nullptr, &path, nullptr, nullptr, 0, false, false, true, false)), "USD");
    probe = money;
    EXPECT_EQ(test::mold(*eval_path(&probe, &amount, nullptr, &path, nullptr, nullptr, 0, false, false, true, false)), "$12.50");
    Cell plain = money_of("$1");
    EXPECT_EQ(test::mold(*eval_path(&plain, &code, nullptr, &path, nullptr, nullptr, 0, false, false, true, false)), "none");
    Cell three = i(3);
    // An integer path element is invalid, and passing a value to set as the third argument is
    // refused.
    EXPECT_EQ(error_of([&] { eval_path(&money, &three, nullptr, &path, nullptr, nullptr, 0, false, false, true, false); }),
              ErrorId::script_invalid_path);
    EXPECT_EQ(error_of([&] { eval_path(&money, &code, &three, &path, nullptr, nullptr, 0, false, false, true, false); }),
              ErrorId::script_bad_path_set);
    // pick index 1 reads the code, index 0 with a word reads that field, and index 3 is out of
    // range.
    Cell p = money;
    EXPECT_EQ(test::mold(*pick(&p, 1, nullptr)), "USD");
    p = money;
    EXPECT_EQ(test::mold(*pick(&p, 0, &amount)), "$12.50");
    p = money;
    EXPECT_EQ(error_of([&] { pick(&p, 3, nullptr); }), ErrorId::script_out_of_range);
}

TEST_F(MoneyTest, Random) {
    auto random = registry::lookup_unchecked<Action::random>(Type::money);
    // A negative bound with a currency, so both the sign and the currency of each draw can be
    // checked.
    const Cell bound = money_of("-USD$305.25");
    bool below = false;
    for (int k = 0; k < 100; ++k) {
        Cell r = bound;
        // The third argument alternates over the loop so both of its settings are drawn from.
        random(&r, false, k % 2 == 1, false);
        EXPECT_EQ(money::get_currency(&r), money::get_currency(&bound));
        // A negative bound draws toward zero: at or above the bound.
        EXPECT_GE(test::compare(r, bound, CompareOp::greater), 0) << test::mold(r);
        EXPECT_TRUE(money::sign(&r) <= 0);
        below = below || test::compare(r, money_of("-USD$200"), CompareOp::greater) > 0;
    }
    EXPECT_TRUE(below);
    Cell s = bound;
    // With the first flag set the action draws nothing and answers unset.
    EXPECT_TRUE(random(&s, true, false, false)->is(Type::unset));
}

}  // namespace kiv
