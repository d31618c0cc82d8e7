# Writes the build identity header: the release identity (the given one, else
# the commit of the source tree) and the install generation. The header is
# replaced only when its content changes, so unchanged builds recompile nothing.
if(RELEASE_IDENTITY STREQUAL "")
  find_package(Git QUIET)
  if(GIT_EXECUTABLE)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --verify HEAD
      OUTPUT_VARIABLE RELEASE_IDENTITY OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE git_result ERROR_QUIET)
    if(NOT git_result EQUAL 0)
      set(RELEASE_IDENTITY "")
    endif()
  endif()
endif()
if(NOT RELEASE_IDENTITY MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "The build identity needs the source tree's git commit or TORVELANE_RELEASE_IDENTITY (40 lower-case hex digits)")
endif()
string(LENGTH "${RELEASE_IDENTITY}" identity_length)
if(NOT identity_length EQUAL 40)
  message(FATAL_ERROR "TORVELANE_RELEASE_IDENTITY must be 40 lower-case hex digits, not '${RELEASE_IDENTITY}'")
endif()
if(NOT INSTALL_GENERATION MATCHES "^[1-9][0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?$")
  message(FATAL_ERROR "TORVELANE_INSTALL_GENERATION must be a positive decimal number of at most 19 digits, not '${INSTALL_GENERATION}'")
endif()
file(WRITE ${OUTPUT}.new
  "// Generated at build time; do not edit.\n"
  "#pragma once\n"
  "#define TORVELANE_BUILD_RELEASE_IDENTITY \"${RELEASE_IDENTITY}\"\n"
  "#define TORVELANE_BUILD_INSTALL_GENERATION ${INSTALL_GENERATION}ull\n")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
