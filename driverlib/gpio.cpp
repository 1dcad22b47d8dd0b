//*****************************************************************************
// gpio.cpp - GPIO pin routing and pad set-up.
//*****************************************************************************

#include "driverlib/gpio.h"

#include "driverlib/hw/hw_gpio.h"
#include "driverlib/hw/hw_memmap.h"
#include "driverlib/hwreg.h"

// Pin function words of GPIOPinConfigure (see gpio.h).
static constexpr uint32_t GPIO_PINCFG_PORT_S  = 16;
static constexpr uint32_t GPIO_PINCFG_PORT_M  = 0xFFu << GPIO_PINCFG_PORT_S;
static constexpr uint32_t GPIO_PINCFG_SHIFT_S = 8;
static constexpr uint32_t GPIO_PINCFG_SHIFT_M = 0xFFu << GPIO_PINCFG_SHIFT_S;
static constexpr uint32_t GPIO_PINCFG_FUNC_M  = GPIO_PCTL_FIELD_M;
static_assert(((GPIO_PF3_M0PWM3 & GPIO_PINCFG_PORT_M) >> GPIO_PINCFG_PORT_S) == 5 &&
                  ((GPIO_PF3_M0PWM3 & GPIO_PINCFG_SHIFT_M) >> GPIO_PINCFG_SHIFT_S) ==
                      3 * GPIO_PCTL_FIELD_BITS,
              "pin function words name the port and the field's bit position");

//*****************************************************************************
// Selects a pin's peripheral function in its port's PCTL. Words that name no
// port of the chip or no pin's field are ignored.
//*****************************************************************************
void GPIOPinConfigure(uint32_t ui32PinConfig)
{
    const uint32_t ui32Port = (ui32PinConfig & GPIO_PINCFG_PORT_M) >> GPIO_PINCFG_PORT_S;
    const uint32_t ui32Shift = (ui32PinConfig & GPIO_PINCFG_SHIFT_M) >> GPIO_PINCFG_SHIFT_S;
    if (ui32Port >= GPIO_NUM_PORTS || ui32Shift >= 32u || (ui32Shift % GPIO_PCTL_FIELD_BITS) != 0)
    {
        return;
    }

    const uint32_t ui32Reg = GPIO_PORTA_AHB_BASE + ui32Port * GPIO_PORT_STRIDE + GPIO_O_PCTL;
    HwRegWrite(ui32Reg, (HwRegRead(ui32Reg) & ~(GPIO_PCTL_FIELD_M << ui32Shift)) |
                            ((ui32PinConfig & GPIO_PINCFG_FUNC_M) << ui32Shift));
}

//*****************************************************************************
// Hands the pins to the peripheral that PCTL selects, with plain digital pads:
// 2 mA, push-pull, no pull resistor, no analog function.
//*****************************************************************************
static void GPIOPinTypePeripheral(uint32_t ui32Port, uint8_t ui8Pins)
{
    HwRegClearBits(ui32Port + GPIO_O_DIR, ui8Pins);
    HwRegSetBits(ui32Port + GPIO_O_AFSEL, ui8Pins);

    // Exactly one drive strength; the extended-drive fields off as well.
    HwRegSetBits(ui32Port + GPIO_O_DR2R, ui8Pins);
    HwRegClearBits(ui32Port + GPIO_O_DR4R, ui8Pins);
    HwRegClearBits(ui32Port + GPIO_O_DR8R, ui8Pins);
    HwRegClearBits(ui32Port + GPIO_O_SLR, ui8Pins);
    uint32_t ui32PcMask = 0;
    for (uint32_t ui32Pin = 0; ui32Pin < GPIO_PINS_PER_PORT; ui32Pin++)
    {
        if ((ui8Pins & (1u << ui32Pin)) != 0)
        {
            ui32PcMask |= GPIO_PC_FIELD_M << (ui32Pin * GPIO_PC_FIELD_BITS);
        }
    }
    HwRegClearBits(ui32Port + GPIO_O_PC, ui32PcMask);

    HwRegClearBits(ui32Port + GPIO_O_ODR, ui8Pins);
    HwRegClearBits(ui32Port + GPIO_O_PUR, ui8Pins);
    HwRegClearBits(ui32Port + GPIO_O_PDR, ui8Pins);
    HwRegSetBits(ui32Port + GPIO_O_DEN, ui8Pins);
    HwRegClearBits(ui32Port + GPIO_O_AMSEL, ui8Pins);
}

void GPIOPinTypeUART(uint32_t ui32Port, uint8_t ui8Pins)
{
    GPIOPinTypePeripheral(ui32Port, ui8Pins);
}

void GPIOPinTypePWM(uint32_t ui32Port, uint8_t ui8Pins)
{
    GPIOPinTypePeripheral(ui32Port, ui8Pins);
}
