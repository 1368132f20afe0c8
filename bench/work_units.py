#!/usr/bin/env python3
"""The time a unit of work takes, at the most: each script below spends a
work budget in a different way (references that write nothing, long values,
arguments, expressions, sequences, loops read again, comments, @SHOW, a line
of NUL bytes, includes, ...), and runs under that budget alone. The time of
the run over the units it counted is what one unit cost there; the largest
is the guarantee quenfold(3) gives for max_work on this machine.

  bench/work_units.py [--budget UNITS] [--runs N]

It builds limit_run_bench in build-bench (BENCH_BUILD), which runs one script
under the limits of its command line."""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def doubling(name, first, levels, glue=""):
    s = f"@DEFINE {name}0 {first}\n"
    for i in range(1, levels + 1):
        below = f"$({name}{i - 1})"
        s += f"@DEFINE {name}{i} " + glue.join([below] * 4) + "\n"
    return s


def looped(body):
    return "@FOR i $(%:1-2049)\n@FOR j $(%:1-2049)\n@FOR k $(%:1-2049)\n" + body + "@END\n@END\n@END\n"


def choices():
    s = "@DEFINE l0 x\n"
    for i in range(1, 40):
        s += f"@DEFINE l{i} $(?:$(l{i - 1})$(l{i - 1})::)\n"
    return s + "done[$(l39)]\n"


SCRIPTS = {
    "choices that write nothing": choices(),
    "short references": "@DEFINE a x\n" + looped("$a$a$a$a$a$a$a$a$a$a$a$a$a$a$a$a\n"),
    "calls with parameters": "@DEFINE f <$(0)|$(1)>\n" + looped("$(f:a,b)$(f:c,d)$(f:e,f)\n"),
    "values of references": doubling("v", "$(?:::)", 3) + looped("$(v3)\n"),
    "long values": doubling("d", "x" * 64, 6) + looped("$(d6)\n"),
    "values grown by @EXTEND": "@DEFINE x\n" + looped("@EXTEND x $(=:$i + $j)\n"),
    "arguments cut": "@DEFINE f $(0)\n" + doubling("c", "," * 16, 6) + "@DEFINE big $(f:$(c6))\n" + looped("$(big)\n"),
    "expressions": doubling("t", "1 + 1 + 1 + 1 + ", 5) + looped("$(=:$(t5) 1)\n"),
    "nested parentheses": looped("$(=:" + "(" * 900 + "1" + ")" * 900 + ")\n"),
    "sequences": looped("$(@:$(%:1-2049))\n"),
    "plain lines": looped("p" * 1000 + "\n"),
    "short lines": looped("x\n"),
    "a long comment read again": looped("# " + "c" * 100000 + "\n"),
    "blocks skipped": "@DEFINE a 1\n" + looped("@IFNDEF a\nskipped " + "s" * 200 + "\n@ENDIF\n"),
    "@SHOW": doubling("s", "x" * 1000, 1) + looped("@SHOW\n"),
    "@FOR with many values": doubling("w", "a b c d", 6, " ") + looped("@FOR v $(w6)\n@END\n"),
    "@UNDEF and @DEFINE": looped("@DEFINE u $i\n@UNDEF u\n"),
    "@INCLUDE of a small file": looped("@INCLUDE ./small.qf\n"),
    "nesting to the depth": "@DEFINE x x\n" + looped("$(" * 999 + "x" + ")" * 999 + "\n"),
    "a value nesting to the depth": "@DEFINE x x\n" + doubling("r", "x", 0) + "@DEFINE n " + "$(" * 999 + "r0" + ")" * 999 + "\n" + looped("$(n)\n"),
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--budget", type=int, default=20_000_000)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    build = os.environ.get("BENCH_BUILD", os.path.join(ROOT, "build-bench"))
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DQUENFOLD_BENCH=ON",
                    "-DQUENFOLD_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j2", "--target", "limit_run_bench"], check=True,
                   stdout=subprocess.DEVNULL)
    program = os.path.join(build, "bench", "limit_run_bench")
    worst = 0.0
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "small.qf"), "w") as f:
            f.write("@DEFAULT s 1\n")
        print(f"{'script':32} {'units':>12} {'ms':>8} {'ns/unit':>8}  ended with")
        for name, script in SCRIPTS.items():
            with open(os.path.join(work, "script.qf"), "w") as f:
                f.write(script)
            best = None
            for _ in range(args.runs):
                start = time.perf_counter()
                run = subprocess.run([program, "--work", str(args.budget), "--", "./script.qf"], cwd=work,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                elapsed = time.perf_counter() - start
                best = elapsed if best is None else min(best, elapsed)
            units = int(re.search(r"^work (\d+)", run.stderr, re.M).group(1))
            ended = re.search(r"^err .*: (.*)$", run.stderr, re.M)
            ns = best * 1e9 / max(units, 1)
            worst = max(worst, ns)
            print(f"{name:32} {units:12d} {best * 1000:8.1f} {ns:8.2f}  {ended.group(1) if ended else 'the end'}")
    print(f"worst: {worst:.2f} ns a unit (a run's time, its start included, over the units it counted)")


if __name__ == "__main__":
    sys.exit(main())
