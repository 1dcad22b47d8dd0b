// Semihosting (--semihosting): the firmware's console, files under the root
// and nowhere else, simulated time, and its exit code as the run's. Driven
// through the command, with newlib's rdimon start-up and with a probe image
// that does what its semihosting command line says.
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

std::string testImage(const std::string& name) { return (targetOut() / "test" / (name + ".elf")).string(); }

// A root folder for the firmware with a file, a link inside and a link out,
// next to a secret outside it; removed at the end.
class RootFolder {
 public:
  RootFolder()
      : top_(std::filesystem::temp_directory_path() / ("vandrel-semihosting-" + std::to_string(::getpid()) + "-" +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    std::filesystem::create_directories(root() / "sub");
    std::ofstream(root() / "a.txt") << "line one\n";
    std::ofstream(top_ / "secret.txt") << "secret\n";
    std::filesystem::create_symlink("a.txt", root() / "inside");
    std::filesystem::create_symlink(top_ / "secret.txt", root() / "outside");
    std::filesystem::create_symlink("../../secret.txt", root() / "sub" / "up");
    std::filesystem::create_directory_symlink("..", root() / "parent");
  }
  ~RootFolder() { std::filesystem::remove_all(top_); }
  std::filesystem::path root() const { return top_ / "root"; }
  std::filesystem::path secret() const { return top_ / "secret.txt"; }

 private:
  std::filesystem::path top_;
};

SimRun probe(const std::string& words, std::vector<std::string> extra = {}, const std::string& in = "/dev/null") {
  std::vector<std::string> args{"--fast", "--until", "2s", "--semihosting", "--semihosting-cmdline", "probe " + words};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(testImage("semihost-probe"));
  return runSim(args, in);
}

TEST(Semihosting, NewlibsPrintfAndExitReachTheHost) {
  const SimRun r = runSim({"--fast", "--until", "5s", "--semihosting", testImage("semihost-newlib")});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("hello from newlib: 1 args, pi is about 3.142\n"));
  EXPECT_THAT(r.err, HasSubstr("on stderr at clock 0\n"));  // ":tt" for append is standard error
  EXPECT_THAT(r.err, HasSubstr("vandrel-sim: the firmware exited with code 0 at "));
}

TEST(Semihosting, ANonZeroExitCodeIsExitSevenWithTheCodeNamed) {
  RootFolder folder;
  const SimRun r = runSim({"--fast", "--until", "5s", "--semihosting", "--semihosting-root", folder.root().string(),
                           "--semihosting-cmdline", "prog a.txt 3", testImage("semihost-newlib")});
  EXPECT_EQ(r.exitCode, 7) << r.err;
  EXPECT_THAT(r.out, HasSubstr("hello from newlib: 3 args"));
  EXPECT_THAT(r.out, HasSubstr("read: line one\n"));  // fopen under the root
  EXPECT_THAT(r.err, HasSubstr("the firmware exited with code 3 at "));
}

TEST(Semihosting, EachWayOfEndingTheRunHasItsExitCode) {
  struct Case {
    const char* words;
    int exitCode;
    const char* line;
  };
  for (const Case& c : {Case{"exit:0", 0, "the firmware exited with code 0"},
                        Case{"exit:4", 7, "the firmware exited with code 4"},
                        Case{"exit:255", 7, "the firmware exited with code 255"},
                        Case{"exit1", 0, "the firmware exited with code 0"},  // SYS_EXIT, an application exit
                        Case{"abort", 7, "the firmware stopped: run-time error"}}) {
    const SimRun r = probe(c.words);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.words << "\n" << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.line)) << c.words;
  }
}

TEST(Semihosting, WithoutTheOptionTheBkptIsADebugEventAsBefore) {
  const SimRun r = runSim({"--fast", "--until", "1s", "--semihosting-cmdline", "x", testImage("semihost-probe")});
  EXPECT_EQ(r.exitCode, 2);  // the command line needs --semihosting
  const SimRun plain = runSim({"--fast", "--until", "1s", testImage("semihost-probe")});
  EXPECT_EQ(plain.exitCode, 3);
  EXPECT_THAT(plain.err, HasSubstr("DEBUGEVT"));
}

TEST(Semihosting, FilesOpenOnlyBeneathTheRoot) {
  RootFolder folder;
  struct Case {
    std::string name;
    const char* result;
    const char* refusal;  // the line on stderr, or nullptr
  };
  for (const Case& c : {Case{"a.txt", "line one", nullptr},
                        Case{"sub/../a.txt", "line one", nullptr},   // `..` that stays inside
                        Case{"inside", "line one", nullptr},         // a link to a file inside
                        Case{"missing.txt", "errno 2", nullptr},
                        Case{"../secret.txt", "errno 13", "it leads out of the root"},
                        Case{"sub/../../secret.txt", "errno 13", "it leads out of the root"},
                        Case{folder.secret().string(), "errno 13", "an absolute path"},
                        Case{"outside", "errno 13", "it leads out of the root"},       // an absolute link
                        Case{"sub/up", "errno 13", "it leads out of the root"},        // a relative link up
                        Case{"parent/secret.txt", "errno 13", "it leads out of the root"}}) {  // a folder link
    const SimRun r = probe("cat:" + c.name + " exit:0", {"--semihosting-root", folder.root().string()});
    EXPECT_EQ(r.exitCode, 0) << c.name << "\n" << r.err;
    EXPECT_THAT(r.out, HasSubstr("cat " + c.name + ": " + c.result + "\n")) << c.name;
    EXPECT_THAT(r.out, Not(HasSubstr(": secret"))) << c.name;
    if (c.refusal != nullptr)
      EXPECT_THAT(r.err, HasSubstr("vandrel-sim: semihosting: open of '" + c.name + "' refused: " + c.refusal))
          << c.name;
    else
      EXPECT_THAT(r.err, Not(HasSubstr("refused"))) << c.name;
  }
}

TEST(Semihosting, WithoutARootNoFileOpensAndNothingIsCreatedOutside) {
  RootFolder folder;
  const SimRun none = probe("cat:a.txt exit:0");
  EXPECT_THAT(none.out, HasSubstr("cat a.txt: errno 13\n"));
  EXPECT_THAT(none.err, HasSubstr("open of 'a.txt' refused: no --semihosting-root given"));

  // Writing: a new file lands in the root; through a link out, nothing is written.
  const SimRun put = probe("put:new.txt=hello put:sub/up=overwritten cat:new.txt exit:0",
                           {"--semihosting-root", folder.root().string()});
  EXPECT_THAT(put.out, HasSubstr("put: 0 left\nput: errno 13\ncat new.txt: hello\n"));
  EXPECT_EQ(readFile(folder.root() / "new.txt"), "hello");
  EXPECT_EQ(readFile(folder.secret()), "secret\n");

  const SimRun notAFolder = probe("exit:0", {"--semihosting-root", (folder.root() / "a.txt").string()});
  EXPECT_EQ(notAFolder.exitCode, 2);
  EXPECT_THAT(notAFolder.err, HasSubstr("--semihosting-root"));
}

TEST(Semihosting, TheConsoleIsStandardInputAndOutput) {
  const auto in = std::filesystem::temp_directory_path() / ("vandrel-semihosting-in-" + std::to_string(::getpid()));
  std::ofstream(in) << "typed text";
  const SimRun r = probe("tty chars readtty exit:0", {}, in.string());
  std::filesystem::remove(in);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // A character at a time both ways (SYS_WRITEC, SYS_READC), then the rest.
  EXPECT_THAT(r.out, HasSubstr("through :tt\nistty 1\nok\nreadc t\ntyped: yped text\n"));
}

TEST(Semihosting, TimeIsSimulatedTime) {
  // 0.3 s of busy wait, fast-forwarded in microseconds of host time.
  const SimRun r = probe("time heap exit:0");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("waited us 300000 clock cs 30\n"));
  EXPECT_THAT(r.out, HasSubstr("stack base ok\nheap base ok\n"));
}

TEST(Semihosting, SeekIsErrorAndTimeInSeconds) {
  RootFolder folder;
  const SimRun r = probe("seek:a.txt:5 seek::tt:0 iserror seconds exit:0", {"--semihosting-root", folder.root().string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("seek a.txt: one\n"));      // "line one\n" from its sixth byte
  EXPECT_THAT(r.out, HasSubstr("seek :tt: errno 29\n"));   // the console does not seek (ESPIPE)
  EXPECT_THAT(r.out, HasSubstr("iserror 0 1\n"));
  EXPECT_THAT(r.out, HasSubstr("time s 1\n"));             // simulated seconds since the start
}

TEST(Semihosting, AnOperationNotOfferedFailsAndIsNamedOnce) {
  const SimRun r = probe("remove:a remove:b exit:0");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("remove: -1\nremove: -1\n"));
  const std::string line = "operation SYS_REMOVE is not supported";
  EXPECT_EQ(r.err.find(line), r.err.rfind(line)) << r.err;
}

}  // namespace
}  // namespace vandrel::sim::testing
