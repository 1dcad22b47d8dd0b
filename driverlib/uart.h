//*****************************************************************************
// uart.h - UART set-up, characters and interrupts.
//*****************************************************************************

#ifndef DRIVERLIB_UART_H
#define DRIVERLIB_UART_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UART_CLOCK_SYSTEM 0x0u
#define UART_CLOCK_PIOSC  0x5u

// Bits at their LCRH positions, to be ORed together: 0x60 | 0 | 0 = 0x60.
#define UART_CONFIG_WLEN_8   0x60u
#define UART_CONFIG_STOP_ONE 0x00u
#define UART_CONFIG_PAR_NONE 0x00u

#define UART_FIFO_TX1_8 0x0u
#define UART_FIFO_RX1_8 0x0u

// One bit per source, so flags combine: 0x10 | 0x40 = 0x50 names RX and RT.
#define UART_INT_RX 0x10u
#define UART_INT_TX 0x20u
#define UART_INT_RT 0x40u

void UARTClockSourceSet(uint32_t ui32Base, uint32_t ui32Source);
// A baud rate of 0 returns with the UART untouched; otherwise an enabled UART is busy-waited until
// idle.
void UARTConfigSetExpClk(uint32_t ui32Base, uint32_t ui32UARTClk, uint32_t ui32Baud,
                         uint32_t ui32Config);
// Writes both levels together, so neither changes alone.
void UARTFIFOLevelSet(uint32_t ui32Base, uint32_t ui32TxLevel, uint32_t ui32RxLevel);
// Also turns on the FIFOs, which UARTConfigSetExpClk switches off.
void UARTEnable(uint32_t ui32Base);
bool UARTCharsAvail(uint32_t ui32Base);
bool UARTSpaceAvail(uint32_t ui32Base);
// Test for -1 before narrowing to a char, where it would equal a received 0xFF.
int32_t UARTCharGetNonBlocking(uint32_t ui32Base);
bool UARTCharPutNonBlocking(uint32_t ui32Base, unsigned char ucData);
void UARTIntEnable(uint32_t ui32Base, uint32_t ui32IntFlags);
void UARTIntDisable(uint32_t ui32Base, uint32_t ui32IntFlags);
// bMasked picks the status after the UARTIntEnable mask; false reads the raw one.
uint32_t UARTIntStatus(uint32_t ui32Base, bool bMasked);
void UARTIntClear(uint32_t ui32Base, uint32_t ui32IntFlags);

#ifdef __cplusplus
}
#endif

#endif // DRIVERLIB_UART_H
