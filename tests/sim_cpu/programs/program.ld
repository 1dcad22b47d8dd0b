/* Test programs: the vector table at 0, code after it in flash, scratch
   variables at the start of SRAM (not loaded: the program or the test fills
   them). */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 1M
  SRAM  (rwx) : ORIGIN = 0x20000000, LENGTH = 256K
}
ENTRY(reset)
SECTIONS
{
  .vectors 0 : { KEEP(*(.vectors)) } > FLASH
  .text : { *(.text*) } > FLASH
  .bss (NOLOAD) : { *(.bss*) } > SRAM
}
ASSERT(ADDR(.vectors) == 0, "the vector table must be at 0")
