// Letting a caller (R, Python) stop a long run: the stages ask a function
// of the caller's now and then, and unwind when it says so.
#pragma once

#include <cstdint>
#include <exception>

namespace orvane {

// Asked between the stages of a run and now and then within the long ones
// (every few milliseconds of work); when `requested` returns true the run
// ends by throwing Interrupted, having freed what it allocated.
struct InterruptCheck {
  bool (*requested)(void* context) = nullptr;
  void* context = nullptr;
};

struct Interrupted : std::exception {
  const char* what() const noexcept override { return "interrupted"; }
};

// Asks an InterruptCheck once per kInterval units of work, a unit being
// about what one label, id or pair costs to handle.
class InterruptPoll {
 public:
  static constexpr std::int64_t kInterval = std::int64_t{1} << 24;

  explicit InterruptPoll(const InterruptCheck& check) : check_(check) {}

  // `work` more units done: asks when due.
  void operator()(std::uint64_t work) {
    if (check_.requested == nullptr) return;
    due_ -= static_cast<std::int64_t>(work < kInterval ? work : kInterval);
    if (due_ <= 0) now();
  }
  // Asks at once (between stages).
  void now() {
    due_ = kInterval;
    if (check_.requested != nullptr && check_.requested(check_.context)) throw Interrupted();
  }

 private:
  InterruptCheck check_;
  std::int64_t due_ = kInterval;
};

}  // namespace orvane
