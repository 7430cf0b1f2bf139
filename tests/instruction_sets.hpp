// Test support: the stages run with the kernels of a chosen instruction
// set, through the core's one switch (clustering/instruction_set.hpp).
#pragma once

#include <vector>

#include "clustering/instruction_set.hpp"

namespace testing_support {

using orvane::InstructionSet;

// The kernels of `set` for every stage started while this lives: the
// portable ones forced, or (AVX2) the processor's widest, which callers
// check with orvane::processorRuns. The switch is put back as it was.
class KernelsOf {
 public:
  explicit KernelsOf(InstructionSet set) : before_(orvane::portableKernelsForced()) {
    orvane::forcePortableKernels(set == InstructionSet::portable);
  }
  ~KernelsOf() { orvane::forcePortableKernels(before_); }
  KernelsOf(const KernelsOf&) = delete;
  KernelsOf& operator=(const KernelsOf&) = delete;

 private:
  bool before_;
};

// The instruction sets whose kernels this processor runs, portable first.
inline std::vector<InstructionSet> runnableInstructionSets() {
  std::vector<InstructionSet> sets = {InstructionSet::portable};
  if (orvane::processorRuns(InstructionSet::avx2)) sets.push_back(InstructionSet::avx2);
  return sets;
}

inline const char* nameOf(InstructionSet set) {
  return set == InstructionSet::avx2 ? "AVX2" : "portable";
}

}  // namespace testing_support
