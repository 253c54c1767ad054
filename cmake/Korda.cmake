# Build helpers shared by every folder: one way to add a library, a program,
# a test and a source to the Windows compile check.

set(KORDA_WARNINGS -Wall -Wextra)
set(KORDA_FIXTURE_DIR ${CMAKE_BINARY_DIR}/fixtures)

if(KORDA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# korda_add_library(name [STATIC|OBJECT|INTERFACE] SOURCES ... [LINK ...] [INCLUDE ...])
function(korda_add_library name)
  cmake_parse_arguments(A "STATIC;OBJECT;INTERFACE" "" "SOURCES;LINK;INCLUDE" ${ARGN})
  if(A_INTERFACE)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${A_LINK})
    target_include_directories(${name} INTERFACE ${A_INCLUDE})
    return()
  endif()
  set(kind STATIC)
  if(A_OBJECT)
    set(kind OBJECT)
  endif()
  add_library(${name} ${kind} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${KORDA_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_LINK})
  if(A_INCLUDE)
    target_include_directories(${name} PUBLIC ${A_INCLUDE})
  endif()
endfunction()

# korda_add_program(name SOURCES ... [LINK ...])
function(korda_add_program name)
  cmake_parse_arguments(A "" "" "SOURCES;LINK" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${KORDA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_LINK})
endfunction()

# korda_add_test(name SOURCES ... [LINK ...] [LABELS ...] [FIXTURES ...]
#                [ENVIRONMENT ...] [TIMEOUT s] [NO_GTEST_MAIN])
# One CTest entry per test binary. LABELS "unit" marks the tests that the
# sanitizer build runs; FIXTURES names the test servers it needs (postgres, ftp).
function(korda_add_test name)
  cmake_parse_arguments(A "NO_GTEST_MAIN" "TIMEOUT" "SOURCES;LINK;LABELS;FIXTURES;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${KORDA_WARNINGS})
  if(A_NO_GTEST_MAIN)
    target_link_libraries(${name} PRIVATE ${A_LINK} GTest::gtest GTest::gmock Threads::Threads)
  else()
    target_link_libraries(${name} PRIVATE ${A_LINK} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  endif()
  if(TARGET korda_testsupport)
    target_link_libraries(${name} PRIVATE korda_testsupport)
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${A_TIMEOUT}
    LABELS "${A_LABELS}"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    ENVIRONMENT "KORDA_FIXTURE_DIR=${KORDA_FIXTURE_DIR};ODBCSYSINI=${KORDA_FIXTURE_DIR}/odbc;KORDA_SOURCE_DIR=${CMAKE_SOURCE_DIR};KORDA_BINARY_DIR=${CMAKE_BINARY_DIR};${A_ENVIRONMENT}")
  if(A_FIXTURES)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${A_FIXTURES}")
  endif()
endfunction()

# korda_windows_check(name SOURCES ... [INCLUDE ...])
# Under the mingw-w64 toolchain: compile the sources (no link) so that program
# code keeps building against the real Windows headers.
function(korda_windows_check name)
  cmake_parse_arguments(A "" "" "SOURCES;INCLUDE;DEFINES" ${ARGN})
  if(NOT KORDA_WINDOWS_CHECK)
    return()
  endif()
  add_library(${name} OBJECT ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${A_INCLUDE})
  target_compile_definitions(${name} PRIVATE ${A_DEFINES})
  target_compile_options(${name} PRIVATE -Wall -Wextra)
endfunction()
