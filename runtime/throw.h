// Throw codes: the integer codes of non-local exits. The frame kind that
// takes a code clears it (runtime/datatypes/stack.h); any other passes it on.
//
// break, continue, return, exit and throw travel as the pending code in the
// runtime record (state.thrown_code): the native that starts one sets the
// code and answers Status::thrown, and every evaluation entry point passes
// that status up at once until the frame that takes the code clears it.
// Language errors travel the same way, with the code `error`, through code
// that answers a Status, and as the C++ exception KivError through C++ code
// that cannot (runtime/fire.h tells which a function uses and where the two
// meet); the outermost region takes whatever reaches it.
#pragma once

#include <cstdint>

namespace kiv::throw_code {

constexpr std::uint32_t error = 0x7FFFFFFF;
constexpr std::uint32_t break_ = 0x7FFFFFFE;
constexpr std::uint32_t continue_ = 0x7FFFFFFD;
constexpr std::uint32_t return_ = 0x7FFFFFFC;
constexpr std::uint32_t exit = 0x7FFFFFFB;
constexpr std::uint32_t throw_ = 0x7FFFFFFA;
constexpr std::uint32_t quit = 0x0BADCAFE;

}  // namespace kiv::throw_code

namespace kiv {

// What an evaluation entry point answers: ok, or thrown while a code is
// pending in the runtime record. The type is [[nodiscard]], so a caller that
// forgets to look is a compile error.
enum class [[nodiscard]] Status : bool { ok = false, thrown = true };

}  // namespace kiv

// Returns Status::thrown from the enclosing function when `expr` answered it,
// leaving the pending code for a frame further up. The stacks are left as the
// thrower set them: code that passes a throw on closes nothing.
#define KIV_PROPAGATE(expr)                                                   \
    do {                                                                      \
        if ((expr) != ::kiv::Status::ok) [[unlikely]]                         \
            return ::kiv::Status::thrown;                                     \
    } while (0)
