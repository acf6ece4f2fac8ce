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
  # The environment last: gtest_discover_tests passes every item of a list
  # as a value of its own, so a second variable is taken for the name of a
  # property and swallows what follows.
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(T_ENV)
    list(APPEND props ENVIRONMENT "${T_ENV}")
  endif()
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
    set_property(TEST ${name} PROPERTY ENVIRONMENT ${T_ENV})
    set_property(TEST ${name} PROPERTY LABELS ${T_LABELS})
  else()
    gtest_discover_tests(${name} NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  endif()
endfunction()
