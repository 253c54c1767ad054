# The table of the long test entries' seconds on an idle machine
# (tests/durations.txt: "<entry> <seconds>" lines, "#" comments), read at
# configure time for the whole-binary entries and by each per-case script
# when ctest reads the tests. CTest starts the costliest entries first.

# korda_costs_from(FILE ENTRY...): sets COST of each ENTRY the table lists.
function(korda_costs_from file)
  if(NOT EXISTS "${file}")
    return()
  endif()
  set(entries ${ARGN})
  file(STRINGS "${file}" lines REGEX "^[^#]")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ]+) +([0-9.]+)$")
      list(FIND entries "${CMAKE_MATCH_1}" at)
      if(NOT at EQUAL -1)
        set_tests_properties("${CMAKE_MATCH_1}" PROPERTIES COST "${CMAKE_MATCH_2}")
      endif()
    endif()
  endforeach()
endfunction()
