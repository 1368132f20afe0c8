#!/usr/bin/python3
"""quenfold-check over the project's own scripts: it must warn about nothing
that works as its writer meant, and about every script written to show a trap.

    check-project.py CHECKER CASES_JSON_PROGRAM SOURCE_DIR

Checked: the scripts of examples/, all in one run; the scripts of each
example of README.md, CONTRIBUTING.md, the guides doc/*.md and the manual
pages quenfold(1) and quenfold(3) (extracted as tests/docs/extract.awk does), one run an example; and every
end-to-end case that runs to status 0 (tests/e2e, printed by
CASES_JSON_PROGRAM), in one run with the case's options, environment and
standard input, its operands (or standard input) and all of its files. A run
follows includes and checks each file once, so a file that another includes
is checked with what that one defines. The documentation's scripts may only
show a trap on a line that carries "# quenfold-check: ignore NAME" above it,
or in the examples listed below, which show one to teach a rule; the
end-to-end cases written to show one are listed below with the warnings they
must give.
"""
import glob
import json
import os
import subprocess
import sys
import tempfile

# End-to-end cases that show a trap on purpose, and the warnings they give.
SHOW_A_TRAP = {
    "comment_inside_quotes_still_a_comment": ["comment-in-text"],
    "continuation_ends_comment": ["comment-in-text"],
    "positional_in_ordinary_line_is_empty": ["bare-parameter", "bare-parameter"],
    "comma_from_expansion_separates": ["separator-in-value"],
    "unknown_directive_ignored_when_skipping": ["unknown-directive-skipped"],
    "undef_removes_oldest_entry": ["loop-shadows"],
    "loop_variable_defined_before": ["loop-shadows"],
    "loop_nested_same_name": ["loop-shadows"],
    "double_backslash_then_dollar": ["unknown-escape"],
    "double_backslash_n": ["unknown-escape"],
    "backslash_t_written_as_is": ["unknown-escape"],
    "backslash_before_trailing_blank": ["unknown-escape"],
    "escapes_in_values_reach_the_output": ["unknown-escape"],
    "single_quotes_protect": ["quoted-reference"],
    "double_quotes_protect": ["quoted-reference"],
    "apostrophe_inside_double_quotes": ["quoted-reference"],
    "unclosed_quote_protects_rest": ["quoted-reference"],
    "quotes_in_macro_value": ["quoted-reference"],
}

# Examples of the documentation that show a trap to teach its rule, and the
# warnings they give.
DOCS_SHOW_A_TRAP = {
    ("README.md", "tour-quotes"): ["quoted-reference"],
    ("README.md", "tour-errors"): ["undefined-macro"],
    # "Debugging a script" traces the comma that a value brings into a call.
    ("doc/debugging.md", "debug-comma"): ["separator-in-value"],
    # The cheat sheet's rows are named after their table and number: quotes,
    # and macros that the row's command line gives (-D, the variable quenfold).
    ("README.md", "cheat-line-6"): ["quoted-reference", "quoted-reference"],
    ("README.md", "cheat-option-1"): ["undefined-macro"],
    ("README.md", "cheat-option-6"): ["undefined-macro"],
    ("man/quenfold.1", "escapes"): ["unknown-escape"],
    ("man/quenfold.1", "quotes"): ["quoted-reference", "quoted-reference"],
    # Its X comes from the environment variable quenfold, set in the session only.
    ("man/quenfold.1", "environment"): ["undefined-macro"],
}

failures = []
checked = 0


def bytes_of(text):
    """The JSON strings of cases_json hold one byte a character."""
    return text.encode("latin-1")


def run_checker(checker, args, cwd, stdin=b"", env=None):
    """The warnings' lines."""
    r = subprocess.run([checker] + args, cwd=cwd, input=stdin, capture_output=True, timeout=60, env=env)
    lines = r.stdout.decode("latin-1").splitlines()
    if r.returncode not in (0, 1) and b"host:port" not in r.stderr:
        failures.append("%s in %s: status %d: %s" % (" ".join(args), cwd, r.returncode, r.stderr.decode("latin-1")))
    return lines


def name_of(warning):
    return warning[warning.rindex("[") + 1:-1]


def check_files(checker, root, label, want=()):
    """The scripts under root, checked in one run, must give the warnings
    named in want and no other."""
    global checked
    scripts = []
    for folder, _, files in os.walk(root):
        for name in sorted(files):
            path = os.path.join(folder, name)
            if name == "transcript" or name.endswith((".c", ".expected", ".md", ".txt", ".py", ".js", ".mjs", ".ts")) or name == "CMakeLists.txt" \
                    or name in ("Makefile", "build.ninja"):
                continue
            checked += 1
            scripts.append("./" + os.path.relpath(path, root))
    if not scripts:
        return
    found = run_checker(checker, sorted(scripts), root)
    if sorted(name_of(w) for w in found) != sorted(want):
        for warning in found:
            failures.append("%s: %s" % (label, warning))
        if want:
            failures.append("%s: expected the warnings %s" % (label, sorted(want)))


def check_docs(checker, source, work):
    here = os.path.join(source, "tests", "docs", "extract.awk")
    # (The examples of quenfold-check.1 are written to show warnings, which
    # its docs test compares with what the page shows.)
    guides = sorted(os.path.relpath(p, source) for p in glob.glob(os.path.join(source, "doc", "*.md")))
    for doc, fmt in [("README.md", "md"), ("CONTRIBUTING.md", "md"), ("man/quenfold.1", "roff"),
                     ("man/quenfold.3", "roff")] + [(guide, "md") for guide in guides]:
        if not os.path.exists(os.path.join(source, doc)):
            failures.append("no " + doc)
            continue
        out = os.path.join(work, doc.replace("/", "_"))
        os.makedirs(out)
        subprocess.run(["awk", "-v", "format=" + fmt, "-v", "out=" + out, "-f", here, os.path.join(source, doc)],
                       check=True)
        library = set()
        if os.path.exists(os.path.join(out, "library")):
            library = set(open(os.path.join(out, "library")).read().split())
        listed = os.path.join(out, "list")
        # (A guide may have no example.)
        names = open(listed).read().split() if os.path.exists(listed) else []
        for name in names:
            if name not in library:
                check_files(checker, os.path.join(out, name), doc + " example " + name,
                            DOCS_SHOW_A_TRAP.get((doc, name), []))
    for doc, name in DOCS_SHOW_A_TRAP:
        if not os.path.isdir(os.path.join(work, doc.replace("/", "_"), name)):
            failures.append("%s example %s, listed as showing a trap, is no example" % (doc, name))


def split_command_line(args):
    """A quenfold command line's options (as words) and its operands."""
    options, operands = [], []
    i = 0
    while i < len(args):
        word = args[i]
        if word == "--":
            operands.extend(args[i + 1:])
            break
        if word.startswith("-") and len(word) > 1:
            options.append(word)
            # -D and -i take the next word when they end the word.
            letters = word[1:]
            for at, letter in enumerate(letters):
                if letter in "Di":
                    if at == len(letters) - 1 and i + 1 < len(args):
                        i += 1
                        options.append(args[i])
                    break
        else:
            operands.append(word)
        i += 1
    return options, operands


def check_cases(checker, cases, work):
    global checked
    for case in cases:
        if case["status"] != 0:
            continue
        checked += 1
        root = tempfile.mkdtemp(dir=work)
        for directory in case["dirs"]:
            os.makedirs(os.path.join(root, directory), exist_ok=True)
        for path, text in case["files"]:
            target = os.path.join(root, path)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(bytes_of(text))
        if case["stdin_file"]:
            with open(os.path.join(root, case["stdin_file"]), "rb") as f:
                stdin = f.read()
        else:
            stdin = bytes_of(case["stdin"])
        # The case's options and operands (or its standard input), then
        # every file of the case that they leave out, in one run.
        options, operands = split_command_line(case["args"])
        if not operands:
            operands = ["-"]
        paths = ["./" + path for path, _ in case["files"]]
        extra = [p for p in paths if p not in operands and p[2:] not in operands]
        env = dict(case["env"])
        found = run_checker(checker, options + ["--"] + operands + extra, root, stdin, env)
        got = sorted(name_of(w) for w in found)
        want = sorted(SHOW_A_TRAP.get(case["name"], []))
        if got != want:
            failures.append("case %s: warnings %s, expected %s:\n  %s" % (
                case["name"], got, want, "\n  ".join(sorted(found))))
    shown = {case["name"] for case in cases if case["status"] == 0}
    for name in SHOW_A_TRAP:
        if name not in shown:
            failures.append("case %s, listed as showing a trap, is no passing end-to-end case" % name)


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: check-project.py CHECKER CASES_JSON_PROGRAM SOURCE_DIR")
    checker = os.path.abspath(sys.argv[1])
    cases = json.loads(subprocess.run([sys.argv[2]], capture_output=True, check=True).stdout.decode("latin-1"))
    source = os.path.abspath(sys.argv[3])
    with tempfile.TemporaryDirectory(prefix="quenfold-check-project.") as work:
        check_files(checker, os.path.join(source, "examples"), "examples")
        check_docs(checker, source, work)
        check_cases(checker, cases["cases"], work)
    for failure in failures:
        print("FAILED: " + failure)
    print("%d scripts and cases checked, %d failures" % (checked, len(failures)))
    sys.exit(1 if failures or checked == 0 else 0)


main()
