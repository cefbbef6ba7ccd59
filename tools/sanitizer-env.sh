# Sourced by test.sh and tools/stress-tests.sh: the options the sanitizer
# build's tests run with. The collector reads the C++ stack and the
# runtime handles its own signals, so leak checks and the sanitizer's
# signal handlers stay off.
kiv_asan_options=detect_leaks=0:detect_stack_use_after_return=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:allow_user_segv_handler=1
kiv_ubsan_options=print_stacktrace=1:halt_on_error=1
