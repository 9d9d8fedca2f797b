# tarvo_module(NAME DEPS dep...): one static library per folder of src/, built from every
# .cc file in it; the folder's headers are included as "name/file.h".
function(tarvo_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  if(ARG_SOURCES)
    set(srcs ${ARG_SOURCES})
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  endif()
  add_library(tarvo_${name} STATIC ${srcs})
  target_include_directories(tarvo_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tarvo_${name} PUBLIC ${ARG_DEPS})
endfunction()

# tarvo_test(NAME DEPS dep... [CONCURRENCY]): one test program per folder of tests/, built from
# every *_test.cc file in it. CONCURRENCY marks it for the ThreadSanitizer run.
function(tarvo_test name)
  cmake_parse_arguments(ARG "CONCURRENCY" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  add_executable(${name}_tests ${srcs})
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} tarvo_testing GTest::gmock GTest::gtest_main)
  # One label per program: a list would be split into separate property arguments.
  set(labels unit)
  if(ARG_CONCURRENCY)
    set(labels concurrency)
  endif()
  # Tests run the fixture programs.
  add_dependencies(${name}_tests line-flood)
  gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${labels}" TIMEOUT 300)
endfunction()
