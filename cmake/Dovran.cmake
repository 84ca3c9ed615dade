# The build's own functions: layer libraries with their include roots, the
# check that every source file is listed, and the fuzz targets.

# dovran_check_listed(<what> <listed> <pattern>...): fails the configuration
# when a file matching one of the glob patterns (absolute) is missing from
# the list <listed> (absolute paths), so that a file added to the tree is
# never left out of the build without a word. The glob is checked again on
# every build.
function(dovran_check_listed what listed)
  file(GLOB found CONFIGURE_DEPENDS ${ARGN})
  foreach(file ${found})
    list(FIND listed ${file} at)
    if(at LESS 0)
      file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${file})
      file(RELATIVE_PATH list ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_LIST_FILE})
      message(FATAL_ERROR "${name} is not listed among the ${what} in ${list}")
    endif()
  endforeach()
endfunction()

# dovran_layer(<target> SOURCES <file>... [USES <target>...]
#              [ELSEWHERE <file>...]): the static library of the layer whose
# directory is the calling one, built from the listed sources (relative to
# that directory). With the files ELSEWHERE (built into other targets) they
# must be all of the directory's .cc files, and those of its
# subdirectories named among them.
#
# The layer's code names its headers and those of the layers it uses by
# their paths from the top of the tree ("engine/view.h"). Its include root
# (build/include/<dir>) holds only its own directory, and linking a layer
# brings that layer's root along, so that a layer finds the headers of the
# layers it uses and no others: an engine file that includes a binding
# header does not compile.
function(dovran_layer target)
  cmake_parse_arguments(LAYER "" "" "SOURCES;USES;ELSEWHERE" ${ARGN})
  file(RELATIVE_PATH dir ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(root ${CMAKE_BINARY_DIR}/include/${dir})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${dir} SYMBOLIC)

  set(sources)
  set(listed)
  foreach(source ${LAYER_ELSEWHERE})
    list(APPEND listed ${CMAKE_CURRENT_SOURCE_DIR}/${source})
  endforeach()
  set(patterns ${CMAKE_CURRENT_SOURCE_DIR}/*.cc ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(source ${LAYER_SOURCES})
    list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/${source})
    get_filename_component(subdir ${source} DIRECTORY)
    if(subdir)
      list(APPEND patterns ${CMAKE_CURRENT_SOURCE_DIR}/${subdir}/*.cc)
    endif()
  endforeach()
  list(REMOVE_DUPLICATES patterns)
  list(APPEND listed ${sources})
  dovran_check_listed("sources of ${target}" "${listed}" ${patterns})

  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${root})
  target_link_libraries(${target} PUBLIC ${LAYER_USES})
endfunction()

# dovran_fuzz_target(<name> <library>...): a libFuzzer binary built from
# <name>.cc in the calling directory, linked with the given libraries.
# Its seed corpus, when there is one, is tests/fuzz/corpus/<name>/. The
# source joins the caller's list DOVRAN_FUZZ_SOURCES.
function(dovran_fuzz_target name)
  set(src ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cc)
  set(DOVRAN_FUZZ_SOURCES ${DOVRAN_FUZZ_SOURCES} ${src} PARENT_SCOPE)
  add_executable(${name} ${src})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARGN})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# dovran_list_fuzz_targets(<source dir> <file>): writes "<name> <binary>"
# for every executable defined in that source directory, for the fuzz stage
# of tools/test.sh, and gives them one build target, fuzz_targets.
function(dovran_list_fuzz_targets dir file)
  set(lines "")
  set(names)
  if(EXISTS ${dir}/CMakeLists.txt)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(kind ${target} TYPE)
      if(kind STREQUAL "EXECUTABLE")
        string(APPEND lines "${target} $<TARGET_FILE:${target}>\n")
        list(APPEND names ${target})
      endif()
    endforeach()
  endif()
  file(GENERATE OUTPUT ${file} CONTENT "${lines}")
  add_custom_target(fuzz_targets)
  if(names)
    add_dependencies(fuzz_targets ${names})
  endif()
endfunction()
