/*****************************************************************************
 * hw_ints.h - The exception numbers of the chip's interrupts: each one's
 * position in the vector table, 16 + its IRQ number. C, for the vector table
 * in startup.c, and read by the driver library, the console and the board
 * simulator.
 *****************************************************************************/

#ifndef DRIVERLIB_HW_HW_INTS_H
#define DRIVERLIB_HW_HW_INTS_H

/* IRQ 0 is exception 16: the first sixteen vectors are the core's own. */
#define INT_FIRST_IRQ 16

#define INT_UART0 21 /* IRQ 5 */
#define INT_UART1 22 /* IRQ 6 */
#define INT_UART2 49 /* IRQ 33 */

/* The vector table: the core's 16 exceptions and 112 interrupts. */
#define NUM_INTERRUPTS 128

#endif /* DRIVERLIB_HW_HW_INTS_H */
