# cmake -DIN=<file> -DOUT=<file.gz> -P Gzip.cmake
# Compresses as Debian packages their documentation: best compression, no
# name or time stamp inside, so that the same input gives the same bytes.
execute_process(COMMAND gzip -9 -n -c ${IN} OUTPUT_FILE ${OUT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    file(REMOVE ${OUT})
    message(FATAL_ERROR "gzip ${IN} failed")
endif()
