#include "start/routine-specs.h"

#include <cstring>
#include <string>
#include <vector>

#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/routine.h"
#include "runtime/datatypes/unset.h"
#include "runtime/memory/collector.h"
#include "runtime/memory/memory.h"
#include "runtime/services/kivbin.h"
#include "start/boot.h"

namespace kiv::routine_specs {

namespace {

// The builder's record of the texts loaded, in order.
std::vector<std::string>* recorded = nullptr;

bool record(const char* text, Cell*) {
    recorded->emplace_back(text);
    return false;
}

// The table served: the node of its block, and the entry the next
// definition is expected at (start-up makes its routines in the order the
// builder's start-up did).
// GC: a collector root, registered when served.
NodeId table = 0;
std::uint32_t next = 0;

bool names(const Cell& text, const char* spec, std::size_t length) {
    if (!text.is(Type::binary)) return false;
    memory::SeriesBuffer* b = memory::buffer_of(text.data2);
    return b->used_bytes() == length && std::memcmp(b->head(), spec, length) == 0;
}

// The entry for the text, from the expected one on and then from the
// start; its values are taken once (the text is cleared).
bool serve_spec(const char* spec, Cell* out) {
    memory::SeriesBuffer* b = memory::buffer_of(table);
    const std::uint32_t entries = b->length() / 2;
    const std::size_t length = std::strlen(spec);
    for (std::uint32_t k = 0; k < entries; ++k) {
        const std::uint32_t i = (next + k) % entries;
        Cell* entry = b->cells() + 2 * i;
        if (!names(entry[0], spec, length) || !entry[1].is(Type::block) || entry[1].data1 != 0) continue;
        *out = entry[1];
        none::make_at(&entry[0]);
        next = i + 1;
        return true;
    }
    return false;
}

}  // namespace

void append(Cell* records) {
    std::vector<std::string> texts;
    recorded = &texts;
    routine::loaded_spec_hook = record;
    collector::set_active(false);
    boot::run(0, nullptr);
    routine::loaded_spec_hook = nullptr;
    recorded = nullptr;
    kivbin::add_record_path(records, name);
    Cell specs;
    block::make_at(&specs, static_cast<std::int64_t>(2 * texts.size()));
    for (const std::string& text : texts) {
        Cell bytes;
        binary::load_at(&bytes, reinterpret_cast<const std::uint8_t*>(text.data()),
                        static_cast<std::int64_t>(text.size()));
        block::append_value(&specs, &bytes);
        Cell values;
        unset::make_at(&values);
        block::load_utf8_hook(text.data(), text.size(), &values);
        block::append_value(&specs, &values);
    }
    block::append_value(records, &specs);
}

void serve(const Cell* specs) {
    if (!specs->is(Type::block)) return;
    table = specs->data2;
    next = 0;
    collector::register_root(&table);
    routine::loaded_spec_hook = serve_spec;
}

void stop() {
    routine::loaded_spec_hook = nullptr;
    table = 0;
}

}  // namespace kiv::routine_specs
