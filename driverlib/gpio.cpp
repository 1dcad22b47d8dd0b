//*****************************************************************************
// gpio.cpp - GPIO pin routing, pad set-up, plain GPIO pins and their
// interrupts.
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

//*****************************************************************************
// Sets the pins' drive strength (exactly one of 2, 4 and 8 mA; the
// extended-drive field off) and pad type (pull-up, pull-down, open drain or
// none), with the digital function on and the analog one off.
//*****************************************************************************
void GPIOPadConfigSet(uint32_t ui32Port, uint8_t ui8Pins, uint32_t ui32Strength, uint32_t ui32PinType)
{
    const struct {
        uint32_t ui32Offset;
        bool bSet;
    } sRegs[] = {
        {GPIO_O_DR2R, (ui32Strength & GPIO_STRENGTH_2MA) != 0},
        {GPIO_O_DR4R, (ui32Strength & GPIO_STRENGTH_4MA) != 0},
        {GPIO_O_DR8R, (ui32Strength & GPIO_STRENGTH_8MA) != 0},
        {GPIO_O_ODR, (ui32PinType & GPIO_PIN_TYPE_OD) != 0},
        {GPIO_O_PUR, (ui32PinType & GPIO_PIN_TYPE_STD_WPU) != 0},
        {GPIO_O_PDR, (ui32PinType & GPIO_PIN_TYPE_STD_WPD) != 0},
    };
    for (const auto &sReg : sRegs)
    {
        if (sReg.bSet)
        {
            HwRegSetBits(ui32Port + sReg.ui32Offset, ui8Pins);
        }
        else
        {
            HwRegClearBits(ui32Port + sReg.ui32Offset, ui8Pins);
        }
    }
    HwRegSetBits(ui32Port + GPIO_O_DEN, ui8Pins);
    HwRegClearBits(ui32Port + GPIO_O_AMSEL, ui8Pins);
}

void GPIOPinTypeGPIOOutput(uint32_t ui32Port, uint8_t ui8Pins)
{
    GPIOPadConfigSet(ui32Port, ui8Pins, GPIO_STRENGTH_2MA, GPIO_PIN_TYPE_STD);
    HwRegClearBits(ui32Port + GPIO_O_AFSEL, ui8Pins);
    HwRegSetBits(ui32Port + GPIO_O_DIR, ui8Pins);
}

void GPIOPinTypeGPIOInput(uint32_t ui32Port, uint8_t ui8Pins)
{
    HwRegClearBits(ui32Port + GPIO_O_DIR, ui8Pins);
    HwRegClearBits(ui32Port + GPIO_O_AFSEL, ui8Pins);
    GPIOPadConfigSet(ui32Port, ui8Pins, GPIO_STRENGTH_2MA, GPIO_PIN_TYPE_STD);
}

//*****************************************************************************
// DATA's address bits 9:2 are the mask of the bits an access touches: one
// store changes only the pins named, with no read-modify-write to race.
//*****************************************************************************
static uint32_t GPIODataAddress(uint32_t ui32Port, uint8_t ui8Pins)
{
    return ui32Port + GPIO_O_DATA + (static_cast<uint32_t>(ui8Pins) << 2);
}

void GPIOPinWrite(uint32_t ui32Port, uint8_t ui8Pins, uint8_t ui8Val)
{
    HwRegWrite(GPIODataAddress(ui32Port, ui8Pins), ui8Val);
}

int32_t GPIOPinRead(uint32_t ui32Port, uint8_t ui8Pins)
{
    return static_cast<int32_t>(HwRegRead(GPIODataAddress(ui32Port, ui8Pins)) & ui8Pins);
}

void GPIOIntTypeSet(uint32_t ui32Port, uint8_t ui8Pins, uint32_t ui32IntType)
{
    const struct {
        uint32_t ui32Offset;
        bool bSet;
    } sRegs[] = {
        {GPIO_O_IBE, (ui32IntType & GPIO_BOTH_EDGES) != 0},
        {GPIO_O_IS, (ui32IntType & GPIO_LOW_LEVEL) != 0},
        {GPIO_O_IEV, (ui32IntType & GPIO_RISING_EDGE) != 0},
    };
    for (const auto &sReg : sRegs)
    {
        if (sReg.bSet)
        {
            HwRegSetBits(ui32Port + sReg.ui32Offset, ui8Pins);
        }
        else
        {
            HwRegClearBits(ui32Port + sReg.ui32Offset, ui8Pins);
        }
    }
}

void GPIOIntEnable(uint32_t ui32Port, uint32_t ui32IntFlags)
{
    HwRegSetBits(ui32Port + GPIO_O_IM, ui32IntFlags & 0xFFu);
}

void GPIOIntDisable(uint32_t ui32Port, uint32_t ui32IntFlags)
{
    HwRegClearBits(ui32Port + GPIO_O_IM, ui32IntFlags & 0xFFu);
}

void GPIOIntClear(uint32_t ui32Port, uint32_t ui32IntFlags)
{
    // ICR is write-one-to-clear: the other pins' latched edges stay.
    HwRegWrite(ui32Port + GPIO_O_ICR, ui32IntFlags & 0xFFu);
}

uint32_t GPIOIntStatus(uint32_t ui32Port, bool bMasked)
{
    return HwRegRead(ui32Port + (bMasked ? GPIO_O_MIS : GPIO_O_RIS));
}
