/*****************************************************************************
 * hw_memory.h - The chip's memories and address regions.
 *
 * Read by the C and C++ of both worlds and preprocessed into the linker
 * scripts of the flash image and the ROM image, so it holds plain #defines
 * of plain numbers only: no casts, no suffixes, no C++ (a linker script
 * knows none of them).
 *****************************************************************************/

#ifndef DRIVERLIB_HW_HW_MEMORY_H
#define DRIVERLIB_HW_HW_MEMORY_H

/* Flash: the vector table at 0, code and constants; read and execute. */
#define MEMORY_FLASH_BASE 0x00000000
#define MEMORY_FLASH_SIZE 0x00100000
/* Flash is erased a block of 16 KiB at a time, each byte to 0xFF. */
#define MEMORY_FLASH_ERASE_BLOCK 0x4000

/* The chip ROM: the routines and their tables; read and execute. */
#define MEMORY_ROM_BASE 0x01000000
#define MEMORY_ROM_SIZE 0x00010000
/* The table of tables, where the firmware looks for the ROM routines: 16 words. */
#define MEMORY_ROM_APITABLE       0x01000010
#define MEMORY_ROM_APITABLE_WORDS 16

/* SRAM: read, write and execute. */
#define MEMORY_SRAM_BASE 0x20000000
#define MEMORY_SRAM_SIZE 0x00040000

/* Bit-band regions and their aliases: the word at alias + 32 * b + 4 * n is
 * bit n of the byte at region + b (ARMv7-M A3.7.3, Cortex-M4 TRM 3.7). */
#define MEMORY_SRAM_BITBAND_BASE    0x20000000
#define MEMORY_SRAM_BITBAND_ALIAS   0x22000000
#define MEMORY_PERIPH_BITBAND_BASE  0x40000000
#define MEMORY_PERIPH_BITBAND_ALIAS 0x42000000
#define MEMORY_BITBAND_SIZE         0x00100000
#define MEMORY_BITBAND_ALIAS_SIZE   0x02000000

/* The peripheral region, where the chip's register blocks sit in 4 KiB pages. */
#define MEMORY_PERIPH_BASE 0x40000000
#define MEMORY_PERIPH_SIZE 0x20000000
#define MEMORY_PERIPH_PAGE 0x1000

/* The core's private peripheral bus (ITM, DWT, FPB, the system control space). */
#define MEMORY_PPB_BASE 0xE0000000
#define MEMORY_PPB_SIZE 0x00100000

/* The regions the core never executes from (ARMv7-M B3.1, the default
 * memory map): an instruction fetch there is a memory-management fault.
 * The peripheral region, and everything from the external device region up
 * to the end of the address space (the private peripheral bus and the
 * vendor's system region included). */
#define MEMORY_XN_PERIPH_BASE 0x40000000
#define MEMORY_XN_PERIPH_SIZE 0x20000000
#define MEMORY_XN_DEVICE_BASE 0xA0000000
#define MEMORY_XN_DEVICE_SIZE 0x60000000

#endif /* DRIVERLIB_HW_HW_MEMORY_H */
