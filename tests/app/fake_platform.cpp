// Recording fakes of every driver-library and console operation that the
// application calls, and of the host register file.
#include <cstdint>

#include "driverlib/gpio.h"
#include "driverlib/hwreg.h"
#include "driverlib/pwm.h"
#include "driverlib/sysctl.h"
#include "driverlib/uart.h"
#include "tests/app/call_log.h"
#include "utils/uartstdio.h"

namespace vandrel::app_testing {

// Collects calls from application code into g_fake, the one object through which the test and
// these fakes communicate. A fake appends its Call first and then acts, so an entry is in the log
// even when the call ends in a throw. SysCtlClockFreqSet and PWMGenPeriodGet answer with values
// the test sets beforehand, SysCtlDelay can end the run, and UARTprintf can hand control to a test
// hook. Log and delay count build up until g_fake.reset(), which also puts the answers back to
// their defaults.
FakePlatform g_fake;

void PrintTo(const Call& c, std::ostream* os) {
  *os << c.name << "(";
  // Decided by name, not by text, so an empty format string still shows as a pair of quotes.
  if (c.name == "UARTprintf") {
    *os << '"';
    for (const char ch : c.text) {
      if (ch == '\n')
        *os << "\\n";
      else if (ch == '\b')
        *os << "\\b";
      else
        *os << ch;
    }
    *os << '"';
  }
  // Arguments {0x40, 1} print as "0x40, 0x1". The return to std::dec keeps hex from leaking into
  // whatever the caller prints next on this stream.
  for (std::size_t i = 0; i < c.args.size(); ++i) *os << (i ? ", " : "") << "0x" << std::hex << c.args[i] << std::dec;
  *os << ")";
}

namespace {
void record(const char* name, std::vector<std::uint32_t> args) { g_fake.log.push_back(call(name, std::move(args))); }
}  // namespace

}  // namespace vandrel::app_testing

using vandrel::app_testing::g_fake;
using vandrel::app_testing::record;

void HwRegWrite(uint32_t ui32Addr, uint32_t ui32Value) { record("HwRegWrite", {ui32Addr, ui32Value}); }

extern "C" {

uint32_t SysCtlClockFreqSet(uint32_t ui32Config, uint32_t ui32SysClock) {
  record("SysCtlClockFreqSet", {ui32Config, ui32SysClock});
  return g_fake.clockResult;
}

void SysCtlDelay(uint32_t ui32Count) {
  record("SysCtlDelay", {ui32Count});
  // The count is raised before the comparison: with stopAtDelay = 3, two calls return and the
  // third throws, already logged. Since the first comparison sees 1, a stopAtDelay of 0 does not
  // match it.
  if (++g_fake.delays == g_fake.stopAtDelay) throw vandrel::app_testing::StopFirmware{};
}

void SysCtlPeripheralEnable(uint32_t ui32Peripheral) { record("SysCtlPeripheralEnable", {ui32Peripheral}); }

void GPIOPinConfigure(uint32_t ui32PinConfig) { record("GPIOPinConfigure", {ui32PinConfig}); }
void GPIOPinTypeUART(uint32_t ui32Port, uint8_t ui8Pins) { record("GPIOPinTypeUART", {ui32Port, ui8Pins}); }
void GPIOPinTypePWM(uint32_t ui32Port, uint8_t ui8Pins) { record("GPIOPinTypePWM", {ui32Port, ui8Pins}); }

void UARTClockSourceSet(uint32_t ui32Base, uint32_t ui32Source) {
  record("UARTClockSourceSet", {ui32Base, ui32Source});
}

void PWMClockSet(uint32_t ui32Base, uint32_t ui32Config) { record("PWMClockSet", {ui32Base, ui32Config}); }
void PWMIntDisable(uint32_t ui32Base, uint32_t ui32GenFault) { record("PWMIntDisable", {ui32Base, ui32GenFault}); }
void PWMGenEnable(uint32_t ui32Base, uint32_t ui32Gen) { record("PWMGenEnable", {ui32Base, ui32Gen}); }
void PWMGenConfigure(uint32_t ui32Base, uint32_t ui32Gen, uint32_t ui32Config) {
  record("PWMGenConfigure", {ui32Base, ui32Gen, ui32Config});
}
void PWMGenPeriodSet(uint32_t ui32Base, uint32_t ui32Gen, uint32_t ui32Period) {
  record("PWMGenPeriodSet", {ui32Base, ui32Gen, ui32Period});
}
uint32_t PWMGenPeriodGet(uint32_t ui32Base, uint32_t ui32Gen) {
  record("PWMGenPeriodGet", {ui32Base, ui32Gen});
  // A period given to PWMGenPeriodSet has no influence here; a test that needs another value sets
  // periodResult.
  return g_fake.periodResult;
}
void PWMPulseWidthSet(uint32_t ui32Base, uint32_t ui32PWMOut, uint32_t ui32Width) {
  record("PWMPulseWidthSet", {ui32Base, ui32PWMOut, ui32Width});
}
void PWMDeadBandEnable(uint32_t ui32Base, uint32_t ui32Gen, uint16_t ui16Rise, uint16_t ui16Fall) {
  record("PWMDeadBandEnable", {ui32Base, ui32Gen, ui16Rise, ui16Fall});
}
void PWMOutputState(uint32_t ui32Base, uint32_t ui32PWMOutBits, unsigned char bEnable) {
  record("PWMOutputState", {ui32Base, ui32PWMOutBits, bEnable});
}

void UARTStdioConfig(uint32_t ui32PortNum, uint32_t ui32Baud, uint32_t ui32SrcClock) {
  record("UARTStdioConfig", {ui32PortNum, ui32Baud, ui32SrcClock});
}

void UARTprintf(const char* pcString, ...) {
  // The variable arguments are not read, so the log holds the format string unexpanded.
  g_fake.log.push_back(vandrel::app_testing::uartPrintf(pcString));
  // Calling an empty std::function would throw, hence the check. The hook finds this printf as the
  // last log entry.
  if (g_fake.afterPrintf) g_fake.afterPrintf();
}

}  // extern "C"
