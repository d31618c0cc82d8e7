# Writes the build identity header: the release identity (the given one, else
# the commit of the project's own git checkout) and the install generation.
# The header is replaced only when its content changes, so unchanged builds
# recompile nothing. Included at configure time, so a tree that cannot name
# its revision is told so before anything is built, and run with -P at every
# build, so a new commit is never shipped under the previous one's identity.

set(TORVELANE_INSTALL_GENERATION_MAX "18446744073709551615")

# The commit of `source_dir` when it is the top level of a git checkout of its
# own; otherwise FATAL_ERROR, asking for the identity to be given. A tree that
# merely lies inside another checkout (an unpacked archive in someone's home
# repository) must not take that checkout's commit.
function(torvelane_source_commit source_dir out_var)
  set(reason "")
  find_package(Git QUIET)
  if(NOT GIT_EXECUTABLE)
    set(reason "git is not installed")
  else()
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${source_dir} rev-parse --show-toplevel
      OUTPUT_VARIABLE toplevel OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE git_result ERROR_QUIET)
    if(NOT git_result EQUAL 0)
      set(reason "${source_dir} is not a git checkout")
    else()
      file(REAL_PATH "${source_dir}" source_real)
      file(REAL_PATH "${toplevel}" toplevel_real)
      if(NOT source_real STREQUAL toplevel_real)
        set(reason "${source_dir} is not the top level of a git checkout (it lies inside ${toplevel})")
      else()
        execute_process(COMMAND ${GIT_EXECUTABLE} -C ${source_dir} rev-parse --verify HEAD
          OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
          RESULT_VARIABLE git_result ERROR_QUIET)
        if(NOT git_result EQUAL 0)
          set(reason "the git checkout at ${source_dir} has no commit yet")
        endif()
      endif()
    endif()
  endif()
  if(NOT reason STREQUAL "")
    message(FATAL_ERROR "The build identity is the git commit of the source tree, but ${reason}. "
      "Configure with -DTORVELANE_RELEASE_IDENTITY=<40 lower-case hex digits>, the revision these sources were made from.")
  endif()
  set(${out_var} "${commit}" PARENT_SCOPE)
endfunction()

# Every unsigned 64-bit value but 0: the launcher refuses a release manifest of
# generation 0, and 0 stands for "no release installed" in its update checks,
# so a build of generation 0 could never be installed.
function(torvelane_check_install_generation generation)
  if(generation STREQUAL "0")
    message(FATAL_ERROR "TORVELANE_INSTALL_GENERATION must not be 0: the launcher refuses releases of "
      "generation 0, and 0 stands for no installed release")
  endif()
  string(LENGTH "${generation}" digits)
  if(NOT generation MATCHES "^[1-9][0-9]*$" OR digits GREATER 20 OR
     (digits EQUAL 20 AND generation STRGREATER TORVELANE_INSTALL_GENERATION_MAX))
    message(FATAL_ERROR "TORVELANE_INSTALL_GENERATION must be a decimal number from 1 to "
      "${TORVELANE_INSTALL_GENERATION_MAX} without sign or leading zeros, not '${generation}'")
  endif()
endfunction()

function(torvelane_write_build_identity source_dir output release_identity install_generation)
  if(release_identity STREQUAL "")
    torvelane_source_commit("${source_dir}" release_identity)
  endif()
  string(LENGTH "${release_identity}" identity_length)
  if(NOT release_identity MATCHES "^[0-9a-f]+$" OR NOT identity_length EQUAL 40)
    message(FATAL_ERROR "TORVELANE_RELEASE_IDENTITY must be 40 lower-case hex digits, not '${release_identity}'")
  endif()
  torvelane_check_install_generation("${install_generation}")
  file(WRITE ${output}.new
    "// Generated at build time; do not edit.\n"
    "#pragma once\n"
    "#define TORVELANE_BUILD_RELEASE_IDENTITY \"${release_identity}\"\n"
    "#define TORVELANE_BUILD_INSTALL_GENERATION ${install_generation}ull\n")
  file(COPY_FILE ${output}.new ${output} ONLY_IF_DIFFERENT)
  file(REMOVE ${output}.new)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  torvelane_write_build_identity("${SOURCE_DIR}" "${OUTPUT}" "${RELEASE_IDENTITY}" "${INSTALL_GENERATION}")
endif()
