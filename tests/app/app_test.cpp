// The application against recording fakes of the driver library and the
// console: every call, its values and its place in the order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/app/call_log.h"

extern "C" {
extern uint32_t g_ui32SysClock;
void InitConsole(void);
void PrintRunningDots(void);
}
int TessikMain(void);  // the application's main, renamed for the host build

namespace vandrel::app_testing {
namespace {

using ::testing::ElementsAreArray;

const char* const kDot = ". ";
const char* const kBack = "\b\b\b\b\b\b\b\b\b\b";
const char* const kBlank = "          ";

std::vector<Call> initConsoleCalls(std::uint32_t clock) {
  return {
      call("SysCtlPeripheralEnable", {0xF0000800}),  // GPIO port A
      call("GPIOPinConfigure", {0x00000001}),        // PA0 as U0RX
      call("GPIOPinConfigure", {0x00000401}),        // PA1 as U0TX
      call("SysCtlPeripheralEnable", {0xF0001800}),  // UART0
      call("UARTClockSourceSet", {0x4000C000, 0}),   // baud clock = system clock
      call("GPIOPinTypeUART", {0x40058000, 0x03}),   // PA0 and PA1 in one call
      call("UARTStdioConfig", {0, 115200, clock}),
  };
}

// One PrintRunningDots cycle at a constant clock: six delays of clock / 3.
std::vector<Call> dotsCycleCalls(std::uint32_t clock) {
  std::vector<Call> calls;
  for (int i = 0; i < 5; ++i) {
    calls.push_back(uartPrintf(kDot));
    calls.push_back(call("SysCtlDelay", {clock / 3}));
  }
  calls.push_back(uartPrintf(kBack));
  calls.push_back(uartPrintf(kBlank));
  calls.push_back(uartPrintf(kBack));
  calls.push_back(call("SysCtlDelay", {clock / 3}));
  return calls;
}

// main's calls up to the end of the PWM set-up (steps 1 to 17).
std::vector<Call> mainSetUpCalls(std::uint32_t clockResult) {
  std::vector<Call> calls = {
      call("HwRegWrite", {0x400FE07C, 0x10}),  // MOSCCTL: high range, all else 0
      call("SysCtlClockFreqSet", {0xF1000680, 120000000}),
      call("SysCtlDelay", {clockResult}),  // the three-second pause
  };
  for (const Call& c : initConsoleCalls(clockResult)) calls.push_back(c);
  for (const char* line : {
           "PWM ->\n",
           "  Module: PWM0\n",
           "  Pin(s): PF2 and PF3\n",
           "  Features: Dead-band Generation\n",
           "  Duty Cycle: 25%% on PF2 and 75%% on PF3\n",
           "  Dead-band Length: 160 cycles on rising and falling edges\n\n",
           "Generating PWM on PWM0 (PF2) -> ",
       })
    calls.push_back(uartPrintf(line));
  for (const Call& c : std::vector<Call>{
           call("SysCtlPeripheralEnable", {0xF0004000}),  // PWM0
           call("SysCtlPeripheralEnable", {0xF0000805}),  // GPIO port F
           call("GPIOPinConfigure", {0x00050806}),        // PF2 as M0PWM2
           call("GPIOPinConfigure", {0x00050C06}),        // PF3 as M0PWM3
           call("GPIOPinTypePWM", {0x4005D000, 0x04}),
           call("GPIOPinTypePWM", {0x4005D000, 0x08}),
           call("PWMClockSet", {0x40028000, 0x100}),  // system clock / 2
           call("PWMIntDisable", {0x40028000, 0x02}),
           call("PWMGenEnable", {0x40028000, 0x80}),
           call("PWMGenConfigure", {0x40028000, 0x80, 0x02}),  // count up/down
           call("PWMGenPeriodSet", {0x40028000, 0x80, 64000}),
           call("PWMGenPeriodGet", {0x40028000, 0x80}),
           call("PWMPulseWidthSet", {0x40028000, 0x82, 16000}),  // 64000 read back >> 2
           call("PWMDeadBandEnable", {0x40028000, 0x80, 160, 160}),
           call("PWMOutputState", {0x40028000, 0x0C, 1}),
       })
    calls.push_back(c);
  return calls;
}

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake.reset();
    g_ui32SysClock = 0;  // as the start-up leaves it
  }

  // Runs main until its n-th SysCtlDelay call, which stops it.
  void runMainUntilDelay(unsigned n) {
    g_fake.stopAtDelay = n;
    EXPECT_THROW(TessikMain(), StopFirmware);
  }
};

TEST_F(AppTest, MainSetsUpClockConsoleAndPwmThenStartsTheDots) {
  runMainUntilDelay(2);  // the pause, then the delay after the first dot

  std::vector<Call> expected = mainSetUpCalls(120000000);
  expected.push_back(uartPrintf(kDot));
  expected.push_back(call("SysCtlDelay", {40000000}));
  EXPECT_THAT(g_fake.log, ElementsAreArray(expected));
  EXPECT_EQ(g_ui32SysClock, 120000000u);
}

TEST_F(AppTest, MainRepeatsTheDotsCycleForEver) {
  const std::size_t setUp = mainSetUpCalls(120000000).size();
  runMainUntilDelay(1 + 6 + 6 + 1);  // the pause, two whole cycles, a third's first dot

  ASSERT_GT(g_fake.log.size(), setUp);
  const std::vector<Call> after(g_fake.log.begin() + static_cast<std::ptrdiff_t>(setUp), g_fake.log.end());
  std::vector<Call> expected = dotsCycleCalls(120000000);
  for (const Call& c : dotsCycleCalls(120000000)) expected.push_back(c);
  expected.push_back(uartPrintf(kDot));
  expected.push_back(call("SysCtlDelay", {40000000}));
  EXPECT_THAT(after, ElementsAreArray(expected));
}

TEST_F(AppTest, InitConsoleRoutesUart0PinsAndPassesTheSystemClock) {
  g_ui32SysClock = 16000000;
  InitConsole();
  EXPECT_THAT(g_fake.log, ElementsAreArray(initConsoleCalls(16000000)));
}

TEST_F(AppTest, PrintRunningDotsPrintsFiveDotsASecondApartThenBlanksThem) {
  g_ui32SysClock = 120000000;
  PrintRunningDots();  // returns after one cycle
  EXPECT_THAT(g_fake.log, ElementsAreArray(dotsCycleCalls(120000000)));
}

TEST_F(AppTest, PrintRunningDotsReadsTheClockAfreshForEachDelay) {
  g_ui32SysClock = 0;
  g_fake.afterPrintf = [] { g_ui32SysClock += 300; };
  PrintRunningDots();

  std::vector<std::uint32_t> delays;
  for (const Call& c : g_fake.log)
    if (c.name == "SysCtlDelay") delays.push_back(c.args.at(0));
  // Five dots, then three strings before the last delay: 300 per string / 3.
  EXPECT_EQ(delays, (std::vector<std::uint32_t>{100, 200, 300, 400, 500, 800}));
}

TEST_F(AppTest, ClockFailureGivesZeroDelaysAndAZeroConsoleClock) {
  g_fake.clockResult = 0;
  runMainUntilDelay(2);

  std::vector<Call> clockUsers;
  for (const Call& c : g_fake.log)
    if (c.name == "SysCtlDelay" || c.name == "UARTStdioConfig") clockUsers.push_back(c);
  EXPECT_EQ(clockUsers, (std::vector<Call>{
                            call("SysCtlDelay", {0}),  // 2^32 passes on the chip
                            call("UARTStdioConfig", {0, 115200, 0}),
                            call("SysCtlDelay", {0}),
                        }));
  EXPECT_EQ(g_ui32SysClock, 0u);
}

TEST_F(AppTest, PulseWidthIsAQuarterOfThePeriodReadBack) {
  g_fake.periodResult = 40000;
  runMainUntilDelay(2);

  std::vector<Call> widths;
  for (const Call& c : g_fake.log)
    if (c.name == "PWMPulseWidthSet") widths.push_back(c);
  EXPECT_EQ(widths, (std::vector<Call>{call("PWMPulseWidthSet", {0x40028000, 0x82, 10000})}));
}

}  // namespace
}  // namespace vandrel::app_testing
