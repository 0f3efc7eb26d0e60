# Runs one build's saver table driver in a fresh folder:
#   cmake -DDRIVER=... -DPLUGIN=... -DOUT=... [-DWINE=... -DWINESERVER=... -DWINEPREFIX=...] -P run.cmake
# Under Wine the driver runs in its own prefix, quietly: Wine's messages are
# shown only when the driver fails.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
if(WINE)
  set(ENV{WINEPREFIX} ${WINEPREFIX})
  set(ENV{WINEARCH} win32)
  set(ENV{WINEDEBUG} -all)
  # No Mono or Gecko installer when the prefix is made.
  set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
  execute_process(COMMAND ${WINE} ${DRIVER} Z:${PLUGIN} WORKING_DIRECTORY ${OUT}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  # The files are all there once the prefix's wineserver has gone.
  execute_process(COMMAND ${WINESERVER} -w)
else()
  execute_process(COMMAND ${DRIVER} ${PLUGIN} WORKING_DIRECTORY ${OUT}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${DRIVER} failed (${rc}):\n${out}${err}")
endif()
message(STATUS "${out}")
