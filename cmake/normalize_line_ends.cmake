# Copies the text file INPUT to OUTPUT with line feeds alone (every CRLF becomes LF). Run at build
# time for every script that the application embeds, whatever line ends the checkout gave it:
#
#   cmake -DINPUT=in.sh -DOUTPUT=out.sh -P cmake/normalize_line_ends.cmake
if(NOT DEFINED INPUT OR NOT DEFINED OUTPUT)
    message(FATAL_ERROR "normalize_line_ends.cmake needs -DINPUT=... and -DOUTPUT=...")
endif()
# Quoted throughout, so that no character of the script (; [ ] \ $ ") means anything to CMake.
file(READ "${INPUT}" content)
string(REPLACE "\r\n" "\n" content "${content}")
file(WRITE "${OUTPUT}" "${content}")
