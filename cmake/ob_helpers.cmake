# ob_library(NAME SOURCES... DEPS ...): one static library per folder, namespace ob.
function(ob_library name)
  cmake_parse_arguments(OB "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${OB_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${OB_DEPS} PRIVATE ob_warnings)
endfunction()

# ob_test(NAME SOURCES... DEPS ... [LABELS ...]): one GoogleTest binary registered with ctest.
function(ob_test name)
  cmake_parse_arguments(OB "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${OB_SOURCES})
  target_link_libraries(${name} PRIVATE ${OB_DEPS} GTest::gtest GTest::gmock GTest::gtest_main ob_warnings)
  target_compile_definitions(${name} PRIVATE
    OB_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    OB_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${OB_LABELS}")
endfunction()
