//*****************************************************************************
// uartstdio.h - A buffered, interrupt-driven serial console on one UART.
//
// Output goes through a 1024-byte transmit ring that the UART interrupt
// drains; input arrives in a 128-byte receive ring that the interrupt fills,
// echoing and editing as it goes. Every line feed is sent as CR LF.
//*****************************************************************************

#ifndef UTILS_UARTSTDIO_H
#define UTILS_UARTSTDIO_H

#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Configuration.
void UARTStdioConfig(uint32_t ui32PortNum, uint32_t ui32Baud, uint32_t ui32SrcClock);

// Ring state.
int UARTRxBytesAvail(void);
int UARTTxBytesFree(void);
void UARTFlushRx(void);
void UARTFlushTx(bool bDiscard);
void UARTEchoSet(bool bEnable);

// Output.
int UARTwrite(const char *pcBuf, uint32_t ui32Len);
void UARTprintf(const char *pcString, ...);
void UARTvprintf(const char *pcString, va_list vaArgP);

// Input.
int UARTgets(char *pcBuf, uint32_t ui32Len);
unsigned char UARTgetc(void);
int UARTPeek(unsigned char ucChar);

// The console UART's interrupt handler; installed in the vector table.
void UARTStdioIntHandler(void);

#ifdef __cplusplus
}
#endif

#endif // UTILS_UARTSTDIO_H
