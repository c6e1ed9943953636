#pragma once
// Uniform random doubles in [0, 1). Components that draw take one of these so that tests
// can seed or script the draws; production seeds from the system.

#include <cstdint>
#include <memory>
#include <random>

namespace lumirel {

class UniformRandom {
 public:
  virtual ~UniformRandom() = default;
  // The next draw in [0, 1). Not thread-safe: each thread keeps its own generator.
  virtual double next_unit() = 0;
};

// A 64-bit Mersenne Twister; a draw is its upper 53 bits times 2^-53.
class SeededUniformRandom : public UniformRandom {
 public:
  explicit SeededUniformRandom(std::uint64_t seed) : engine_(seed) {}
  double next_unit() override;

 private:
  std::mt19937_64 engine_;
};

// A generator seeded from the system's entropy source.
std::unique_ptr<UniformRandom> system_seeded_random();

}  // namespace lumirel
