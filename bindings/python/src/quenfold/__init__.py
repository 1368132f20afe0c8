"""quenfold, the text macro processor, run in-process through libquenfold.

    >>> import quenfold
    >>> quenfold.run([], b"Hello, $(who)!\\n", vars={"who": "world"}).stdout
    b'Hello, world!\\n'

A run is the program's run with these words after its name: the same
options, inputs, output, error line and exit status, byte for byte. Runs
share nothing, and any number may go on at once in different threads.
Scripts you did not write run through run_untrusted, with every protection on.
Both take an observer, called with an Event for every step of the run.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import dataclasses
import os
from typing import Callable, List, Mapping, Optional, Sequence, Tuple, Union

__all__ = ["Event", "QuenfoldError", "Result", "RunError", "run", "run_untrusted", "version"]
__version__ = "3.3.0"

Word = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

_SONAME = "libquenfold.so.3"
_INSTALL_HINT = (
    "install the module from its wheel, which holds the library, or install the "
    "library (the Debian package libquenfold3, or `cmake --install` of a quenfold "
    "build into a directory the dynamic loader searches), or set QUENFOLD_LIBRARY "
    "to the path of libquenfold.so.3"
)
# Where the wheel puts the library: beside this file.
_BUNDLED = os.path.join(os.path.dirname(os.path.abspath(__file__)), _SONAME)


# The library this module is written for: the options of 3.3. Newer 3.x
# libraries take them as they are (the structure grows at its end, and its
# size says how much of it the caller knows); older ones lack members and
# calls this module uses, and are refused when it loads.
_NEEDED = (3, 3)


class _Var(ctypes.Structure):
    _fields_ = [
        ("name", ctypes.c_char_p),
        ("value", ctypes.c_char_p),
        ("value_len", ctypes.c_size_t),
    ]


class _Text(ctypes.Structure):
    _fields_ = [
        ("data", ctypes.c_void_p),
        ("len", ctypes.c_size_t),
    ]


class _Event(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("kind", ctypes.c_int),
        ("file", ctypes.c_char_p),
        ("line", ctypes.c_ulonglong),
        ("depth", ctypes.c_int),
        ("how", ctypes.c_int),
        ("name", _Text),
        ("text", _Text),
        ("args", ctypes.POINTER(_Text)),
        ("arg_count", ctypes.c_size_t),
        ("origin_file", ctypes.c_char_p),
        ("origin_line", ctypes.c_ulonglong),
    ]


_ObserverFn = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(_Event))


class _Error(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("code", ctypes.c_int),
        ("name", ctypes.c_void_p),  # the library's; quenfold_error_free releases it
        ("line", ctypes.c_ulonglong),
        ("column", ctypes.c_ulonglong),
        ("column_utf16", ctypes.c_ulonglong),
    ]


class _Options(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("root", ctypes.c_char_p),
        ("no_network", ctypes.c_int),
        ("max_lines", ctypes.c_ulonglong),
        ("max_text", ctypes.c_size_t),
        ("max_output", ctypes.c_size_t),
        # Since 3.3.
        ("max_work", ctypes.c_ulonglong),
        ("max_time_ms", ctypes.c_ulonglong),
        ("max_memory", ctypes.c_size_t),
        ("max_inputs", ctypes.c_size_t),
        ("max_stack", ctypes.c_size_t),
        ("vars", ctypes.POINTER(_Var)),
        ("var_count", ctypes.c_size_t),
        ("hide_environment", ctypes.c_int),
        ("observer", _ObserverFn),
        ("observer_context", ctypes.c_void_p),
        ("error", ctypes.POINTER(_Error)),
    ]


# The QUENFOLD_ERROR_* codes, by number.
_CODES = {1: "script", 2: "limit", 3: "options", 4: "memory", 5: "io"}


# The limits, keywords of run and run_untrusted named as the members.
_LIMITS = ("max_lines", "max_text", "max_output", "max_work", "max_time_ms", "max_memory", "max_inputs", "max_stack")

# quenfold_options_untrusted is given this much room, more than any version's
# structure needs: it fills the library's own, so that what a later preset
# sets is kept, and says how much in its size.
_ROOM = 4096


_ReadFn = ctypes.CFUNCTYPE(ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)
_WriteFn = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_size_t)


class _Io(ctypes.Structure):
    _fields_ = [
        ("read", _ReadFn),
        ("write", _WriteFn),
        ("context", ctypes.c_void_p),
        ("in_fd", ctypes.c_int),
        ("out_fd", ctypes.c_int),
        ("err_fd", ctypes.c_int),
        ("envp", ctypes.POINTER(ctypes.c_char_p)),
    ]


def _load() -> ctypes.CDLL:
    explicit = os.environ.get("QUENFOLD_LIBRARY")
    if explicit:
        names = [explicit]
    else:
        # The soname first: the dynamic loader also searches LD_LIBRARY_PATH,
        # which find_library may not.
        names = [_SONAME]
        found = ctypes.util.find_library("quenfold")
        if found and found != _SONAME:
            names.append(found)
        # The wheel's own copy last: a library of the system, maintained with
        # it, comes first.
        if os.path.isfile(_BUNDLED):
            names.append(_BUNDLED)
    problems = []
    for name in names:
        try:
            lib = ctypes.CDLL(name)
        except OSError as e:
            problems.append(str(e))
            continue
        try:
            lib.quenfold_version.restype = ctypes.c_char_p
            lib.quenfold_version.argtypes = []
            stated = lib.quenfold_version().decode("ascii", "replace")
        except AttributeError as e:
            problems.append(f"{name}: {e}")
            continue
        needed = "%d.%d" % _NEEDED
        try:
            major, minor = (int(part) for part in stated.split(".")[:2])
        except ValueError:
            major, minor = -1, -1
        if major != _NEEDED[0]:
            problems.append(f"{name} is version {stated}, not {_NEEDED[0]}.x (this module needs {needed} or a later {_NEEDED[0]}.x)")
            continue
        if minor < _NEEDED[1]:
            problems.append(f"{name} is version {stated}, older than the {needed} this module needs")
            continue
        try:
            run_io = lib.quenfold_run_io_opts
            untrusted = lib.quenfold_options_untrusted
            error_free = lib.quenfold_error_free
        except AttributeError as e:
            problems.append(f"{name}: {e}")
            continue
        error_free.restype = None
        error_free.argtypes = [ctypes.POINTER(_Error)]
        untrusted.restype = ctypes.c_int
        untrusted.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_char_p]
        run_io.restype = ctypes.c_int
        run_io.argtypes = [
            ctypes.c_int,
            ctypes.POINTER(ctypes.c_char_p),
            ctypes.POINTER(_Io),
            ctypes.POINTER(_Options),
        ]
        return lib
    where = explicit if explicit else _SONAME
    raise ImportError(
        f"quenfold: cannot load the quenfold library {where} ({'; '.join(problems)}): {_INSTALL_HINT}",
        name="quenfold",
    )


_lib = _load()


@dataclasses.dataclass(frozen=True)
class RunError:
    """How a run failed, as data beside its error line."""

    code: str  # "script", "limit", "options", "memory" or "io"
    name: Optional[str]  # the input being read ("stdin" for standard input), or None
    line: int  # its line, from 1 (that of the place when known); 0 without an input
    column: int  # of the place that failed, from 1, in bytes; 0 when not known
    column_utf16: int  # the same in UTF-16 code units


@dataclasses.dataclass(frozen=True)
class Result:
    """What one run wrote, and how it ended."""

    args: List[bytes]  # the words after the program name, as the run saw them
    stdout: bytes
    stderr: bytes  # the error line, or empty
    returncode: int  # 0, or 1 after an error
    error: Optional[RunError] = None  # how it failed; None after a run that did not

    def check_returncode(self) -> None:
        """Raises QuenfoldError when the run failed."""
        if self.returncode != 0:
            raise QuenfoldError(self)


class QuenfoldError(Exception):
    """A run that ended with an error (run(..., check=True))."""

    def __init__(self, result: Result) -> None:
        self.result = result
        message = result.stderr.decode("utf-8", "replace").strip()
        super().__init__(message or f"quenfold ended with status {result.returncode}")

    @property
    def returncode(self) -> int:
        return self.result.returncode

    @property
    def stdout(self) -> bytes:
        return self.result.stdout

    @property
    def stderr(self) -> bytes:
        return self.result.stderr

    @property
    def code(self) -> str:
        """The kind of failure: "script", "limit", "options", "memory" or "io"."""
        return self.result.error.code if self.result.error else "script"

    @property
    def name(self) -> Optional[str]:
        """The input being read when the run failed, or None."""
        return self.result.error.name if self.result.error else None

    @property
    def line(self) -> int:
        """The line in that input, from 1; 0 without an input."""
        return self.result.error.line if self.result.error else 0

    @property
    def column(self) -> int:
        """The column of the place that failed, from 1, in bytes; 0 when not known."""
        return self.result.error.column if self.result.error else 0

    @property
    def column_utf16(self) -> int:
        """The same column in UTF-16 code units."""
        return self.result.error.column_utf16 if self.result.error else 0


# Event kinds and the meanings of how, by the library's numbers.
_KINDS = (None, "open", "close", "line", "directive", "define", "change", "remove", "taken", "skipped", "loop",
          "iteration", "call", "result", "output")
_INPUT_HOWS = (None, "operand", "include", "directory", "tcp", "stdin")
_ORIGINS = (None, "file", "option", "variable", "predefined")


@dataclasses.dataclass(frozen=True)
class Event:
    """One step of a run, as the library's observer is told it (quenfold(3)).

    kind is one of "open" and "close" (an input), "line" (a logical line
    read), "directive", "define", "change" and "remove" (a macro), "taken"
    and "skipped" (a branch of a conditional block), "loop" and "iteration",
    "call" and "result" (a reference expanded, and what it gave), "output"
    (a line written). file and line are the current input and its line.
    depth: for "open" and "close" the inputs open, else the expansions in
    progress around the event. how: for "open" and "close" how the input was
    opened ("operand", "include", "directory", "tcp", "stdin"); for "call"
    and "result" where the macro's value comes from ("file", "option",
    "variable", "predefined"), None for a special form; else None. name,
    text and args are as each kind gives them (args: a loop's values, or a
    call's arguments as they were cut); origin_file and origin_line: the
    directive that gave a macro its value when how is "file".
    """

    kind: str
    file: bytes
    line: int
    depth: int
    how: Optional[str]
    name: bytes
    text: bytes
    args: Tuple[bytes, ...]
    origin_file: bytes
    origin_line: int


def _bytes_of(text: _Text) -> bytes:
    return ctypes.string_at(text.data, text.len) if text.len else b""


def _event(e: _Event) -> Event:
    kind = _KINDS[e.kind] if 0 < e.kind < len(_KINDS) else str(e.kind)
    if kind in ("open", "close"):
        hows = _INPUT_HOWS
    elif kind in ("call", "result"):
        hows = _ORIGINS
    else:
        hows = (None,)
    how = hows[e.how] if 0 <= e.how < len(hows) else None
    args = tuple(_bytes_of(e.args[i]) for i in range(e.arg_count)) if e.args else ()
    return Event(kind, e.file or b"", e.line, e.depth, how, _bytes_of(e.name), _bytes_of(e.text), args,
                 e.origin_file or b"", e.origin_line)


class _Observer:
    """The C observer for a Python callable. What the callable raises stops
    the calls (the run goes on to its end, which the library cannot be made
    to cut short) and is raised again once the run is over."""

    def __init__(self, observer: Callable[[Event], object]) -> None:
        if not callable(observer):
            raise TypeError(f"observer must be callable, not {type(observer).__name__}")
        self.observer = observer
        self.raised: Optional[BaseException] = None
        self.function = _ObserverFn(self._tell)

    def _tell(self, _context, event) -> None:
        if self.raised is not None:
            return
        try:
            self.observer(_event(event.contents))
        except BaseException as e:  # KeyboardInterrupt too: raised after the run
            self.raised = e


def version() -> str:
    """The library's version, such as "3.3"."""
    return _lib.quenfold_version().decode("ascii")


def _word(value: Word, what: str) -> bytes:
    if isinstance(value, str):
        data = value.encode("utf-8")
    elif isinstance(value, (bytes, bytearray, memoryview)):
        data = bytes(value)
    elif isinstance(value, os.PathLike):
        data = os.fsencode(value)
    else:
        raise TypeError(f"{what} must be str, bytes or a path, not {type(value).__name__}")
    if b"\0" in data:
        raise ValueError(f"embedded null byte in {what}")
    return data


def _words(args: Union[Word, Sequence[Word]]) -> List[bytes]:
    if isinstance(args, (str, bytes, bytearray, memoryview, os.PathLike)):
        return [_word(args, "an argument")]
    return [_word(a, "an argument") for a in args]


def _environment(env: Mapping[Union[str, bytes], Union[str, bytes]]) -> List[bytes]:
    words = []
    for name, value in env.items():
        key = _word(name, "a variable name")
        if not key or b"=" in key:
            raise ValueError(f"bad variable name {name!r}")
        words.append(key + b"=" + _word(value, f"the variable {name!r}"))
    return words


def _limit(value: int, what: str) -> int:
    bits = 8 * ctypes.sizeof(dict(_Options._fields_)[what])
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{what} must be an int, not {type(value).__name__}")
    if not 0 <= value < 1 << bits:
        raise ValueError(f"{what} must be from 0 (no limit) to 2**{bits}-1, not {value}")
    return value


def _input(value: Union[bytes, str, None]) -> bytes:
    if value is None:
        return b""
    if isinstance(value, str):
        return value.encode("utf-8")
    if isinstance(value, (bytes, bytearray, memoryview)):
        return bytes(value)
    raise TypeError(f"input must be bytes, str or None, not {type(value).__name__}")


def _variables(vars: Mapping[Union[str, bytes], Union[str, bytes]]):
    """The array of quenfold_var for `vars`, and the bytes it points into."""
    if not isinstance(vars, Mapping):
        raise TypeError(f"vars must be a mapping, not {type(vars).__name__}")
    table = (_Var * max(len(vars), 1))()
    kept = []
    for i, (name, value) in enumerate(vars.items()):
        if not isinstance(name, (str, bytes)):
            raise TypeError(f"a variable name must be str or bytes, not {type(name).__name__}")
        key = name.encode("utf-8") if isinstance(name, str) else name
        if b"\0" in key:
            raise ValueError(f"embedded null byte in the variable name {name!r}")
        if isinstance(value, str):
            data = value.encode("utf-8")
        elif isinstance(value, bytes):
            data = value
        else:
            raise TypeError(f"the variable {name!r} must be str or bytes, not {type(value).__name__}")
        kept += [key, data]
        table[i].name = key
        table[i].value = data
        table[i].value_len = len(data)
    return table, kept


def _c_words(words: List[bytes]):
    table = (ctypes.c_char_p * (len(words) + 1))()
    for i, word in enumerate(words):
        table[i] = word
    table[len(words)] = None
    return table


def run(
    args: Union[Word, Sequence[Word]],
    input: Union[bytes, str, None] = b"",
    env: Optional[Mapping[Union[str, bytes], Union[str, bytes]]] = None,
    check: bool = False,
    *,
    vars: Optional[Mapping[Union[str, bytes], Union[str, bytes]]] = None,
    root: Optional[Word] = None,
    allow_network: bool = True,
    max_lines: Optional[int] = None,
    max_text: Optional[int] = None,
    max_output: Optional[int] = None,
    max_work: Optional[int] = None,
    max_time_ms: Optional[int] = None,
    max_memory: Optional[int] = None,
    max_inputs: Optional[int] = None,
    max_stack: Optional[int] = None,
    observer: Optional[Callable[[Event], object]] = None,
) -> Result:
    """Runs quenfold with `args`, the words after the program name.

    input is standard input (str is written as UTF-8); env, when given, is the
    run's whole environment, else it sees the process's. With check=True a run
    that fails raises QuenfoldError. vars maps names to values of macros that
    are data: inserted byte for byte, never expanded (the way to pass what
    comes from outside; -D values are expanded). root is a directory every
    file input is opened beneath (none may lead out of it), and
    allow_network=False refuses host:port inputs. The limits (each None or 0
    for none) end a run with an error line of their own: max_lines lines
    read, max_text bytes of one expansion, max_output bytes of output,
    max_work units of work, max_time_ms milliseconds, max_memory bytes held,
    max_inputs inputs open at once, max_stack bytes of the thread's stack.
    For scripts you did not write, run_untrusted sets all of them.

    observer, when given, is called with an Event for every step of the run,
    in the order they happen: inputs opened and closed, lines read,
    directives and what they did, each reference's call and result, lines
    written. An exception it raises ends the calls and is raised again once
    the run is over; the output is the same with an observer as without.
    To keep them all: events = []; run(..., observer=events.append).
    """
    if not isinstance(allow_network, bool):
        raise TypeError(f"allow_network must be a bool, not {type(allow_network).__name__}")
    options = _Options()
    options.size = ctypes.sizeof(_Options)
    options.no_network = 0 if allow_network else 1
    limits = dict(max_lines=max_lines, max_text=max_text, max_output=max_output, max_work=max_work,
                  max_time_ms=max_time_ms, max_memory=max_memory, max_inputs=max_inputs, max_stack=max_stack)
    return _run(args, input, env, check, options, None, root, vars, limits, observer)


def run_untrusted(
    args: Union[Word, Sequence[Word]],
    input: Union[bytes, str, None] = b"",
    env: Optional[Mapping[Union[str, bytes], Union[str, bytes]]] = None,
    check: bool = False,
    *,
    root: Word,
    vars: Optional[Mapping[Union[str, bytes], Union[str, bytes]]] = None,
    max_lines: Optional[int] = None,
    max_text: Optional[int] = None,
    max_output: Optional[int] = None,
    max_work: Optional[int] = None,
    max_time_ms: Optional[int] = None,
    max_memory: Optional[int] = None,
    max_inputs: Optional[int] = None,
    max_stack: Optional[int] = None,
    observer: Optional[Callable[[Event], object]] = None,
) -> Result:
    """Runs a script you did not write, as run does, with every protection on.

    The options are the library's quenfold_options_untrusted (see
    quenfold(3)): every file input opened beneath root, which must be given;
    no network; an empty environment unless env gives one; and limits on
    lines, expansion, output, work, time, memory and open inputs suited to one
    web request. A limit given here replaces the preset's (0 removes it).
    Pass what comes from outside in vars. observer is as run takes it.
    """
    root_bytes = _word(root, "root")
    room = (ctypes.c_char * _ROOM)()
    if _lib.quenfold_options_untrusted(room, _ROOM, root_bytes) != 0:
        raise ValueError("root must name a directory")
    # The members this module knows, in the library's structure, whose size
    # stays as the library wrote it: the rest of it is the preset's too.
    options = _Options.from_buffer(room)
    limits = dict(max_lines=max_lines, max_text=max_text, max_output=max_output, max_work=max_work,
                  max_time_ms=max_time_ms, max_memory=max_memory, max_inputs=max_inputs, max_stack=max_stack)
    return _run(args, input, env, check, options, room, root_bytes, vars, limits, observer)


def _run(args, input, env, check, options, room, root, vars, limits, observer) -> Result:
    # room, table, kept and watcher hold what the options point into until the run ends.
    words = _words(args)
    data = _input(input)
    argv = _c_words([b"quenfold"] + words)
    if root is not None:
        options.root = _word(root, "root")
    for name, value in limits.items():
        if value is not None:
            setattr(options, name, _limit(value, name))
    table = kept = None
    if vars is not None:
        table, kept = _variables(vars)
        options.vars = table
        options.var_count = len(vars)
    watcher = None
    if observer is not None:
        watcher = _Observer(observer)
        options.observer = watcher.function

    streams: List[List[bytes]] = [[], []]
    position = 0

    def read(_context, buffer, size):
        nonlocal position
        n = min(size, len(data) - position)
        if n > 0:
            ctypes.memmove(buffer, data[position : position + n], n)
            position += n
        return n

    def write(_context, stream, chunk, size):
        try:
            streams[0 if stream == 1 else 1].append(ctypes.string_at(chunk, size))
        except MemoryError:
            return -1
        return 0

    io = _Io()
    io.read = _ReadFn(read)
    io.write = _WriteFn(write)
    io.in_fd, io.out_fd, io.err_fd = 0, 1, 2
    envp = None
    if env is not None:
        envp = _c_words(_environment(env))
        io.envp = ctypes.cast(envp, ctypes.POINTER(ctypes.c_char_p))

    error = _Error()
    error.size = ctypes.sizeof(_Error)
    options.error = ctypes.pointer(error)
    try:
        status = _lib.quenfold_run_io_opts(len(words) + 1, argv, ctypes.byref(io), ctypes.byref(options))
        failure = None
        if error.code != 0:
            name = os.fsdecode(ctypes.string_at(error.name)) if error.name else None
            failure = RunError(_CODES.get(error.code, "script"), name, error.line, error.column, error.column_utf16)
    finally:
        _lib.quenfold_error_free(ctypes.byref(error))
        options.error = None
    result = Result(words, b"".join(streams[0]), b"".join(streams[1]), status, failure)
    if watcher is not None and watcher.raised is not None:
        raise watcher.raised
    if check and status != 0:
        raise QuenfoldError(result)
    return result
