//*****************************************************************************
// uart.cpp - UART set-up, characters and interrupts.
//*****************************************************************************

#include "driverlib/uart.h"

#include "driverlib/hw/hw_uart.h"
#include "driverlib/hwreg.h"

static_assert(UART_INT_RX == UART_INT_BIT_RX && UART_INT_TX == UART_INT_BIT_TX &&
                  UART_INT_RT == UART_INT_BIT_RT,
              "interrupt source flags are the register bits");
static_assert((UART_CONFIG_WLEN_8 & ~UART_LCRH_FORMAT_M) == 0,
              "configuration words are LCRH's frame format bits");
static_assert(UART_CLOCK_SYSTEM == UART_CC_CS_SYSCLK && UART_CLOCK_PIOSC == UART_CC_CS_PIOSC,
              "clock source words are CC.CS codes");

void UARTClockSourceSet(uint32_t ui32Base, uint32_t ui32Source)
{
    HwRegWrite(ui32Base + UART_O_CC, ui32Source & UART_CC_CS_M);
}

//*****************************************************************************
// Stops the UART for reconfiguration: the frame on the line is finished
// first, then the FIFOs are flushed (FEN off) and the UART switched off.
//*****************************************************************************
static void UARTStop(uint32_t ui32Base)
{
    // A disabled UART does not drain, so only an enabled one is waited for.
    if ((HwRegRead(ui32Base + UART_O_CTL) & UART_CTL_UARTEN) != 0)
    {
        while ((HwRegRead(ui32Base + UART_O_FR) & UART_FR_BUSY) != 0)
        {
        }
    }
    HwRegClearBits(ui32Base + UART_O_LCRH, UART_LCRH_FEN);
    HwRegClearBits(ui32Base + UART_O_CTL, UART_CTL_UARTEN | UART_CTL_TXE | UART_CTL_RXE);
}

//*****************************************************************************
// Sets baud rate and frame format for a baud clock of ui32UARTClk Hz and
// leaves the UART stopped; UARTEnable starts it. The divisor, in 64ths, is
// rounded to the nearest: 120 MHz / (16 x 115200) = 65.104 gives 65 + 7/64.
// Rates above clock / 16 use the UART's /8 mode.
//*****************************************************************************
void UARTConfigSetExpClk(uint32_t ui32Base, uint32_t ui32UARTClk, uint32_t ui32Baud,
                         uint32_t ui32Config)
{
    if (ui32Baud == 0)
    {
        return;
    }

    UARTStop(ui32Base);

    uint32_t ui32Oversample = UART_OVERSAMPLE;
    if (ui32Baud > ui32UARTClk / UART_OVERSAMPLE)
    {
        ui32Oversample = UART_OVERSAMPLE_HSE;
        HwRegSetBits(ui32Base + UART_O_CTL, UART_CTL_HSE);
    }
    else
    {
        HwRegClearBits(ui32Base + UART_O_CTL, UART_CTL_HSE);
    }

    // Twice the divisor in 64ths, so the last bit rounds: 2 * 64 / oversample
    // * clock / baud, split so that no product overflows 32 bits.
    const uint32_t ui32Scale = (2u << UART_FBRD_BITS) / ui32Oversample;
    const uint32_t ui32Div2 = (ui32UARTClk / ui32Baud) * ui32Scale +
                              ((ui32UARTClk % ui32Baud) * ui32Scale) / ui32Baud;
    const uint32_t ui32Div = (ui32Div2 + 1u) / 2u;

    // The LCRH write latches the divisor, so it comes last.
    HwRegWrite(ui32Base + UART_O_IBRD, (ui32Div >> UART_FBRD_BITS) & UART_IBRD_DIVINT_M);
    HwRegWrite(ui32Base + UART_O_FBRD, ui32Div & UART_FBRD_DIVFRAC_M);
    HwRegWrite(ui32Base + UART_O_LCRH, ui32Config & UART_LCRH_FORMAT_M);

    // Clear any error left from before.
    HwRegWrite(ui32Base + UART_O_ECR, 0);
}

void UARTFIFOLevelSet(uint32_t ui32Base, uint32_t ui32TxLevel, uint32_t ui32RxLevel)
{
    HwRegWrite(ui32Base + UART_O_IFLS,
               (ui32TxLevel & UART_IFLS_TX_M) | (ui32RxLevel & UART_IFLS_RX_M));
}

void UARTEnable(uint32_t ui32Base)
{
    HwRegSetBits(ui32Base + UART_O_LCRH, UART_LCRH_FEN);
    HwRegSetBits(ui32Base + UART_O_CTL, UART_CTL_UARTEN | UART_CTL_TXE | UART_CTL_RXE);
}

bool UARTCharsAvail(uint32_t ui32Base)
{
    return (HwRegRead(ui32Base + UART_O_FR) & UART_FR_RXFE) == 0;
}

bool UARTSpaceAvail(uint32_t ui32Base)
{
    return (HwRegRead(ui32Base + UART_O_FR) & UART_FR_TXFF) == 0;
}

//*****************************************************************************
// The next received character with its error flags (bits 11:8), or -1 when
// the receive FIFO is empty.
//*****************************************************************************
int32_t UARTCharGetNonBlocking(uint32_t ui32Base)
{
    if (!UARTCharsAvail(ui32Base))
    {
        return -1;
    }
    return static_cast<int32_t>(HwRegRead(ui32Base + UART_O_DR) &
                                (UART_DR_DATA_M | UART_DR_FE | UART_DR_PE | UART_DR_BE |
                                 UART_DR_OE));
}

//*****************************************************************************
// Queues ucData; false, with nothing written, when the transmit FIFO is full
// (a write to a full FIFO would be lost).
//*****************************************************************************
bool UARTCharPutNonBlocking(uint32_t ui32Base, unsigned char ucData)
{
    if (!UARTSpaceAvail(ui32Base))
    {
        return false;
    }
    HwRegWrite(ui32Base + UART_O_DR, ucData);
    return true;
}

void UARTIntEnable(uint32_t ui32Base, uint32_t ui32IntFlags)
{
    HwRegSetBits(ui32Base + UART_O_IM, ui32IntFlags);
}

void UARTIntDisable(uint32_t ui32Base, uint32_t ui32IntFlags)
{
    HwRegClearBits(ui32Base + UART_O_IM, ui32IntFlags);
}

uint32_t UARTIntStatus(uint32_t ui32Base, bool bMasked)
{
    return HwRegRead(ui32Base + (bMasked ? UART_O_MIS : UART_O_RIS));
}

void UARTIntClear(uint32_t ui32Base, uint32_t ui32IntFlags)
{
    HwRegWrite(ui32Base + UART_O_ICR, ui32IntFlags);
}
