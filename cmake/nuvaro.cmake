# Shared build rules. Each area folder (platform/text, core/memory, ...) is one
# small static library of the .cc files directly in it, with its GoogleTest
# suite in its own `tests/` subfolder; the top-level libraries gather them.

set(NUVARO_WARNINGS -Wall -Wextra -Wpedantic)

# nuvaro_component(<library> <tests> [DEPS <targets>...])
# Called from an area folder's CMakeLists.txt: builds <library> from the
# folder's sources and <tests> from tests/*.cc, linked against <library>.
function(nuvaro_component library tests)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cc")
  if(sources)
    add_library(${library} STATIC ${sources})
    target_compile_options(${library} PRIVATE ${NUVARO_WARNINGS})
    set(scope PUBLIC)
  else()
    add_library(${library} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${library} ${scope} ${PROJECT_SOURCE_DIR})
  target_link_libraries(${library} ${scope} ${ARG_DEPS})

  file(GLOB test_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cc")
  if(test_sources)
    add_executable(${tests} ${test_sources})
    target_compile_options(${tests} PRIVATE ${NUVARO_WARNINGS})
    target_link_libraries(${tests} PRIVATE ${library} GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${tests} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "TZ=UTC")
  endif()
endfunction()

# nuvaro_area(<library> <components>...)
# Adds each listed component folder that exists and gathers them into one
# interface library <library>, so callers link a single name.
function(nuvaro_area library)
  add_library(${library} INTERFACE)
  foreach(component ${ARGN})
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${component}/CMakeLists.txt")
      add_subdirectory(${component})
      get_filename_component(area "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
      target_link_libraries(${library} INTERFACE nuvaro_${area}_${component})
    endif()
  endforeach()
  target_include_directories(${library} INTERFACE ${PROJECT_SOURCE_DIR})
endfunction()
