# Fails when a source file includes a project header from a folder its library may not use.
cmake_minimum_required(VERSION 3.25)
# Run as: cmake -DROOT=<source dir> -DLAYERS=<folder>=<allowed,…>|… -DPROGRAMS=<file>=<allowed,…>|…
#   -P layering.cmake
# A folder's files may include headers of the folders its library names; a program's main file
# those its program names. tests/, bench/ and cmake/ are outside the layers.

# The allowed folders of `key` in a list of key=folder,folder entries; NOTFOUND when not listed.
function(lookup entries key out)
  foreach(entry IN LISTS entries)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 name)
    if(name STREQUAL key)
      list(GET pair 1 allowed)
      string(REPLACE "," ";" allowed "${allowed}")
      set(${out} "${allowed}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} NOTFOUND PARENT_SCOPE)
endfunction()

# A program's main file has its program's list; any other file its folder's.
function(allowed_for file out)
  lookup("${PROGRAMS}" "${file}" allowed)
  if(NOT allowed)
    get_filename_component(folder "${file}" DIRECTORY)
    lookup("${LAYERS}" "${folder}" allowed)
  endif()
  set(${out} "${allowed}" PARENT_SCOPE)
endfunction()

string(REPLACE "|" ";" LAYERS "${LAYERS}")
string(REPLACE "|" ";" PROGRAMS "${PROGRAMS}")
set(failures "")
foreach(entry IN LISTS LAYERS)
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 layer)
  file(GLOB sources RELATIVE "${ROOT}" "${ROOT}/${layer}/*.cpp" "${ROOT}/${layer}/*.hpp")
  foreach(source IN LISTS sources)
    allowed_for("${source}" allowed)
    file(STRINGS "${ROOT}/${source}" includes REGEX "^#include \"[^\"]+\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
      get_filename_component(header_folder "${header}" DIRECTORY)
      if(NOT header_folder IN_LIST allowed)
        string(APPEND failures "  ${source} includes ${header}: ${header_folder}/ is not below it\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "Includes against the layering:\n${failures}")
endif()
