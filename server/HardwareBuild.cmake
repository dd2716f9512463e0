# BrovikServerHW: the server with TestMode off. It launches Tarvo and Quint
# (the serial clients) and its loops wait for the machine. It is built from
# the same sources as BrovikServer: each library below is a copy of the
# simulation build's, made from that target's own lists when this file is
# read, so a source added to brovik_server_core and the others lands in both.

set(brovik_server_copies brovik_server_core brovik_server_adapters brovik_server_record
                          brovik_server_ui)

# The value of a target's list property, without the test switch, with the
# server's libraries swapped for their hardware copies.
function(brovik_hardware_list out target property)
    get_target_property(values ${target} ${property})
    if(NOT values)
        set(values "")
    endif()
    list(FILTER values EXCLUDE REGEX "^BROVIK_TEST_MODE(=|$)")
    foreach(library IN LISTS brovik_server_copies)
        list(TRANSFORM values REPLACE "^${library}$" "${library}_hw")
    endforeach()
    set(${out} "${values}" PARENT_SCOPE)
endfunction()

function(brovik_hardware_copy target copy)
    get_target_property(type ${target} TYPE)
    get_target_property(sources ${target} SOURCES)
    if(type STREQUAL "EXECUTABLE")
        add_executable(${copy} ${sources})
    else()
        add_library(${copy} STATIC ${sources})
    endif()
    foreach(property COMPILE_DEFINITIONS COMPILE_OPTIONS INCLUDE_DIRECTORIES LINK_LIBRARIES
                     INTERFACE_COMPILE_DEFINITIONS INTERFACE_COMPILE_OPTIONS
                     INTERFACE_INCLUDE_DIRECTORIES INTERFACE_LINK_LIBRARIES)
        brovik_hardware_list(values ${target} ${property})
        set_property(TARGET ${copy} PROPERTY ${property} "${values}")
    endforeach()
endfunction()

brovik_hardware_copy(brovik_server_core brovik_server_core_hw)
target_compile_definitions(brovik_server_core_hw PUBLIC BROVIK_TEST_MODE=0)
brovik_hardware_copy(brovik_server_adapters brovik_server_adapters_hw)
brovik_hardware_copy(brovik_server_record brovik_server_record_hw)
brovik_hardware_copy(brovik_server_ui brovik_server_ui_hw)
brovik_hardware_copy(BrovikServer BrovikServerHW)
