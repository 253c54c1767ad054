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

# korda_add_soap_binding(<name> CONTRACT <header> SERVICE_NAME <service>
#                        [CONFIGURE] FLAGS <soapcpp2 flags...>
#                        NSMAP_SOURCE <file> RUNTIME <targets...>
#                        [SERVICE_LINK <targets...>])
# A gSOAP binding generated at build time by the host's soapcpp2 from a
# contract header into ${CMAKE_CURRENT_BINARY_DIR}/<name> (CONFIGURE: the
# header is first written there by configure_file, @VAR@ only). Makes
#   <name>_gen      the generated code, the generated proxy and NSMAP_SOURCE
#                   (the one namespace table of a binary), linked to RUNTIME.
#                   The runtime calls back into its dispatchers and namespace
#                   table by name, so users take it whole:
#                   "$<LINK_LIBRARY:WHOLE_ARCHIVE,<name>_gen>".
#   <name>_service  the generated service side, for test nodes.
# and sets <name>_GEN_DIR. <name>_gen carries the property KORDA_SOAP_BINDING
# (the binding's name): each generated soapC.cpp defines the same global
# dispatchers, so a binary may hold one binding only.
# Under the Windows compile check the same code is generated and compiled
# (no link) against the gSOAP and pugixml headers alone, copied into
# ${CMAKE_BINARY_DIR}/soap-headers; <name>_INCLUDE then names the folders a
# user's own check needs.
function(korda_add_soap_binding name)
  cmake_parse_arguments(A "CONFIGURE" "CONTRACT;SERVICE_NAME;NSMAP_SOURCE" "FLAGS;RUNTIME;SERVICE_LINK" ${ARGN})
  find_program(SOAPCPP2 soapcpp2 REQUIRED)
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/${name})
  set(contract ${A_CONTRACT})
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
  add_custom_command(
    OUTPUT ${files}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${gen}
    COMMAND ${SOAPCPP2} ${A_FLAGS} -I/usr/share/gsoap/import -d${gen} ${contract} > ${gen}/soapcpp2.log 2>&1
    DEPENDS ${contract}
    COMMENT "soapcpp2: ${name}"
    VERBATIM)
  set_source_files_properties(${proxy_sources} ${service_sources} PROPERTIES GENERATED TRUE COMPILE_OPTIONS "-w")
  set(${name}_GEN_DIR ${gen} PARENT_SCOPE)

  if(KORDA_WINDOWS_CHECK)
    set(headers ${CMAKE_BINARY_DIR}/soap-headers)
    file(COPY /usr/include/stdsoap2.h /usr/include/pugixml.hpp /usr/include/pugiconfig.hpp DESTINATION ${headers})
    korda_windows_check(${name}_gen SOURCES ${proxy_sources} ${A_NSMAP_SOURCE} INCLUDE ${gen} ${headers}
                        DEFINES WITH_IPV6 WITH_DOM)
    set(${name}_INCLUDE ${gen} ${headers} PARENT_SCOPE)
    return()
  endif()

  korda_add_library(${name}_gen SOURCES ${proxy_sources} ${A_NSMAP_SOURCE} INCLUDE ${gen} LINK ${A_RUNTIME})
  set_target_properties(${name}_gen PROPERTIES KORDA_SOAP_BINDING ${name})
  korda_add_library(${name}_service SOURCES ${service_sources}
                    LINK "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}_gen>" ${A_SERVICE_LINK})
endfunction()
