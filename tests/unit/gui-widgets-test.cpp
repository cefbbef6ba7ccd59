// The terminal backend's widget records: the widget table's ids, the field's
// editing, check, radio and text-list handling, the group-box border, and
// the face lifecycle (windows, focus, update bits, destruction).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/handle.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/string-storage.h"
#include "runtime/datatypes/word.h"
#include "tests/unit/eval-support.h"
#include "view/backends/terminal/cells.h"
#include "view/backends/terminal/lifecycle.h"
#include "view/backends/terminal/screen.h"
#include "view/backends/terminal/timers.h"
#include "view/backends/terminal/widgets.h"

namespace kiv {
namespace {

using gui::Widget;

// One runtime for the whole suite: starting it is the slow part (seconds
// under KIV_GC_STRESS=1).
class GuiWidgets : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        test::start_evaluator();
        ASSERT_EQ(test::eval("system/view/platform/init none"), "none");
    }
    static void TearDownTestSuite() {
        collector::set_active(false);
        error::forget();
        stack::forget();
    }
    void TearDown() override {
        // Each test leaves no window behind.
        while (gui::state.windows.count > 0) gui::destroy_window_tree(gui::state.windows[0]->widget);
        gui::reset_session();
        gui::clear_timers();
    }

    // The face the Kiv expression makes (kept in the global word `name`).
    static Cell face(const std::string& name, const std::string& spec) {
        EXPECT_EQ(test::eval(name + ": make face! [" + spec + "] none"), "none");
        return global(name);
    }
    static Cell global(const std::string& name) {
        Cell word;
        word::load(name.c_str(), &word);
        return *word::get(&word);
    }
    // Realises the face under the parent record as `show` would: the
    // record, then the face's state block.
    static Widget* make(const std::string& name, Widget* parent) {
        Cell f = global(name);
        Widget* w = gui::OS_make_view(&f, parent);
        EXPECT_NE(w, nullptr);
        EXPECT_EQ(test::eval("set-quiet in " + name + " 'state reduce [null-handle 0 none false] none"), "none");
        Cell again = global(name);
        Cell* st = gui::face_value_mut(&again, gui::face_field::state);
        Cell* handle = block::ks_abs_at(st, static_cast<std::int32_t>(st->data1));
        handle->data1 = static_cast<std::uint32_t>(handle::Class::window);
        handle->data2 = w->id;
        return w;
    }
    static std::string text_of(const std::string& name) { return test::eval(name + "/text"); }
    // The record of the face held by the global word.
    static Widget* widget_of(const std::string& name) {
        const Cell f = global(name);
        return gui::face_handle_q(&f);
    }
    static void key(Widget* w, std::int32_t code) {
        gui::EventRecord ev{w, 0, 0, code, 0};
        w->event(gui::event_type::key, &ev);
    }
    static void click(Widget* w, float x, float y) {
        gui::EventRecord ev{w, x, y, 0, 0};
        w->event(gui::event_type::click, &ev);
    }
    Widget* window(const std::string& size = "30x10") {
        face("win", "type: 'window offset: 10x5 size: " + size);
        return make("win", nullptr);
    }
};

TEST_F(GuiWidgets, TableIdsStopResolvingOnceFreed) {
    Widget* a = gui::make_widget(nullptr);
    const gui::WidgetId id = a->id;
    EXPECT_EQ(gui::widget_at(id), a);
    gui::state.focused = gui::state.hovered = gui::state.capture = a;
    gui::state.pressed.push(a);
    gui::free_widget(a);
    EXPECT_EQ(gui::widget_at(id), nullptr);
    EXPECT_EQ(gui::state.focused, nullptr);
    EXPECT_EQ(gui::state.hovered, nullptr);
    EXPECT_EQ(gui::state.capture, nullptr);
    EXPECT_EQ(gui::state.pressed.count, 0u);
    // The slot is reused under a new generation: the old id stays dead.
    Widget* b = gui::make_widget(nullptr);
    EXPECT_NE(b->id, id);
    EXPECT_EQ(gui::widget_at(id), nullptr);
    EXPECT_EQ(gui::widget_at(b->id), b);
    EXPECT_EQ(gui::widget_at(0), nullptr);
    gui::free_widget(b);
}

TEST_F(GuiWidgets, WindowStartsAtTheOriginAndTakesTheFirstFocusable) {
    Widget* win = window();
    EXPECT_EQ(test::eval("win/offset"), "0x0");
    ASSERT_NE(win->window, nullptr);
    EXPECT_EQ(gui::state.last_window, win);
    face("t", "type: 'text offset: 1x1 size: 5x1 text: \"hi\"");
    face("b", "type: 'button offset: 2x8 size: 40x1 flags: 'focusable");
    face("b2", "type: 'button offset: 2x3 size: 4x1 flags: 'focusable");
    Widget* t = make("t", win);
    Widget* b = make("b", win);
    Widget* b2 = make("b2", win);
    EXPECT_EQ(test::eval("b/offset"), "(2, 8)");
    EXPECT_EQ(win->window->focus, b);
    EXPECT_TRUE(gui::has_focus_q(b));
    EXPECT_FALSE(gui::has_focus_q(b2));
    // The record's box covers the window and everything made under it.
    EXPECT_EQ(win->window->max_x, 42.0f);
    EXPECT_EQ(win->window->max_y, 10.0f);
    EXPECT_EQ(test::eval("set-quiet in win 'pane reduce [t b b2] none"), "none");
    EXPECT_EQ(gui::child_at(win, 2.5f, 8.0f), b);
    EXPECT_EQ(gui::child_at(win, 2.5f, 7.9f), nullptr);
    EXPECT_EQ(gui::child_at(win, 1.0f, 1.0f), t);
    t->flags |= gui::widget_flag::hidden;
    EXPECT_EQ(gui::child_at(win, 1.0f, 1.0f), nullptr);
}

// A face shown late in a window below (a modal window opened by an actor
// disables the windows below and so shows their remaining faces) leaves the
// focus of the new window to that window's own faces: a disabled one taking
// it would swallow the keys meant for the new window.
TEST_F(GuiWidgets, AFaceTakesTheFocusOfItsOwnWindowOnly) {
    Widget* first = window();
    face("win2", "type: 'window size: 20x5");
    Widget* second = make("win2", nullptr);
    ASSERT_EQ(gui::state.last_window, second);
    face("late", "type: 'button offset: 1x1 size: 4x1 flags: 'focusable");
    Widget* late = make("late", first);
    EXPECT_EQ(second->window->focus, nullptr);
    EXPECT_FALSE(gui::has_focus_q(late));
    face("ok", "type: 'button offset: 1x1 size: 4x1 flags: 'focusable");
    Widget* ok = make("ok", second);
    EXPECT_EQ(second->window->focus, ok);
    EXPECT_TRUE(gui::has_focus_q(ok));
}

TEST_F(GuiWidgets, DestroyingAWindowFreesItsTreeAndActivatesThePrevious) {
    Widget* first = window();
    gui::activate_window(first->window);
    face("win2", "type: 'window size: 20x5 pane: reduce [make face! [type: 'text size: 3x1] make face! [type: 'base size: 3x1]]");
    Widget* second = make("win2", nullptr);
    for (int i = 1; i <= 2; ++i) {
        const std::string child = "c" + std::to_string(i);
        EXPECT_EQ(test::eval(child + ": win2/pane/" + std::to_string(i) + " none"), "none");
        Widget* c = make(child, second);
        EXPECT_EQ(c->parent, second);
    }
    gui::activate_window(second->window);
    const std::uint32_t before = gui::widget_count();
    Cell w2 = global("win2");
    gui::OS_destroy_view(&w2, false);
    EXPECT_EQ(gui::widget_count(), before - 3);
    EXPECT_EQ(gui::state.active_window, first->window);
    EXPECT_EQ(test::eval("reduce [win2/state c1/state c2/state]"), "[none none none]");
}

// A native handler that destroys the window `closing_window` when its
// widget takes the focus, as an on-focus actor calling unview would.
gui::WidgetId closing_window = 0;
int closing_on_focus(int type, gui::EventRecord*) {
    if (type == gui::event_type::focus) gui::destroy_window_tree(gui::widget_at(closing_window));
    return 0;
}

TEST_F(GuiWidgets, AWindowClosedByTheFocusItsActivationGives) {
    Widget* first = window();
    face("win2", "type: 'window size: 20x5");
    Widget* second = make("win2", nullptr);
    face("b", "type: 'button offset: 1x1 size: 4x1 flags: 'focusable");
    Widget* b = make("b", second);
    ASSERT_EQ(second->window->focus, b);
    gui::activate_window(first->window);
    closing_window = second->id;
    b->event = closing_on_focus;
    gui::activate_window(second->window);
    EXPECT_EQ(gui::widget_at(closing_window), nullptr);
    EXPECT_EQ(gui::state.active_window, first->window);
    EXPECT_EQ(gui::state.windows.count, 1u);
}

TEST_F(GuiWidgets, FieldEditing) {
    Widget* win = window();
    struct Case {
        const char* text;
        std::vector<std::int32_t> keys;
        const char* result;
        int index, column;
    };
    const Case cases[] = {
        {"ab", {'c'}, "\"abc\"", 3, 3},
        {"ab", {gui::key_code::left, 'x'}, "\"axb\"", 2, 2},
        {"ab", {2, 2, 2, 127}, "\"ab\"", 0, 0},  // Backspace at the start does nothing
        {"ab", {gui::key_code::left, 8}, "\"b\"", 0, 0},
        {"abcde", {'f'}, "\"abcde\"", 5, 5},      // a full field takes nothing more
        {"abcd", {0x4E2D}, "\"abcd\"", 4, 4},    // a wide character needs two free cells
        {"ab", {0x4E2D}, "\"ab中\"", 3, 4},
        {"ab", {9, 13, 10, 1}, "\"ab\"", 2, 2},  // Tab and Enter pass, controls do nothing
        {"ab", {gui::key_code::right, 6}, "\"ab\"", 2, 2},
    };
    for (const Case& k : cases) {
        face("f", std::string("type: 'field offset: 1x1 size: 5x1 text: \"") + k.text + "\"");
        Widget* f = make("f", win);
        for (std::int32_t code : k.keys) key(f, code);
        EXPECT_EQ(text_of("f"), k.result) << k.text;
        EXPECT_EQ(f->caret.index, k.index) << k.text;
        EXPECT_EQ(f->caret.column, k.column) << k.text;
    }
    // A key that changed the text tells the engine, so the face's data
    // follows its text; one that did not sends nothing.
    face("f", "type: 'field offset: 1x1 size: 8x1 text: \"1\" actors: object [on-change: func [face event] [changes: changes + 1]]");
    EXPECT_EQ(test::eval("changes: 0"), "0");
    Widget* g = make("f", win);
    key(g, '2');
    key(g, gui::key_code::left);
    EXPECT_EQ(test::eval("reduce [changes f/data]"), "[1 12]");
    // An actor that shortens the text leaves the caret past its end: the
    // next keys work on the text as it is now, and read nothing beyond it.
    face("f", "type: 'field offset: 1x1 size: 40x1 text: \"abcdefghijklmnopqrstuvwxyz0123456789\"");
    Widget* cut = make("f", win);
    EXPECT_EQ(cut->caret.index, 36);
    EXPECT_EQ(test::eval("f/text: copy \"a\" none"), "none");
    key(cut, gui::key_code::left);
    EXPECT_EQ(cut->caret.index, 0);
    EXPECT_EQ(cut->caret.column, 0);
    key(cut, 0x4E2D);
    key(cut, gui::key_code::right);
    key(cut, 127);
    EXPECT_EQ(text_of("f"), "\"中\"");
    EXPECT_EQ(cut->caret.index, 1);
    EXPECT_EQ(cut->caret.column, 2);
    // Text that code puts in place of the field's takes the caret to the end
    // of what fits, as making does; changing the same string in place, or
    // setting it again, leaves the caret where it is, inside the text.
    face("f", "type: 'field offset: 1x1 size: 12x1 text: \"\"");
    Widget* set = make("f", win);
    EXPECT_EQ(test::eval("f/text: copy \"555-0102\" none"), "none");
    for (std::int32_t c : {'9', '9'}) key(set, c);
    EXPECT_EQ(text_of("f"), "\"555-010299\"");
    EXPECT_EQ(test::eval("f/text: copy \"0123456789abc\" none"), "none");
    key(set, gui::key_code::left);
    EXPECT_EQ(set->caret.index, 11);
    for (std::int32_t c : {2, 2, 2}) key(set, c);
    EXPECT_EQ(test::eval("f/text: uppercase f/text remove/part skip tail f/text -2 2 none"), "none");
    key(set, 'x');
    EXPECT_EQ(text_of("f"), "\"01234567x89A\"");
    EXPECT_EQ(test::eval("clear skip f/text 2 none"), "none");
    key(set, 'y');
    EXPECT_EQ(text_of("f"), "\"01y\"");
    EXPECT_EQ(set->caret.index, 3);
    // A field without a string gets one; a click moves the caret.
    face("f", "type: 'field offset: 1x1 size: 8x1 text: none");
    Widget* f = make("f", win);
    for (std::int32_t c : {'a', 'b', 'c', 'd'}) key(f, c);
    EXPECT_EQ(text_of("f"), "\"abcd\"");
    click(f, 2.4f, 0);
    EXPECT_EQ(f->caret.index, 2);
    key(f, 'X');
    EXPECT_EQ(text_of("f"), "\"abXcd\"");
}

TEST_F(GuiWidgets, CheckAndRadioData) {
    Widget* win = window();
    struct Case {
        const char* type;
        const char* data;
        const char* after;
    };
    const Case cases[] = {
        {"check", "none", "true"}, {"check", "true", "false"}, {"check", "false", "true"},
        {"check", "5", "false"},   {"radio", "true", "true"},  {"radio", "none", "true"},
    };
    for (const Case& k : cases) {
        face("c", std::string("type: '") + k.type + " size: 5x1 text: \"x\" data: " + k.data);
        Widget* c = make("c", win);
        key(c, 32);
        EXPECT_EQ(test::eval("c/data"), k.after) << k.type << " " << k.data;
    }
    // The drawn mark is there from the start, and follows the data.
    face("c", "type: 'check size: 5x1 text: \"yes\" data: none");
    Widget* c = make("c", win);
    EXPECT_EQ(string::to_utf8(&c->ui), "\u2610 yes");
    click(c, 0, 0);
    EXPECT_EQ(string::to_utf8(&c->ui), "\U0001F795 yes");
    EXPECT_EQ(test::eval("c/data"), "true");
    key(c, 'x');  // only Space toggles
    EXPECT_EQ(test::eval("c/data"), "true");
}

TEST_F(GuiWidgets, TextListNavigation) {
    Widget* win = window();
    face("l", "type: 'text-list size: 10x2 data: [\"a\" \"b\" \"c\" \"d\"] selected: 1 actors: object ["
              "on-select: func [face event] [append seen reduce ['select event/picked]] "
              "on-change: func [face event] [append seen reduce ['change event/picked]]]");
    EXPECT_EQ(test::eval("seen: copy [] none"), "none");
    Widget* l = make("l", win);
    key(l, gui::key_code::up);  // at the first entry
    EXPECT_EQ(test::eval("l/selected"), "1");
    key(l, gui::key_code::down);
    key(l, gui::key_code::down);
    EXPECT_EQ(test::eval("l/selected"), "3");
    EXPECT_EQ(l->head, 1);  // scrolled by one line
    EXPECT_EQ(test::eval("seen"), "[select 2 change 2 select 3 change 3]");
    key(l, gui::key_code::down);
    key(l, gui::key_code::down);  // at the last entry
    EXPECT_EQ(test::eval("l/selected"), "4");
    EXPECT_EQ(l->head, 2);
    key(l, gui::key_code::up);
    key(l, gui::key_code::up);
    EXPECT_EQ(test::eval("l/selected"), "2");
    EXPECT_EQ(l->head, 1);
    click(l, 0, 0.7f);
    EXPECT_EQ(test::eval("l/selected"), "2");
    click(l, 0, 1.0f);
    EXPECT_EQ(test::eval("l/selected"), "3");
    l->head = 3;
    click(l, 0, 1.0f);  // below the last entry: nothing
    EXPECT_EQ(test::eval("l/selected"), "3");
}

// A focused list clamps its selection and reverses the selected line; an
// unfocused one reverses none.
TEST_F(GuiWidgets, TextListTextFollowsTheFocus) {
    Widget* win = window();
    face("l", "type: 'text-list size: 10x3 data: [\"a\" \"b\" \"c\"] selected: 5");
    Widget* l = make("l", win);
    EXPECT_EQ(text_of("l"), "{a^/b^/c^/}");
    gui::set_focus(l, win->window);
    l->update(l);
    EXPECT_EQ(test::eval("l/selected"), "3");
    EXPECT_EQ(text_of("l"), "{a^/b^/^[[7mc^/^[[27m}");
    // Losing the focus redraws it without the highlight.
    gui::set_focus(win, win->window);
    EXPECT_EQ(text_of("l"), "{a^/b^/c^/}");
}

TEST_F(GuiWidgets, UpdateViewAppliesTheChangeBits) {
    Widget* win = window();
    face("p", "type: 'base offset: 2x1 size: 4x2");
    Widget* p = make("p", win);
    EXPECT_EQ(test::eval("set-quiet in p 'offset 5x3 set-quiet in p 'visible? false "
                         "p/state/2: 2 + 512 + 4 set-quiet in p 'size 7x1 none"),
              "none");
    Cell f = global("p");
    gui::OS_update_view(&f);
    EXPECT_EQ(p->x1, 5.0f);
    EXPECT_EQ(p->y1, 3.0f);
    EXPECT_EQ(p->x2, 12.0f);
    EXPECT_EQ(p->y2, 4.0f);
    EXPECT_TRUE(p->flags & gui::widget_flag::hidden);
    EXPECT_EQ(test::eval("p/state/2"), "0");
    // Selecting a face in the window gives it the focus, unless the face
    // is not drawn.
    Cell w = global("win");
    Widget* before = gui::state.focused;
    EXPECT_EQ(test::eval("set-quiet in win 'selected p win/state/2: 1024 none"), "none");
    gui::OS_update_view(&w);
    EXPECT_EQ(gui::state.focused, before);
    p->flags &= ~gui::widget_flag::hidden;
    EXPECT_EQ(test::eval("win/state/2: 1024 none"), "none");
    gui::OS_update_view(&w);
    EXPECT_EQ(gui::state.focused, p);
}

// A face hidden or disabled gives up the focus it holds, itself or in its
// pane, to the face Tab reaches from it; with none left, to the window. So
// does one changed while another window was shown, once its own is back.
TEST_F(GuiWidgets, FocusLeavesFacesHiddenOrDisabled) {
    struct Case {
        const char* focus;   // the face focused first
        const char* change;  // Kiv code: set-quiet the facets, then the names of the changed faces
        const char* after;   // the face that has the focus then, "win" for the window
    };
    const Case cases[] = {
        {"a", "set-quiet in p 'visible? false [p]", "b"},
        {"a", "set-quiet in p 'enabled? false [p]", "b"},
        {"b", "set-quiet in b 'enabled? false [b]", "c"},
        {"c", "set-quiet in c 'visible? false [c]", "a"},
        {"b", "set-quiet in c 'visible? false [c]", "b"},
        {"c", "set-quiet in p 'visible? false set-quiet in b 'visible? false set-quiet in c 'visible? false [p b c]",
         "win"},
    };
    for (const Case& k : cases) {
        Widget* win = window();
        face("p", "type: 'panel offset: 1x1 size: 10x1");
        face("a", "type: 'field offset: 0x0 size: 5x1 flags: 'focusable");
        face("b", "type: 'button offset: 1x3 size: 4x1 flags: 'focusable");
        face("c", "type: 'button offset: 1x5 size: 4x1 flags: 'focusable");
        EXPECT_EQ(test::eval("set-quiet in win 'pane reduce [p b c] set-quiet in p 'pane reduce [a] "
                             "p/parent: b/parent: c/parent: win a/parent: p none"),
                  "none");
        Widget* p = make("p", win);
        make("a", p);
        make("b", win);
        make("c", win);
        gui::set_focus(widget_of(k.focus), win->window);
        const std::string changed = test::eval(k.change);
        for (const char* name : {"p", "b", "c"}) {
            if (changed.find(name) == std::string::npos) continue;
            EXPECT_EQ(test::eval(std::string(name) + "/state/2: 256 + 512 none"), "none");
            Cell f = global(name);
            gui::OS_update_view(&f);
        }
        EXPECT_EQ(gui::state.focused, widget_of(k.after)) << k.change;
        gui::destroy_window_tree(win);
    }
    // Changed while another window is shown: its focus is left alone until
    // its window comes back.
    Widget* win = window();
    face("b", "type: 'button offset: 1x3 size: 4x1 flags: 'focusable");
    face("c", "type: 'button offset: 1x5 size: 4x1 flags: 'focusable");
    EXPECT_EQ(test::eval("set-quiet in win 'pane reduce [b c] b/parent: c/parent: win none"), "none");
    make("b", win);
    Widget* c = make("c", win);
    gui::set_focus(c, win->window);
    gui::activate_window(win->window);
    face("win2", "type: 'window size: 10x3");
    Widget* win2 = make("win2", nullptr);
    face("d", "type: 'button offset: 1x1 size: 4x1 flags: 'focusable");
    Widget* d = make("d", win2);
    gui::activate_window(win2->window);
    ASSERT_EQ(gui::state.focused, d);
    EXPECT_EQ(test::eval("set-quiet in c 'enabled? false c/state/2: 256 none"), "none");
    Cell cf = global("c");
    gui::OS_update_view(&cf);
    EXPECT_EQ(gui::state.focused, d);
    gui::destroy_window_tree(win2);
    EXPECT_EQ(gui::state.focused, widget_of("b"));
}

TEST_F(GuiWidgets, TextListDataRemovalKeepsTheViewInRange) {
    Widget* win = window();
    face("l", "type: 'text-list size: 10x2 data: [1 2 3 4 5 6 7 8] selected: 8");
    Widget* l = make("l", win);
    l->head = 5;
    Cell f = global("l");
    Cell word, action, data;
    word::load("data", &word);
    word::load("remove", &action);
    data = *gui::face_value(&f, gui::face_field::data);
    gui::OS_update_facet(&f, &word, &data, &action, nullptr, 0, 2);
    // The selection, lowered to 6, is then scrolled onto the shown rows.
    EXPECT_EQ(l->head, 4);
    EXPECT_EQ(test::eval("l/selected"), "6");
    // With no selection the first shown row is the change's index.
    EXPECT_EQ(test::eval("set-quiet in l 'selected none"), "none");
    l->head = 5;
    gui::OS_update_facet(&f, &word, &data, &action, nullptr, 0, 2);
    EXPECT_EQ(l->head, 0);
}

// Whatever changes a shown list's data, size or selection (keys or code),
// its selection stays within the data and on a shown row, the first shown
// row no further than the last screenful, and only the shown rows are
// built.
TEST_F(GuiWidgets, TextListKeepsItsSelectionShown) {
    Widget* win = window();
    face("l", "type: 'text-list size: 10x10 data: collect [repeat i 100 [keep form i]]");
    Widget* l = make("l", win);
    gui::set_focus(l, win->window);
    for (int i = 0; i < 30; ++i) key(l, gui::key_code::down);
    ASSERT_EQ(test::eval("l/selected"), "31");
    ASSERT_EQ(l->head, 21);
    struct Case {
        const char* change;
        const char* selected;
        std::int32_t head;
        const char* text;
    };
    const Case cases[] = {
        {"l/data: copy [\"a\" \"b\" \"c\"]", "3", 0, "{a^/b^/^[[7mc^/^[[27m}"},
        {"l/data: copy []", "none", 0, "\"\""},
        {"l/data: collect [repeat i 10000 [keep form i]]", "1", 0, ""},
        {"l/selected: 10000", "10000", 9990, ""},
        {"l/selected: 5", "5", 4, ""},
        {"l/selected: 500", "500", 490, ""},
        {"l/size: 10x4", "500", 496, "{497^/498^/499^/^[[7m500^/^[[27m}"},
        {"l/selected: 0", "1", 0, "{^[[7m1^/^[[27m2^/3^/4^/}"},
        {"l/data: copy/part l/data 2", "1", 0, "\"^[[7m1^/^[[27m2^/\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(test::eval(std::string(c.change) + " none"), "none") << c.change;
        gui::refresh_stale();
        EXPECT_EQ(test::eval("l/selected"), c.selected) << c.change;
        EXPECT_EQ(l->head, c.head) << c.change;
        if (*c.text) {
            EXPECT_EQ(text_of("l"), c.text) << c.change;
        }
    }
    // Keys go on from where code left the list.
    EXPECT_EQ(test::eval("l/data: collect [repeat i 10000 [keep form i]] l/size: 10x10 l/selected: 10000 none"),
              "none");
    key(l, gui::key_code::up);
    EXPECT_EQ(test::eval("l/selected"), "9999");
    EXPECT_EQ(l->head, 9990);
    // Ten rows shown, ten built: each followed by a line feed.
    EXPECT_EQ(test::eval("length? split l/text lf"), "11");
}

// Changes of a shown list's data reach the screen once they are made: the
// engine announces a removal before it happens, and the list is rebuilt
// before the next frame. A change through a position inside the data
// measures the selection against the whole data.
TEST_F(GuiWidgets, ListsShowTheirDataAfterAChange) {
    Widget* win = window();
    face("l", "type: 'text-list size: 10x4 data: [\"one\" \"two\" \"three\"] selected: 3");
    Widget* l = make("l", win);
    gui::set_focus(l, win->window);
    EXPECT_EQ(test::eval("modify l/data 'owned reduce [l 'data] none"), "none");
    struct Case {
        const char* change;
        const char* selected;
        const char* text;
    };
    // Each change made through the engine, then the refresh before a frame.
    auto check = [](const char* name, const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            EXPECT_EQ(test::eval(std::string(c.change) + " none"), "none") << c.change;
            gui::refresh_stale();
            EXPECT_EQ(test::eval(std::string(name) + "/selected"), c.selected) << c.change;
            EXPECT_EQ(text_of(name), c.text) << c.change;
        }
    };
    check("l", {
        {"remove at l/data 3", "2", "\"one^/^[[7mtwo^/^[[27m\""},
        {"take l/data", "1", "\"^[[7mtwo^/^[[27m\""},
        {"append l/data \"four\"", "1", "\"^[[7mtwo^/^[[27mfour^/\""},
        {"clear l/data", "none", "\"\""},
    });
    // A drop-list shows the entry at its selection.
    face("d", "type: 'drop-list size: 10x1 data: [\"a\" \"b\" \"c\"] selected: 2 text: \"b\"");
    make("d", win);
    EXPECT_EQ(test::eval("modify d/data 'owned reduce [d 'data] none"), "none");
    check("d", {
        {"change d/data/2 \"B\"", "2", "\"B\""},
        {"remove d/data", "2", "\"c\""},
        {"clear d/data", "2", "none"},
    });
}

TEST_F(GuiWidgets, RatesStartAndStopTimers) {
    Widget* win = window();
    face("t", "type: 'base size: 1x1 rate: 4");
    Widget* t = make("t", win);
    EXPECT_EQ(gui::timer_count(), 1u);
    EXPECT_EQ(test::eval("set-quiet in t 'rate none t/state/2: 65536 none"), "none");
    Cell f = global("t");
    gui::OS_update_view(&f);
    EXPECT_EQ(gui::timer_count(), 0u);
    (void)t;
    face("bad", "type: 'base size: 1x1 rate: 0:0:0");
    const std::uint32_t before = gui::widget_count();
    EXPECT_EQ(test::eval("bad/state: none system/view/platform/make-view bad null-handle"),
              "error: invalid-facet-type");
    EXPECT_EQ(gui::widget_count(), before);
}

// Image cells: two pixel rows per cell, the upper one the background of a
// lower half block; a transparent upper pixel leaves a blank cell.
TEST_F(GuiWidgets, ImageCells) {
    Widget* win = window();
    EXPECT_EQ(test::eval("i: make image! 2x4  i/1: 255.0.0  i/3: 0.0.255.255  i/5: 0.0.0.255  none"), "none");
    face("im", "type: 'base size: 2x2 image: i");
    const int saved = gui::state.color_mode;
    gui::state.color_mode = 2;
    Widget* w = make("im", win);
    gui::state.color_mode = saved;
    ASSERT_NE(w->image, nullptr);
    ASSERT_EQ(w->image->count, 4u);
    const auto xterm = [](std::uint32_t i) { return gui::make_color(gui::color_kind::xterm, i); };
    const gui::CanvasCell& red = w->image->items[0];
    EXPECT_EQ(red.ch, 0x2584u);
    EXPECT_EQ(red.back, xterm(196));
    EXPECT_EQ(red.fore, 0u);  // the transparent pixel below
    EXPECT_EQ(w->image->items[1].back, xterm(231));
    EXPECT_EQ(w->image->items[2].ch, static_cast<std::uint32_t>(' '));
    EXPECT_EQ(w->image->items[2].back, 0u);
    // Without an image the cells go.
    EXPECT_EQ(test::eval("set-quiet in im 'image none  im/state/2: 16  none"), "none");
    Cell f = global("im");
    gui::OS_update_view(&f);
    EXPECT_EQ(w->image, nullptr);
}

// A field whose text is wider than its box scrolls it sideways: the caret
// stays inside the box and the character under it is shown, whichever key
// moved it, and when code set the text.
TEST_F(GuiWidgets, FieldScrollsItsTextSideways) {
    Widget* win = window("8x1");
    gui::state.canvas = new gui::CanvasCell[8]();
    gui::state.canvas_width = 8;
    gui::state.canvas_height = 1;
    const auto left = gui::key_code::left, right = gui::key_code::right;
    const auto home = gui::key_code::home, end = gui::key_code::end;
    struct Case {
        const char* text;
        std::vector<std::int32_t> keys;
        std::u32string shown;  // the box's five cells, wide characters once
        int caret;             // the caret's cell in the box
    };
    const Case cases[] = {
        {"0123456789", {}, U"12345", 4},  // the caret on the sixth character
        {"0123456789", {right, right, right}, U"45678", 4},
        {"0123456789", {end}, U"6789 ", 4},
        {"0123456789", {end, home}, U"01234", 0},
        {"0123456789", {end, left, left, left, left, left}, U"56789", 0},
        {"0123456789", {end, 8, 8, 8}, U"3456 ", 4},  // deleting brings back the left
        {"0123456789", {end, 8, 8, 8, 8, 8, 8}, U"0123 ", 4},
        {"01234", {}, U"1234 ", 4},  // a full box: the caret after its text
        {"01", {right, 'a', 'b', 'c'}, U"1abc ", 4},
        {"ab中de", {end}, U"中de ", 4},
        {"ab中de", {home, right, right}, U"ab中d", 2},
    };
    for (const Case& k : cases) {
        face("f", std::string("type: 'field size: 5x1 text: \"") + k.text + "\"");
        Widget* f = make("f", win);
        gui::set_focus(f, win->window);
        for (std::int32_t code : k.keys) {
            key(f, code);
            f->render(0, 0, f);
        }
        f->render(0, 0, f);
        std::u32string shown;
        for (int x = 0; x < 5; ++x) {
            const gui::CanvasCell& c = gui::state.canvas[x];
            if (!(c.style & gui::cell_style::wide_right)) shown += static_cast<char32_t>(c.ch ? c.ch : ' ');
        }
        EXPECT_TRUE(shown == k.shown) << k.text << " after " << k.keys.size() << " keys";
        EXPECT_EQ(gui::state.caret_x, k.caret) << k.text << " after " << k.keys.size() << " keys";
    }
    // Text set by code: the caret goes where making puts it, and is shown.
    EXPECT_EQ(test::eval("f/text: copy \"ABCDEFGHIJ\" none"), "none");
    const Cell shown_face = global("f");
    Widget* f = gui::face_handle_q(&shown_face);
    f->render(0, 0, f);
    EXPECT_EQ(gui::state.caret_x, 4);
    EXPECT_EQ(gui::state.canvas[4].ch, U'F');
    delete[] gui::state.canvas;
    gui::state.canvas = nullptr;
    gui::state.canvas_width = gui::state.canvas_height = 0;
}

// A group-box draws its border along its visible rectangle and its title
// from the second column.
TEST_F(GuiWidgets, GroupBoxBorderAndTitle) {
    Widget* win = window("8x3");
    face("g", "type: 'group-box size: 8x3 text: \"Tx\" options: [border-corners: round]");
    Widget* g = make("g", win);
    gui::state.canvas = new gui::CanvasCell[24]();
    gui::state.canvas_width = 8;
    gui::state.canvas_height = 3;
    g->render(0, 0, g);
    auto row = [](int y) {
        std::u32string s;
        for (int x = 0; x < 8; ++x) s += static_cast<char32_t>(gui::state.canvas[y * 8 + x].ch);
        return s;
    };
    EXPECT_EQ(row(0), U"╭Tx────╮");
    EXPECT_EQ(row(1), U"│      │");
    EXPECT_EQ(row(2), U"╰──────╯");
    delete[] gui::state.canvas;
    gui::state.canvas = nullptr;
    gui::state.canvas_width = gui::state.canvas_height = 0;
}

}  // namespace
}  // namespace kiv
