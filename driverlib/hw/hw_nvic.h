//*****************************************************************************
// hw_nvic.h - The core's system control space: SysTick, NVIC, SCB and the
// FPU's context control. Offsets from NVIC_BASE (0xE000E000).
//
// The run-time start-up, in assembly, turns the FPU on before anything else
// runs and includes this header for that: CPACR's offset and the FPU's field
// are plain #defines, the rest is C++ that the assembler does not see.
//*****************************************************************************

#ifndef DRIVERLIB_HW_HW_NVIC_H
#define DRIVERLIB_HW_HW_NVIC_H

// CPACR: full access to coprocessors 10 and 11, the FPU.
#define NVIC_O_CPACR        0xD88u
#define NVIC_CPACR_FPU_FULL (0xFu << 20)

#ifndef __ASSEMBLER__

#include <stdint.h>

#include "driverlib/hw/hw_ints.h"
#include "driverlib/hw/hw_sysctl.h"

// Interrupt controller type and auxiliary control.
constexpr uint32_t NVIC_O_ICTR  = 0x004u;
constexpr uint32_t NVIC_O_ACTLR = 0x008u;

// ICTR: INTLINESNUM, the IRQ lines in words of 32 less one.
constexpr uint32_t NVIC_ICTR_INTLINESNUM_M = 0xFu;

// ACTLR (Cortex-M4 TRM 4.3.1).
constexpr uint32_t NVIC_ACTLR_DISMCYCINT = 1u << 0;
constexpr uint32_t NVIC_ACTLR_DISDEFWBUF = 1u << 1;
constexpr uint32_t NVIC_ACTLR_DISFOLD    = 1u << 2;
constexpr uint32_t NVIC_ACTLR_DISFPCA    = 1u << 8;
constexpr uint32_t NVIC_ACTLR_DISOOFP    = 1u << 9;

// SysTick (ARMv7-M B3.3).
constexpr uint32_t NVIC_O_ST_CTRL  = 0x010u;
constexpr uint32_t NVIC_O_ST_LOAD  = 0x014u;
constexpr uint32_t NVIC_O_ST_VAL   = 0x018u;
constexpr uint32_t NVIC_O_ST_CALIB = 0x01Cu; // read-only

// ST_CTRL. COUNTFLAG is set when VAL steps from 1 to 0, cleared by a read of
// ST_CTRL or any write to ST_VAL.
constexpr uint32_t NVIC_ST_CTRL_ENABLE    = 1u << 0;
constexpr uint32_t NVIC_ST_CTRL_TICKINT   = 1u << 1;
constexpr uint32_t NVIC_ST_CTRL_CLKSOURCE = 1u << 2; // 1: the system clock
constexpr uint32_t NVIC_ST_CTRL_COUNTFLAG = 1u << 16;

// ST_LOAD, ST_VAL: 24-bit counts.
constexpr uint32_t NVIC_ST_COUNT_M = 0x00FFFFFFu;

// ST_CALIB: the ticks of the alternate clock in 10 ms, less one; NOREF and
// SKEW (bits 31, 30) are 0 on this chip.
constexpr uint32_t NVIC_ST_CALIB_TENMS_M = 0x00FFFFFFu;

// This chip feeds SysTick's alternate clock from PIOSC / 4.
constexpr uint32_t NVIC_ST_ALTCLK_FREQ = SYSCTL_PIOSC_FREQ / 4u;

// NVIC. Each group holds one bit per IRQ, IRQ n at bit n % 32 of word n / 32.
constexpr uint32_t NVIC_O_EN0     = 0x100u; // ISER: write 1 to enable
constexpr uint32_t NVIC_O_DIS0    = 0x180u; // ICER: write 1 to disable
constexpr uint32_t NVIC_O_PEND0   = 0x200u; // ISPR
constexpr uint32_t NVIC_O_UNPEND0 = 0x280u; // ICPR
constexpr uint32_t NVIC_O_ACTIVE0 = 0x300u; // IABR, read-only
constexpr uint32_t NVIC_O_PRI0    = 0x400u; // IPR: one byte per IRQ
constexpr uint32_t NVIC_IRQ_WORDS = 4u;
constexpr uint32_t NVIC_IRQS_PER_WORD = 32u;
// The five bit groups follow one another at this stride.
constexpr uint32_t NVIC_BIT_GROUP_SIZE = 0x080u;
static_assert(NVIC_O_DIS0 - NVIC_O_EN0 == NVIC_BIT_GROUP_SIZE &&
                  NVIC_O_PEND0 - NVIC_O_DIS0 == NVIC_BIT_GROUP_SIZE &&
                  NVIC_O_UNPEND0 - NVIC_O_PEND0 == NVIC_BIT_GROUP_SIZE &&
                  NVIC_O_ACTIVE0 - NVIC_O_UNPEND0 == NVIC_BIT_GROUP_SIZE,
              "the bit groups sit one stride apart");
static_assert(NVIC_BIT_GROUP_SIZE >= NVIC_IRQ_WORDS * 4u, "the enable words fit their group");

// Exception number of IRQ 0: the first sixteen vectors are the core's own.
constexpr uint32_t NVIC_FIRST_IRQ_EXCEPTION = INT_FIRST_IRQ;
constexpr uint32_t NVIC_NUM_IRQS = NVIC_IRQ_WORDS * NVIC_IRQS_PER_WORD;
static_assert(NUM_INTERRUPTS - INT_FIRST_IRQ <= NVIC_NUM_IRQS, "the NVIC registers cover every IRQ of the vector table");

// STIR: a write pends the IRQ it names.
constexpr uint32_t NVIC_O_STIR = 0xF00u;
constexpr uint32_t NVIC_STIR_INTID_M = 0x1FFu;

// SCB.
constexpr uint32_t NVIC_O_CPUID = 0xD00u;
constexpr uint32_t NVIC_O_ICSR  = 0xD04u;
constexpr uint32_t NVIC_O_VTOR  = 0xD08u;
constexpr uint32_t NVIC_O_AIRCR = 0xD0Cu;
constexpr uint32_t NVIC_O_SCR   = 0xD10u;
constexpr uint32_t NVIC_O_CCR   = 0xD14u;
constexpr uint32_t NVIC_O_SHPR1 = 0xD18u; // exceptions 4..7
constexpr uint32_t NVIC_O_SHPR2 = 0xD1Cu; // 8..11
constexpr uint32_t NVIC_O_SHPR3 = 0xD20u; // 12..15
constexpr uint32_t NVIC_O_SHCSR = 0xD24u;
constexpr uint32_t NVIC_O_CFSR  = 0xD28u;
constexpr uint32_t NVIC_O_HFSR  = 0xD2Cu;
constexpr uint32_t NVIC_O_DFSR  = 0xD30u;
constexpr uint32_t NVIC_O_MMFAR = 0xD34u;
constexpr uint32_t NVIC_O_BFAR  = 0xD38u;
constexpr uint32_t NVIC_O_AFSR  = 0xD3Cu;
// NVIC_O_CPACR (0xD88) is at the top, for the assembler.
constexpr uint32_t NVIC_O_DEMCR = 0xDFCu; // debug exception and monitor control

// CPUID: this core.
constexpr uint32_t NVIC_CPUID_CORTEX_M4_R0P1 = 0x410FC241u;

// ICSR (ARMv7-M B3.2.4).
constexpr uint32_t NVIC_ICSR_VECTACTIVE_M  = 0x1FFu << 0;
constexpr uint32_t NVIC_ICSR_RETTOBASE     = 1u << 11;
constexpr uint32_t NVIC_ICSR_VECTPENDING_M = 0x1FFu << 12;
constexpr uint32_t NVIC_ICSR_ISRPENDING    = 1u << 22;
constexpr uint32_t NVIC_ICSR_PENDSTCLR     = 1u << 25;
constexpr uint32_t NVIC_ICSR_PENDSTSET     = 1u << 26;
constexpr uint32_t NVIC_ICSR_PENDSVCLR     = 1u << 27;
constexpr uint32_t NVIC_ICSR_PENDSVSET     = 1u << 28;
constexpr uint32_t NVIC_ICSR_NMIPENDSET    = 1u << 31;

// VTOR: the table's address, bits 31:7.
constexpr uint32_t NVIC_VTOR_TBLOFF_M = 0xFFFFFF80u;

// AIRCR: SYSRESETREQ asks for a reset of the whole chip (ARMv7-M B3.2.6).
constexpr uint32_t NVIC_AIRCR_SYSRESETREQ = 1u << 2;
constexpr uint32_t NVIC_AIRCR_PRIGROUP_M  = 0x7u << 8;

// AIRCR writes are ignored without this key in bits 31:16; reads give the
// key's byte-swapped form there.
constexpr uint32_t NVIC_AIRCR_VECTKEY_M   = 0xFFFFu << 16;
constexpr uint32_t NVIC_AIRCR_VECTKEY     = 0x05FAu << 16;
constexpr uint32_t NVIC_AIRCR_VECTKEYSTAT = 0xFA05u << 16;

// SCR.
constexpr uint32_t NVIC_SCR_SLEEPONEXIT = 1u << 1;
constexpr uint32_t NVIC_SCR_SLEEPDEEP   = 1u << 2;
constexpr uint32_t NVIC_SCR_SEVONPEND   = 1u << 4;

// CCR.
constexpr uint32_t NVIC_CCR_NONBASETHRDENA = 1u << 0;
constexpr uint32_t NVIC_CCR_USERSETMPEND   = 1u << 1;
constexpr uint32_t NVIC_CCR_UNALIGN_TRP    = 1u << 3;
constexpr uint32_t NVIC_CCR_DIV0_TRP       = 1u << 4;
constexpr uint32_t NVIC_CCR_BFHFNMIGN      = 1u << 8;
constexpr uint32_t NVIC_CCR_STKALIGN       = 1u << 9; // 1 at reset

// SHCSR: active, pended and enable bits of the system handlers.
constexpr uint32_t NVIC_SHCSR_MEMFAULTACT    = 1u << 0;
constexpr uint32_t NVIC_SHCSR_BUSFAULTACT    = 1u << 1;
constexpr uint32_t NVIC_SHCSR_USGFAULTACT    = 1u << 3;
constexpr uint32_t NVIC_SHCSR_SVCALLACT      = 1u << 7;
constexpr uint32_t NVIC_SHCSR_MONITORACT     = 1u << 8;
constexpr uint32_t NVIC_SHCSR_PENDSVACT      = 1u << 10;
constexpr uint32_t NVIC_SHCSR_SYSTICKACT     = 1u << 11;
constexpr uint32_t NVIC_SHCSR_USGFAULTPENDED = 1u << 12;
constexpr uint32_t NVIC_SHCSR_MEMFAULTPENDED = 1u << 13;
constexpr uint32_t NVIC_SHCSR_BUSFAULTPENDED = 1u << 14;
constexpr uint32_t NVIC_SHCSR_SVCALLPENDED   = 1u << 15;
constexpr uint32_t NVIC_SHCSR_MEMFAULTENA    = 1u << 16;
constexpr uint32_t NVIC_SHCSR_BUSFAULTENA    = 1u << 17;
constexpr uint32_t NVIC_SHCSR_USGFAULTENA    = 1u << 18;

// CFSR: the memory-management (7:0), bus (15:8) and usage (31:16) fault
// status, each bit write-one-to-clear (ARMv7-M B3.2.15).
constexpr uint32_t NVIC_CFSR_IACCVIOL   = 1u << 0;
constexpr uint32_t NVIC_CFSR_DACCVIOL   = 1u << 1;
constexpr uint32_t NVIC_CFSR_MUNSTKERR  = 1u << 3;
constexpr uint32_t NVIC_CFSR_MSTKERR    = 1u << 4;
constexpr uint32_t NVIC_CFSR_MLSPERR    = 1u << 5;
constexpr uint32_t NVIC_CFSR_MMARVALID  = 1u << 7;
constexpr uint32_t NVIC_CFSR_IBUSERR    = 1u << 8;
constexpr uint32_t NVIC_CFSR_PRECISERR  = 1u << 9;
constexpr uint32_t NVIC_CFSR_UNSTKERR   = 1u << 11;
constexpr uint32_t NVIC_CFSR_STKERR     = 1u << 12;
constexpr uint32_t NVIC_CFSR_LSPERR     = 1u << 13;
constexpr uint32_t NVIC_CFSR_BFARVALID  = 1u << 15;
constexpr uint32_t NVIC_CFSR_UNDEFINSTR = 1u << 16;
constexpr uint32_t NVIC_CFSR_INVSTATE   = 1u << 17;
constexpr uint32_t NVIC_CFSR_INVPC      = 1u << 18;
constexpr uint32_t NVIC_CFSR_NOCP       = 1u << 19;
constexpr uint32_t NVIC_CFSR_UNALIGNED  = 1u << 24;
constexpr uint32_t NVIC_CFSR_DIVBYZERO  = 1u << 25;

// HFSR, write-one-to-clear.
constexpr uint32_t NVIC_HFSR_VECTTBL  = 1u << 1;
constexpr uint32_t NVIC_HFSR_FORCED   = 1u << 30;
constexpr uint32_t NVIC_HFSR_DEBUGEVT = 1u << 31;

// DFSR, write-one-to-clear.
constexpr uint32_t NVIC_DFSR_BKPT = 1u << 1;

// CPACR: two access bits per coprocessor; only CP10 and CP11, the FPU,
// exist. Each field: 0 no access, 1 privileged code only, 3 all code.
constexpr uint32_t NVIC_CPACR_CP10_M = 0x3u << 20;
constexpr uint32_t NVIC_CPACR_CP11_M = 0x3u << 22;
constexpr uint32_t NVIC_CPACR_ACCESS_PRIV = 0x1u;
constexpr uint32_t NVIC_CPACR_ACCESS_FULL = 0x3u;
static_assert(NVIC_CPACR_FPU_FULL == (NVIC_CPACR_CP10_M | NVIC_CPACR_CP11_M), "full access is both fields at 3");

// DEMCR.
constexpr uint32_t NVIC_DEMCR_VC_M     = 0x000007F1u; // the vector catch bits: 10:4 and 0
constexpr uint32_t NVIC_DEMCR_MON_EN   = 1u << 16;
constexpr uint32_t NVIC_DEMCR_MON_PEND = 1u << 17;
constexpr uint32_t NVIC_DEMCR_MON_STEP = 1u << 18;
constexpr uint32_t NVIC_DEMCR_MON_REQ  = 1u << 19;
constexpr uint32_t NVIC_DEMCR_TRCENA   = 1u << 24;

// The memory protection unit (ARMv7-M B3.5, PMSAv7): eight regions, each a
// base (RBAR) and attributes and size (RASR); RNR selects the region that
// RBAR and RASR address, and the three alias pairs address the same two
// registers (so one STM can program several regions with RBAR.VALID).
constexpr uint32_t NVIC_O_MPU_TYPE    = 0xD90u;
constexpr uint32_t NVIC_O_MPU_CTRL    = 0xD94u;
constexpr uint32_t NVIC_O_MPU_RNR     = 0xD98u;
constexpr uint32_t NVIC_O_MPU_RBAR    = 0xD9Cu;
constexpr uint32_t NVIC_O_MPU_RASR    = 0xDA0u;
constexpr uint32_t NVIC_O_MPU_RBAR_A1 = 0xDA4u;
constexpr uint32_t NVIC_O_MPU_RASR_A1 = 0xDA8u;
constexpr uint32_t NVIC_O_MPU_RBAR_A2 = 0xDACu;
constexpr uint32_t NVIC_O_MPU_RASR_A2 = 0xDB0u;
constexpr uint32_t NVIC_O_MPU_RBAR_A3 = 0xDB4u;
constexpr uint32_t NVIC_O_MPU_RASR_A3 = 0xDB8u;
static_assert(NVIC_O_MPU_RASR_A3 - NVIC_O_MPU_RBAR == 7u * 4u, "four RBAR/RASR pairs, one after another");

// MPU_TYPE: DREGION, the number of regions (8 on this core); SEPARATE and
// IREGION are 0 (one map for instructions and data).
constexpr uint32_t NVIC_MPU_TYPE_DREGION_M = 0xFFu << 8;
constexpr uint32_t NVIC_MPU_REGIONS = 8u;

// MPU_CTRL.
constexpr uint32_t NVIC_MPU_CTRL_ENABLE     = 1u << 0;
constexpr uint32_t NVIC_MPU_CTRL_HFNMIENA   = 1u << 1; // also on at negative priority
constexpr uint32_t NVIC_MPU_CTRL_PRIVDEFENA = 1u << 2; // the default map behind privileged code

// MPU_RNR: the region number (bits 7:0; 2:0 exist with eight regions).
constexpr uint32_t NVIC_MPU_RNR_REGION_M = 0xFFu;

// MPU_RBAR: ADDR (31:5, the base, aligned to the region's size). A write
// with VALID set also selects the region REGION (3:0) names, as an RNR
// write would; reads give VALID 0 and REGION the selected region.
constexpr uint32_t NVIC_MPU_RBAR_ADDR_M   = 0xFFFFFFE0u;
constexpr uint32_t NVIC_MPU_RBAR_VALID    = 1u << 4;
constexpr uint32_t NVIC_MPU_RBAR_REGION_M = 0xFu;

// MPU_RASR.
constexpr uint32_t NVIC_MPU_RASR_XN     = 1u << 28;      // never execute
constexpr uint32_t NVIC_MPU_RASR_AP_M   = 0x7u << 24;    // access permissions (NVIC_MPU_AP_*)
constexpr uint32_t NVIC_MPU_RASR_TEX_M  = 0x7u << 19;    // memory type and cache policy with S, C, B
constexpr uint32_t NVIC_MPU_RASR_S      = 1u << 18;
constexpr uint32_t NVIC_MPU_RASR_C      = 1u << 17;
constexpr uint32_t NVIC_MPU_RASR_B      = 1u << 16;
constexpr uint32_t NVIC_MPU_RASR_SRD_M  = 0xFFu << 8;    // bit n: subregion n (an eighth) disabled
constexpr uint32_t NVIC_MPU_RASR_SIZE_M = 0x1Fu << 1;    // 2^(SIZE + 1) bytes
constexpr uint32_t NVIC_MPU_RASR_ENABLE = 1u << 0;
// The smallest region is 32 bytes (SIZE 4); subregions exist from 256
// bytes (SIZE 7) up.
constexpr uint32_t NVIC_MPU_SIZE_MIN     = 4u;
constexpr uint32_t NVIC_MPU_SIZE_MIN_SRD = 7u;

// RASR.AP (ARMv7-M B3.5.9), as privileged / unprivileged code may use the
// region: no access, read-write (RW) or read-only (RO). 4 is reserved.
constexpr uint32_t NVIC_MPU_AP_NONE       = 0u; // none / none
constexpr uint32_t NVIC_MPU_AP_PRIV_RW    = 1u; // RW / none
constexpr uint32_t NVIC_MPU_AP_PRIV_RW_RO = 2u; // RW / RO
constexpr uint32_t NVIC_MPU_AP_FULL       = 3u; // RW / RW
constexpr uint32_t NVIC_MPU_AP_PRIV_RO    = 5u; // RO / none
constexpr uint32_t NVIC_MPU_AP_RO         = 6u; // RO / RO
constexpr uint32_t NVIC_MPU_AP_RO_ALSO    = 7u; // RO / RO, as 6

// The FPU's context control (ARMv7-M B3.2.20..22).
constexpr uint32_t NVIC_O_FPCCR  = 0xF34u;
constexpr uint32_t NVIC_O_FPCAR  = 0xF38u;
constexpr uint32_t NVIC_O_FPDSCR = 0xF3Cu;

// FPCCR: ASPEN and LSPEN are 1 at reset.
constexpr uint32_t NVIC_FPCCR_LSPACT = 1u << 0;
constexpr uint32_t NVIC_FPCCR_USER   = 1u << 1;
constexpr uint32_t NVIC_FPCCR_THREAD = 1u << 3;
constexpr uint32_t NVIC_FPCCR_HFRDY  = 1u << 4;
constexpr uint32_t NVIC_FPCCR_MMRDY  = 1u << 5;
constexpr uint32_t NVIC_FPCCR_BFRDY  = 1u << 6;
constexpr uint32_t NVIC_FPCCR_MONRDY = 1u << 8;
constexpr uint32_t NVIC_FPCCR_LSPEN  = 1u << 30;
constexpr uint32_t NVIC_FPCCR_ASPEN  = 1u << 31;

// FPCAR: the reserved space's address, bits 31:3.
constexpr uint32_t NVIC_FPCAR_ADDRESS_M = 0xFFFFFFF8u;

// FPDSCR: the handlers' default FPSCR fields.
constexpr uint32_t NVIC_FPDSCR_RMODE_M = 0x3u << 22;
constexpr uint32_t NVIC_FPDSCR_FZ      = 1u << 24;
constexpr uint32_t NVIC_FPDSCR_DN      = 1u << 25;
constexpr uint32_t NVIC_FPDSCR_AHP     = 1u << 26;

// The media and FP feature registers (ARMv7-M B4.6.4, 5): what this core's
// single-precision FPU has, as FPU detection code reads it.
constexpr uint32_t NVIC_O_MVFR0 = 0xF40u;
constexpr uint32_t NVIC_O_MVFR1 = 0xF44u;
constexpr uint32_t NVIC_MVFR0_CORTEX_M4F = 0x10110021u;
constexpr uint32_t NVIC_MVFR1_CORTEX_M4F = 0x11000011u;

// The system control space's identification registers (CoreSight PIDR4..7,
// PIDR0..3, CIDR0..3, one byte each): the Cortex-M4's SCS, part 0x00C, ARM's
// JEP106 code, revision 0; component class 0xE.
constexpr uint32_t NVIC_O_PID4 = 0xFD0u;
constexpr uint32_t NVIC_O_CID3 = 0xFFCu;
constexpr uint8_t NVIC_ID_BYTES[12] = {0x04, 0x00, 0x00, 0x00,   // PID4..7
                                       0x0C, 0xB0, 0x0B, 0x00,   // PID0..3
                                       0x0D, 0xE0, 0x05, 0xB1};  // CID0..3

#endif // __ASSEMBLER__

#endif // DRIVERLIB_HW_HW_NVIC_H
