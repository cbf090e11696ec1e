# Every *_test.cpp in a folder becomes its own test executable, registered with
# CTest through gtest_discover_tests, so no test file can be left out silently.
#   runnoch_add_tests(<folder> LIBS <libraries...> [OWN_MAIN] [ENV <NAME=value>])
# OWN_MAIN: the libraries bring the main function (the Qt tests make their
# QApplication there). ENV sets one more variable in the tests' environment
# (QT_QPA_PLATFORM=offscreen lets widget tests run without a display).
include(GoogleTest)
function(runnoch_add_tests dir)
  cmake_parse_arguments(ARG "OWN_MAIN" "" "LIBS;ENV" ${ARGN})
  if(NOT RUNNOCH_BUILD_TESTS)
    return()
  endif()
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(src ${tests})
    get_filename_component(name ${src} NAME_WE)
    # Each test process gets a runtime directory of its own (DDE sockets).
    add_executable(${name} ${src} ${PROJECT_SOURCE_DIR}/tests/support/private_runtime_dir.cc)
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
    # The discovery takes every list element for a property of its own, so
    # the extra variable travels as a second property.
    set(extra_environment)
    if(ARG_ENV)
      string(REPLACE "=" "=set:" modification "${ARG_ENV}")
      set(extra_environment ENVIRONMENT_MODIFICATION "${modification}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "RUNNOCH_BIN=$<TARGET_FILE:Runnoch>" ${extra_environment})
  endforeach()
endfunction()
