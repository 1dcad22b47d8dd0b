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

/* Each GPIO port has one interrupt; ports P and Q have one per pin while
 * their SI bit 0 is set (pin n: INT_GPIOPn, INT_GPIOQn), and the first is
 * the whole port's otherwise. */
#define INT_GPIOA 16 /* IRQ 0 */
#define INT_GPIOB 17 /* IRQ 1 */
#define INT_GPIOC 18 /* IRQ 2 */
#define INT_GPIOD 19 /* IRQ 3 */
#define INT_GPIOE 20 /* IRQ 4 */
#define INT_GPIOF 46 /* IRQ 30 */
#define INT_GPIOG 47 /* IRQ 31 */
#define INT_GPIOH 48 /* IRQ 32 */
#define INT_GPIOJ 67 /* IRQ 51 */
#define INT_GPIOK 68 /* IRQ 52 */
#define INT_GPIOL 69 /* IRQ 53 */
#define INT_GPIOM 88 /* IRQ 72 */
#define INT_GPION 89 /* IRQ 73 */
#define INT_GPIOP0 92 /* IRQ 76 */
#define INT_GPIOP1 93
#define INT_GPIOP2 94
#define INT_GPIOP3 95
#define INT_GPIOP4 96
#define INT_GPIOP5 97
#define INT_GPIOP6 98
#define INT_GPIOP7 99
#define INT_GPIOQ0 100 /* IRQ 84 */
#define INT_GPIOQ1 101
#define INT_GPIOQ2 102
#define INT_GPIOQ3 103
#define INT_GPIOQ4 104
#define INT_GPIOQ5 105
#define INT_GPIOQ6 106
#define INT_GPIOQ7 107
#define INT_GPIOP INT_GPIOP0
#define INT_GPIOQ INT_GPIOQ0

#define INT_UART0 21 /* IRQ 5 */
#define INT_UART1 22 /* IRQ 6 */
#define INT_UART2 49 /* IRQ 33 */
#define INT_UART3 72 /* IRQ 56 */
#define INT_UART4 73 /* IRQ 57 */
#define INT_UART5 74 /* IRQ 58 */
#define INT_UART6 75 /* IRQ 59 */
#define INT_UART7 76 /* IRQ 60 */

/* WDT0 and WDT1 share one interrupt (or the NMI, with CTL.INTTYPE). */
#define INT_WATCHDOG 34 /* IRQ 18 */

/* Each timer pair has an interrupt for timer A and one for timer B. */
#define INT_TIMER0A 35  /* IRQ 19 */
#define INT_TIMER0B 36  /* IRQ 20 */
#define INT_TIMER1A 37  /* IRQ 21 */
#define INT_TIMER1B 38  /* IRQ 22 */
#define INT_TIMER2A 39  /* IRQ 23 */
#define INT_TIMER2B 40  /* IRQ 24 */
#define INT_TIMER3A 51  /* IRQ 35 */
#define INT_TIMER3B 52  /* IRQ 36 */
#define INT_TIMER4A 79  /* IRQ 63 */
#define INT_TIMER4B 80  /* IRQ 64 */
#define INT_TIMER5A 81  /* IRQ 65 */
#define INT_TIMER5B 82  /* IRQ 66 */
#define INT_TIMER6A 114 /* IRQ 98 */
#define INT_TIMER6B 115 /* IRQ 99 */
#define INT_TIMER7A 116 /* IRQ 100 */
#define INT_TIMER7B 117 /* IRQ 101 */

/* The vector table: the core's 16 exceptions and 112 interrupts. */
#define NUM_INTERRUPTS 128

#endif /* DRIVERLIB_HW_HW_INTS_H */
