# cmake -DBUILD_DIR=... -DGUIDE=... -DWORK_DIR=... -DGENERATOR=... -P package_test.cmake
cmake_minimum_required(VERSION 3.20)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${what} failed (${code}):\n${out}\n${err}")
  endif()
  set(run_out "${out}" PARENT_SCOPE)
  set(run_err "${err}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
set(project ${WORK_DIR}/first_demo)
run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The guide's files: each fenced block whose first line reads
# "// NAME: ..." or "# NAME: ..." is the file NAME.
file(READ ${GUIDE} guide)
string(REPLACE ";" "@SEMICOLON@" guide "${guide}")  # CMake lists split at semicolons
string(REGEX MATCHALL "```[a-z]*\n[^`]*```" blocks "${guide}")
set(files)
foreach(block IN LISTS blocks)
  if(block MATCHES "^```[a-z]*\n(//|#) ([A-Za-z_.]+): [^\n]*\n")
    set(name ${CMAKE_MATCH_2})
    string(REGEX REPLACE "^```[a-z]*\n" "" text "${block}")
    string(REGEX REPLACE "```$" "" text "${text}")
    string(REPLACE "@SEMICOLON@" ";" text "${text}")
    file(WRITE ${project}/${name} "${text}")
    list(APPEND files ${name})
  endif()
endforeach()
foreach(needed music.cc render.cc CMakeLists.txt)
  if(NOT needed IN_LIST files)
    message(FATAL_ERROR "the guide has no block for ${needed} (found: ${files})")
  endif()
endforeach()

run("configuring the guide's project" ${CMAKE_COMMAND} -S ${project} -B ${project}/build
    -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix})
run("building the guide's project" ${CMAKE_COMMAND} --build ${project}/build)
if(run_out MATCHES "warning" OR run_err MATCHES "warning")
  message(FATAL_ERROR "the build of the guide's project warns:\n${run_out}\n${run_err}")
endif()

set(demo ${project}/build/demo.str)
run("unchained-inspect" ${prefix}/bin/unchained-inspect
    --elf ${project}/build/music.module/music.elf --elf ${project}/build/render.module/render.elf
    ${demo})
foreach(line "slot 11 tick \\(routine\\): offset 0x[0-9a-f]+ music_tick"
             "slot 1 gamma \\(variable\\): offset 0x[0-9a-f]+ gamma_setting")
  if(NOT run_out MATCHES "${line}")
    message(FATAL_ERROR "unchained-inspect does not list '${line}':\n${run_out}")
  endif()
endforeach()

# Played by the installed recorder: no sound, no video, ESC after a second.
file(WRITE ${WORK_DIR}/answers "00")
execute_process(COMMAND ${prefix}/bin/unchained-record --keys 1:esc ${demo}
                INPUT_FILE ${WORK_DIR}/answers RESULT_VARIABLE code
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0 OR NOT out MATCHES "ESC key press detected" OR NOT err STREQUAL "music: init\n")
  message(FATAL_ERROR "the recorder's run of the guide's demo (exit ${code}):\n${out}\n"
                      "standard error:\n${err}")
endif()
message(STATUS "the guide's demo builds outside the tree and plays")
