# Fills in a manual page, checks it and writes it gzipped.
#   cmake -DSOURCE=page.1 -DOUTPUT=page.1.gz -DPROGRAM=name -DVERSION=v -DMAN=man -DGZIP=gzip
#         [-DTOOL=program] -P check_man_page.cmake
# Fails when groff warns about the page, or when TOOL's usage text (printed when it runs without
# arguments) names a subcommand or an option that the page does not.
string(TOUPPER "${PROGRAM}" PROGRAM_UPPER)
get_filename_component(name "${OUTPUT}" NAME)
string(REGEX REPLACE "\\.gz$" "" plain "${OUTPUT}")
configure_file("${SOURCE}" "${plain}" @ONLY)
file(READ "${plain}" text)

execute_process(COMMAND "${MAN}" --warnings -E UTF-8 -l -Tutf8 "${plain}"
  OUTPUT_QUIET ERROR_VARIABLE warnings RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "${name}: man --warnings:\n${warnings}")
endif()

if(TOOL)
  execute_process(COMMAND "${TOOL}" OUTPUT_VARIABLE out ERROR_VARIABLE usage)
  string(APPEND usage "${out}")
  string(REGEX MATCHALL "--[a-z][a-z-]*" options "${usage}")
  string(REGEX MATCHALL "${PROGRAM} [a-z]+" commands "${usage}")
  list(REMOVE_DUPLICATES options)
  foreach(option IN LISTS options)
    string(REPLACE "-" "\\-" escaped "${option}")
    string(FIND "${text}" "${escaped}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${name}: the usage of ${PROGRAM} names ${option}, the page does not")
    endif()
  endforeach()
  foreach(command IN LISTS commands)
    string(FIND "${text}" "${command}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${name}: the usage of ${PROGRAM} names \"${command}\", the page does not")
    endif()
  endforeach()
endif()

execute_process(COMMAND "${GZIP}" -9 -n -c "${plain}" OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${name}: gzip failed")
endif()
