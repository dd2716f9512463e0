# The hardening Debian gives its packages (dpkg-buildflags, hardening=+all):
# fortified glibc functions, a strong stack protector, position-independent
# executables and full RELRO (relocations read-only, every symbol bound at
# start). lintian checks the packaged programs for it.
#
# Fortification needs optimisation, so a Debug build goes without it. The
# fuzz tree (BROVIK_FUZZ) and the sanitizer tree (BROVIK_SANITIZE) are left
# as they are: their address sanitizer replaces the very functions
# fortification would check, and nothing of them is shipped.

option(BROVIK_HARDEN "Build with Debian's hardening flags" ON)

if(BROVIK_HARDEN AND NOT BROVIK_FUZZ AND NOT BROVIK_SANITIZE)
    # Undefined first: a compiler or CXXFLAGS that sets another level would
    # otherwise make every file warn about the redefinition.
    add_compile_options(
        "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>"
        -fstack-protector-strong)
    # Qt's libraries ask for -fPIC, which serves a position-independent
    # executable as well; the executables are linked as one.
    add_link_options(
        "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-pie>"
        "LINKER:-z,relro" "LINKER:-z,now")
endif()
