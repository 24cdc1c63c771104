# The warnings of the project's own code, as a target that every target of
# the project links (ombrel_common passes it on to everything built on it).
# Third-party code built beside the project keeps its own settings.
option(OMBREL_WARNINGS_AS_ERRORS "Treat the project's warnings as errors" OFF)

add_library(ombrel_warnings INTERFACE)
if(MSVC)
  target_compile_options(ombrel_warnings INTERFACE /W4 $<$<BOOL:${OMBREL_WARNINGS_AS_ERRORS}>:/WX>)
else()
  target_compile_options(ombrel_warnings INTERFACE -Wall -Wextra $<$<BOOL:${OMBREL_WARNINGS_AS_ERRORS}>:-Werror>)
endif()
# A unity build (-DCMAKE_UNITY_BUILD=ON: the sanitizer and package builds of
# scripts/test and scripts/package, which compile several of a target's files
# as one) includes each source file, so GCC takes a source file's own
# anonymous-namespace types for a header's and warns about classes that use
# them (-Wsubobject-linkage); that warning says nothing about such a build.
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(ombrel_warnings INTERFACE -Wno-subobject-linkage)
endif()
