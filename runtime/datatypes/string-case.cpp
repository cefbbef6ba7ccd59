// Case changes of values in place: see string-case.h.
#include "runtime/datatypes/string-case.h"

#include "runtime/datatypes/fixed-words.h"
#include "runtime/datatypes/ownership.h"
#include "runtime/fire.h"
#include "runtime/memory/memory.h"
#include "runtime/text/case-folding.h"
#include "runtime/text/unicode-strings.h"
#include "runtime/text/unicode.h"

namespace kiv::case_folding {

namespace {

// How many code points from the index a part argument covers (unclamped).
std::int64_t part_count(const Cell* value, const Cell* part, const Cell* refinement, std::int64_t all) {
    if (!part) return all;
    if (part->is(Type::integer)) return static_cast<std::int32_t>(part->data2);
    if (part->type() == value->type() && part->data2 == value->data2)
        return static_cast<std::int64_t>(part->data1) - static_cast<std::int64_t>(value->data1);
    fire(ErrorId::script_invalid_refine_arg, refinement, part);
}

memory::SeriesBuffer* widen_for(memory::SeriesBuffer* b, std::uint32_t cp) {
    int need = unicode::unit_for(cp);
    if (b->unit() == 1) return need == 2 ? unicode::widen_1to2(b) : unicode::widen_1to4(b);
    return unicode::widen_2to4(b);
}

}  // namespace

void change_case(Cell* value, const Cell* part, const Cell* refinement, bool to_upper) {
    if (value->is(Type::char_)) {
        value->data2 = change_char(value->data2, to_upper);
        return;
    }
    memory::SeriesBuffer* b = memory::buffer_of(value->data2);
    std::uint32_t used = b->length();
    if (value->data1 > used) value->data1 = used;
    std::int64_t all = used - value->data1;
    std::int64_t n = part_count(value, part, refinement, all);
    if (n < 0) n = 0;
    if (n > all) n = all;
    std::uint32_t i = value->data1;
    if (b->unit() == 1) {
        // PERF: 1-byte text reads the case map in place, byte by byte, until
        // a code point whose other case is wider (word-freq's lowercase).
        const std::uint32_t* map = bmp_case_map(to_upper);
        std::uint8_t* p = b->head();
        for (; i < value->data1 + n; ++i) {
            const std::uint32_t mapped = map[p[i]];
            if (mapped > 0xFF) break;
            if (mapped) p[i] = static_cast<std::uint8_t>(mapped);
        }
    }
    for (; i < value->data1 + n; ++i) {
        int unit = static_cast<int>(b->unit());
        std::uint32_t cp = unicode::unit_at(b->head() + i * unit, unit);
        std::uint32_t mapped = change_char(cp, to_upper);
        if (mapped == cp) continue;
        // GC: widening may move the buffer; positions are recomputed from
        // the index in code points, which widening keeps.
        if (unicode::unit_for(mapped) > unit) b = widen_for(b, mapped);
        unicode::store_unit(b->head() + i * b->unit(), static_cast<int>(b->unit()), mapped);
    }
    // An owning object hears of the change once, after it, under the
    // action's own word (the case changes have no past-tense word).
    if (b->flags & ownership::owned_flag) {
        Cell action;
        words::word(to_upper ? words::W::uppercase : words::W::lowercase, &action);
        ownership::check(value, &action, nullptr, static_cast<std::int32_t>(value->data1),
                         static_cast<std::int32_t>(n));
    }
}

}  // namespace kiv::case_folding
