//*****************************************************************************
// hw_nvic.h - The core's system control space: NVIC and SCB. Offsets from
// NVIC_BASE (0xE000E000).
//*****************************************************************************

#ifndef DRIVERLIB_HW_HW_NVIC_H
#define DRIVERLIB_HW_HW_NVIC_H

#include <stdint.h>

#include "driverlib/hw/hw_ints.h"

// NVIC. Each group holds one bit per IRQ, IRQ n at bit n % 32 of word n / 32.
constexpr uint32_t NVIC_O_EN0     = 0x100u; // ISER: write 1 to enable
constexpr uint32_t NVIC_O_DIS0    = 0x180u; // ICER: write 1 to disable
constexpr uint32_t NVIC_O_PEND0   = 0x200u; // ISPR
constexpr uint32_t NVIC_O_UNPEND0 = 0x280u; // ICPR
constexpr uint32_t NVIC_O_ACTIVE0 = 0x300u; // IABR, read-only
constexpr uint32_t NVIC_O_PRI0    = 0x400u; // IPR: one byte per IRQ
constexpr uint32_t NVIC_IRQ_WORDS = 4u;
constexpr uint32_t NVIC_IRQS_PER_WORD = 32u;
static_assert(NVIC_O_DIS0 - NVIC_O_EN0 >= NVIC_IRQ_WORDS * 4u, "the enable words fit their group");

// Exception number of IRQ 0: the first sixteen vectors are the core's own.
constexpr uint32_t NVIC_FIRST_IRQ_EXCEPTION = INT_FIRST_IRQ;
constexpr uint32_t NVIC_NUM_IRQS = NVIC_IRQ_WORDS * NVIC_IRQS_PER_WORD;
static_assert(NUM_INTERRUPTS - INT_FIRST_IRQ <= NVIC_NUM_IRQS, "the NVIC registers cover every IRQ of the vector table");

// SCB.
constexpr uint32_t NVIC_O_CPUID = 0xD00u;
constexpr uint32_t NVIC_O_ICSR  = 0xD04u;
constexpr uint32_t NVIC_O_VTOR  = 0xD08u;
constexpr uint32_t NVIC_O_AIRCR = 0xD0Cu;
constexpr uint32_t NVIC_O_CCR   = 0xD14u;
constexpr uint32_t NVIC_O_SHPR1 = 0xD18u;
constexpr uint32_t NVIC_O_SHCSR = 0xD24u;
constexpr uint32_t NVIC_O_CFSR  = 0xD28u;
constexpr uint32_t NVIC_O_HFSR  = 0xD2Cu;
constexpr uint32_t NVIC_O_BFAR  = 0xD38u;
constexpr uint32_t NVIC_O_CPACR = 0xD88u;
constexpr uint32_t NVIC_O_FPCCR = 0xF34u;

// AIRCR: SYSRESETREQ asks for a reset of the whole chip (ARMv7-M B3.2.6).
constexpr uint32_t NVIC_AIRCR_SYSRESETREQ = 1u << 2;

// AIRCR writes are ignored without this key in bits 31:16.
constexpr uint32_t NVIC_AIRCR_VECTKEY = 0x05FAu << 16;

// CPACR: full access to coprocessors 10 and 11, the FPU.
constexpr uint32_t NVIC_CPACR_FPU_FULL = 0xFu << 20;

#endif // DRIVERLIB_HW_HW_NVIC_H
