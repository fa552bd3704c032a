# Runs the Qt test program TEST with its test functions in reverse order, so
# a function that leans on what an earlier one left behind shows up.
execute_process(COMMAND ${TEST} -functions OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TEST} -functions failed")
endif()
string(REPLACE "()" "" listing "${listing}")
string(STRIP "${listing}" listing)
string(REPLACE "\n" ";" functions "${listing}")
list(REVERSE functions)
execute_process(COMMAND ${TEST} ${functions} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TEST} failed with its functions in reverse order")
endif()
