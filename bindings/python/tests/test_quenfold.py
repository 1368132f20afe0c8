"""The quenfold module against an installed libquenfold.

Run with the module installed and the library findable (QUENFOLD_LIBRARY, or
the loader's own search):  python3 -m unittest discover -s tests
"""

import ctypes
import dataclasses
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
from pathlib import Path

import quenfold


class Runs(unittest.TestCase):
    def test_a_script_and_its_output(self):
        r = quenfold.run(["-D", "who=world"], b"@DEFINE greet Hello\n$(greet), $(who)! $(=:6 * 7)\n")
        self.assertEqual(r.stdout, b"Hello, world! 42\n")
        self.assertEqual(r.stderr, b"")
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.args, [b"-D", b"who=world"])
        self.assertEqual(quenfold.version(), "3.3")
        # The type hints are installed with the module.
        self.assertTrue((Path(quenfold.__file__).parent / "py.typed").is_file())

    def test_a_script_that_fails_keeps_what_it_wrote(self):
        r = quenfold.run([], "kept\n$(nosuch)\nnever\n")
        self.assertEqual(r.stdout, b"kept\n")
        self.assertEqual(r.stderr, b"quenfold: file stdin line 2: Macro nosuch not defined\n")
        self.assertEqual(r.returncode, 1)
        r = quenfold.run(["-x"])
        self.assertEqual((r.stderr, r.returncode), (b"quenfold: Unknown option\n", 1))

    def test_bytes_pass_unchanged(self):
        # Not UTF-8 in a word, in the script and in the environment.
        latin = b"caf\xe9"
        r = quenfold.run([b"-Dv=" + latin], b"$v \xff\xfe\n@GETENV E\n$E\n", env={b"E": b"\x80\x81"})
        self.assertEqual(r.stdout, b"caf\xe9 \xff\xfe\n\x80\x81\n")
        # A NUL in the output: a marker byte from the command line and the
        # byte after it in the script make a pair that the writer decodes.
        r = quenfold.run([b"-Dx=\xff"], b"[$x\x80] after\n")
        self.assertEqual(r.stdout, b"[\x00] after\n")
        # str words are UTF-8.
        r = quenfold.run(["-Dv=café"], "$v ☃\n")
        self.assertEqual(r.stdout, "café ☃\n".encode())

    def test_check_raises_with_the_result(self):
        self.assertEqual(quenfold.run([], "ok\n", check=True).stdout, b"ok\n")
        with self.assertRaises(quenfold.QuenfoldError) as caught:
            quenfold.run([], "kept\n@ERROR stop here\n", check=True)
        e = caught.exception
        self.assertEqual(e.result.returncode, 1)
        self.assertEqual(e.result.stdout, b"kept\n")
        self.assertEqual(str(e), "quenfold: file stdin line 2: stop here")
        self.assertEqual((e.returncode, e.stdout, e.stderr), (1, e.result.stdout, e.result.stderr))
        with self.assertRaises(quenfold.QuenfoldError):
            quenfold.run(["-x"]).check_returncode()

    def test_the_error_as_data(self):
        cases = [
            # script, args, run_untrusted's root, then the error's fields
            ("kept\n  ab $(nosuch)\n", [], None, ("script", "stdin", 2, 6, 6)),
            ("\u00e9\u20ac\U0001F600 $(=:1 / 0)\n", [], None, ("script", "stdin", 1, 11, 6)),
            ("$(=:1 +)\n", [], None, ("script", "stdin", 1, 8, 8)),
            ("$(x) \\\nsecond\n", [], None, ("script", "stdin", 1, 1, 1)),
            ("@INCLUDE /no/such\n", [], None, ("io", "stdin", 1, 1, 1)),
            ("", ["./no/such"], None, ("io", None, 0, 0, 0)),
            ("", ["-x"], None, ("options", None, 0, 0, 0)),
            ("@FOR i 1\n", [], None, ("script", None, 0, 0, 0)),
            ("a\nb\nc\n", [], "lines", ("limit", "stdin", 3, 0, 0)),
        ]
        for script, args, limited, fields in cases:
            with self.subTest(script=script, args=args):
                r = quenfold.run(args, script, max_lines=2 if limited else None)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(dataclasses.astuple(r.error), fields)
                with self.assertRaises(quenfold.QuenfoldError) as caught:
                    r.check_returncode()
                e = caught.exception
                self.assertEqual((e.code, e.name, e.line, e.column, e.column_utf16), fields)
        self.assertIsNone(quenfold.run([], "fine\n").error)

    def test_an_included_file_is_named(self):
        with tempfile.TemporaryDirectory() as d:
            inner = Path(d) / "inner.qf"
            inner.write_text("one\n\t$(nosuch)\n")
            r = quenfold.run([], f"@INCLUDE {inner}\n")
            self.assertEqual(r.error, quenfold.RunError("script", str(inner), 2, 2, 2))

    def test_env_is_the_whole_environment(self):
        os.environ["QUENFOLD_TEST_OUTER"] = "outer"
        try:
            script = "@GETENV QUENFOLD_TEST_OUTER unset\n@GETENV HOME unset\n$(QUENFOLD_TEST_OUTER) $(HOME) [$(__USER__)]\n"
            self.assertEqual(quenfold.run([], script).stdout.split()[0], b"outer")
            r = quenfold.run([], script, env={"HOME": "/home/ada", "USER": "ada"})
            self.assertEqual(r.stdout, b"unset /home/ada [ada]\n")
            # The options variable named after the program comes from it too.
            r = quenfold.run([], "$x\n", env={"quenfold": "-Dx=from_env"})
            self.assertEqual(r.stdout, b"from_env\n")
        finally:
            del os.environ["QUENFOLD_TEST_OUTER"]

    def test_arguments_are_checked(self):
        # What the library could not honour as asked is refused before the run.
        refused = [
            (ValueError, (["a\0b"],), {}),
            (ValueError, ([],), {"env": {"A=B": "x"}}),
            (TypeError, ([42],), {}),
            (TypeError, ([], 5), {}),
            (TypeError, ([], ["x"]), {}),
            (TypeError, ([],), {"allow_network": "false"}),
            (TypeError, ([],), {"allow_network": 0}),
            (TypeError, ([],), {"allow_network": [0]}),
            (TypeError, ([],), {"allow_network": None}),
            (TypeError, ([],), {"max_lines": True}),
            (TypeError, ([],), {"max_text": 1.0}),
            (TypeError, ([],), {"max_work": "10"}),
            (ValueError, ([],), {"max_lines": -1}),
            (ValueError, ([],), {"max_lines": 2**64}),
            (ValueError, ([],), {"max_time_ms": 2**64 + 1000}),
            (ValueError, ([],), {"max_memory": 2**64}),
            (TypeError, ([],), {"vars": [("a", "b")]}),
            (TypeError, ([],), {"vars": {"a": 5}}),
            (TypeError, ([],), {"vars": {5: "a"}}),
            (ValueError, ([],), {"vars": {"a\0": "x"}}),
        ]
        for error, args, keywords in refused:
            with self.subTest(args=args, keywords=keywords), self.assertRaises(error):
                quenfold.run(*args, **keywords)
        # The whole range of each limit is taken, 0 meaning none.
        for limit in ["max_lines", "max_text", "max_output", "max_work", "max_time_ms", "max_memory",
                      "max_inputs", "max_stack"]:
            for value in [0, 2**64 - 1]:
                r = quenfold.run([], "a\n", **{limit: value})
                self.assertEqual((r.stdout, r.returncode), (b"a\n", 0), (limit, value))
        # Input is bytes (or bytes-like), str or None.
        self.assertEqual(quenfold.run([], None).stdout, b"")
        self.assertEqual(quenfold.run([], bytearray(b"ba\n")).stdout, b"ba\n")
        # One word alone, and paths.
        self.assertEqual(quenfold.run("-q", "x\n").stdout, b"x\n")
        with tempfile.TemporaryDirectory() as d:
            script = Path(d) / "s.qf"
            script.write_bytes(b"from a file\n")
            self.assertEqual(quenfold.run([script]).stdout, b"from a file\n")


class Untrusted(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        top = Path(self.dir.name)
        (top / "outside").mkdir()
        (top / "outside" / "secret").write_bytes(b"SECRET\n")
        self.root = top / "root"
        (self.root / "lib").mkdir(parents=True)
        (self.root / "lib" / "part").write_bytes(b"part\n")
        (self.root / "page").write_bytes(b"@INCLUDE part\npage\n")
        (self.root / "out").symlink_to("../outside/secret")

    def tearDown(self):
        self.dir.cleanup()

    def test_root(self):
        r = quenfold.run(["-i", "lib", "./page"], root=self.root)
        self.assertEqual((r.stdout, r.returncode), (b"part\npage\n", 0))
        for name in ["../outside/secret", "./out", str(Path(self.dir.name) / "outside" / "secret")]:
            r = quenfold.run([name], root=str(self.root))
            self.assertEqual(r.stderr, b"quenfold: Can't stat %s (Permission denied)\n" % name.encode())
            self.assertEqual(r.returncode, 1)
        r = quenfold.run([], "@INCLUDE ./out\n", root=self.root)
        self.assertEqual(r.stderr, b"quenfold: file stdin line 1: Can't stat ./out (Permission denied)\n")

    def test_network_and_limits(self):
        r = quenfold.run(["127.0.0.1:1"], allow_network=False)
        self.assertEqual(r.stderr, b"quenfold: Can't open input socket on 127.0.0.1:1 (Network is unreachable)\n")
        r = quenfold.run([], "a\nb\nc\n", max_lines=2)
        self.assertEqual((r.stdout, r.returncode), (b"a\nb\n", 1))
        self.assertEqual(r.stderr, b"quenfold: file stdin line 3: Line limit of this run reached\n")
        r = quenfold.run([], "@DEFINE x 0123456789\n$x$x\n", max_text=15)
        self.assertEqual(r.stderr, b"quenfold: file stdin line 2: Text limit of this run reached\n")
        r = quenfold.run([], "abc\ndef\n", max_output=6)
        self.assertEqual((r.stdout, r.stderr), (b"abc\nde", b"quenfold: file stdin line 2: Output limit of this run reached\n"))

    def test_work_time_memory_inputs_and_stack(self):
        levels = "@DEFINE l0 x\n" + "".join(f"@DEFINE l{i} $(?:$(l{i-1})$(l{i-1})::)\n" for i in range(1, 29))
        levels += "done[$(l28)]\n"
        r = quenfold.run([], levels, max_work=1000000)
        self.assertEqual((r.stderr, r.returncode), (b"quenfold: file stdin line 30: Work limit of this run reached\n", 1))
        r = quenfold.run([], "@FOR i $(%:1-1000)\n@FOR j $(%:1-1000)\n@FOR k $(%:1-1000)\n@END\n@END\n@END\n",
                         max_time_ms=50)
        self.assertRegex(r.stderr, rb"^quenfold: file stdin line [3-6]: Time limit of this run reached\n$")
        growing = "@DEFINE d " + "x" * 1000 + "\n@DEFINE x\n@FOR i $(%:1-2000)\n@EXTEND x $(d)\n@END\n"
        self.assertEqual(quenfold.run([], growing).returncode, 0)
        r = quenfold.run([], growing, max_memory=256 * 1024)
        self.assertRegex(r.stderr, rb"^quenfold: file stdin line \d: Memory limit of this run reached\n$")
        with tempfile.TemporaryDirectory() as d:
            (Path(d) / "s").write_bytes(b"x\n@INCLUDE ./s\n")
            r = quenfold.run(["./s"], root=d, max_inputs=3)
            self.assertEqual(r.stdout, b"x\nx\nx\n")
            self.assertEqual(r.stderr, b"quenfold: file ./s line 2: Input limit of this run reached\n")
        # 200 macros deep: fine on the thread's own stack, not in 64 KiB of it.
        deep = "@DEFINE n0 x\n" + "".join(f"@DEFINE n{i} $(n{i-1})\n" for i in range(1, 200)) + "$(n199)\n"
        self.assertEqual(quenfold.run([], deep).stdout, b"x\n")
        r = quenfold.run([], deep, max_stack=64 * 1024)
        self.assertEqual(r.stderr, b"quenfold: file stdin line 201: Macro expansion nested too deeply\n")


class Variables(unittest.TestCase):
    def test_values_arrive_byte_for_byte_and_are_never_expanded(self):
        value = b"$(k) #x a,b 'q' \"d\" x:y \\n \\ \xff\xfe nul\0end\nline"
        script = "@DEFINE k s3cr3t\n@DEFINE f [$(0)|$(1)]\n$(v)\n$(f:$(v),2)\n$(?:$(v):yes:no)\n[$(e)] $(@:$(e))\n"
        for vars in ({"v": value, "e": ""}, {b"v": value, b"e": b""}):
            r = quenfold.run([], script, vars=vars)
            self.assertEqual(r.stdout, value + b"\n[" + value + b"|2]\nyes\n[] 0\n")
            self.assertEqual(r.returncode, 0, r.stderr)
        # str as UTF-8, in names and values.
        self.assertEqual(quenfold.run([], "$(qui) $(b\u00e9)\n", vars={"qui": "\u00e9t\u00e9", "b\u00e9": "x"}).stdout,
                         "\u00e9t\u00e9 x\n".encode())
        # A variable is a macro: -D cannot define it again, nor may a script.
        r = quenfold.run(["-D", "v=1"], "$(v)\n", vars={"v": "x"})
        self.assertEqual(r.stderr, b"quenfold: Macro v already defined\n")
        r = quenfold.run([], "@DEFINE v 2\n", vars={"v": "x"})
        self.assertEqual(r.stderr, b"quenfold: file stdin line 1: Macro v already defined\n")


class UntrustedPreset(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = Path(self.dir.name)
        (self.root / "page").write_bytes(b"@DEFINE secret s3cr3t\nHello, $(who)!\n")
        (self.root / "self").write_bytes(b"x\n@INCLUDE ./self\n")

    def tearDown(self):
        self.dir.cleanup()

    def test_every_protection_on(self):
        r = quenfold.run_untrusted(["./page"], root=self.root, vars={"who": "$(secret)"})
        self.assertEqual((r.stdout, r.stderr, r.returncode), (b"Hello, $(secret)!\n", b"", 0))
        cases = [
            # Confined to the root, and no network.
            ("@INCLUDE /etc/passwd\n", b"quenfold: file stdin line 1: Can't stat /etc/passwd (Permission denied)\n"),
            ("@INCLUDE 127.0.0.1:1\n",
             b"quenfold: file stdin line 1: Can't open input socket on 127.0.0.1:1 (Network is unreachable)\n"),
            # An empty environment.
            ("@GETENV HOME none\n@ERROR [$(HOME)]\n", b"quenfold: file stdin line 2: [none]\n"),
            # At most 64 inputs open.
            ("@INCLUDE ./self\n", b"quenfold: file ./self line 2: Input limit of this run reached\n"),
        ]
        for script, err in cases:
            with self.subTest(script=script):
                r = quenfold.run_untrusted([], script, root=self.root)
                self.assertEqual((r.stderr, r.returncode), (err, 1))
        # Standard input is one of them.
        self.assertEqual(quenfold.run_untrusted([], "@INCLUDE ./self\n", root=self.root).stdout, b"x\n" * 63)
        # The work budget ends the 28 levels of doubling.
        levels = "@DEFINE l0 x\n" + "".join(f"@DEFINE l{i} $(?:$(l{i-1})$(l{i-1})::)\n" for i in range(1, 29))
        r = quenfold.run_untrusted([], levels + "done[$(l28)]\n", root=self.root)
        self.assertEqual(r.stderr, b"quenfold: file stdin line 30: Work limit of this run reached\n")

    def test_limits_given_replace_the_presets(self):
        r = quenfold.run_untrusted(["./self"], root=self.root, max_inputs=2)
        self.assertEqual(r.stdout, b"x\nx\n")
        r = quenfold.run_untrusted([], "a\nb\n", root=self.root, max_lines=1)
        self.assertEqual(r.stderr, b"quenfold: file stdin line 2: Line limit of this run reached\n")
        # An environment given is the run's.
        r = quenfold.run_untrusted([], "@GETENV HOME none\n$(HOME)\n", env={"HOME": "/h"}, root=self.root)
        self.assertEqual(r.stdout, b"/h\n")
        with self.assertRaises(TypeError):
            quenfold.run_untrusted([], "x\n")  # no root
        with self.assertRaises(ValueError):
            quenfold.run_untrusted([], "x\n", root="")
        with self.assertRaises(TypeError):
            quenfold.run_untrusted([], "x\n", root=self.root, allow_network=True)
        with self.assertRaises(ValueError):
            quenfold.run_untrusted([], "x\n", root=self.root, max_work=-1)


def render(e):
    """An event as a line, in the form of the library's own event table."""
    line = "%s:%d %s" % (e.file.decode(), e.line, e.kind.upper())
    if e.name:
        line += " name=" + e.name.decode()
    if e.text or e.kind == "result":
        line += " text=[" + e.text.decode() + "]"
    if e.args:
        line += " args=[" + "|".join(a.decode() for a in e.args) + "]"
    if e.kind in ("open", "close"):
        line += " how=%s depth=%d" % (e.how, e.depth)
    if e.kind in ("call", "result"):
        line += " depth=%d" % e.depth
        if e.how == "file":
            line += " from=%s:%d" % (e.origin_file.decode(), e.origin_line)
        elif e.how is not None:
            line += " from=" + {"option": "-D"}.get(e.how, e.how)
    return line + "\n"


class Events(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = Path(self.dir.name)

    def tearDown(self):
        self.dir.cleanup()

    def events(self, args, input="", **keywords):
        seen = []
        r = quenfold.run(args, input, root=self.root, env={}, observer=seen.append, **keywords)
        return r, "".join(render(e) for e in seen)

    def test_the_events_of_a_run_are_the_librarys_in_order(self):
        # A value with a comma, defined in one file and passed in another:
        # the call shows its arguments as they were cut, and where the value
        # came from.
        (self.root / "main.qf").write_text("@INCLUDE ./names.qf\n@DEFINE row [$(0)|$(1)|$(2)]\n$(row:$(who),next)\n")
        (self.root / "names.qf").write_text("# who is a name with a comma\n@DEFINE who Smith, J.\n")
        r, events = self.events(["./main.qf"])
        self.assertEqual(r.stdout, b"[Smith|J.|next]\n")
        self.assertEqual(events,
                         ":0 OPEN name=./main.qf how=operand depth=1\n"
                         "./main.qf:1 LINE text=[@INCLUDE ./names.qf]\n"
                         "./main.qf:1 DIRECTIVE name=@INCLUDE text=[./names.qf]\n"
                         "./main.qf:1 OPEN name=./names.qf how=include depth=2\n"
                         "./names.qf:2 LINE text=[@DEFINE who Smith, J.]\n"
                         "./names.qf:2 DIRECTIVE name=@DEFINE text=[who Smith, J.]\n"
                         "./names.qf:2 DEFINE name=who text=[Smith, J.]\n"
                         "./names.qf:2 CLOSE name=./names.qf how=include depth=2\n"
                         "./main.qf:2 LINE text=[@DEFINE row [$(0)|$(1)|$(2)]]\n"
                         "./main.qf:2 DIRECTIVE name=@DEFINE text=[row [$(0)|$(1)|$(2)]]\n"
                         "./main.qf:2 DEFINE name=row text=[[$(0)|$(1)|$(2)]]\n"
                         "./main.qf:3 LINE text=[$(row:$(who),next)]\n"
                         "./main.qf:3 CALL name=who text=[$(who)] depth=1 from=./names.qf:2\n"
                         "./main.qf:3 RESULT name=who text=[Smith, J.] depth=1 from=./names.qf:2\n"
                         "./main.qf:3 CALL name=row text=[$(row:$(who),next)] args=[Smith|J.|next] depth=0 "
                         "from=./main.qf:2\n"
                         "./main.qf:3 RESULT name=row text=[[Smith|J.|next]] depth=0 from=./main.qf:2\n"
                         "./main.qf:3 OUTPUT text=[[Smith|J.|next]]\n"
                         "./main.qf:3 CLOSE name=./main.qf how=operand depth=1\n")
        # Standard input, a directory's script, a -D value, a variable, a
        # predefined macro, @RETURN, and a run that fails: its last event is
        # the line it failed on.
        (self.root / "dir").mkdir()
        (self.root / "dir" / "script").write_text("$(d) $(who) $(__LINE__)\n@RETURN\nnot read\n")
        r, events = self.events(["-Dd=D", "./dir", ""], "@INCLUDE ./dir\n$(nowhere)\n", vars={"who": "a,b"})
        self.assertEqual((r.stdout, r.returncode), (b"D a,b 1\n", 1))
        self.assertEqual(events,
                         ":0 DEFINE name=who text=[a\\,b]\n"
                         ":0 DEFINE name=d text=[D]\n"
                         ":0 OPEN name=./dir/script how=directory depth=1\n"
                         ":0 OPEN name=stdin how=stdin depth=2\n"
                         "stdin:1 LINE text=[@INCLUDE ./dir]\n"
                         "stdin:1 DIRECTIVE name=@INCLUDE text=[./dir]\n"
                         "stdin:1 OPEN name=./dir/script how=directory depth=3\n"
                         "./dir/script:1 LINE text=[$(d) $(who) $(__LINE__)]\n"
                         "./dir/script:1 CALL name=d text=[$(d)] depth=0 from=-D\n"
                         "./dir/script:1 RESULT name=d text=[D] depth=0 from=-D\n"
                         "./dir/script:1 CALL name=who text=[$(who)] depth=0 from=variable\n"
                         "./dir/script:1 RESULT name=who text=[a\\,b] depth=0 from=variable\n"
                         "./dir/script:1 CALL name=__LINE__ text=[$(__LINE__)] depth=0 from=predefined\n"
                         "./dir/script:1 RESULT name=__LINE__ text=[1] depth=0 from=predefined\n"
                         "./dir/script:1 OUTPUT text=[D a,b 1]\n"
                         "./dir/script:2 LINE text=[@RETURN]\n"
                         "./dir/script:2 DIRECTIVE name=@RETURN\n"
                         "./dir/script:2 CLOSE name=./dir/script how=directory depth=3\n"
                         "stdin:2 LINE text=[$(nowhere)]\n")

    def test_events_are_bytes_and_the_output_is_the_same(self):
        script = b"@DEFINE x caf\xe9 $(=:6 * 7)\n@FOR i \xff 2\n$(x:$(i))\n@END\n"
        plain = quenfold.run([], script)
        seen = []
        self.assertEqual(quenfold.run([], script, observer=seen.append), plain)
        self.assertEqual(plain.stdout, b"caf\xe9 42\n" * 2)
        self.assertIn(quenfold.Event("loop", b"stdin", 2, 0, None, b"i", b"", (b"\xff", b"2"), b"", 0), seen)
        self.assertEqual([e.text for e in seen if e.kind == "output"], [b"caf\xe9 42"] * 2)
        calls = [e for e in seen if e.kind == "call" and e.name == b"x"]
        self.assertEqual([(e.args, e.how, e.origin_line) for e in calls], [((b"\xff",), "file", 1), ((b"2",), "file", 1)])
        # run_untrusted takes an observer too.
        (self.root / "page").write_bytes(b"hi\n")
        seen = []
        r = quenfold.run_untrusted(["./page"], root=self.root, observer=seen.append)
        self.assertEqual(r.stdout, b"hi\n")
        self.assertEqual([e.kind for e in seen], ["open", "line", "output", "close"])

    def test_what_the_observer_raises_is_raised_after_the_run(self):
        for error in (ValueError("stop"), KeyboardInterrupt()):
            calls = []

            def observer(event, error=error):
                calls.append(event.kind)
                if len(calls) == 3:
                    raise error

            with self.subTest(error=error), self.assertRaises(type(error)) as caught:
                # With check=True too: the observer's fault comes first.
                quenfold.run([], "a\nb\n$(nosuch)\n", observer=observer, check=True)
            self.assertIs(caught.exception, error)
            self.assertEqual(calls, ["open", "line", "output"])  # none after the one that raised
        with self.assertRaises(TypeError):
            quenfold.run([], "x\n", observer="print")

    def test_runs_in_threads_tell_each_observer_its_own_events(self):
        script = "@FOR i $(%:1-200)\n$(who) $i\n@END\n"
        wrong = []

        def worker(t):
            for _ in range(5):
                seen = []
                r = quenfold.run([], script, vars={"who": "t%d" % t}, observer=seen.append)
                lines = [e.text + b"\n" for e in seen if e.kind == "output"]
                if b"".join(lines) != r.stdout or len(lines) != 200 or not r.stdout.startswith(b"t%d 1\n" % t):
                    wrong.append(t)

        threads = [threading.Thread(target=worker, args=(t,)) for t in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(wrong, [])


class Threads(unittest.TestCase):
    def test_eight_threads_give_the_results_of_one(self):
        with tempfile.TemporaryDirectory() as d:
            for name in "ab":
                (Path(d) / name / "lib").mkdir(parents=True)
                (Path(d) / name / "lib" / "part").write_text(f"root {name}\n")
            loop = "@FOR i $(%:1-300)\n@DEFINE m$i v$i\n@END\n@FOR i $(%:1-300)\n$(m$i)\n@END\n"
            jobs = [
                (([], "@DEFINE x 1\n$x $(=:2 * 21)\n"), {}),
                ((["-Dn=5"], "@FOR i $(%:1-$n)\n$i$i\n@END\n"), {}),
                (([], loop), {}),
                (([], "ok\n$(nosuch)\n"), {}),
                (([], b"\xff\x00\n"), {}),
                (([], "@GETENV V\n$V\n"), {"env": {"V": "mine"}}),
                ((["-i", "lib", "part"], ""), {"root": os.path.join(d, "a")}),
                ((["-i", "lib", "part"], ""), {"root": os.path.join(d, "b")}),
                ((["../a/lib/part"], ""), {"root": os.path.join(d, "b")}),
                (([], loop), {"max_lines": 100}),
                (([], loop), {"max_output": 500}),
            ]
            expected = [quenfold.run(*args, **kw) for args, kw in jobs]
            self.assertEqual(expected[6].stdout, b"root a\n")
            self.assertEqual(expected[7].stdout, b"root b\n")
            self.assertEqual(expected[8].returncode, 1)
            mismatches = []

            def worker(t):
                for k in range(40):
                    i = (t + k) % len(jobs)
                    args, kw = jobs[i]
                    if quenfold.run(*args, **kw) != expected[i]:
                        mismatches.append(i)

            threads = [threading.Thread(target=worker, args=(t,)) for t in range(8)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            self.assertEqual(mismatches, [])


class Loading(unittest.TestCase):
    """How the module finds the library, in fresh interpreters: QUENFOLD_LIBRARY,
    else the system's (the loader's search), else the one the wheel put beside
    the module."""

    def python(self, env):
        code = "import quenfold; print(quenfold._lib._name, quenfold.version())"
        return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)

    def test_named_then_the_systems_then_the_wheels(self):
        bundled = quenfold._BUNDLED if os.path.isfile(quenfold._BUNDLED) else None
        library = os.environ.get("QUENFOLD_LIBRARY") or bundled
        if not library:
            self.skipTest("QUENFOLD_LIBRARY names no library to move about")
        base = {k: v for k, v in os.environ.items() if k not in ("QUENFOLD_LIBRARY", "LD_LIBRARY_PATH")}
        with tempfile.TemporaryDirectory() as empty:
            missing = os.path.join(empty, "libquenfold.so.3")
            cases = [
                # (environment, the library loaded or None, what the error says)
                (dict(base, QUENFOLD_LIBRARY=library, LD_LIBRARY_PATH=empty), library, None),
                # On the loader's path, as an installed library is: before the wheel's.
                (dict(base, LD_LIBRARY_PATH=os.path.dirname(library)), "libquenfold.so.3", None),
                # Nowhere on the system: the wheel's, or the import fails and says how to install it.
                (dict(base, LD_LIBRARY_PATH=empty), bundled,
                 "cannot load the quenfold library libquenfold.so.3"),
                # A library named that is not there is an error, never another library.
                (dict(base, QUENFOLD_LIBRARY=missing), None, "cannot load the quenfold library " + missing),
            ]
            for env, loaded, says in cases:
                with self.subTest(QUENFOLD_LIBRARY=env.get("QUENFOLD_LIBRARY"), LD_LIBRARY_PATH=env.get("LD_LIBRARY_PATH")):
                    p = self.python(env)
                    if loaded:
                        self.assertEqual((p.stdout, p.returncode), (f"{loaded} {quenfold.version()}\n", 0), p.stderr)
                    elif p.returncode == 0 and "QUENFOLD_LIBRARY" not in env:
                        self.skipTest("this system has a libquenfold.so.3 of its own")
                    else:
                        self.assertIn("ImportError: quenfold: " + says, p.stderr)
                        self.assertIn("QUENFOLD_LIBRARY", p.stderr)


# A library of another version, built for the test: it states `version` and,
# from 3.3 on, takes options of 3.3's structure with a member of its own
# after them, as a later 3.x would. Its run writes what it was sent.
STUB = r"""
#include <stdio.h>
#include <string.h>
#include "quenfold/quenfold.h"

typedef struct {
  quenfold_options known;
  unsigned long long later;
} later_options;

const char *quenfold_version(void) { return VERSION; }

int quenfold_run_io_opts(int argc, const char *const *argv, const quenfold_io *io,
                         const quenfold_options *options) {
  char line[256];
  const later_options *all = (const later_options *)options;
  int n = snprintf(line, sizeof line, "size %zu lines %llu work %llu later %llu vars %zu %s=%.*s",
                   options->size, options->max_lines, options->max_work,
                   options->size >= sizeof *all ? all->later : 0ULL, options->var_count,
                   options->var_count ? options->vars[0].name : "",
                   (int)(options->var_count ? options->vars[0].value_len : 0),
                   options->var_count ? options->vars[0].value : "");
  (void)argc, (void)argv;
  return io->write(io->context, 1, line, (size_t)n);
}

#if NEWER
void quenfold_error_free(quenfold_error *error) { (void)error; }

int quenfold_options_untrusted(quenfold_options *options, size_t size, const char *root) {
  (void)size;
  later_options all;
  memset(&all, 0, sizeof all);
  all.known.size = sizeof all;
  all.known.root = root;
  all.known.max_work = 7;
  all.later = 42;
  memcpy(options, &all, sizeof all);
  return 0;
}
#endif
"""


class Versions(unittest.TestCase):
    """The module on libraries older and newer than the one it is written for."""

    @classmethod
    def setUpClass(cls):
        cls.include = Path(__file__).resolve().parents[3] / "include"
        if shutil.which("cc") is None or not (cls.include / "quenfold" / "quenfold.h").is_file():
            raise unittest.SkipTest("needs cc and the source tree's include/")
        cls.dir = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def library(self, version, newer):
        source = Path(self.dir.name) / "stub.c"
        source.write_text(STUB)
        path = Path(self.dir.name) / f"libquenfold-{version}.so"
        subprocess.run(["cc", "-shared", "-fPIC", "-o", str(path), str(source), "-I", str(self.include),
                        f'-DVERSION="{version}"', f"-DNEWER={int(newer)}"], check=True)
        return str(path)

    def python(self, library, code):
        env = dict(os.environ, QUENFOLD_LIBRARY=library)
        return subprocess.run([sys.executable, "-c", "import quenfold\n" + code], env=env, capture_output=True,
                              text=True)

    def test_older_libraries_are_refused_by_name(self):
        for version, says in [("3.2", "is version 3.2, older than the 3.3 this module needs"),
                              ("2.9", "is version 2.9, not 3.x (this module needs 3.3 or a later 3.x)"),
                              ("4.0", "is version 4.0, not 3.x (this module needs 3.3 or a later 3.x)")]:
            with self.subTest(version=version):
                p = self.python(self.library(version, False), "")
                self.assertNotEqual(p.returncode, 0)
                self.assertIn("ImportError: quenfold: cannot load the quenfold library", p.stderr)
                self.assertIn(says, p.stderr)

    def test_an_older_system_library_gives_way_to_the_wheels(self):
        system = Path(self.dir.name) / "system"
        system.mkdir()
        os.replace(self.library("3.2", False), system / "libquenfold.so.3")
        env = {k: v for k, v in os.environ.items() if k != "QUENFOLD_LIBRARY"}
        env["LD_LIBRARY_PATH"] = str(system)
        p = subprocess.run([sys.executable, "-c", "import quenfold; print(quenfold._lib._name, quenfold.version())"],
                           env=env, capture_output=True, text=True)
        if os.path.isfile(quenfold._BUNDLED):
            self.assertEqual((p.stdout, p.returncode), (f"{quenfold._BUNDLED} {quenfold.version()}\n", 0), p.stderr)
        else:
            self.assertIn("libquenfold.so.3 is version 3.2, older than the 3.3 this module needs", p.stderr)

    def test_a_newer_library_takes_the_structure_of_3_3(self):
        p = self.python(self.library("3.9", True), """
print(quenfold.version())
print(quenfold.run([], max_lines=5, vars={"who": "Ann"}).stdout.decode())
print(quenfold.run_untrusted([], root="/srv", max_lines=5, vars={"who": "Ann"}).stdout.decode())
""")
        self.assertEqual(p.returncode, 0, p.stderr)
        sizes = ctypes.sizeof(quenfold._Options)
        later = sizes + 8
        self.assertEqual(p.stdout.splitlines(), [
            "3.9",
            # run sends 3.3's structure and size, ...
            f"size {sizes} lines 5 work 0 later 0 vars 1 who=Ann",
            # ... run_untrusted the whole of the library's preset, the members
            # it knows set over it.
            f"size {later} lines 5 work 7 later 42 vars 1 who=Ann",
        ])


if __name__ == "__main__":
    unittest.main()
