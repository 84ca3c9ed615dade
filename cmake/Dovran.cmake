# dovran_library(<name> <dir>...): a static library of every .cc and .c file
# in the given source directories; empty directories give an interface
# library so that the tree configures while a layer is still being written.
function(dovran_library name)
  set(sources)
  foreach(dir ${ARGN})
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cc ${dir}/*.c)
    list(APPEND sources ${found})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
  endif()
endfunction()

# dovran_fuzz_target(<name> <library>...): a libFuzzer binary built from
# <name>.cc in the calling directory, linked with the given libraries.
# Its seed corpus, when there is one, is tests/fuzz/corpus/<name>/.
function(dovran_fuzz_target name)
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cc)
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
