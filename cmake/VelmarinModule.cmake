# velmarin_test(NAME [SERIAL] [TIMEOUT SECONDS] SOURCES... LIBS ...): a test program whose tests ctest runs one
# process each, so process-wide state (log path, crash hook, home folder) never leaks from
# one test to the next.
# SERIAL: its tests run while no other test runs (tests that record in real time).
# TIMEOUT: its tests' own limit, above the run's default (a whole run of the program).
function(velmarin_test name)
  cmake_parse_arguments(ARG "SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  set(serial FALSE)
  if(ARG_SERIAL)
    set(serial TRUE)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main velmarin_warnings)
  # A program loads only the libraries its tests use: a test of the text helpers does not
  # start by mapping and relocating the web views' two hundred libraries.
  target_link_options(${name} PRIVATE LINKER:--as-needed)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  if(TARGET velmarin_test_pch)
    target_precompile_headers(${name} REUSE_FROM velmarin_test_pch)
  endif()
  # The tests are listed when the program is linked, in parallel with the rest of the build,
  # not one program after another when ctest starts.
  set(timeout)
  if(ARG_TIMEOUT)
    set(timeout TIMEOUT ${ARG_TIMEOUT})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE POST_BUILD DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABELS}" RUN_SERIAL ${serial} ${timeout})
endfunction()
