// Scenario files (--scenario) and JUnit reports (--junit): the example
// scenario of the firmware, a failing step and what the report says of it,
// and the errors in a file, each naming its line. The command line's
// --expect, --send-after and --fail-text run on the same engine; their own
// tests (cli_test.cpp, console_line_test.cpp) are its tests too.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/integration/firmware_fixture.h"
#include "tests/integration/sim_process.h"

namespace vandrel::sim::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string image() { return (targetOut() / "vandrel.elf").string(); }
// VANDREL_SOURCE_DIR is set outside this code and points the test at the scenario kept in the
// source tree, so adding or removing a step in that file changes the test case count asserted
// below.
std::string exampleScenario() { return std::string(VANDREL_SOURCE_DIR) + "/tests/scenarios/firmware.yaml"; }

// Files of one test, removed at its end.
class Files {
 public:
  // The process id keeps test programs running at once apart, and the test's name keeps tests of
  // one program apart. current_test_info() is null outside a running test, so a Files has to be
  // made inside a test body, not as a global.
  Files()
      : dir_(std::filesystem::temp_directory_path() /
             ("vandrel-scenario-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    std::filesystem::create_directories(dir_);
  }
  // Takes the reports the simulator wrote with it, so a test reads them while its Files still
  // lives.
  ~Files() { std::filesystem::remove_all(dir_); }
  // The unnamed stream is destroyed at the end of its statement, which flushes and closes the file
  // before its path is returned and handed to the simulator. Opening truncates, so the loops below
  // can write one name again for each case. The returned string is also what the simulator's
  // messages are matched against.
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / name) << text;
    return (dir_ / name).string();
  }
  // Only forms the name and creates nothing: it serves for reports the simulator is to write, and
  // for a file that must not exist.
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_;
};

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa". The texts counted here cannot overlap themselves.
int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Scenario, TheFirmwaresExampleScenarioPassesAndEachStepIsATestCase) {
  Files f;
  // No --until is given: the scenario's last step is what ends this run.
  const SimRun r = runSim({"--fast", "--scenario", exampleScenario(), "--junit", f.path("report.xml"), image()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("scenario \"banner, PWM and echo\" passed at "));
  EXPECT_THAT(r.out, HasSubstr("hi\r\n"));  // the echo of what the scenario typed
  const std::string xml = readFile(f.path("report.xml"));
  // The attribute is the report's own total; the count on the next line checks that as many
  // elements were really written.
  EXPECT_THAT(xml, HasSubstr("<testsuite name=\"vandrel.elf\" tests=\"8\" failures=\"0\" errors=\"0\" skipped=\"0\""));
  EXPECT_EQ(count(xml, "<testcase "), 8);
  EXPECT_THAT(xml, HasSubstr("name=\"01 banner\" time=\"3.0"));  // the banner comes after the 3 s wait
  // A step's time is its own share of simulated time, not the time since the start: the delay
  // reads 0.25 s although the banner alone took 3 s.
  EXPECT_THAT(xml, HasSubstr("name=\"06 delay 0.250000 s\" time=\"0.250000000\""));
}

TEST(Scenario, AFailingStepEndsTheRunNamingItsLineAndTheReportSaysWhy) {
  Files f;
  // The firmware echoes the "x", so the wait for "y" can only run out. The delay after it is there
  // to be left unreached.
  const std::string file = f.write("late.yaml",
                                   "name: late echo\n"
                                   "steps:\n"
                                   "  - wait-serial: \"PWM0 (PF2) -> \"\n"
                                   "  - write-serial: \"x\"\n"
                                   "  - name: an echo that never comes\n"
                                   "    wait-serial: \"y\"\n"
                                   "    timeout: 50ms\n"
                                   "  - delay: 1s\n");
  const SimRun r = runSim({"--fast", "--scenario", file, "--junit", f.path("report.xml"), image()});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr("step 3 \"an echo that never comes\" (" + file + ":5): not done within 0.050000 s"));
  const std::string xml = readFile(f.path("report.xml"));
  // Four steps: two passed, the third failed and the delay was skipped. A skipped step still
  // counts in tests.
  EXPECT_THAT(xml, HasSubstr("tests=\"4\" failures=\"1\" errors=\"0\" skipped=\"1\""));
  EXPECT_THAT(xml, HasSubstr("name=\"03 an echo that never comes\" time=\"0.050000000\""));
  // The step's name is quoted inside an attribute that is itself in double quotes, hence the
  // &quot; escapes.
  EXPECT_THAT(xml, HasSubstr("<failure message=\"step 3 &quot;an echo that never comes&quot;"));
  EXPECT_THAT(xml, HasSubstr("<skipped message=\"not reached\"/>"));
}

TEST(Scenario, FailSerialAndExpectPinAndPwmMismatchesFail) {
  Files f;
  struct Case {
    const char* steps;
    int exitCode;
    const char* line;
  };
  // The fail-serial case ends with its own code, 5, and names step 1; its 5 s delay leaves time
  // for the text, as the output starts after 3 s. In the pin case either of the two pins may be
  // the one that is not at 1, so only "pf" is looked for. In the PWM case the frequency given is
  // the measured one, so the duty alone fails: 0.25 against 0.7 and some further digits left open.
  for (const Case& c : {
           Case{"  - fail-serial: \"Dead\"\n  - delay: 5s\n", 5, "step 1 \"fail-serial 'Dead'\""},
           Case{"  - wait-serial: \"-> \"\n  - expect-pin: {pin: pf2, level: 1}\n  - expect-pin: {pin: PF3, level: 1}\n",
                1, "pf"},
           Case{"  - wait-serial: \"-> \"\n  - expect-pwm: {pin: pf3, frequency: 937.5, duty: 0.25}\n", 1,
                "pf3 measured 937.5000 Hz, duty 0.7"},
       }) {
    const std::string file = f.write("case.yaml", std::string("steps:\n") + c.steps);
    const SimRun r = runSim({"--fast", "--until", "10s", "--scenario", file, image()});
    EXPECT_EQ(r.exitCode, c.exitCode) << c.steps << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.line)) << c.steps;
  }
}

TEST(Scenario, ErrorsInTheFileNameItsLine) {
  Files f;
  struct Case {
    const char* text;
    const char* error;  // after "FILE:"
  };
  for (const Case& c : {
           Case{"steps:\n  - wait-serial: ok\n  - wait-serail: typo\n", "3: unknown key 'wait-serail'"},
           Case{"steps:\n  - delay: soon\n", "2: delay: "},
           Case{"steps:\n  - wait-serial: a\n    write-serial: b\n", "3: one action a step"},
           Case{"steps:\n  - expect-pwm: {pin: pf2, frequency: fast, duty: 0.5}\n", "2: frequency: 'fast' is not a number"},
           Case{"steps:\n  - delay: 1ms\n  - expect-pin: {pin: px1, level: 1}\n", "3: no pin 'px1'"},
           Case{"steps:\n  - expect-pin: {pin: pf2, level: 2}\n", "2: level: expected 0 or 1"},
           Case{"steps:\n  - expect-pin: {pin: pf2, level: z}\n", "2: level: expected 0 or 1"},
           Case{"steps:\n  - press: sw3\n", "2: no button 'sw3' (buttons: SW1 SW2)"},
           Case{"steps:\n  - press: {button: sw1, duration: 0ms}\n", "2: press: a press lasts longer than 0"},
           Case{"steps:\n  - set-pin: {pin: pj9, level: 0}\n", "2: no pin 'pj9'"},
           Case{"steps:\n  - name: nothing\n", "2: the step has no action"},
           Case{"steps: []\n", "1: steps: a list of steps"},
           Case{"name: x\n", "1: the scenario has no steps"},
           Case{"steps:\n  - [unclosed\n", "3: end of sequence flow not found"},
           Case{"steps:\n  - write-serial: x\n    uart: any\n", "2: write-serial: uart: any is for wait-serial only"},
       }) {
    const std::string file = f.write("bad.yaml", c.text);
    const SimRun r = runSim({"--fast", "--scenario", file, image()});
    EXPECT_EQ(r.exitCode, 2) << c.text;
    // Each expected error starts with its line number, so joining it to the path with a colon
    // gives the FILE:LINE: form.
    EXPECT_THAT(r.err, HasSubstr("vandrel-sim: --scenario: " + file + ":" + c.error)) << c.text;
  }
  const SimRun missing = runSim({"--scenario", f.path("none.yaml"), image()});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_THAT(missing.err, HasSubstr("--scenario: cannot read"));
  // The scenario file is a good one, so the refusal comes from combining it with --expect.
  const SimRun mixed = runSim({"--scenario", exampleScenario(), "--expect", "x", image()});
  EXPECT_EQ(mixed.exitCode, 2);
  EXPECT_THAT(mixed.err, HasSubstr("--scenario goes alone"));
}

TEST(Scenario, PressAndSetPinDriveTheBoardsInputsAndExpectPinReadsAnyPin) {
  // The button-count image toggles D2 (PN0) and says "press N" at each
  // falling edge of SW1's pin PJ0, which its pull-up holds at 1.
  Files f;
  // Pins go by board name or port name: d2 is pn0 and sw1 is pj0. A press step ends while the
  // button is still down, so the next steps see level 0, and the 100 ms delay outlasts the hold.
  // D2 goes 0, 1, 0 over the two falling edges. set-pin holds its level until "z" releases the pin
  // to the pull-up. The doubled backslashes leave \r\n for YAML to decode inside its double
  // quotes.
  const std::string file = f.write("buttons.yaml",
                                   "name: a button and its LED\n"
                                   "steps:\n"
                                   "  - wait-serial: \"buttons\\r\\n\"\n"
                                   "  - expect-pin: {pin: d2, level: 0}\n"
                                   "  - press: sw1\n"
                                   "  - wait-serial: \"press 1\\r\\n\"\n"
                                   "    timeout: 10ms\n"
                                   "  - expect-pin: {pin: sw1, level: 0}\n"  // still held
                                   "  - expect-pin: {pin: pn0, level: 1}\n"
                                   "  - delay: 100ms\n"
                                   "  - expect-pin: {pin: pj0, level: 1}\n"  // let go: the pull-up
                                   "  - set-pin: {pin: pj0, level: 0}\n"
                                   "  - wait-serial: \"press 2\\r\\n\"\n"
                                   "    timeout: 10ms\n"
                                   "  - expect-pin: {pin: d2, level: 0}\n"
                                   "  - set-pin: {pin: pj0, level: z}\n"
                                   "  - expect-pin: {pin: pj0, level: 1}\n");
  const SimRun r = runSim({"--fast", "--until", "2s", "--scenario", file, "--junit", f.path("report.xml"),
                           (targetOut() / "test" / "button-count.elf").string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("scenario \"a button and its LED\" passed at "));
  const std::string xml = readFile(f.path("report.xml"));
  EXPECT_THAT(xml, HasSubstr("tests=\"13\" failures=\"0\""));
  // A step without a name is called by its action and arguments, after its two-digit number.
  EXPECT_THAT(xml, HasSubstr("name=\"03 press sw1\""));
  EXPECT_THAT(xml, HasSubstr("name=\"09 set-pin pj0 0\""));
  // Letting go of the button and releasing the pin are rising edges and must add no third line.
  // The scenario's own messages go to standard error, so a step called "press sw1" is not counted
  // here.
  EXPECT_EQ(count(r.out, "press "), 2) << r.out;
}

TEST(Scenario, WaitSerialWatchesTheUartItNamesOrEvery) {
  // The console on UART1 greets there, and answers a line typed there.
  Files f;
  // This local hides the image() function for the rest of the test.
  const std::string image = (targetOut() / "test" / "console-uart1.elf").string();
  struct Case {
    const char* greetingOn;  // the first step's uart
    int exitCode;
  };
  // Only the first step's UART varies. With "0" the greeting goes by on UART1 unseen, and the step
  // fails when its 100 ms are up, well before the 2 s limit. The write has to name UART 1, since
  // "any" is refused for anything but wait-serial.
  for (const Case& c : {Case{"any", 0}, Case{"1", 0}, Case{"0", 1}}) {
    const std::string file = f.write("uart1.yaml", std::string("steps:\n"
                                                               "  - wait-serial: \"console on UART1\"\n"
                                                               "    timeout: 100ms\n"
                                                               "    uart: ") +
                                                       c.greetingOn +
                                                       "\n"
                                                       "  - write-serial: \"hi\\r\"\n"
                                                       "    uart: 1\n"
                                                       "  - wait-serial: \"got: hi\\r\\n\"\n"
                                                       "    uart: 1\n");
    const SimRun r = runSim({"--fast", "--until", "2s", "--scenario", file, image});
    EXPECT_EQ(r.exitCode, c.exitCode) << c.greetingOn << ": " << r.err;
    if (c.exitCode != 0) {
      EXPECT_THAT(r.err, HasSubstr("uart1.yaml:2): not done within 0.100000 s"));
    }
  }
}

TEST(Junit, CommandLineStepsAreTestCasesAndARunWithoutStepsIsOne) {
  Files f;
  // In --send-after the text before the colon is waited for and the text after it is typed.
  // "never" does not come, so that expectation fails only when --until is reached, which is why
  // the message below gives 4.000000 s.
  const SimRun r = runSim({"--fast", "--until", "4s", "--expect", "Generating PWM", "--send-after", "-> :ab\\r",
                           "--expect", "never", "--junit", f.path("cli.xml"), image()});
  EXPECT_EQ(r.exitCode, 1);
  const std::string xml = readFile(f.path("cli.xml"));
  EXPECT_THAT(xml, HasSubstr("tests=\"4\" failures=\"1\""));
  EXPECT_THAT(xml, HasSubstr("name=\"--expect &quot;Generating PWM&quot;\""));
  EXPECT_THAT(xml, HasSubstr("name=\"--send-after &quot;-&gt; &quot; types &quot;ab\\r&quot;\""));
  EXPECT_THAT(xml, HasSubstr("<failure message=\"not seen on UART0 by 4.000000 s: &quot;never&quot; (--expect)\""));

  const SimRun plain = runSim({"--fast", "--until", "1s", "--junit", f.path("run.xml"), image()});
  EXPECT_EQ(plain.exitCode, 0);
  EXPECT_THAT(readFile(f.path("run.xml")), HasSubstr("tests=\"1\" failures=\"0\""));
  // With no steps to blame, the single test case carries the failure of the run itself, and its
  // message begins with the exit code.
  const SimRun fault = runSim({"--fast", "--until", "1s", "--junit", f.path("fault.xml"),
                               (targetOut() / "test" / "breakpoint.elf").string()});
  EXPECT_EQ(fault.exitCode, 3);
  EXPECT_THAT(readFile(f.path("fault.xml")), HasSubstr("<failure message=\"exit 3: the firmware stopped at"));

  // The same run as the plain one above, which ended with 0; only the report's path differs, so
  // the 2 comes from the report that cannot be written.
  const SimRun unwritable = runSim({"--fast", "--until", "1s", "--junit", "/nonexistent/dir/r.xml", image()});
  EXPECT_EQ(unwritable.exitCode, 2);
  EXPECT_THAT(unwritable.err, HasSubstr("--junit"));
}

}  // namespace
}  // namespace vandrel::sim::testing
