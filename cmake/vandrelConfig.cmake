# find_package(vandrel): the firmware kit, installed. Configure the firmware
# project with the toolchain file that lies beside this one:
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=<prefix>/lib/cmake/vandrel/arm-none-eabi.cmake ...
#
# Gives the imported targets vandrel::startup (vector table and run-time
# start-up), vandrel::console, vandrel::driverlib and vandrel::options, and
# vandrel_add_firmware (firmware.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/vandrelTargets.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/firmware.cmake)
