/*
 * Grows a byte buffer in tracked memory without ever ending the process. `append` asks
 * `make_room`, which picks a new capacity, and `reserve` resizes through `try_resize`, keeping the
 * old bytes and fields when memory refuses. `release` frees the memory and zeroes every field, so
 * the buffer can be filled again.
 */
#include "runtime/memory/data-buffer.h"

#include <cstring>

#include "runtime/fire.h"
#include "runtime/tracked-alloc.h"

namespace kiv::memory {

DataBuffer::~DataBuffer() { memory::free(data_); }

void DataBuffer::release() {
    memory::free(data_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

// The capacity never falls below the content. A capacity of 0 asks `try_resize` for one byte.
bool DataBuffer::reserve(std::size_t capacity) {
    if (capacity < size_) capacity = size_;
    if (capacity == capacity_) return true;
    void* moved = memory::try_resize(data_, capacity ? capacity : 1);
    if (!moved) return false;
    data_ = static_cast<std::uint8_t*>(moved);
    capacity_ = capacity;
    return true;
}

bool DataBuffer::make_room(std::size_t more, std::size_t most) {
    const std::size_t need = size_ + more;
    if (need <= capacity_) return true;
    // Doubling keeps the copies of a growing buffer linear in its size.
    constexpr std::size_t least = 65536;
    // With capacity 0, most 1 MiB and need 10, grown is 0, raised to 65536. With capacity 100000
    // and most 150000, 100000 > 75000 gives 150000.
    std::size_t grown = capacity_ > most / 2 ? most : capacity_ * 2;
    if (grown < least) grown = least < most ? least : most;
    return reserve(grown > need ? grown : need);
}

bool DataBuffer::append(const void* bytes, std::size_t n, std::size_t most) {
    if (!make_room(n, most)) return false;
    // An empty append never touches `bytes`.
    if (n) std::memcpy(data_ + size_, bytes, n);
    size_ += n;
    return true;
}

void fire_no_memory() { fire(ErrorId::internal_no_memory); }

}  // namespace kiv::memory
