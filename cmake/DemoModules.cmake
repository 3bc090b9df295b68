# Demo modules and demos, made by the build: in the Unchained tree, or in a
# demo maker's own project through find_package(Unchained), which includes
# this file after setting where the installed SDK lies.
#
# add_demo_module(NAME SOURCES file.cc ... EXPORTS sym,sym,-,sym
#                 [INTERFACE music|render] [DEFINES NAME=VALUE ...]
#                 [INCLUDES dir ...])
#   Compiles the sources (C++ or .S assembly) as freestanding i386 code with
#   the SDK, links them at address 0 with their relocations kept
#   (module.ld) and turns the result into the module record
#   ${CMAKE_CURRENT_BINARY_DIR}/NAME.mod with unchained-link. EXPORTS names
#   the symbols of the export slots in slot order ("-" leaves a slot empty,
#   allowed only in a slot the player never uses, which needs INTERFACE;
#   several arguments are joined with commas); INTERFACE names the module's
#   export table (unchained-link --interface);
#   code that no export reaches is dropped. Makes the target NAME; its
#   DEMO_MODULE_FILE property is the record, DEMO_MODULE_ELF the linked ELF
#   file (for unchained-inspect --elf).
#
# add_demo(NAME OUTPUT file.str MODULES music render SONG song
#          [DATA piece ...] [LEVEL 0-9])
#   Packs a demo with unchained-pack: the two modules (targets made by
#   add_demo_module, or module record files), the song as a data block,
#   then the DATA pieces as they are. SONG and each DATA piece is a file, or
#   "words:LIST" for 32-bit little-endian words ("words:60,320,0x10"); a
#   SONG file ending in .xm becomes the XM music module's song block
#   (unchained-pack --song).
#   A relative OUTPUT lies in ${CMAKE_CURRENT_BINARY_DIR}. Makes the target
#   NAME.
include_guard(GLOBAL)

# The SDK: headers under UNCHAINED_SDK_INCLUDE_DIR ("sdk/unchained_module.h"),
# module.ld and module_runtime.cc in UNCHAINED_SDK_DIR. An installed
# package sets both; in the source tree they are the tree's own.
if(NOT DEFINED UNCHAINED_SDK_DIR)
  get_filename_component(UNCHAINED_SDK_DIR ${CMAKE_CURRENT_LIST_DIR}/../sdk ABSOLUTE)
  get_filename_component(UNCHAINED_SDK_INCLUDE_DIR ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
endif()

# A tool as a custom command runs it: built by this project (the Unchained
# tree), or imported from an installed package (Unchained::NAME).
function(_unchained_tool tool out_command out_depends)
  if(TARGET ${tool})
    set(${out_command} $<TARGET_FILE:${tool}> PARENT_SCOPE)
    set(${out_depends} ${tool} PARENT_SCOPE)
  elseif(TARGET Unchained::${tool})
    set(${out_command} $<TARGET_FILE:Unchained::${tool}> PARENT_SCOPE)
    set(${out_depends} $<TARGET_FILE:Unchained::${tool}> PARENT_SCOPE)
  else()
    message(FATAL_ERROR
      "${tool} is not known to this project. Outside the Unchained tree, install Unchained "
      "(cmake --install BUILD --prefix PREFIX) and use find_package(Unchained) with "
      "CMAKE_PREFIX_PATH=PREFIX instead of including DemoModules.cmake.")
  endif()
endfunction()

# The modules are built for the i386 whatever compiles the rest.
find_program(UNCHAINED_MODULE_CXX NAMES g++ REQUIRED)
find_program(UNCHAINED_MODULE_LD NAMES ld.bfd ld REQUIRED)

# -march=i486: only the instructions of the era's processors, so a module
# runs on any 486 or later. -mtune=generic: scheduled for the processors that
# run modules today (the player runs them on the host's own processor); the
# 486 tuning's string stores and instruction choices cost the sample demo's
# 3D frames about a sixth of their time there.
set(UNCHAINED_MODULE_CXX_FLAGS
    -m32 -march=i486 -mtune=generic -ffreestanding -fno-exceptions -fno-rtti -nostdlib -fno-pic
    -fno-stack-protector -O2
    -mpreferred-stack-boundary=2     # the player's stack is aligned to 4 bytes only
    -fno-asynchronous-unwind-tables  # no .eh_frame
    -ffunction-sections -fdata-sections
    -std=c++20 -Wall -Wextra)
if(UNCHAINED_WERROR)
  list(APPEND UNCHAINED_MODULE_CXX_FLAGS -Werror)
endif()

# A module is one image, code and data together, so its one segment is
# writable and executable: ld 2.39 and later warn of that unless told not to.
# -z noexecstack: assembly sources need no .note.GNU-stack section.
set(UNCHAINED_MODULE_LD_FLAGS -m elf_i386 -N --emit-relocs --gc-sections --build-id=none
    -z noexecstack)
execute_process(COMMAND ${UNCHAINED_MODULE_LD} --help OUTPUT_VARIABLE _unchained_ld_help
                ERROR_QUIET)
if(_unchained_ld_help MATCHES "--no-warn-rwx-segments")
  list(APPEND UNCHAINED_MODULE_LD_FLAGS --no-warn-rwx-segments)
endif()
unset(_unchained_ld_help)

function(add_demo_module name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "INTERFACE" "SOURCES;EXPORTS;DEFINES;INCLUDES")
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "add_demo_module(${name}): no SOURCES")
  endif()
  list(JOIN ARG_EXPORTS "," exports)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}.module)
  set(flags ${UNCHAINED_MODULE_CXX_FLAGS} -I${UNCHAINED_SDK_INCLUDE_DIR})
  foreach(dir IN LISTS ARG_INCLUDES)
    get_filename_component(dir ${dir} ABSOLUTE)
    list(APPEND flags -I${dir})
  endforeach()
  foreach(define IN LISTS ARG_DEFINES)
    list(APPEND flags -D${define})
  endforeach()

  set(objects)
  foreach(source IN LISTS ARG_SOURCES ITEMS ${UNCHAINED_SDK_DIR}/module_runtime.cc)
    get_filename_component(source ${source} ABSOLUTE)
    get_filename_component(stem ${source} NAME)
    set(object ${work}/${stem}.o)
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${work}
      COMMAND ${UNCHAINED_MODULE_CXX} ${flags} -MD -MF ${object}.d -c ${source} -o ${object}
      DEPENDS ${source}
      DEPFILE ${object}.d
      COMMENT "Compiling ${stem} for demo module ${name}"
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()

  # Every export is a root of the section garbage collection.
  set(roots)
  foreach(symbol IN LISTS ARG_EXPORTS)
    string(REPLACE "," ";" symbol_list "${symbol}")
    foreach(s IN LISTS symbol_list)
      if(NOT s STREQUAL "-" AND NOT s STREQUAL "")
        list(APPEND roots --undefined=${s})
      endif()
    endforeach()
  endforeach()

  set(elf ${work}/${name}.elf)
  add_custom_command(
    OUTPUT ${elf}
    COMMAND ${UNCHAINED_MODULE_LD} ${UNCHAINED_MODULE_LD_FLAGS} -T ${UNCHAINED_SDK_DIR}/module.ld
            ${roots} -o ${elf} ${objects}
    DEPENDS ${objects} ${UNCHAINED_SDK_DIR}/module.ld
    COMMENT "Linking demo module ${name}"
    VERBATIM)

  set(interface)
  if(ARG_INTERFACE)
    set(interface --interface ${ARG_INTERFACE})
  endif()

  _unchained_tool(unchained-link link link_depends)
  set(record ${CMAKE_CURRENT_BINARY_DIR}/${name}.mod)
  add_custom_command(
    OUTPUT ${record}
    COMMAND ${link} ${interface} --export "${exports}" -o ${record} ${elf}
    DEPENDS ${elf} ${link_depends}
    COMMENT "Making module record ${name}.mod"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${record})
  set_target_properties(${name} PROPERTIES DEMO_MODULE_FILE ${record} DEMO_MODULE_ELF ${elf})
endfunction()

function(add_demo name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "OUTPUT;SONG;LEVEL" "MODULES;DATA")
  if(NOT ARG_OUTPUT OR NOT ARG_SONG)
    message(FATAL_ERROR "add_demo(${name}): OUTPUT and SONG are required")
  endif()
  list(LENGTH ARG_MODULES module_count)
  if(NOT module_count EQUAL 2)
    message(FATAL_ERROR "add_demo(${name}): MODULES takes the music module and the 3D module")
  endif()
  get_filename_component(output ${ARG_OUTPUT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})

  _unchained_tool(unchained-pack pack pack_depends)
  set(pieces)
  set(depends ${pack_depends})
  foreach(module IN LISTS ARG_MODULES)
    if(TARGET ${module})
      get_target_property(file ${module} DEMO_MODULE_FILE)
      list(APPEND depends ${module})
    else()
      get_filename_component(file ${module} ABSOLUTE)
    endif()
    list(APPEND pieces --module ${file})
    list(APPEND depends ${file})
  endforeach()

  # A file, or "words:LIST"; `option` is the pack option for a file.
  macro(add_piece piece file_option words_option)
    if("${piece}" MATCHES "^words:(.*)$")
      list(APPEND pieces ${words_option} ${CMAKE_MATCH_1})
    else()
      get_filename_component(file ${piece} ABSOLUTE)
      list(APPEND pieces ${file_option} ${file})
      list(APPEND depends ${file})
    endif()
  endmacro()
  if("${ARG_SONG}" MATCHES "\\.xm$")
    add_piece("${ARG_SONG}" --song --block-words)
  else()
    add_piece("${ARG_SONG}" --block --block-words)
  endif()
  foreach(piece IN LISTS ARG_DATA)
    add_piece("${piece}" --raw --words)
  endforeach()

  set(level 9)
  if(DEFINED ARG_LEVEL)
    set(level ${ARG_LEVEL})
  endif()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${pack} --level ${level} -o ${output} ${pieces}
    DEPENDS ${depends}
    COMMENT "Packing demo ${ARG_OUTPUT}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${output})
endfunction()
