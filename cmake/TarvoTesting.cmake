# Test and benchmark helpers. Every test program runs inside testing/sandbox/tarvo-sandbox,
# a private mount namespace over a throw-away overlay of the root, one namespace per
# test case.
include(GoogleTest)
set(TARVO_SANDBOX ${PROJECT_SOURCE_DIR}/testing/sandbox/tarvo-sandbox)
# The sandbox shows the checkout; a build tree elsewhere is bound in as well.
cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${PROJECT_BINARY_DIR}" NORMALIZE build_in_checkout)
if(NOT build_in_checkout)
    list(APPEND TARVO_SANDBOX --bind ${PROJECT_BINARY_DIR})
endif()

# tarvo_add_test(NAME SOURCES... [LIBRARIES...] [AS_DAEMON])
#   AS_DAEMON runs the program as /usr/sbin/tarvo-daemon, so it passes the scene
#   libraries' caller check.
function(tarvo_add_test name)
    cmake_parse_arguments(ARG "AS_DAEMON" "" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} tarvo_test_main)
    set(launcher ${TARVO_SANDBOX})
    if(ARG_AS_DAEMON)
        list(APPEND launcher --as-daemon)
    endif()
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 300)
endfunction()

# tarvo_add_sandbox_script(NAME COMMAND...): a program-level test driver (shell or
# Python) run inside the sandbox.
function(tarvo_add_sandbox_script name)
    add_test(NAME ${name} COMMAND ${TARVO_SANDBOX} ${ARGN})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()

# tarvo_add_benchmark(NAME SOURCES... [LIBRARIES...]): built with the tests, run by hand
# (see README), never by CI.
function(tarvo_add_benchmark name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} benchmark::benchmark)
endfunction()

