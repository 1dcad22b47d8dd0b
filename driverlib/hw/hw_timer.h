//*****************************************************************************
// hw_timer.h - General-purpose timer registers (TIMER0..TIMER7). Offsets from
// the timer's base.
//*****************************************************************************

#ifndef DRIVERLIB_HW_HW_TIMER_H
#define DRIVERLIB_HW_HW_TIMER_H

#include <stdint.h>

constexpr uint32_t TIMER_O_CFG      = 0x000u;
constexpr uint32_t TIMER_O_TAMR     = 0x004u;
constexpr uint32_t TIMER_O_TBMR     = 0x008u;
constexpr uint32_t TIMER_O_CTL      = 0x00Cu;
constexpr uint32_t TIMER_O_IMR      = 0x018u;
constexpr uint32_t TIMER_O_RIS      = 0x01Cu; // read-only
constexpr uint32_t TIMER_O_MIS      = 0x020u; // read-only: RIS & IMR
constexpr uint32_t TIMER_O_ICR      = 0x024u; // W1C of RIS bits
constexpr uint32_t TIMER_O_TAILR    = 0x028u;
constexpr uint32_t TIMER_O_TBILR    = 0x02Cu;
constexpr uint32_t TIMER_O_TAMATCHR = 0x030u;
constexpr uint32_t TIMER_O_TBMATCHR = 0x034u;
constexpr uint32_t TIMER_O_TAPR     = 0x038u;
constexpr uint32_t TIMER_O_TBPR     = 0x03Cu;
constexpr uint32_t TIMER_O_TAR      = 0x048u; // read-only
constexpr uint32_t TIMER_O_TBR      = 0x04Cu; // read-only
constexpr uint32_t TIMER_O_TAV      = 0x050u; // a write sets the count
constexpr uint32_t TIMER_O_TBV      = 0x054u;
constexpr uint32_t TIMER_O_CC       = 0xFC8u;

// Timer B's registers sit one word above timer A's in every A/B pair.
constexpr uint32_t TIMER_O_B_STRIDE = 4u;
static_assert(TIMER_O_TBMR - TIMER_O_TAMR == TIMER_O_B_STRIDE &&
                  TIMER_O_TBILR - TIMER_O_TAILR == TIMER_O_B_STRIDE &&
                  TIMER_O_TBMATCHR - TIMER_O_TAMATCHR == TIMER_O_B_STRIDE &&
                  TIMER_O_TBPR - TIMER_O_TAPR == TIMER_O_B_STRIDE &&
                  TIMER_O_TBR - TIMER_O_TAR == TIMER_O_B_STRIDE &&
                  TIMER_O_TBV - TIMER_O_TAV == TIMER_O_B_STRIDE,
              "timer B's registers follow timer A's");

// CFG: the configuration of the pair.
constexpr uint32_t TIMER_CFG_M         = 0x7u;
constexpr uint32_t TIMER_CFG_32_BIT    = 0x0u; // one 32-bit timer: timer A's registers
constexpr uint32_t TIMER_CFG_16_BIT    = 0x4u; // two 16-bit timers A and B

// TnMR (TAMR and TBMR share the layout).
constexpr uint32_t TIMER_TNMR_TNMR_M     = 0x3u << 0;
constexpr uint32_t TIMER_TNMR_TNMR_ONE_SHOT = 0x1u;
constexpr uint32_t TIMER_TNMR_TNMR_PERIOD   = 0x2u;
constexpr uint32_t TIMER_TNMR_TNMR_CAP      = 0x3u;
constexpr uint32_t TIMER_TNMR_TNCMR    = 1u << 2;  // capture: edge time instead of edge count
constexpr uint32_t TIMER_TNMR_TNAMS    = 1u << 3;  // PWM
constexpr uint32_t TIMER_TNMR_TNCDIR   = 1u << 4;  // 1: counts up
constexpr uint32_t TIMER_TNMR_TNMIE    = 1u << 5;  // match interrupt
constexpr uint32_t TIMER_TNMR_TNWOT    = 1u << 6;  // wait on trigger
constexpr uint32_t TIMER_TNMR_TNSNAPS  = 1u << 7;
constexpr uint32_t TIMER_TNMR_TNILD    = 1u << 8;  // 1: a new TnILR waits for the time-out
constexpr uint32_t TIMER_TNMR_TNPWMIE  = 1u << 9;
constexpr uint32_t TIMER_TNMR_TNMRSU   = 1u << 10;
constexpr uint32_t TIMER_TNMR_TNPLO    = 1u << 11;
constexpr uint32_t TIMER_TNMR_BITS     = 0xFFFu;

// CTL: timer A in bits 6:0, timer B the same layout in 14:8.
constexpr uint32_t TIMER_CTL_TAEN      = 1u << 0;
constexpr uint32_t TIMER_CTL_TASTALL   = 1u << 1;
constexpr uint32_t TIMER_CTL_TAEVENT_M = 0x3u << 2;
constexpr uint32_t TIMER_CTL_TAOTE     = 1u << 5;
constexpr uint32_t TIMER_CTL_TAPWML    = 1u << 6;
constexpr uint32_t TIMER_CTL_TBEN      = 1u << 8;
constexpr uint32_t TIMER_CTL_TBSTALL   = 1u << 9;
constexpr uint32_t TIMER_CTL_TBEVENT_M = 0x3u << 10;
constexpr uint32_t TIMER_CTL_TBOTE     = 1u << 13;
constexpr uint32_t TIMER_CTL_TBPWML    = 1u << 14;
constexpr uint32_t TIMER_CTL_B_SHIFT   = 8u;
static_assert(TIMER_CTL_TBEN == TIMER_CTL_TAEN << TIMER_CTL_B_SHIFT &&
                  TIMER_CTL_TBSTALL == TIMER_CTL_TASTALL << TIMER_CTL_B_SHIFT &&
                  TIMER_CTL_TBPWML == TIMER_CTL_TAPWML << TIMER_CTL_B_SHIFT,
              "timer B's control bits are timer A's eight bits up");

// IMR, RIS, MIS, ICR.
constexpr uint32_t TIMER_INT_TATO  = 1u << 0;  // timer A time-out
constexpr uint32_t TIMER_INT_CAM   = 1u << 1;  // capture A match
constexpr uint32_t TIMER_INT_CAE   = 1u << 2;  // capture A event
constexpr uint32_t TIMER_INT_TAM   = 1u << 4;  // timer A match
constexpr uint32_t TIMER_INT_TBTO  = 1u << 8;
constexpr uint32_t TIMER_INT_CBM   = 1u << 9;
constexpr uint32_t TIMER_INT_CBE   = 1u << 10;
constexpr uint32_t TIMER_INT_TBM   = 1u << 11;
// Timer A's interrupt line carries MIS bits 0..4, timer B's bits 8..11.
constexpr uint32_t TIMER_INT_A_M   = 0x1Fu;
constexpr uint32_t TIMER_INT_B_M   = 0xF00u;

// TnPR: the 8-bit prescaler of a 16-bit timer.
constexpr uint32_t TIMER_TNPR_M    = 0xFFu;
// A 16-bit timer's load, match and count.
constexpr uint32_t TIMER_16_BIT_M  = 0xFFFFu;

// CC.
constexpr uint32_t TIMER_CC_ALTCLK = 1u << 0; // 1: PIOSC instead of the system clock

// Reset values: every load, match and count register of timer A reads all
// ones, timer B's the 16 bits of one.
constexpr uint32_t TIMER_A_RESET = 0xFFFFFFFFu;
constexpr uint32_t TIMER_B_RESET = 0x0000FFFFu;

#endif // DRIVERLIB_HW_HW_TIMER_H
