// map!: the entry points extend and foreach_next that natives call, and
// a table grown by many keys. What maps do in the language is in
// datatypes/map.txt.
#include <gtest/gtest.h>

#include <string>

#include "runtime/datatypes/float.h"
#include "runtime/datatypes/hashtable.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/map.h"
#include "tests/unit/block-support.h"
#include "tests/unit/text-values.h"

namespace kiv {

namespace {

using test::error_of;
using test::load;

class MapTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::start_runtime();
        series::init();
        block::init();
        string::init();
        integer::init();
        float_::init();
        char_::init();
        paren::init();
        issue::init();
        map::init();
    }
    void TearDown() override { collector::set_active(false); }
};

Cell make_map(Cell spec) {
    Cell proto;
    return *registry::lookup_unchecked<Action::make>(Type::map)(&proto, &spec, Type::map);
}

Cell map_of(const char* source) { return make_map(load(source)); }

Cell w(const char* text, Type kind = Type::word) { return test::word_of(text, kind); }

void path_set(Cell& m, Cell key, Cell value) {
    Cell path = none::value;
    registry::lookup_unchecked<Action::eval_path>(Type::map)(&m, &key, &value, &path, nullptr, nullptr, 0, false,
                                                   false, true, false);
}

Cell select(Cell m, Cell key, bool case_ = false) {
    return *registry::lookup_unchecked<Action::select>(Type::map)(&m, &key, nullptr, false, case_, false, false, nullptr,
                                                        nullptr, false, false);
}

void remove_key(Cell& m, Cell key) { registry::lookup_unchecked<Action::remove>(Type::map)(&m, nullptr, &key); }

std::string mold(Cell m, bool only = false, bool flat = false, int indent = 0) {
    return test::mold_with(m, only, flat, indent);
}

int length(Cell m) { return registry::lookup_unchecked<Action::length_q>(Type::map)(&m); }

}  // namespace

TEST_F(MapTest, ExtendAndForeach) {
    Cell m = map_of("a 1 b 2");
    remove_key(m, w("b"));
    const Cell pairs = load("b 20 c 30 A 10");
    map::extend(&m, &pairs, false);
    EXPECT_EQ(mold(m, false, true), "#[a: 10 b: 20 c: 30]");
    const Cell odd = load("d");
    EXPECT_EQ(error_of([&] { map::extend(&m, &odd, false); }), ErrorId::script_invalid_arg);

    remove_key(m, w("a"));
    Cell words = load("k v extra");
    Cell cursor = m;
    std::string seen;
    while (map::foreach_next(&words, &cursor)) {
        const Cell* k = block::ks_head(&words);
        seen += test::mold(*word::get_any(k)) + "=" + test::mold(*word::get_any(k + 1)) + ";" +
                test::mold(*word::get_any(k + 2)) + " ";
    }
    EXPECT_EQ(seen, "b=20;none c=30;none ");
    Cell bad = load("k 1");
    cursor = m;
    EXPECT_EQ(error_of([&] { map::foreach_next(&bad, &cursor); }), ErrorId::script_invalid_arg);
}

TEST_F(MapTest, ManyKeysGrowTheTable) {
    Cell m = make_map(test::integer(0));
    for (int i = 0; i < 1000; ++i) {
        path_set(m, test::string_of(("key" + std::to_string(i)).c_str()), test::integer(i));
    }
    for (int i = 0; i < 1000; i += 2) remove_key(m, test::string_of(("key" + std::to_string(i)).c_str()));
    EXPECT_EQ(length(m), 500);
    // A copy made before more growth answers as its original did.
    const Cell copy = make_map(m);
    for (int i = 1000; i < 3000; ++i) {
        path_set(m, test::string_of(("key" + std::to_string(i)).c_str()), test::integer(i));
    }
    EXPECT_EQ(length(m), 2500);
    EXPECT_EQ(length(copy), 500);
    for (const Cell& map : {m, copy}) {
        for (int i = 0; i < 1000; ++i) {
            const Cell v = select(map, test::string_of(("KEY" + std::to_string(i)).c_str()));
            if (i % 2) {
                EXPECT_EQ(test::mold(v), std::to_string(i));
            } else {
                EXPECT_TRUE(v.is(Type::none)) << i;
            }
        }
    }
    EXPECT_TRUE(select(copy, test::string_of("key2000")).is(Type::none));
    EXPECT_EQ(test::mold(select(m, test::string_of("key2999"))), "2999");
}

// Keys that differ only in case, stored case-sensitively as a map literal,
// JSON and put/case store them, cost a few probes each however many there
// are: each stays an entry of its own, a lookup with /case finds it and one
// that folds case the earliest live one (or the earliest when none lives).
TEST_F(MapTest, ManyCaseVariantsOfAKeyCostAFewProbesEach) {
    constexpr int n = 2048;
    const std::string base = "keyabcdefghijk";
    for (const Type kind : {Type::string, Type::set_word}) {
        SCOPED_TRACE(static_cast<int>(kind));
        // GC: the keys live in a block, a value of `keys` read afresh.
        Cell keys;
        block::make_at(&keys, 2 * n);
        for (int i = 0; i < n; ++i) {
            const std::string text = test::case_variant(base, static_cast<std::uint32_t>(i));
            Cell key = kind == Type::string ? test::string_of(text.c_str()) : w(text.c_str(), kind);
            Cell value = test::integer(i);
            block::ks_append(&keys, &key);
            block::ks_append(&keys, &value);
        }
        auto key = [&](int i) { return block::buffer(&keys)->cells()[2 * i]; };
        auto value_of = [](Cell v) { return v.is(Type::integer) ? static_cast<int>(v.data2) : -1; };
        Cell loaded;
        const double made = test::probes_per_key(n, [&] { map::make_at(&loaded, &keys, n, true); });
        EXPECT_EQ(length(loaded), n);
        Cell m = make_map(test::integer(0));
        const double put = test::probes_per_key(n, [&] {
            for (int i = 0; i < n; ++i) {
                const Cell v = test::integer(i);
                map::put(&m, &block::buffer(&keys)->cells()[2 * i], &v, true);
            }
        });
        EXPECT_EQ(length(m), n);
        const double selected = test::probes_per_key(n, [&] {
            for (int i = 0; i < n; ++i) {
                ASSERT_EQ(value_of(select(m, key(i), true)), i);
                ASSERT_EQ(value_of(select(loaded, key(i), true)), i);
            }
        });
        // Maps of the same keys compare entry by entry.
        const double compared = test::probes_per_key(n, [&] {
            EXPECT_EQ(test::compare(loaded, m, CompareOp::equal), 0);
            EXPECT_EQ(test::compare(loaded, m, CompareOp::strict_equal), 0);
        });
        // Removed in order, then one put again: a lookup folding case
        // answers the earliest live variant, whichever it names.
        const double removed = test::probes_per_key(n, [&] {
            for (int i = 0; i + 1 < n; ++i) {
                remove_key(m, key(i));
                ASSERT_EQ(value_of(select(m, key(n - 1 - i))), i + 1);
            }
        });
        EXPECT_LT(made, 8);
        EXPECT_LT(put, 8);
        EXPECT_LT(selected, 8);
        EXPECT_LT(compared, 8);
        EXPECT_LT(removed, 8);
        path_set(m, key(5), test::integer(-5));
        EXPECT_EQ(select(m, key(0)).data2, static_cast<std::uint32_t>(-5));
        EXPECT_TRUE(select(m, key(4), true).is(Type::none));
        remove_key(m, key(5));
        remove_key(m, key(n - 1));
        EXPECT_TRUE(select(m, key(3)).is(Type::none));
        EXPECT_EQ(length(m), 0);
    }
}

}  // namespace kiv
