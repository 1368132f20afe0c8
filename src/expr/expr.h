// Integer expression evaluator behind the arithmetic form $(=:...).
#pragma once

#include <cstdint>
#include <string_view>

#include "base/run_meter.h"

namespace quenfold {

// Deepest nesting of parentheses the evaluator accepts; beyond it the run ends
// with "expr: Expression nested too deeply".
constexpr int kMaxExprNesting = 1000;

// Evaluates `text` with signed 32-bit arithmetic and returns the result
// sign-extended. Every error ends the run through die_prefixed("expr: ", ...).
// The copy a long text needs, and the room of a deeply nested one, are
// charged to `meter` when it is given.
int64_t eval_expr(std::string_view text, RunMeter* meter = nullptr);

}  // namespace quenfold
