// The specs of the actions the library binds, against the datatype
// registry: the interpreter checks an action's first argument against its
// spec before the action dispatches on the argument's datatype, so the spec
// must take every datatype whose row holds a function for the slot, and
// name the argument as the dispatcher's errors do.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "runtime/datatypes/context.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/typeset.h"
#include "runtime/datatypes/word.h"
#include "runtime/evaluator/interpreter-natives.h"
#include "runtime/evaluator/natives/natives.h"
#include "start/boot.h"
#include "tests/unit/eval-support.h"

namespace kiv {

namespace {

class LibrarySpecs : public test::EvalTest {};

// The datatypes a value can have: those of any-type!, but unset!, which no
// argument takes unless its spec names it.
std::set<std::uint32_t> value_types() {
    Cell word;
    word::load("any-type!", &word);
    const Cell any = *context::get(&word);
    std::set<std::uint32_t> ids;
    for (std::uint32_t id = 1; id <= static_cast<std::uint32_t>(registry::top_id()); ++id)
        if (typeset::has(&any, id) && id != static_cast<std::uint32_t>(Type::unset)) ids.insert(id);
    return ids;
}

// The canonical symbol of the first argument word of a spec.
std::uint32_t first_word(const Cell* fn) {
    memory::SeriesBuffer* spec = memory::buffer_of(fn->data2);
    for (const Cell* c = spec->cells(); c < spec->cells_tail(); ++c)
        if (c->is(Type::word) || c->is(Type::lit_word) || c->is(Type::get_word)) return symbol::resolve(c->data2);
    return 0;
}

TEST_F(LibrarySpecs, FirstArgumentOfEveryActionTakesEveryDatatypeThatSupportsIt) {
    const std::set<std::uint32_t> ids = value_types();
    ASSERT_GT(ids.size(), 40u);
    std::set<Action> bound;
    const NodeId global = context::global();
    for (std::int32_t i = 0; i < context::word_count(global); ++i) {
        const Cell fn = *context::slot(global, i);
        if (!fn.is(Type::action)) continue;
        const auto action = static_cast<Action>(fn.data1);
        bound.insert(action);
        // The dispatcher names the first argument in its errors as the
        // interpreter does, by the spec's word.
        Cell word;
        EXPECT_EQ(first_word(&fn), symbol::resolve(word::load(registry::action_first_arg(action), &word)->data2))
            << registry::action_name(action);
        // GC: nothing allocates while the cache's cells are read.
        const Cell* cache = interpreter::internal::argument_cache(&fn);
        ASSERT_GE(cache->data1, 1u) << registry::action_name(action);
        const Cell* first = cache + 1;
        // make and to also take the datatype they name.
        const bool by_name = action == Action::make || action == Action::to;
        std::string missing;
        for (const std::uint32_t id : ids) {
            const bool needed = registry::supports(static_cast<Type>(id), action) ||
                                (by_name && id == static_cast<std::uint32_t>(Type::datatype));
            if (needed && !typeset::has(first, id)) missing += std::string(" ") + registry::entry(id).name;
        }
        EXPECT_EQ(missing, "") << registry::action_name(action) << " refuses datatypes it supports";
    }
    // Every slot has its word but eval-path, set-path and compare, which the
    // interpreter reaches without one.
    EXPECT_EQ(bound.size(), static_cast<std::size_t>(action_count - 3));
}

// library/natives.kiv binds each native by its slot number (`if: make
// native! [[...] 1]`): each line's word is the one the natives table names
// for that slot, and every slot is bound once.
TEST(LibraryNatives, EachWordNamesItsSlot) {
    const char* text = boot::source_text("library/natives.kiv");
    ASSERT_NE(text, nullptr);
    const std::regex row(R"(^([^\s:]+): make native! \[.*\] (\d+)\]$)");
    std::set<std::int32_t> slots;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, row)) continue;
        const std::int32_t slot = std::stoi(m[2]);
        EXPECT_EQ(m[1].str(), natives::name(slot)) << "slot " << slot;
        EXPECT_TRUE(slots.insert(slot).second) << "slot " << slot << " bound twice";
    }
    EXPECT_EQ(slots.size(), static_cast<std::size_t>(natives::count));
}

}  // namespace

}  // namespace kiv
