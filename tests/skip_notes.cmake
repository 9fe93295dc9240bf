# Shows why tests were skipped, after ctest's summary: the notes the end-to-end scripts left in
# NOTES (tests/lib.sh's skip, and skip_notes_listener.cpp for the GoogleTest suites).
# Usage: cmake -DNOTES=FOLDER -P skip_notes.cmake
file(GLOB notes "${NOTES}/*")
if(notes)
  list(SORT notes)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "Skipped, and why:")
  foreach(note IN LISTS notes)
    file(READ "${note}" text)
    string(STRIP "${text}" text)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "  ${text}")
  endforeach()
endif()
