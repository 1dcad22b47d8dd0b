#include "sim/waves/vcd_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/sim_pwm/pwm_bench.h"

namespace vandrel::sim {
namespace {

namespace fs = std::filesystem;

// A fresh folder for one test's files, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vandrel-vcd-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() { fs::remove_all(path_); }
  fs::path operator/(const char* name) const { return path_ / name; }

 private:
  fs::path path_;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(VcdWriter, HeaderInitialLevelsChangesAndFinalTimestamp) {
  TempDir dir;
  Signal pf2("x"), u0tx("y", true);
  {
    VcdWriter vcd(dir / "small.vcd", {{"pf2", &pf2}, {"u0tx", &u0tx}});
    pf2.set(1'500, true);    // 1.5 ns: written at #1
    u0tx.set(1'999, false);  // the same nanosecond: no second timestamp
    pf2.set(2 * kMicrosecond, false);
    vcd.finish(5 * kMicrosecond);
    pf2.set(6 * kMicrosecond, true);  // after finish: not written
  }
  EXPECT_EQ(slurp(dir / "small.vcd"),
            "$version vandrel board simulator $end\n"
            "$timescale 1 ns $end\n"
            "$scope module board $end\n"
            "$var wire 1 ! pf2 $end\n"
            "$var wire 1 \" u0tx $end\n"
            "$upscope $end\n"
            "$enddefinitions $end\n"
            "#0\n"
            "$dumpvars\n"
            "0!\n"
            "1\"\n"
            "$end\n"
            "#1\n"
            "1!\n"
            "0\"\n"
            "#2000\n"
            "0!\n"
            "#5000\n");
}

TEST(VcdWriter, TimestampsOfEveryLengthOneByOneAndInABatch) {
  // Nanoseconds around the places where the leading digits change, up to
  // the 600 s of a long run and past; the same text whether the changes come
  // one by one or as a batch of two signals, one of them under two names.
  const std::vector<SimTime> ns{7,           99'999'999,    100'000'000,     100'000'001,    109'999'999,
                                199'999'999, 200'000'000,   1'000'000'000,   1'099'999'990,  5'000'000'000,
                                99'999'999'999, 100'000'000'000, 600'000'000'000, 18'446'744'073'000};
  TempDir dir;
  std::string expected;
  for (bool batch : {false, true}) {
    Signal a("a"), b("b");
    {
      VcdWriter vcd(dir / (batch ? "batch.vcd" : "single.vcd"), {{"a", &a}, {"b", &b}, {"b2", &b}});
      std::vector<Signal::Change> changes;
      std::array<bool, 2> level{};
      for (std::size_t i = 0; i < ns.size(); ++i) {
        const unsigned line = i % 3 == 2 ? 1 : 0;
        level[line] = !level[line];
        changes.push_back({ns[i] * kNanosecond + 999, line, level[line]});
        if (!batch) (line == 0 ? a : b).set(changes.back().when, level[line]);
      }
      if (batch) {
        Signal::Batch all{.changes = changes.data(), .count = changes.size(), .lines = {&a, &b}, .lineCount = 2};
        ASSERT_TRUE(Signal::deliverable(all));
        Signal::deliver(all);
      }
    }
    const std::string text = slurp(dir / (batch ? "batch.vcd" : "single.vcd"));
    if (!batch) {
      for (std::size_t i = 0; i < ns.size(); ++i) EXPECT_NE(text.find("#" + std::to_string(ns[i]) + "\n"), std::string::npos) << ns[i];
      expected = text;
    } else {
      EXPECT_EQ(text, expected);
    }
  }
}

TEST(VcdWriter, EndsAfterTheLastChangeWhenFinishedEarlyOrDestroyed) {
  TempDir dir;
  Signal s("s");
  {
    VcdWriter vcd(dir / "a.vcd", {{"s", &s}});
    s.set(3 * kNanosecond, true);
    vcd.finish(kNanosecond);  // before the last change: one nanosecond after it
  }
  {
    VcdWriter vcd(dir / "b.vcd", {{"s", &s}});
    s.set(7 * kNanosecond, false);
  }  // no finish(): the destructor ends the file
  EXPECT_TRUE(slurp(dir / "a.vcd").ends_with("#3\n1!\n#4\n"));
  EXPECT_TRUE(slurp(dir / "b.vcd").ends_with("#7\n0!\n#8\n"));
}

TEST(VcdWriter, RejectsBadNamesAndUnwritableFiles) {
  TempDir dir;
  Signal s("s");
  EXPECT_THROW(VcdWriter(dir / "d.vcd", {{"pf2", &s}, {"pf2", &s}}), std::invalid_argument);
  EXPECT_THROW(VcdWriter(dir / "w.vcd", {{"p f2", &s}}), std::invalid_argument);
  EXPECT_THROW(VcdWriter(dir / "no-such-folder" / "x.vcd", {{"pf2", &s}}), std::runtime_error);
}

TEST(VcdWriter, AFullDeviceIsReportedAtALaterChangeOrAtFinish) {
  // Changes are written in large pieces: the error shows when one is written
  // out, or at the latest when the file is finished.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  Signal s("s");
  VcdWriter vcd("/dev/full", {{"s", &s}});
  const auto writeAll = [&] {
    for (SimTime t = 1; t <= 100'000; ++t) s.set(t * kNanosecond, (t & 1) != 0);
    vcd.finish(200 * kMicrosecond);
  };
  EXPECT_THROW(writeAll(), std::runtime_error);
  s.set(300 * kMicrosecond, true);  // a closed writer ignores later changes
}

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::stringstream dirs(path);
  for (std::string d; std::getline(dirs, d, ':');) {
    std::error_code ec;
    if (!d.empty() && fs::exists(fs::path(d) / program, ec)) return true;
  }
  return false;
}

std::string run(const std::string& command) {
  std::string out;
  std::FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return out;
  std::array<char, 4096> buf{};
  while (std::fgets(buf.data(), buf.size(), p) != nullptr) out += buf.data();
  pclose(p);
  return out;
}

// sigrok's own VCD reader and PWM decoder, which no one here wrote, must read
// our file and see the application's waveform on pf2.
TEST(VcdWriter, SigrokDecodesTheApplicationsDutyAndPeriod) {
  if (!onPath("sigrok-cli"))
    GTEST_SKIP() << "sigrok-cli is not on PATH (Debian package sigrok-cli)";
  TempDir dir;
  const fs::path file = dir / "pwm.vcd";
  {
    PwmBench bench;
    VcdWriter vcd(file, {{"pf2", &bench.pwm.output(2)}, {"pf3", &bench.pwm.output(3)}});
    bench.applicationSetting(kMicrosecond);
    bench.advanceBy(cyclesToTime(12 * 64'000, PwmBench::kAppPwmHz));
    vcd.finish(bench.scheduler.now());
  }
  struct Decoded {
    std::vector<double> duties;  // percent
    std::vector<long long> periodsNs;
  };
  // Annotations come as "<first>-<last sample> pwm-1: 24.749992%" and
  // "<first>-<last sample> pwm-1: 1.1 ms"; the sample rate that sigrok takes
  // from our 1 ns timescale is 1 GHz, so sample spans are nanoseconds.
  auto decode = [&](const char* pin) {
    const std::string out = run("sigrok-cli -I vcd -i '" + file.string() + "' -P pwm:data=" + pin +
                                " -A pwm=duty-cycle:period --protocol-decoder-samplenum");
    EXPECT_EQ(out.find("arn"), std::string::npos) << out;  // no warning of any kind
    const std::regex duty(R"((\d+)-(\d+) pwm-1: ([0-9.]+)%)");
    const std::regex period(R"((\d+)-(\d+) pwm-1: ([0-9.]+) ms)");
    Decoded d;
    for (std::sregex_iterator it(out.begin(), out.end(), duty), end; it != end; ++it) {
      d.duties.push_back(std::stod((*it)[3]));
    }
    for (std::sregex_iterator it(out.begin(), out.end(), period), end; it != end; ++it) {
      d.periodsNs.push_back(std::stoll((*it)[2]) - std::stoll((*it)[1]));
      EXPECT_NEAR(std::stod((*it)[3]), 1.07, 0.05);  // printed with two digits
    }
    return d;
  };

  const Decoded pf2 = decode("pf2");
  ASSERT_GE(pf2.duties.size(), 10u) << "one per whole period";
  ASSERT_GE(pf2.periodsNs.size(), 10u);
  for (double d : pf2.duties) EXPECT_NEAR(d, 24.75, 0.001);  // 15,840 / 64,000 clocks
  // 64,000 clocks at 60 MHz = 1,066,666.7 ns; edges land on whole ns.
  for (long long p : pf2.periodsNs) EXPECT_NEAR(p, 1'066'667, 1);
  const Decoded pf3 = decode("pf3");
  ASSERT_GE(pf3.duties.size(), 10u);
  // PF3 rises when the generator starts (A has been low since reset), so its
  // first period is a partial one.
  for (std::size_t i = 1; i < pf3.duties.size(); ++i) {
    EXPECT_NEAR(pf3.duties[i], 74.75, 0.001);  // 47,840 / 64,000 clocks
  }
}

}  // namespace
}  // namespace vandrel::sim
