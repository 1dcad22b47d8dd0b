# What `cmake --install` puts under a prefix, from each world, and the Debian
# package of both (CPack, `make package`). The layout under the prefix:
#
#   bin/vandrel-sim                        the simulator (host world)
#   share/vandrel/vandrel-rom.elf          the ROM stand-in, where the installed
#                                          simulator looks by default
#   share/vandrel/vandrel.elf              the firmware image, to try it out
#   share/vandrel/vandrel.ld               the default linker script
#   share/vandrel/examples/                the example firmware, to copy
#   include/vandrel/{driverlib,utils,rom,startup}/   the firmware headers
#   lib/vandrel/                           the console and the driver library
#                                          (ARM archives) and the start-up's
#                                          objects
#   lib/python3/dist-packages/vandrel/     the Python module (python/CMakeLists.txt)
#   lib/cmake/vandrel/                     find_package(vandrel): the imported
#                                          targets vandrel::startup,
#                                          vandrel::console, vandrel::driverlib,
#                                          vandrel::options, vandrel_add_firmware
#                                          and the toolchain file
#
# firmware.cmake finds the headers and the linker script from where it lies
# (lib/cmake/vandrel/../../..), so these folders are fixed, not GNUInstallDirs'
# (whose lib/ would be lib/x86_64-linux-gnu/ in the host world).

set(VANDREL_INSTALL_CMAKE_DIR lib/cmake/vandrel)

if(CMAKE_CROSSCOMPILING)
  install(TARGETS vandrel_firmware_options vandrel_startup vandrel_console vandrel_driverlib
          EXPORT vandrelTargets
          ARCHIVE DESTINATION lib/vandrel
          OBJECTS DESTINATION lib/vandrel/objects)
  install(EXPORT vandrelTargets NAMESPACE vandrel:: DESTINATION ${VANDREL_INSTALL_CMAKE_DIR})

  include(CMakePackageConfigHelpers)
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/vandrelConfigVersion.cmake
                                   COMPATIBILITY SameMinorVersion ARCH_INDEPENDENT)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/vandrelConfig.cmake
                ${CMAKE_BINARY_DIR}/vandrelConfigVersion.cmake
                ${PROJECT_SOURCE_DIR}/cmake/firmware.cmake
                ${PROJECT_SOURCE_DIR}/cmake/warnings.cmake
                ${PROJECT_SOURCE_DIR}/cmake/arm-none-eabi.cmake
          DESTINATION ${VANDREL_INSTALL_CMAKE_DIR})

  foreach(dir driverlib utils rom startup)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir}/ DESTINATION include/vandrel/${dir}
            FILES_MATCHING PATTERN "*.h")
  endforeach()

  install(FILES ${PROJECT_SOURCE_DIR}/runtime/vandrel.ld
                ${CMAKE_BINARY_DIR}/out/vandrel-rom.elf
                ${CMAKE_BINARY_DIR}/out/vandrel.elf
          DESTINATION share/vandrel)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION share/vandrel/examples)
else()
  install(TARGETS vandrel-sim RUNTIME DESTINATION bin)

  # One package of both worlds: CPack installs the host build and the target
  # build (VANDREL_TARGET_DIR) into one root.
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME vandrel)
  set(CPACK_PACKAGE_VENDOR "vandrel")
  set(CPACK_PACKAGE_CONTACT "vandrel developers <vandrel@localhost>")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "Board simulator and firmware kit for a Cortex-M4F microcontroller")
  set(CPACK_PACKAGE_DESCRIPTION
      "vandrel-sim runs a firmware image on a model of the board. The firmware kit (driver library, console, start-up, linker script and a CMake package with vandrel_add_firmware) builds images of your own with Debian's arm-none-eabi GCC.")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_INSTALL_CMAKE_PROJECTS
      "${CMAKE_BINARY_DIR};vandrel;ALL;/"
      "${VANDREL_TARGET_DIR};vandrel;ALL;/")
  # vandrel_0.1.0_amd64.deb
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  # The simulator's libraries (libunicorn2, libfmt9, libelf1, ...) as
  # dpkg-shlibdeps finds them; the cross toolchain that the firmware kit
  # builds with, by name. Stripped: 21 MB of simulator is mostly symbols.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "gcc-arm-none-eabi, binutils-arm-none-eabi, libnewlib-arm-none-eabi, cmake (>= 3.25)")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ninja-build, gdb-multiarch")
  # The Python module (lib/python3/dist-packages/vandrel) runs on the python3
  # it was built for; its tests run with these.
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-pytest, python3-pytest-xdist")
  set(CPACK_STRIP_FILES ON)
  include(CPack)
endif()
