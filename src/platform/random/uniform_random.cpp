/*
 * Implements the seeded generator's draw and builds a generator whose seed comes from the system's
 * entropy source.
 */
#include "platform/random/uniform_random.h"

namespace lumirel {

double SeededUniformRandom::next_unit() {
  return static_cast<double>(engine_() >> 11) * 0x1.0p-53;
}

std::unique_ptr<UniformRandom> system_seeded_random() {
  std::random_device device;
  // The seed comes from two draws: the first is shifted 32 bits up and the second is XORed in
  // below it.
  std::uint64_t seed = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  return std::make_unique<SeededUniformRandom>(seed);
}

}  // namespace lumirel
