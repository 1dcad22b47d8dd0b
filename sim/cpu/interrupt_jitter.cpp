#include "sim/cpu/interrupt_jitter.h"

namespace vandrel::sim {
namespace {

// splitmix64: a small, fast generator with a full period; the same seed gives
// the same sequence on every host.
std::uint64_t nextRandom(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

}  // namespace

void InterruptJitter::configure(IrqJitter jitter) {
  settings_ = jitter;
  rng_ = jitter.seed;
  for_ = 0;
}

bool InterruptJitter::arrived(unsigned exception, std::uint64_t now) {
  if (!on()) return true;
  if (exception != for_) {
    for_ = exception;
    arrival_ = now + nextRandom(rng_) % (std::uint64_t{settings_.maxCycles} + 1);
  }
  return now >= arrival_;
}

void InterruptJitter::state(StateIo& io) {
  io.field("jitter.seed", settings_.seed);
  io.field("jitter.maxCycles", settings_.maxCycles);
  io.field("rng", rng_);
  io.field("jitterFor", for_);
  io.field("jitterArrival", arrival_);
}

}  // namespace vandrel::sim
