// tag!, email! and ref!: their text forms within the budget a mold or form
// is given. What they do in the language is in datatypes/text-values.txt.
#include <gtest/gtest.h>

#include "tests/unit/scalar-support.h"

namespace kiv {

using namespace test;

namespace {

class TextValues : public ScalarTest {};

TEST_F(TextValues, MoldsWithTheirDelimiters) {
    struct Case {
        Cell value;
        int part;
        const char* mold;
        int left;
    } cases[] = {
        {text_of("a href", Type::tag), 20, "<a href>", 12},
        {text_of("r", Type::ref), 20, "@r", 18},
        {text_of("u@h.com", Type::email), 20, "u@h.com", 13},
        {text_of("", Type::tag), 0, "<>", -2},
    };
    for (Case& c : cases) {
        Cell out;
        string::make_at(&out, 16);
        EXPECT_EQ(registry::find<Action::mold>(&c.value)(&c.value, &out, false, false, false, nullptr, c.part, 0),
                  c.left);
        EXPECT_EQ(string::to_utf8(&out), c.mold);
    }
    EXPECT_EQ(form(text_of("b", Type::tag)), "<b>");
    // With a /part limit the tag's text is cut to the budget.
    Cell out;
    string::make_at(&out, 16);
    Cell tag = text_of("abcdef", Type::tag);
    Cell limit = i(4);
    registry::find<Action::form>(&tag)(&tag, &out, &limit, 4);
    EXPECT_EQ(string::to_utf8(&out), "<abc>");
}

}  // namespace
}  // namespace kiv
