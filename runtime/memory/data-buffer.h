// Memory for data whose size the outside world decides: the bytes of a file
// or a pipe being read, an HTTP body, a child's output, a codec's output.
// However large such data grows, running out of memory for it is the
// language's internal no-memory error, the one a value that the heap cannot
// hold raises, and the program goes on: it never ends the process as the
// runtime's own tables do (tracked-alloc.h).
//
// A DataBuffer grows in tracked memory and answers false when memory cannot
// give what it asks, keeping the bytes it holds; the caller decides when to
// raise (a caller that reads a child's output drains the pipe and waits for
// the child first). The C++ containers of natives, actions and routines
// (a text's UTF-8 copy, a codec's output) run out as std::bad_alloc, which
// the calls of those entries turn into the same error with
// `guard_no_memory` or its like; a C library's callback catches it and
// fails instead, since no exception may cross the library. Nothing here
// touches language values until the error is raised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace kiv::memory {

class DataBuffer {
public:
    DataBuffer() = default;
    ~DataBuffer();
    DataBuffer(const DataBuffer&) = delete;
    DataBuffer& operator=(const DataBuffer&) = delete;

    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    // The bytes from data() up to `size` are the content; size <= capacity.
    void set_size(std::size_t size) { size_ = size; }

    // Room for `capacity` bytes in all (never less than the content);
    // false when memory cannot give it, with nothing changed.
    [[nodiscard]] bool reserve(std::size_t capacity);
    // Room for `more` bytes after the content, the capacity at least
    // doubling but never past `most`; the caller keeps size + more within
    // `most`. False when memory cannot give it.
    [[nodiscard]] bool make_room(std::size_t more, std::size_t most);
    // Adds the bytes after the content; false as make_room.
    [[nodiscard]] bool append(const void* bytes, std::size_t n, std::size_t most);

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Raises internal no-memory.
[[noreturn]] void fire_no_memory();

// Runs `work` and answers what it answers; a std::bad_alloc from it raises
// internal no-memory once its frames are gone.
template <class Work>
decltype(auto) guard_no_memory(Work&& work) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        fire_no_memory();
    }
}

}  // namespace kiv::memory
