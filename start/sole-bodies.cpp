#include "start/sole-bodies.h"

#include <cstdint>
#include <vector>

#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/memory/memory.h"

namespace kiv::sole_bodies {

namespace {

using memory::SeriesBuffer;

std::uint32_t canonical(const char* text) { return symbol::resolve(symbol::make(text)); }

bool is_word(const Cell& c, std::uint32_t canonical) {
    return c.is(Type::word) && symbol::resolve(c.data2) == canonical;
}

// Cell k is a block that a function maker takes as its body.
bool body_at(const Cell* cells, std::uint32_t k, const Words& w) {
    if (!cells[k].is(Type::block)) return false;
    if (k >= 1 && is_word(cells[k - 1], w.does)) return true;
    if (k < 2 || !cells[k - 1].is(Type::block) || !cells[k - 2].is(Type::word)) return false;
    const std::uint32_t maker = symbol::resolve(cells[k - 2].data2);
    return maker == w.func || maker == w.function || maker == w.has;
}

// Cell k is a block that is evaluated once as an object's body.
bool object_body_at(const Cell* cells, std::uint32_t k, const Words& w) {
    if (!cells[k].is(Type::block) || k < 1) return false;
    if (is_word(cells[k - 1], w.context) || is_word(cells[k - 1], w.object)) return true;
    return k >= 2 && is_word(cells[k - 1], w.object_type) && is_word(cells[k - 2], w.make);
}

// An object body that sets one of the rule's words gives that word another
// meaning inside it: the rule does not look into it.
bool rebinds_rule_words(SeriesBuffer* b, const Words& w) {
    for (const Cell* c = b->cells(); c < b->cells_tail(); ++c)
        if (c->is(Type::set_word) && w.any(symbol::resolve(c->data2))) return true;
    return false;
}

void put_number(std::vector<std::uint8_t>& out, std::uint32_t n) {
    for (; n >= 0x80; n >>= 7) out.push_back(static_cast<std::uint8_t>(n | 0x80));
    out.push_back(static_cast<std::uint8_t>(n));
}

// Appends the paths of the sole bodies of the block at `node`, which the
// source evaluates once from its first cell; `path` leads to it.
void find_in(NodeId node, std::vector<std::uint32_t>& path, const Words& w,
             std::vector<std::uint8_t>& out) {
    SeriesBuffer* b = memory::buffer_of(node);
    if (rebinds_rule_words(b, w)) return;
    const Cell* cells = b->cells();
    for (std::uint32_t k = 0; k < b->length(); ++k) {
        const bool body = body_at(cells, k, w);
        if (!body && !object_body_at(cells, k, w)) continue;
        path.push_back(k);
        if (body) {
            put_number(out, static_cast<std::uint32_t>(path.size()));
            for (std::uint32_t step : path) put_number(out, step);
        } else {
            find_in(cells[k].data2, path, w, out);
        }
        path.pop_back();
    }
}

// Reads paths from a binary: each number as put_number wrote it; false at
// the end or on a number cut short.
struct PathReader {
    const std::uint8_t* p;
    const std::uint8_t* end;

    bool number(std::uint32_t* n) {
        *n = 0;
        for (int shift = 0; p < end && shift < 32; shift += 7) {
            const std::uint8_t byte = *p++;
            *n |= static_cast<std::uint32_t>(byte & 0x7F) << shift;
            if (!(byte & 0x80)) return true;
        }
        return false;
    }
};

// Follows one path from the source, checking every step against the rule;
// the block it names, or 0.
NodeId follow(NodeId node, PathReader& r, const Words& w) {
    std::uint32_t steps;
    if (!r.number(&steps) || steps == 0) return 0;
    for (std::uint32_t i = 0; i < steps; ++i) {
        std::uint32_t k;
        if (!r.number(&k)) return 0;
        SeriesBuffer* b = memory::buffer_of(node);
        if (k >= b->length()) return 0;
        const Cell* cells = b->cells();
        const bool last = i + 1 == steps;
        if (last ? !body_at(cells, k, w) : !object_body_at(cells, k, w)) return 0;
        if (last && cells[k].data1 != 0) return 0;
        node = cells[k].data2;
    }
    return node;
}

}  // namespace

Cell* find(const Cell* source, Cell* out) {
    const Words w;
    std::vector<std::uint32_t> path;
    std::vector<std::uint8_t> bytes;
    find_in(source->data2, path, w, bytes);
    return binary::load_at(out, bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

Words::Words()
    : func(canonical("func")), function(canonical("function")), has(canonical("has")),
      does(canonical("does")), make(canonical("make")), object_type(canonical("object!")),
      context(canonical("context")), object(canonical("object")) {}

bool Words::any(std::uint32_t s) const {
    return s == func || s == function || s == has || s == does || s == make || s == object_type ||
           s == context || s == object;
}

int mark(const Cell* source, const Cell* paths, const Words& w) {
    SeriesBuffer* b = memory::buffer_of(paths->data2);
    PathReader r{b->head(), b->tail_ptr()};
    int marked = 0;
    while (r.p < r.end) {
        const NodeId body = follow(source->data2, r, w);
        if (!body) break;
        memory::buffer_of(body)->flags |= memory::series_flag::sole_body;
        ++marked;
    }
    return marked;
}

}  // namespace kiv::sole_bodies
