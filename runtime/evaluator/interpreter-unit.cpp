// The evaluator's units compiled as one translation unit: the block loop,
// the calls, the argument fetch, the loops, the operators and the
// expressions call each other on every expression. PERF: in one unit the
// compiler knows what each callee clobbers and keeps values in registers
// across the calls (about 2% of fib's instructions). A unit listed here is
// left out of the build's source list (CMakeLists.txt).
#include "runtime/evaluator/argument-cache.cpp"
#include "runtime/evaluator/interpreter-arguments.cpp"
#include "runtime/evaluator/interpreter-blocks.cpp"
#include "runtime/evaluator/interpreter-calls.cpp"
#include "runtime/evaluator/interpreter-control.cpp"
#include "runtime/evaluator/interpreter-expressions.cpp"
#include "runtime/evaluator/interpreter-infix.cpp"
#include "runtime/evaluator/interpreter-loops.cpp"
#include "runtime/evaluator/interpreter-paths.cpp"
#include "runtime/evaluator/interpreter-simple.cpp"
#include "runtime/evaluator/interpreter.cpp"
