//*****************************************************************************
// hw_pwm.h - PWM module registers. Module offsets from the module's base;
// generator offsets from the generator's block.
//*****************************************************************************

#ifndef DRIVERLIB_HW_HW_PWM_H
#define DRIVERLIB_HW_HW_PWM_H

#include <stdint.h>

// Module registers.
constexpr uint32_t PWM_O_CTL    = 0x000u;
constexpr uint32_t PWM_O_ENABLE = 0x008u; // bit n: output n
constexpr uint32_t PWM_O_INVERT = 0x00Cu;
constexpr uint32_t PWM_O_INTEN  = 0x014u; // bit g: generator g
constexpr uint32_t PWM_O_CC     = 0xFC8u;

// CC: PWM clock = system clock, or with USEPWM system clock / 2^(PWMDIV + 1).
constexpr uint32_t PWM_CC_USEPWM    = 1u << 8;
constexpr uint32_t PWM_CC_PWMDIV_M  = 0x7u;
constexpr uint32_t PWM_CC_PWMDIV_64 = 0x5u; // the largest divider

// ENABLE, INVERT: one bit per output M0PWM0..7; generator g drives outputs
// 2g (signal A) and 2g + 1 (signal B).
constexpr uint32_t PWM_OUTPUTS_PER_GEN = 2u;

// Generator blocks.
constexpr uint32_t PWM_O_GEN_BLOCK0  = 0x040u;
constexpr uint32_t PWM_GEN_BLOCK_SIZE = 0x040u;
constexpr uint32_t PWM_NUM_GENS      = 4u;
constexpr uint32_t PWM_NUM_OUTPUTS   = PWM_NUM_GENS * PWM_OUTPUTS_PER_GEN;
constexpr uint32_t PWM_OUTPUTS_M     = (1u << PWM_NUM_OUTPUTS) - 1u;
// An output id is its generator block's offset + the output number, so the
// number has to fit below the block offset.
constexpr uint32_t PWM_OUT_NUM_M = PWM_GEN_BLOCK_SIZE - 1u;
static_assert((PWM_O_GEN_BLOCK0 & PWM_OUT_NUM_M) == 0 &&
                  (PWM_GEN_BLOCK_SIZE & PWM_OUT_NUM_M) == 0,
              "generator blocks are aligned to their size");

// Generator registers, offsets within the block.
constexpr uint32_t PWM_O_X_CTL    = 0x00u;
constexpr uint32_t PWM_O_X_LOAD   = 0x10u;
constexpr uint32_t PWM_O_X_COUNT  = 0x14u;
constexpr uint32_t PWM_O_X_CMPA   = 0x18u;
constexpr uint32_t PWM_O_X_CMPB   = 0x1Cu;
constexpr uint32_t PWM_O_X_GENA   = 0x20u;
constexpr uint32_t PWM_O_X_GENB   = 0x24u;
constexpr uint32_t PWM_O_X_DBCTL  = 0x28u;
constexpr uint32_t PWM_O_X_DBRISE = 0x2Cu;
constexpr uint32_t PWM_O_X_DBFALL = 0x30u;
static_assert(PWM_O_X_DBFALL < PWM_GEN_BLOCK_SIZE, "generator registers fit their block");

// _CTL: ENABLE in bit 0, the mode and update bits in 18:1, the rest reserved.
constexpr uint32_t PWM_X_CTL_ENABLE = 1u << 0;
constexpr uint32_t PWM_X_CTL_MODE   = 1u << 1; // 0 = count down, 1 = count up/down
constexpr uint32_t PWM_X_CTL_CONFIG_M = 0x0007FFFEu;
static_assert((PWM_X_CTL_CONFIG_M & PWM_X_CTL_ENABLE) == 0 &&
                  (PWM_X_CTL_CONFIG_M & PWM_X_CTL_MODE) != 0,
              "the configuration field covers MODE up to LATCH, not ENABLE");

// _LOAD, _CMPA, _CMPB: 16-bit counts.
constexpr uint32_t PWM_X_COUNT_M = 0xFFFFu;

// _GENA, _GENB: a 2-bit action per counter event.
constexpr uint32_t PWM_X_GEN_ACTZERO_S  = 0;
constexpr uint32_t PWM_X_GEN_ACTZERO_M  = 0x3u << PWM_X_GEN_ACTZERO_S;
constexpr uint32_t PWM_X_GEN_ACTLOAD_S  = 2;
constexpr uint32_t PWM_X_GEN_ACTLOAD_M  = 0x3u << PWM_X_GEN_ACTLOAD_S;
constexpr uint32_t PWM_X_GEN_ACTCMPAU_S = 4;
constexpr uint32_t PWM_X_GEN_ACTCMPAU_M = 0x3u << PWM_X_GEN_ACTCMPAU_S;
constexpr uint32_t PWM_X_GEN_ACTCMPAD_S = 6;
constexpr uint32_t PWM_X_GEN_ACTCMPAD_M = 0x3u << PWM_X_GEN_ACTCMPAD_S;
constexpr uint32_t PWM_X_GEN_ACTCMPBU_S = 8;
constexpr uint32_t PWM_X_GEN_ACTCMPBU_M = 0x3u << PWM_X_GEN_ACTCMPBU_S;
constexpr uint32_t PWM_X_GEN_ACTCMPBD_S = 10;
constexpr uint32_t PWM_X_GEN_ACTCMPBD_M = 0x3u << PWM_X_GEN_ACTCMPBD_S;
constexpr uint32_t PWM_X_GEN_M = PWM_X_GEN_ACTZERO_M | PWM_X_GEN_ACTLOAD_M | PWM_X_GEN_ACTCMPAU_M |
                                 PWM_X_GEN_ACTCMPAD_M | PWM_X_GEN_ACTCMPBU_M | PWM_X_GEN_ACTCMPBD_M;
constexpr uint32_t PWM_X_GEN_ACT_NONE   = 0x0u;
constexpr uint32_t PWM_X_GEN_ACT_INV    = 0x1u;
constexpr uint32_t PWM_X_GEN_ACT_LOW    = 0x2u;
constexpr uint32_t PWM_X_GEN_ACT_HIGH   = 0x3u;

// _DBCTL.
constexpr uint32_t PWM_X_DBCTL_ENABLE = 1u << 0;

// _DBRISE, _DBFALL: 12-bit delays.
constexpr uint32_t PWM_X_DB_DELAY_M = 0xFFFu;

#endif // DRIVERLIB_HW_HW_PWM_H
