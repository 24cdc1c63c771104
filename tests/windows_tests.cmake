# The tests of Windows event ingestion and the Windows platform layer. On
# Linux they join the ordinary unit tests; a Windows build (the MinGW-w64
# cross-build of scripts/windows-check, run under Wine) compiles only these,
# since the other tests stand in for OS tools with shell scripts.

if(WIN32 AND CMAKE_CROSSCOMPILING)
  # Wine shows the build machine's file system as drive Z:.
  set(OMBREL_WINDOWS_CORPUS_DIR "Z:${CMAKE_CURRENT_SOURCE_DIR}/data/windows")
else()
  set(OMBREL_WINDOWS_CORPUS_DIR "${CMAKE_CURRENT_SOURCE_DIR}/data/windows")
endif()

# ombrel_add_windows_test(NAME SOURCES... LIBS libs...)
function(ombrel_add_windows_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  if(WIN32)
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES LABELS windows)
  else()
    ombrel_add_test(${name} SOURCES ${T_SOURCES} LIBS ${T_LIBS})
  endif()
  target_compile_definitions(${name} PRIVATE OMBREL_WINDOWS_CORPUS_DIR="${OMBREL_WINDOWS_CORPUS_DIR}")
endfunction()

add_library(ombrel_windows_fakes STATIC service/collection/windows_event_log_fake.cpp)
target_include_directories(ombrel_windows_fakes PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/service/collection)
target_link_libraries(ombrel_windows_fakes PUBLIC ombrel_service)

ombrel_add_windows_test(windows_ingestor_test
  SOURCES service/collection/windows_ingestor_test.cpp
  LIBS ombrel_service ombrel_windows_fakes)
# The seal's private key folder: owner only, or SYSTEM and Administrators only.
ombrel_add_windows_test(private_path_test SOURCES common/private_path_test.cpp LIBS ombrel_common)
ombrel_add_windows_test(windows_platform_test
  SOURCES service/platform/windows_platform_test.cpp
  LIBS ombrel_service)
ombrel_add_windows_test(host_info_test SOURCES common/host_info_test.cpp LIBS ombrel_common)
if(WIN32)
  # The child program of the runner tests.
  add_executable(windows_argv_echo service/platform/windows_argv_echo.cpp)
  target_link_libraries(windows_argv_echo PRIVATE ombrel_warnings shell32)
  add_dependencies(windows_platform_test windows_argv_echo)
  set(echo_path "$<TARGET_FILE:windows_argv_echo>")
  if(CMAKE_CROSSCOMPILING)
    set(echo_path "Z:${echo_path}")
  endif()
  target_compile_definitions(windows_platform_test PRIVATE OMBREL_ARGV_ECHO="${echo_path}")
endif()
# The evidence seal's checkpoints through a recording anchor, and through the
# Application log's writer on Windows.
ombrel_add_windows_test(checkpoint_anchor_test SOURCES service/seal/checkpoint_anchor_test.cpp LIBS ombrel_seal)
