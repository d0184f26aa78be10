# Runs TOOL with INPUT on standard input and compares its output with EXPECTED.
execute_process(COMMAND ${TOOL} INPUT_FILE ${INPUT} OUTPUT_VARIABLE actual RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "url-inspect exited with ${status}")
endif()
file(READ ${EXPECTED} expected)
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "url-inspect output differs.\nExpected:\n${expected}\nActual:\n${actual}")
endif()
