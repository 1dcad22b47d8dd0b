//*****************************************************************************
// hw_tpiu.h - The trace port interface unit (CoreSight TPIU, as the
// Cortex-M4 has it). Offsets from TPIU_BASE (0xE0040000).
//*****************************************************************************
#ifndef HW_TPIU_H
#define HW_TPIU_H

#include <stdint.h>

constexpr uint32_t TPIU_O_SSPSR = 0x000u;  // supported port sizes (read only)
constexpr uint32_t TPIU_O_CSPSR = 0x004u;  // current port size
constexpr uint32_t TPIU_O_ACPR  = 0x010u;  // asynchronous clock prescaler
constexpr uint32_t TPIU_O_SPPR  = 0x0F0u;  // selected pin protocol
constexpr uint32_t TPIU_O_FFSR  = 0x300u;  // formatter and flush status (read only)
constexpr uint32_t TPIU_O_FFCR  = 0x304u;  // formatter and flush control
constexpr uint32_t TPIU_O_FSCR  = 0x308u;  // formatter synchronisation counter (read only)
constexpr uint32_t TPIU_O_TYPE  = 0xFC8u;  // device identifier (read only)

// Port sizes of 1 to 4 bits; one bit wide at reset.
constexpr uint32_t TPIU_SSPSR_VALUE = 0x0000000Fu;
constexpr uint32_t TPIU_CSPSR_M     = 0x0000000Fu;
constexpr uint32_t TPIU_CSPSR_RESET = 0x00000001u;
// ACPR: the output's clock is the trace clock / (PRESCALER + 1).
constexpr uint32_t TPIU_ACPR_PRESCALER_M = 0x00001FFFu;
// SPPR: 0 parallel port, 1 serial wire output (Manchester), 2 (NRZ, UART).
constexpr uint32_t TPIU_SPPR_TXMODE_M = 0x00000003u;
constexpr uint32_t TPIU_SPPR_RESET    = 0x00000001u;
// FFSR: the formatter cannot be stopped (FtNonStop).
constexpr uint32_t TPIU_FFSR_VALUE = 0x00000008u;
// FFCR: EnFCont (continuous formatting) bit 1, TrigIn bit 8, both at reset.
constexpr uint32_t TPIU_FFCR_ENFCONT = 1u << 1;
constexpr uint32_t TPIU_FFCR_TRIGIN  = 1u << 8;
constexpr uint32_t TPIU_FFCR_M       = TPIU_FFCR_ENFCONT | TPIU_FFCR_TRIGIN;
constexpr uint32_t TPIU_TYPE_VALUE   = 0x00000CA1u;

#endif // HW_TPIU_H
