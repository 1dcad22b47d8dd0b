//*****************************************************************************
// hw_sysctl.h - System-control registers: clock tree, memory timing and the
// peripheral present/clock-gating register groups. Offsets from SYSCTL_BASE.
//*****************************************************************************

#ifndef DRIVERLIB_HW_HW_SYSCTL_H
#define DRIVERLIB_HW_HW_SYSCTL_H

#include <stdint.h>

// Register offsets.
constexpr uint32_t SYSCTL_O_RIS      = 0x050u; // raw interrupt status
constexpr uint32_t SYSCTL_O_MISC     = 0x058u; // W1C of the RIS bits
constexpr uint32_t SYSCTL_O_RESC     = 0x05Cu; // reset cause
constexpr uint32_t SYSCTL_O_MOSCCTL  = 0x07Cu; // main oscillator control
constexpr uint32_t SYSCTL_O_RSCLKCFG = 0x0B0u; // run-mode clock configuration
constexpr uint32_t SYSCTL_O_MEMTIM0  = 0x0C0u; // flash and EEPROM timing
constexpr uint32_t SYSCTL_O_PLLFREQ0 = 0x160u;
constexpr uint32_t SYSCTL_O_PLLFREQ1 = 0x164u;
constexpr uint32_t SYSCTL_O_PLLSTAT  = 0x168u;

// Peripheral register groups: the register of a group for peripheral-id
// offset rr sits at the group's base + rr.
constexpr uint32_t SYSCTL_O_PP_GROUP   = 0x300u; // present (read-only)
constexpr uint32_t SYSCTL_O_SR_GROUP   = 0x500u; // software reset
constexpr uint32_t SYSCTL_O_RCGC_GROUP = 0x600u; // run-mode clock gating
constexpr uint32_t SYSCTL_O_PR_GROUP   = 0xA00u; // ready (read-only)
constexpr uint32_t SYSCTL_PERIPH_GROUP_SIZE = 0x100u;

// The offset rr of each kind of peripheral within every group, and the bits
// of the peripherals the chip has: WDT0..1, TIMER0..7, GPIO ports A..Q,
// UART0..7, PWM0.
constexpr uint32_t SYSCTL_PERIPH_R_WDT   = 0x00u;
constexpr uint32_t SYSCTL_PERIPH_R_TIMER = 0x04u;
constexpr uint32_t SYSCTL_PERIPH_R_GPIO = 0x08u;
constexpr uint32_t SYSCTL_PERIPH_R_UART = 0x18u;
constexpr uint32_t SYSCTL_PERIPH_R_PWM  = 0x40u;
constexpr uint32_t SYSCTL_PRESENT_WDT   = 0x3u;
constexpr uint32_t SYSCTL_PRESENT_TIMER = 0xFFu;
constexpr uint32_t SYSCTL_PRESENT_GPIO  = 0x7FFFu;
constexpr uint32_t SYSCTL_PRESENT_UART  = 0xFFu;
constexpr uint32_t SYSCTL_PRESENT_PWM   = 0x1u;

// RIS / MISC.
constexpr uint32_t SYSCTL_RIS_PLLLRIS    = 1u << 6;
constexpr uint32_t SYSCTL_RIS_MOSCPUPRIS = 1u << 8;

// RESC: one bit per cause; a reset sets its own and leaves the others, and
// software clears bits by writing 0 to them.
constexpr uint32_t SYSCTL_RESC_EXT      = 1u << 0;
constexpr uint32_t SYSCTL_RESC_POR      = 1u << 1;
constexpr uint32_t SYSCTL_RESC_BOR      = 1u << 2;
constexpr uint32_t SYSCTL_RESC_WDT0     = 1u << 3;
constexpr uint32_t SYSCTL_RESC_SW       = 1u << 4; // AIRCR.SYSRESETREQ
constexpr uint32_t SYSCTL_RESC_WDT1     = 1u << 5;
constexpr uint32_t SYSCTL_RESC_MOSCFAIL = 1u << 16;
constexpr uint32_t SYSCTL_RESC_M = SYSCTL_RESC_EXT | SYSCTL_RESC_POR | SYSCTL_RESC_BOR | SYSCTL_RESC_WDT0 |
                                   SYSCTL_RESC_SW | SYSCTL_RESC_WDT1 | SYSCTL_RESC_MOSCFAIL;

// MOSCCTL.
constexpr uint32_t SYSCTL_MOSCCTL_CVAL   = 1u << 0;
constexpr uint32_t SYSCTL_MOSCCTL_MOSCIM = 1u << 1;
constexpr uint32_t SYSCTL_MOSCCTL_NOXTAL = 1u << 2;
constexpr uint32_t SYSCTL_MOSCCTL_PWRDN  = 1u << 3;
constexpr uint32_t SYSCTL_MOSCCTL_OSCRNG = 1u << 4; // crystal of 10 MHz or more

// RSCLKCFG.
constexpr uint32_t SYSCTL_RSCLKCFG_MEMTIMU   = 1u << 31;
constexpr uint32_t SYSCTL_RSCLKCFG_NEWFREQ   = 1u << 30;
constexpr uint32_t SYSCTL_RSCLKCFG_ACG       = 1u << 29;
constexpr uint32_t SYSCTL_RSCLKCFG_USEPLL    = 1u << 28;
constexpr uint32_t SYSCTL_RSCLKCFG_PLLSRC_S  = 24;
constexpr uint32_t SYSCTL_RSCLKCFG_PLLSRC_M  = 0xFu << SYSCTL_RSCLKCFG_PLLSRC_S;
constexpr uint32_t SYSCTL_RSCLKCFG_OSCSRC_S  = 20;
constexpr uint32_t SYSCTL_RSCLKCFG_OSCSRC_M  = 0xFu << SYSCTL_RSCLKCFG_OSCSRC_S;
constexpr uint32_t SYSCTL_RSCLKCFG_OSYSDIV_S = 10;
constexpr uint32_t SYSCTL_RSCLKCFG_OSYSDIV_M = 0x3FFu << SYSCTL_RSCLKCFG_OSYSDIV_S;
constexpr uint32_t SYSCTL_RSCLKCFG_PSYSDIV_S = 0;
constexpr uint32_t SYSCTL_RSCLKCFG_PSYSDIV_M = 0x3FFu << SYSCTL_RSCLKCFG_PSYSDIV_S;
// Clock source codes of PLLSRC and OSCSRC.
constexpr uint32_t SYSCTL_CLKSRC_PIOSC = 0x0u;
constexpr uint32_t SYSCTL_CLKSRC_MOSC  = 0x3u;
// Both system dividers are 10-bit fields holding divisor - 1.
constexpr uint32_t SYSCTL_SYSDIV_MAX = 1024u;

// MEMTIM0: the flash half in bits 9:0, the EEPROM half the same layout in 25:16.
constexpr uint32_t SYSCTL_MEMTIM0_FWS_S   = 0;
constexpr uint32_t SYSCTL_MEMTIM0_FWS_M   = 0xFu << SYSCTL_MEMTIM0_FWS_S;
constexpr uint32_t SYSCTL_MEMTIM0_FBCE    = 1u << 5;
constexpr uint32_t SYSCTL_MEMTIM0_FBCHT_S = 6;
constexpr uint32_t SYSCTL_MEMTIM0_FBCHT_M = 0xFu << SYSCTL_MEMTIM0_FBCHT_S;
constexpr uint32_t SYSCTL_MEMTIM0_EWS_S   = 16;
constexpr uint32_t SYSCTL_MEMTIM0_EWS_M   = 0xFu << SYSCTL_MEMTIM0_EWS_S;
constexpr uint32_t SYSCTL_MEMTIM0_EBCE    = 1u << 21;
constexpr uint32_t SYSCTL_MEMTIM0_EBCHT_S = 22;
constexpr uint32_t SYSCTL_MEMTIM0_EBCHT_M = 0xFu << SYSCTL_MEMTIM0_EBCHT_S;
static_assert(SYSCTL_MEMTIM0_EWS_S - SYSCTL_MEMTIM0_FWS_S == 16 &&
                  SYSCTL_MEMTIM0_EBCE == SYSCTL_MEMTIM0_FBCE << 16 &&
                  SYSCTL_MEMTIM0_EBCHT_S - SYSCTL_MEMTIM0_FBCHT_S == 16,
              "the EEPROM timing mirrors the flash timing 16 bits up");

// PLLFREQ0: f_VCO = f_in * (MINT + MFRAC / 1024) / ((Q + 1) * (N + 1)).
constexpr uint32_t SYSCTL_PLLFREQ0_PLLPWR  = 1u << 23;
constexpr uint32_t SYSCTL_PLLFREQ0_MFRAC_S = 10;
constexpr uint32_t SYSCTL_PLLFREQ0_MFRAC_M = 0x3FFu << SYSCTL_PLLFREQ0_MFRAC_S;
constexpr uint32_t SYSCTL_PLLFREQ0_MINT_S  = 0;
constexpr uint32_t SYSCTL_PLLFREQ0_MINT_M  = 0x3FFu << SYSCTL_PLLFREQ0_MINT_S;

// PLLFREQ1.
constexpr uint32_t SYSCTL_PLLFREQ1_Q_S = 8;
constexpr uint32_t SYSCTL_PLLFREQ1_Q_M = 0x1Fu << SYSCTL_PLLFREQ1_Q_S;
constexpr uint32_t SYSCTL_PLLFREQ1_N_S = 0;
constexpr uint32_t SYSCTL_PLLFREQ1_N_M = 0x1Fu << SYSCTL_PLLFREQ1_N_S;

// PLLSTAT.
constexpr uint32_t SYSCTL_PLLSTAT_LOCK = 1u << 0;

// Oscillator frequencies of the chip, and its reset values.
constexpr uint32_t SYSCTL_PIOSC_FREQ   = 16000000u;
constexpr uint32_t SYSCTL_MOSCCTL_RESET = SYSCTL_MOSCCTL_NOXTAL | SYSCTL_MOSCCTL_PWRDN;
constexpr uint32_t SYSCTL_SYSCLK_MAX   = 120000000u;

#endif // DRIVERLIB_HW_HW_SYSCTL_H
