#!/usr/bin/python3
"""The options record's description: the program's own layout (core/OptionsRecord.cpp), each
field in its place, texts as raw bytes."""

import os
import re
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import options  # noqa: E402

CORE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "core")


def program_layout():
    """The offsets and sizes the program's own reader and writer use."""
    constants = {}
    for name in ("OptionsRecord.cpp", "OptionsRecord.h"):
        with open(os.path.join(CORE, name)) as f:
            constants.update((m.group(1), int(m.group(2))) for m in re.finditer(
                r"constexpr qsizetype (\w+) = (\d+);", f.read()))
    return constants


class TestOptions(unittest.TestCase):
    def test_the_same_layout_as_the_program(self):
        program = program_layout()
        self.assertEqual(options.SIZE, program["OptionsRecordSize"])
        for field, code, offset in options.LAYOUT:
            with self.subTest(field=field):
                self.assertEqual(offset, program[field + "At"])
                if code.endswith("s"):
                    self.assertEqual(struct.calcsize(code), program[field + "Field"])

    def test_each_field_in_its_place(self):
        # (field, value, the value's bytes in the record)
        table = [
            ("Left", -2, struct.pack("<i", -2)),
            ("Top", 2147483647, b"\xff\xff\xff\x7f"),
            ("Ticks", 1, b"\x01"),
            ("ProgressBar", 1, b"\x01"),
            ("SoundKind", 0x0102, b"\x02\x01"),
            ("RepeatOn", 1, b"\x01"),
            ("OnTop", 1, b"\x01"),
            ("Russian", 1, b"\x01"),
            ("UserMessageOn", 1, b"\x01"),
            ("MessageText", "Чай".encode("cp1251"), "Чай".encode("cp1251") + b"\0"),
            ("SoundFile", b"/s/\xff.wav", b"/s/\xff.wav\0"),
        ]
        offsets = {field: offset for field, _, offset in options.LAYOUT}
        for field, value, expected in table:
            with self.subTest(field=field):
                data = options.Record(**{field: value}).pack()
                offset = offsets[field]
                self.assertEqual(len(data), 372)
                self.assertEqual(data[offset:offset + len(expected)], expected)
                others = data[:offset] + data[offset + len(expected):]
                self.assertEqual(others, bytes(len(others)))

    def test_texts_round_trip_as_bytes(self):
        raw = bytes(range(1, 256)) + b"\0"
        record = options.unpack(options.Record(SoundFile=raw, MessageText=b"\xe0" * 99).pack())
        self.assertEqual(record.SoundFile, raw)
        self.assertEqual(record.text("MessageText"), b"\xe0" * 99)
        self.assertEqual(record.pack(), options.Record(SoundFile=raw,
                                                       MessageText=b"\xe0" * 99).pack())

    def test_short_data_is_refused(self):
        with self.assertRaises(ValueError):
            options.unpack(bytes(371))

    def test_problems_of_a_record(self):
        unknown = max(options.SOUND_KINDS) + 1
        table = [
            ("fine", options.Record(Ticks=1, SoundKind=options.ALARMS["custom"]), []),
            ("flag", options.Record(OnTop=2), ["OnTop=2"]),
            ("kind", options.Record(SoundKind=unknown), ["SoundKind=%d" % unknown]),
            ("text", options.Record(MessageText=b"x" * 100), ["MessageText has no terminating zero"]),
        ]
        for name, record, expected in table:
            with self.subTest(name):
                self.assertEqual(options.unpack(record.pack()).problems(), expected)

    def test_file_round_trip(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "options.qv")
            options.write(path, options.Record(Left=5, Top=6))
            self.assertEqual(os.path.getsize(path), 372)
            self.assertEqual((options.read(path).Left, options.read(path).Top), (5, 6))


if __name__ == "__main__":
    unittest.main()
