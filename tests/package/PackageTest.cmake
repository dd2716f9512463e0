# cmake -DCPACK=… -DBUILD=<build dir> -DOUT=<scratch dir> -P PackageTest.cmake

function(fail text)
    message(FATAL_ERROR "${text}")
endfunction()

file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${CPACK} -G DEB --config ${BUILD}/CPackConfig.cmake -B ${OUT}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    fail("cpack failed:\n${output}")
endif()
file(GLOB packages ${OUT}/brovik_*.deb)
list(LENGTH packages count)
if(NOT count EQUAL 1)
    fail("expected one brovik_*.deb in ${OUT}, found: ${packages}")
endif()

execute_process(COMMAND dpkg-deb -c ${packages} OUTPUT_VARIABLE contents RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    fail("dpkg-deb -c failed")
endif()
foreach(program BrovikServer BrovikServerHW QuintSim TarvoSim Quint Tarvo RelayCardEmulator
                MCUEmulator BrovikFleet)
    if(NOT contents MATCHES "-rwxr-xr-x root/root +[0-9]+ [-0-9]+ [:0-9]+ \\./usr/lib/brovik/${program}\n")
        fail("missing program ${program}:\n${contents}")
    endif()
endforeach()
foreach(program BrovikServer BrovikServerHW RelayCardEmulator MCUEmulator BrovikFleet)
    if(NOT contents MATCHES "\\./usr/bin/${program} -> \\.\\./lib/brovik/${program}\n")
        fail("missing link /usr/bin/${program}:\n${contents}")
    endif()
endforeach()
foreach(file usr/share/applications/brovik-server.desktop
             usr/share/applications/brovik-server-hw.desktop
             usr/share/icons/hicolor/scalable/apps/brovik-server.svg
             usr/share/doc/brovik/README.md
             usr/share/doc/brovik/docs/operation.md
             usr/share/doc/brovik/docs/hardware.md
             usr/share/doc/brovik/docs/mcu-protocol.md
             usr/share/doc/brovik/docs/console.png
             usr/share/doc/brovik/copyright
             usr/share/doc/brovik/changelog.gz
             usr/share/man/man1/BrovikServer.1.gz
             usr/share/man/man1/BrovikServerHW.1.gz
             usr/share/man/man1/RelayCardEmulator.1.gz
             usr/share/man/man1/MCUEmulator.1.gz
             usr/share/man/man1/BrovikFleet.1.gz
             usr/share/doc/brovik/docs/mqtt.md
             usr/share/doc/brovik/docs/programs.md
             usr/share/doc/brovik/docs/programs.schema.json
             usr/share/brovik/programs/normal-65.json)
    string(FIND "${contents}" "./${file}\n" at)
    if(at LESS 0)
        fail("missing ${file}:\n${contents}")
    endif()
endforeach()
if(contents MATCHES "test|bench|/usr/local")
    fail("the package holds what it should not:\n${contents}")
endif()

execute_process(COMMAND dpkg-deb -f ${packages} Package Version Architecture Depends Recommends
                OUTPUT_VARIABLE fields)
foreach(field "Package: brovik" "Architecture: " "libc6" "libqt6core6" "libqt6gui6"
              "libqt6widgets6" "libqt6network6" "libmosquitto1" "libqt6serialport6" "libqt6sql6 "
              "libqt6sql6-sqlite" "Recommends: fonts-dejavu-core")
    string(FIND "${fields}" "${field}" at)
    if(at LESS 0)
        fail("control field without ${field}:\n${fields}")
    endif()
endforeach()
# Only Qt modules under the LGPL: not Qt Charts, which Qt offers only under
# the GPL-3 or a commercial licence.
if(fields MATCHES "libqt6charts")
    fail("the package depends on Qt Charts (GPL-3 or commercial):\n${fields}")
endif()

find_program(VALIDATE desktop-file-validate)
if(VALIDATE)
    foreach(entry brovik-server.desktop brovik-server-hw.desktop)
        execute_process(COMMAND ${VALIDATE} ${CMAKE_CURRENT_LIST_DIR}/../../packaging/${entry}
                        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
        if(NOT result EQUAL 0)
            fail("${entry}: ${output}")
        endif()
    endforeach()
endif()
# Debian's own judgement of the package: no error or warning, and every
# program hardened (no hardening-* tag, which lintian shows only as
# information). Other information tags are shown, not failed.
find_program(LINTIAN lintian)
if(NOT LINTIAN)
    fail("lintian not found: scripts/setup.sh installs it")
endif()
# Its exit status is 0 without an error or warning tag.
execute_process(COMMAND ${LINTIAN} --display-info --fail-on error,warning --tag-display-limit 0
                        ${packages}
                OUTPUT_VARIABLE lintian ERROR_VARIABLE lintian_errors RESULT_VARIABLE result)
string(REGEX MATCH "(^|\n)[EWIXP]: [^\n]* hardening-" unhardened "${lintian}")
if(NOT result EQUAL 0 OR unhardened)
    fail("lintian (exit ${result}):\n${lintian}${lintian_errors}")
endif()
message(STATUS "${packages}\n${fields}\nlintian:\n${lintian}")
