# VELMARIN_UNITY: each library and test program compiles its C++ files in batches, one
# compiler run a batch, so the headers and templates its files share are handled once a
# batch instead of once a file (a clean build takes about half the time; an edit compiles
# its whole batch again). scripts/test turns it on.
#
# The batch files name their sources by their path in the project (CMake's own unity build
# names them by absolute path), so a clone in another folder writes the same batches and
# hits the same compiler-cache entries.
option(VELMARIN_UNITY "Compile the C++ files of each library and test program in batches" OFF)
set(VELMARIN_UNITY_BATCH 8 CACHE STRING "C++ files a batch holds in a unity build")

# velmarin_unity(TARGET...): marks targets to compile in batches. The batches are made at
# the end of the configuration (velmarin_unity_batches), once every file's properties are set.
# A batched file is no longer compiled by any target of its folder: a file that two targets
# of one folder compile is not for a marked target.
function(velmarin_unity)
  set_property(GLOBAL APPEND PROPERTY VELMARIN_UNITY_TARGETS ${ARGN})
endfunction()

# Files that keep a compiler run of their own: those with flags or definitions of their
# own, those marked SKIP_UNITY_BUILD_INCLUSION (local names that would clash), and those the
# build writes into the build folder (data, whose path depends on where that folder is).
function(_velmarin_unity_alone path directory out)
  cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${path}" NORMALIZE written)
  if(written)
    set(${out} TRUE PARENT_SCOPE)
    return()
  endif()
  set(alone FALSE)
  foreach(property SKIP_UNITY_BUILD_INCLUSION COMPILE_DEFINITIONS COMPILE_OPTIONS INCLUDE_DIRECTORIES)
    get_source_file_property(value "${path}" DIRECTORY "${directory}" ${property})
    if(value)
      set(alone TRUE)
    endif()
  endforeach()
  set(${out} ${alone} PARENT_SCOPE)
endfunction()

function(velmarin_unity_batches)
  if(NOT VELMARIN_UNITY)
    return()
  endif()
  get_property(targets GLOBAL PROPERTY VELMARIN_UNITY_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(batched)
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" NORMALIZE OUTPUT_VARIABLE path)
      if(NOT path MATCHES "\\.cpp$")
        continue()
      endif()
      _velmarin_unity_alone("${path}" "${source_dir}" alone)
      if(NOT alone)
        list(APPEND batched "${path}")
      endif()
    endforeach()
    list(LENGTH batched count)
    if(count LESS 2)
      continue()
    endif()
    get_target_property(binary_dir ${target} BINARY_DIR)
    set(batch_files)
    foreach(first RANGE 0 ${count} ${VELMARIN_UNITY_BATCH})
      if(first EQUAL count)
        break()
      endif()
      list(SUBLIST batched ${first} ${VELMARIN_UNITY_BATCH} batch)
      set(content "")
      foreach(path IN LISTS batch)
        file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${path}")
        string(APPEND content "#include \"${relative}\"\n")
      endforeach()
      math(EXPR index "${first} / ${VELMARIN_UNITY_BATCH}")
      set(file "${binary_dir}/unity/${target}_${index}.cpp")
      # Written only when the text changes, so configuring again compiles nothing again.
      file(CONFIGURE OUTPUT "${file}" CONTENT "${content}" @ONLY)
      list(APPEND batch_files "${file}")
    endforeach()
    # The batched files stay in the target (editors still see them) but are not compiled.
    set_source_files_properties(${batched} DIRECTORY "${source_dir}" PROPERTIES HEADER_FILE_ONLY ON)
    target_sources(${target} PRIVATE ${batch_files})
    # A file's own classes are no longer in the main file of its compiler run, so GCC would
    # take their members of file-local types for types shared between files.
    target_compile_options(${target} PRIVATE -iquote "${PROJECT_SOURCE_DIR}" -Wno-subobject-linkage)
  endforeach()
endfunction()
