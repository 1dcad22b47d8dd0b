//*****************************************************************************
// hw_itm.h - The instrumentation trace macrocell (ARMv7-M C1.7). Offsets from
// ITM_BASE (0xE0000000).
//*****************************************************************************
#ifndef HW_ITM_H
#define HW_ITM_H

#include <stdint.h>

// Stimulus port n at 4 n: a byte, halfword or word written goes out on port
// n; a read says whether the port can take one.
constexpr uint32_t ITM_O_STIM0 = 0x000u;
constexpr uint32_t ITM_STIM_PORTS = 32;
constexpr uint32_t ITM_STIM_FIFOREADY = 1u << 0;
constexpr uint32_t ITM_O_TER = 0xE00u;  // trace enable: bit n for port n
constexpr uint32_t ITM_O_TPR = 0xE40u;  // trace privilege: bit n for ports 8n..8n+7
constexpr uint32_t ITM_O_TCR = 0xE80u;  // trace control
constexpr uint32_t ITM_O_LAR = 0xFB0u;  // lock access (write only)
constexpr uint32_t ITM_O_LSR = 0xFB4u;  // lock status

// TPR: a set bit keeps its eight ports from unprivileged code.
constexpr uint32_t ITM_TPR_PRIVMASK_M = 0x0000000Fu;
constexpr uint32_t ITM_TPR_PORTS_PER_BIT = 8;

// TCR: ITMENA lets stimulus writes out at all; the others set up timestamps,
// synchronisation packets, the DWT's packets and the trace bus ID, which a
// firmware writes and may read back. BUSY reads 0.
constexpr uint32_t ITM_TCR_ITMENA       = 1u << 0;
constexpr uint32_t ITM_TCR_TSENA        = 1u << 1;
constexpr uint32_t ITM_TCR_SYNCENA      = 1u << 2;
constexpr uint32_t ITM_TCR_TXENA        = 1u << 3;
constexpr uint32_t ITM_TCR_SWOENA       = 1u << 4;
constexpr uint32_t ITM_TCR_TSPRESCALE_M = 0x00000300u;
constexpr uint32_t ITM_TCR_GTSFREQ_M    = 0x00000C00u;
constexpr uint32_t ITM_TCR_TRACEBUSID_M = 0x007F0000u;
constexpr uint32_t ITM_TCR_BUSY         = 1u << 23;

// LAR: this key unlocks TER, TPR and TCR for software's writes; any other
// value locks them again. LSR: SLI (a lock is there), SLK (locked now).
constexpr uint32_t ITM_LAR_KEY = 0xC5ACCE55u;
constexpr uint32_t ITM_LSR_SLI = 1u << 0;
constexpr uint32_t ITM_LSR_SLK = 1u << 1;

#endif // HW_ITM_H
