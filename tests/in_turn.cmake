# Runs each of PROGRAMS ("|" between them) in turn, under the words of
# EMULATOR ("|" between them) when given; fails at the first that fails.
string(REPLACE "|" ";" programs "${PROGRAMS}")
string(REPLACE "|" ";" emulator "${EMULATOR}")
foreach(program IN LISTS programs)
  execute_process(COMMAND ${emulator} ${program} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${program} failed: ${result}")
  endif()
endforeach()
