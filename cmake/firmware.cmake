# How firmware is built: the compile settings shared by every firmware
# library, in both worlds, and the one way a firmware image is linked.
#
# target: freestanding C++ for the Cortex-M4F, no exceptions, RTTI, heap or
#         static constructors; the compile options are the usage requirements
#         of vandrel::options (startup/), which the start-up, the console and
#         the driver library pass on to every image that links them.
# host:   the same sources compiled natively (VANDREL_HOST) so that they can be
#         tested against fakes of the ROM routines and of the register file.
#
# This file is included by the tree's own CMakeLists.txt and, installed, by the
# package's vandrelConfig.cmake. Every path below comes from where this file
# lies (CMAKE_CURRENT_FUNCTION_LIST_DIR), never from the calling project: the
# functions work the same in the tree, in a project that adds the tree with
# add_subdirectory, and from an installed package.

include(${CMAKE_CURRENT_LIST_DIR}/warnings.cmake)

# The folder that holds driverlib/, utils/, rom/ and startup/ headers, and the
# default linker script, as seen from this file: cmake/ in the tree,
# lib/cmake/vandrel/ in an installed package.
function(_vandrel_layout include_var script_var)
  set(here ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  if(EXISTS ${here}/../runtime/vandrel.ld)
    cmake_path(ABSOLUTE_PATH here NORMALIZE OUTPUT_VARIABLE here)
    cmake_path(GET here PARENT_PATH root)
    set(${include_var} ${root} PARENT_SCOPE)
    set(${script_var} ${root}/runtime/vandrel.ld PARENT_SCOPE)
  else()
    cmake_path(SET prefix NORMALIZE "${here}/../../..")
    set(${include_var} ${prefix}/include/vandrel PARENT_SCOPE)
    set(${script_var} ${prefix}/share/vandrel/vandrel.ld PARENT_SCOPE)
  endif()
endfunction()

# A library of the tree's own firmware: the warnings and, on the target, the
# firmware compile options; on the host, the VANDREL_HOST build.
function(vandrel_firmware_library name)
  _vandrel_layout(include script)
  target_compile_features(${name} PUBLIC cxx_std_17)
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${include}> $<INSTALL_INTERFACE:include/vandrel>)
  vandrel_warnings(${name})
  if(CMAKE_CROSSCOMPILING)
    target_link_libraries(${name} PUBLIC vandrel_firmware_options)
  else()
    target_compile_definitions(${name} PUBLIC VANDREL_HOST=1)
  endif()
endfunction()

# vandrel_firmware_link(name SCRIPT file.ld [STACK_SIZE bytes]
#                       [OUTPUT_DIRECTORY dir] [MAP file.map])
#
# Links the executable `name` into `name`.elf: no start files, the C library
# functions from Debian's newlib-nano (libc_nano, --specs=nano.specs) and the
# compiler's helpers from libgcc, unused sections dropped, linker warnings as
# errors. The linker script goes through the C preprocessor first, so that it
# can include the chip's memory layout (driverlib/hw/hw_memory.h) and take the
# stack size (VANDREL_STACK_SIZE); the link reruns when the script or anything
# it includes changes.
function(vandrel_firmware_link name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "SCRIPT;STACK_SIZE;OUTPUT_DIRECTORY;MAP" "")
  _vandrel_layout(include default_script)
  cmake_path(ABSOLUTE_PATH ARG_SCRIPT BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(script_name ${ARG_SCRIPT} NAME)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}-${script_name})
  set(defines "")
  if(DEFINED ARG_STACK_SIZE)
    set(defines -DVANDREL_STACK_SIZE=${ARG_STACK_SIZE})
  endif()
  add_custom_command(OUTPUT ${script}
    COMMAND ${CMAKE_C_COMPILER} -E -P -x c -I${include} ${defines}
            -MD -MT ${script} -MF ${script}.d -o ${script} ${ARG_SCRIPT}
    DEPENDS ${ARG_SCRIPT}
    DEPFILE ${script}.d
    COMMENT "Preprocessing ${script_name} for ${name}"
    VERBATIM)
  add_custom_target(${name}-linker-script DEPENDS ${script})
  add_dependencies(${name} ${name}-linker-script)

  # -nostdlib: the only libraries are the ones vandrel::options names (libc,
  # which nano.specs turns into libc_nano, and libgcc), placed after every
  # archive that needs them; nothing else (no libstdc++, no libnosys) comes in
  # behind the image's back. Nothing in the tree calls malloc or printf, so no
  # heap and no stdio are linked unless a user's image asks for them.
  target_link_options(${name} PRIVATE -nostartfiles -nostdlib --specs=nano.specs -T ${script}
                      -Wl,--gc-sections -Wl,--fatal-warnings)
  if(ARG_MAP)
    target_link_options(${name} PRIVATE -Wl,-Map=${ARG_MAP})
  endif()
  set_target_properties(${name} PROPERTIES SUFFIX .elf LINKER_LANGUAGE CXX LINK_DEPENDS ${script})
  if(ARG_OUTPUT_DIRECTORY)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY})
  endif()
endfunction()

# vandrel_add_firmware(name SOURCES file...
#                      [LINKER_SCRIPT file.ld] [STACK_SIZE bytes]
#                      [OUTPUT_DIRECTORY dir] [MAP file.map])
#
# A firmware image of your own: `name`.elf with `name`.bin (raw flash from
# address 0) and `name`.hex beside it, built from SOURCES (and whatever
# object libraries it links) with the firmware
# compile options and linked with the start-up (vandrel::startup: the vector
# table with a weak handler for every interrupt, and the run-time start-up).
# Link the console and the driver library by name:
#
#   vandrel_add_firmware(shell SOURCES shell.cpp STACK_SIZE 1024)
#   target_link_libraries(shell PRIVATE vandrel::console vandrel::driverlib)
#
# LINKER_SCRIPT defaults to the image's vandrel.ld (vector table at 0, code
# and constants in flash; .bss, the stack and .data in SRAM); STACK_SIZE to
# 512 bytes, a multiple of 8. OUTPUT_DIRECTORY defaults to the current binary
# folder.
function(vandrel_add_firmware name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "LINKER_SCRIPT;STACK_SIZE;OUTPUT_DIRECTORY;MAP" "SOURCES")
  if(NOT CMAKE_CROSSCOMPILING)
    message(FATAL_ERROR "vandrel_add_firmware(${name}): firmware needs the cross toolchain: "
                        "configure with -DCMAKE_TOOLCHAIN_FILE=<vandrel>/cmake/arm-none-eabi.cmake")
  endif()
  _vandrel_layout(include default_script)
  if(NOT ARG_LINKER_SCRIPT)
    set(ARG_LINKER_SCRIPT ${default_script})
  endif()
  if(NOT ARG_OUTPUT_DIRECTORY)
    set(ARG_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  set(link_args SCRIPT ${ARG_LINKER_SCRIPT} OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY})
  foreach(arg STACK_SIZE MAP)
    if(DEFINED ARG_${arg})
      list(APPEND link_args ${arg} ${ARG_${arg}})
    endif()
  endforeach()

  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE vandrel::startup)
  vandrel_firmware_link(${name} ${link_args})

  set(out ${ARG_OUTPUT_DIRECTORY}/${name})
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${name}> ${out}.bin
    COMMAND ${CMAKE_OBJCOPY} -O ihex $<TARGET_FILE:${name}> ${out}.hex
    BYPRODUCTS ${out}.bin ${out}.hex
    COMMENT "Writing ${name}.bin and ${name}.hex")
endfunction()
