# Runs soapcpp2 on a contract header and applies our own patch to what it
# wrote. Called by korda_add_soap_binding's custom command:
#   cmake -DSOAPCPP2=... -DCONTRACT=... -DOUT=... -DOPTIONS=a|b|c
#         [-DPATCH_TOOL=... -DPATCH=...] -P soap_generate.cmake
# Both steps fail the build with the tool's own output.
string(REPLACE "|" ";" _options "${OPTIONS}")
file(MAKE_DIRECTORY ${OUT})
execute_process(
  COMMAND ${SOAPCPP2} ${_options} -d${OUT} ${CONTRACT}
  RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
file(WRITE ${OUT}/soapcpp2.log "${_out}")
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "soapcpp2 failed on ${CONTRACT} (exit ${_rc}):\n${_out}")
endif()

if(PATCH)
  # No fuzz and no reject files: a patch that no longer fits the generator's
  # output stops the build instead of being applied half.
  execute_process(
    COMMAND ${PATCH_TOOL} --batch --forward --fuzz=0 --no-backup-if-mismatch --reject-file=- -p1 -d ${OUT} -i ${PATCH}
    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  file(WRITE ${OUT}/patch.log "${_out}")
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "the patch ${PATCH} no longer applies to the output of soapcpp2 in ${OUT}:\n${_out}")
  endif()
endif()
