# Helpers shared by every folder: one static library per folder from its *.cpp files,
# and one test program per folder from the *_test.cpp files beside the code.

# kovra_library(NAME [DEPS lib...]) — builds the library NAME from the folder's sources.
function(kovra_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  if(NOT sources)
    return()  # a folder whose first unit is still being written
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
endfunction()

# kovra_tests(LIB) — builds LIB_tests from the folder's *_test.cpp and registers each test with ctest.
function(kovra_tests lib)
  if(NOT KOVRA_TESTS)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT tests OR NOT TARGET ${lib})
    return()
  endif()
  add_executable(${lib}_tests ${tests})
  target_link_libraries(${lib}_tests PRIVATE ${lib} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${lib}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
