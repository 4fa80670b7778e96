# The tests of the Windows build: the rooms' unit tests under Wine, and the
# end-to-end table for kodrix.exe, driven from this system beside the POSIX
# binary. One persistent wineserver serves them all: each program then starts
# in tens of milliseconds instead of seconds.
add_test(NAME Wine.StartServer COMMAND sh ${PROJECT_SOURCE_DIR}/tools/wine-run.sh ${KODRIX_WINE_PREFIX} --start)
add_test(NAME Wine.StopServer COMMAND sh ${PROJECT_SOURCE_DIR}/tools/wine-run.sh ${KODRIX_WINE_PREFIX} --stop)
set_tests_properties(Wine.StartServer PROPERTIES FIXTURES_SETUP wine)
set_tests_properties(Wine.StopServer PROPERTIES FIXTURES_CLEANUP wine)

gtest_discover_tests(kodrix_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                     PROPERTIES FIXTURES_REQUIRED wine)

# A Windows program the table needs beside kodrix.exe: one that holds a file
# open, sets attributes and tells the ANSI code page.
add_executable(kodrix_test_helper ${CMAKE_CURRENT_LIST_DIR}/helper.cpp)
kodrix_target(kodrix_test_helper)

# The POSIX binary the Windows one is compared with.
set(KODRIX_POSIX_BINARY "${PROJECT_SOURCE_DIR}/build/release/kodrix" CACHE FILEPATH
    "the POSIX kodrix whose bytes kodrix.exe must write")
# Each group of rows of the table is a test of its own.
foreach(group shared names wide-names utf16 code-page-932 attributes many-files links-and-names held-input wait full-disk control-c
        past-four-gibibytes)
  add_test(NAME WindowsEndToEnd.${group}
           COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/end_to_end.py $<TARGET_FILE:kodrix> ${KODRIX_WINE_PREFIX}
                   ${KODRIX_POSIX_BINARY} $<TARGET_FILE:kodrix_test_helper> ${group})
  set_tests_properties(WindowsEndToEnd.${group} PROPERTIES FIXTURES_REQUIRED wine)
endforeach()
# 4 GiB through memory: alone, so that it neither waits for the others nor
# makes them wait.
set_tests_properties(WindowsEndToEnd.past-four-gibibytes PROPERTIES RUN_SERIAL ON TIMEOUT 120)
# The command table of tools/compare-binaries.sh on each of its six inputs and
# on a slice of the corpus, a test each.
foreach(input 1 2 3 4 5 6 corpus)
  add_test(NAME WindowsEndToEnd.SameBytesAsThePosixBinary.${input}
           COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/compare.sh ${KODRIX_POSIX_BINARY} $<TARGET_FILE:kodrix>
                   ${KODRIX_WINE_PREFIX} ${input})
  set_tests_properties(WindowsEndToEnd.SameBytesAsThePosixBinary.${input} PROPERTIES FIXTURES_REQUIRED wine)
endforeach()
