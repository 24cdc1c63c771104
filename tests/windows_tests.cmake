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

# ombrel_windows_path(VAR PATH): a path of the build machine as a Windows
# test sees it (under Wine the build machine's files are on drive Z:).
function(ombrel_windows_path var path)
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    set(path "Z:${path}")
  endif()
  set(${var} "${path}" PARENT_SCOPE)
endfunction()
# ombrel_windows_program_path(VAR TARGET): the path a Windows test starts the program by.
function(ombrel_windows_program_path var target)
  ombrel_windows_path(path "$<TARGET_FILE:${target}>")
  set(${var} "${path}" PARENT_SCOPE)
endfunction()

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

if(WIN32)
  # The test helpers that need no POSIX calls, for the console's tests.
  add_library(ombrel_test_files STATIC support/test_files.cpp support/test_files_windows.cpp)
  target_include_directories(ombrel_test_files PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/support)
  target_link_libraries(ombrel_test_files PUBLIC ombrel_common GTest::gtest)
  ombrel_windows_path(data_dir "${CMAKE_CURRENT_SOURCE_DIR}/data")
  target_compile_definitions(ombrel_test_files PUBLIC OMBREL_TEST_DATA_DIR="${data_dir}"
    OMBREL_SANDBOX_ROOT="" OMBREL_BINARY_DIR="${PROJECT_BINARY_DIR}")
endif()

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
  ombrel_windows_program_path(echo_path windows_argv_echo)
  target_compile_definitions(windows_platform_test PRIVATE OMBREL_ARGV_ECHO="${echo_path}")
endif()

# The report's platform layer: private files, moves, non-ASCII names; on
# Windows also TEMP, the Edge lookup, the account source and printing through
# a stand-in for Edge (a small program that writes a one-page PDF).
if(TARGET ombrel_console_report)
  ombrel_add_windows_test(report_windows_test
    SOURCES console/report/report_windows_test.cpp
    LIBS ombrel_console_report)
  if(WIN32)
    add_executable(stub_browser console/report/stub_browser.cpp)
    target_include_directories(stub_browser PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/console)
    target_link_libraries(stub_browser PRIVATE ombrel_warnings)
    target_link_options(stub_browser PRIVATE -municode)
    add_dependencies(report_windows_test stub_browser)
    ombrel_windows_program_path(stub_path stub_browser)
    ombrel_windows_path(resource_dir "${PROJECT_SOURCE_DIR}/resources")
    target_compile_definitions(report_windows_test PRIVATE OMBREL_STUB_BROWSER="${stub_path}"
      OMBREL_RESOURCE_DIR="${resource_dir}")
  endif()
endif()

# The console's core and report tests that need no POSIX tools, run under
# Wine as they run on Linux (where they are ordinary unit tests).
if(WIN32 AND TARGET ombrel_console_report)
  ombrel_add_windows_test(console_core_windows_test
    SOURCES console/core/event_query_test.cpp console/core/event_rows_test.cpp
            console/core/storyline_test.cpp console/core/storyline_store_test.cpp
    LIBS ombrel_console_core ombrel_test_files)
  ombrel_add_windows_test(report_html_windows_test
    SOURCES console/report/report_html_test.cpp
    LIBS ombrel_console_report ombrel_test_files)
endif()

# A sandbox build's account files as the Windows account database, and the
# auditors gate over them.
if(TARGET ombrel_console_core)
  ombrel_add_windows_test(account_files_test SOURCES common/account_files_test.cpp LIBS ombrel_console_core)
  if(WIN32)
    target_link_libraries(account_files_test PRIVATE ombrel_test_files)
  endif()
endif()

# Forwarding's core (settings, records, cursor and loop, the host's identity)
# and which transports the build has: on Linux with librelp and OpenSSL, on
# Windows the refusal of every destination.
ombrel_add_windows_test(forward_tests
  SOURCES forward/forward_settings_test.cpp forward/forward_record_test.cpp forward/forwarder_test.cpp
          forward/forward_host_test.cpp
  LIBS ombrel_forward_transports)
if(WIN32)
  target_link_libraries(forward_tests PRIVATE ombrel_test_files)
endif()

# The evidence seal's checkpoints through a recording anchor, and through the
# Application log's writer on Windows.
ombrel_add_windows_test(checkpoint_anchor_test SOURCES service/seal/checkpoint_anchor_test.cpp LIBS ombrel_seal)
