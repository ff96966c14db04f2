#pragma once
// Relaxed atomic access to a plain double that one thread writes while others read it: a
// reader sees a whole value of some moment, never a torn one. std::atomic_ref where the
// standard library has it; the compiler's atomic built-ins (the same operation) where it
// does not. In WebAssembly every atomic access is sequentially consistent, a fence at each
// store of a step's fields; there the one host thread reads the fields only between steps
// (no reader runs beside a step), so plain accesses are race-free and cost what they cost.

#include <atomic>

namespace Hydrova::LB {

inline double relaxedLoad(const double& value) {
#if defined(__EMSCRIPTEN__)
  return value;
#elif defined(__cpp_lib_atomic_ref)
  return std::atomic_ref<double>(const_cast<double&>(value)).load(std::memory_order_relaxed);
#else
  double out;
  __atomic_load(&value, &out, __ATOMIC_RELAXED);
  return out;
#endif
}

inline void relaxedStore(double& target, double value) {
#if defined(__EMSCRIPTEN__)
  target = value;
#elif defined(__cpp_lib_atomic_ref)
  std::atomic_ref<double>(target).store(value, std::memory_order_relaxed);
#else
  __atomic_store(&target, &value, __ATOMIC_RELAXED);
#endif
}

}  // namespace Hydrova::LB
