# The self-test executables of both systems, declared the same way by
# selftest/CMakeLists.txt (Linux) and selftest/unit/platform_windows/ (Windows).
#
# gv_unit(<area> <libraries>...): unit_<area> from selftest/unit/<area>/*.cpp,
# linked with the libraries and GoogleTest's main, compiled with the
# definitions in GV_TEST_DEFS, written to GV_TEST_OUTPUT_DIR when that is set,
# and registered with CTest. An area without sources makes nothing.
function(gv_unit area)
  file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/selftest/unit/${area}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(unit_${area} ${srcs})
  target_link_libraries(unit_${area} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main)
  target_compile_definitions(unit_${area} PRIVATE ${GV_TEST_DEFS})
  if(GV_TEST_OUTPUT_DIR)
    set_target_properties(unit_${area} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${GV_TEST_OUTPUT_DIR})
  endif()
  add_test(NAME unit_${area} COMMAND unit_${area})
endfunction()
