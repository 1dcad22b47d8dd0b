# Compile settings shared by every firmware library, in both worlds.
#
# target: freestanding C++ for the Cortex-M4F, no exceptions, RTTI, heap or
#         static constructors.
# host:   the same sources compiled natively (VANDREL_HOST) so that they can be
#         tested against fakes of the ROM routines and of the register file.

function(vandrel_firmware_library name)
  target_compile_features(${name} PUBLIC cxx_std_17)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE -Wall -Wextra -Werror)
  if(CMAKE_CROSSCOMPILING)
    target_compile_options(${name} PRIVATE
      $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit>
      -ffreestanding -ffunction-sections -fdata-sections
      # Keep GCC from turning byte loops into memset/memcpy calls: there is no C library.
      -fno-tree-loop-distribute-patterns)
  else()
    target_compile_definitions(${name} PUBLIC VANDREL_HOST=1)
  endif()
endfunction()
