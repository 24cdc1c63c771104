# The end-to-end tests: the real programs of this build (ombrel_svc,
# ombrel_gui, ombrel_report, ombrel_verify, ombrel_forward) in the build's
# sandbox. The sandbox is one folder per build, so these tests take turns
# (RESOURCE_LOCK sandbox). Included by tests/CMakeLists.txt when
# OMBREL_BUILD_E2E_TESTS is on; the sanitizer build of scripts/test, which
# runs the unit tests only, leaves them out.

# ombrel_add_e2e_test(NAME SOURCE PROGRAMS targets... [LIBS libs...]
#                     [PROPERTIES test properties...])
# One GoogleTest program that starts the real PROGRAMS of this build.
function(ombrel_add_e2e_test name source)
  cmake_parse_arguments(T "" "" "PROGRAMS;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${source})
  ombrel_test_headers(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ombrel_test_support GTest::gtest_main)
  add_dependencies(${name} ${T_PROGRAMS})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS e2e RESOURCE_LOCK sandbox ${T_PROPERTIES})
endfunction()

# The collector: start-up, cycles, the store.
ombrel_add_e2e_test(e2e_service_tests e2e/service_e2e_test.cpp PROGRAMS ombrel_svc)

# Compliance: health checks, baselines, fixes.
ombrel_add_e2e_test(compliance_e2e_test e2e/compliance_e2e_test.cpp PROGRAMS ombrel_svc LIBS GTest::gmock)

# The real ombrel_gui of this build under Xvfb.
if(TARGET ombrel_console)
  find_package(Qt6 REQUIRED COMPONENTS Gui Test)
  ombrel_add_e2e_test(console_e2e_test e2e/console_e2e_test.cpp PROGRAMS ombrel_gui ombrel_screen_grab
    LIBS Qt6::Gui PROPERTIES TIMEOUT 200)
  target_compile_definitions(console_e2e_test PRIVATE OMBREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()

# Evidence vault: rotation, hashing, protection.
ombrel_add_e2e_test(vault_e2e_test e2e/vault_e2e_test.cpp PROGRAMS ombrel_svc)

# Linux log collection.
ombrel_add_e2e_test(linux_collection_e2e_test e2e/linux_collection_e2e_test.cpp PROGRAMS ombrel_svc)

# The evidence report with the real Chromium.
if(TARGET ombrel_console_report)
  ombrel_add_e2e_test(report_e2e_test e2e/report_e2e_test.cpp PROGRAMS ombrel_report ombrel_gui
    LIBS ombrel_console_report PROPERTIES TIMEOUT 300)
endif()

# The validation tab over the real sandbox collector's store (its own main:
# the widgets need a QApplication).
if(TARGET ombrel_console)
  add_executable(validation_fix_e2e_test e2e/validation_fix_e2e_test.cpp)
  ombrel_test_headers(validation_fix_e2e_test)
  target_include_directories(validation_fix_e2e_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/console)
  target_link_libraries(validation_fix_e2e_test PRIVATE ombrel_console ombrel_test_support Qt6::Test)
  add_dependencies(validation_fix_e2e_test ombrel_svc)
  gtest_discover_tests(validation_fix_e2e_test DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS e2e RESOURCE_LOCK sandbox TIMEOUT 180
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_RUNTIME_DIR=${CMAKE_CURRENT_BINARY_DIR}/xdg-runtime")
endif()

# Kernel messages from the real systemd journal under the sandbox's /var/log/journal.
ombrel_add_e2e_test(journal_e2e_test e2e/journal_e2e_test.cpp PROGRAMS ombrel_svc)

# --version and --help of the real programs.
ombrel_add_e2e_test(version_help_e2e_test e2e/version_help_e2e_test.cpp PROGRAMS ombrel_svc ombrel_verify)

# The evidence seal: tampers by a group member found by the real ombrel_verify,
# and no false alarm after kill -9 during a large first pass.
ombrel_add_e2e_test(seal_e2e_test e2e/seal_e2e_test.cpp PROGRAMS ombrel_svc ombrel_verify PROPERTIES TIMEOUT 300)
if(TARGET ombrel_report)
  add_dependencies(seal_e2e_test ombrel_report)  # a report's manifest checked by ombrel_verify
endif()

# The coverage ledger with the sandbox's real ombrel_svc and ombrel_report.
if(TARGET ombrel_report)
  ombrel_add_e2e_test(ledger_e2e_test e2e/ledger_e2e_test.cpp PROGRAMS ombrel_svc ombrel_report
    PROPERTIES TIMEOUT 240)
endif()

# Faults tried on the sandbox's real ombrel_svc: links, hard links, pipes and
# names planted by a member of the auditors group, kill -9 during a large
# first pass, a far-future stamp, a deleted store, a huge request, a full disk.
ombrel_add_e2e_test(fault_e2e_test e2e/fault_e2e_test.cpp PROGRAMS ombrel_svc PROPERTIES TIMEOUT 180)

# Forwarding end to end against rsyslog (its core's tests: windows_tests.cmake).
if(TARGET ombrel_forward)
  ombrel_add_e2e_test(forward_e2e_test e2e/forward_e2e_test.cpp PROGRAMS ombrel_forward PROPERTIES TIMEOUT 300)
  target_compile_definitions(forward_e2e_test PRIVATE OMBREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
