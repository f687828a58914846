#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// A 16-bit PCM WAV header claiming the given format and data length, in a file of the given size:
// cut short, or grown with holes where the file system allows, so a huge claim costs no disk.
inline bool writeWavHeader(const QString &path, quint32 rate, quint16 channels, quint32 dataBytes,
                           qint64 fileSize)
{
    QByteArray header;
    const auto u32 = [&header](quint32 v) {
        for (int i = 0; i < 4; ++i)
            header.append(char((v >> (8 * i)) & 0xff));
    };
    const auto u16 = [&header](quint16 v) {
        header.append(char(v & 0xff));
        header.append(char(v >> 8));
    };
    header.append("RIFF");
    u32(dataBytes + 36);
    header.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(channels);
    u32(rate);
    u32(rate * channels * 2);
    u16(quint16(channels * 2));
    u16(16);
    header.append("data");
    u32(dataBytes);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(header) == header.size() &&
           file.resize(fileSize);
}
