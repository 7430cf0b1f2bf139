// The one choice of the instruction set the core's kernels run in.
//
// The default build runs on any x86-64. Kernels for an instruction set
// beyond that baseline are compiled for it with target attributes, each in a
// file of its own (NAME_avx2.cpp), and are taken only where the processor
// was found to run it. Every kernel gives the bytes the portable one gives;
// only the speed differs.
//
// On other processors (aarch64) those files compile to nothing: the probe
// finds no AVX2, every stage takes the portable kernels, and the calls of the
// AVX2 ones are compiled out where they are made (`if constexpr
// (kAvx2KernelsBuilt)`), so that nothing refers to them.
//
// Each stage asks kernelInstructionSet() once, when it starts (a read of the
// candidates, a relabeller, a counting, a summing), and keeps the answer to
// the end, so that one stage never mixes kernels.
#pragma once

// Declares a kernel compiled for AVX2; nothing where the build has none.
#if defined(__x86_64__)
#define ORVANE_TARGET_AVX2 [[gnu::target("avx2")]]
#else
#define ORVANE_TARGET_AVX2
#endif

namespace orvane {

// Whether this build holds the AVX2 kernels (NAME_avx2.cpp): x86-64 builds.
#if defined(__x86_64__)
inline constexpr bool kAvx2KernelsBuilt = true;
#else
inline constexpr bool kAvx2KernelsBuilt = false;
#endif

enum class InstructionSet {
  portable,  // what every processor runs: on x86-64 SSE2 included
  avx2,      // AVX2, with POPCNT
};

// Whether this processor runs the kernels of `set`. The processor is probed
// once, on the first call.
bool processorRuns(InstructionSet set);

// The instruction set of the kernels a stage started now takes: the widest
// the processor runs, or portable where the portable kernels are forced.
InstructionSet kernelInstructionSet();

// Forces the portable kernels on every stage started from now on (true), or
// gives the choice back to the processor (false). For the tests, which
// compare the kernels, and for the bindings, whose tests do the same. Stages
// already started keep their kernels.
void forcePortableKernels(bool forced);

// Whether the portable kernels are forced now.
bool portableKernelsForced();

}  // namespace orvane
