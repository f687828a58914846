"""The program's 372-byte options record (options.qv), little-endian. The one description of
its layout on the Python side; the program's own is src/OptionsRecord.cpp."""

import dataclasses
import struct

# (field, struct code, offset)
LAYOUT = (
    ("Left", "i", 0),
    ("Top", "i", 4),
    ("Ticks", "B", 8),
    ("ProgressBar", "B", 9),
    ("SoundKind", "h", 10),
    ("RepeatOn", "B", 12),
    ("OnTop", "B", 13),
    ("Russian", "B", 14),
    ("UserMessageOn", "B", 15),
    ("MessageText", "100s", 16),
    ("SoundFile", "256s", 116),
)
FORMAT = "<" + "".join(code for _, code, _ in LAYOUT)
SIZE = struct.calcsize(FORMAT)
assert SIZE == 372
assert all(struct.calcsize("<" + "".join(c for _, c, _ in LAYOUT[:n])) == offset
           for n, (_, _, offset) in enumerate(LAYOUT))

FLAGS = ("Ticks", "ProgressBar", "RepeatOn", "OnTop", "Russian", "UserMessageOn")
TEXTS = ("MessageText", "SoundFile")
# The alarm sounds by the SoundKind the program stores for each.
ALARMS = {"none": 0, "short": 1, "long": 2, "loop": 3, "custom": 4}
SOUND_KINDS = frozenset(ALARMS.values())


@dataclasses.dataclass
class Record:
    """The fields by their stored names; texts are the stored bytes (zero-padded on packing)."""
    Left: int = 0
    Top: int = 0
    Ticks: int = 0
    ProgressBar: int = 0
    SoundKind: int = 0
    RepeatOn: int = 0
    OnTop: int = 0
    Russian: int = 0
    UserMessageOn: int = 0
    MessageText: bytes = b""
    SoundFile: bytes = b""

    def pack(self):
        return struct.pack(FORMAT, *(getattr(self, name) for name, _, _ in LAYOUT))

    def replace(self, **fields):
        return dataclasses.replace(self, **fields)

    def text(self, name):
        """A text field up to its first zero byte."""
        return getattr(self, name).split(b"\0", 1)[0]

    def problems(self):
        """What makes the record one the program would not write: flags other than 0 and 1, an
        unknown sound kind, a text without its terminating zero."""
        found = ["%s=%d" % (f, getattr(self, f)) for f in FLAGS if getattr(self, f) not in (0, 1)]
        if self.SoundKind not in SOUND_KINDS:
            found.append("SoundKind=%d" % self.SoundKind)
        found += ["%s has no terminating zero" % t for t in TEXTS if b"\0" not in getattr(self, t)]
        return found

    def __str__(self):
        return ("position %d,%d ticks=%d bar=%d sound=%d repeat=%d top=%d russian=%d message=%d"
                % tuple(getattr(self, name) for name, _, _ in LAYOUT[:9]))


def unpack(data):
    """The record in the first 372 bytes; ValueError when there are fewer."""
    if len(data) < SIZE:
        raise ValueError("%d bytes, not %d" % (len(data), SIZE))
    return Record(*struct.unpack(FORMAT, data[:SIZE]))


def pack(record):
    return record.pack()


def read(path):
    with open(path, "rb") as f:
        return unpack(f.read())


def write(path, record):
    with open(path, "wb") as f:
        f.write(pack(record) if isinstance(record, Record) else record)
