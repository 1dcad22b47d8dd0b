//*****************************************************************************
// handlers.h - The name of every exception and interrupt handler in the
// vector table (startup.c).
//
// Each name is a weak symbol at the default handler, a branch to itself
// (NMIHandler at NmiSR, HardFaultHandler at FaultISR, the rest at
// IntDefaultHandler). An image installs a handler by defining a function of
// that name; include this header so that, in C++, the definition gets the
// name's C linkage:
//
//     #include "startup/handlers.h"
//     void SysTickHandler(void) { ... }
//
// UART0's entry is the console's handler, UARTStdioIntHandler: an image that
// links the console (utils/uartstdio.h) gets it; one that does not may define
// its own. IRQs 68, 69 and 74 have no interrupt on this chip: their entries
// are 0. Handlers can also be installed at run time: IntRegister in
// driverlib/interrupt.h.
//*****************************************************************************

#ifndef STARTUP_HANDLERS_H
#define STARTUP_HANDLERS_H

// X(exception number, name) for the core's exceptions after reset that fall
// back to IntDefaultHandler. 2 (NMI) and 3 (hard fault) have handlers of
// their own; 7 to 10 and 13 are reserved (0).
#define VANDREL_CORE_HANDLERS(X) \
    X(4, MemManageHandler) \
    X(5, BusFaultHandler) \
    X(6, UsageFaultHandler) \
    X(11, SVCallHandler) \
    X(12, DebugMonHandler) \
    X(14, PendSVHandler) \
    X(15, SysTickHandler)

// X(exception number, name) for every interrupt of the chip: IRQ n is
// exception 16 + n.
#define VANDREL_INTERRUPT_HANDLERS(X) \
    X(16, GPIOAIntHandler) \
    X(17, GPIOBIntHandler) \
    X(18, GPIOCIntHandler) \
    X(19, GPIODIntHandler) \
    X(20, GPIOEIntHandler) \
    X(21, UARTStdioIntHandler) \
    X(22, UART1IntHandler) \
    X(23, Irq7IntHandler) \
    X(24, Irq8IntHandler) \
    X(25, Irq9IntHandler) \
    X(26, Irq10IntHandler) \
    X(27, Irq11IntHandler) \
    X(28, Irq12IntHandler) \
    X(29, Irq13IntHandler) \
    X(30, Irq14IntHandler) \
    X(31, Irq15IntHandler) \
    X(32, Irq16IntHandler) \
    X(33, Irq17IntHandler) \
    X(34, WatchdogIntHandler) \
    X(35, Timer0AIntHandler) \
    X(36, Timer0BIntHandler) \
    X(37, Timer1AIntHandler) \
    X(38, Timer1BIntHandler) \
    X(39, Timer2AIntHandler) \
    X(40, Timer2BIntHandler) \
    X(41, Irq25IntHandler) \
    X(42, Irq26IntHandler) \
    X(43, Irq27IntHandler) \
    X(44, Irq28IntHandler) \
    X(45, Irq29IntHandler) \
    X(46, GPIOFIntHandler) \
    X(47, GPIOGIntHandler) \
    X(48, GPIOHIntHandler) \
    X(49, UART2IntHandler) \
    X(50, Irq34IntHandler) \
    X(51, Timer3AIntHandler) \
    X(52, Timer3BIntHandler) \
    X(53, Irq37IntHandler) \
    X(54, Irq38IntHandler) \
    X(55, Irq39IntHandler) \
    X(56, Irq40IntHandler) \
    X(57, Irq41IntHandler) \
    X(58, Irq42IntHandler) \
    X(59, Irq43IntHandler) \
    X(60, Irq44IntHandler) \
    X(61, Irq45IntHandler) \
    X(62, Irq46IntHandler) \
    X(63, Irq47IntHandler) \
    X(64, Irq48IntHandler) \
    X(65, Irq49IntHandler) \
    X(66, Irq50IntHandler) \
    X(67, GPIOJIntHandler) \
    X(68, GPIOKIntHandler) \
    X(69, GPIOLIntHandler) \
    X(70, Irq54IntHandler) \
    X(71, Irq55IntHandler) \
    X(72, UART3IntHandler) \
    X(73, UART4IntHandler) \
    X(74, UART5IntHandler) \
    X(75, UART6IntHandler) \
    X(76, UART7IntHandler) \
    X(77, Irq61IntHandler) \
    X(78, Irq62IntHandler) \
    X(79, Timer4AIntHandler) \
    X(80, Timer4BIntHandler) \
    X(81, Timer5AIntHandler) \
    X(82, Timer5BIntHandler) \
    X(83, Irq67IntHandler) \
    X(86, Irq70IntHandler) \
    X(87, Irq71IntHandler) \
    X(88, GPIOMIntHandler) \
    X(89, GPIONIntHandler) \
    X(91, Irq75IntHandler) \
    X(92, GPIOPIntHandler) \
    X(93, GPIOP1IntHandler) \
    X(94, GPIOP2IntHandler) \
    X(95, GPIOP3IntHandler) \
    X(96, GPIOP4IntHandler) \
    X(97, GPIOP5IntHandler) \
    X(98, GPIOP6IntHandler) \
    X(99, GPIOP7IntHandler) \
    X(100, GPIOQIntHandler) \
    X(101, GPIOQ1IntHandler) \
    X(102, GPIOQ2IntHandler) \
    X(103, GPIOQ3IntHandler) \
    X(104, GPIOQ4IntHandler) \
    X(105, GPIOQ5IntHandler) \
    X(106, GPIOQ6IntHandler) \
    X(107, GPIOQ7IntHandler) \
    X(108, Irq92IntHandler) \
    X(109, Irq93IntHandler) \
    X(110, Irq94IntHandler) \
    X(111, Irq95IntHandler) \
    X(112, Irq96IntHandler) \
    X(113, Irq97IntHandler) \
    X(114, Timer6AIntHandler) \
    X(115, Timer6BIntHandler) \
    X(116, Timer7AIntHandler) \
    X(117, Timer7BIntHandler) \
    X(118, Irq102IntHandler) \
    X(119, Irq103IntHandler) \
    X(120, Irq104IntHandler) \
    X(121, Irq105IntHandler) \
    X(122, Irq106IntHandler) \
    X(123, Irq107IntHandler) \
    X(124, Irq108IntHandler) \
    X(125, Irq109IntHandler) \
    X(126, Irq110IntHandler) \
    X(127, Irq111IntHandler)

#ifdef __cplusplus
extern "C" {
#endif

void NMIHandler(void);
void HardFaultHandler(void);
#define VANDREL_DECLARE_HANDLER(number, name) void name(void);
VANDREL_CORE_HANDLERS(VANDREL_DECLARE_HANDLER)
VANDREL_INTERRUPT_HANDLERS(VANDREL_DECLARE_HANDLER)
#undef VANDREL_DECLARE_HANDLER

#ifdef __cplusplus
}
#endif

#endif // STARTUP_HANDLERS_H
