# The console's logic for the Windows cross-build: core/ and report/ without
# Qt (Debian has no Qt for MinGW-w64, so the widget layers stay Linux-built).
# Every source of the two folders is taken, except the POSIX files and the
# program entry.
file(GLOB core_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/core/*.cpp)
add_library(ombrel_console_core STATIC ${core_sources})
target_include_directories(ombrel_console_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(ombrel_console_core PUBLIC ombrel_common)

# qpdf (and the zlib and libjpeg it needs) as scripts/windows-check built them.
find_path(OMBREL_QPDF_INCLUDE_DIR qpdf/QPDF.hh REQUIRED)
find_library(OMBREL_QPDF_LIBRARY NAMES qpdf REQUIRED)
find_library(OMBREL_JPEG_LIBRARY NAMES jpeg REQUIRED)
find_library(OMBREL_ZLIB_LIBRARY NAMES libz.a z REQUIRED)

# No PDF text reader (poppler) in this build: pdf_page_text_none.cpp says so.
file(GLOB report_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/report/*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/report/sections/*.cpp)
list(FILTER report_sources EXCLUDE REGEX "(_posix|_main|_poppler)\\.cpp$")
add_library(ombrel_console_report STATIC ${report_sources})
target_include_directories(ombrel_console_report SYSTEM PRIVATE ${OMBREL_QPDF_INCLUDE_DIR})
target_link_libraries(ombrel_console_report PUBLIC ombrel_console_core
  PRIVATE ombrel_pdf_attachment ${OMBREL_QPDF_LIBRARY} ${OMBREL_JPEG_LIBRARY} ${OMBREL_ZLIB_LIBRARY} Threads::Threads bcrypt advapi32)
target_compile_definitions(ombrel_console_report PRIVATE POINTERHOLDER_TRANSITION=4)

# ombrel_report.exe: the report from the command line.
add_executable(ombrel_report report/ombrel_report_main.cpp)
target_compile_definitions(ombrel_report PRIVATE OMBREL_INSTALLED_RESOURCE_DIR="")
target_link_libraries(ombrel_report PRIVATE ombrel_console_report)
