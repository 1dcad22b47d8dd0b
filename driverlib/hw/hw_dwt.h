//*****************************************************************************
// hw_dwt.h - The data watchpoint and trace unit (ARMv7-M C1.8). Offsets from
// DWT_BASE (0xE0001000).
//*****************************************************************************
#ifndef HW_DWT_H
#define HW_DWT_H

#include <stdint.h>

constexpr uint32_t DWT_O_CTRL   = 0x000u;
constexpr uint32_t DWT_O_CYCCNT = 0x004u;
// Comparator n: COMPn, MASKn, FUNCTIONn at 0x020 + 16 n.
constexpr uint32_t DWT_O_COMP0     = 0x020u;
constexpr uint32_t DWT_COMP_STRIDE = 0x010u;

// CTRL: CYCCNTENA starts CYCCNT (with DEMCR.TRCENA); NUMCOMP, read-only,
// says how many comparators there are: 4 on this core.
constexpr uint32_t DWT_CTRL_CYCCNTENA = 1u << 0;
constexpr uint32_t DWT_CTRL_NUMCOMP_S = 28;
constexpr uint32_t DWT_NUMCOMP = 4;

#endif // HW_DWT_H
