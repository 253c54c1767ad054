# Build helpers shared by every folder: one way to add a library, a program,
# a test and a source to the Windows compile check.

set(KORDA_WARNINGS -Wall -Wextra)
# A test's own sources are built without optimisation: the code under test is
# in the libraries, built as the programs are; optimising the test bodies
# (GoogleTest's macros expand to much code) doubled the build and bought
# nothing.
set(KORDA_TEST_COMPILE_OPTIONS $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-O0>)
set(KORDA_FIXTURE_DIR ${CMAKE_BINARY_DIR}/fixtures)

if(KORDA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(KORDA_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Windows code (the six Windows programs, the frame, the codec and the
# libraries they link) is added with the flag WINDOWS: the same call gives the
# native target and, under the Windows compile check (mingw-w64 toolchain), an
# object library of the same name and sources, compiled against the real
# Windows headers and not linked. There its LINK entries that are Windows code
# too (targets added with WINDOWS, the generated bindings) bring their include
# folders and definitions; the stand-in and the build machine's packages are
# left out (the real headers and the headers-only folder take their place).
# WINDOWS_SOURCES are compiled by the check only (a resource script). A call
# without WINDOWS makes nothing under the check.
if(KORDA_WINDOWS_CHECK)
  enable_language(RC)
endif()

# korda_add_library(name [STATIC|OBJECT|INTERFACE] [WINDOWS] SOURCES ... [LINK ...] [INCLUDE ...]
#                   [WINDOWS_SOURCES ...])
function(korda_add_library name)
  cmake_parse_arguments(A "STATIC;OBJECT;INTERFACE;WINDOWS" "" "SOURCES;LINK;INCLUDE;WINDOWS_SOURCES" ${ARGN})
  if(KORDA_WINDOWS_CHECK)
    if(A_WINDOWS)
      _korda_windows_target(${name} "${A_INTERFACE}" "${A_SOURCES};${A_WINDOWS_SOURCES}" "${A_LINK}" "${A_INCLUDE}")
    endif()
    return()
  endif()
  if(A_INTERFACE)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${A_LINK})
    target_include_directories(${name} INTERFACE ${A_INCLUDE})
  else()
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
  endif()
  if(A_WINDOWS)
    set_target_properties(${name} PROPERTIES KORDA_WINDOWS_CODE ON)
  endif()
endfunction()

# korda_add_program(name [WINDOWS] SOURCES ... [LINK ...] [WINDOWS_SOURCES ...])
function(korda_add_program name)
  cmake_parse_arguments(A "WINDOWS" "" "SOURCES;LINK;WINDOWS_SOURCES" ${ARGN})
  if(KORDA_WINDOWS_CHECK)
    if(A_WINDOWS)
      _korda_windows_target(${name} "" "${A_SOURCES};${A_WINDOWS_SOURCES}" "${A_LINK}" "")
    endif()
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${KORDA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_LINK})
  if(A_WINDOWS)
    set_target_properties(${name} PROPERTIES KORDA_WINDOWS_CODE ON)
  endif()
endfunction()

# The Windows compile check's form of a WINDOWS target.
function(_korda_windows_target name interface sources links includes)
  # Link entries as the programs write them ($<LINK_LIBRARY:...>, $<LINK_ONLY:...>)
  # name targets; those that exist under the check are kept.
  set(kept)
  foreach(item ${links})
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    string(REGEX REPLACE "^\\$<LINK_LIBRARY:[A-Za-z0-9_]+,(.*)>$" "\\1" item "${item}")
    string(REPLACE "," ";" parts "${item}")
    foreach(part ${parts})
      if(NOT part MATCHES "::|^\\$<|^-")
        list(APPEND kept "$<TARGET_NAME_IF_EXISTS:${part}>")
      endif()
    endforeach()
  endforeach()
  if(interface)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${kept})
    target_include_directories(${name} INTERFACE ${includes})
    return()
  endif()
  korda_windows_check(${name} SOURCES ${sources})
  target_link_libraries(${name} PUBLIC ${kept})
  if(includes)
    target_include_directories(${name} PUBLIC ${includes})
  endif()
endfunction()

# The seconds of the long test entries on an idle machine (tests/durations.txt):
# CTest starts the costliest first, also in a build tree that has no run
# times of its own yet (a fresh clone), so that a long entry does not start
# last and hold the run's end. Entries not listed cost nothing.
include(${CMAKE_CURRENT_LIST_DIR}/test_durations.cmake)
set(KORDA_TEST_DURATIONS ${CMAKE_SOURCE_DIR}/tests/durations.txt)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KORDA_TEST_DURATIONS})
# Every test runs with this in its environment, and so does everything it
# starts (services too: the stand-in runs one with the environment of its
# start): tests/leftover_processes.py finds by it what the tests of this tree
# left running, and no other tree's processes.
set(KORDA_TEST_MARK "KORDA_TEST_TREE=${CMAKE_BINARY_DIR}")

# korda_test_cost(entry...): sets COST of the entries from the table.
function(korda_test_cost)
  korda_costs_from(${KORDA_TEST_DURATIONS} ${ARGN})
endfunction()

# korda_add_test(name SOURCES ... [LINK ...] [LABELS ...] [FIXTURES ...]
#                [ENVIRONMENT ...] [TIMEOUT s] [NO_GTEST_MAIN])
# LABELS "unit" (the default) marks the tests that the sanitizer build runs;
# FIXTURES names the test servers it needs (postgres, ftp); every test names
# "leftovers" too (tests/leftover_processes.py runs after them). A unit test
# is one CTest entry per binary. Any other label (integration: programs, servers,
# waits) makes one CTest entry per case, "name.Suite.Case", listed from the
# binary when ctest starts, so that ctest -j spreads a long binary's cases;
# TIMEOUT is then each case's. Cases of one binary run at once: each keeps
# to folders, ports, roles and stand-in state folders of its own.
function(korda_add_test name)
  cmake_parse_arguments(A "NO_GTEST_MAIN" "TIMEOUT" "SOURCES;LINK;LABELS;FIXTURES;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${KORDA_WARNINGS} ${KORDA_TEST_COMPILE_OPTIONS})
  if(A_NO_GTEST_MAIN)
    target_link_libraries(${name} PRIVATE ${A_LINK} GTest::gtest GTest::gmock Threads::Threads)
  else()
    target_link_libraries(${name} PRIVATE ${A_LINK} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  endif()
  if(TARGET korda_testsupport)
    target_link_libraries(${name} PRIVATE korda_testsupport)
  endif()
  # Programs the test runs by their path are built with it (a build of the
  # test targets alone, as the sanitizer run makes, has them too).
  string(REGEX MATCHALL "\\$<TARGET_FILE:[A-Za-z0-9_.+-]+>" used "${A_ENVIRONMENT}")
  foreach(item ${used})
    string(REGEX REPLACE "^\\$<TARGET_FILE:(.*)>$" "\\1" item "${item}")
    add_dependencies(${name} ${item})
  endforeach()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  set(environment "KORDA_FIXTURE_DIR=${KORDA_FIXTURE_DIR};ODBCSYSINI=${KORDA_FIXTURE_DIR}/odbc;KORDA_SOURCE_DIR=${CMAKE_SOURCE_DIR};KORDA_BINARY_DIR=${CMAKE_BINARY_DIR};${KORDA_TEST_MARK};${A_ENVIRONMENT}")
  # Whatever the test starts is looked for once the tests are done.
  list(APPEND A_FIXTURES leftovers)
  if(A_LABELS STREQUAL "unit" OR A_NO_GTEST_MAIN)
    # The stand-in's state in a folder of the test's own, unless it names one.
    if(NOT A_ENVIRONMENT MATCHES "(^|;)KORDA_WINPORT_ROOT=")
      list(APPEND environment "KORDA_WINPORT_ROOT=${CMAKE_CURRENT_BINARY_DIR}/winport/${name}")
    endif()
    list(APPEND environment "KORDA_TEST_ENTRY=${name}")
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
    set_tests_properties(${name} PROPERTIES
      TIMEOUT ${A_TIMEOUT}
      LABELS "${A_LABELS}"
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      ENVIRONMENT "${environment}"
      FIXTURES_REQUIRED "${A_FIXTURES}")
    korda_test_cost(${name})
    return()
  endif()
  # The cases are listed by the binary itself when ctest reads this folder's
  # tests; the script is generated, so that the paths in ENVIRONMENT are final.
  set(KORDA_CASES_EXE "$<TARGET_FILE:${name}>")
  set(KORDA_CASES_NAME ${name})
  set(KORDA_CASES_TIMEOUT ${A_TIMEOUT})
  set(KORDA_CASES_LABELS "${A_LABELS}")
  set(KORDA_CASES_DIR ${CMAKE_CURRENT_BINARY_DIR})
  set(KORDA_CASES_ENVIRONMENT "${environment}")
  set(KORDA_CASES_FIXTURES "${A_FIXTURES}")
  set(KORDA_CASES_DURATIONS ${KORDA_TEST_DURATIONS})
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_cases.cmake)
  configure_file(${KORDA_CMAKE_DIR}/test_cases.cmake.in ${script}.in @ONLY)
  file(GENERATE OUTPUT ${script} INPUT ${script}.in)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# korda_windows_check(name SOURCES ... [INCLUDE ...] [DEFINES ...])
# Under the mingw-w64 toolchain: compile the sources (no link) so that program
# code keeps building against the real Windows headers. The compiler sees the
# project's folders, INCLUDE, and the headers-only folder of the gSOAP runtime
# and pugixml (${KORDA_WINDOWS_HEADERS}); never the build machine's system
# folders, which would bring glibc's headers into a Windows compile.
# (Windows code is added through the WINDOWS flag above; this is its tool.)
if(KORDA_WINDOWS_CHECK)
  set(KORDA_WINDOWS_HEADERS ${CMAKE_BINARY_DIR}/windows-headers)
  file(COPY /usr/include/stdsoap2.h /usr/include/pugixml.hpp /usr/include/pugiconfig.hpp
       DESTINATION ${KORDA_WINDOWS_HEADERS})
endif()

function(korda_windows_check name)
  cmake_parse_arguments(A "" "" "SOURCES;INCLUDE;DEFINES" ${ARGN})
  if(NOT KORDA_WINDOWS_CHECK)
    return()
  endif()
  add_library(${name} OBJECT ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${A_INCLUDE} ${KORDA_WINDOWS_HEADERS})
  target_compile_definitions(${name} PRIVATE ${A_DEFINES})
  target_compile_options(${name} PRIVATE ${KORDA_WARNINGS})
endfunction()

# korda_add_soap_binding(<name> CONTRACT <header> SERVICE_NAME <service>
#                        [CONFIGURE] [WINDOWS] FLAGS <soapcpp2 flags...> [PATCH <file>]
#                        NSMAP_SOURCE <file> RUNTIME <targets...>
#                        [SERVICE_LINK <targets...>])
# A gSOAP binding generated at build time by the host's soapcpp2 from a
# contract header into ${CMAKE_CURRENT_BINARY_DIR}/<name> (CONFIGURE: the
# header is first written there by configure_file, @VAR@ only). PATCH is our
# own change to what soapcpp2 wrote, applied right after it with no fuzz; the
# build stops, with the tool's output, when soapcpp2 fails or the patch no
# longer fits. Makes
#   <name>_gen      the generated code, the generated proxy and NSMAP_SOURCE
#                   (the one namespace table of a binary), linked to RUNTIME.
#                   The runtime calls back into its dispatchers and namespace
#                   table by name, so users take it whole:
#                   "$<LINK_LIBRARY:WHOLE_ARCHIVE,<name>_gen>".
#   <name>_service  the generated service side (brings <name>_gen whole).
# and sets <name>_GEN_DIR. <name>_gen carries the property KORDA_SOAP_BINDING
# (the binding's name): each generated soapC.cpp defines the same global
# dispatchers, so a binary may hold one binding only, and a target that links
# two is refused at configure time.
# WINDOWS: Windows programs link the binding (see the flag WINDOWS above).
# Under the Windows compile check the same code is generated and compiled
# (no link) against the gSOAP and pugixml headers alone, copied into
# ${KORDA_WINDOWS_HEADERS}, and passes WITH_IPV6, WITH_DOM and its include
# folders on to the Windows code that links it; <name>_INCLUDE names the folders a
# user's own check needs.
function(korda_add_soap_binding name)
  cmake_parse_arguments(A "CONFIGURE;WINDOWS" "CONTRACT;SERVICE_NAME;NSMAP_SOURCE;PATCH" "FLAGS;RUNTIME;SERVICE_LINK" ${ARGN})
  find_program(SOAPCPP2 soapcpp2 REQUIRED)
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/${name})
  get_filename_component(contract ${A_CONTRACT} ABSOLUTE)
  if(A_CONFIGURE)
    get_filename_component(contract_name ${A_CONTRACT} NAME)
    string(REGEX REPLACE "\\.in$" "" contract_name ${contract_name})
    configure_file(${A_CONTRACT} ${gen}/contract/${contract_name} @ONLY)
    set(contract ${gen}/contract/${contract_name})
  endif()
  set(service ${A_SERVICE_NAME})
  set(proxy_sources ${gen}/soapC.cpp ${gen}/soap${service}Proxy.cpp)
  set(service_sources ${gen}/soap${service}Service.cpp)
  set(files ${proxy_sources} ${service_sources} ${gen}/soapH.h ${gen}/soapStub.h ${gen}/${service}.nsmap
      ${gen}/soap${service}Proxy.h ${gen}/soap${service}Service.h)
  string(REPLACE ";" "|" flags "${A_FLAGS};-I/usr/share/gsoap/import")
  set(generate_args -DSOAPCPP2=${SOAPCPP2} -DCONTRACT=${contract} -DOUT=${gen} "-DOPTIONS=${flags}")
  set(depends ${contract} ${KORDA_CMAKE_DIR}/soap_generate.cmake)
  if(A_PATCH)
    find_program(PATCH_TOOL patch REQUIRED)
    get_filename_component(patch_file ${A_PATCH} ABSOLUTE)
    list(APPEND generate_args -DPATCH_TOOL=${PATCH_TOOL} -DPATCH=${patch_file})
    list(APPEND depends ${patch_file})
  endif()
  add_custom_command(
    OUTPUT ${files}
    COMMAND ${CMAKE_COMMAND} ${generate_args} -P ${KORDA_CMAKE_DIR}/soap_generate.cmake
    DEPENDS ${depends}
    COMMENT "soapcpp2: ${name}"
    VERBATIM)
  set_source_files_properties(${proxy_sources} ${service_sources} PROPERTIES GENERATED TRUE COMPILE_OPTIONS "-w")
  # The namespace-map source includes a generated file.
  set_source_files_properties(${A_NSMAP_SOURCE} PROPERTIES OBJECT_DEPENDS ${gen}/${service}.nsmap)
  set(${name}_GEN_DIR ${gen} PARENT_SCOPE)

  if(KORDA_WINDOWS_CHECK)
    # pkg-config is not used here: the runtime's definitions are given by
    # hand, and pass on to the Windows code that links the binding.
    korda_windows_check(${name}_gen SOURCES ${proxy_sources} ${A_NSMAP_SOURCE} INCLUDE ${gen}
                        DEFINES WITH_IPV6 WITH_DOM)
    target_include_directories(${name}_gen INTERFACE ${gen} ${KORDA_WINDOWS_HEADERS})
    target_compile_definitions(${name}_gen INTERFACE WITH_IPV6 WITH_DOM)
    korda_windows_check(${name}_service SOURCES ${service_sources})
    target_link_libraries(${name}_service PUBLIC ${name}_gen)
    set(${name}_INCLUDE ${gen} ${KORDA_WINDOWS_HEADERS} PARENT_SCOPE)
    return()
  endif()

  korda_add_library(${name}_gen SOURCES ${proxy_sources} ${A_NSMAP_SOURCE} INCLUDE ${gen} LINK ${A_RUNTIME})
  set_target_properties(${name}_gen PROPERTIES KORDA_SOAP_BINDING ${name})
  korda_add_library(${name}_service SOURCES ${service_sources}
                    LINK "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}_gen>" ${A_SERVICE_LINK})
  if(A_WINDOWS)
    set_target_properties(${name}_gen ${name}_service PROPERTIES KORDA_WINDOWS_CODE ON)
  endif()
endfunction()

set(KORDA_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

# The one-binding-per-binary check, run once every folder has been added: it
# follows every program's and shared library's links through the libraries
# they bring.
function(_korda_link_items target out)
  set(items)
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(direct ${target} LINK_LIBRARIES)
    if(direct)
      list(APPEND items ${direct})
    endif()
  endif()
  get_target_property(usage ${target} INTERFACE_LINK_LIBRARIES)
  if(usage)
    list(APPEND items ${usage})
  endif()
  set(names)
  foreach(item ${items})
    # $<LINK_ONLY:x> and $<LINK_LIBRARY:FEATURE,x,y> name their libraries;
    # "::@(dir)" marks an entry added from another folder.
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    string(REGEX REPLACE "^\\$<LINK_LIBRARY:[A-Za-z0-9_]+,(.*)>$" "\\1" item "${item}")
    string(REGEX REPLACE "::@\\(.*\\)$" "" item "${item}")
    string(REPLACE "," ";" parts "${item}")
    foreach(part ${parts})
      if(TARGET ${part})
        get_target_property(aliased ${part} ALIASED_TARGET)
        if(aliased)
          set(part ${aliased})
        endif()
        list(APPEND names ${part})
      endif()
    endforeach()
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

function(_korda_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _korda_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(_korda_check_soap_bindings)
  _korda_targets_below(${CMAKE_SOURCE_DIR} targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      continue()
    endif()
    set(seen ${target})
    set(queue ${target})
    set(bindings)
    while(queue)
      list(POP_FRONT queue current)
      get_target_property(binding ${current} KORDA_SOAP_BINDING)
      if(binding)
        list(APPEND bindings ${binding})
      endif()
      _korda_link_items(${current} next)
      foreach(n ${next})
        if(NOT n IN_LIST seen)
          list(APPEND seen ${n})
          list(APPEND queue ${n})
        endif()
      endforeach()
    endwhile()
    list(REMOVE_DUPLICATES bindings)
    list(LENGTH bindings count)
    if(count GREATER 1)
      list(JOIN bindings " and " both)
      message(FATAL_ERROR "${target} links two SOAP bindings, ${both}: each binding's generated code "
                          "defines the same global functions, so a binary links one binding only")
    endif()
  endforeach()
endfunction()

# No source of Windows code is left out of the Windows compile check: a
# WINDOWS target links only WINDOWS targets of ours, the stand-in (platform/)
# and the build machine's packages.
function(_korda_check_windows_links)
  _korda_targets_below(${CMAKE_SOURCE_DIR} targets)
  foreach(target ${targets})
    get_target_property(windows ${target} KORDA_WINDOWS_CODE)
    if(NOT windows)
      continue()
    endif()
    _korda_link_items(${target} linked)
    foreach(item ${linked})
      get_target_property(imported ${item} IMPORTED)
      get_target_property(item_windows ${item} KORDA_WINDOWS_CODE)
      get_target_property(item_dir ${item} SOURCE_DIR)
      if(NOT imported AND NOT item_windows AND NOT item_dir MATCHES "^${CMAKE_SOURCE_DIR}/platform(/|$)")
        message(FATAL_ERROR "${target} is Windows code and links ${item}, which is not: add ${item} with "
                            "the flag WINDOWS (korda_add_library) so that the Windows compile check takes "
                            "its sources too")
      endif()
    endforeach()
  endforeach()
endfunction()

get_property(_korda_check_planned GLOBAL PROPERTY KORDA_SOAP_CHECK_PLANNED)
if(NOT _korda_check_planned)
  set_property(GLOBAL PROPERTY KORDA_SOAP_CHECK_PLANNED ON)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _korda_check_soap_bindings)
  if(NOT KORDA_WINDOWS_CHECK)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _korda_check_windows_links)
  endif()
endif()
