// SPDX-License-Identifier: MIT
// The kernels by name, and a switch among them, for the tests, fuzzers and
// benchmarks only: besides registry.cpp, which defines them, nothing in the
// program includes this, and it always runs the kernel chosen at start-up.
#pragma once

#include <string_view>
#include <vector>

namespace zuntconv::kernels {

// A row of the registry (text/kernels/registry.cpp).
struct KernelRow;
using Kernel = const KernelRow*;

std::string_view name(Kernel kernel);

// The kernels this processor can run, fastest first (portable always last).
std::vector<Kernel> availableKernels();

// The one chosen at start-up for this processor.
Kernel chosenKernel();

// Makes convertRecords use the named kernel (false if this processor cannot
// run it, or no such name).
bool forceKernel(std::string_view kernelName);
void forceKernel(Kernel kernel);

}  // namespace zuntconv::kernels
