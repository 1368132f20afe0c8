// RunMeter: what one run may spend, and what it has spent: memory held, units
// of work done and wall-clock time. The parts that hold or do what a script
// asks for (text buffers, readers, the writer, the macro table) charge it as
// they grow and work; passing a limit throws LimitReached, which the run
// turns into its error line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>

namespace quenfold {

// Thrown when a run passes one of its limits.
class LimitReached : public std::exception {
 public:
  enum Kind { kMemory, kWork, kTime, kLines };
  explicit LimitReached(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  const char* what() const noexcept override { return "limit reached"; }

 private:
  Kind kind_;
};

class RunMeter {
 public:
  // Limits: 0 for none.
  void set_memory_limit(size_t bytes) { memory_limit_ = bytes; }
  void set_line_limit(uint64_t lines) {
    line_limit_ = lines;
    plan();
  }
  void set_work_limit(uint64_t units) {
    work_limit_ = units;
    plan();
  }
  // The deadline as a time of the steady clock in nanoseconds (now_ns()).
  void set_deadline(int64_t ns) {
    deadline_ = ns;
    plan();
  }

  // Memory: bytes about to be held, and bytes let go. A charge that would
  // pass the limit throws before anything is held.
  void charge(size_t bytes) {
    if (memory_limit_ != 0 && bytes > memory_limit_ - memory_) throw LimitReached(LimitReached::kMemory);
    memory_ += bytes;
    if (memory_ > peak_) peak_ = memory_;
  }
  void release(size_t bytes) { memory_ -= bytes < memory_ ? bytes : memory_; }
  size_t memory() const { return memory_; }
  size_t peak_memory() const { return peak_; }

  // Work: `units` more. The limits are looked at once the count passes
  // `next_look_`, which is never far off while a deadline is set.
  void count(uint64_t units) {
    work_ += units;
    if (work_ > next_look_) look();
  }
  // A logical line read: kLineWork units of work, and one more line for the
  // line limit. Lines have a count and a look of their own, so that a line
  // costs one addition and one comparison.
  void line() {
    if (++lines_ > next_line_look_) look();
  }
  uint64_t lines() const { return lines_; }
  // The same without a look at the limits, for where nothing may be thrown:
  // the next count looks.
  void add(uint64_t units) { work_ += units; }
  // Units of work counted: lines and the rest.
  uint64_t work() const { return work_ + lines_ * kLineWork; }
  // Units that may still be counted before count() looks at the limits.
  uint64_t allowance() const { return work_ < next_look_ ? next_look_ - work_ : 0; }
  // The allowance as the last look left it: what an expansion may write
  // before it looks again (the counts since then look on their own).
  uint64_t planned_allowance() const { return planned_; }
  // Whether work is limited or timed at all.
  bool counting() const { return work_limit_ != 0 || deadline_ != 0; }
  // The nanoseconds left before the deadline (at least 1), or -1 for none;
  // throws when it has passed.
  int64_t time_left() const;

  // Lifts the limits on work and time: for writing out what the run wrote,
  // once every line has been read.
  void stop_counting() {
    work_limit_ = 0;
    line_limit_ = 0;
    deadline_ = 0;
    next_look_ = UINT64_MAX;
    next_line_look_ = UINT64_MAX;
    planned_ = UINT64_MAX;
  }
  // Lifts every limit: for what the run does once it has ended (writing out
  // what it wrote before its error, and the error).
  void disarm() {
    memory_limit_ = 0;
    work_limit_ = 0;
    line_limit_ = 0;
    deadline_ = 0;
    next_look_ = UINT64_MAX;
    next_line_look_ = UINT64_MAX;
    planned_ = UINT64_MAX;
  }

  // The steady clock in nanoseconds.
  static int64_t now_ns();

  // Units of work between two looks at the clock: few enough that they take
  // well under a millisecond however they are spent.
  static constexpr uint64_t kClockStride = 16384;
  // The units a logical line counts for, whatever its length (its bytes are
  // counted as they are read), and an input opened: what they cost beside
  // a unit of text.
  static constexpr uint64_t kLineWork = 32;
  static constexpr uint64_t kInputWork = 4096;

 private:
  void look();
  void plan();

  size_t memory_limit_ = 0;
  size_t memory_ = 0;
  size_t peak_ = 0;
  uint64_t work_limit_ = 0;
  uint64_t work_ = 0;  // units other than lines
  uint64_t next_look_ = UINT64_MAX;
  uint64_t planned_ = UINT64_MAX;
  uint64_t line_limit_ = 0;
  uint64_t lines_ = 0;
  uint64_t next_line_look_ = UINT64_MAX;
  int64_t deadline_ = 0;
};

}  // namespace quenfold
