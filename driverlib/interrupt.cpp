//*****************************************************************************
// interrupt.cpp - The interrupt controller and the processor's interrupt mask.
//*****************************************************************************

#include "driverlib/interrupt.h"

#include "driverlib/cpu.h"
#include "driverlib/hw/hw_memmap.h"
#include "driverlib/hw/hw_nvic.h"
#include "driverlib/hwreg.h"

//*****************************************************************************
// The set or clear register of the IRQ with exception number ui32Interrupt,
// written with its bit alone: 0 bits have no effect there, so no
// read-modify-write is needed and none can race with an interrupt. The core's
// own exceptions (below 16) are not the NVIC's and are left alone.
//*****************************************************************************
static void IntWriteBit(uint32_t ui32Group, uint32_t ui32Interrupt)
{
    if (ui32Interrupt < NVIC_FIRST_IRQ_EXCEPTION ||
        ui32Interrupt >= NVIC_FIRST_IRQ_EXCEPTION + NVIC_NUM_IRQS)
    {
        return;
    }
    const uint32_t ui32Irq = ui32Interrupt - NVIC_FIRST_IRQ_EXCEPTION;
    HwRegWrite(NVIC_BASE + ui32Group + (ui32Irq / NVIC_IRQS_PER_WORD) * 4u,
               1u << (ui32Irq % NVIC_IRQS_PER_WORD));
}

void IntEnable(uint32_t ui32Interrupt)
{
    IntWriteBit(NVIC_O_EN0, ui32Interrupt);
}

void IntDisable(uint32_t ui32Interrupt)
{
    IntWriteBit(NVIC_O_DIS0, ui32Interrupt);
}

bool IntMasterEnable(void)
{
    return CPUcpsie() != 0;
}

bool IntMasterDisable(void)
{
    return CPUcpsid() != 0;
}
