# tarvel_module(NAME SOURCES ... [DEPS ...] [TEST_SOURCES ...] [TEST_DEPS ...])
# One library target per module folder (tarvel_NAME, alias tarvel::NAME), and one
# GoogleTest executable beside it when the module has tests.
function(tarvel_module name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;DEPS;TEST_SOURCES;TEST_DEPS")
  set(target tarvel_${name})
  if(arg_SOURCES)
    add_library(${target} STATIC ${arg_SOURCES})
    target_link_libraries(${target} PUBLIC ${arg_DEPS})
    target_include_directories(${target} PUBLIC
      $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
      $<INSTALL_INTERFACE:include>)
    set_target_properties(${target} PROPERTIES EXPORT_NAME ${name} POSITION_INDEPENDENT_CODE ON)
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${arg_DEPS})
    target_include_directories(${target} INTERFACE
      $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
      $<INSTALL_INTERFACE:include>)
    set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})
  endif()
  add_library(tarvel::${name} ALIAS ${target})
  set_property(GLOBAL APPEND PROPERTY TARVEL_MODULES ${target})

  if(TARVEL_BUILD_TESTS AND arg_TEST_SOURCES)
    add_executable(${target}_test ${arg_TEST_SOURCES})
    target_link_libraries(${target}_test PRIVATE ${target} ${arg_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${target}_test PRIVATE TARVEL_TESTDATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/testdata")
    gtest_discover_tests(${target}_test DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
