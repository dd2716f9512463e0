# BROVIK_SANITIZE: a build tree of its own (scripts/test.sh: build-asan/)
# whose code runs under the address sanitizer (with its leak checker) and
# the undefined behaviour sanitizer, for the unit tests. Every finding ends
# the program with an error, so that the test that meets one fails:
# undefined behaviour is not recovered from, the address sanitizer stops at
# its first report, and memory still unreachable at a test program's end is
# a leak.
#
# Debian's g++ (libasan, libubsan) is enough; clang works the same. The
# fuzz tree (BROVIK_FUZZ) has the same sanitizers already.

if(BROVIK_FUZZ)
    message(FATAL_ERROR "BROVIK_FUZZ builds with the sanitizers already: use one of the two")
endif()

set(BROVIK_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all)
add_compile_options(${BROVIK_SANITIZERS} -fno-omit-frame-pointer)
add_link_options(${BROVIK_SANITIZERS})

# After the build type's flags, so they rule: the reports need line numbers
# (-g1), not a fast program, and -Og with -g1 builds the instrumented tree in
# about a third of the time -O2 -g takes (scripts/test.sh has CI's time to
# keep).
set(BROVIK_SANITIZE_FLAGS -Og -g1 CACHE STRING
    "Optimisation and debug information of the sanitizer tree (after the build type's flags)")
add_compile_options(${BROVIK_SANITIZE_FLAGS})

# The sanitizers' run-time options for every test (and for the programs a
# test starts, which inherit them). LeakSanitizer reads its suppressions
# from tests/lsan.supp: allocations of the libraries that are never freed
# by design, each named there.
set(BROVIK_SANITIZER_ENVIRONMENT
    "ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:check_initialization_order=1"
    "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0")
