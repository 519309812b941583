"""Lines from a connected socket, kept and waited for with deadlines."""

import codecs
import re
import threading
import time


class Timeout(Exception):
    """A deadline passed before the awaited line came."""


class LineReader:
    """Reads SOCK on a thread of its own, splits what comes into lines and
    keeps them all, also in the file LOG. Waiting threads are woken by each
    new line; nothing polls."""

    def __init__(self, sock, log, name):
        self.sock = sock
        self.name = name
        self.lines = []
        self.closed = False
        self._log = open(log, "w", encoding="utf-8", errors="replace")
        # A character can span two reads.
        self._decoder = codecs.getincrementaldecoder("utf-8")("replace")
        self._partial = b""
        self._changed = threading.Condition()
        self._thread = threading.Thread(target=self._read, name=name, daemon=True)
        self._thread.start()

    def _read(self):
        while True:
            try:
                data = self.sock.recv(65536)
            except OSError:
                data = b""
            with self._changed:
                if not data:
                    self.closed = True
                    self._changed.notify_all()
                    return
                self._log.write(self._decoder.decode(data))
                self._log.flush()
                self._partial += data
                *complete, self._partial = self._partial.split(b"\n")
                self.lines += [line.decode("utf-8", "replace").rstrip("\r") for line in complete]
                self._changed.notify_all()

    def mark(self):
        """Where the next line will be: the start for wait_for."""
        with self._changed:
            return len(self.lines)

    def wait_for(self, pattern, start, timeout):
        """The first match of the regular expression PATTERN in a line from
        index START on; raises Timeout after TIMEOUT seconds, or at once when
        the other end closed. Returns (match, index of its line)."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        index = start
        with self._changed:
            while True:
                for index in range(index, len(self.lines)):
                    match = regex.search(self.lines[index])
                    if match:
                        return match, index
                index = len(self.lines)
                left = deadline - time.monotonic()
                if self.closed or left <= 0:
                    why = "closed" if self.closed else f"no line in {timeout:g} s"
                    raise Timeout(f"{self.name}: {why} matching {pattern!r}")
                self._changed.wait(left)

    def close(self):
        try:
            self.sock.shutdown(2)
        except OSError:
            pass
        self._thread.join(5)
        self.sock.close()
        self._log.close()
