# cmake -DROOT=<source tree> -P CheckLinks.cmake
#
# Every relative link of README.md and docs/*.md must lead somewhere: the
# file (or folder) it names exists, and an anchor (`#anchor` in the same
# file, `file.md#anchor` in another) is the slug of one of that file's
# headings. Links to http(s) and mailto are not followed. Links inside code
# (fenced blocks, `code spans`) are not links. Fails naming each file, link
# and why.
#
# A heading's slug as GitHub makes it: lower case; every character dropped
# that is not a letter, a digit, a blank, '-' or '_' (umlauts are letters and
# stay); each blank becomes '-'; the second heading of the same slug gets
# "-1", the third "-2".

cmake_minimum_required(VERSION 3.25)

if(NOT ROOT)
    message(FATAL_ERROR "usage: cmake -DROOT=<source tree> -P CheckLinks.cmake")
endif()

# Punctuation and symbols beyond ASCII that the docs use in headings; GitHub
# drops them like ASCII punctuation. Letters such as 'ä' or 'µ' stay.
set(brovik_dropped_symbols "–" "—" "…" "°" "→" "←" "×" "·" "„" "“" "”" "‘" "’" "«" "»" "§")

# The text without fenced code blocks (``` or ~~~ lines and what lies between).
function(brovik_strip_fences text out)
    set(result "")
    set(in_fence FALSE)
    # Lines, without CMake reading the text's semicolons or brackets as list
    # syntax: both are replaced by markers (brovik_unmark puts them back).
    string(REPLACE ";" "<brovik-semicolon>" text "${text}")
    string(REPLACE "[" "<brovik-open>" text "${text}")
    string(REPLACE "]" "<brovik-close>" text "${text}")
    string(REPLACE "\n" ";" lines "${text}")
    foreach(line IN LISTS lines)
        if(line MATCHES "^[ ]*(```|~~~)")
            if(in_fence)
                set(in_fence FALSE)
            else()
                set(in_fence TRUE)
            endif()
            string(APPEND result "\n")
        elseif(in_fence)
            string(APPEND result "\n")
        else()
            string(APPEND result "${line}\n")
        endif()
    endforeach()
    set(${out} "${result}" PARENT_SCOPE)
endfunction()

function(brovik_unmark text out)
    string(REPLACE "<brovik-semicolon>" ";" text "${text}")
    string(REPLACE "<brovik-open>" "[" text "${text}")
    string(REPLACE "<brovik-close>" "]" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(brovik_slug heading out)
    string(TOLOWER "${heading}" slug)
    foreach(pair "Ä;ä" "Ö;ö" "Ü;ü" "É;é" "È;è" "À;à")
        list(GET pair 0 upper)
        list(GET pair 1 lower)
        string(REPLACE "${upper}" "${lower}" slug "${slug}")
    endforeach()
    foreach(symbol IN LISTS brovik_dropped_symbols)
        string(REPLACE "${symbol}" "" slug "${slug}")
    endforeach()
    # ASCII: keep letters, digits, blanks, '-' and '_'.
    foreach(char "[" "]" "\\" "^" ";")
        string(REPLACE "${char}" "" slug "${slug}")
    endforeach()
    string(REGEX REPLACE "[]!\"#$%&'()*+,./:<=>?@`{|}~]" "" slug "${slug}")
    string(REPLACE "\t" "" slug "${slug}")
    string(REPLACE " " "-" slug "${slug}")
    set(${out} "${slug}" PARENT_SCOPE)
endfunction()

# The slugs of a Markdown file's headings (ATX: one to six '#', a blank).
function(brovik_headings file out)
    file(READ "${file}" text)
    brovik_strip_fences("${text}" text)
    string(REPLACE "\n" ";" lines "${text}")
    set(slugs "")
    foreach(line IN LISTS lines)
        # At most three blanks before it, one to six '#'.
        if(line MATCHES "^[ ]?[ ]?[ ]?#[#]?[#]?[#]?[#]?[#]?[ \t]+(.*)$")
            set(heading "${CMAKE_MATCH_1}")
            # A closing run of '#' is no part of the heading.
            string(REGEX REPLACE "[ \t]+#+[ \t]*$" "" heading "${heading}")
            string(STRIP "${heading}" heading)
            brovik_unmark("${heading}" heading)
            brovik_slug("${heading}" slug)
            set(candidate "${slug}")
            set(n 0)
            while(candidate IN_LIST slugs)
                math(EXPR n "${n} + 1")
                set(candidate "${slug}-${n}")
            endwhile()
            list(APPEND slugs "${candidate}")
        endif()
    endforeach()
    set(${out} "${slugs}" PARENT_SCOPE)
endfunction()

set(files "${ROOT}/README.md")
file(GLOB docs "${ROOT}/docs/*.md")
list(SORT docs)
list(APPEND files ${docs})

set(problems "")
set(checked 0)
foreach(file IN LISTS files)
    if(NOT EXISTS "${file}")
        string(APPEND problems "${file}: missing\n")
        continue()
    endif()
    file(RELATIVE_PATH name "${ROOT}" "${file}")
    get_filename_component(dir "${file}" DIRECTORY)
    file(READ "${file}" text)
    brovik_strip_fences("${text}" text)
    # Code spans hold no links.
    string(REGEX REPLACE "`[^`]*`" "" text "${text}")
    brovik_unmark("${text}" text)
    # Links and images: [text](target), the text on one or more lines.
    string(REGEX MATCHALL "\\[[^]]*\\]\\([^)]*\\)" links "${text}")
    foreach(link IN LISTS links)
        string(REGEX REPLACE "^\\[[^]]*\\]\\(([^)]*)\\)$" "\\1" target "${link}")
        string(STRIP "${target}" target)
        # <target> and a title after the target: "target "title"".
        string(REGEX REPLACE "^<([^>]*)>.*$" "\\1" target "${target}")
        string(REGEX REPLACE "[ \t\n].*$" "" target "${target}")
        if(target MATCHES "^(https?|mailto):")
            continue()
        endif()
        math(EXPR checked "${checked} + 1")
        if(target STREQUAL "")
            string(APPEND problems "${name}: link ${link}: no target\n")
            continue()
        endif()
        set(path "${target}")
        set(anchor "")
        if(target MATCHES "^([^#]*)#(.*)$")
            set(path "${CMAKE_MATCH_1}")
            set(anchor "${CMAKE_MATCH_2}")
        endif()
        string(REPLACE "%20" " " path "${path}")
        if(path STREQUAL "")
            set(resolved "${file}")
        elseif(IS_ABSOLUTE "${path}")
            string(APPEND problems "${name}: link (${target}): an absolute path, not a relative link\n")
            continue()
        else()
            get_filename_component(resolved "${dir}/${path}" ABSOLUTE)
        endif()
        if(NOT EXISTS "${resolved}")
            string(APPEND problems "${name}: link (${target}): ${path} does not exist\n")
            continue()
        endif()
        if(NOT anchor STREQUAL "" AND resolved MATCHES "\\.md$")
            brovik_headings("${resolved}" slugs)
            if(NOT anchor IN_LIST slugs)
                file(RELATIVE_PATH where "${ROOT}" "${resolved}")
                string(REPLACE ";" ", " known "${slugs}")
                string(APPEND problems
                       "${name}: link (${target}): no heading in ${where} has the slug '${anchor}' "
                       "(its headings: ${known})\n")
            endif()
        endif()
    endforeach()
endforeach()

if(NOT problems STREQUAL "")
    # One line a link, as written (an error message would be rewrapped).
    message(NOTICE "Broken links:\n${problems}")
    message(FATAL_ERROR "links that lead nowhere, see above")
endif()
message(STATUS "${checked} relative links checked, all lead somewhere")
