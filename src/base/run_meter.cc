#include "base/run_meter.h"

#include <ctime>

namespace quenfold {

int64_t RunMeter::now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t RunMeter::time_left() const {
  if (deadline_ == 0) return -1;
  int64_t left = deadline_ - now_ns();
  if (left <= 0) throw LimitReached(LimitReached::kTime);
  return left;
}

void RunMeter::look() {
  if (line_limit_ != 0 && lines_ > line_limit_) throw LimitReached(LimitReached::kLines);
  if (work_limit_ != 0 && work() > work_limit_) throw LimitReached(LimitReached::kWork);
  if (deadline_ != 0) time_left();
  plan();
}

void RunMeter::plan() {
  // Lines and the other units share what the work limit leaves: each count
  // may take half of it before the next look, which then shares again.
  uint64_t next = UINT64_MAX;
  uint64_t next_line = line_limit_ != 0 ? line_limit_ : UINT64_MAX;
  if (work_limit_ != 0) {
    uint64_t left = work_limit_ - work();  // work() <= work_limit_ after a look
    uint64_t half = left / 2 + 1;
    next = work_ + half;
    if (lines_ + half / kLineWork < next_line) next_line = lines_ + half / kLineWork;
  }
  if (deadline_ != 0) {
    if (work_ + kClockStride < next) next = work_ + kClockStride;
    if (lines_ + kClockStride / kLineWork < next_line) next_line = lines_ + kClockStride / kLineWork;
  }
  next_look_ = next;
  next_line_look_ = next_line;
  planned_ = next == UINT64_MAX ? UINT64_MAX : next - work_;
}

}  // namespace quenfold
