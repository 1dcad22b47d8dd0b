# Cross toolchain for the Cortex-M4F target: Debian's arm-none-eabi GCC 12.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "")

# No hosted run-time to link a test program against.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# The same CPU flags on compile and link, so the hard-float ABI is used end to end.
set(VANDREL_CPU_FLAGS "-mcpu=cortex-m4 -mthumb -mfloat-abi=hard -mfpu=fpv4-sp-d16")
set(CMAKE_C_FLAGS_INIT "${VANDREL_CPU_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${VANDREL_CPU_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "${VANDREL_CPU_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${VANDREL_CPU_FLAGS}")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
