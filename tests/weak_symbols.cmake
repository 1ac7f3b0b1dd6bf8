# Fails when an object compiled for one instruction set (AVX2, NEON) defines
# a weak symbol: the linker keeps any one copy of such a symbol, and the copy
# it keeps could be the one that runs AVX2 or NEON instructions on a host the
# run-time check found without them.
#   cmake -DNM=nm -DOBJECTS="a.o|b.o" -DEXPECTED=ON -P weak_symbols.cmake
# EXPECTED: at least one such object must be among OBJECTS.
string(REPLACE "|" ";" objects "${OBJECTS}")
set(checked 0)
set(found "")
foreach(object IN LISTS objects)
  get_filename_component(name "${object}" NAME)
  if(NOT name MATCHES "(avx2|neon)")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  execute_process(COMMAND "${NM}" --defined-only "${object}" OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} could not read ${object}")
  endif()
  string(REPLACE "\n" ";" lines "${symbols}")
  foreach(line IN LISTS lines)
    # "address type name": W and V are weak definitions, u unique globals.
    # DW.ref.* is the unwinder's pointer to the personality routine, the
    # same address in every object that has unwind tables: no code.
    if(line MATCHES "^[0-9a-fA-F]* +[WVu] +(.*)$")
      set(symbol "${CMAKE_MATCH_1}")
      if(NOT symbol MATCHES "^DW\\.ref\\.")
        string(APPEND found "\n  ${name}: ${symbol}")
      endif()
    endif()
  endforeach()
endforeach()
if(EXPECTED AND checked EQUAL 0)
  message(FATAL_ERROR "no object compiled for an instruction set among: ${OBJECTS}")
endif()
if(found)
  message(FATAL_ERROR "weak symbols defined in objects compiled for an instruction set:${found}")
endif()
message(STATUS "${checked} instruction-set objects, no weak symbols")
