# Fails when a source file includes a project header from a folder its library may not use, or
# when a C or C++ file lies in a folder that no library owns.
cmake_minimum_required(VERSION 3.25)
# Run as: cmake -DROOT=<source dir> -DLAYERS=<folder>=<allowed,…>|… -DPROGRAMS=<file>=<allowed,…>|…
#   [-DORDERS=<folder>=<name,…>|…] -DOUTSIDE=<folder>,… [-DBUILD=<build dir>] -P layering.cmake
# A layer owns every file under its folder, in subfolders too, except under a subfolder that is a
# layer of its own (platform/linux below platform). A file may include headers of the layers its
# library names; a program's main file those its program names. The folders in OUTSIDE (tests/,
# bench/: tests and benchmarks may include anything; cmake/) are not read, nor are hidden folders
# (.git, .ci, editor caches) and build trees (BUILD, or any folder holding a CMakeCache.txt). Any
# other C or C++ file must lie in a layer. The includes are read as the preprocessor reads them:
# blanks around the #, any indentation, inside #if or not; a quoted name is looked up beside the
# including file first, then at the root. A project header in angle brackets is refused, as is an
# include whose name a macro computes: neither can be checked against the layers. Inside a layer
# whose folder ORDERS names, the files stand in layers too: ORDERS lists the names of the folder's
# files without their suffix (x for x.hpp and x.cpp), lowest first, and a file may include a header
# of its own folder only when that header's name comes before its own or is its own; a file of
# such a folder whose name the order lacks is refused. The layers themselves stand in the order
# LAYERS gives them: one that uses a layer not given before it is refused, so that no circle forms.

# The suffixes GCC and Clang take for C and C++ sources and headers, and those of included parts.
set(source_suffix
    "\\.(c|cc|cp|cpp|CPP|cxx|c\\+\\+|C|cppm|ixx|mpp|h|hh|hp|hpp|HPP|hxx|h\\+\\+|H|inc|inl|ipp|tpp|tcc)$")
set(directive "^[ \t]*(#|%:)[ \t]*(include|include_next|import)([^A-Za-z0-9_]|$)")
set(named_header "^[ \t]*(#|%:)[ \t]*(include|include_next|import)[ \t]*([<\"])([^>\"]+)[>\"]")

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

# The layer that owns a root-relative path: the longest layer folder that holds it; NOTFOUND when
# none does.
function(owner_of path out)
  set(owner NOTFOUND)
  set(owner_length 0)
  foreach(layer IN LISTS layer_folders)
    string(LENGTH "${layer}" length)
    string(FIND "${path}" "${layer}/" position)
    if(position EQUAL 0 AND length GREATER owner_length)
      set(owner "${layer}")
      set(owner_length ${length})
    endif()
  endforeach()
  set(${out} "${owner}" PARENT_SCOPE)
endfunction()

# The position of a file's name in its folder's order; -1 when the folder has no order, NOTFOUND
# when the order lacks the name.
function(rank_in_order path out)
  get_filename_component(folder "${path}" DIRECTORY)
  get_filename_component(name "${path}" NAME_WE)
  lookup("${ORDERS}" "${folder}" order)
  if(NOT order)
    set(${out} -1 PARENT_SCOPE)
    return()
  endif()
  list(FIND order "${name}" rank)
  if(rank EQUAL -1)
    set(${out} NOTFOUND PARENT_SCOPE)
  else()
    set(${out} ${rank} PARENT_SCOPE)
  endif()
endfunction()

# A program's main file has its program's list; any other file its layer's.
function(allowed_for file layer out)
  lookup("${PROGRAMS}" "${file}" allowed)
  if(NOT allowed)
    lookup("${LAYERS}" "${layer}" allowed)
  endif()
  set(${out} "${allowed}" PARENT_SCOPE)
endfunction()

# Whether a folder is one the check does not read.
function(is_skipped folder out)
  get_filename_component(name "${folder}" NAME)
  if(name MATCHES "^\\." OR name STREQUAL "CMakeFiles" OR folder IN_LIST outside
     OR EXISTS "${ROOT}/${folder}/CMakeCache.txt" OR "${ROOT}/${folder}" PATH_EQUAL "${BUILD}")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Every C and C++ file below `folder` (root-relative, "" for the root), skipped folders left out.
function(collect_sources folder out)
  if(folder STREQUAL "")
    set(pattern "${ROOT}/*")
  else()
    set(pattern "${ROOT}/${folder}/*")
  endif()
  file(GLOB entries LIST_DIRECTORIES true RELATIVE "${ROOT}" "${pattern}")
  set(found "")
  foreach(entry IN LISTS entries)
    if(IS_DIRECTORY "${ROOT}/${entry}")
      is_skipped("${entry}" skipped)
      if(NOT skipped)
        collect_sources("${entry}" below)
        list(APPEND found ${below})
      endif()
    elseif(entry MATCHES "${source_suffix}")
      list(APPEND found "${entry}")
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# The root-relative path a quoted include names: beside the including file when it is there, else
# at the root.
function(quoted_path source header out)
  get_filename_component(folder "${source}" DIRECTORY)
  cmake_path(APPEND folder "${header}" OUTPUT_VARIABLE beside)
  cmake_path(NORMAL_PATH beside)
  if(EXISTS "${ROOT}/${beside}" AND NOT IS_DIRECTORY "${ROOT}/${beside}")
    set(${out} "${beside}" PARENT_SCOPE)
  else()
    cmake_path(NORMAL_PATH header OUTPUT_VARIABLE at_root)
    set(${out} "${at_root}" PARENT_SCOPE)
  endif()
endfunction()

# Whether a root-relative path lies in the project: it is there, or its first folder is a layer's
# or the root's.
function(is_project_path path out)
  string(REGEX REPLACE "/.*" "" first "${path}")
  if(first IN_LIST top_folders OR EXISTS "${ROOT}/${path}"
     OR (path MATCHES "/" AND IS_DIRECTORY "${ROOT}/${first}"))
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# How a report names a root-relative folder.
function(folder_name folder out)
  if(folder STREQUAL "")
    set(${out} "the root folder" PARENT_SCOPE)
  else()
    set(${out} "${folder}/" PARENT_SCOPE)
  endif()
endfunction()

# The complaint about one include line of `source`, empty when the line keeps to the layering.
function(judge_include source allowed line out)
  set(${out} "" PARENT_SCOPE)
  if(NOT line MATCHES "${named_header}")
    string(STRIP "${line}" line)
    set(${out} "${source} has an include the check cannot read: ${line}" PARENT_SCOPE)
    return()
  endif()
  set(header "${CMAKE_MATCH_4}")
  if(CMAKE_MATCH_3 STREQUAL "<")
    is_project_path("${header}" in_project)
    if(in_project)
      set(${out} "${source} includes <${header}>: project headers are included in quotes" PARENT_SCOPE)
    endif()
    return()
  endif()
  quoted_path("${source}" "${header}" path)
  is_project_path("${path}" in_project)
  if(NOT in_project)
    return()
  endif()
  owner_of("${path}" owner)
  get_filename_component(folder "${path}" DIRECTORY)
  folder_name("${folder}" folder)
  if(NOT owner)
    set(${out} "${source} includes ${header}: ${folder} is no layer's" PARENT_SCOPE)
  elseif(NOT owner IN_LIST allowed)
    set(${out} "${source} includes ${header}: ${owner}/ is not below it" PARENT_SCOPE)
  else()
    get_filename_component(source_folder "${source}" DIRECTORY)
    get_filename_component(header_folder "${path}" DIRECTORY)
    rank_in_order("${source}" own_rank)
    rank_in_order("${path}" header_rank)
    if(source_folder STREQUAL header_folder AND own_rank GREATER -1 AND header_rank GREATER own_rank)
      set(${out} "${source} includes ${header}: it stands above it in ${folder}" PARENT_SCOPE)
    endif()
  endif()
endfunction()

string(REPLACE "|" ";" LAYERS "${LAYERS}")
string(REPLACE "|" ";" PROGRAMS "${PROGRAMS}")
string(REPLACE "|" ";" ORDERS "${ORDERS}")
string(REPLACE "," ";" outside "${OUTSIDE}")
set(layer_folders "")
set(top_folders "")
foreach(entry IN LISTS LAYERS)
  string(REGEX REPLACE "=.*" "" layer "${entry}")
  list(APPEND layer_folders "${layer}")
  string(REGEX REPLACE "/.*" "" first "${layer}")
  list(APPEND top_folders "${first}")
endforeach()

# The layers stand in the order they are declared, and each may use only those declared before
# it: so no two layers can use each other, by however long a way.
set(failures "")
set(declared "")
foreach(entry IN LISTS LAYERS)
  string(REGEX REPLACE "=.*" "" layer "${entry}")
  lookup("${LAYERS}" "${layer}" allowed)
  foreach(used IN LISTS allowed)
    if(NOT used STREQUAL layer AND NOT used IN_LIST declared)
      string(APPEND failures "  ${layer}/ uses ${used}/, which is not declared before it\n")
    endif()
  endforeach()
  list(APPEND declared "${layer}")
endforeach()
collect_sources("" sources)
foreach(source IN LISTS sources)
  owner_of("${source}" layer)
  if(NOT layer)
    get_filename_component(folder "${source}" DIRECTORY)
    folder_name("${folder}" folder)
    string(APPEND failures "  ${source} lies in ${folder}, which no layer owns\n")
    continue()
  endif()
  rank_in_order("${source}" rank)
  if(rank STREQUAL "NOTFOUND")
    get_filename_component(folder "${source}" DIRECTORY)
    string(APPEND failures "  ${source} is not in the order of its folder, ${folder}/\n")
    continue()
  endif()
  allowed_for("${source}" "${layer}" allowed)
  file(STRINGS "${ROOT}/${source}" includes REGEX "${directive}")
  foreach(line IN LISTS includes)
    judge_include("${source}" "${allowed}" "${line}" complaint)
    if(complaint)
      string(APPEND failures "  ${complaint}\n")
    endif()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "Includes against the layering:\n${failures}")
endif()
