# add_unit_test(<name> SOURCES <files...> LIBS <targets...> [ENV <VAR=value...>] [LABELS <labels...>]
#               [SERIAL])
# Builds one GoogleTest executable and registers it with CTest: each case on
# its own in a native build; in a cross build, run by the emulator, the whole
# program as one test, since every start of the emulator costs (under Wine
# about a second, against milliseconds for a case). SERIAL: its cases run
# alone, for programs that keep both cores busy on purpose.
include(GoogleTest)
function(add_unit_test name)
  cmake_parse_arguments(T "SERIAL" "" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest GTest::gtest_main)
  set(props TIMEOUT 300)
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
    set_property(TEST ${name} PROPERTY ENVIRONMENT ${T_ENV})
    set_property(TEST ${name} PROPERTY LABELS ${T_LABELS})
  else()
    if(T_ENV)
      # Run through `cmake -E env`: gtest_discover_tests would pass each
      # variable of an ENVIRONMENT list as a value of its own, and all but
      # the first would be lost.
      set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR
                   ${CMAKE_COMMAND} -E env ${T_ENV})
    endif()
    gtest_discover_tests(${name} NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  endif()
endfunction()
