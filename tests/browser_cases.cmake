# Read by ctest after the test programs' lists. A case that starts chromium
# (or plays many phones) counts as a share of ctest's parallel slots: the
# browser runs several busy processes, and a run with twice as many slots as
# cores would otherwise start enough of them at once to miss their page
# deadlines on a loaded machine.
# The share is half the cores this ctest may use, so a 2-core run keeps every
# slot it had.
execute_process(COMMAND nproc OUTPUT_VARIABLE _tavro_cores OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT _tavro_cores MATCHES "^[0-9]+$")
  set(_tavro_cores 2)
endif()
math(EXPR _tavro_share "(${_tavro_cores} + 1) / 2")
foreach(_tavro_program platform_cef_tests common_cef_tests app_tests e2e_tests)
  foreach(_tavro_case IN LISTS ${_tavro_program}_TESTS)
    # The cases on the chromium backend, the client's own cases that run it,
    # and the preview cases that play scores of phones at once.
    if(_tavro_case MATCHES "Chromium|^ClientTest\\.LeftoversOfAKilledClient|^PreviewEndToEndTest\\.")
      set_tests_properties("${_tavro_case}" PROPERTIES PROCESSORS ${_tavro_share})
    endif()
  endforeach()
endforeach()
