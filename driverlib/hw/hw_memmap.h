//*****************************************************************************
// hw_memmap.h - Base addresses of the peripheral register blocks.
//*****************************************************************************

#ifndef DRIVERLIB_HW_HW_MEMMAP_H
#define DRIVERLIB_HW_HW_MEMMAP_H

#define WATCHDOG0_BASE      0x40000000u
#define WATCHDOG1_BASE      0x40001000u
#define UART0_BASE          0x4000C000u
#define UART1_BASE          0x4000D000u
#define UART2_BASE          0x4000E000u
#define UART3_BASE          0x4000F000u
#define UART4_BASE          0x40010000u
#define UART5_BASE          0x40011000u
#define UART6_BASE          0x40012000u
#define UART7_BASE          0x40013000u
#define PWM0_BASE           0x40028000u
#define TIMER0_BASE         0x40030000u
#define TIMER1_BASE         0x40031000u
#define TIMER2_BASE         0x40032000u
#define TIMER3_BASE         0x40033000u
#define TIMER4_BASE         0x40034000u
#define TIMER5_BASE         0x40035000u
#define GPIO_PORTA_AHB_BASE 0x40058000u
#define GPIO_PORTF_AHB_BASE 0x4005D000u
#define TIMER6_BASE         0x400E0000u
#define TIMER7_BASE         0x400E1000u
#define SYSCTL_BASE         0x400FE000u
#define ITM_BASE            0xE0000000u
#define DWT_BASE            0xE0001000u
#define FPB_BASE            0xE0002000u
#define NVIC_BASE           0xE000E000u
#define TPIU_BASE           0xE0040000u

// GPIO ports on the high-performance bus: port n (A = 0 .. Q = 14) at
// GPIO_PORTA_AHB_BASE + n * GPIO_PORT_STRIDE; UARTs likewise from UART0_BASE.
#define GPIO_PORT_STRIDE 0x1000u
#define UART_STRIDE      0x1000u

#endif // DRIVERLIB_HW_HW_MEMMAP_H
