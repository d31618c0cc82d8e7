# cmake -DPROGRAM=<file> -P check_no_gui_libraries.cmake
# Fails when the program loads a notification or GUI library: the launcher
# runs before any desktop session may exist and must start without them.
execute_process(COMMAND ldd ${PROGRAM} OUTPUT_VARIABLE loaded RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ldd could not read ${PROGRAM}")
endif()
string(REGEX MATCHALL "lib(notify|gtk|gdk|X11|xcb|wayland|cairo|pango|SDL|GL|EGL|vulkan)[^ \t\n]*" found "${loaded}")
if(found)
  list(REMOVE_DUPLICATES found)
  message(FATAL_ERROR "${PROGRAM} loads: ${found}")
endif()
message(STATUS "no notification or GUI library in ${PROGRAM}")
