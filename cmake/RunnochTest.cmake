# Every *_test.cpp in a folder becomes its own test executable, registered with
# CTest through gtest_discover_tests, so no test file can be left out silently.
#   runnoch_add_tests(<folder> LIBS <libraries...> [OWN_MAIN] [ENVIRONMENT <VAR=value>])
# OWN_MAIN: the libraries bring the main function (the Qt tests make their
# QApplication there); ENVIRONMENT: the variable the test runs get in place of
# RUNNOCH_BIN (which the compiled-in default then supplies).
include(GoogleTest)
function(runnoch_add_tests dir)
  cmake_parse_arguments(ARG "OWN_MAIN" "ENVIRONMENT" "LIBS" ${ARGN})
  if(NOT RUNNOCH_BUILD_TESTS)
    return()
  endif()
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(src ${tests})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    set(main GTest::gtest_main)
    if(ARG_OWN_MAIN)
      set(main "")
    endif()
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest ${main} GTest::gmock Threads::Threads)
    # Where the tests find the program and the sources: the environment
    # variables RUNNOCH_BIN and RUNNOCH_SOURCE_DIR win, else these defaults.
    target_compile_definitions(${name} PRIVATE
      RUNNOCH_BIN_DEFAULT="$<TARGET_FILE:Runnoch>"
      RUNNOCH_SOURCE_DIR_DEFAULT="${PROJECT_SOURCE_DIR}")
    # One variable only: the discovery script splits a list into separate
    # property arguments.
    set(environment "RUNNOCH_BIN=$<TARGET_FILE:Runnoch>")
    if(ARG_ENVIRONMENT)
      set(environment "${ARG_ENVIRONMENT}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "${environment}")
  endforeach()
endfunction()
