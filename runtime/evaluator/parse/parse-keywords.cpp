// The parse keywords: the word state, which either runs a keyword or acts on
// the value a word stands for, and the completion of every keyword rule
// when its frame comes back to the top of the rule stack (loops, to and
// thru, copy and set, into, collect and keep, remove, change, case).
//
// GC: insert, change, remove, copy and keep allocate and may run an owner's
// handler; collect targets wait on the argument stack, where the collector
// sees them. After any of these the input is re-read through its node.
#include <algorithm>
#include <array>

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/triple.h"
#include "runtime/datatypes/word.h"
#include "runtime/evaluator/parse/parse-engine.h"
#include "runtime/fire.h"
#include "runtime/datatypes/stack.h"
#include "runtime/state.h"

namespace kiv::parse::detail {

namespace {

using words::Sym;
using words::W;

// The keywords' spellings, in Keyword order after none_.
struct Spelling {
    Keyword keyword;
    bool fixed_word;  // a W word rather than a Sym symbol
    // Holds a Sym value when fixed_word is false and a W value when it is true; spelling_symbol
    // casts it back to the matching enum before asking words::symbol for the symbol.
    int id;
};

// lookup_keyword scans this table in order and returns the first keyword whose resolved symbol
// matches, so the order matters only if two spellings ever resolve to the same symbol.
constexpr Spelling spellings[] = {
    {Keyword::bar, false, int(Sym::bar)},       {Keyword::skip, false, int(Sym::skip)},
    {Keyword::any, false, int(Sym::any)},       {Keyword::some, false, int(Sym::some)},
    {Keyword::copy, false, int(Sym::copy)},     {Keyword::to, false, int(Sym::to)},
    {Keyword::thru, false, int(Sym::thru)},     {Keyword::remove, false, int(Sym::remove)},
    {Keyword::break_, false, int(Sym::break_)}, {Keyword::opt, false, int(Sym::opt)},
    {Keyword::keep, false, int(Sym::keep)},     {Keyword::fail, false, int(Sym::fail)},
    {Keyword::ahead, false, int(Sym::ahead)},   {Keyword::while_, false, int(Sym::while_)},
    {Keyword::into, false, int(Sym::into)},     {Keyword::insert, false, int(Sym::insert)},
    {Keyword::change, true, int(W::change)},    {Keyword::end, false, int(Sym::end)},
    {Keyword::if_, false, int(Sym::if_)},       {Keyword::not_, false, int(Sym::not_)},
    {Keyword::quote, false, int(Sym::quote)},   {Keyword::collect, false, int(Sym::collect)},
    {Keyword::case_, false, int(Sym::case_)},   {Keyword::reject, false, int(Sym::reject)},
    {Keyword::set, false, int(Sym::set)},       {Keyword::none, false, int(Sym::none)},
};

// Resolved symbol id of each keyword, indexed by the keyword's enum value and filled by
// init_keywords; it is sized one past the spelling count so that every keyword value in the table
// has a slot.
std::array<std::uint32_t, sizeof(spellings) / sizeof(spellings[0]) + 1> symbol_of{};

// The linear scan behind keyword_of_slow; the result is Keyword::none_ when no spelling matches.
Keyword lookup_keyword(std::uint32_t id) {
    // Both the id asked for and the stored spellings are resolved, so any id that resolves to a
    // keyword's canonical symbol finds that keyword.
    const std::uint32_t canonical = symbol::resolve(id);
    for (const Spelling& s : spellings) {
        if (symbol_of[static_cast<std::size_t>(s.keyword)] == canonical) return s.keyword;
    }
    return Keyword::none_;
}

std::uint32_t spelling_symbol(const Spelling& s) {
    return s.fixed_word ? words::symbol(static_cast<W>(s.id)) : words::symbol(static_cast<Sym>(s.id));
}

// Builds the triple in a local cell and returns a copy; the loop and to/thru completions use it to
// rewrite their frame cells in place.
Cell triple_of(std::int32_t a, std::int32_t b, std::int32_t c) {
    Cell t{};
    return *triple::make_at(&t, a, b, c);
}

// Null-safe because rule_at returns null past the end of the rule block.
bool is_word(const Cell* c, Sym s) { return c && c->is(Type::word) && words::is(c, s); }

// The series a collect target word refers to.
Cell* target_series(const Cell* target) {
    // collect marks an into or after target by retyping the pushed word (get-word or refinement),
    // so a copy is turned back into a plain word before the lookup.
    Cell w = *target;
    w.set_type(Type::word);
    return context::get(&w);
}

}  // namespace

namespace {
// Whether keyword_of_slow wrote into the table since it was cleared.
bool keywords_met = false;
}  // namespace

// Must run before any keyword lookup, because lookup_keyword compares against symbol_of; the cache
// is refilled only when keyword_of_slow has written to it since the last clear.
void init_keywords() {
    // A second start-up (the unit tests') meets new symbol ids.
    if (keywords_met) keyword_by_symbol.fill(keyword_unknown);
    keywords_met = false;
    for (const Spelling& s : spellings) {
        symbol_of[static_cast<std::size_t>(s.keyword)] = symbol::resolve(spelling_symbol(s));
    }
}

// Per-symbol cache of keyword lookups; only ids below keyword_table_size are stored, so larger ids
// take the slow scan every time.
std::array<std::uint8_t, keyword_table_size> keyword_by_symbol{};

Keyword keyword_of_slow(std::uint32_t id) {
    const Keyword k = lookup_keyword(id);
    if (id < keyword_table_size) {
        // Stores the keyword's value plus one, including for Keyword::none_, so a word that is not
        // a keyword is also remembered.
        keyword_by_symbol[id] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(k) + 1);
        keywords_met = true;
    }
    return k;
}

// Makes a word spelled as keyword k, using the resolved symbol that init_keywords stored.
Cell* keyword_word(Keyword k, Cell* out) {
    return word::make_at(symbol_of[static_cast<std::size_t>(k)], out);
}

// ---------------------------------------------------------------------------
// The word state.

Step Engine::word_state() {
    // Keywords take priority over whatever value a word with that spelling might hold.
    const Keyword k = keyword_of(&value);
    if (k != Keyword::none_) return keyword(k);
    const Cell* v = word::get(&value);
    // When a keyword waits for its rule (keyword_rule) and the top frame is a rule frame other
    // than collect or keep, the word's value is matched directly: a word value as a match and any
    // other value as a rule.
    const bool served = keyword_rule && top_is_rule() && top_type() != rule::collect &&
                        top_type() != rule::keep && top_type() != rule::keep_paren;
    // The flag serves a single word, so it is cleared whether or not it was used.
    keyword_rule = false;
    if (served) {
        value = *v;
        return v->is(Type::word) ? Step::match : Step::match_rule;
    }
    // Outside that served case, a word whose value is itself a word is a rule error.
    if (v->is(Type::word)) fire(ErrorId::script_parse_rule, v);
    value = *v;
    // PERF: a named sub-rule, the most common value, is entered at once.
    if (value.is(Type::block)) return push_block();
    return Step::do_action;
}

// Cases that break have set match without consuming input; they fall through to the trace and
// check_pending at the end.
Step Engine::keyword(Keyword k) {
    switch (k) {
        case Keyword::bar:
            // A bar ends the alternative that has just succeeded: cmd jumps to the rule's tail and
            // the frame or block is popped.
            cmd = rule_tail();
            return top_is_rule() ? Step::pop_rule : Step::pop_block;
        case Keyword::skip:
            // skip matches any one item and fails only at the end; Step::next_input does the
            // advance.
            match = !end;
            if (!trace(W::match)) return Step::halt;
            return match ? Step::next_input : check_pending();
        // High -1 means unbounded (see loop_goes_on), so any is 0..-1, some 1..-1 and opt 0..1;
        // while is unbounded like any but runs as rule::while_, which the no-progress check does
        // not stop.
        case Keyword::any: return repeat(k, 0, -1, rule::repeat);
        case Keyword::some: return repeat(k, 1, -1, rule::repeat);
        case Keyword::opt: return repeat(k, 0, 1, rule::repeat);
        case Keyword::while_: return repeat(k, 0, -1, rule::while_);
        case Keyword::copy:
        case Keyword::set: {
            // copy and set need a target word followed by a rule; cmd is moved onto the word, so
            // rule_at(1) is then the rule.
            const Cell* w = rule_at(1);
            if (!w || !rule_at(2) || !w->is(Type::word)) fire_end(k);
            ++cmd;
            target = *w;
            const std::int32_t t = k == Keyword::copy ? rule::copy : rule::set;
            const std::int32_t start = pos();
            // capture_at_once finishes simple rules without a frame; the position before matching
            // is passed along so the captured range can be known.
            if (capture_at_once()) return capture_done(t, start);
            return keyword_rule_of(t, -1);
        }
        case Keyword::to:
        case Keyword::thru: return to_thru_keyword(k);
        case Keyword::remove: return remove_keyword();
        case Keyword::break_:
        case Keyword::reject:
            // break succeeds and reject fails; both set break_flag, which the next ending loop
            // frame consumes in loop_rule.
            match = k == Keyword::break_;
            break_flag = pop_flag = true;
            if (!trace(W::match)) return Step::halt;
            return Step::pop_rule;
        case Keyword::fail:
            // The alternative fails, as a failed match would: the pending
            // rule, or else the block, sees the failure.
            match = false;
            if (!trace(W::match)) return Step::halt;
            return check_pending();
        case Keyword::ahead: return keyword_rule_of(rule::ahead, -1);
        case Keyword::not_: return keyword_rule_of(rule::not_, -1);
        // end matches only at the end of input and consumes nothing; none always matches and
        // consumes nothing.
        case Keyword::end: match = end; break;
        case Keyword::none: match = true; break;
        case Keyword::if_: {
            const Cell* code = rule_at(1);
            if (!code || !code->is(Type::paren)) fire_end(k);
            ++cmd;
            // eval_paren leaves its result in last_paren; any value that logic::falsy rejects
            // makes the match succeed.
            if (!eval_paren(code)) return Step::halt;
            match = !logic::falsy(&last_paren);
            break;
        }
        case Keyword::quote: {
            const Cell* literal = rule_at(1);
            if (!literal) fire_end(k);
            ++cmd;
            // The literal is matched as it stands, without going through the word state, so even a
            // word or a block is compared as a value.
            value = *literal;
            return Step::match;
        }
        case Keyword::into: return into_keyword();
        case Keyword::insert: return insert_keyword(false);
        case Keyword::change: return insert_keyword(true);
        case Keyword::collect: return collect_keyword();
        case Keyword::keep: return keep_keyword();
        case Keyword::case_: return case_keyword();
        case Keyword::none_: break;
    }
    if (!trace(W::match)) return Step::halt;
    return check_pending();
}

// Gives the block the next rule cell is, either directly or through a non-keyword word; it is null
// for keywords and for words with a negative data3, which capture_at_once treats as unbound.
const Cell* Engine::block_rule() const {
    const Cell* next = rule_at(1);
    if (!next) return nullptr;
    if (next->is(Type::word)) {
        if (keyword_of(next) != Keyword::none_ || static_cast<std::int32_t>(next->data3) < 0) return nullptr;
        next = context::get(next);
    }
    return next->is(Type::block) ? next : nullptr;
}

// Returns a value that can be counted or searched at once; blocks, words, integers, parens,
// typesets and datatypes need the frames. A word's value is copied into scratch, so the returned
// pointer may point at the caller's scratch.
const Cell* Engine::simple_rule(Cell* scratch) const {
    // A pending break is consumed by the next loop frame that ends: only
    // the frames' way gives it to the right one.
    if (tracing || !at_once || break_flag) return nullptr;
    const Cell* next = rule_at(1);
    if (!next) return nullptr;
    const Cell* v = next;
    if (next->is(Type::word)) {
        if (keyword_of(next) != Keyword::none_) return nullptr;
        *scratch = *word::get(next);
        v = scratch;
    }
    switch (v->type()) {
        case Type::block: case Type::word: case Type::integer: case Type::paren:
        case Type::typeset: case Type::datatype:
            return nullptr;
        default:
            return v;
    }
}

Step Engine::repeat(Keyword k, std::int32_t low, std::int32_t high, std::int32_t t) {
    // Only loops run as rule::repeat require a rule after the keyword; while is not checked here.
    if (t == rule::repeat && cmd + 1 >= rule_tail()) fire_end(k);
    return repeat_rule(low, high, t);
}

Step Engine::repeat_rule(std::int32_t low, std::int32_t high, std::int32_t t) {
    // PERF: a simple value is counted at once, without a frame.
    Cell scratch;
    // count_repetitions sets match from the bounds; cmd then skips the operand, and no frame is
    // pushed.
    if (const Cell* simple = simple_rule(&scratch)) {
        match = count_repetitions(simple, low, high);
        ++cmd;
        recompute_end();
        return check_pending();
    }
    if (repeat_fails_at_once(low)) return check_pending();
    // min, max and type are read by the frame that Step::push_rule creates.
    min = low;
    max = high;
    type = t;
    return Step::push_rule;
}

// With low 0 (any, opt, while) an empty loop succeeds; with some (low 1) it fails. In both cases
// cmd skips the block.
bool Engine::repeat_fails_at_once(std::int32_t low) {
    // PERF: a block that cannot match here ends the loop in its first round,
    // as the loop's frame would: matched when no round was needed.
    const Cell* block = block_rule();
    if (!block || !fails_at_once(block)) return false;
    match = low == 0;
    ++cmd;
    return true;
}

// Returns true when it has set match and the position itself; returning false leaves cmd on the
// capture's word so that the frame path starts from the same place.
bool Engine::capture_at_once() {
    // A keep below learns from the copy frame what it kept: that one runs
    // through the frames.
    if (tracing || !at_once || (top_is_rule() && (top_type() == rule::keep || top_type() == rule::keep_paren)))
        return false;
    const Cell* r = rule_at(1);
    const Cell* v = r;
    // r is never null here, because the copy/set case already checked rule_at(2) before moving
    // cmd.
    if (r->is(Type::word)) {
        const Keyword k = keyword_of(r);
        if (k == Keyword::skip) {
            match = !end;
            if (match) set_pos(pos() + 1);
            ++cmd;
            recompute_end();
            return true;
        }
        if (k == Keyword::some || k == Keyword::any || k == Keyword::opt) {
            // cmd steps onto the loop keyword so that simple_rule reads the keyword's operand; it
            // is stepped back if that operand needs a frame.
            ++cmd;
            Cell scratch;
            const Cell* simple = simple_rule(&scratch);
            if (!simple) {
                --cmd;
                return false;
            }
            // Example: opt gives bounds 0..1 and some gives 1..-1 (unbounded).
            match = count_repetitions(simple, k == Keyword::some ? 1 : 0, k == Keyword::opt ? 1 : -1);
            ++cmd;
            recompute_end();
            return true;
        }
        // Other keywords, and unbound words (whose error comes in order),
        // go through the frames.
        if (k != Keyword::none_ || static_cast<std::int32_t>(r->data3) < 0) return false;
        v = word::get(r);
    }
    const Type t = v->type();
    // Only chars, bitsets, binaries and strings are matched here by match_here; every other value
    // type goes through the frames.
    if (t != Type::char_ && t != Type::bitset && t != Type::binary && !series::is_any_string(t))
        return false;
    value = *v;
    ++cmd;
    match_here();
    return true;
}

// Both copy and set write only on a match. copy also keeps the captured part in last_copy, which
// keep_done reads later.
Step Engine::capture_done(std::int32_t t, std::int32_t start) {
    if (match) {
        if (t == rule::copy) {
            if (!copy_part(start, pos(), &last_copy)) return Step::halt;
            set_word(&target, &last_copy);
        } else {
            Cell item;
            // set takes the first item consumed, or none when nothing was consumed; for example,
            // set x skip from position 0 gives item_at(0).
            if (pos() > start) item = item_at(start);
            else none::make_at(&item);
            set_word(&target, &item);
        }
    }
    recompute_end();
    return check_pending();
}

// min -1 marks a frame that is not a counted loop. max carries the frame's extra value: where the
// search began for to and thru, the target's head for collect, or the previous compare op for
// case. The frame stores it as triple::b of its first cell.
Step Engine::keyword_rule_of(std::int32_t t, std::int32_t extra) {
    min = -1;
    max = extra;
    type = t;
    return Step::push_rule;
}

Step Engine::to_thru_keyword(Keyword k) {
    const Cell* next = rule_at(1);
    // to end and thru end both move to stop_at() and always match.
    if (next && next->is(Type::word) && keyword_of(next) == Keyword::end) {
        ++cmd;
        set_pos(stop_at());
        match = end = true;
        if (!trace(W::match)) return Step::halt;
        return check_pending();
    }
    Cell scratch;
    if (const Cell* simple = simple_rule(&scratch)) {
        const Found found = search(simple);
        // to stops at the found item and thru stops after it. Example: thru "cd" on "abcdef" from
        // 0 finds at 2 with length 2, giving position 4; to gives position 2.
        if (found.at >= 0) set_pos(k == Keyword::to ? found.at : found.at + found.length);
        match = found.at >= 0 || (limit > 0 && pos() > limit);
        ++cmd;
        recompute_end();
        return check_pending();
    }
    // The frame keeps where the search began, for a failure to go back to.
    return keyword_rule_of(k == Keyword::to ? rule::to : rule::thru, pos());
}

// ---------------------------------------------------------------------------
// Completing keyword rules.

Step Engine::complete_rule(std::int32_t t) {
    Cell* f = top_frame();
    // The second frame cell holds (keyword index, start position, length at start). The start is
    // clamped because remove, change or insert may have shortened the input since then.
    const std::int32_t start = std::min(triple::b(f + 1), length());
    switch (t) {
        case rule::repeat:
        case rule::while_: return loop_rule(t);
        case rule::to:
        case rule::thru: return to_thru_rule(t);
        case rule::copy:
            if (match) {
                // For copy and set frames, the first frame cell is the target word.
                const Cell w = f[0];
                if (!copy_part(start, pos(), &last_copy)) return Step::halt;
                set_word(&w, &last_copy);
            }
            break;
        case rule::set:
            if (match) {
                const Cell w = f[0];
                Cell item;
                if (pos() > start) item = item_at(start);
                else none::make_at(&item);
                set_word(&w, &item);
            }
            break;
        case rule::not_:
            // not inverts the result; both not and ahead put the input back where the rule began.
            match = !match;
            set_pos(start);
            break;
        case rule::ahead: set_pos(start); break;
        case rule::into: return into_done();
        case rule::remove:
            // Only a matched, non-empty range is removed.
            if (match && pos() > start && !remove_range(start, pos())) return Step::halt;
            break;
        case rule::collect: return collect_done();
        case rule::keep:
        case rule::keep_paren: return keep_done(t);
        case rule::change:
        case rule::change_only: return change_done(t);
        // Restores the compare op that case_keyword saved, so case affects only its own rule.
        case rule::case_: op = static_cast<CompareOp>(triple::b(f)); break;
        default: break;
    }
    recompute_end();
    return finish_rule();
}

bool Engine::loop_goes_on(const Cell* f, std::int32_t t) const {
    const std::int32_t high = triple::b(f);
    // A loop stops on a failed round, or when its round count reaches a high that is not -1.
    if (!match || (high != -1 && triple::c(f) >= high)) return false;
    // No progress in an iteration ends the loop, except for while.
    return !(t == rule::repeat && pos() == triple::b(f + 1) && length() >= triple::c(f + 1));
}

Step Engine::loop_rule(std::int32_t t) {
    Cell* f = top_frame();
    const std::int32_t low = triple::a(f);
    const std::int32_t high = triple::b(f);
    const std::int32_t round = triple::c(f);
    bool again = loop_goes_on(f, t);
    // A pending break ends this loop, and only this one, because the flag is cleared here.
    if (break_flag) {
        break_flag = false;
        again = false;
    }
    if (again) {
        // The loop keyword's offset from rule_head lets cmd return to it for the next round;
        // refetch makes the engine re-read the rule there.
        const std::int32_t keyword_index = triple::a(f + 1);
        // The first cell counts the round, and the second records this round's start position and
        // length for the no-progress check.
        f[0] = triple_of(low, high, round + 1);
        f[1] = triple_of(keyword_index, pos(), length());
        cmd = rule_head() + keyword_index;
        if (!trace(W::iterate)) return Step::halt;
        refetch = true;
        return Step::next_action;
    }
    if (!match) {
        // A failed round gives back what it consumed (a reject may leave a
        // block before its alternatives reset the input).
        set_pos(std::min(triple::b(f + 1), length()));
        recompute_end();
        // The failed round does not count: with low 1, a failure in round r succeeds only if r - 1
        // >= 1; a loop with low 0 always succeeds.
        match = round - 1 >= low || low == 0;
    } else {
        match = round >= low;
    }
    return finish_rule();
}

Step Engine::to_thru_rule(std::int32_t t) {
    Cell* f = top_frame();
    // triple::b of the second cell is where the current attempt began, while triple::b of the
    // first cell is where the whole search began.
    const std::int32_t start = triple::b(f + 1);
    if (match) {
        // to goes back to the start of the matching item; thru keeps the position after it.
        if (t == rule::to) set_pos(start);
        recompute_end();
        return finish_rule();
    }
    // The tail is a position too: a rule matching there (end, an empty
    // alternative) is found once every item before it failed.
    const std::int32_t next = start + 1;
    // Example: to "x" on "ab" with stop_at() at 2 tries positions 0, 1 and 2; next would be 3, so
    // it gives up and returns to the search start with match false.
    if (next > stop_at()) {
        set_pos(std::min(triple::b(f), length()));
        recompute_end();
        return finish_rule();
    }
    const std::int32_t keyword_index = triple::a(f + 1);
    // The round count grows and the attempt start moves one item on; then cmd returns to the
    // keyword to retry the rule there.
    f[0] = triple_of(triple::a(f), triple::b(f), triple::c(f) + 1);
    f[1] = triple_of(keyword_index, next, length());
    set_pos(next);
    recompute_end();
    cmd = rule_head() + keyword_index;
    if (!trace(W::pop) || !trace(W::iterate)) return Step::halt;
    refetch = true;
    return Step::next_action;
}

// ---------------------------------------------------------------------------
// into

Step Engine::into_keyword() {
    // into works only on block input and needs a block rule, either directly or through a
    // non-keyword word.
    if (kind != InputKind::block) fire(ErrorId::script_parse_block, &input);
    const Cell* next = rule_at(1);
    if (!next) fire_end(Keyword::into);
    const Cell* rule_value = next;
    if (next->is(Type::word) && keyword_of(next) == Keyword::none_) rule_value = word::get(next);
    if (!rule_value->is(Type::block)) fire_end(Keyword::into);
    const Type item_type = end ? Type::none : block::buffer(&input)->cells()[pos()].type();
    // The item at the position must itself be a series (block-like, string or binary); otherwise
    // into fails without entering it.
    if (end || !(series::is_block_like(item_type) || series::is_any_string(item_type) ||
                 item_type == Type::binary)) {
        match = false;
        if (!trace(W::match)) return Step::halt;
        return check_pending();
    }
    // The outer input waits below, at its position.
    const Cell item = block::buffer(&input)->cells()[pos()];
    Cell* inputs = &state.parse_inputs;
    // The last entry of parse_inputs is overwritten with the current input, keeping its current
    // state, before the item is appended and entered with limit 0.
    block::buffer(inputs)->cells()[block::buffer(inputs)->length() - 1] = input;
    block::ks_append(inputs, &item);
    enter_input(&item, 0);
    return keyword_rule_of(rule::into, -1);
}

Step Engine::into_done() {
    // into succeeds only when the inner rule matched, reached the inner end, and block_done holds.
    const bool whole = match && end && block_done;
    Cell* inputs = &state.parse_inputs;
    const std::int32_t depth = static_cast<std::int32_t>(block::buffer(inputs)->length());
    block::ks_truncate(inputs, depth - 1);
    // After truncation, the entry at depth - 2 is the saved outer input; top_limit applies again
    // only once the stack is back to the outermost input.
    const Cell outer = block::buffer(inputs)->cells()[depth - 2];
    enter_input(&outer, block::ks_length(inputs) == 1 ? top_limit : 0);
    match = whole;
    // A successful into consumes the entered item in the outer input.
    if (match) set_pos(pos() + 1);
    recompute_end();
    return finish_rule();
}

// ---------------------------------------------------------------------------
// insert, change and remove

std::int32_t Engine::position_word(std::int32_t n) const {
    // Only a non-keyword word or get-word whose value is the input series (is_input) gives a
    // position; its head is clamped into range, so a head of 7 on a 5-item input gives 5.
    const Cell* c = rule_at(n);
    if (!c || !(c->is(Type::word) || c->is(Type::get_word))) return -1;
    if (keyword_of(c) != Keyword::none_) return -1;
    const Cell* v = context::get(c);
    if (!is_input(v)) return -1;
    return std::clamp(series::head(v), 0, length());
}

// Returns false when evaluation or trace halts. A path is an error; any other non-paren cell is
// used as it stands, or as its value if it is a word.
bool Engine::operand(std::int32_t n, Cell* out) {
    const Cell* c = rule_at(n);
    if (c->is(Type::path)) fire(ErrorId::script_parse_rule, c);
    if (c->is(Type::paren)) {
        const Cell code = *c;
        // cmd points at the paren while it runs, so eval_paren and the paren trace see it as the
        // current rule cell; cmd is then put back.
        cmd += n;
        const bool done = eval_paren(&code) && trace(W::paren);
        cmd -= n;
        *out = last_paren;
        return done;
    }
    *out = c->is(Type::word) ? *word::get(c) : *c;
    return true;
}

bool Engine::remove_range(std::int32_t from, std::int32_t to) {
    Cell series = input;
    series::set_head(&series, from);
    Cell part;
    series::make_integer(&part, to - from);
    Cell* removed;
    // Goes through the remove action on a copy of the input whose head is at from. Because the
    // action allocates, sync re-reads the input afterwards.
    if (!ran(registry::run<Action::remove>(&removed, &series, &part, nullptr))) return false;
    sync();
    set_pos(std::min(from, length()));
    return true;
}

// Forms handled: insert [only] [position-word] value, and change [only] position-word value;
// change [only] followed by a rule and then a value is handed to a change frame.
Step Engine::insert_keyword(bool change) {
    const Keyword k = change ? Keyword::change : Keyword::insert;
    std::int32_t n = 1;
    bool only = false;
    if (is_word(rule_at(n), Sym::only)) {
        only = true;
        ++n;
    }
    if (!rule_at(n)) fire_end(k);
    const std::int32_t at = position_word(n);
    if (at < 0 && change) {
        // change rule value: the rule runs first.
        cmd += n - 1;
        return keyword_rule_of(only ? rule::change_only : rule::change, -1);
    }
    if (at >= 0) {
        ++n;
        if (!rule_at(n)) fire_rule(k);
    }
    Cell v;
    if (!operand(n, &v)) return Step::halt;
    cmd += n;
    const std::int32_t before = pos();
    Cell series = input;
    if (change) {
        // change replaces the items between the position word and the current position, in either
        // order. Example: position word at 1 with current position 4 replaces 3 items from 1, and
        // the position becomes 1.
        const std::int32_t from = std::min(at, before);
        series::set_head(&series, from);
        Cell* changed;
        if (!ran(registry::run<Action::change>(&changed, &series, &v, std::max(at, before) - from, only, 1)))
            return Step::halt;
        sync();
        set_pos(std::min(from, length()));
    } else {
        const std::int32_t where = at < 0 ? before : at;
        const std::int32_t old_length = length();
        series::set_head(&series, where);
        Cell* inserted;
        if (!ran(registry::run<Action::insert>(&inserted, &series, &v, -1, only, 1, false)))
            return Step::halt;
        sync();
        // An insert at or before the current position shifts it by the growth: position 3 with 2
        // items inserted at 1 becomes 5. An insert after the position leaves it unchanged.
        if (where <= before) set_pos(std::min(before + length() - old_length, length()));
    }
    recompute_end();
    return check_pending();
}

Step Engine::remove_keyword() {
    const Cell* next = rule_at(1);
    // A path after remove is a rule error; a position word removes the range between it and the
    // current position, and anything else removes what the following rule consumes, through a
    // frame.
    if (next && next->is(Type::path)) fire_rule(Keyword::remove);
    const std::int32_t at = position_word(1);
    if (at < 0) return keyword_rule_of(rule::remove, -1);
    ++cmd;
    const std::int32_t here = pos();
    if (!remove_range(std::min(at, here), std::max(at, here))) return Step::halt;
    recompute_end();
    return check_pending();
}

Step Engine::change_done(std::int32_t t) {
    // The replacement value must follow the rule.
    if (!rule_at(1)) fire_end(Keyword::change);
    const std::int32_t start = std::min(triple::b(top_frame() + 1), length());
    if (match) {
        Cell v;
        if (!operand(1, &v)) return Step::halt;
        Cell series = input;
        series::set_head(&series, start);
        Cell* after;
        // The consumed range from the frame's start is replaced, and the position goes to the head
        // of the series that the change action returns.
        if (!ran(registry::run<Action::change>(&after, &series, &v, std::max(pos() - start, 0),
                                               t == rule::change_only, 1)))
            return Step::halt;
        sync();
        set_pos(std::min(series::head(after), length()));
    } else if (rule_at(1)->is(Type::path)) {
        fire(ErrorId::script_parse_rule, rule_at(1));
    }
    // Skips the value cell, whether or not the rule matched.
    ++cmd;
    recompute_end();
    return finish_rule();
}

// ---------------------------------------------------------------------------
// collect and keep

bool Engine::compatible_target(const Cell* series) const {
    const Type t = series->type();
    // Targets must be series. A binary target needs binary input, and a string target cannot take
    // items from block input.
    if (!(series::is_block_like(t) || series::is_any_string(t) || t == Type::binary)) return false;
    if (t == Type::binary && input.type() != Type::binary) return false;
    return !(series::is_any_string(t) && kind == InputKind::block);
}

// Forms handled: collect [set word | into word | after word] rule. collect_done later tells these
// forms apart by what the argument stack holds.
Step Engine::collect_keyword() {
    const Cell* how = rule_at(1);
    const bool set = is_word(how, Sym::set);
    const bool into = is_word(how, Sym::into);
    const bool after = is_word(how, Sym::after);
    std::int32_t position = -1;
    if (set || into || after) {
        const Cell* w = rule_at(2);
        if (!w || !w->is(Type::word)) fire_end(Keyword::collect);
        const Cell target_word = *w;
        if (into || after) {
            const Cell* series = word::get(&target_word);
            if (!compatible_target(series)) fire(ErrorId::script_parse_into_type);
            // Collecting into the input's own series (same data2) is an error.
            if (series->data2 == input.data2) fire(ErrorId::script_parse_into_bad);
            // The target's head is kept in the frame so that collect_done can put the word back
            // where it was.
            position = series::head(series);
            Cell* slot = stack::push_copy(&target_word);
            // The get-word or refinement type marks an into or after target for keep_value and
            // collect_done.
            slot->set_type(into ? Type::get_word : Type::refinement);
        } else {
            stack::push_copy(&target_word);
        }
        cmd += 2;
    }
    if (!into && !after) {
        // Plain collect and collect set get a fresh block on top of the stack; keep appends to it.
        Cell* slot = stack::push_cell();
        none::make_at(slot);
        block::make_at(slot, 8);
    }
    // collect_depth counts open collects, and keep checks it.
    ++collect_depth;
    return keyword_rule_of(rule::collect, position);
}

Step Engine::keep_keyword() {
    if (collect_depth == 0) fire(ErrorId::script_parse_keep);
    if (is_word(rule_at(1), Sym::pick)) {
        pick = true;
        ++cmd;
    }
    const Cell* next = rule_at(1);
    // A paren after keep runs as keep_paren, which keeps the paren's result rather than the input
    // it matched.
    return keyword_rule_of(next && next->is(Type::paren) ? rule::keep_paren : rule::keep, -1);
}

bool Engine::keep_value(const Cell* v) {
    Cell* top = state.stack_top - 1;
    const Cell kept = *v;
    // A block on top belongs to a plain or set collect. Anything else is an into or after marker,
    // and the item is inserted into the marked word's series.
    if (top->is(Type::block)) {
        block::ks_append(top, &kept);
        return true;
    }
    Cell* series_cell = target_series(top);
    if (!compatible_target(series_cell)) fire(ErrorId::script_parse_into_type);
    Cell series = *series_cell;
    Cell item = kept;
    const bool after = top->is(Type::refinement);
    Cell* moved;
    if (!ran(registry::run<Action::insert>(&moved, &series, &item, -1, true, 1, after))) return false;
    const Cell advanced = *moved;
    sync();
    // after leaves the word where it is; into moves the word to the position the insert returned,
    // so the next kept value follows this one.
    if (after) return true;
    Cell w = *top;
    w.set_type(Type::word);
    set_word(&w, &advanced);
    return true;
}

// True when binary input is kept into a string target whose buffer has one-byte units.
bool Engine::bytes_into_text() const {
    if (kind != InputKind::binary) return false;
    const Cell* top = state.stack_top - 1;
    if (top->is(Type::block)) return false;
    const Cell* series = target_series(top);
    return series::is_any_string(series->type()) && memory::buffer_of(series->data2)->unit() == 1;
}

Step Engine::keep_done(std::int32_t t) {
    if (!match) return finish_rule();
    const Cell* f = top_frame();
    // Bit 0 of the third frame cell's data3 marks spreading: kept blocks or ranges go in item by
    // item.
    const bool spread = (f[2].data3 & 1) != 0;
    const std::int32_t start = std::min(triple::b(f + 1), length());
    if (t == rule::keep_paren) {
        const Cell kept = last_paren;
        if (spread && kept.is(Type::block)) {
            for (std::int32_t i = series::head(&kept); i < block::ks_length(&kept) + series::head(&kept); ++i) {
                const Cell item = block::buffer(&kept)->cells()[i];
                if (!keep_value(&item)) return Step::halt;
            }
        } else {
            if (!keep_value(&kept)) return Step::halt;
        }
    } else if (triple::c(f) == rule::copy) {
        const Cell kept = last_copy;
        if (!keep_value(&kept)) return Step::halt;
    } else if (pos() > start && !spread && bytes_into_text()) {
        // Bytes kept into a text of one-byte units go in as they are, one
        // character each, as units of the same width are copied.
        Cell part;
        if (!copy_part(start, pos(), &part)) return Step::halt;
        part.set_type(Type::string);
        if (!keep_value(&part)) return Step::halt;
    } else if (spread) {
        for (std::int32_t i = start; i < pos(); ++i) {
            const Cell item = item_at(i);
            if (!keep_value(&item)) return Step::halt;
        }
    } else if (pos() - start == 1) {
        const Cell item = item_at(start);
        if (!keep_value(&item)) return Step::halt;
    } else if (pos() - start > 1) {
        Cell part;
        if (!copy_part(start, pos(), &part) || !keep_value(&part)) return Step::halt;
    }
    return finish_rule();
}

Step Engine::collect_done() {
    --collect_depth;
    // triple::b of the frame holds the target head that collect_keyword saved.
    const std::int32_t position = triple::b(top_frame());
    Cell* top = state.stack_top - 1;
    if (!top->is(Type::block)) {
        // into or after: the target goes back to where it was.
        Cell series = *target_series(top);
        series::set_head(&series, position);
        Cell w = *top;
        w.set_type(Type::word);
        set_word(&w, &series);
        stack::drop(1);
        return finish_rule();
    }
    const Cell collected = *top;
    Cell* below = top - 1;
    stack::drop(1);
    // With nothing of this collect below the block, the block becomes the parse's result. A word
    // below it is a collect set target, which is popped too; anything else belongs to an enclosing
    // collect, so the block is kept into that.
    if (below == base) {
        result = collected;
        result_is_block = true;
    } else if (below->is(Type::word)) {
        set_word(below, &collected);
        stack::drop(1);
    } else {
        if (!keep_value(&collected)) return Step::halt;
    }
    return finish_rule();
}

Step Engine::case_keyword() {
    const Cell* w = rule_at(1);
    if (!w || !w->is(Type::word)) fire_end(Keyword::case_);
    ++cmd;
    // A value that logic::falsy rejects makes comparisons strict; the old op goes into the frame
    // for complete_rule to restore.
    const bool strict = !logic::falsy(word::get(w));
    const std::int32_t previous = static_cast<std::int32_t>(op);
    op = strict ? CompareOp::strict_equal : CompareOp::equal;
    return keyword_rule_of(rule::case_, previous);
}

}  // namespace kiv::parse::detail
