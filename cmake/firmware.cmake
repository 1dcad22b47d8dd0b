# Compile settings shared by every firmware library, in both worlds, and the
# one way a firmware image is linked.
#
# target: freestanding C++ for the Cortex-M4F, no exceptions, RTTI, heap or
#         static constructors.
# host:   the same sources compiled natively (VANDREL_HOST) so that they can be
#         tested against fakes of the ROM routines and of the register file.

include(${CMAKE_CURRENT_LIST_DIR}/warnings.cmake)

function(vandrel_firmware_library name)
  target_compile_features(${name} PUBLIC cxx_std_17)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  vandrel_warnings(${name})
  if(CMAKE_CROSSCOMPILING)
    target_compile_options(${name} PRIVATE
      $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit>
      -ffreestanding -ffunction-sections -fdata-sections
      # Full debug information, macros included, for gdb at source level. It
      # lives in sections that are never loaded: the flash contents are the
      # same with or without it (image/ builds vandrel once more without it,
      # and the image tests compare the two). Without statement frontiers,
      # the line table gives a function's first address the function's own
      # line, not that of a call inlined into it: `break main` stops at
      # "main () at app/dead_band_pwm.cpp:82", not in driverlib/hwreg.h.
      -g3 -gno-statement-frontiers
      # Keep GCC from turning byte loops into memset/memcpy calls: there is no C library.
      -fno-tree-loop-distribute-patterns)
  else()
    target_compile_definitions(${name} PUBLIC VANDREL_HOST=1)
  endif()
endfunction()

# vandrel_firmware_link(name SCRIPT file.ld [OUTPUT_DIRECTORY dir] [MAP file.map])
#
# Links the executable `name` into `name`.elf, without start files or a C
# library, with unused sections dropped and linker warnings as errors. The
# linker script goes through the C preprocessor first, so that it can include
# the chip's memory layout (driverlib/hw/hw_memory.h); the link reruns when
# the script or anything it includes changes.
function(vandrel_firmware_link name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "SCRIPT;OUTPUT_DIRECTORY;MAP" "")
  get_filename_component(script_name ${ARG_SCRIPT} NAME)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}-${script_name})
  add_custom_command(OUTPUT ${script}
    COMMAND ${CMAKE_C_COMPILER} -E -P -x c -I${PROJECT_SOURCE_DIR}
            -MD -MT ${script} -MF ${script}.d -o ${script} ${ARG_SCRIPT}
    DEPENDS ${ARG_SCRIPT}
    DEPFILE ${script}.d
    COMMENT "Preprocessing ${script_name} for ${name}"
    VERBATIM)
  add_custom_target(${name}-linker-script DEPENDS ${script})
  add_dependencies(${name} ${name}-linker-script)

  target_link_options(${name} PRIVATE -nostartfiles -nostdlib -T ${script}
                      -Wl,--gc-sections -Wl,--fatal-warnings)
  if(ARG_MAP)
    target_link_options(${name} PRIVATE -Wl,-Map=${ARG_MAP})
  endif()
  set_target_properties(${name} PROPERTIES SUFFIX .elf LINKER_LANGUAGE CXX LINK_DEPENDS ${script})
  if(ARG_OUTPUT_DIRECTORY)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY})
  endif()
endfunction()
