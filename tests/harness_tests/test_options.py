#!/usr/bin/python3
"""The options record's description: 372 bytes, each field at its offset, texts as raw bytes."""

import os
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import options  # noqa: E402


class TestOptions(unittest.TestCase):
    def test_each_field_at_its_offset(self):
        # (field, value, offset, the value's bytes there)
        table = [
            ("Left", -2, 0, struct.pack("<i", -2)),
            ("Top", 2147483647, 4, b"\xff\xff\xff\x7f"),
            ("Ticks", 1, 8, b"\x01"),
            ("ProgressBar", 1, 9, b"\x01"),
            ("SoundKind", 0x0102, 10, b"\x02\x01"),
            ("RepeatOn", 1, 12, b"\x01"),
            ("OnTop", 1, 13, b"\x01"),
            ("Russian", 1, 14, b"\x01"),
            ("UserMessageOn", 1, 15, b"\x01"),
            ("MessageText", "Чай".encode("cp1251"), 16, "Чай".encode("cp1251") + b"\0"),
            ("SoundFile", b"/s/\xff.wav", 116, b"/s/\xff.wav\0"),
        ]
        for field, value, offset, expected in table:
            with self.subTest(field=field):
                data = options.Record(**{field: value}).pack()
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
        table = [
            ("fine", options.Record(Ticks=1, SoundKind=4), []),
            ("flag", options.Record(OnTop=2), ["OnTop=2"]),
            ("kind", options.Record(SoundKind=5), ["SoundKind=5"]),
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
