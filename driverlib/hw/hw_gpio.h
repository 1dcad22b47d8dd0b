//*****************************************************************************
// hw_gpio.h - GPIO port registers. Offsets from the port's base.
//*****************************************************************************

#ifndef DRIVERLIB_HW_HW_GPIO_H
#define DRIVERLIB_HW_HW_GPIO_H

#include <stdint.h>

constexpr uint32_t GPIO_O_DATA  = 0x000u; // address bits 9:2 mask the access
constexpr uint32_t GPIO_O_DIR   = 0x400u;
constexpr uint32_t GPIO_O_IS    = 0x404u; // interrupt sense: 1 = level, 0 = edge
constexpr uint32_t GPIO_O_IBE   = 0x408u; // 1 = both edges (IEV ignored)
constexpr uint32_t GPIO_O_IEV   = 0x40Cu; // 1 = rising edge or high level
constexpr uint32_t GPIO_O_IM    = 0x410u; // 1 = the pin's interrupt reaches the NVIC
constexpr uint32_t GPIO_O_RIS   = 0x414u;
constexpr uint32_t GPIO_O_MIS   = 0x418u; // RIS & IM, read-only
constexpr uint32_t GPIO_O_ICR   = 0x41Cu; // W1C of edge-latched RIS bits
constexpr uint32_t GPIO_O_AFSEL = 0x420u;
constexpr uint32_t GPIO_O_DR2R  = 0x500u;
constexpr uint32_t GPIO_O_DR4R  = 0x504u;
constexpr uint32_t GPIO_O_DR8R  = 0x508u;
constexpr uint32_t GPIO_O_ODR   = 0x50Cu;
constexpr uint32_t GPIO_O_PUR   = 0x510u;
constexpr uint32_t GPIO_O_PDR   = 0x514u;
constexpr uint32_t GPIO_O_SLR   = 0x518u;
constexpr uint32_t GPIO_O_DEN   = 0x51Cu;
constexpr uint32_t GPIO_O_AMSEL = 0x528u;
constexpr uint32_t GPIO_O_PCTL  = 0x52Cu;
constexpr uint32_t GPIO_O_SI    = 0x538u; // ports P and Q: summary interrupt control
constexpr uint32_t GPIO_O_PC    = 0xFC4u;

constexpr uint32_t GPIO_PINS_PER_PORT = 8u;

// PCTL: one 4-bit function field per pin, pin p at bits 4p+3:4p.
constexpr uint32_t GPIO_PCTL_FIELD_BITS = 4u;
constexpr uint32_t GPIO_PCTL_FIELD_M    = 0xFu;
static_assert(GPIO_PCTL_FIELD_BITS * GPIO_PINS_PER_PORT == 32, "PCTL holds all eight pins");

// PC: one 2-bit extended-drive field per pin, pin p at bits 2p+1:2p.
constexpr uint32_t GPIO_PC_FIELD_BITS = 2u;
constexpr uint32_t GPIO_PC_FIELD_M    = 0x3u;
static_assert(GPIO_PC_FIELD_BITS * GPIO_PINS_PER_PORT == 16, "PC uses its low half");

// SI bit 0 (ports P and Q): every pin has its own interrupt.
constexpr uint32_t GPIO_SI_SUM = 0x1u;

// Ports A..Q on the high-performance bus (no port I or O).
constexpr uint32_t GPIO_NUM_PORTS = 15u;

#endif // DRIVERLIB_HW_HW_GPIO_H
