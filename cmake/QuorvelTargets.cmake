# Targets are made from folders: every .cpp in a folder belongs to its target,
# so adding a file never needs an edit here.

set(QUORVEL_SOURCE_ROOT ${CMAKE_SOURCE_DIR}/src)

# quorvel_library(NAME DIR [EXCLUDE subdir...] [PUBLIC deps...] [PRIVATE deps...]):
# static library quorvel_NAME from DIR/**.cpp, leaving out the EXCLUDE subfolders (targets
# of their own). A folder with no sources yet makes no target, and a quorvel_* dependency
# without a target is skipped, so a folder's first file is all it takes to bring it in.
function(quorvel_library name dir)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "" "" "EXCLUDE;PUBLIC;PRIVATE")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.h ${CMAKE_SOURCE_DIR}/${dir}/*.qrc)
  foreach(sub ${ARG_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/${dir}/${sub}/")
  endforeach()
  if(NOT sources)
    return()
  endif()
  foreach(kind PUBLIC PRIVATE)
    set(present_${kind})
    foreach(dep ${ARG_${kind}})
      if(NOT dep MATCHES "^quorvel_" OR TARGET ${dep})
        list(APPEND present_${kind} ${dep})
      endif()
    endforeach()
  endforeach()
  set(target quorvel_${name})
  set(has_cpp FALSE)
  foreach(s ${sources})
    if(s MATCHES "\\.cpp$")
      set(has_cpp TRUE)
    endif()
  endforeach()
  if(has_cpp)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${QUORVEL_SOURCE_ROOT})
    target_link_libraries(${target} PUBLIC ${present_PUBLIC} PRIVATE ${present_PRIVATE})
  else()
    # Headers only: what they use reaches every user.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${QUORVEL_SOURCE_ROOT})
    target_link_libraries(${target} INTERFACE ${present_PUBLIC} ${present_PRIVATE})
  endif()
endfunction()

# quorvel_tests(AREA): one GoogleTest program per folder under tests/, none without QUORVEL_TESTS
# and only the areas in QUORVEL_ONLY_TESTS where that is set (the ThreadSanitizer build).
# The low-level module's tests run without Qt; every other area gets the Qt test main.
function(quorvel_tests area)
  if(NOT QUORVEL_TESTS OR (QUORVEL_ONLY_TESTS AND NOT area IN_LIST QUORVEL_ONLY_TESTS))
    return()
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${area}/*.cpp)
  if(NOT sources)
    return()
  endif()
  string(REPLACE "/" "_" name ${area})
  set(target ${name}_tests)
  add_executable(${target} ${sources})
  if(area STREQUAL "native")
    target_link_libraries(${target} PRIVATE quorvel_native GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  else()
    target_link_libraries(${target} PRIVATE quorvel_test_support)
  endif()
  target_compile_definitions(${target} PRIVATE
    QUORVEL_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
    QUORVEL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    DISCOVERY_TIMEOUT 60)
endfunction()

# quorvel_programs(DIR deps...): one executable per DIR/*.cpp.
function(quorvel_programs dir)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  foreach(s ${sources})
    get_filename_component(stem ${s} NAME_WE)
    add_executable(${stem} ${s})
    target_link_libraries(${stem} PRIVATE ${ARGN})
  endforeach()
endfunction()
