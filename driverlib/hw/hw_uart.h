//*****************************************************************************
// hw_uart.h - UART registers. Offsets from the UART's base.
//*****************************************************************************

#ifndef DRIVERLIB_HW_HW_UART_H
#define DRIVERLIB_HW_HW_UART_H

#include <stdint.h>

constexpr uint32_t UART_O_DR   = 0x000u;
constexpr uint32_t UART_O_ECR  = 0x004u; // RSR on read; a write clears it
constexpr uint32_t UART_O_FR   = 0x018u;
constexpr uint32_t UART_O_IBRD = 0x024u;
constexpr uint32_t UART_O_FBRD = 0x028u;
constexpr uint32_t UART_O_LCRH = 0x02Cu; // a write latches IBRD and FBRD
constexpr uint32_t UART_O_CTL  = 0x030u;
constexpr uint32_t UART_O_IFLS = 0x034u;
constexpr uint32_t UART_O_IM   = 0x038u;
constexpr uint32_t UART_O_RIS  = 0x03Cu;
constexpr uint32_t UART_O_MIS  = 0x040u;
constexpr uint32_t UART_O_ICR  = 0x044u;
constexpr uint32_t UART_O_CC   = 0xFC8u;

// DR: the character, and on read its error flags.
constexpr uint32_t UART_DR_DATA_M = 0xFFu;
constexpr uint32_t UART_DR_FE     = 1u << 8;
constexpr uint32_t UART_DR_PE     = 1u << 9;
constexpr uint32_t UART_DR_BE     = 1u << 10;
constexpr uint32_t UART_DR_OE     = 1u << 11;

// RSR (read of ECR): the error flags of the last character read.
constexpr uint32_t UART_RSR_FE = 1u << 0;
constexpr uint32_t UART_RSR_PE = 1u << 1;
constexpr uint32_t UART_RSR_BE = 1u << 2;
constexpr uint32_t UART_RSR_OE = 1u << 3;

// FR.
constexpr uint32_t UART_FR_BUSY = 1u << 3;
constexpr uint32_t UART_FR_RXFE = 1u << 4;
constexpr uint32_t UART_FR_TXFF = 1u << 5;
constexpr uint32_t UART_FR_RXFF = 1u << 6;
constexpr uint32_t UART_FR_TXFE = 1u << 7;

// IBRD / FBRD: the divisor in 64ths, split into 16 integer and 6 fraction bits.
constexpr uint32_t UART_IBRD_DIVINT_M  = 0xFFFFu;
constexpr uint32_t UART_FBRD_DIVFRAC_M = 0x3Fu;
constexpr uint32_t UART_FBRD_BITS      = 6u;

// LCRH.
constexpr uint32_t UART_LCRH_BRK  = 1u << 0;
constexpr uint32_t UART_LCRH_PEN  = 1u << 1;
constexpr uint32_t UART_LCRH_EPS  = 1u << 2;
constexpr uint32_t UART_LCRH_STP2 = 1u << 3;
constexpr uint32_t UART_LCRH_FEN  = 1u << 4;
constexpr uint32_t UART_LCRH_WLEN_M = 0x3u << 5; // data bits - UART_WLEN_MIN_BITS
constexpr uint32_t UART_WLEN_MIN_BITS = 5u;
constexpr uint32_t UART_LCRH_SPS  = 1u << 7;
// The frame format bits that a configuration word may set.
constexpr uint32_t UART_LCRH_FORMAT_M =
    UART_LCRH_PEN | UART_LCRH_EPS | UART_LCRH_STP2 | UART_LCRH_WLEN_M | UART_LCRH_SPS;

// CTL.
constexpr uint32_t UART_CTL_UARTEN = 1u << 0;
constexpr uint32_t UART_CTL_EOT    = 1u << 4;
constexpr uint32_t UART_CTL_HSE    = 1u << 5; // baud clock / 8 instead of / 16
constexpr uint32_t UART_CTL_LBE    = 1u << 7;
constexpr uint32_t UART_CTL_TXE    = 1u << 8;
constexpr uint32_t UART_CTL_RXE    = 1u << 9;

// IFLS.
constexpr uint32_t UART_IFLS_TX_M = 0x7u << 0;
constexpr uint32_t UART_IFLS_RX_M = 0x7u << 3;

// IM / RIS / MIS / ICR.
constexpr uint32_t UART_INT_BIT_RX = 1u << 4;
constexpr uint32_t UART_INT_BIT_TX = 1u << 5;
constexpr uint32_t UART_INT_BIT_RT = 1u << 6;
constexpr uint32_t UART_INT_BIT_FE = 1u << 7;
constexpr uint32_t UART_INT_BIT_PE = 1u << 8;
constexpr uint32_t UART_INT_BIT_BE = 1u << 9;
constexpr uint32_t UART_INT_BIT_OE = 1u << 10;

// CC.
constexpr uint32_t UART_CC_CS_M = 0xFu;
constexpr uint32_t UART_CC_CS_SYSCLK = 0x0u;
constexpr uint32_t UART_CC_CS_PIOSC  = 0x5u;

// The FIFOs hold 16 entries each way with LCRH.FEN, one without; the receive
// time-out is 32 bit times of silence.
constexpr uint32_t UART_FIFO_DEPTH      = 16u;
constexpr uint32_t UART_RX_TIMEOUT_BITS = 32u;

// The baud clock runs at 16 (or, with CTL.HSE, 8) times the baud rate.
constexpr uint32_t UART_OVERSAMPLE     = 16u;
constexpr uint32_t UART_OVERSAMPLE_HSE = 8u;

#endif // DRIVERLIB_HW_HW_UART_H
